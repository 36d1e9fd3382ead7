/*
 * Runs complete configuration syncs against fake boards on loopback addresses and checks the
 * returned result, the stored rows and the device's own config text. A test writes a command
 * catalogue for the board type, scripts the board's replies, adds a device with the board's
 * address and then calls SyncDeviceConfig or SyncDeviceConfigByType. The catalogue has to be there
 * before the sync starts, or it fails without a request. AT boards answer from kQueryReplies, and
 * ExpectedRows and ExpectedNames derive what each board family should make of them. FPGA boards
 * are read through HTTP routes instead.
 */
#include "internal/service/config/sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "internal/db/record.h"
#include "internal/model/config.h"
#include "internal/model/device.h"
#include "internal/text/value.h"
#include "tests/fakes/fake_board.h"
#include "tests/support/temp_database.h"

namespace velmora::service {
namespace {

using namespace std::chrono_literals;
using Row = std::tuple<std::string, std::string, std::string, std::string>;  // category, key, value, type
using Catalogue = std::map<std::string, std::string>;                       // command name to AT text
using Replies = std::map<std::string, std::string>;                         // AT text to reply

// Queries of every configuration type, answered on one line so that every
// transport hands the same values to the parser.
const Catalogue kQueryCatalogue = {
    {"check_device_status", "AT"},
    {"get_access_state", "AT^DACS?"},
    {"get_accessible_nodes", "AT^DACN?"},
    {"get_band_config", "AT^DAOCNDI?"},
    {"get_device_info", "AT^DGMR?"},
    {"get_encryption_algorithm", "AT^DCIAC?"},
    {"get_network_config", "AT^NETIFCFG?"},
    {"get_tdd_config", "AT^DSTC?"},
    {"get_uart_baud_rate", "AT^DUBR?"},
    {"reboot_device", "AT+REBOOT"},
};

// Keyed by the AT text of kQueryCatalogue. AT+REBOOT has no entry, because a sync must not send
// it; if it did, the board would give the default reply and the exchange count would be one too
// high.
const Replies kQueryReplies = {
    {"AT", "OK"},
    {"AT^DACS?", "^DACS: 1,1 OK"},
    {"AT^DACN?", "^DACS: 2,10.0.0.1,10.0.0.2 OK"},
    {"AT^DAOCNDI?", "^DAOCNDI: 6,4 OK"},
    {"AT^DGMR?", "^DGMR: V2.1 OK"},
    {"AT^DCIAC?", "^DCIAC: 2 OK"},
    {"AT^NETIFCFG?", "^NETIFCFG: 2,192.168.1.10,255.255.255.0,192.168.1.1 OK"},
    {"AT^DSTC?", "^DSTC: 1 OK"},
    {"AT^DUBR?", "^DUBR: 115200 OK"},
};

// Writes the catalogue file, named after the board type, into the directory the comm service
// reads. The AT texts stand in single quotes so that YAML takes characters such as ^, ? and =
// literally; a text passed in must therefore hold no single quote itself. An empty command map
// leaves a file with a bare commands key, which is enough for FPGA boards.
void WriteCatalogue(const std::filesystem::path& dir, std::string_view board_type,
                    const Catalogue& commands) {
  std::filesystem::create_directories(dir);
  // The stream closes on return, so the file is complete before the caller starts a sync.
  std::ofstream out(dir / (std::string(board_type) + ".yaml"));
  out << "board_type: " << board_type << "\ndescription: 'test board'\nversion: '1.0'\ncommands:\n";
  for (const auto& [name, at] : commands) {
    out << "  " << name << ":\n    at_command: '" << at << "'\n    description: 'test'\n";
  }
}

// Replies are matched by AT text. Whatever else reaches the board is answered with a text that
// holds no OK, so an unplanned command does not look like an accepted one.
void ScriptReplies(test::FakeBoard& board, const Replies& replies) {
  for (const auto& [at, reply] : replies) board.SetReply(at, reply);
  board.SetDefaultReply("unexpected command");
}

// GoogleTest builds this fixture anew for each test, so tests share neither rows, catalogues nor
// device ids, and the first device added in a test has id 1.
class ConfigSyncTest : public ::testing::Test {
 protected:
  // Only the path of the catalogue directory is set here. The directory is created by
  // WriteCatalogue, so a test that does not call it runs without a catalogue.
  ConfigSyncTest()
      : catalogues_(db_.dir().path() / "boards"),
        comm_(db_.pool(), turns_, {.send_timeout = 5s, .board_config_dir = catalogues_}) {}

  // The ip decides which fake board the sync talks to. The node id comes from a counter, so one
  // test can add several devices with the same address. The id returned is the one Insert put into
  // the record.
  std::uint64_t AddDevice(std::string_view board_type, std::string_view ip,
                          std::string config = "") {
    model::Device device;
    device.node_id = "node-" + std::to_string(++devices_);
    device.name = device.node_id;
    device.board_type = std::string(board_type);
    device.ip = std::string(ip);
    device.status = "Online";
    device.config = std::move(config);
    EXPECT_TRUE(db::Insert(db_.pool(), device).has_value());
    return device.id;
  }

  // Row ids are left out of the tuples, so an expected list can be written by hand; RowIDs covers
  // the ids where they matter.
  std::vector<Row> Rows(std::uint64_t device_id) {
    auto rows = db::Find<model::DeviceConfig>(
        db_.pool(), {.where = "`device_id` = ?", .params = {static_cast<std::int64_t>(device_id)}});
    EXPECT_TRUE(rows.has_value());
    std::vector<Row> out;
    if (!rows) return out;
    for (const auto& row : *rows) out.emplace_back(row.category, row.key, row.value, row.type);
    std::sort(out.begin(), out.end());
    return out;
  }

  // Equal lists before and after a sync mean that rows were neither added nor replaced by new
  // ones.
  std::vector<std::uint64_t> RowIDs(std::uint64_t device_id) {
    auto rows = db::Find<model::DeviceConfig>(
        db_.pool(), {.where = "`device_id` = ?",
                     .params = {static_cast<std::int64_t>(device_id)},
                     .order = "`id`"});
    std::vector<std::uint64_t> ids;
    if (rows) {
      for (const auto& row : *rows) ids.push_back(row.id);
    }
    return ids;
  }

  // Reads the text back from the database instead of trusting the result object. The look-up has
  // two layers: the outer one holds a database error, the inner one is empty when there is no such
  // device. Either case fails the test and gives an empty string.
  std::string DeviceConfigText(std::uint64_t device_id) {
    auto device = db::FindByID<model::Device>(db_.pool(), device_id);
    EXPECT_TRUE(device.has_value() && device->has_value());
    return device && *device ? (*device)->config : "";
  }

  // The order of these members matters: comm_ is built from db_, catalogues_ and turns_, so it has
  // to come after them, which also means it is destroyed before them.
  test::TempDatabase db_;
  std::filesystem::path catalogues_;
  DeviceTurns turns_;
  DeviceCommService comm_;
  int devices_ = 0;
};

std::string Json(const text::Value::Object& object) { return text::ToJson(text::Value(object)); }

// A missing entry, a missing success member and one that is not a boolean all give false, so a
// false result alone does not show that the command was run.
bool Succeeded(const ConfigSyncResult& result, std::string_view name) {
  const auto found = result.sync_results.find(name);
  if (found == result.sync_results.end()) return false;
  const text::Value* success = found->second.Find("success");
  return success && success->is_bool() && success->as_bool();
}

// The two markers keep a command without an entry apart from one without an error text, so a
// failed comparison prints which of the two it was.
std::string ErrorOf(const ConfigSyncResult& result, std::string_view name) {
  const auto found = result.sync_results.find(name);
  if (found == result.sync_results.end()) return "<no entry>";
  const text::Value* error = found->second.Find("error");
  return error && error->is_string() ? error->as_string() : "<no error>";
}

// The names come in the order of the container, which the tests expect to be alphabetical; this is
// not the order in which the commands were sent.
std::vector<std::string> SyncedNames(const ConfigSyncResult& result) {
  std::vector<std::string> names;
  for (const auto& [name, entry] : result.sync_results) names.push_back(name);
  return names;
}

// The rows a board family keeps of kQueryReplies.
std::vector<Row> ExpectedRows(std::string_view board_type) {
  const bool mesh_pass = board_type == "board_2.0_mesh";
  std::vector<Row> rows = {
      {"net_setting", "gateway", "192.168.1.1", "string"},
      {"net_setting", "interface_type", "2", "string"},
      {"net_setting", "ip", "192.168.1.10", "string"},
      {"net_setting", "master_ip", "192.168.1.10", "string"},
      {"net_setting", "subnet_mask", "255.255.255.0", "string"},
      {"security", "encryption_algorithm", "2", "string"},
      {"system", "access_state", "1", "string"},
      {"system", "access_state_enabled", "1", "string"},
      {"system", "device_version", "V2.1", "string"},
      {"system", "version", "V2.1", "string"},
      {"up_down", "tdd_config", "1", "string"},
      {"up_down", "tdd_description", "3D2U", "string"},
  };
  if (mesh_pass) {
    // Only the configuration types' commands are sent, check_device_status among them.
    rows.push_back({"debug", "device_status", "OK", "string"});
    rows.push_back({"debug", "status", "ready", "string"});
  } else {
    rows.push_back({"system", "ip_addresses", "10.0.0.1, 10.0.0.2", "array"});
    rows.push_back({"system", "node_count", "2", "string"});
  }
  if (board_type == "board_1.0_star") {
    // These boards keep a fixed text in place of a band reading, whatever bitmaps the reply holds.
    rows.push_back({"wireless", "raw_response", "1.0 Star device does not need band config", "string"});
  } else {
    // Bitmap 6 names 600M only on star boards (bit 2); 4 is 1.4G everywhere.
    const std::string primary = board_type == "board_2.0_star" ? "600M, 1.4G" : "1.4G";
    // The bitmaps are stored as they came, and each decoded list is stored twice, under a singular
    // and a plural key.
    rows.push_back({"wireless", "pcell_band_bitmap", "6", "string"});
    rows.push_back({"wireless", "primary_frequency_band", primary, "array"});
    rows.push_back({"wireless", "primary_frequency_bands", primary, "array"});
    rows.push_back({"wireless", "scell_band_bitmap", "4", "string"});
    rows.push_back({"wireless", "secondary_frequency_band", "1.4G", "array"});
    rows.push_back({"wireless", "secondary_frequency_bands", "1.4G", "array"});
  }
  // The family's own rows were appended at the end, while Rows returns sorted tuples.
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Names have to be listed alphabetically to match SyncedNames. The 2.0 mesh pass takes
// check_device_status and leaves out get_accessible_nodes and get_uart_baud_rate; for the other
// families it is the other way round. reboot_device is in the catalogue but in neither list.
std::vector<std::string> ExpectedNames(std::string_view board_type) {
  if (board_type == "board_2.0_mesh") {
    return {"check_device_status", "get_access_state",  "get_band_config",
            "get_device_info",     "get_encryption_algorithm", "get_network_config",
            "get_tdd_config"};
  }
  return {"get_access_state",  "get_accessible_nodes", "get_band_config",    "get_device_info",
          "get_encryption_algorithm", "get_network_config", "get_tdd_config", "get_uart_baud_rate"};
}

// For 2.0 mesh, seven names plus the three repeats make ten exchanges. The other families send one
// for each of their eight names.
struct Family {
  std::string_view board_type;
  std::string ip;
  std::size_t sends;  // AT exchanges of one sync (the 2.0 mesh pass repeats three commands)
};

// Runs two full syncs for each family. The first is followed from the number of requests through
// the result to the rows and the device's config text; the second, with one changed reply, shows
// that existing rows are updated.
TEST_F(ConfigSyncTest, FullSyncStoresEveryAnsweredQueryOfEachBoardFamily) {
  const Family kFamilies[] = {
      {"board_1.0_mesh", "127.0.0.40", 8},
      {"board_1.0_star", "127.0.0.41", 8},
      {"board_2.0_mesh", "127.0.0.42", 10},
      {"board_2.0_star", "127.0.0.43", 8},
  };
  for (const Family& family : kFamilies) {
    SCOPED_TRACE(family.board_type);
    WriteCatalogue(catalogues_, family.board_type, kQueryCatalogue);
    test::FakeBoard board(family.ip);
    ScriptReplies(board, kQueryReplies);
    const std::uint64_t id = AddDevice(family.board_type, family.ip);

    // The capture ends before the ASSERT on the result, because an early return in between would
    // leave stdout captured for the tests that follow.
    testing::internal::CaptureStdout();
    auto result = SyncDeviceConfig(comm_, id);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(result.has_value()) << result.error().message;

    // The number of requests reveals a command sent in excess, such as the reboot, which the
    // result's entries would not have to show.
    EXPECT_EQ(board.RequestCount(), family.sends);
    EXPECT_EQ(result->device_id, id);
    EXPECT_EQ(result->board_type, family.board_type);
    EXPECT_FALSE(result->config_type.has_value());
    EXPECT_EQ(SyncedNames(*result), ExpectedNames(family.board_type));
    const auto count = static_cast<std::int64_t>(ExpectedNames(family.board_type).size());
    EXPECT_EQ(result->total_commands, count);
    // A success is an accepted answer, not a stored row: get_uart_baud_rate is counted here, yet
    // ExpectedRows has nothing for it.
    EXPECT_EQ(result->success_count, count);
    EXPECT_FALSE(result->config_update_error.has_value());
    EXPECT_EQ(Rows(id), ExpectedRows(family.board_type));

    // The band reading is shown by its two lists, except on 1.0 star boards.
    const text::Value* band = result->sync_results["get_band_config"].Find("config");
    ASSERT_NE(band, nullptr);
    if (family.board_type == "board_1.0_star") {
      EXPECT_EQ(text::ToJson(*band), R"({"raw_response":"1.0 Star device does not need band config"})");
    } else {
      EXPECT_EQ(band->as_object().size(), 2u);
      EXPECT_NE(band->Find("primary_frequency_band"), nullptr);
      EXPECT_NE(band->Find("secondary_frequency_band"), nullptr);
      // The shortened entry must not thin out the collected values, so the bitmap still has to be
      // in config_data.
      EXPECT_NE(result->config_data.find("pcell_band_bitmap"), result->config_data.end());
    }
    // config_data keeps the algorithm as the number 2, while its row holds the text "2".
    EXPECT_EQ(result->config_data.at("encryption_algorithm"), text::Value(2));
    EXPECT_EQ(result->config_data.at("tdd_description"), text::Value("3D2U"));
    // The device's config text has to be the same object as the one returned.
    EXPECT_EQ(DeviceConfigText(id), Json(result->config_data));

    // The pass that walks the catalogue prints a line for each command. The 2.0 mesh pass must not
    // print this one, so the presence of the line is compared with a flag.
    const bool catalogue_pass = family.board_type != "board_2.0_mesh";
    EXPECT_EQ(text::Contains(printed, "[SyncDeviceConfig] Command get_device_info completed successfully\n"),
              catalogue_pass);

    // A second sync updates the same rows.
    const std::vector<std::uint64_t> ids = RowIDs(id);
    // One reply changes from 2 to 3, so exactly one row may differ after the second sync.
    board.SetReply("AT^DCIAC?", "^DCIAC: 3 OK");
    testing::internal::CaptureStdout();
    auto again = SyncDeviceConfig(comm_, id);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(again.has_value()) << again.error().message;
    EXPECT_EQ(again->success_count, count);
    // The same ids show that the rows were updated in place and that no duplicates were added.
    EXPECT_EQ(RowIDs(id), ids);
    std::vector<Row> want = ExpectedRows(family.board_type);
    for (Row& row : want) {
      if (std::get<1>(row) == "encryption_algorithm") std::get<2>(row) = "3";
    }
    EXPECT_EQ(Rows(id), want);
  }
}

// Puts three kinds of failure into one sync: a plain ERROR, a +CME ERROR with a code and a
// connection that closes without an answer. Each has to be recorded under its command without
// stopping the others, hence count - 3 successes and a working get_network_config.
TEST_F(ConfigSyncTest, ARefusedQueryCountsAsFailedAndStoresNothing) {
  const struct {
    std::string_view board_type;
    std::string ip;
    std::string refused;  // the recorded error of the "ERROR" reply
  } kFamilies[] = {
      {"board_1.0_mesh", "127.0.0.44", "device command failed: ERROR"},
      {"board_1.0_star", "127.0.0.45", "device command failed: ERROR"},
      {"board_2.0_mesh", "127.0.0.46", "device returned error: ERROR"},
      {"board_2.0_star", "127.0.0.47", "device returned error: \"ERROR\""},
  };
  for (const auto& family : kFamilies) {
    SCOPED_TRACE(family.board_type);
    WriteCatalogue(catalogues_, family.board_type, kQueryCatalogue);
    test::FakeBoard board(family.ip);
    Replies replies = kQueryReplies;
    replies["AT^DCIAC?"] = "ERROR";
    replies["AT^DSTC?"] = "+CME ERROR: 100";
    ScriptReplies(board, replies);
    // The device info query gets no answer at all.
    board.SetModeHook([](const test::FakeRequest& request, std::size_t) {
      // The mode is chosen for each request, so this one query loses its connection although
      // ScriptReplies has set a reply for it.
      return request.at_command == "AT^DGMR?" ? test::FakeMode::kCloseEarly : test::FakeMode::kAnswer;
    });
    const std::uint64_t id = AddDevice(family.board_type, family.ip);

    testing::internal::CaptureStdout();
    auto result = SyncDeviceConfig(comm_, id);
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(result.has_value()) << result.error().message;

    const auto count = static_cast<std::int64_t>(ExpectedNames(family.board_type).size());
    EXPECT_EQ(result->total_commands, count);
    EXPECT_EQ(result->success_count, count - 3);
    EXPECT_EQ(ErrorOf(*result, "get_encryption_algorithm"), family.refused);
    // The families word this error differently, so only the board's own code has to appear in it.
    EXPECT_TRUE(text::Contains(ErrorOf(*result, "get_tdd_config"), "+CME ERROR: 100"))
        << ErrorOf(*result, "get_tdd_config");
    EXPECT_FALSE(Succeeded(*result, "get_device_info"));
    // The text for a lost connection is left open; the entry just has to carry one.
    EXPECT_NE(ErrorOf(*result, "get_device_info"), "<no error>");
    EXPECT_TRUE(Succeeded(*result, "get_network_config"));

    std::vector<Row> want = ExpectedRows(family.board_type);
    // Takes out what the three failed queries would have stored. The encryption row is the only
    // one in security and the two tdd rows are the only ones in up_down, so those go by category;
    // the version reading shares system with other rows and has to go by key.
    std::erase_if(want, [](const Row& row) {
      return std::get<0>(row) == "security" || std::get<0>(row) == "up_down" ||
             std::get<1>(row) == "version" || std::get<1>(row) == "device_version";
    });
    EXPECT_EQ(Rows(id), want);
    // A failed query leaves no key in config_data, so the device's config text, which must match
    // it, has none either.
    EXPECT_EQ(result->config_data.count("encryption_algorithm"), 0u);
    EXPECT_EQ(DeviceConfigText(id), Json(result->config_data));

    const bool catalogue_pass = family.board_type != "board_2.0_mesh";
    // The printed failure line has to end with the same text that the result records, so log and
    // result can be matched.
    EXPECT_EQ(text::Contains(printed, "[SyncDeviceConfig] Command get_encryption_algorithm failed: " +
                                          family.refused + "\n"),
              catalogue_pass);
  }
}

// Four endpoints are read here, and each fills one entry of the result. The replies cover a value
// that the log must hide, a key reported by two endpoints, an array where an object is needed, and
// null.
TEST_F(ConfigSyncTest, FPGASyncReadsTheBoardsJsonService) {
  // A catalogue without commands is enough for an FPGA board, but the file has to exist, since the
  // sync loads it before any request.
  WriteCatalogue(catalogues_, "board_fpga", {});
  test::FakeBoard board("127.0.0.48");
  board.AddRoute("GET", "/config", 200,
                 R"({"dataEncryptionKey": "s3cret-key", "frequency": 5800, "shared": "from config",)"
                 R"( "name": "a<b>&c", "big": 1000000})");
  // Both /config and /status report shared. The rows stay apart by category, net_setting and
  // debug, but config_data has room for one value, and the one from /config must win.
  board.AddRoute("GET", "/status", 200, R"({"shared": "from status", "temperature": 41.5})");
  // An array is valid JSON but holds no named members, so it is refused as invalid. The null of
  // /spectrum, by contrast, passes as an object with 0 fields and counts as a success.
  board.AddRoute("GET", "/statusadvanced", 200, "[1,2]");
  board.AddRoute("GET", "/spectrum", 200, "null");
  const std::uint64_t id = AddDevice("board_fpga", "127.0.0.48");

  // The FPGA sync reports on stderr, while the progress lines of the AT pass go to stdout.
  testing::internal::CaptureStderr();
  auto result = SyncDeviceConfig(comm_, id);
  const std::string logged = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result.has_value()) << result.error().message;

  EXPECT_EQ(Json(result->sync_results),
            R"({"get_network_config":{"config":{"big":1000000,"dataEncryptionKey":"s3cret-key",)"
            R"("frequency":5800,"name":"a\u003cb\u003e\u0026c","shared":"from config"},"success":true},)"
            R"("get_noise_spectrum":{"config":{},"success":true},)"
            R"("get_status":{"config":{"shared":"from status","temperature":41.5},"success":true},)"
            R"("get_status_advanced":{"error":"invalid JSON from /statusadvanced","success":false}})");
  EXPECT_EQ(result->total_commands, 4);
  EXPECT_EQ(result->success_count, 3);
  // The rows hold the stored text form, so 1000000 appears as 1e+06 and a<b>&c without escapes;
  // the JSON texts around this check have it the other way. The empty object of /spectrum leaves
  // no row.
  EXPECT_EQ(Rows(id), (std::vector<Row>{
                          {"debug", "shared", "from status", "string"},
                          {"debug", "temperature", "41.5", "string"},
                          {"net_setting", "big", "1e+06", "string"},
                          {"net_setting", "dataEncryptionKey", "s3cret-key", "string"},
                          {"net_setting", "frequency", "5800", "string"},
                          {"net_setting", "name", "a<b>&c", "string"},
                          {"net_setting", "shared", "from config", "string"},
                      }));
  // Five fields from /config and two from /status make six, because shared counts once. The log
  // line about the database update names the same number.
  const std::string config_text =
      R"({"big":1000000,"dataEncryptionKey":"s3cret-key","frequency":5800,)"
      R"("name":"a\u003cb\u003e\u0026c","shared":"from config","temperature":41.5})";
  EXPECT_EQ(Json(result->config_data), config_text);
  EXPECT_EQ(DeviceConfigText(id), config_text);

  // Each line is searched on its own, so neither their order nor other lines between them are
  // checked. The id is 1 because this is the first device in a new database.
  for (const std::string_view line : {
           "=== FPGA Device Sync Start for Device ID: 1, IP: 127.0.0.48 ===\n",
           "FPGA Sync: Fetching /config from http://127.0.0.48/config\n",
           "FPGA Sync: /config response status: 200\n",
           "FPGA Sync: /config raw response body: {\"dataEncryptionKey\": \"***masked***\", "
           "\"frequency\": 5800, \"shared\": \"from config\", \"name\": \"a<b>&c\", \"big\": 1000000}\n",
           "FPGA Sync: /config parsed JSON successfully, fields: 5\n",
           "FPGA Sync: /statusadvanced JSON parse failed, raw body: [1,2]\n",
           "FPGA Sync: /spectrum parsed JSON successfully, fields: 0\n",
           "FPGA Sync: Updated device config in database with 6 fields\n",
           "=== FPGA Device Sync Complete for Device ID: 1 ===\n",
           "FPGA Sync: Final sync results summary:\n",
           "FPGA Sync: get_network_config - SUCCESS\n",
           "FPGA Sync: get_status_advanced - FAILED: invalid JSON from /statusadvanced\n",
       }) {
    EXPECT_TRUE(text::Contains(logged, line)) << line;
  }
  // Masking concerns the log alone: the result and the rows above keep the value as the board sent
  // it.
  EXPECT_FALSE(text::Contains(logged, "s3cret-key"));
}

// Covers a status 500, a 200 with a broken body, a 404 and a closed connection. The bodies of the
// 500 and the 404 are valid JSON, so their values would be stored if the status were not judged
// first.
TEST_F(ConfigSyncTest, FPGAEndpointsThatFailStoreNothing) {
  WriteCatalogue(catalogues_, "board_fpga", {});
  test::FakeBoard board("127.0.0.49");
  board.AddRoute("GET", "/config", 500, R"({"frequency": 1})");
  // A body that cannot be parsed is still logged, so the masking has to work on raw text: here the
  // password sits in a cut-off object behind plain words.
  board.AddRoute("GET", "/status", 200, R"(cut short {"password": "pw-123", "mode": )");
  board.AddRoute("GET", "/statusadvanced", 404, R"({"temperature": 1})");
  board.SetModeHook([](const test::FakeRequest& request, std::size_t) {
    return request.path == "/spectrum" ? test::FakeMode::kCloseEarly : test::FakeMode::kAnswer;
  });
  // The device starts with a config text, so the last check can tell a text left alone from one
  // overwritten by an empty object.
  const std::uint64_t id = AddDevice("board_fpga", "127.0.0.49", R"({"old":1})");

  testing::internal::CaptureStderr();
  auto result = SyncDeviceConfig(comm_, id);
  const std::string logged = testing::internal::GetCapturedStderr();
  // The sync as a whole still returns a result when no endpoint could be read; the failures stand
  // in the entries and in a success_count of 0.
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_TRUE(text::Contains(logged, "FPGA Sync: /status JSON parse failed, raw body: cut short "
                                     "{\"password\": \"***masked***\", \"mode\": \n"));
  EXPECT_FALSE(text::Contains(logged, "pw-123"));

  EXPECT_EQ(ErrorOf(*result, "get_network_config"), "fetch /config status 500");
  EXPECT_EQ(ErrorOf(*result, "get_status"), "invalid JSON from /status");
  EXPECT_EQ(ErrorOf(*result, "get_status_advanced"), "fetch /statusadvanced status 404");
  EXPECT_TRUE(ErrorOf(*result, "get_noise_spectrum").starts_with("fetch /spectrum failed: "))
      << ErrorOf(*result, "get_noise_spectrum");
  EXPECT_EQ(result->total_commands, 4);
  EXPECT_EQ(result->success_count, 0);
  EXPECT_TRUE(result->config_data.empty());
  EXPECT_TRUE(Rows(id).empty());
  // Nothing was collected, so the earlier text has to stay.
  EXPECT_EQ(DeviceConfigText(id), R"({"old":1})");
}

// Removes the device and its rows as the device's deletion does, in one transaction.
void DeleteDeviceNow(db::Pool& pool, std::uint64_t id) {
  // The command logs and the config rows both carry the device's id, so one filter serves both
  // deletes.
  const db::Filter rows{.where = "`device_id` = ?", .params = {static_cast<std::int64_t>(id)}};
  // The callback hands back the first error it meets, so this one check covers the three deletes
  // and the commit.
  EXPECT_TRUE(db::InTransaction(pool, [&](db::Tx& tx) -> Result<> {
    if (auto done = db::HardDelete<model::CommandLog>(tx, rows); !done) {
      return std::unexpected(done.error());
    }
    if (auto done = db::HardDelete<model::DeviceConfig>(tx, rows); !done) {
      return std::unexpected(done.error());
    }
    if (auto done = db::HardDelete<model::Device>(tx, db::ByID<model::Device>(id)); !done) {
      return std::unexpected(done.error());
    }
    return {};
  }));
}

// The device goes while the board answers one query: the sync sends nothing
// more, stores nothing more and fails with the deletion.
TEST_F(ConfigSyncTest, ADeviceDeletedWhileTheSyncRunsEndsItWithNothingLeft) {
  // The cases take different paths: a full sync on the catalogue pass, a full sync on the 2.0 mesh
  // pass, and a sync by type, which is chosen when config_type is set.
  const struct {
    std::string_view board_type;
    std::string_view ip;
    std::optional<std::string_view> config_type;  // the sync by type
  } kCases[] = {
      {"board_1.0_mesh", "127.0.0.60", std::nullopt},
      {"board_2.0_mesh", "127.0.0.61", std::nullopt},
      {"board_2.0_star", "127.0.0.62", "all"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.board_type);
    WriteCatalogue(catalogues_, c.board_type, kQueryCatalogue);
    test::FakeBoard board(std::string(c.ip));
    ScriptReplies(board, kQueryReplies);
    const std::uint64_t id = AddDevice(c.board_type, c.ip);
    // The count is raised on the board's side while this thread is still inside the sync, so it
    // has to be atomic.
    std::atomic<int> answered = 0;
    board.SetReplyHandler([&](std::string_view) -> std::optional<std::string> {
      // The device is deleted before the third reply goes out, so the sync receives a good answer
      // for a device that is gone.
      if (++answered == 3) DeleteDeviceNow(db_.pool(), id);
      // Returning nothing leaves the answer to the scripted replies, so the handler only watches
      // and counts.
      return std::nullopt;
    });

    testing::internal::CaptureStdout();
    auto result = c.config_type ? SyncDeviceConfigByType(comm_, id, *c.config_type)
                                : SyncDeviceConfig(comm_, id);
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "device was deleted during the operation");
    EXPECT_EQ(result.error().code, ErrorCode::kGone);
    // Exactly three: the sync has to notice the deletion before it sends the fourth query.
    EXPECT_EQ(answered, 3);
    // Whatever the earlier answers had stored went with the deletion, and the third answer must
    // not bring rows back.
    EXPECT_EQ(Rows(id), std::vector<Row>{});
    auto logged = db::Count<model::CommandLog>(
        db_.pool(), {.where = "`device_id` = ?", .params = {static_cast<std::int64_t>(id)}});
    ASSERT_TRUE(logged.has_value());
    // The exchange that was under way must not be logged for the deleted device either, or its
    // entry would stay behind without an owner.
    EXPECT_EQ(*logged, 0);
  }

  // An FPGA board's endpoint answered after the deletion stores nothing.
  WriteCatalogue(catalogues_, "board_fpga", {});
  test::FakeBoard fpga("127.0.0.63");
  const std::uint64_t id = AddDevice("board_fpga", fpga.ip());
  fpga.AddRoute("GET", "/config", 200, R"({"frequency": 5800})");
  fpga.AddRoute("GET", "/status", [&](const test::FakeRequest&) {
    // Runs before the reply is returned, so temperature arrives when the device no longer exists,
    // while the /config answer came before the deletion.
    DeleteDeviceNow(db_.pool(), id);
    return test::FakeReply{.body = R"({"temperature": 41.5})"};
  });
  testing::internal::CaptureStderr();
  auto result = SyncDeviceConfig(comm_, id);
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "device was deleted during the operation");
  // /config and /status were asked; the remaining two endpoints must not be contacted any more.
  EXPECT_EQ(fpga.RequestCount(), 2u);
  EXPECT_EQ(Rows(id), std::vector<Row>{});
}

// Leaves out WriteCatalogue, so the full sync has to stop at the missing catalogue. The board has
// a /config route ready, and its request count of 0 shows that it was not contacted.
TEST_F(ConfigSyncTest, FullSyncFailsBeforeAnyRequestWithoutDeviceOrCatalogue) {
  test::FakeBoard board("127.0.0.50");
  board.AddRoute("GET", "/config", 200, "{}");
  const std::uint64_t id = AddDevice("board_fpga", "127.0.0.50");

  auto missing_catalogue = SyncDeviceConfig(comm_, id);
  ASSERT_FALSE(missing_catalogue.has_value());
  EXPECT_TRUE(missing_catalogue.error().message.starts_with("failed to get board config: "))
      << missing_catalogue.error().message;
  EXPECT_EQ(board.RequestCount(), 0u);

  // The device is looked up before anything that depends on its board type, so both kinds of sync
  // give the same message for an unknown id.
  auto missing_device = SyncDeviceConfig(comm_, 999);
  ASSERT_FALSE(missing_device.has_value());
  EXPECT_EQ(missing_device.error().message, "failed to get device: record not found");
  auto missing_by_type = SyncDeviceConfigByType(comm_, 999, "tdd");
  ASSERT_FALSE(missing_by_type.has_value());
  EXPECT_EQ(missing_by_type.error().message, "failed to get device: record not found");
  // The sync by type reports the missing catalogue in other words than the full sync does, and
  // names the board type.
  auto no_commands = SyncDeviceConfigByType(comm_, id, "tdd");
  ASSERT_FALSE(no_commands.has_value());
  EXPECT_TRUE(no_commands.error().message.starts_with("failed to get commands for board type board_fpga: "))
      << no_commands.error().message;
}

// An answer with an OK can go three ways. Parsed values are returned and stored; a free text such
// as "done ok" succeeds with a note and a raw_response, but makes no row; "^DDTC: 1 OK" fails,
// because no values were parsed from it.
TEST_F(ConfigSyncTest, SyncByTypeJudgesEachReply) {
  WriteCatalogue(catalogues_, "board_2.0_mesh",
                 {{"check_device_status", "AT"},
                  {"test_tdd_config", "AT^DSTC=?"},
                  {"get_tdd_config", "AT^DSTC?"},
                  {"get_elog_function", "AT^ELFUN?"},
                  {"get_device_type", "AT^DDTC?"},
                  {"get_encryption_algorithm", "AT^DCIAC?"},
                  {"get_access_state_device_info", "AT^DASDI?"},
                  {"get_band_config", "AT^DAOCNDI?"}});
  test::FakeBoard board("127.0.0.51");
  // The two refusals are reported differently: the +CME ERROR of the tdd query becomes a fixed
  // explanation with a note, while the ERROR of the encryption query is passed on in the board's
  // words.
  ScriptReplies(board, {{"AT", "OK"},
                        {"AT^DSTC=?", "^DSTC: (0-3) OK"},
                        {"AT^DSTC?", "+CME ERROR: 100"},
                        {"AT^ELFUN?", "done ok"},
                        {"AT^DDTC?", "^DDTC: 1 OK"},
                        {"AT^DCIAC?", "ERROR"},
                        {"AT^DASDI?", "fine OK"},
                        {"AT^DAOCNDI?", "^DAOCNDI: 6,4 OK"}});

  // The expected entries are compared as text, so their key order counts as well. In up_down three
  // commands are picked and one fails, giving 2 of 3. In basic the name picked twice counts twice
  // in total, but has one entry and one success. For uart the catalogue has no command, which is
  // still a valid result with zero counts.
  const struct {
    std::string_view type;
    std::int64_t total;
    std::int64_t successes;
    std::string sync_results;
    // Rows are filed by the command and not by the type asked for: check_device_status runs in the
    // up_down sync, yet its rows land in debug.
    std::vector<Row> rows;
  } kCases[] = {
      {"up_down", 3, 2,
       R"({"check_device_status":{"config":{"device_status":"OK","status":"ready"},"response":"OK","success":true},)"
       R"("get_tdd_config":{"error":"TDD configuration is not supported by this device or device is not in the )"
       R"(correct state","note":"This device may not support TDD configuration, or the device needs to be )"
       R"(powered on/connected properly","success":false},)"
       R"j("test_tdd_config":{"config":{"supported_values":"(0-3)"},"response":"^DSTC: (0-3) OK","success":true}})j",
       {{"debug", "device_status", "OK", "string"},
        {"debug", "status", "ready", "string"},
        {"up_down", "supported_values", "(0-3)", "string"}}},
      {"debug", 1, 1,
       R"({"get_elog_function":{"config":{"raw_response":"done ok"},"note":"Command executed successfully )"
       R"(but response format not recognized","response":"done ok","success":true}})",
       {}},
      {"device_type", 1, 0,
       R"({"get_device_type":{"error":"No configuration data parsed","parsed_config":{},)"
       R"("response":"^DDTC: 1 OK","success":false}})",
       {}},
      {"encryption", 1, 0,
       R"({"get_encryption_algorithm":{"error":"device returned error: ERROR","success":false}})", {}},
      // Both groups of the 2.0 mesh "basic" list pick this name.
      {"basic", 2, 1,
       R"({"get_access_state_device_info":{"config":{"raw_response":"fine OK"},"note":"Command executed )"
       R"(successfully but response format not recognized","response":"fine OK","success":true}})",
       {}},
      {"wireless", 1, 1,
       R"({"get_band_config":{"config":{"primary_frequency_band":["1.4G"],"secondary_frequency_band":["1.4G"]},)"
       R"("response":"^DAOCNDI: 6,4 OK","success":true}})",
       {{"wireless", "pcell_band_bitmap", "6", "string"},
        {"wireless", "primary_frequency_band", "1.4G", "array"},
        {"wireless", "primary_frequency_bands", "1.4G", "array"},
        {"wireless", "scell_band_bitmap", "4", "string"},
        {"wireless", "secondary_frequency_band", "1.4G", "array"},
        {"wireless", "secondary_frequency_bands", "1.4G", "array"}}},
      {"uart", 0, 0, "{}", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.type);
    // A new device for each case keeps the rows of earlier cases out of the check, while all of
    // them use the address of the same board.
    const std::uint64_t id = AddDevice("board_2.0_mesh", "127.0.0.51");
    auto result = SyncDeviceConfigByType(comm_, id, c.type);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(result->config_type, std::string(c.type));
    EXPECT_EQ(result->total_commands, c.total);
    EXPECT_EQ(result->success_count, c.successes);
    EXPECT_EQ(Json(result->sync_results), c.sync_results);
    EXPECT_EQ(Rows(id), c.rows);
    EXPECT_EQ(DeviceConfigText(id), "");  // only the full sync writes it
  }
}

// The entry for get_band_config shows two lists, but config_data must hold all six parsed values,
// bitmaps and plural lists included. Bitmap 6 gives 1.4G alone here, as 600M is named only on star
// boards.
TEST_F(ConfigSyncTest, SyncByTypeCollectsTheValuesOfEverySuccess) {
  WriteCatalogue(catalogues_, "board_2.0_mesh", {{"get_band_config", "AT^DAOCNDI?"}});
  test::FakeBoard board("127.0.0.52");
  ScriptReplies(board, {{"AT^DAOCNDI?", "^DAOCNDI: 6,4 OK"}});
  const std::uint64_t id = AddDevice("board_2.0_mesh", "127.0.0.52");

  auto result = SyncDeviceConfigByType(comm_, id, "wireless");
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(Json(result->config_data),
            R"({"pcell_band_bitmap":"6","primary_frequency_band":["1.4G"],"primary_frequency_bands":["1.4G"],)"
            R"("scell_band_bitmap":"4","secondary_frequency_band":["1.4G"],"secondary_frequency_bands":["1.4G"]})");
}

// Fills a result by hand, so neither board nor database is involved, and checks it without and
// with its two optional fields. While unset they are missing from the JSON instead of appearing as
// null.
TEST(ConfigSyncResultTest, JsonHasTheResultKeysInSortedOrder) {
  ConfigSyncResult result;
  result.device_id = 7;
  result.board_type = "board_2.0_star";
  // The members are given with success first and expected with config first, so the sorting has to
  // reach nested objects too.
  result.sync_results = {{"get_tdd_config", text::Value::Object{{"success", true},
                                                                {"config", text::Value::Object{{"tdd_config", 1}}}}}};
  result.total_commands = 1;
  result.success_count = 1;
  result.config_data = {{"tdd_config", 1}};
  EXPECT_EQ(result.ToJson(),
            R"({"board_type":"board_2.0_star","config_data":{"tdd_config":1},"device_id":7,"success_count":1,)"
            R"("sync_results":{"get_tdd_config":{"config":{"tdd_config":1},"success":true}},"total_commands":1})");
  // Once set, both optional fields must take their alphabetical place between config_data and
  // device_id. The update error stands beside a success_count of 1, so a failed write of the
  // device's config does not hide the values that were read.
  result.config_type = "tdd";
  result.config_update_error = "failed to update device config: record not found";
  EXPECT_EQ(result.ToJson(),
            R"({"board_type":"board_2.0_star","config_data":{"tdd_config":1},"config_type":"tdd",)"
            R"("config_update_error":"failed to update device config: record not found","device_id":7,)"
            R"("success_count":1,"sync_results":{"get_tdd_config":{"config":{"tdd_config":1},"success":true}},)"
            R"("total_commands":1})");
}

}  // namespace
}  // namespace velmora::service
