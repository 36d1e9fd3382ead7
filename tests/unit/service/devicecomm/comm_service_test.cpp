/*
 * Runs DeviceCommService against a fake HTTP board and a temporary database. A test sets the
 * board's replies or faults, stores a device with the board's address and a board type, and starts
 * an operation. It then compares up to three results: the reply or error text, the AT texts the
 * board received in order, and the rows left in the command log. The stored board type decides the
 * transport, the wrapping of key commands and the wording of errors, so the same command is tried
 * on several types.
 */
#include "internal/service/devicecomm/comm_service.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <future>

#include "internal/db/record.h"
#include "internal/service/devicecomm/board_commands.h"
#include "tests/fakes/fake_board.h"
#include "tests/support/temp_database.h"

namespace velmora::service {
namespace {

using std::chrono::milliseconds;

// GoogleTest builds a new fixture for each test, so the tables start empty and exact row counts
// can be expected. Services hold on to the pool and turns_; they are locals of the test body and
// therefore end before these members do.
class DeviceCommTest : public ::testing::Test {
 protected:
  // By default the commands come from the project's own catalogues, so tests that send by name
  // depend on the entries there. A test that needs special entries passes its own directory. The
  // short time-outs bound the wait on a board that hangs. Services made by separate calls share
  // the database and the turns but nothing else given here.
  DeviceCommService MakeService(std::filesystem::path catalogue_dir =
                                    std::filesystem::path(VELMORA_SOURCE_DIR) / "config" / "boards") {
    return DeviceCommService(db_.pool(), turns_, DeviceCommOptions{.send_timeout = milliseconds(1500),
                                                           .verify_timeout = milliseconds(1500),
                                                           .board_config_dir = catalogue_dir});
  }

  // The counter gives each device its own node_id, so several devices may share one board address.
  // The returned id is the one present after the insert. EXPECT is used because the ASSERT macros
  // work only in functions that return void.
  std::uint64_t AddDevice(std::string_view board_type, std::string_view ip) {
    model::Device device;
    device.node_id = "node-" + std::to_string(++devices_);
    device.name = "device";
    device.board_type = std::string(board_type);
    device.ip = std::string(ip);
    EXPECT_TRUE(db::Insert(db_.pool(), device));
    return device.id;
  }

  // Sorted by id, so index 0 is the row written first. A failed read is recorded as a test failure
  // before the empty list is returned; otherwise a check that no row exists would pass on a broken
  // query.
  std::vector<model::CommandLog> Rows() {
    auto rows = db::Find<model::CommandLog>(db_.pool(), db::Filter{.order = "`id`"});
    EXPECT_TRUE(rows);
    return rows ? *rows : std::vector<model::CommandLog>{};
  }

  static std::vector<std::string> Sent(const test::FakeBoard& board) {
    std::vector<std::string> texts;
    for (const auto& request : board.Requests()) texts.push_back(request.at_command);
    return texts;
  }

  test::TempDatabase db_;
  DeviceTurns turns_;
  int devices_ = 0;
};

// The prefix must be "AT" or "at"; a mix of the two cases is refused, as are texts too short to
// hold it.
TEST_F(DeviceCommTest, RawCommandsNeedAnUpperOrLowerATPrefix) {
  test::FakeBoard board;
  auto comm = MakeService();
  const auto id = AddDevice("board_2.0_mesh", board.ip());
  const struct {
    std::string_view command;
    bool sent;
  } kCases[] = {{"at^ddtc?", true}, {"AT^DDTC?", true}, {"At^DDTC?", false},
                {"aT^DDTC?", false}, {"A", false},       {"", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.command);
    // Drops what earlier cases sent, so both the exact list and the count of zero speak of this
    // command alone.
    board.ClearRequests();
    auto reply = comm.SendATCommand(id, c.command);
    if (c.sent) {
      ASSERT_TRUE(reply) << reply.error().message;
      // The text reaches the board in the letter case the caller used: "at^ddtc?" is not turned
      // into upper case.
      EXPECT_EQ(Sent(board), std::vector<std::string>{std::string(c.command)});
    } else {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error().message, "invalid AT command format: " + std::string(c.command));
      EXPECT_EQ(board.RequestCount(), 0u);
    }
  }
  EXPECT_EQ(Rows().size(), 2u);  // one row per exchange, none for refused texts
}

// No device is stored, so id 99 cannot exist. The two send paths put "failed to get device: "
// before the lookup error, while the login passes it on bare; the texts are compared whole, so a
// change to either shows up here.
TEST_F(DeviceCommTest, UnknownDeviceIsRefusedBeforeAnythingIsSent) {
  auto comm = MakeService();
  auto raw = comm.SendATCommand(99, "AT");
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error().message, "failed to get device: record not found");
  auto named = comm.SendATCommandByName(99, "get_device_info");
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().message, "failed to get device: record not found");
  auto login = comm.LoginDevice(99, "admin", "secret");
  ASSERT_FALSE(login);
  EXPECT_EQ(login.error().message, "record not found");
  EXPECT_TRUE(Rows().empty());
}

TEST_F(DeviceCommTest, LinkKeyOnA2_0BoardIsSentWithTheRadioOffAndLoggedMasked) {
  test::FakeBoard board;
  board.SetReply("AT^DAPI=\"00112233AABBCCDD\"", "OK");
  auto comm = MakeService();
  const auto id = AddDevice("board_2.0_star", board.ip());
  auto reply = comm.SendATCommandByName(id, "set_encryption_key",
                                        {{"key", text::Value("00112233AABBCCDD")}});
  ASSERT_TRUE(reply) << reply.error().message;
  // A 2.0 star board's msg keeps its quotes; the wrapped command is not read back.
  EXPECT_EQ(*reply, "\"OK\"");
  // The order is the point: the radio goes off, the key is set, the radio comes on again. Without
  // the last command the board would stay off the air.
  EXPECT_EQ(Sent(board), (std::vector<std::string>{"AT+CFUN=0", "AT^DAPI=\"00112233AABBCCDD\"",
                                                   "AT+CFUN=1"}));
  const auto rows = Rows();
  // Three exchanges make a single row here, its command column joining them with "; " and holding
  // a mask in place of the key.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].command, "AT+CFUN=0; AT^DAPI=***masked***; AT+CFUN=1");
  EXPECT_EQ(rows[0].at_command, rows[0].command);
}

// The key is accepted and only the last step fails. Reporting success would hide a board that may
// have no radio, so the caller gets an error.
TEST_F(DeviceCommTest, AFailedRadioOnAfterTheKeyIsAnErrorNotASuccess) {
  test::FakeBoard board;
  // The hook picks the fault for each request by its AT text, so one step of the sequence can fail
  // while the others are answered.
  board.SetModeHook([](const test::FakeRequest& request, std::size_t) {
    return request.at_command == "AT+CFUN=1" ? test::FakeMode::kCloseEarly
                                              : test::FakeMode::kAnswer;
  });
  auto comm = MakeService();
  const auto id = AddDevice("board_2.0_mesh", board.ip());
  auto reply = comm.SendATCommandByName(id, "set_encryption_key", {{"key", text::Value("A1B2")}});
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().message.find("the radio may still be off"), std::string::npos)
      << reply.error().message;
  const auto rows = Rows();
  // The warning about the radio is written first, the summary of the sequence second. The summary
  // names all three commands even though the last one failed.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].command, "AT+CFUN=1");
  // rfind with position 0 can match only at the very start, so a result of 0 means "begins with";
  // the tests below use the same form.
  EXPECT_EQ(rows[0].response.rfind("Warning: Failed to send AT+CFUN=1: ", 0), 0u);
  EXPECT_EQ(rows[1].command, "AT+CFUN=0; AT^DAPI=***masked***; AT+CFUN=1");
}

// The counterpart of the test above: the middle command fails, yet AT+CFUN=1 still has to follow,
// or a refused key would leave the radio off. The error names the key command, and this time no
// row is written.
TEST_F(DeviceCommTest, AFailedKeyCommandStillSwitchesTheRadioBackOn) {
  test::FakeBoard board;
  board.SetModeHook([](const test::FakeRequest& request, std::size_t) {
    return request.at_command.starts_with("AT^DAPI=") ? test::FakeMode::kCloseEarly
                                                       : test::FakeMode::kAnswer;
  });
  auto comm = MakeService();
  const auto id = AddDevice("board_2.0_mesh", board.ip());
  auto reply = comm.SendATCommandByName(id, "set_encryption_key", {{"key", text::Value("A1B2")}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message.rfind("failed to send AT^DAPI: ", 0), 0u);
  EXPECT_EQ(Sent(board), (std::vector<std::string>{"AT+CFUN=0", "AT^DAPI=\"A1B2\"", "AT+CFUN=1"}));
  EXPECT_TRUE(Rows().empty());
}

// On this type the key command is not wrapped in radio commands. It is followed by its query,
// whose answer is appended to the reply after "Verification: ". Each of the two exchanges gets its
// own row, unlike the joined row of a 2.0 board.
TEST_F(DeviceCommTest, ASetCommandOn1_0StarIsSentOnceAndReadBack) {
  test::FakeBoard board;
  board.SetReply("AT^DAPI?", "^DAPI: \"A1B2\"\r\nOK");
  auto comm = MakeService();
  const auto id = AddDevice("board_1.0_star", board.ip());
  auto reply = comm.SendATCommandByName(id, "set_encryption_key", {{"key", text::Value("A1B2")}});
  ASSERT_TRUE(reply) << reply.error().message;
  const auto sent = Sent(board);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], "AT^DAPI?");
  EXPECT_NE(reply->find("\nVerification: "), std::string::npos) << *reply;
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].command.find("A1B2"), std::string::npos) << rows[0].command;
  EXPECT_EQ(rows[1].command, "AT^DAPI?");
  // The query text holds no key but the board's answer does, so the response column needs masking
  // as much as the command column.
  EXPECT_EQ(rows[1].response.find("A1B2"), std::string::npos) << rows[1].response;
}

// Each send of an operation whose device is deleted while the board answers
// fails with the deletion and writes no row; what the board still needs to
// bring its radio back on is sent all the same.
TEST_F(DeviceCommTest, ADeviceDeletedDuringAnExchangeFailsItAndKeepsNoRow) {
  using Operation = std::function<Result<std::string>(DeviceCommService&, const model::Device&)>;
  // Takes the device already loaded, so no lookup by id can notice the deletion beforehand. The
  // operation by name gets only the id, and its lookup succeeds because the row is still there at
  // that time.
  const Operation raw = [](DeviceCommService& comm, const model::Device& device) {
    return comm.SendATCommand(device, "AT^DDTC?");
  };
  const Operation key_by_name = [](DeviceCommService& comm, const model::Device& device) {
    return comm.SendATCommandByName(device.id, "set_encryption_key",
                                    {{"key", text::Value("A1B2")}});
  };
  // This function wraps a raw key command in radio commands even for a 1.0 star board, where the
  // operation by name sends it unwrapped.
  const Operation wrapped_raw = [](DeviceCommService& comm, const model::Device& device) {
    return SendRawATCommand(comm, device, "AT^DAPI=\"A1B2\"");
  };
  const struct {
    std::string_view name;
    std::string_view board_type;
    // A reference to one of the operations above, which are locals of the test and outlive the
    // loop.
    const Operation& operation;
    std::string_view deleted_at;  // the AT text during whose answer the device goes
    std::vector<std::string> sent;
  } kCases[] = {
      {"raw", "board_2.0_mesh", raw, "AT^DDTC?", {"AT^DDTC?"}},
      {"by name, in flight mode", "board_2.0_mesh", key_by_name, "AT^DAPI=\"A1B2\"",
       {"AT+CFUN=0", "AT^DAPI=\"A1B2\"", "AT+CFUN=1"}},
      {"by name, its read-back", "board_1.0_star", key_by_name, "AT^DAPI?",
       {"AT^DAPI=\"A1B2\"", "AT^DAPI?"}},
      {"raw, in flight mode", "board_1.0_star", wrapped_raw, "AT+CFUN=0",
       {"AT+CFUN=0", "AT+CFUN=1"}},
  };
  auto comm = MakeService();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    test::FakeBoard board;
    // A new device for each round, since the round before has deleted its own.
    const auto id = AddDevice(c.board_type, board.ip());
    ASSERT_TRUE(comm.SendATCommand(id, "AT"));  // a row the deletion takes with it
    board.ClearRequests();
    // Runs while the board is answering, which puts the deletion after the command was sent and
    // before its result can be stored. It returns no text of its own, so the failure comes from
    // the missing device and not from a special reply.
    board.SetReplyHandler([&](std::string_view command) -> std::optional<std::string> {
      if (command != c.deleted_at) return std::nullopt;
      // As the device's deletion does: its rows and its own, in one transaction.
      const db::Filter rows{.where = "`device_id` = ?", .params = {static_cast<std::int64_t>(id)}};
      // The log rows go before the device they belong to. An error in either step is returned at
      // once, which makes the expectation around the transaction fail.
      EXPECT_TRUE(db::InTransaction(db_.pool(), [&](db::Tx& tx) -> Result<> {
        if (auto done = db::HardDelete<model::CommandLog>(tx, rows); !done) {
          return std::unexpected(done.error());
        }
        if (auto done = db::HardDelete<model::Device>(tx, db::ByID<model::Device>(id)); !done) {
          return std::unexpected(done.error());
        }
        return {};
      }));
      return std::nullopt;
    });
    auto stored = comm.GetDeviceByID(id);
    ASSERT_TRUE(stored);
    auto reply = c.operation(comm, *stored);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().code, ErrorCode::kGone) << reply.error().message;
    EXPECT_NE(reply.error().message.find("device was deleted during the operation"),
              std::string::npos)
        << reply.error().message;
    // Where the deletion falls decides what is left to send. In the last case the device goes
    // during AT+CFUN=0: the key command is dropped, but AT+CFUN=1 is still sent. In the read-back
    // case both commands are already out.
    EXPECT_EQ(Sent(board), c.sent);
    // Covers the row written by the plain "AT" before the deletion as well as the row the failed
    // operation might have added.
    EXPECT_TRUE(Rows().empty());
  }
}

// Pairs are found by name: set_mode has get_mode and is read back, while set_level has no
// get_level and returns the board's reply unchanged.
TEST_F(DeviceCommTest, ASetCommandWithoutQueryTwinReturnsThePlainReply) {
  // Declared before the service, so the directory is removed only after the service has ended.
  test::TempDir catalogues;
  // The stream is a temporary, closed at the end of this statement, so the whole file is on disk
  // before the service is made. The file is named after the board type.
  std::ofstream(catalogues.path() / "board_2.0_mesh.yaml") << R"(board_type: board_2.0_mesh
description: 'test catalogue'
version: '1'
commands:
  set_level:
    at_command: 'AT^LEVEL=%d'
    description: 'level'
    response_format: 'OK'
    parameters:
      - name: level
        type: int
        range: [0, 9]
        description: 'level'
  set_mode:
    at_command: 'AT^MODE=%d'
    description: 'mode'
    response_format: 'OK'
    parameters:
      - name: mode
        type: int
        description: 'mode'
  get_mode:
    at_command: 'AT^MODE?'
    description: 'mode'
    response_format: '^MODE: <mode>'
)";
  test::FakeBoard board;
  board.SetReply("AT^MODE?", "^MODE: 3\r\nOK");
  auto comm = MakeService(catalogues.path());
  const auto id = AddDevice("board_2.0_mesh", board.ip());

  // Numbers arrive as doubles, and an int parameter is written without a fraction: 2.0 in
  // "AT^LEVEL=%d" becomes "AT^LEVEL=2".
  auto plain = comm.SendATCommandByName(id, "set_level", {{"level", text::Value(2.0)}});
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(*plain, "OK");
  EXPECT_EQ(Rows().size(), 1u);

  auto checked = comm.SendATCommandByName(id, "set_mode", {{"mode", text::Value(3.0)}});
  ASSERT_TRUE(checked) << checked.error().message;
  // The answer to the query is appended whole, with its line break and final OK.
  EXPECT_EQ(*checked, "OK\nVerification: ^MODE: 3\r\nOK");
  EXPECT_EQ(Sent(board), (std::vector<std::string>{"AT^LEVEL=2", "AT^MODE=3", "AT^MODE?"}));

  // 12 lies outside the range [0, 9] given in the catalogue, so formatting fails. A command name
  // that is not in the catalogue gives an error with the same prefix.
  auto out_of_range = comm.SendATCommandByName(id, "set_level", {{"level", text::Value(12.0)}});
  ASSERT_FALSE(out_of_range);
  EXPECT_EQ(out_of_range.error().message.rfind("failed to format AT command: ", 0), 0u);
  auto unknown = comm.SendATCommandByName(id, "set_nothing");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message.rfind("failed to format AT command: ", 0), 0u);
}

// Two halves, because one reply cannot show both facts: the refused connection shows whose error
// text is used, and the answered one shows by its path which transport carried the command.
TEST_F(DeviceCommTest, BoardTypeParameterPicksTheCatalogueButNotTheTransport) {
  test::FakeBoard board;
  board.SetMode(test::FakeMode::kRefuse);
  auto comm = MakeService();
  const auto id = AddDevice("board_2.0_mesh", board.ip());
  // The 1.0-star catalogue and error texts, sent over the 2.0 JSON transport.
  auto reply = comm.SendATCommandByName(id, "device_restart",
                                        {{"value", text::Value(1.0)},
                                         {"board_type", text::Value("board_1.0_star")}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message,
            "Device response timeout. Please check device status and try again.");
  board.SetMode(test::FakeMode::kAnswer);
  auto sent = comm.SendATCommandByName(id, "device_restart",
                                       {{"value", text::Value(1.0)},
                                        {"board_type", text::Value("board_1.0_star")}});
  ASSERT_TRUE(sent) << sent.error().message;
  const auto requests = board.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0].path, "/atservice.fcgi");
}

// A 1.0 star board gives one text for a refused and for a hanging connection, so the cause cannot
// be read from it. The other types here begin with "Failed to execute AT command: ". The raw call
// does not vary with the type and does name the cause.
TEST_F(DeviceCommTest, TransportFailuresGiveTheTextsOfTheBoardFamily) {
  test::FakeBoard refusing;
  refusing.SetMode(test::FakeMode::kRefuse);
  test::FakeBoard hanging;
  hanging.SetMode(test::FakeMode::kHang);
  auto comm = MakeService();
  const struct {
    std::string_view board_type;
    // A pointer, so that several rows can use the same board; each row still stores a device of
    // its own at that address.
    const test::FakeBoard* board;
    std::string_view want_prefix;
  } kCases[] = {
      {"board_1.0_star", &refusing, "Device response timeout. Please check device status"},
      {"board_1.0_star", &hanging, "Device response timeout. Please check device status"},
      {"board_1.0_mesh", &refusing, "Failed to execute AT command: "},
      {"board_2.0_star", &hanging, "Failed to execute AT command: "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.board_type) + " " + c.board->ip());
    const auto id = AddDevice(c.board_type, c.board->ip());
    const auto started = std::chrono::steady_clock::now();
    auto reply = comm.SendATCommandByName(id, "get_device_info");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message.rfind(c.want_prefix, 0), 0u) << reply.error().message;
    // The send time-out is 1.5 seconds, so the bound leaves ample room for a slow machine but
    // fails if a hanging board is waited for without that limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    auto raw = comm.SendATCommand(id, "AT^DGMR?");
    ASSERT_FALSE(raw);
    EXPECT_EQ(raw.error().message.rfind("failed to send AT command to device: ", 0), 0u);
    const bool refused = c.board == &refusing;
    EXPECT_NE(raw.error().message.find(refused ? "connection refused" : "timeout"),
              std::string::npos)
        << raw.error().message;
  }
  // A failed plain exchange does leave a row, with the error in place of the response.
  for (const auto& row : Rows()) EXPECT_EQ(row.response.rfind("Error: ", 0), 0u) << row.response;
}

// An HTTP 500 is still an answer from the board. Its status and body are passed on with
// kCommandFailed, in place of the general text that the same board type gives when the connection
// is refused.
TEST_F(DeviceCommTest, ABoardThatFailedTheCommandIsReportedInItsOwnWords) {
  test::FakeBoard board;
  board.AddRoute("POST", "/boafrm/formAtcmdProcess", 500, "AT command execution failed");
  auto comm = MakeService();
  const auto id = AddDevice("board_1.0_mesh", board.ip());
  auto reply = comm.SendATCommandByName(id, "get_device_info");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message, "device returned HTTP 500: AT command execution failed");
  EXPECT_EQ(reply.error().code, ErrorCode::kCommandFailed);
}

TEST_F(DeviceCommTest, KeysNeverReachTheCommandLogInClear) {
  test::FakeBoard board;
  // With this default reply the key comes back in the answers too, so each exchange tests both
  // columns.
  board.SetDefaultReply("^DAPI: \"C0FFEE42\"\r\nOK");
  auto comm = MakeService();
  const auto id = AddDevice("board_1.0_mesh", board.ip());
  // The key stands in a different place each time: right after the equals sign, as the last of
  // several fields, in quotes with further commands behind it, and finally in the answer alone.
  for (const char* command : {"AT^KEY=C0FFEE42", "AT+CONFIG=0,0,0,0,AES,C0FFEE42",
                              "AT^DAPI=\"C0FFEE42\";+CFUN=0;+CFUN=1", "AT^DAPI?"}) {
    ASSERT_TRUE(comm.SendATCommand(id, command)) << command;
  }
  auto named = comm.SendATCommandByName(
      id, "set_security_config", {{"encryption", text::Value("AES")}, {"key", text::Value("C0FFEE42")}});
  ASSERT_TRUE(named) << named.error().message;
  const auto rows = Rows();
  // Four raw commands and one by name give at least five rows; the lower bound leaves room for a
  // row from a read-back.
  ASSERT_GE(rows.size(), 5u);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    EXPECT_EQ(row.command.find("C0FFEE42"), std::string::npos);
    EXPECT_EQ(row.response.find("C0FFEE42"), std::string::npos);
    // Holds when the mask is in at least one column. If both searches fail, the sum is 2 * npos,
    // which wraps to npos - 1. If one finds it at 7 and the other fails, 7 + npos wraps to 6, so
    // the values differ.
    EXPECT_NE(row.command.find("***masked***") + row.response.find("***masked***"),
              2 * std::string::npos);
  }
}

// Both services use the same database and turns, yet a login made through one is not visible in
// the other. The session is looked up by the board's address, not by the device id.
TEST_F(DeviceCommTest, DeviceLoginIsKeptInTheInstanceThatMadeIt) {
  test::FakeBoard board;
  board.SetLogin("admin", "pw", "SESSION=abc; Path=/");
  auto first = MakeService();
  auto second = MakeService();
  const auto id = AddDevice("board_1.0_mesh", board.ip());
  ASSERT_TRUE(first.LoginDevice(id, "admin", "pw"));
  auto kept = first.cookie_manager().GetSession(board.ip());
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->session_valid);
  EXPECT_FALSE(second.cookie_manager().GetSession(board.ip()));
  EXPECT_FALSE(first.LoginDevice(id, "admin", "wrong"));
}

TEST_F(DeviceCommTest, LoginsToABoardThatNeverAnswersTakeItsServiceTurn) {
  test::FakeBoard board("", {.mode = test::FakeMode::kHang});
  const auto id = AddDevice("board_1.0_mesh", board.ip());
  // With a limit of zero waiting requests, a second login is refused at once when the first holds
  // the turn. The fixture's turns keep their default limit, so this test needs its own.
  DeviceTurns turns({.max_waiting_per_device = 0});
  DeviceCommService comm(db_.pool(), turns);
  // The first login runs on its own thread and uses comm by reference. The future is declared
  // after comm and its destructor waits for the thread, so an early return from a failed ASSERT
  // cannot destroy comm while the login is running.
  auto holder = std::async(std::launch::async, [&] { return comm.LoginDevice(id, "admin", "pw"); });
  // Once the request has reached the board, the first login surely holds the turn. Without this
  // wait the second login could get there first and hang in its place.
  ASSERT_TRUE(board.WaitForRequests(1));
  const auto refused = comm.LoginDevice(id, "admin", "pw");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::kBusy);
  EXPECT_EQ(refused.error().message, "device busy: 0 requests are already waiting for device " +
                                         board.ip() + ", nothing was sent; try again later");
  // Still only the first login's request: the refused one never reached the board.
  EXPECT_EQ(board.RequestCount(), 1u);
  // The board's AT commands have turns of their own.
  EXPECT_TRUE(turns.Take(board.ip(), milliseconds(0)));
  EXPECT_FALSE(holder.get());  // the login's own time-out
}

}  // namespace
}  // namespace velmora::service
