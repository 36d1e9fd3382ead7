// The operator's work on single devices against the running server: the
// inventory, AT commands, configuration sync and views, reboot, device login
// and key, with fake boards of every board family on their own loopback
// addresses.
#include "internal/model/device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "internal/db/connection.h"
#include "internal/db/record.h"
#include "internal/text/format.h"
#include "internal/text/json.h"
#include "internal/text/value.h"
#include "tests/fakes/fake_board.h"
#include "tests/support/api_client.h"
#include "tests/support/json_access.h"
#include "tests/support/server_process.h"

namespace velmora::device_e2e {
namespace {

using Commands = std::vector<std::string>;

// The tests search the logs for this text as a whole, so it must be distinctive enough not to turn
// up in other output.
constexpr std::string_view kKey = "A1B2C3D4E5F60718293A4B5C6D7E8F90";

// What differs between the board families in these tests: the address of the fake board and the
// exact AT commands it must receive.
struct Family {
  std::string_view board_type;
  std::string_view ip;
  Commands reboot_sent;  // what the board receives for a reboot
  std::string key_sent;  // what the board receives when the key is set
};

// One board of each family, each on its own address.
const std::vector<Family>& Families() {
  // A local static is built on the first call and lives until the program ends, so the returned
  // reference stays valid. The star families get the key as a quoted AT^DAPI value and the mesh
  // families as a bare AT^KEY value; the two 2.0 star families also get a query after the reboot
  // command.
  static const std::vector<Family> kFamilies = {
      {"board_1.0_mesh", "127.0.0.90", {"AT+REBOOT"}, "AT^KEY=" + std::string(kKey)},
      {"board_1.0_star", "127.0.0.91", {"AT^POWERCTL=1"}, "AT^DAPI=\"" + std::string(kKey) + "\""},
      {"board_2.0_mesh", "127.0.0.92", {"AT+CFUN=1,1"}, "AT^KEY=" + std::string(kKey)},
      {"board_2.0_star",
       "127.0.0.93",
       {"AT^POWERCTL=1", "AT^POWERCTL?"},
       "AT^DAPI=\"" + std::string(kKey) + "\""},
      {"board_2.0_star_2w_600",
       "127.0.0.94",
       {"AT^POWERCTL=1", "AT^POWERCTL?"},
       "AT^DAPI=\"" + std::string(kKey) + "\""},
  };
  return kFamilies;
}

// Gives the AT commands in the order of arrival since the last ClearRequests(). Requests without a
// command, such as the web login form, are left out, so a test that must see those uses
// RequestCount() or Requests().
Commands Received(const test::FakeBoard& board) {
  Commands commands;
  for (const auto& request : board.Requests()) {
    if (!request.at_command.empty()) commands.push_back(request.at_command);
  }
  return commands;
}

// The JSON builder escapes quotes and line breaks, so the texts can be written plainly and still
// be compared with whole bodies.
std::string ErrorBody(std::string_view text) { return text::JsonObject().Add("error", text).str(); }

using test::Member;
using test::Text;

// A value that is not a number gives -1, which matches no id or count expected here; a fraction
// would be cut off.
std::int64_t Number(const text::Value& value, std::string_view key) {
  const text::Value& member = Member(value, key);
  return member.is_number() ? static_cast<std::int64_t>(member.as_number()) : -1;
}

// The type "radio" and the location "mast 3" are fixed, and the update test expects to find both
// unchanged in the stored device.
std::string CreateBody(std::string_view node_id, std::string_view board_type, std::string_view ip) {
  return text::JsonObject()
      .Add("node_id", node_id)
      .Add("name", text::Format("%s device", board_type))
      .Add("type", "radio")
      .Add("board_type", board_type)
      .Add("ip", ip)
      .Add("location", "mast 3")
      .str();
}

// Each test gets its own fixture and so its own server and client. The client starts without a
// token: a test has to log in before it uses the device routes.
class DeviceEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start()) << server_.Stderr(); }

  // Adds an Online device through the API; its id.
  std::uint64_t AddOnlineDevice(std::string_view node_id, std::string_view board_type,
                                std::string_view ip) {
    // Takes two requests because a created device is stored Offline, and some routes refuse an
    // Offline device. Neither step adds more to the journal than the one "create/Device created"
    // entry.
    const test::ApiReply created = api_.Post("/api/devices", CreateBody(node_id, board_type, ip));
    EXPECT_EQ(created.status, 200) << created.body;
    // Member returns a reference into the parsed reply. That works on a temporary here because the
    // number is read within the same expression.
    const auto id = static_cast<std::uint64_t>(Number(Member(created.Json(), "device"), "ID"));
    const test::ApiReply online =
        api_.Put(text::Format("/api/devices/%d/status", id), R"({"status":"Online"})");
    EXPECT_EQ(online.status, 200) << online.body;
    return id;
  }

  // Without a rest this is the device itself: Path(7) is "/api/devices/7" and Path(7, "/at") is
  // "/api/devices/7/at".
  std::string Path(std::uint64_t id, std::string_view rest = {}) const {
    return text::Format("/api/devices/%d%s", id, rest);
  }

  // Journal entries as "type/message".
  Commands Journal(std::uint64_t id) const {
    Commands entries;
    // The parsed reply is kept in a variable since `list` refers into it. The tests compare whole
    // journals, oldest entry first; a reply without a list gives an empty journal.
    const text::Value logs = api_.Get(Path(id, "/logs?limit=-1")).Json();
    const text::Value& list = Member(logs, "logs");
    if (!list.is_array()) return entries;
    for (const auto& entry : list.as_array()) {
      entries.push_back(Text(entry, "type") + "/" + Text(entry, "message"));
    }
    return entries;
  }

  // Opens the running server's database file directly, for what the API does not show. Null on
  // failure, after a recorded test failure.
  std::unique_ptr<db::Pool> OpenDatabase() const {
    auto pool = db::Pool::Open(db::PoolOptions{.path = (server_.dir() / "velmora.db").string()});
    EXPECT_TRUE(pool) << pool.error().message;
    return pool ? std::move(*pool) : nullptr;
  }

  // Every text that the server keeps about its work: both output streams,
  // the command log and the activity journal.
  std::string EverythingLogged() const {
    // The callers check that a key is absent, and a partial text would make that check too easy to
    // pass; therefore each read that fails also records a test failure. The line breaks keep two
    // neighbouring fields from forming a match together.
    std::string all = server_.Stdout() + "\n" + server_.Stderr() + "\n";
    auto pool = OpenDatabase();
    if (!pool) return all;
    auto commands = db::Find<model::CommandLog>(*pool);
    EXPECT_TRUE(commands);
    if (commands) {
      for (const auto& row : *commands)
        all += row.command + "\n" + row.at_command + "\n" + row.response + "\n";
    }
    auto journal = db::Find<model::DeviceLog>(*pool);
    EXPECT_TRUE(journal);
    if (journal) {
      for (const auto& row : *journal) all += row.message + "\n";
    }
    return all;
  }

  // Meant for comparing the count before and after a request, to show that a refused command left
  // no row.
  std::size_t CommandLogRows() const {
    auto pool = OpenDatabase();
    if (!pool) return 0;
    auto rows = db::Count<model::CommandLog>(*pool);
    return rows ? static_cast<std::size_t>(*rows) : 0;
  }

  test::ServerProcess server_;
  test::ApiClient api_;
};

// Register, log in, add a device, talk to it, sync it, read its configuration
// views, reboot it, log in to it and set its key, for a board of each family.
TEST_F(DeviceEndToEndTest, OperatorMainRoad) {
  const std::string credentials = R"({"username":"operator","password":"operator-pass-1"})";
  const test::ApiReply registered = api_.Post("/api/auth/register", credentials);
  ASSERT_EQ(registered.status, 200) << registered.body;
  EXPECT_EQ(Text(Member(registered.Json(), "user"), "username"), "operator");
  const test::ApiReply login = api_.Post("/api/auth/login", credentials);
  ASSERT_EQ(login.status, 200) << login.body;
  const std::string token = Text(login.Json(), "token");
  ASSERT_FALSE(token.empty());
  // Logging in does not change the client by itself: without a token the route answers 401, and
  // after set_token the same request succeeds with an empty list.
  EXPECT_EQ(api_.Get("/api/devices").status, 401);
  api_.set_token(token);
  EXPECT_EQ(api_.Get("/api/devices").body, R"({"devices":[]})");

  // Used for the node ids and, after the loop, as the expected number of devices.
  int added = 0;
  for (const Family& family : Families()) {
    SCOPED_TRACE(family.board_type);
    test::FakeBoard board(std::string(family.ip));
    // These answers are looked for again below: "V2.5.1" in the command replies and the system
    // view, and from "^DDTC: 1,2" the 1 as device type and the 2 as working type.
    board.SetReply("AT^DGMR?", "^DGMR: \"V2.5.1\"\r\nOK");
    board.SetReply("AT^DUIP?", text::Format("^DUIP: 1,\"%s\"\r\nOK", family.ip));
    board.SetReply("AT^DDTC?", "^DDTC: 1,2\r\nOK");
    board.SetLogin("admin", "web-pass-7", "session=road");

    // Add the device: stored Offline, with every field shown.
    const std::string node_id = text::Format("road-%d", ++added);
    const test::ApiReply created =
        api_.Post("/api/devices", CreateBody(node_id, family.board_type, family.ip));
    ASSERT_EQ(created.status, 200) << created.body;
    // Kept in a variable because `device` refers into it; a reference into a temporary reply would
    // dangle after this statement.
    const text::Value created_json = created.Json();
    EXPECT_EQ(Text(created_json, "message"), "Device created successfully");
    const text::Value& device = Member(created_json, "device");
    const auto id = static_cast<std::uint64_t>(Number(device, "ID"));
    ASSERT_GT(id, 0u);
    EXPECT_EQ(Text(device, "node_id"), node_id);
    EXPECT_EQ(Text(device, "board_type"), family.board_type);
    EXPECT_EQ(Text(device, "ip"), family.ip);
    EXPECT_EQ(Text(device, "status"), "Offline");
    // The zero time stands for "not seen yet". "CreatedAt" and "created_at" are two separate keys:
    // the first shows the zero time, the second the real one.
    EXPECT_EQ(Text(device, "last_seen"), "0001-01-01T00:00:00Z");
    EXPECT_EQ(Text(device, "CreatedAt"), "0001-01-01T00:00:00Z");
    EXPECT_TRUE(Member(device, "DeletedAt").is_null());
    EXPECT_NE(Text(device, "created_at"), "0001-01-01T00:00:00Z");

    // An Offline device is not synced; the operator marks it Online.
    const test::ApiReply refused = api_.Post(Path(id, "/sync-config"));
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body,
              ErrorBody("Device is offline. Cannot sync configuration from offline device."));
    const test::ApiReply online = api_.Put(Path(id, "/status"), R"({"status":"Online"})");
    EXPECT_EQ(online.status, 200);
    EXPECT_EQ(online.body, R"({"message":"Device status updated successfully"})");
    EXPECT_EQ(Text(Member(api_.Get(Path(id)).Json(), "device"), "status"), "Online");

    // The catalogue, then a command by text and one by name.
    const test::ApiReply commands = api_.Get(Path(id, "/commands"));
    ASSERT_EQ(commands.status, 200) << commands.body;
    const text::Value catalogue = commands.Json();
    const text::Value& info = Member(Member(catalogue, "commands"), "get_device_info");
    EXPECT_EQ(Text(info, "at_command"), "AT^DGMR?");
    EXPECT_TRUE(Member(info, "parameters").is_null());

    // Clears what came before, so that the list checked below holds just the two commands that
    // follow.
    board.ClearRequests();
    const test::ApiReply raw = api_.Post(Path(id, "/at"), R"({"command":"AT^DGMR?"})");
    ASSERT_EQ(raw.status, 200) << raw.body;
    EXPECT_EQ(Text(raw.Json(), "message"), "AT command sent successfully");
    EXPECT_NE(Text(raw.Json(), "response").find("V2.5.1"), std::string::npos) << raw.body;
    const test::ApiReply named =
        api_.Post(Path(id, "/at/command"), R"({"commandName":"get_device_info","params":{}})");
    ASSERT_EQ(named.status, 200) << named.body;
    EXPECT_EQ(Text(named.Json(), "message"), "AT command sent successfully");
    EXPECT_NE(Text(named.Json(), "response").find("V2.5.1"), std::string::npos) << named.body;
    // The command given by name arrives as the same text as the one sent raw, in the form the
    // catalogue showed above.
    EXPECT_EQ(Received(board), (Commands{"AT^DGMR?", "AT^DGMR?"}));

    // Configuration sync, whole and by type.
    board.ClearRequests();
    const test::ApiReply synced = api_.Post(Path(id, "/sync-config"));
    ASSERT_EQ(synced.status, 200) << synced.body;
    const text::Value synced_json = synced.Json();
    EXPECT_EQ(Text(synced_json, "message"), "Device configuration synchronized successfully");
    const text::Value& result = Member(synced_json, "result");
    EXPECT_EQ(Number(result, "device_id"), static_cast<std::int64_t>(id));
    EXPECT_EQ(Text(result, "board_type"), family.board_type);
    // Kept for the journal check at the end, since the number of commands depends on the board
    // family.
    const std::int64_t total = Number(result, "total_commands");
    const std::int64_t successes = Number(result, "success_count");
    EXPECT_GT(total, 0);
    EXPECT_EQ(successes, total);
    EXPECT_TRUE(Member(result, "sync_results").is_object());
    EXPECT_TRUE(Member(result, "config_data").is_object());
    // At least, not exactly: one catalogue command can take more than one request, as with a
    // command that is wrapped between two radio commands.
    EXPECT_GE(board.RequestCount(), static_cast<std::size_t>(total));
    const Commands sync_sent = Received(board);
    // Just the presence of these two queries is checked, because the rest of the list and its
    // order differ between the families.
    for (const std::string_view query : {"AT^DGMR?", "AT^DDTC?"}) {
      EXPECT_NE(std::find(sync_sent.begin(), sync_sent.end(), query), sync_sent.end()) << query;
    }

    const test::ApiReply by_type = api_.Post(Path(id, "/sync-config/system"));
    ASSERT_EQ(by_type.status, 200) << by_type.body;
    EXPECT_EQ(Text(by_type.Json(), "message"),
              "Device system configuration synchronized successfully");
    const text::Value typed_json = by_type.Json();
    const text::Value& typed = Member(typed_json, "result");
    EXPECT_EQ(Text(typed, "config_type"), "system");
    const std::int64_t typed_total = Number(typed, "total_commands");
    const std::int64_t typed_successes = Number(typed, "success_count");

    // The configuration views show what the sync read.
    const test::ApiReply system = api_.Get(Path(id, "/configs/system"));
    ASSERT_EQ(system.status, 200) << system.body;
    const text::Value system_json = system.Json();
    EXPECT_NE(Text(Member(system_json, "config"), "device_version").find("V2.5.1"),
              std::string::npos)
        << system.body;
    const test::ApiReply types = api_.Get(Path(id, "/configs/device_type"));
    ASSERT_EQ(types.status, 200) << types.body;
    const text::Value types_json = types.Json();
    EXPECT_EQ(Text(Member(types_json, "config"), "device_type"), "1") << types.body;
    // rfind with position 0 tests the start of the text: the value must begin with 2, and whatever
    // follows it is left open.
    EXPECT_EQ(Text(Member(types_json, "config"), "working_type").rfind("2", 0), 0u) << types.body;

    // Reboot with the board type's catalogue command.
    board.ClearRequests();
    const test::ApiReply rebooted = api_.Post(Path(id, "/reboot"));
    ASSERT_EQ(rebooted.status, 200) << rebooted.body;
    EXPECT_EQ(Text(rebooted.Json(), "message"), "Device reboot command sent successfully");
    EXPECT_TRUE(Member(rebooted.Json(), "response").is_string());
    // Compares the whole list, so a board that gets an extra command fails as well as one that
    // gets the wrong command.
    EXPECT_EQ(Received(board), family.reboot_sent);

    // Device web login, then the key.
    board.ClearRequests();
    const test::ApiReply web =
        api_.Post(Path(id, "/login"), R"({"username":"admin","password":"web-pass-7"})");
    EXPECT_EQ(web.status, 200) << web.body;
    EXPECT_EQ(web.body, R"({"message":"Device logged in successfully"})");
    // The login is a form post without an AT command, which Received would leave out, so the raw
    // requests are counted. Being fatal, this also guards the access to the first element.
    ASSERT_EQ(board.RequestCount(), 1u);
    const test::FakeRequest form = board.Requests()[0];
    EXPECT_EQ(form.path, "/login");
    EXPECT_EQ(form.FormValue("username"), "admin");
    EXPECT_EQ(form.FormValue("submit"), "Login");

    board.ClearRequests();
    const test::ApiReply keyed =
        api_.Post(Path(id, "/key"), text::JsonObject().Add("key", kKey).str());
    EXPECT_EQ(keyed.status, 200) << keyed.body;
    EXPECT_EQ(keyed.body, R"({"message":"Key updated successfully"})");
    // The board receives the key whole, in the form of its family, and nothing else.
    EXPECT_EQ(Received(board), Commands{family.key_sent});
    // Reading the key back gives an empty text even right after it was set.
    EXPECT_EQ(api_.Get(Path(id, "/key")).body, R"({"key":""})");

    // The journal is compared as a whole, so it also shows what leaves no entry: the refused sync,
    // the status change, the web login and the setting of the key.
    EXPECT_EQ(
        Journal(id),
        (Commands{
            "create/Device created",
            "at_command/AT command sent: AT^DGMR?",
            "at_command/AT command sent by name: get_device_info",
            text::Format("config_sync/Device configuration synchronized from board. Success: %d/%d",
                         successes, total),
            text::Format("config_sync/Device system configuration synchronized from board. "
                         "Success: %d/%d",
                         typed_successes, typed_total),
            "reboot/Device reboot command sent successfully",
        }));
  }

  const test::ApiReply list = api_.Get("/api/devices");
  ASSERT_EQ(list.status, 200);
  const text::Value list_json = list.Json();
  const text::Value& devices = Member(list_json, "devices");
  ASSERT_TRUE(devices.is_array());
  // With the five families this expects five devices, and the stats text becomes
  // {"stats":{"offline":0,"online":5,"total":5}}.
  EXPECT_EQ(devices.as_array().size(), Families().size());
  EXPECT_EQ(api_.Get("/api/devices/stats").body,
            text::Format(R"({"stats":{"offline":0,"online":%d,"total":%d}})", added, added));
  // Searched after the whole loop, when the key has been sent in both forms, AT^KEY and AT^DAPI.
  EXPECT_EQ(EverythingLogged().find(kKey), std::string::npos);

  // The database is new for this test, so the first device added has id 1. Deleting it also
  // empties its journal view.
  const test::ApiReply deleted = api_.Delete("/api/devices/1");
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.body, R"({"message":"Device deleted successfully"})");
  EXPECT_EQ(api_.Get("/api/devices/1").status, 404);
  EXPECT_EQ(api_.Get("/api/devices/1/logs").body, R"({"logs":[]})");
}

// Raw AT on a 1.0 star board: the wrap, a failing wrapped command, and a
// malformed one.
TEST_F(DeviceEndToEndTest, RawCommandsOnAStarBoardAreWrappedAndNeverLeaveTheRadioOff) {
  ASSERT_TRUE(api_.RegisterAndLogin());
  test::FakeBoard board("127.0.0.95");
  // The parameter query must come back unchanged, with its inner quotes and line break, although
  // three commands were sent: the operator gets the reply of the middle one.
  board.SetReply("AT^DRPC?", "^DRPC: 14000,5,\"20\"\r\nOK");
  const std::uint64_t id = AddOnlineDevice("star-1", "board_1.0_star", board.ip());

  const test::ApiReply wrapped = api_.Post(Path(id, "/at"), R"({"command":"AT^DRPC?"})");
  ASSERT_EQ(wrapped.status, 200) << wrapped.body;
  EXPECT_EQ(Text(wrapped.Json(), "response"), "^DRPC: 14000,5,\"20\"\r\nOK");
  // On this board a radio parameter command is sent between switching the radio off and on again.
  // Leaving out the last command would leave the board without radio.
  EXPECT_EQ(Received(board), (Commands{"AT+CFUN=0", "AT^DRPC?", "AT+CFUN=1"}));

  board.ClearRequests();
  const test::ApiReply lower = api_.Post(Path(id, "/at"), R"({"command":"at^dstc?"})");
  ASSERT_EQ(lower.status, 200) << lower.body;
  // The wrap is chosen regardless of letter case, but the command itself goes out as it was typed.
  EXPECT_EQ(Received(board), (Commands{"AT+CFUN=0", "at^dstc?", "AT+CFUN=1"}));

  board.ClearRequests();
  const test::ApiReply plain = api_.Post(Path(id, "/at"), R"({"command":"AT^DGMR?"})");
  ASSERT_EQ(plain.status, 200) << plain.body;
  // A version query needs no wrap, so the board gets that one command.
  EXPECT_EQ(Received(board), Commands{"AT^DGMR?"});

  // The wrapped command fails on the way: the radio still goes back on.
  board.SetModeHook([](const test::FakeRequest& request, std::size_t) {
    return request.at_command == "AT^DFHC=1" ? test::FakeMode::kCloseEarly
                                             : test::FakeMode::kAnswer;
  });
  board.ClearRequests();
  const test::ApiReply failed = api_.Post(Path(id, "/at"), R"({"command":"AT^DFHC=1"})");
  EXPECT_EQ(failed.status, 500);
  // Just the start is compared, because the rest comes from the transport's own error.
  EXPECT_EQ(Text(failed.Json(), "error").rfind("failed to send AT command to device: ", 0), 0u)
      << failed.body;
  EXPECT_EQ(Received(board), (Commands{"AT+CFUN=0", "AT^DFHC=1", "AT+CFUN=1"}));

  // A text the service would refuse is refused before the radio is touched.
  board.ClearRequests();
  const std::size_t logged_before = CommandLogRows();
  // The prefix may be all upper or all lower case, as the commands above show, but the mixed "At"
  // is refused.
  const test::ApiReply malformed = api_.Post(Path(id, "/at"), R"({"command":"At^DRPC?"})");
  EXPECT_EQ(malformed.status, 500);
  EXPECT_EQ(malformed.body, ErrorBody("invalid AT command format: At^DRPC?"));
  EXPECT_EQ(board.RequestCount(), 0u);
  // A refused text reaches neither the board nor the command log, so the number of rows stays the
  // same.
  EXPECT_EQ(CommandLogRows(), logged_before);

  // An empty command is a binding error, also written to standard output.
  const test::ApiReply empty = api_.Post(Path(id, "/at"), R"({"command":""})");
  const std::string required =
      "Key: 'ATCommandRequest.Command' Error:Field validation for 'Command' failed on the "
      "'required' tag";
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(empty.body, ErrorBody(required));
  EXPECT_NE(server_.Stdout().find("JSON binding error: " + required), std::string::npos);

  // Three commands succeeded and have entries. The failed, the malformed and the empty one left
  // none, and neither did the radio commands of the wrap.
  EXPECT_EQ(Journal(id), (Commands{"create/Device created", "at_command/AT command sent: AT^DRPC?",
                                   "at_command/AT command sent: at^dstc?",
                                   "at_command/AT command sent: AT^DGMR?"}));
}

// Named commands are rendered from the shipped catalogue of the board family.
TEST_F(DeviceEndToEndTest, NamedCommandsAreRenderedFromTheBoardCatalogue) {
  ASSERT_TRUE(api_.RegisterAndLogin());
  // The length of `sent` tells the kind of command: one is sent alone, two are a setting and the
  // query that verifies it, three are a command wrapped in radio off and on. In the last case the
  // "board_type" parameter overrides the device's own type: a 2.0 star device gets AT+REBOOT, the
  // command of the 1.0 mesh family.
  const struct {
    std::string_view board_type;
    std::string_view ip;
    std::string body;
    Commands sent;
  } kCases[] = {
      {"board_1.0_mesh",
       "127.0.0.90",
       R"({"commandName":"set_network_config","params":{"mode":"600MHz","channel":60,"power":20}})",
       {"AT+NETCFG=600MHz,60,20", "AT+NETCFG?"}},
      {"board_1.0_star",
       "127.0.0.91",
       R"({"commandName":"set_radio_params","params":{"freq":14000,"bandwidth":5,"power":"20"}})",
       {"AT^DRPC=14000,5,20", "AT^DRPC?"}},  // the star form transport drops the quotes
      {"board_2.0_mesh",
       "127.0.0.92",
       R"({"commandName":"set_frequency_hopping","params":{"n":1}})",
       {"AT^DFHC=1", "AT^DFHC?"}},
      {"board_2.0_star",
       "127.0.0.93",
       R"({"commandName":"set_encryption_algorithm","params":{"algorithm":2}})",
       {"AT^DCIAC=2", "AT^DCIAC?"}},
      {"board_2.0_star_2w_600",
       "127.0.0.94",
       R"({"commandName":"set_phone_functionality","params":{"fun":1}})",
       {"AT+CFUN=1", "AT+CFUN?"}},
      {"board_2.0_mesh",
       "127.0.0.92",
       R"({"commandName":"set_encryption_key","params":{"key":"00112233"}})",
       {"AT+CFUN=0", "AT^DAPI=\"00112233\"", "AT+CFUN=1"}},
      {"board_2.0_star",
       "127.0.0.93",
       R"({"commandName":"reboot_device","params":{"board_type":"board_1.0_mesh"}})",
       {"AT+REBOOT"}},
  };
  int added = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.body);
    // Lives for one case, so its address is free again when a later case uses the same one.
    test::FakeBoard board(std::string(c.ip));
    // No reply is set per command, so the settings, the queries and the radio commands are all
    // answered with a plain "OK".
    board.SetDefaultReply("OK");
    const std::uint64_t id = AddOnlineDevice(text::Format("named-%d", ++added), c.board_type, c.ip);
    const test::ApiReply reply = api_.Post(Path(id, "/at/command"), c.body);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(Text(reply.Json(), "message"), "AT command sent successfully");
    // Where a setting was followed by its query, the reply has both answers, the second after the
    // "Verification" mark.
    if (c.sent.size() == 2) {
      EXPECT_NE(Text(reply.Json(), "response").find("\nVerification: "), std::string::npos)
          << reply.body;
    }
    EXPECT_EQ(Received(board), c.sent);
    const Commands journal = Journal(id);
    // Fatal, because the second entry is read next. The first is the creation, and the verifying
    // query adds no entry of its own.
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[1].rfind("at_command/AT command sent by name: ", 0), 0u) << journal[1];
  }
}

TEST_F(DeviceEndToEndTest, NamedCommandsOutsideTheCatalogueAreRefused) {
  ASSERT_TRUE(api_.RegisterAndLogin());
  test::FakeBoard board("127.0.0.96");
  const std::uint64_t id = AddOnlineDevice("refused-1", "board_2.0_star", board.ip());
  // The refusals happen while the command is being rendered, so each answers 500 with the same
  // start. The last two show that a "board_type" parameter has to name a known board; a path in
  // its place finds nothing.
  const struct {
    std::string_view name;
    std::string body;
    std::string error_start;
  } kCases[] = {
      {"unknown name", R"({"commandName":"launch_rocket"})", "failed to format AT command: "},
      {"value out of range", R"({"commandName":"set_frequency_hopping","params":{"n":7}})",
       "failed to format AT command: "},
      {"missing parameter", R"({"commandName":"set_encryption_algorithm","params":{}})",
       "failed to format AT command: "},
      {"unknown board type",
       R"({"commandName":"reboot_device","params":{"board_type":"board_9.0"}})",
       "failed to format AT command: "},
      {"board type as a path",
       R"({"commandName":"reboot_device","params":{"board_type":"../../../etc/passwd"}})",
       "failed to format AT command: "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const test::ApiReply reply = api_.Post(Path(id, "/at/command"), c.body);
    EXPECT_EQ(reply.status, 500) << reply.body;
    EXPECT_EQ(Text(reply.Json(), "error").rfind(c.error_start, 0), 0u) << reply.body;
  }
  // The rest of the error text names the unknown command, so the operator can see which name was
  // wrong.
  EXPECT_NE(api_.Post(Path(id, "/at/command"), R"({"commandName":"launch_rocket"})")
                .body.find("launch_rocket"),
            std::string::npos);
  // "params" must be an object. An array already fails at binding, which answers 400 instead of
  // the 500 of a rendering failure.
  const test::ApiReply bad_params =
      api_.Post(Path(id, "/at/command"), R"({"commandName":"set_powerctl","params":[1]})");
  EXPECT_EQ(bad_params.status, 400);
  // Checked after all the refusals: not one of them sent anything, and the journal below still
  // holds just the creation.
  EXPECT_EQ(board.RequestCount(), 0u);
  EXPECT_EQ(Journal(id), Commands{"create/Device created"});
}

// Reboot per board type, and the key route judged by the device's answer;
// the key is in no log.
TEST_F(DeviceEndToEndTest, RebootAndKeyFollowTheBoardAndTheKeyIsNeverLogged) {
  ASSERT_TRUE(api_.RegisterAndLogin());
  int added = 0;
  for (const Family& family : Families()) {
    SCOPED_TRACE(family.board_type);
    test::FakeBoard board(std::string(family.ip));
    const std::uint64_t id =
        AddOnlineDevice(text::Format("keyed-%d", ++added), family.board_type, family.ip);

    const test::ApiReply rebooted = api_.Post(Path(id, "/reboot"));
    EXPECT_EQ(rebooted.status, 200) << rebooted.body;
    EXPECT_EQ(Received(board), family.reboot_sent);

    board.ClearRequests();
    // Set after the reboot, which must succeed. From here on the board answers commands with an
    // error text, so the exchange itself works and only the device's answer can make the request
    // fail.
    board.SetDefaultReply("+CME ERROR: 3");
    const test::ApiReply refused =
        api_.Post(Path(id, "/key"), text::JsonObject().Add("key", kKey).str());
    EXPECT_EQ(refused.status, 500) << refused.body;
    EXPECT_EQ(Text(refused.Json(), "error").rfind("Failed to send AT command: ", 0), 0u)
        << refused.body;
    // The key was sent once: an error answer does not lead to another attempt or to another
    // command form.
    EXPECT_EQ(Received(board), Commands{family.key_sent});

    // A bare "ERROR" counts as a refusal just like the numbered one above.
    board.SetDefaultReply("ERROR");
    EXPECT_EQ(api_.Post(Path(id, "/key"), text::JsonObject().Add("key", kKey).str()).status, 500);

    board.SetDefaultReply("OK");
    const test::ApiReply accepted =
        api_.Post(Path(id, "/key"), text::JsonObject().Add("key", kKey).str());
    EXPECT_EQ(accepted.status, 200) << accepted.body;

    // The same key through the raw route and by name: masked in the journal.
    board.ClearRequests();
    const std::string raw_key = text::Format("AT^KEY=%s", kKey);
    const test::ApiReply raw =
        api_.Post(Path(id, "/at"), text::JsonObject().Add("command", raw_key).str());
    EXPECT_EQ(raw.status, 200) << raw.body;
    // AT^KEY is not among the wrapped commands: even the 1.0 star board gets it alone and
    // unchanged.
    EXPECT_EQ(Received(board), Commands{raw_key});
    const Commands journal = Journal(id);
    // The name and the "=" stay readable, and everything after them is replaced.
    EXPECT_EQ(journal.back(), "at_command/AT command sent: AT^KEY=***masked***");
  }
  // A board of its own for the key given by name, which on this family is a wrapped AT^DAPI
  // command.
  test::FakeBoard mesh("127.0.0.97");
  const std::uint64_t mesh_id = AddOnlineDevice("keyed-mesh", "board_2.0_mesh", mesh.ip());
  const test::ApiReply by_name = api_.Post(
      Path(mesh_id, "/at/command"), text::JsonObject()
                                        .Add("commandName", "set_encryption_key")
                                        .AddRaw("params", text::JsonObject().Add("key", kKey).str())
                                        .str());
  EXPECT_EQ(by_name.status, 200) << by_name.body;
  EXPECT_EQ(Received(mesh),
            (Commands{"AT+CFUN=0", "AT^DAPI=\"" + std::string(kKey) + "\"", "AT+CFUN=1"}));
  const test::ApiReply quoted =
      api_.Post(Path(mesh_id, "/at"),
                text::JsonObject().Add("command", text::Format("AT^DAPI=\"%s\"", kKey)).str());
  EXPECT_EQ(quoted.status, 200) << quoted.body;
  // The quotes around the key are replaced together with it.
  EXPECT_EQ(Journal(mesh_id).back(), "at_command/AT command sent: AT^DAPI=***masked***");

  // Malformed keys and bodies are refused before anything is sent.
  mesh.ClearRequests();
  // Covers a body that is not JSON and two values that are not accepted as keys; the count of 0
  // below shows that the board saw none of them.
  for (const std::string& body :
       {std::string("not json"), std::string(R"({"key":"abc"})"), std::string(R"({"key":"zz"})")}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(api_.Post(Path(mesh_id, "/key"), body).status, 400);
  }
  EXPECT_EQ(mesh.RequestCount(), 0u);

  const std::string logged = EverythingLogged();
  EXPECT_EQ(logged.find(kKey), std::string::npos);
  // Shows that the commands with keys were logged at all. Without it, the search for the key would
  // also pass on logs that recorded nothing.
  EXPECT_NE(logged.find("***masked***"), std::string::npos);
}

TEST_F(DeviceEndToEndTest, RebootRefusesBoardTypesWithoutARebootCommand) {
  ASSERT_TRUE(api_.RegisterAndLogin());
  test::FakeBoard board("127.0.0.98");
  // The second value lacks the "board_" prefix: board types are compared exactly, so it finds no
  // command. The type also serves as node id, which keeps the two devices distinct on one address.
  for (const std::string_view board_type : {"board_fpga", "2.0_star"}) {
    SCOPED_TRACE(board_type);
    const std::uint64_t id = AddOnlineDevice(board_type, board_type, board.ip());
    const test::ApiReply reply = api_.Post(Path(id, "/reboot"));
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, ErrorBody("Unsupported device type for reboot"));
  }
  EXPECT_EQ(board.RequestCount(), 0u);
}

// Every answer of the update route against one device, refusals first: none
// of them writes anything. An update writes only the fields it names, so a
// status stored meanwhile through the status route is kept.
TEST_F(DeviceEndToEndTest, UpdateAnswersByItsRulesAndWritesOnlyTheFieldsItNames) {
  ASSERT_TRUE(api_.RegisterAndLogin());
  const std::uint64_t id = AddOnlineDevice("upd-own", "board_2.0_mesh", "127.0.0.95");
  AddOnlineDevice("upd-other", "board_2.0_mesh", "127.0.0.96");
  // Copied out of the temporary reply, because it is compared with a later state of the device.
  const text::Value before = Member(api_.Get(Path(id)).Json(), "device");
  // The cases also fix the order of the checks: with a bad id and an empty body the id is
  // reported, and with an unknown id and an empty body the body is reported, before any lookup.
  // 4294967296 is 2^32, one more than a 32-bit id can hold. In the last case the taken node id
  // must keep the new name from being written too.
  const struct {
    std::string path;
    std::string body;
    int status;
    std::string reply;
  } kRefusals[] = {
      {"/api/devices/abc", R"({"name":"x"})", 400, ErrorBody("Invalid device ID")},
      {"/api/devices/4294967296", R"({"name":"x"})", 400, ErrorBody("Invalid device ID")},
      {"/api/devices/abc", "", 400, ErrorBody("Invalid device ID")},
      {Path(id), "", 400, ErrorBody("EOF")},
      {Path(id), R"({"name":7})", 400,
       ErrorBody(R"(invalid value for field "name": expected a string)")},
      {Path(id), R"({"ip":"localhost"})", 400,
       ErrorBody("Invalid IP address \"localhost\": expected a dotted-quad IPv4 address")},
      {Path(9999), R"({"name":"x"})", 404, ErrorBody("Device not found")},
      {Path(9999), "", 400, ErrorBody("EOF")},
      {Path(id), R"({"node_id":"upd-other","name":"stolen"})", 400,
       ErrorBody("Node ID already exists")},
  };
  for (const auto& c : kRefusals) {
    SCOPED_TRACE(c.path + " " + c.body);
    const test::ApiReply reply = api_.Put(c.path, c.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.reply);
  }
  // The whole device is compared, so a refusal that had written even one field would show.
  EXPECT_EQ(Member(api_.Get(Path(id)).Json(), "device"), before);

  // Changes the status after `before` was read, and the update below does not name it. An update
  // that wrote back a whole device from an older state would lose "Maintenance".
  ASSERT_EQ(api_.Put(Path(id, "/status"), R"({"status":"Maintenance"})").status, 200);
  // Its own node id is not a duplicate. The empty type leaves "radio" in place, and the board type
  // stays board_2.0_mesh although another one is sent.
  const test::ApiReply updated =
      api_.Put(Path(id), R"({"node_id":"upd-own","name":"Renamed","type":"",)"
                         R"("board_type":"board_fpga","ip":"127.0.0.97","description":"roof"})");
  ASSERT_EQ(updated.status, 200) << updated.body;
  const text::Value reply = updated.Json();
  EXPECT_EQ(Text(reply, "message"), "Device updated successfully");
  const text::Value stored = Member(api_.Get(Path(id)).Json(), "device");
  // The device in the reply must equal the one read back afterwards, so the reply shows the stored
  // state and not just the fields sent.
  EXPECT_EQ(Member(reply, "device"), stored);
  const struct {
    std::string_view key;
    std::string value;
  } kFields[] = {
      {"node_id", "upd-own"},       {"name", "Renamed"},     {"type", "radio"},
      {"board_type", "board_2.0_mesh"}, {"ip", "127.0.0.97"}, {"location", "mast 3"},
      {"description", "roof"},      {"status", "Maintenance"},
      {"created_at", Text(before, "created_at")},
  };
  for (const auto& field : kFields) {
    EXPECT_EQ(Text(stored, field.key), field.value) << field.key;
  }
  // One entry for the one update that succeeded: the refusals and the status change left none.
  EXPECT_EQ(Journal(id), (Commands{"create/Device created", "update/Device updated"}));
}

// The refusal of missing or empty required fields of a request record, one
// line per field.
std::string RequiredLines(std::string_view record, const Commands& fields) {
  std::string lines;
  for (const std::string& field : fields) {
    // The break goes between the lines and not after the last one: with "Username" and "Password"
    // the result is two lines with a single line break.
    if (!lines.empty()) lines += "\n";
    lines += text::Format("Key: '%s.%s' Error:Field validation for '%s' failed on the 'required' tag",
                          record, field, field);
  }
  return lines;
}

// Every device route that binds a body refuses bad bodies with the binder's
// texts, which name the route's record and its fields.
TEST_F(DeviceEndToEndTest, BindingRefusalsNameTheRecordAndItsFields) {
  ASSERT_TRUE(api_.RegisterAndLogin());
  test::FakeBoard board("127.0.0.100");
  const std::uint64_t id = AddOnlineDevice("bound-1", "board_2.0_mesh", board.ip());
  board.ClearRequests();
  // The names are part of the replies, so renaming a record or a field changes the API's texts,
  // and the order of `required` is the order in which the lines must appear.
  const struct {
    std::string_view method;
    std::string path;
    std::string_view record;
    Commands required;          // in declared order; none: {} is a valid body
    std::string without_first;  // a body that lacks only the first required field
    std::string empty_first;    // the same with that field ""
  } kRoutes[] = {
      {"POST", "/api/devices", "CreateDeviceRequest", {"NodeID", "Name", "Type", "BoardType"},
       R"({"name":"n","type":"t","board_type":"board_2.0_mesh"})",
       R"({"node_id":"","name":"n","type":"t","board_type":"board_2.0_mesh"})"},
      {"PUT", Path(id), "UpdateDeviceRequest", {}, "", ""},
      {"PUT", Path(id, "/status"), "DeviceStatusRequest", {"Status"}, R"({"state":"Online"})",
       R"({"status":""})"},
      {"POST", Path(id, "/at"), "ATCommandRequest", {"Command"}, R"({"cmd":"AT"})",
       R"({"command":""})"},
      {"POST", Path(id, "/at/command"), "NamedATCommandRequest", {"CommandName"},
       R"({"params":{}})", R"({"commandName":"","params":{}})"},
      {"POST", Path(id, "/login"), "DeviceLoginRequest", {"Username", "Password"},
       R"({"password":"p"})", R"({"username":"","password":"p"})"},
  };
  for (const auto& route : kRoutes) {
    SCOPED_TRACE(std::string(route.method) + " " + route.path);
    // The update route has no required field, so {} would be accepted there and is not sent.
    if (!route.required.empty()) {
      const test::ApiReply nothing = api_.Send(route.method, route.path, "{}");
      EXPECT_EQ(nothing.status, 400);
      EXPECT_EQ(nothing.body, ErrorBody(RequiredLines(route.record, route.required)));
      const std::string first = RequiredLines(route.record, {route.required[0]});
      // A field that is absent and one that is an empty text must give the same refusal, and
      // fields that are filled in must not be listed.
      for (const std::string& body : {route.without_first, route.empty_first}) {
        SCOPED_TRACE(body);
        const test::ApiReply one = api_.Send(route.method, route.path, body);
        EXPECT_EQ(one.status, 400);
        EXPECT_EQ(one.body, ErrorBody(first));
      }
    }
    const test::ApiReply empty = api_.Send(route.method, route.path, "");
    EXPECT_EQ(empty.status, 400);
    // An empty body is reported as "EOF" on each of these routes, including the update route.
    EXPECT_EQ(empty.body, R"({"error":"EOF"})");
    const test::ApiReply malformed = api_.Send(route.method, route.path, "{oops");
    EXPECT_EQ(malformed.status, 400);
    const std::string reason = Text(malformed.Json(), "error");
    EXPECT_FALSE(reason.empty()) << malformed.body;
    // The reason for malformed JSON must not repeat what was sent, since a body can hold a
    // password.
    EXPECT_EQ(reason.find("oops"), std::string::npos) << reason;
  }
  // The key route answers every bind failure with its own text.
  for (const std::string_view body : {"", "{oops", R"({"key":7})"}) {
    SCOPED_TRACE(body);
    const test::ApiReply key = api_.Send("POST", Path(id, "/key"), body);
    EXPECT_EQ(key.status, 400);
    EXPECT_EQ(key.body, ErrorBody("Invalid request body"));
  }
  EXPECT_EQ(board.RequestCount(), 0u);
  // The one device is the one added at the start: the refused creations stored nothing.
  EXPECT_EQ(Member(api_.Get("/api/devices").Json(), "devices").as_array().size(), 1u);
}

// The raw AT route over the three transports that normalise form replies: a
// "+NAME:" answer reaches the operator whole; the other replies keep their
// normalised texts.
TEST_F(DeviceEndToEndTest, FormRepliesKeepTheirPlusNameLines) {
  ASSERT_TRUE(api_.RegisterAndLogin());
  // The second row has the same board type as the first. Its board answers with a malformed
  // header, so the standard form exchange does not work and the raw TCP path is taken.
  const struct {
    std::string_view name;
    std::string_view board_type;
    std::string ip;
    test::FakeMode mode;
  } kTransports[] = {
      {"standard form", "board_1.0_mesh", "127.0.0.101", test::FakeMode::kAnswer},
      {"raw TCP retry", "board_1.0_mesh", "127.0.0.102", test::FakeMode::kMalformedHeader},
      {"1.0-star form", "board_1.0_star", "127.0.0.103", test::FakeMode::kAnswer},
  };
  // The first two answers pass through unchanged, with or without the final "OK". "+CME ERROR:
  // 100" has the same "+NAME:" shape but is an error and becomes the normalised "^DCIAC: 0" text.
  // "OK" and "ERROR" become full sentences, and even "ERROR" is answered with status 200 on this
  // route.
  const struct {
    std::string command;
    std::string answer;
    std::string reply;
  } kReplies[] = {
      {"AT+CFUN?", "+CFUN: 1\r\nOK", "+CFUN: 1\r\nOK"},
      {"AT+CFUN?", "+CFUN: 0", "+CFUN: 0"},
      {"AT^DCIAC?", "+CME ERROR: 100", "^DCIAC: 0\r\nOK"},
      {"AT+CFUN=1", "OK", "OK: AT+CFUN=1 executed successfully"},
      {"AT+CFUN=1", "ERROR", "device command failed: ERROR"},
  };
  int added = 0;
  for (const auto& transport : kTransports) {
    test::FakeBoard board(transport.ip, {.mode = transport.mode});
    const std::uint64_t id =
        AddOnlineDevice(text::Format("plus-%d", ++added), transport.board_type, board.ip());
    for (const auto& c : kReplies) {
      SCOPED_TRACE(std::string(transport.name) + ": " + c.command + " / " + c.answer);
      // Set again for each case, because the same command appears twice with different answers.
      board.SetReply(c.command, c.answer);
      const test::ApiReply reply =
          api_.Post(Path(id, "/at"), text::JsonObject().Add("command", c.command).str());
      ASSERT_EQ(reply.status, 200) << reply.body;
      EXPECT_EQ(Text(reply.Json(), "response"), c.reply);
    }
  }
}

// A sync of 1.0 boards whose queries are answered with "+NAME:" lines stores
// the parsed values.
TEST_F(DeviceEndToEndTest, SyncOf1_0BoardsParsesPlusNameReplies) {
  ASSERT_TRUE(api_.RegisterAndLogin());
  // The two answers differ in value and in whether an "OK" follows, so neither a default value nor
  // a dependence on the last line could satisfy both cases.
  const struct {
    std::string_view board_type;
    std::string ip;
    std::string answer;
    std::string value;
  } kCases[] = {
      {"board_1.0_star", "127.0.0.104", "+CFUN: 0", "0"},
      {"board_1.0_mesh", "127.0.0.105", "+CFUN: 1\r\nOK", "1"},
  };
  int added = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.board_type);
    test::FakeBoard board(c.ip);
    // Just this query gets a "+NAME:" answer, so the entry for it is checked instead of the
    // success count of the whole sync.
    board.SetReply("AT+CFUN?", c.answer);
    const std::uint64_t id = AddOnlineDevice(text::Format("sync-plus-%d", ++added), c.board_type, board.ip());
    const test::ApiReply synced = api_.Post(Path(id, "/sync-config"));
    ASSERT_EQ(synced.status, 200) << synced.body;
    const text::Value json = synced.Json();
    const text::Value& result = Member(json, "result");
    const text::Value& entry = Member(Member(result, "sync_results"), "get_phone_functionality");
    EXPECT_EQ(Member(entry, "success"), text::Value(true)) << synced.body;
    EXPECT_EQ(Text(Member(entry, "config"), "phone_functionality"), c.value) << synced.body;
    // A raw response beside the value would mean that the answer was kept unparsed; here it must
    // be null.
    EXPECT_EQ(Member(Member(entry, "config"), "raw_response"), text::Value()) << synced.body;
    EXPECT_EQ(Text(Member(result, "config_data"), "phone_functionality"), c.value);

    // The device's stored configuration text holds the value read.
    const std::string stored = Text(Member(api_.Get(Path(id)).Json(), "device"), "config");
    auto config = text::ParseJson(stored);
    ASSERT_TRUE(config) << stored;
    EXPECT_EQ(Text(*config, "phone_functionality"), c.value) << stored;
  }
}

// Keys typed in any letter case stay out of the command log, the journal and
// the process log, on the raw TCP transport (which logs its exchanges) and on
// the JSON transport.
TEST_F(DeviceEndToEndTest, KeysInAnyLetterCaseAreMaskedInEveryLog) {
  ASSERT_TRUE(api_.RegisterAndLogin());
  const std::string commands[] = {
      "at^dapi=\"KEYONE1111\"",           // quoted, lower case
      "AT+CFUN?;At^Key=KEYTWO2222",       // mixed case, behind another command
      "at+config=1,2,3,4,5,KEYTHREE33",   // sixth field
      "at^dapi?",                         // answered "^dapi: ..." with the fourth key
  };
  // Four different keys, so a failure names the command whose key got out. The fourth is in no
  // command: the board sends it in its answer.
  const std::string_view kKeys[] = {"KEYONE1111", "KEYTWO2222", "KEYTHREE33", "KEYFOUR444"};
  int added = 0;
  for (const auto& [board_type, ip] : {std::pair<std::string_view, std::string>{"board_1.0_star", "127.0.0.106"},
                                       {"board_2.0_mesh", "127.0.0.107"}}) {
    SCOPED_TRACE(board_type);
    test::FakeBoard board(ip);
    board.SetReply("at^dapi?", "^dapi: \"KEYFOUR444\"\r\nOK");
    const std::uint64_t id = AddOnlineDevice(text::Format("masked-%d", ++added), board_type, board.ip());
    for (const std::string& command : commands) {
      SCOPED_TRACE(command);
      const test::ApiReply reply =
          api_.Post(Path(id, "/at"), text::JsonObject().Add("command", command).str());
      // An accepted status is required, because a refused command would not be logged and its key
      // would be absent for the wrong reason.
      EXPECT_EQ(reply.status, 200) << reply.body;
    }
    // The device got every key whole.
    const Commands received = Received(board);
    for (const std::string& command : commands) {
      EXPECT_NE(std::find(received.begin(), received.end(), command), received.end()) << command;
    }
    // A text the service refuses is logged nowhere.
    EXPECT_EQ(api_.Post(Path(id, "/at"), R"({"command":"At^Key=KEYTWO2222"})").status, 500);
  }

  // Read after both boards are done, so one search covers both transports.
  const std::string logged = EverythingLogged();
  for (const std::string_view key : kKeys) EXPECT_EQ(logged.find(key), std::string::npos) << key;
  auto pool = OpenDatabase();
  ASSERT_TRUE(pool);
  auto rows = db::Find<model::CommandLog>(*pool);
  ASSERT_TRUE(rows);
  // Joins each command with its response, so that a single search can tell that the masked answer
  // belongs to "at^dapi?".
  std::string command_log;
  for (const auto& row : *rows) command_log += row.command + " => " + row.response + "\n";
  // The masked texts show how far the mask reaches: a command in front of the key and the first
  // five fields stay readable, and the query itself, which has no key, is kept whole.
  for (const std::string_view masked :
       {"at^dapi=***masked***", "AT+CFUN?;At^Key=***masked***", "at+config=1,2,3,4,5,***masked***",
        "at^dapi? => ^dapi: ***masked***"}) {
    EXPECT_NE(command_log.find(masked), std::string::npos) << masked << "\n" << command_log;
  }
  const std::string process_log = server_.Stderr();
  // On this transport the whole request is replaced in the process log, not just the key; of the
  // response the name stays.
  EXPECT_NE(process_log.find("sendATCommandRawTCP: Sending request: ***masked***"), std::string::npos);
  EXPECT_NE(process_log.find("sendATCommandRawTCP: Response received: ^dapi: ***masked***"),
            std::string::npos);
}

}  // namespace
}  // namespace velmora::device_e2e
