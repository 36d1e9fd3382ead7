// The wireless settings of single devices against the running server: the
// view, the frequency band with its mode probes, the bandwidth, the building
// chain and frequency hopping, with fake boards of every board family on their
// own loopback addresses answering from a script.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/db/connection.h"
#include "internal/db/record.h"
#include "internal/model/config.h"
#include "internal/model/config_types.h"
#include "internal/model/device.h"
#include "internal/text/format.h"
#include "internal/text/json.h"
#include "tests/fakes/fake_board.h"
#include "tests/support/api_client.h"
#include "tests/support/server_process.h"

namespace velmora::wireless_e2e {
namespace {

using namespace std::chrono_literals;
using Commands = std::vector<std::string>;

// Appended to a 2.0 setting so that one AT line also switches the radio off (+CFUN=0) and on again
// (+CFUN=1). It has no "AT" of its own because it continues a line: "AT^DAOCNDI=0404" becomes
// "AT^DAOCNDI=0404;+CFUN=0;+CFUN=1".
constexpr std::string_view kRestart = ";+CFUN=0;+CFUN=1";

// Builds the whole expected body with the JSON writer, so a text with quotes in it, such as the
// refused address in the last test, is escaped. Tests compare the full body, and an extra field in
// the answer would fail them.
std::string ErrorReply(std::string_view text) {
  return text::JsonObject().Add("error", text).str();
}

std::string MessageReply(std::string_view text) {
  return text::JsonObject().Add("message", text).str();
}

// Arrival order is kept, because most tests compare the full list: a missing, repeated or
// reordered command then fails as surely as a wrong one. A request whose send was made to fail is
// in the list too, since the board records it before closing.
Commands ATTextsReceived(const test::FakeBoard& board) {
  Commands commands;
  for (const auto& request : board.Requests()) {
    // Requests without an AT text are left out, so the list holds commands alone.
    if (!request.at_command.empty()) commands.push_back(request.at_command);
  }
  return commands;
}

// The requests of the board that carried `command`, in order.
std::vector<test::FakeRequest> RequestsFor(const test::FakeBoard& board, std::string_view command) {
  // Whole requests rather than texts are returned, since the caller needs their arrival times.
  std::vector<test::FakeRequest> found;
  for (const auto& request : board.Requests()) {
    if (request.at_command == command) found.push_back(request);
  }
  return found;
}

// Fails every send of `command` at the transport (the board closes without
// an answer); every other command is answered.
void FailSendsOf(test::FakeBoard& board, std::string command) {
  // The command is captured by value because the hook runs on later requests, when this function's
  // parameter is gone. A second call on the same board replaces the first hook, which
  // BandwidthFailuresStoreNothing relies on to move the failure from one query to the next.
  board.SetModeHook([command](const test::FakeRequest& request, std::size_t) {
    return request.at_command == command ? test::FakeMode::kCloseEarly : test::FakeMode::kAnswer;
  });
}

// Whether `lines` appear in `log` in this order.
::testing::AssertionResult InOrder(const std::string& log, const Commands& lines) {
  // Position just past the last match. Each search starts here, so a line listed twice must occur
  // twice, and other log output may stand between the matches.
  std::size_t at = 0;
  for (const std::string& line : lines) {
    const std::size_t found = log.find(line, at);
    if (found == std::string::npos) {
      return ::testing::AssertionFailure() << "missing or out of order: " << line;
    }
    at = found + line.size();
  }
  return ::testing::AssertionSuccess();
}

// One server for the suite; each test makes its own devices in the server's
// database file, each at the address of its own fake board.
class WirelessE2ETest : public ::testing::Test {
 protected:
  // An ASSERT here ends this function alone, not the suite. If the server or the pool fails to
  // start, db_ stays null, and that is what SetUp looks for.
  static void SetUpTestSuite() {
    server_ = new test::ServerProcess();
    ASSERT_TRUE(server_->Start()) << server_->Stderr();
    // A second connection pool on the server's own database file. The tests use it to plant rows
    // and to read back what the server stored, beside the HTTP interface.
    auto pool = db::Pool::Open({.path = (server_->dir() / "velmora.db").string()});
    ASSERT_TRUE(pool) << pool.error().message;
    // Ownership moves from the pool's smart pointer to the raw static, which TearDownTestSuite
    // deletes.
    db_ = pool->release();
  }
  static void TearDownTestSuite() {
    // The pool goes first, as its file lies in the directory of the server object deleted next.
    // Both deletes also work after a failed start, since deleting null does nothing.
    delete db_;
    db_ = nullptr;
    delete server_;
    server_ = nullptr;
  }

  // Turns a failed suite start into one clear failure per test instead of a null dereference in
  // the helpers. The login is repeated for each test because each has its own client.
  void SetUp() override {
    ASSERT_NE(db_, nullptr) << "the server did not start";
    ASSERT_TRUE(api_.RegisterAndLogin());
  }

  // Stores a device that is online at the given address and returns its database id for use in
  // routes. The id is read from the struct after Insert, which must therefore fill it in. A test
  // sets the address to its fake board's ip to receive the traffic.
  static std::uint64_t AddDevice(std::string board_type, std::string ip) {
    model::Device device;
    // The counter is static and only grows, so node ids stay distinct across the tests sharing
    // this database.
    device.node_id = "e2e-wireless-" + std::to_string(++devices_);
    device.name = device.node_id;
    device.type = "radio";
    device.board_type = std::move(board_type);
    device.ip = std::move(ip);
    device.status = "Online";
    // EXPECT rather than ASSERT: the fatal form returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(db::Insert(*db_, device));
    return device.id;
  }

  // `rest` is empty for the view or starts with a slash for a setting: device 7 with "/bandwidth"
  // gives "/api/devices/7/wireless/bandwidth".
  static std::string Path(std::uint64_t device, std::string_view rest) {
    return text::Format("/api/devices/%d/wireless%s", device, rest);
  }

  // The two layers mean different things: the outer result tells whether the query ran, the inner
  // optional whether the device has a row. A failed query is reported here, so
  // EXPECT_FALSE(Row(device)) cannot pass quietly on a database error.
  static std::optional<model::WirelessConfig> Row(std::uint64_t device) {
    auto row = db::First<model::WirelessConfig>(
        *db_, {.where = "`device_id` = ?", .params = {static_cast<std::int64_t>(device)}});
    EXPECT_TRUE(row);
    return row ? *row : std::nullopt;
  }

  // A value as a configuration sync stores it.
  static void StoreSynced(std::uint64_t device, std::string key, std::string value) {
    // Synced values live in the device configuration table, one row per key under the category
    // "wireless", apart from the WirelessConfig row that Row() reads. The view draws on both.
    model::DeviceConfig row;
    row.device_id = device;
    row.category = "wireless";
    row.key = std::move(key);
    row.value = std::move(value);
    row.type = "string";
    EXPECT_TRUE(db::Insert(*db_, row));
  }

  // Counts the device's log rows. The tests expect 0 after successful settings, and a failed query
  // gives -1 so that it cannot be taken for an empty journal.
  static std::int64_t JournalEntries(std::uint64_t device) {
    auto count = db::Count<model::DeviceLog>(
        *db_, {.where = "`device_id` = ?", .params = {static_cast<std::int64_t>(device)}});
    EXPECT_TRUE(count);
    return count ? *count : -1;
  }

  // What the server wrote to a stream since `from` bytes.
  static std::string StdoutSince(std::size_t from) { return server_->Stdout().substr(from); }
  static std::string StderrSince(std::size_t from) { return server_->Stderr().substr(from); }

  // Static because the server, the pool and the counter outlive the fixture object, which the
  // framework builds anew for each test.
  static test::ServerProcess* server_;
  static db::Pool* db_;
  static int devices_;
  test::ApiClient api_;
};

test::ServerProcess* WirelessE2ETest::server_ = nullptr;
db::Pool* WirelessE2ETest::db_ = nullptr;
int WirelessE2ETest::devices_ = 0;

// Follows one band list through the board families. On a 2.0 star 1.4G is 0004 and 600M is 0002,
// joined to 0006; on a 2.0 mesh 600M is 0400, joined to 0404. The 1.0 table has 1.4G as 04, 800M
// as 01 and 2.4G as 08. A 2.0 board takes the bitmap twice, except a mesh in MIMO mode, which
// takes it once.
TEST_F(WirelessE2ETest, BandCommandFollowsFamilyAndMode) {
  const struct {
    std::string_view name;
    // Matched with letter case: "BOARD_2.0_MESH" misses the 2.0 band handling, so it is neither
    // probed nor restarted and its 600M adds nothing to the bitmap.
    std::string board_type;
    std::optional<std::string> mode_reply;  // the answer to "AT^DSONSCAP?"; none: a send failure
    // Where `bands` and `primary_bands` are both given outside CA mode, `bands` decides: the
    // 2w_600 case sends 0002 for 600M and ignores the 1.4G.
    std::string body;
    // The full exchange, mode probes included. A board_2.0_star is asked for its mode twice before
    // the band command, the mesh and 2w_600 boards once, the 1.0 boards not at all.
    Commands sent;
    std::string stored_key;
    // The names as the client sent them, unknown ones and duplicates included. The bitmap is built
    // separately: 2.4G given twice still yields 08, because bits are joined and not added.
    std::string stored;
  } kCases[] = {
      {"star not in CA mode", "board_2.0_star", "^DSONSCAP: 0\r\nOK",
       R"({"bands":["1.4G","600M"]})",
       {"AT^DSONSCAP?", "AT^DSONSCAP?", "AT^DAOCNDI=0006,0006" + std::string(kRestart)},
       "primary_frequency_band", R"(["1.4G","600M"])"},
      {"mesh in MIMO mode", "board_2.0_mesh", "^DSONSCAP: 2,0\r\nOK",
       R"({"bands":["1.4G","600M"]})",
       {"AT^DSONSCAP?", "AT^DAOCNDI=0404" + std::string(kRestart)}, "primary_frequency_band",
       R"(["1.4G","600M"])"},
      {"mesh not in MIMO mode", "board_2.0_mesh", "^DSONSCAP: 1,0\r\nOK",
       R"({"bands":["1.4G","600M"]})",
       {"AT^DSONSCAP?", "AT^DAOCNDI=0404,0404" + std::string(kRestart)},
       "primary_frequency_band", R"(["1.4G","600M"])"},
      {"mesh whose probe fails", "board_2.0_mesh", std::nullopt, R"({"bands":["1.4G","600M"]})",
       {"AT^DSONSCAP?", "AT^DAOCNDI=0404,0404" + std::string(kRestart)},
       "primary_frequency_band", R"(["1.4G","600M"])"},
      {"mesh, secondary cell", "board_2.0_mesh", "^DSONSCAP: 0,0",
       R"({"bands":["600M"],"type":"secondary"})",
       {"AT^DSONSCAP?", "AT^DAOCNDI=0400,0400" + std::string(kRestart)},
       "secondary_frequency_band", R"(["600M"])"},
      {"mesh, empty list", "board_2.0_mesh", "^DSONSCAP: 0,0", R"({"bands":[]})",
       {"AT^DSONSCAP?", "AT^DAOCNDI=0000,0000" + std::string(kRestart)},
       "primary_frequency_band", "[]"},
      {"2w_600 is probed once, one bitmap twice", "board_2.0_star_2w_600", "^DSONSCAP: 3",
       R"({"bands":["600M"],"primary_bands":["1.4G"]})",
       {"AT^DSONSCAP?", "AT^DAOCNDI=0002,0002" + std::string(kRestart)},
       "primary_frequency_band", R"(["600M"])"},
      {"1.0 star is not probed", "board_1.0_star", "^DSONSCAP: 2,0",
       R"({"bands":["1.4G","800M"]})", {"AT^DAOCNDI=05"}, "frequency_band",
       R"(["1.4G","800M"])"},
      {"1.0 mesh, empty list", "board_1.0_mesh", "^DSONSCAP: 2,0", R"({"bands":[]})",
       {"AT^DAOCNDI=00"}, "frequency_band", "[]"},
      {"case and unknown names add nothing", "board_1.0_mesh", "OK",
       R"({"bands":["1.4g","5G","1.4G ","2.4G","2.4G"]})", {"AT^DAOCNDI=08"}, "frequency_band",
       R"(["1.4g","5G","1.4G ","2.4G","2.4G"])"},
      {"upper-case 2.0 mesh takes the 1.0 table", "BOARD_2.0_MESH", "^DSONSCAP: 2,0",
       R"({"bands":["1.4G","600M"]})", {"AT^DAOCNDI=04"}, "frequency_band",
       R"(["1.4G","600M"])"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    test::FakeBoard board;
    if (c.mode_reply) {
      board.SetReply("AT^DSONSCAP?", *c.mode_reply);
    } else {
      // With no reply scripted the probe fails at the transport. The band command must go out
      // regardless, in the form used outside MIMO mode.
      FailSendsOf(board, "AT^DSONSCAP?");
    }
    const auto device = AddDevice(c.board_type, board.ip());
    // The server is shared by the suite, so the output size is noted before the request and only
    // what follows is searched.
    const std::size_t out = server_->Stdout().size();
    const test::ApiReply reply = api_.Post(Path(device, "/frequency-band"), c.body);
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body, MessageReply("Frequency band set successfully"));
    EXPECT_EQ(ATTextsReceived(board), c.sent);
    const auto row = Row(device);
    ASSERT_TRUE(row);
    // The column depends on the family and on `type`: 1.0 boards use frequency_band, 2.0 boards
    // the primary or the secondary cell's column.
    const std::string stored = c.stored_key == "frequency_band" ? row->frequency_band
                               : c.stored_key == "primary_frequency_band"
                                   ? row->primary_frequency_band
                                   : row->secondary_frequency_band;
    EXPECT_EQ(stored, c.stored);
    // Checked both ways: the warning must appear when the probe failed to send and must be absent
    // in the other cases.
    EXPECT_EQ(text::Contains(StdoutSince(out), "Warning: Failed to check MIMO mode: "),
              !c.mode_reply);
    // A band change leaves no entry in the device's journal.
    EXPECT_EQ(JournalEntries(device), 0);
  }
}

// An empty list is a value of its own and not a missing one: it is sent as bitmap 00 and stored as
// "[]", overwriting the ["2.4G"] of the call before.
TEST_F(WirelessE2ETest, EmptyBandListReplacesAStoredOne) {
  test::FakeBoard board;
  const auto device = AddDevice("board_1.0_mesh", board.ip());
  ASSERT_EQ(api_.Post(Path(device, "/frequency-band"), R"({"bands":["2.4G"]})").status, 200);
  ASSERT_EQ(api_.Post(Path(device, "/frequency-band"), R"({"bands":[]})").status, 200);
  EXPECT_EQ(ATTextsReceived(board), (Commands{"AT^DAOCNDI=08", "AT^DAOCNDI=00"}));
  const auto row = Row(device);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->frequency_band, "[]");
  // The view must give an empty list here, not null, which stands for a list that is unset or
  // unreadable.
  EXPECT_TRUE(text::Contains(api_.Get(Path(device, "")).body, R"("frequency_band":[])"));
}

// Tells the two transports apart by the raw request, which the AT text alone would not show.
TEST_F(WirelessE2ETest, BandTransportsCarryTheBitmap) {
  // 1.0 star: the form field of the band command.
  test::FakeBoard star;
  const auto star_device = AddDevice("board_1.0_star", star.ip());
  ASSERT_EQ(api_.Post(Path(star_device, "/frequency-band"), R"({"bands":["1.4G","800M"]})").status,
            200);
  ASSERT_EQ(star.Requests().size(), 1u);
  // The form carries the bare bitmap in a field of its own: 04 for 1.4G joined with 01 for 800M is
  // 05.
  EXPECT_EQ(star.Requests()[0].Form(), (test::FakeHeaders{{"FormDaocndi_Param_Band", "05"}}));

  // The upper-case mesh text goes over the 2.0 JSON transport all the same.
  test::FakeBoard mesh;
  const auto mesh_device = AddDevice("BOARD_2.0_MESH", mesh.ip());
  ASSERT_EQ(api_.Post(Path(mesh_device, "/frequency-band"), R"({"bands":["1.4G"]})").status, 200);
  ASSERT_EQ(mesh.Requests().size(), 1u);
  // Choice of transport and choice of band table are separate: this type is sent over the 2.0 path
  // although its bitmap comes from the 1.0 table.
  EXPECT_EQ(mesh.Requests()[0].path, "/atservice.fcgi");
}

// In CA mode the command has one bitmap for each cell, primary first. Separate lists give
// 0004,0002, while a single `bands` list fills both places and `type` decides nothing but the
// column it is stored in.
TEST_F(WirelessE2ETest, BandInCAModeStoresTheCellListsOnceAccepted) {
  const struct {
    std::string_view name;
    std::string body;
    std::string command;
    std::string primary;    // stored text
    std::string secondary;  // stored text
  } kCases[] = {
      {"both cell lists", R"({"primary_bands":["1.4G"],"secondary_bands":["600M"]})",
       "AT^DAOCNDI=0004,0002", R"(["1.4G"])", R"(["600M"])"},
      {"bands for the secondary cell", R"({"bands":["1.4G"],"type":"secondary"})",
       "AT^DAOCNDI=0004,0004", "", R"(["1.4G"])"},
      {"bands for the primary cell", R"({"bands":["600M"],"type":"primary"})",
       "AT^DAOCNDI=0002,0002", R"(["600M"])", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    test::FakeBoard board;
    // On a star board a lone 1 means CA mode. The other star test answers 0 and gets the
    // single-list handling.
    board.SetReply("AT^DSONSCAP?", "^DSONSCAP: 1\r\nOK");
    const auto device = AddDevice("board_2.0_star", board.ip());
    const test::ApiReply reply = api_.Post(Path(device, "/frequency-band"), c.body);
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(ATTextsReceived(board),
              (Commands{"AT^DSONSCAP?", "AT^DSONSCAP?", c.command + std::string(kRestart)}));
    const auto row = Row(device);
    ASSERT_TRUE(row);
    // The cell that was not named keeps an empty column, even though its half of the command was
    // filled from the same list.
    EXPECT_EQ(row->primary_frequency_band, c.primary);
    EXPECT_EQ(row->secondary_frequency_band, c.secondary);
    // The general column belongs to boards without cell lists and stays empty on a 2.0 star.
    EXPECT_EQ(row->frequency_band, "");
  }
}

// The row is written after the board has accepted the command, so a refusal and a failed send both
// leave the device without one. They differ in the message: a refusal names the setting, a failed
// send names the AT command.
TEST_F(WirelessE2ETest, RefusedOrUnsentBandStoresNothing) {
  const std::string ca_body = R"({"primary_bands":["1.4G"],"secondary_bands":["600M"]})";
  const struct {
    std::string_view name;
    std::string board_type;
    // Scripted for the 1.0 boards as well, which never ask for it.
    std::string mode_reply;
    std::string body;
    std::optional<std::string> band_reply;  // none: the band command fails to send
    std::string error;
  } kCases[] = {
      {"CME error in CA mode", "board_2.0_star", "^DSONSCAP: 1", ca_body, "+CME ERROR: 100",
       "Failed to set frequency band"},
      {"CME error, not CA", "board_2.0_star", "^DSONSCAP: 0", R"({"bands":["600M"]})",
       "+CME ERROR: 100", "Failed to set frequency band"},
      {"send failure in CA mode", "board_2.0_star", "^DSONSCAP: 1", ca_body, std::nullopt,
       "Failed to send AT command"},
      {"send failure on mesh", "board_2.0_mesh", "^DSONSCAP: 2,0", R"({"bands":["600M"]})",
       std::nullopt, "Failed to send AT command"},
      {"form transport FAIL", "board_1.0_mesh", "OK", R"({"bands":["1.4G"]})", "FAIL",
       "Failed to set frequency band"},
      {"1.0 star ERROR", "board_1.0_star", "OK", R"({"bands":["1.4G"]})", "ERROR",
       "Failed to set frequency band"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    test::FakeBoard board;
    board.SetReply("AT^DSONSCAP?", c.mode_reply);
    // Replaces the answer to the band command and returns none for the rest, so the mode probe
    // still gets its scripted reply and the failure falls on the band command. A prefix is matched
    // because the bitmap differs from case to case.
    board.SetReplyHandler([&c](std::string_view command) -> std::optional<std::string> {
      if (command.starts_with("AT^DAOCNDI=") && c.band_reply) return *c.band_reply;
      return std::nullopt;
    });
    // Closes the connection on the band command alone. The probe has to succeed, or the CA cases
    // would not reach the CA form of the command.
    if (!c.band_reply) {
      board.SetModeHook([](const test::FakeRequest& request, std::size_t) {
        return request.at_command.starts_with("AT^DAOCNDI=") ? test::FakeMode::kCloseEarly
                                                             : test::FakeMode::kAnswer;
      });
    }
    const auto device = AddDevice(c.board_type, board.ip());
    const test::ApiReply reply = api_.Post(Path(device, "/frequency-band"), c.body);
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, ErrorReply(c.error));
    // These devices are new, so the absence of a row shows that nothing was written at all.
    EXPECT_FALSE(Row(device));
  }
}

// What a device without stored settings shows. The type decides which keys exist: 1.0 boards have
// frequency_band, 2.0 stars the two cell lists, a board_2.0_mesh all three. The short type
// "2.0_star" gets the same view as the 1.0 boards.
TEST_F(WirelessE2ETest, ViewByBoardType) {
  // Unset cell lists are null while an unset frequency_band is an empty list, and the bandwidth
  // falls back to "1.4M".
  const std::string star_view =
      R"({"config":{"bandwidth":"1.4M","building_chain":"","frequency_hopping":false,)"
      R"("primary_frequency_band":null,"secondary_frequency_band":null}})";
  const struct {
    std::string board_type;
    std::string expected;
  } kCases[] = {
      {"board_1.0_mesh",
       R"({"config":{"bandwidth":"1.4M","building_chain":"","frequency_band":[],"frequency_hopping":false}})"},
      {"board_1.0_star",
       R"({"config":{"bandwidth":"1.4M","building_chain":"","frequency_band":[],"frequency_hopping":false}})"},
      {"2.0_star",
       R"({"config":{"bandwidth":"1.4M","building_chain":"","frequency_band":[],"frequency_hopping":false}})"},
      {"board_2.0_star", star_view},
      {"board_2.0_star_2w_600", star_view},
      {"board_2.0_mesh",
       R"({"config":{"bandwidth":"1.4M","building_chain":"","frequency_band":[],)"
       R"("frequency_hopping":false,"primary_frequency_band":null,"secondary_frequency_band":null}})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.board_type);
    // No fake board is started for these devices, since the view is answered from the database
    // without asking the board.
    const auto device = AddDevice(c.board_type, "127.0.0.1");
    const test::ApiReply view = api_.Get(Path(device, ""));
    EXPECT_EQ(view.status, 200);
    EXPECT_EQ(view.body, c.expected);
    EXPECT_FALSE(Row(device));  // reading stores nothing
  }

  // A board type outside the known families has no wireless view and is answered with an error
  // instead of defaults.
  const auto fpga = AddDevice("board_fpga", "127.0.0.1");
  const test::ApiReply refused = api_.Get(Path(fpga, ""));
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.body, ErrorReply("Invalid config type"));
}

// Ties the band route to the view: the list set for the secondary cell must come back under that
// key, with the primary cell still null.
TEST_F(WirelessE2ETest, MeshViewShowsTheCellListsTheBandRouteStores) {
  test::FakeBoard board;
  board.SetReply("AT^DSONSCAP?", "^DSONSCAP: 0,0");
  const auto device = AddDevice("board_2.0_mesh", board.ip());
  ASSERT_EQ(api_.Post(Path(device, "/frequency-band"), R"({"bands":["600M"],"type":"secondary"})")
                .status,
            200);
  const test::ApiReply view = api_.Get(Path(device, ""));
  ASSERT_EQ(view.status, 200);
  // The value is copied out within the statement, so the lines below do not depend on how long the
  // parsed reply lives.
  const text::Value config = *view.Json().Find("config");
  // Six keys: bandwidth, building_chain, frequency_band, frequency_hopping and the two cell lists.
  EXPECT_EQ(config.as_object().size(), 6u) << view.body;
  EXPECT_EQ(text::ToJson(*config.Find("secondary_frequency_band")), R"(["600M"])");
  EXPECT_TRUE(config.Find("primary_frequency_band")->is_null());
}

// Synced values alone are enough for the view; neither device has a wireless row. Keys the sync
// did not store keep their defaults, such as the null secondary list of the star and the "1.4M" of
// the mesh.
TEST_F(WirelessE2ETest, ViewAfterASyncShowsTheSyncedValues) {
  const auto star = AddDevice("board_2.0_star", "127.0.0.1");
  // Shown as stored, without the "M" that labels from the bandwidth route carry.
  StoreSynced(star, "bandwidth", "5");
  StoreSynced(star, "frequency_hopping", "true");
  // A comma-separated text is accepted as a list: it is split, the blank after the comma is
  // dropped and the order is kept, giving ["600M","1.4G"].
  StoreSynced(star, "primary_frequency_band", "600M, 1.4G");
  const test::ApiReply view = api_.Get(Path(star, ""));
  EXPECT_EQ(view.status, 200);
  EXPECT_EQ(view.body,
            R"({"config":{"bandwidth":"5","building_chain":"","frequency_hopping":true,)"
            R"("primary_frequency_band":["600M","1.4G"],"secondary_frequency_band":null}})");

  const auto mesh = AddDevice("board_1.0_mesh", "127.0.0.1");
  // The other accepted form, a JSON array in the text.
  StoreSynced(mesh, "frequency_band", R"(["2.4G","800M"])");
  // "yes" does not count as true, so the view shows false.
  StoreSynced(mesh, "frequency_hopping", "yes");
  StoreSynced(mesh, "building_chain", "");
  const test::ApiReply other = api_.Get(Path(mesh, ""));
  EXPECT_EQ(other.status, 200);
  EXPECT_EQ(other.body,
            R"({"config":{"bandwidth":"1.4M","building_chain":"","frequency_band":["2.4G","800M"],)"
            R"("frequency_hopping":false}})");
}

// One unreadable column must not cost the whole view: the list becomes null, the bandwidth beside
// it is still shown and the status stays 200.
TEST_F(WirelessE2ETest, UnreadableStoredBandTextIsNull) {
  const auto device = AddDevice("board_1.0_mesh", "127.0.0.1");
  model::WirelessConfig row;
  row.device_id = device;
  row.bandwidth = "5M";
  // Planted straight into the table, as the band route stores JSON. A semicolon is not a separator
  // the view understands.
  row.frequency_band = "1.4G;600M";
  ASSERT_TRUE(db::Insert(*db_, row));
  const std::size_t out = server_->Stdout().size();
  const test::ApiReply view = api_.Get(Path(device, ""));
  EXPECT_EQ(view.status, 200);
  EXPECT_EQ(view.body,
            R"({"config":{"bandwidth":"5M","building_chain":"","frequency_band":null,)"
            R"("frequency_hopping":false}})");
  // The parse failure is visible to the operator on standard output while the client just sees
  // null.
  EXPECT_TRUE(text::Contains(StdoutSince(out), "Failed to parse frequency band: "));
}

// Bodies whose shape or field types do not fit: a bare array, a string or a number where a list of
// strings is due, an empty body, a number for a text, a text for a flag, broken JSON. The four
// setting routes share one answer for them.
TEST_F(WirelessE2ETest, BodiesThatDoNotBind) {
  test::FakeBoard board;
  const auto device = AddDevice("board_2.0_mesh", board.ip());
  const struct {
    std::string_view route;
    std::string body;
  } kCases[] = {
      {"/frequency-band", R"(["1.4G"])"},
      {"/frequency-band", R"({"bands":"1.4G"})"},
      {"/frequency-band", R"({"bands":[1]})"},
      {"/bandwidth", ""},
      {"/bandwidth", R"({"bandwidth":5})"},
      {"/building-chain", R"({"frequencyPoint":5660})"},
      {"/frequency-hopping", R"({"enabled":"yes"})"},
      {"/frequency-hopping", "{"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.route) + " " + c.body);
    const test::ApiReply reply = api_.Send("POST", Path(device, c.route), c.body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, ErrorReply("Invalid request body"));
  }
  // Binding comes before any traffic: not even the mode probe may reach the board.
  EXPECT_EQ(board.RequestCount(), 0u);
  EXPECT_FALSE(Row(device));
}

// Two checks stand before the first query, the label and then the board's generation, and both
// answer 400.
TEST_F(WirelessE2ETest, BandwidthRefusals) {
  test::FakeBoard board;
  const auto mesh = AddDevice("board_2.0_mesh", board.ip());
  // Labels are compared exactly, so "20m" fails where "20M" is accepted. A missing field is
  // treated like an empty one.
  for (const std::string& body :
       Commands{R"({"bandwidth":"15M"})", R"({"bandwidth":"20m"})", "{}", R"({"bandwidth":""})"}) {
    SCOPED_TRACE(body);
    const test::ApiReply reply = api_.Post(Path(mesh, "/bandwidth"), body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, ErrorReply("Invalid bandwidth value"));
  }
  const auto star_1_0 = AddDevice("board_1.0_star", board.ip());
  const test::ApiReply old_board = api_.Post(Path(star_1_0, "/bandwidth"), R"({"bandwidth":"5M"})");
  EXPECT_EQ(old_board.status, 400);
  EXPECT_EQ(old_board.body, ErrorReply("Bandwidth setting is only supported for 2.0 devices"));
  // With both the label and the board wrong the label is reported, which fixes the order of the
  // two checks.
  const test::ApiReply both_wrong =
      api_.Post(Path(star_1_0, "/bandwidth"), R"({"bandwidth":"15M"})");
  EXPECT_EQ(both_wrong.body, ErrorReply("Invalid bandwidth value"));
  // Both devices share this board, so a single count covers the refusals of both.
  EXPECT_EQ(board.RequestCount(), 0u);
  EXPECT_FALSE(Row(mesh));
  EXPECT_FALSE(Row(star_1_0));
}

// Two queries choose the setting command. DSONSCAP tells CA from the other modes, and DACS tells
// whether the board is attached, which takes a 1 in its second field. Attached boards get DRPC
// without a restart, detached ones DRPS followed by the restart. CA mode needs one command per
// cell, the other modes one command in total. The 3 in them is the code for 10M.
TEST_F(WirelessE2ETest, BandwidthMatrix) {
  // The form for a detached board outside CA mode. The third field stays empty, for star and mesh
  // alike.
  const std::string drps_single = "AT^DRPS=,3,;+CFUN=0;+CFUN=1";
  const struct {
    std::string_view name;
    std::string board_type;
    // Read by family: a mesh replies with two fields and the first is the mode, a star with one. A
    // star that answers "1,0" is therefore not taken for CA and gets the single command.
    std::string mode_reply;
    // "^DACS: 0,1" is attached. "1,0" has state 0 and "1" has no state field, and both count as
    // detached, as does a reply without a DACS line.
    std::string access_reply;
    // The shape of an attached command varies with the type: the star has an empty field before
    // the cell number (",3,,0"), the mesh does not (",3,0"), and outside CA mode the mesh and the
    // short "2.0_star" send no cell number.
    Commands settings;  // after the two queries
  } kCases[] = {
      {"CA, attached, star", "board_2.0_star", "^DSONSCAP: 1\r\nOK", "^DACS: 0,1\r\nOK",
       {"AT^DRPC=,3,,0", "AT^DRPC=,3,,1"}},
      {"CA (3) on 2w_600, attached", "board_2.0_star_2w_600", "^DSONSCAP: 3", "^DACS: 0,1",
       {"AT^DRPC=,3,,0", "AT^DRPC=,3,,1"}},
      {"CA, attached, mesh", "board_2.0_mesh", "^DSONSCAP: 1,0\r\nOK", "^DACS: 0,1\r\nOK",
       {"AT^DRPC=,3,0", "AT^DRPC=,3,1"}},
      {"CA, detached, mesh", "board_2.0_mesh", "^DSONSCAP: 1,0\r\nOK", "^DACS: 1,0\r\nOK",
       {"AT^DRPS=,3,,0;+CFUN=0;+CFUN=1", "AT^DRPS=,3,,1;+CFUN=0;+CFUN=1"}},
      {"CA, detached, star", "board_2.0_star", "^DSONSCAP: 1", "^DACS: 1",
       {"AT^DRPS=,3,,0;+CFUN=0;+CFUN=1", "AT^DRPS=,3,,1;+CFUN=0;+CFUN=1"}},
      {"MIMO, attached, star", "board_2.0_star_2w_600", "^DSONSCAP: 2", "^DACS: 0,1",
       {"AT^DRPC=,3,,0"}},
      {"MIMO, attached, mesh", "board_2.0_mesh", "^DSONSCAP: 2,0", "^DACS: 0,1",
       {"AT^DRPC=,3"}},
      {"star reply with two fields is not CA", "board_2.0_star", "^DSONSCAP: 1,0",
       "^DACS: 0,1", {"AT^DRPC=,3,,0"}},
      {"no mode line, detached", "board_2.0_star", "ERROR", "OK", {drps_single}},
      {"single, detached by one field", "board_2.0_mesh", "^DSONSCAP: 0,0", "^DACS: 1",
       {drps_single}},
      {"single, detached by state 0", "2.0_mesh", "^DSONSCAP: 0,0", "^DACS: 1,0", {drps_single}},
      {"single, short star type attached", "2.0_star", "^DSONSCAP: 0", "^DACS: 0,1",
       {"AT^DRPC=,3"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    test::FakeBoard board;
    board.SetReply("AT^DSONSCAP?", c.mode_reply);
    board.SetReply("AT^DACS?", c.access_reply);
    const auto device = AddDevice(c.board_type, board.ip());
    const test::ApiReply reply = api_.Post(Path(device, "/bandwidth"), R"({"bandwidth":"10M"})");
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body, MessageReply("Bandwidth set successfully"));
    // The queries come first in this fixed order in each case, so the table lists just what
    // follows them.
    Commands expected = {"AT^DSONSCAP?", "AT^DACS?"};
    expected.insert(expected.end(), c.settings.begin(), c.settings.end());
    EXPECT_EQ(ATTextsReceived(board), expected);
    const auto row = Row(device);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->bandwidth, "10M");

    // Two settings mean CA mode, one command for each cell.
    if (c.settings.size() == 2) {
      const auto first = RequestsFor(board, c.settings[0]);
      const auto second = RequestsFor(board, c.settings[1]);
      // Each cell is set once, the first before the second; the pause an
      // attached board gets between them is shown on the service's clock.
      ASSERT_EQ(first.size(), 1u);
      ASSERT_EQ(second.size(), 1u);
      // Less-or-equal because two arrivals may share a clock reading. The order itself is already
      // proven by the list above.
      EXPECT_LE(first[0].received_at, second[0].received_at);
    }
  }
}

// While an attached CA board waits between its two cell commands, the server must go on answering
// others. A view requested in the pause has to return before the fourth command reaches the board.
TEST_F(WirelessE2ETest, BandwidthPauseHoldsOnlyItsOwnRequest) {
  test::FakeBoard board;
  board.SetReply("AT^DSONSCAP?", "^DSONSCAP: 1\r\nOK");
  board.SetReply("AT^DACS?", "^DACS: 0,1\r\nOK");
  const auto device = AddDevice("board_2.0_star", board.ip());
  // Written by the thread and read after the join, so it needs no lock.
  test::ApiReply paused;
  std::thread setting([&] {
    paused = api_.Post(Path(device, "/bandwidth"), R"({"bandwidth":"10M"})");
  });
  // The primary-cell command has arrived: the request is in its pause.
  ASSERT_TRUE(board.WaitForRequests(3));
  // The same device is viewed on purpose: the pause must not block even requests for the device
  // being set.
  const test::ApiReply view = api_.Get(Path(device, ""));
  EXPECT_EQ(view.status, 200);
  EXPECT_EQ(board.RequestCount(), 3u);  // answered before the secondary-cell command went out
  // The setting has to finish before its reply is read and before the final count of two queries
  // and two settings.
  setting.join();
  EXPECT_EQ(paused.status, 200) << paused.body;
  EXPECT_EQ(board.RequestCount(), 4u);
}

// Pins the log of the bandwidth run, step by step, for the longest path and for the short one. The
// texts are part of what is tested, so a change of wording on the server fails here.
TEST_F(WirelessE2ETest, BandwidthLogOfAnAttachedCARun) {
  test::FakeBoard board;
  board.SetReply("AT^DSONSCAP?", "^DSONSCAP: 1\r\nOK");
  board.SetReply("AT^DACS?", "^DACS: 0,1\r\nOK");
  const auto device = AddDevice("board_2.0_star", board.ip());
  // Noted before the request, so the lines of earlier runs on the shared server cannot satisfy the
  // search.
  const std::size_t err = server_->Stderr().size();
  const test::ApiReply reply = api_.Post(Path(device, "/bandwidth"), R"({"bandwidth":"10M"})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  // The steps are written to standard error, unlike the band route's probe warning, which goes to
  // standard output.
  const std::string log = StderrSince(err);
  EXPECT_TRUE(InOrder(log, {
                               "[SetBandwidth] ===== 客户端设置频宽流程开始 =====",
                               "[SetBandwidth] 目标频宽: 10M (bandwidthValue=3)",
                               "[SetBandwidth] 步骤1: 查询当前CA/MIMO模式状态",
                               "[SetBandwidth] CA模式查询响应: ",
                               "[SetBandwidth] 设备当前处于CA模式 (mode=1)",
                               "[SetBandwidth] 步骤3: 查询接入状态",
                               "[SetBandwidth] 解析接入状态成功: state=1",
                               "[SetBandwidth] 接入状态判断: state=1, useDRPC=true",
                               "[SetBandwidth] 准备设置CA模式双通道频宽: 带宽=3",
                               "[SetBandwidth] board_2.0_star CA模式：发送主小区命令: AT^DRPC=,3,,0",
                               "[SetBandwidth] CA模式：等待1秒后发送辅小区命令...",
                               "[SetBandwidth] board_2.0_star CA模式：发送辅小区命令: AT^DRPC=,3,,1",
                           }))
      << log;

  // A mesh board in single-channel mode, detached.
  test::FakeBoard mesh;
  mesh.SetReply("AT^DSONSCAP?", "^DSONSCAP: 0,0");
  mesh.SetReply("AT^DACS?", "^DACS: 1");
  const auto mesh_device = AddDevice("board_2.0_mesh", mesh.ip());
  const std::size_t mesh_err = server_->Stderr().size();
  // "1.4M" has code 0, and the log must show it as a real value: the command is "AT^DRPS=,0,".
  ASSERT_EQ(api_.Post(Path(mesh_device, "/bandwidth"), R"({"bandwidth":"1.4M"})").status, 200);
  const std::string mesh_log = StderrSince(mesh_err);
  EXPECT_TRUE(InOrder(mesh_log, {
                                    "[SetBandwidth] 设备当前处于单通道模式 (ca_enable=0)",
                                    "[SetBandwidth] 接入状态判断: state=0, useDRPC=false",
                                    "[SetBandwidth] 准备设置单通道/MIMO模式频宽: 带宽=0",
                                    "[SetBandwidth] 发送单通道命令: AT^DRPS=,0,;+CFUN=0;+CFUN=1",
                                }))
      << mesh_log;
  // The DACS reply has a single field, so no state was parsed. State 0 in the log is the fallback,
  // and the success line must be missing.
  EXPECT_FALSE(text::Contains(mesh_log, "解析接入状态成功"));
}

// Goes through the points where a bandwidth run can break off, from the last command back to the
// first query. Each must answer 500 with the step named and leave no row.
TEST_F(WirelessE2ETest, BandwidthFailuresStoreNothing) {
  // The secondary-cell command fails at the transport after the primary went out.
  test::FakeBoard star;
  star.SetReply("AT^DSONSCAP?", "^DSONSCAP: 1\r\nOK");
  star.SetReply("AT^DACS?", "^DACS: 0,1\r\nOK");
  // Only the second cell's command is cut off, so the run gets past both queries, the first cell
  // and the pause.
  FailSendsOf(star, "AT^DRPC=,3,,1");
  const auto star_device = AddDevice("board_2.0_star", star.ip());
  const test::ApiReply failed =
      api_.Post(Path(star_device, "/bandwidth"), R"({"bandwidth":"10M"})");
  EXPECT_EQ(failed.status, 500);
  // Kept in a variable because `error` points into it.
  const text::Value failed_json = failed.Json();
  const text::Value* error = failed_json.Find("error");
  ASSERT_NE(error, nullptr) << failed.body;
  // Compared by prefix: the step and the general send failure are fixed, the transport's own words
  // follow.
  EXPECT_TRUE(error->as_string().starts_with(
      "设置辅小区频宽失败: failed to send AT command to device: "))
      << failed.body;
  EXPECT_EQ(ATTextsReceived(star),
            (Commands{"AT^DSONSCAP?", "AT^DACS?", "AT^DRPC=,3,,0", "AT^DRPC=,3,,1"}));
  // The first cell has already accepted the new value, yet the row is written only after both
  // cells succeed.
  EXPECT_FALSE(Row(star_device));

  // Refusals answered by the board itself, whose reply is passed on after the step's text. Code 2
  // stands for 5M, so the commands read ",2,0" in CA mode and ",2" in single mode.
  const struct {
    std::string_view name;
    std::string mode_reply;
    std::string refused;  // the setting command answered "ERROR"
    std::string error;
  } kCases[] = {
      {"primary cell refused", "^DSONSCAP: 1,0", "AT^DRPC=,2,0", "设置主小区频宽失败: ERROR"},
      {"single command refused", "^DSONSCAP: 0,0", "AT^DRPC=,2", "设置频宽失败: ERROR"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    test::FakeBoard mesh;
    mesh.SetReply("AT^DSONSCAP?", c.mode_reply);
    mesh.SetReply("AT^DACS?", "^DACS: 0,1");
    mesh.SetReply(c.refused, "ERROR");
    const auto device = AddDevice("board_2.0_mesh", mesh.ip());
    const test::ApiReply reply = api_.Post(Path(device, "/bandwidth"), R"({"bandwidth":"5M"})");
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, ErrorReply(c.error));
    // The refused command is the last one sent: after the primary cell says no, the secondary cell
    // is not tried.
    EXPECT_EQ(ATTextsReceived(mesh), (Commands{"AT^DSONSCAP?", "AT^DACS?", c.refused}));
    EXPECT_FALSE(Row(device));
  }

  // The queries' own send failures.
  test::FakeBoard silent;
  // A failed mode query ends the bandwidth run, whereas the band route merely warns and goes on.
  FailSendsOf(silent, "AT^DSONSCAP?");
  const auto silent_device = AddDevice("board_2.0_mesh", silent.ip());
  const test::ApiReply mode_failed =
      api_.Post(Path(silent_device, "/bandwidth"), R"({"bandwidth":"5M"})");
  EXPECT_EQ(mode_failed.status, 500);
  EXPECT_TRUE(text::Contains(mode_failed.body, "查询CA模式状态失败: failed to send AT command"))
      << mode_failed.body;
  // Takes the place of the hook set above, so the mode query is answered again and the run gets as
  // far as the access query.
  FailSendsOf(silent, "AT^DACS?");
  const test::ApiReply access_failed =
      api_.Post(Path(silent_device, "/bandwidth"), R"({"bandwidth":"5M"})");
  EXPECT_EQ(access_failed.status, 500);
  EXPECT_TRUE(text::Contains(access_failed.body, "Failed to query access state: failed to send"))
      << access_failed.body;
  EXPECT_FALSE(Row(silent_device));
}

// The client's label and the board's code are kept apart: "20M" goes out as 5 and is stored as
// "20M".
TEST_F(WirelessE2ETest, BandwidthSuccessStoresTheLabelAsGiven) {
  test::FakeBoard board;
  board.SetReply("AT^DSONSCAP?", "^DSONSCAP: 2,0");
  board.SetReply("AT^DACS?", "^DACS: 0,1");
  const auto device = AddDevice("board_2.0_mesh", board.ip());
  const test::ApiReply reply = api_.Post(Path(device, "/bandwidth"), R"({"bandwidth":"20M"})");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, MessageReply("Bandwidth set successfully"));
  EXPECT_EQ(ATTextsReceived(board), (Commands{"AT^DSONSCAP?", "AT^DACS?", "AT^DRPC=,5"}));
  const auto row = Row(device);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->bandwidth, "20M");
  // A bandwidth change writes no journal entry either.
  EXPECT_EQ(JournalEntries(device), 0);
}

// Once the board has taken the setting, a failure to store it does not change the answer. The
// client gets 200 and the database error goes to the log.
TEST_F(WirelessE2ETest, FailedSaveAfterAnAcceptedCommandIsLogged) {
  test::FakeBoard board;
  board.SetReply("AT^DSONSCAP?", "^DSONSCAP: 2,0");
  board.SetReply("AT^DACS?", "^DACS: 0,1");
  const auto device = AddDevice("board_2.0_mesh", board.ip());
  {
    // Borrowed in its own scope, so the connection is back in the pool before the request makes
    // the server write to the same file.
    auto conn = db_->Acquire();
    ASSERT_TRUE(conn);
    // Makes the insert for this device fail inside the database. The WHEN clause and the id in the
    // name confine the trigger to this device, so the other tests on the shared file can still
    // store rows.
    ASSERT_TRUE((*conn)->ExecScript(text::Format(
        "CREATE TRIGGER refuse_wireless_%d BEFORE INSERT ON wireless_configs "
        "WHEN NEW.device_id = %d BEGIN SELECT RAISE(ABORT, 'wireless row refused'); END;",
        device, device)));
  }
  const std::size_t err = server_->Stderr().size();
  const test::ApiReply reply = api_.Post(Path(device, "/bandwidth"), R"({"bandwidth":"5M"})");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, MessageReply("Bandwidth set successfully"));
  EXPECT_TRUE(text::Contains(
      StderrSince(err), text::Format("Failed to save wireless config for device %d: "
                                     "failed to create wireless configuration: ",
                                     device)))
      << StderrSince(err);
  EXPECT_FALSE(Row(device));
}

// Each range becomes a band number with its start and end, in the order given: 14200-15300 is 66
// and 5660-6780 is 71, joined as 66,14200,15300,71,5660,6780. Blanks and empty parts between
// commas are skipped, a leading plus is accepted, and a range may run downwards.
TEST_F(WirelessE2ETest, BuildingChainCommands) {
  const struct {
    std::string text;
    std::string command;
  } kCases[] = {
      {" 14200-15300, 5660-6780", "AT^DSONSBR=66,14200,15300,71,5660,6780"},
      {"6000-6900", "AT^DSONSBR=71,6000,6900"},
      {"8100-8200", "AT^DSONSBR=65,8100,8200"},
      {"+5660-6780", "AT^DSONSBR=71,5660,6780"},
      {"24814-24015", "AT^DSONSBR=64,24814,24015"},
      {",,17850 - 18049 ,", "AT^DSONSBR=67,17850,18049"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    test::FakeBoard board;
    const auto device = AddDevice("board_2.0_mesh", board.ip());
    // The body is built by the JSON writer because the texts are inserted as they stand, blanks
    // and commas included.
    const test::ApiReply reply = api_.Post(Path(device, "/building-chain"),
                                           text::JsonObject().Add("frequencyPoint", c.text).str());
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body, MessageReply("Building chain set successfully"));
    EXPECT_EQ(ATTextsReceived(board), Commands{c.command});
    const auto row = Row(device);
    ASSERT_TRUE(row);
    // The client's text is stored untouched, leading blank and stray commas included, and not the
    // form sent to the board.
    EXPECT_EQ(row->building_chain, c.text);
  }

  // 1.0 star: the whole command in the catch-all form field.
  test::FakeBoard star;
  const auto star_device = AddDevice("board_1.0_star", star.ip());
  ASSERT_EQ(api_.Post(Path(star_device, "/building-chain"), R"({"frequencyPoint":"14200-15300"})")
                .status,
            200);
  ASSERT_EQ(star.Requests().size(), 1u);
  // This command has no form field of its own, so the full AT text travels in the field, unlike
  // the bare bitmap of the band command.
  EXPECT_EQ(star.Requests()[0].Form(),
            (test::FakeHeaders{{"FormAtcmd_Param_Atcmd", "AT^DSONSBR=66,14200,15300"}}));
}

// Checks run from the text to its parts: empty text, no range left after splitting, the number of
// dashes, the start, the end and last the supported bands. The first fault found decides the
// message.
TEST_F(WirelessE2ETest, BuildingChainRefusals) {
  test::FakeBoard board;
  const auto device = AddDevice("board_2.0_mesh", board.ip());
  // Given when a part does not split into exactly two pieces at the dashes. "-5660-6000" falls
  // here because its leading dash makes a third, empty piece.
  const std::string format = "Invalid frequency range format. Expected format: start-end";
  const struct {
    std::string text;
    std::string error;
  } kCases[] = {
      {"", "Frequency point cannot be empty"},
      {" , ,", "No valid frequency ranges provided"},
      {"5660", format},
      {"5660-6000-6100", format},
      {"-5660-6000", format},
      {"x-6000", "Invalid start frequency"},
      {"5660-y", "Invalid end frequency"},
      {"56.6-6000", "Invalid start frequency"},
      {"99999999999999999999-1", "Invalid start frequency"},
      {"5660-99999999999999999999", "Invalid end frequency"},
      {"8000-8200", "Frequency range not supported"},
      {"24015-25000", "Frequency range not supported"},
      {"5660-6780, 8000-8200", "Frequency range not supported"},
      {"5660-6780, 5660", format},
  };
  // A number of twenty nines does not fit in 64 bits and is refused as unreadable. Both ends must
  // lie in one band: 8100-8200 is accepted elsewhere, 8000-8200 is not. One bad range refuses the
  // whole text, even after a good one.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const test::ApiReply reply = api_.Post(Path(device, "/building-chain"),
                                           text::JsonObject().Add("frequencyPoint", c.text).str());
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, ErrorReply(c.error));
  }
  const test::ApiReply absent = api_.Post(Path(device, "/building-chain"), "{}");
  EXPECT_EQ(absent.body, ErrorReply("Frequency point cannot be empty"));
  // Tested before the scripted failures below, which do send commands to this same board.
  EXPECT_EQ(board.RequestCount(), 0u);
  EXPECT_FALSE(Row(device));

  // From here on the text is valid and the failure comes from the board, so the status changes
  // from 400 to 500.
  board.SetDefaultReply("ERROR");
  const test::ApiReply refused =
      api_.Post(Path(device, "/building-chain"), R"({"frequencyPoint":"5660-6780"})");
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.body, ErrorReply("Failed to set building chain"));
  // The hook closes the connection before the "ERROR" default can be sent, which turns the refusal
  // into a send failure with its own message.
  FailSendsOf(board, "AT^DSONSBR=71,5660,6780");
  const test::ApiReply unsent =
      api_.Post(Path(device, "/building-chain"), R"({"frequencyPoint":"5660-6780"})");
  EXPECT_EQ(unsent.status, 500);
  EXPECT_EQ(unsent.body, ErrorReply("Failed to send AT command"));
  EXPECT_FALSE(Row(device));
}

// A 1.0 star takes the hopping command between leaving and re-entering service: CFUN=0, DFHC,
// CFUN=1, each as a request of its own and not chained in one line.
TEST_F(WirelessE2ETest, FrequencyHoppingOnA1_0StarIsWrappedInFlightMode) {
  test::FakeBoard board;
  const auto device = AddDevice("board_1.0_star", board.ip());
  const test::ApiReply reply = api_.Post(Path(device, "/frequency-hopping"), R"({"enabled":true})");
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body, MessageReply("Frequency hopping set successfully"));
  EXPECT_EQ(ATTextsReceived(board), (Commands{"AT+CFUN=0", "AT^DFHC=1", "AT+CFUN=1"}));
  const auto requests = board.Requests();
  ASSERT_EQ(requests.size(), 3u);
  // The middle request carries the bare flag in the hopping command's own form field.
  EXPECT_EQ(requests[1].Form(), (test::FakeHeaders{{"FormDfhc_Param_Control", "1"}}));
  const auto row = Row(device);
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->frequency_hopping);
  EXPECT_EQ(JournalEntries(device), 0);
}

// Flight mode must be left whatever became of the hopping command, or the radio would stay off.
// The row is written only when all three commands succeed.
TEST_F(WirelessE2ETest, FailedHoppingOnA1_0StarStillLeavesFlightMode) {
  const struct {
    std::string_view name;
    bool refuse;  // else the hopping command fails to send
  } kCases[] = {{"refused", true}, {"not sent", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    test::FakeBoard board;
    if (c.refuse) {
      board.SetReply("AT^DFHC=0", "ERROR");
    } else {
      FailSendsOf(board, "AT^DFHC=0");
    }
    const auto device = AddDevice("board_1.0_star", board.ip());
    // An empty object means `enabled` is false, hence the DFHC=0 scripted above.
    const test::ApiReply reply = api_.Post(Path(device, "/frequency-hopping"), "{}");
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, ErrorReply("Failed to set frequency hopping"));
    // CFUN=1 follows although the command before it failed, both after a refusal and after a
    // failed send.
    EXPECT_EQ(ATTextsReceived(board), (Commands{"AT+CFUN=0", "AT^DFHC=0", "AT+CFUN=1"}));
    EXPECT_FALSE(Row(device));
  }

  // Neither the hopping command nor the way back: the second failure is logged.
  test::FakeBoard both;
  // With two failures the client is told of the first, the hopping command, and the second is left
  // to the log.
  both.SetReply("AT^DFHC=1", "ERROR");
  both.SetReply("AT+CFUN=1", "ERROR");
  const auto both_device = AddDevice("board_1.0_star", both.ip());
  const std::size_t err = server_->Stderr().size();
  const test::ApiReply failed =
      api_.Post(Path(both_device, "/frequency-hopping"), R"({"enabled":true})");
  EXPECT_EQ(failed.body, ErrorReply("Failed to set frequency hopping"));
  EXPECT_EQ(ATTextsReceived(both), (Commands{"AT+CFUN=0", "AT^DFHC=1", "AT+CFUN=1"}));
  EXPECT_TRUE(text::Contains(StderrSince(err), "Failed to exit flight mode on device"))
      << StderrSince(err);

  // Flight mode refused: nothing else is sent.
  test::FakeBoard stuck;
  // With flight mode refused there is no state to undo, so CFUN=1 is not sent either.
  stuck.SetReply("AT+CFUN=0", "ERROR");
  const auto stuck_device = AddDevice("board_1.0_star", stuck.ip());
  const test::ApiReply entered = api_.Post(Path(stuck_device, "/frequency-hopping"), "{}");
  EXPECT_EQ(entered.body, ErrorReply("Failed to enter flight mode"));
  EXPECT_EQ(ATTextsReceived(stuck), Commands{"AT+CFUN=0"});

  // Leaving flight mode refused after an accepted hopping command.
  test::FakeBoard off;
  // The hopping command was accepted, yet the request counts as failed and nothing is stored,
  // because the board did not confirm coming back.
  off.SetReply("AT+CFUN=1", "ERROR");
  const auto off_device = AddDevice("board_1.0_star", off.ip());
  const test::ApiReply exited = api_.Post(Path(off_device, "/frequency-hopping"), "{}");
  EXPECT_EQ(exited.body, ErrorReply("Failed to exit flight mode"));
  EXPECT_FALSE(Row(off_device));
}

// Other boards take the change in one command without flight mode. Each board is switched on, then
// off, then refused, so the row can be seen to follow accepted commands alone.
TEST_F(WirelessE2ETest, FrequencyHoppingElsewhereIsOneCommand) {
  for (const std::string board_type : {"board_1.0_mesh", "board_2.0_star", "board_2.0_mesh"}) {
    SCOPED_TRACE(board_type);
    test::FakeBoard board;
    const auto device = AddDevice(board_type, board.ip());
    EXPECT_EQ(api_.Post(Path(device, "/frequency-hopping"), R"({"enabled":true})").status, 200);
    EXPECT_EQ(ATTextsReceived(board), Commands{"AT^DFHC=1"});
    ASSERT_TRUE(Row(device));
    EXPECT_TRUE(Row(device)->frequency_hopping);
    // Starts the recorded list afresh, so the next comparison covers one request and not the whole
    // test.
    board.ClearRequests();
    EXPECT_EQ(api_.Post(Path(device, "/frequency-hopping"), "{}").status, 200);
    EXPECT_EQ(ATTextsReceived(board), Commands{"AT^DFHC=0"});
    // The existing row is updated to false, which shows that an absent flag is stored like an
    // explicit false.
    EXPECT_FALSE(Row(device)->frequency_hopping);

    board.ClearRequests();
    // A numbered CME error counts as a refusal just as a plain "ERROR" does.
    board.SetDefaultReply("+CME ERROR: 3");
    const test::ApiReply refused =
        api_.Post(Path(device, "/frequency-hopping"), R"({"enabled":true})");
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.body, ErrorReply("Failed to set frequency hopping"));
    // The refused call asked for true, so the false left by the previous call shows that the row
    // was not touched.
    EXPECT_FALSE(Row(device)->frequency_hopping);
  }
}

// Calls the four setting routes one after another on a device that already has synced values. The
// settings must gather in one row, each call keeping the columns of those before it. Once that row
// exists, the unset frequency_band is shown as null and no longer as the empty list of a device
// without settings.
TEST_F(WirelessE2ETest, SettingsAfterASyncAreStoredInTheRow) {
  test::FakeBoard board;
  const auto device = AddDevice("board_2.0_mesh", board.ip());
  StoreSynced(device, "frequency_hopping", "true");
  StoreSynced(device, "bandwidth", "5");

  const struct {
    std::string_view route;
    std::string body;
  } kCalls[] = {
      {"/frequency-band", R"({"bands":["600M"]})"},
      {"/bandwidth", R"({"bandwidth":"3M"})"},
      {"/building-chain", R"({"frequencyPoint":"5660-6780"})"},
      {"/frequency-hopping", R"({"enabled":false})"},
  };
  // The board has no script here, so its default reply answers the queries as well as the
  // settings.
  for (const auto& c : kCalls) {
    SCOPED_TRACE(c.route);
    const test::ApiReply reply = api_.Post(Path(device, c.route), c.body);
    EXPECT_EQ(reply.status, 200) << reply.body;
  }
  const auto row = Row(device);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->primary_frequency_band, R"(["600M"])");
  EXPECT_EQ(row->bandwidth, "3M");
  EXPECT_EQ(row->building_chain, "5660-6780");
  EXPECT_FALSE(row->frequency_hopping);
  EXPECT_EQ(JournalEntries(device), 0);
  // The view shows the settings, written after the synced values; the keys
  // no sync stored come from the row.
  EXPECT_EQ(api_.Get(Path(device, "")).body,
            R"({"config":{"bandwidth":"3M","building_chain":"5660-6780","frequency_band":null,)"
            R"("frequency_hopping":false,"primary_frequency_band":["600M"],)"
            R"("secondary_frequency_band":null}})");
}

// Each key of the view shows the value written last: a configuration sync's
// until a wireless route writes the key, that write until the next sync.
TEST_F(WirelessE2ETest, EachKeyShowsTheSyncOrTheSettingWrittenLast) {
  // A full cycle on one device: a sync, a write to each key, then a second sync with other values.
  // After each stage the whole view is compared, so a key that changed without being written would
  // fail too.
  test::FakeBoard board;
  const auto device = AddDevice("board_2.0_star", board.ip());
  // The board's answers to the sync's queries; a 2.0 board's reply reaches
  // the parser inside its JSON body, so each value of interest has a field
  // after it.
  const auto script = [&board](std::string_view bands, std::string_view bandwidth,
                               std::string_view hopping, std::string_view chain) {
    // Bands "0004,0002" give the reply "^DAOCNDI: 0004,0002,0", with the closing 0 as the field
    // after the value of interest.
    board.SetReply("AT^DAOCNDI?", text::Format("^DAOCNDI: %s,0", bands));
    board.SetReply("AT^DRPC?", text::Format("^DRPC: 14000,%s,\"20\"", bandwidth));
    board.SetReply("AT^DFHC?", text::Format("^DFHC: %s,30", hopping));
    board.SetReply("AT^DSONSBR?", text::Format("^DSONSBR: %s", chain));
  };
  // Runs the real sync through its route, so the stored values pass through the server's own
  // parser, unlike those planted by StoreSynced.
  const auto sync = [&] {
    const test::ApiReply synced = api_.Post(text::Format("/api/devices/%d/sync-config", device));
    EXPECT_EQ(synced.status, 200) << synced.body;
  };
  // The view's keys as JSON texts.
  const auto view = [&] {
    const test::ApiReply reply = api_.Get(Path(device, ""));
    EXPECT_EQ(reply.status, 200);
    // Stays empty when the reply has no config object, so a bad reply fails the caller's
    // comparison instead of crashing here.
    std::map<std::string, std::string> keys;
    const text::Value json = reply.Json();
    if (const text::Value* config = json.Find("config"); config && config->is_object()) {
      for (const auto& [key, value] : config->as_object()) keys[key] = text::ToJson(value);
    }
    return keys;
  };
  // The building chain as the sync stored it (the whole reply value).
  const auto synced_chain = [&] {
    auto row = db::First<model::DeviceConfig>(
        *db_, {.where = "`device_id` = ? AND `key` = 'building_chain'",
               .params = {static_cast<std::int64_t>(device)}});
    EXPECT_TRUE(row && *row);
    // Turned into a JSON text so that it can stand beside the view's values, which are JSON texts
    // too.
    return row && *row ? text::ToJson(text::Value((*row)->value)) : std::string();
  };

  // In a 2.0 star's bitmaps 0004 is 1.4G and 0002 is 600M, so the first sync gives 1.4G to the
  // primary cell and 600M to the secondary; hopping 1 reads as true.
  script("0004,0002", "5", "1", "71,5660,6780");
  sync();
  // Read back instead of spelled out, since the stored chain is the reply's whole remainder. The
  // check after it makes sure the scripted numbers are in there.
  const std::string first_chain = synced_chain();
  EXPECT_TRUE(text::Contains(first_chain, "71,5660,6780")) << first_chain;
  EXPECT_EQ(view(), (std::map<std::string, std::string>{
                        {"bandwidth", R"("5")"},
                        {"building_chain", first_chain},
                        {"frequency_hopping", "true"},
                        {"primary_frequency_band", R"(["1.4G"])"},
                        {"secondary_frequency_band", R"(["600M"])"}}));

  const struct {
    std::string_view route;
    std::string body;
    std::string key;
    std::string shown;
  } kWrites[] = {
      {"/frequency-band", R"({"bands":["600M"]})", "primary_frequency_band", R"(["600M"])"},
      {"/frequency-band", R"({"bands":["1.4G"],"type":"secondary"})", "secondary_frequency_band",
       R"(["1.4G"])"},
      {"/bandwidth", R"({"bandwidth":"3M"})", "bandwidth", R"("3M")"},
      {"/building-chain", R"({"frequencyPoint":"5000-6999"})", "building_chain",
       R"("5000-6999")"},
      {"/frequency-hopping", R"({"enabled":false})", "frequency_hopping", "false"},
  };
  // The writes build on each other without a sync in between. Each key is checked right after its
  // own write, and the comparison after the loop shows that later writes left earlier ones alone.
  for (const auto& c : kWrites) {
    SCOPED_TRACE(c.body);
    const test::ApiReply written = api_.Post(Path(device, c.route), c.body);
    ASSERT_EQ(written.status, 200) << written.body;
    // A key missing from the view comes out as an empty text here and fails the comparison.
    EXPECT_EQ(view()[c.key], c.shown);
  }
  EXPECT_EQ(view(), (std::map<std::string, std::string>{
                        {"bandwidth", R"("3M")"},
                        {"building_chain", R"("5000-6999")"},
                        {"frequency_hopping", "false"},
                        {"primary_frequency_band", R"(["600M"])"},
                        {"secondary_frequency_band", R"(["1.4G"])"}}));

  // Each value differs from the last write except the secondary list, 0004, which is 1.4G again.
  // In the primary cell's 0006 the lower bit is listed first, giving ["600M","1.4G"].
  script("0006,0004", "10", "1", "64,24015,24814");
  sync();
  const std::string second_chain = synced_chain();
  EXPECT_TRUE(text::Contains(second_chain, "64,24015,24814")) << second_chain;
  EXPECT_EQ(view(), (std::map<std::string, std::string>{
                        {"bandwidth", R"("10")"},
                        {"building_chain", second_chain},
                        {"frequency_hopping", "true"},
                        {"primary_frequency_band", R"(["600M","1.4G"])"},
                        {"secondary_frequency_band", R"(["1.4G"])"}}));
}

// Every write of the wireless category counts, the configuration route's save
// included: the view shows the save over an earlier sync, and a later sync
// over the save, key by key.
TEST_F(WirelessE2ETest, EachKeyShowsTheLastWriteOfAnyRouteOrSync) {
  // The board's answers never change in this test, so each sync brings back the same values. That
  // gives each write the same starting point.
  test::FakeBoard board;
  const auto device = AddDevice("board_2.0_star", board.ip());
  board.SetReply("AT^DAOCNDI?", "^DAOCNDI: 0004,0002,0");
  board.SetReply("AT^DRPC?", "^DRPC: 14000,5,\"20\"");
  board.SetReply("AT^DFHC?", "^DFHC: 1,30");
  board.SetReply("AT^DSONSBR?", "^DSONSBR: 71,5660,6780");
  const auto sync = [&] {
    const test::ApiReply synced = api_.Post(text::Format("/api/devices/%d/sync-config", device));
    EXPECT_EQ(synced.status, 200) << synced.body;
  };
  const auto view = [&] {
    const test::ApiReply reply = api_.Get(Path(device, ""));
    EXPECT_EQ(reply.status, 200) << reply.body;
    std::map<std::string, std::string> keys;
    const text::Value json = reply.Json();
    if (const text::Value* config = json.Find("config"); config && config->is_object()) {
      for (const auto& [key, value] : config->as_object()) keys[key] = text::ToJson(value);
    }
    return keys;
  };
  sync();
  // The baseline for the whole test. The asserts below pin it, since comparing later views with a
  // wrong baseline would prove nothing.
  const std::map<std::string, std::string> synced = view();
  ASSERT_EQ(synced.at("bandwidth"), R"("5")");
  ASSERT_EQ(synced.at("frequency_hopping"), "true");
  ASSERT_EQ(synced.at("primary_frequency_band"), R"(["1.4G"])");
  ASSERT_EQ(synced.at("secondary_frequency_band"), R"(["600M"])");

  // The general configuration route, which saves keys of the category without sending the test
  // through the wireless routes.
  const std::string configs = text::Format("/api/devices/%d/configs/wireless", device);
  const struct {
    std::string_view method;
    std::string path;
    std::string body;
    // The key to check after the write. A body may set others besides; the one with bandwidth and
    // frequency_hopping sets two.
    std::string key;
    std::string shown;
  } kWrites[] = {
      {"PUT", configs, R"({"bandwidth":"3M"})", "bandwidth", R"("3M")"},
      {"PUT", configs, R"({"Bandwidth":"1.4M"})", "bandwidth", R"("1.4M")"},  // any letter case
      {"PUT", configs, R"({"building_chain":"5000-6999"})", "building_chain", R"("5000-6999")"},
      {"PUT", configs, R"({"frequency_hopping":false})", "frequency_hopping", "false"},
      {"PUT", configs, R"({"primary_frequency_band":["600M"]})", "primary_frequency_band",
       R"(["600M"])"},
      // A decoded list without a text is stored as none: the view shows null.
      {"PUT", configs, R"({"secondary_frequency_band":[]})", "secondary_frequency_band", "null"},
      {"PUT", configs, R"({"bandwidth":"10M","frequency_hopping":false})", "bandwidth",
       R"("10M")"},
      {"POST", Path(device, "/frequency-band"), R"({"bands":["600M"]})", "primary_frequency_band",
       R"(["600M"])"},
      {"POST", Path(device, "/frequency-band"), R"({"bands":["1.4G"],"type":"secondary"})",
       "secondary_frequency_band", R"(["1.4G"])"},
      {"POST", Path(device, "/bandwidth"), R"({"bandwidth":"3M"})", "bandwidth", R"("3M")"},
      {"POST", Path(device, "/building-chain"), R"({"frequencyPoint":"5000-6999"})",
       "building_chain", R"("5000-6999")"},
      {"POST", Path(device, "/frequency-hopping"), R"({"enabled":false})", "frequency_hopping",
       "false"},
  };
  // Each round writes over the sync, checks the view, then syncs over the write. Both directions
  // of "written last" are thus covered for each route and key.
  for (const auto& c : kWrites) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body);
    const test::ApiReply written = api_.Send(c.method, c.path, c.body);
    ASSERT_EQ(written.status, 200) << written.body;
    // Not const, because the lookups below use operator[], which may insert a missing key as an
    // empty text.
    std::map<std::string, std::string> after_write = view();
    EXPECT_EQ(after_write[c.key], c.shown);
    // The other keys keep what the sync stored, but for the ones this write set.
    for (const auto& [key, value] : synced) {
      // The key is searched for with its quotes, so that one name cannot match inside a longer
      // one. Keys the body names are skipped because the write set them too.
      if (key != c.key && !text::Contains(c.body, "\"" + key + "\"")) {
        EXPECT_EQ(after_write[key], value) << key;
      }
    }
    sync();
    // The sync must win over the write just made, whichever route made it, and so restores the
    // baseline for the next round.
    EXPECT_EQ(view(), synced);
  }
}

// The broken body "{" is sent throughout. If a route read the body first, it would answer with the
// body error, so the id and device errors prove the order of the checks.
TEST_F(WirelessE2ETest, EveryRouteChecksIdThenDeviceThenBody) {
  const Commands routes = {"", "/frequency-band", "/bandwidth", "/building-chain",
                           "/frequency-hopping"};
  for (const std::string& route : routes) {
    // The empty route is the view, read with GET; the others are settings.
    const std::string method = route.empty() ? "GET" : "POST";
    SCOPED_TRACE(method + " " + route);
    // Not a number, a negative one, and 4294967296, which is 2^32 and one too large for a 32-bit
    // id.
    for (const std::string_view id : {"abc", "-1", "4294967296"}) {
      const test::ApiReply reply =
          api_.Send(method, text::Format("/api/devices/%s/wireless%s", id, route), "{");
      EXPECT_EQ(reply.status, 400) << id;
      EXPECT_EQ(reply.body, ErrorReply("Invalid device ID"));
    }
    // 4294967295 is the largest 32-bit value: it passes the id check and fails only because no
    // such device exists.
    const test::ApiReply unknown =
        api_.Send(method, text::Format("/api/devices/4294967295/wireless%s", route), "{");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.body, ErrorReply("Device not found"));
  }
}

// A stored address that the transport refuses fails the send with the code of
// a refused input; on the wireless routes that is still the device's failure.
TEST_F(WirelessE2ETest, RefusedStoredAddressAnswers500) {
  // Three parts, five parts and a letter in the last part: none is an IPv4 address in dotted form.
  const struct {
    std::string_view board_type;
    std::string ip;
  } kCases[] = {
      {"board_2.0_mesh", "127.0.0"},
      {"board_2.0_star", "127.0.0.1.2"},
      {"board_2.0_star_2w_600", "127.0.0.x"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.board_type);
    // No fake board is needed, because the address is refused before a connection is made.
    const auto device = AddDevice(std::string(c.board_type), c.ip);
    const test::ApiReply reply = api_.Post(Path(device, "/bandwidth"), R"({"bandwidth":"5M"})");
    EXPECT_EQ(reply.status, 500);
    // The mode query is the first command of a bandwidth run, so its step is the one named. %q
    // puts the address in quotes, which ErrorReply then escapes for JSON.
    EXPECT_EQ(reply.body,
              ErrorReply(text::Format(
                  "查询CA模式状态失败: failed to send AT command to device: invalid device IP address %q",
                  c.ip)));
    EXPECT_FALSE(Row(device));
  }
}

}  // namespace
}  // namespace velmora::wireless_e2e
