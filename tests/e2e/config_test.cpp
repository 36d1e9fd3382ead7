/*
 * Drives the device configuration routes of a running server over HTTP and checks the replies
 * against two other sources: the rows in the server's database file and the AT commands that
 * reached a fake board. One server process and one database pool are shared by the suite, while
 * each test logs in with its own client. A typical test starts a board, adds a device at its
 * address, sends a Get or Put to the device's path, then reads the stored record and the commands
 * sent. Devices are not removed between tests, so tests stay apart only through their own device
 * ids and board addresses.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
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

namespace velmora::config_e2e {
namespace {

using Commands = std::vector<std::string>;

// Both sides are parsed before the comparison, so layout does not count and the line breaks inside
// the long raw strings do no harm. If the expected text itself does not parse, the check fails and
// shows that text.
void ExpectSameJson(const test::ApiReply& reply, std::string_view expected) {
  auto want = text::ParseJson(expected);
  ASSERT_TRUE(want) << expected;
  EXPECT_EQ(reply.Json(), *want) << reply.body;
}

// The "config" member of a wrapped view; null when there is none.
text::Value ConfigOf(const test::ApiReply& reply) {
  // Find returns a pointer into body, so body must be a local that outlives it; the member is
  // handed back as a copy.
  const text::Value body = reply.Json();
  const text::Value* config = body.Find("config");
  return config != nullptr ? *config : text::Value();
}

// Keeps the order of arrival but drops requests without an AT command. An empty result therefore
// does not prove that the board was left alone; tests that need this check RequestCount instead.
Commands SentCommands(const test::FakeBoard& board) {
  Commands sent;
  for (const auto& request : board.Requests()) {
    if (!request.at_command.empty()) sent.push_back(request.at_command);
  }
  return sent;
}

// One server for the suite; each test makes its own devices in the server's
// database file, at the address of a fake board from 127.0.0.60-79.
class ConfigE2ETest : public ::testing::Test {
 protected:
  // The server must be up before the pool is opened, because the tests use the tables it creates.
  // If either step fails, db_ stays null and SetUp reports it.
  static void SetUpTestSuite() {
    server_ = new test::ServerProcess();
    ASSERT_TRUE(server_->Start()) << server_->Stderr();
    auto pool = db::Pool::Open({.path = (server_->dir() / "velmora.db").string()});
    ASSERT_TRUE(pool) << pool.error().message;
    // Ownership passes from the unique_ptr to the static raw pointer; TearDownTestSuite deletes
    // it.
    db_ = pool->release();
  }
  static void TearDownTestSuite() {
    // Reverse order of the set-up: the pool closes the database file before the server that owns
    // it goes. Deleting a null pointer does nothing, so this also holds after a set-up that
    // stopped halfway.
    delete db_;
    db_ = nullptr;
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    // Stops the test here, before AddDevice or RowOf would dereference a null pool.
    ASSERT_NE(db_, nullptr) << "the server did not start";
    ASSERT_TRUE(client_.RegisterAndLogin());
  }

  // Writes the device straight into the database instead of using the API. The counter keeps node
  // ids distinct across the suite: e2e-config-1, e2e-config-2 and so on. Insert fills in
  // device.id, which is what the routes take.
  static std::uint64_t AddDevice(std::string board_type, std::string ip) {
    model::Device device;
    device.node_id = "e2e-config-" + std::to_string(++devices_);
    device.name = device.node_id;
    device.board_type = std::move(board_type);
    device.ip = std::move(ip);
    EXPECT_TRUE(db::Insert(*db_, device));
    return device.id;
  }

  // The category goes into the path unchanged, so unknown or wrongly cased names can be tried as
  // well.
  static std::string Path(std::uint64_t device, std::string_view category) {
    return "/api/devices/" + std::to_string(device) + "/configs/" + std::string(category);
  }

  // Tells two outcomes apart: a failed query records a test failure, while a device without a row
  // just gives nullopt. EXPECT_FALSE on the result therefore means that nothing is stored. Callers
  // that dereference it must know the row exists.
  template <class T>
  static std::optional<T> RowOf(std::uint64_t device) {
    auto row = db::First<T>(*db_, {.where = "`device_id` = ?",
                                   .params = {static_cast<std::int64_t>(device)}});
    EXPECT_TRUE(row);
    return row ? *row : std::nullopt;
  }

  // Static because gtest builds a new fixture object for each test, while server, pool and device
  // counter have to last for the whole suite.
  static test::ServerProcess* server_;
  static db::Pool* db_;
  static int devices_;
  // Belongs to one test only, so every test registers and logs in afresh.
  test::ApiClient client_;
};

test::ServerProcess* ConfigE2ETest::server_ = nullptr;
db::Pool* ConfigE2ETest::db_ = nullptr;
int ConfigE2ETest::devices_ = 0;

TEST_F(ConfigE2ETest, DeviceWithoutValuesShowsTheBuiltInViews) {
  test::FakeBoard board("127.0.0.60");
  const auto device = AddDevice("board_2.0_mesh", board.ip());
  const std::string id = std::to_string(device);

  // The uart view comes without the "config" wrapper that the categories below have, and its
  // numbers are strings.
  const auto uart = client_.Get(Path(device, "uart"));
  EXPECT_EQ(uart.status, 200);
  ExpectSameJson(uart, R"({"uartMode0":"1","uartMode1":"1","uartMode2":"1","uartPort0":"1024",
                           "uartPort1":"1025","uartPort2":"1026","uartBaudrate0":"115200",
                           "uartBaudrate1":"115200","uartBaudrate2":"115200",
                           "uartIP0":"192.168.1.10","uartIP1":"192.168.1.10",
                           "uartIP2":"192.168.1.10","uartDebugPort":"1024"})");

  // The expected texts of system and wireless are cut around the id: for device 7 the pieces join
  // to {"config":{"device_id":7,"timezone":... The ip in the two net views is a built-in value
  // too, not the device's own 127.0.0.60.
  const struct {
    std::string_view category;
    std::string expected;
  } kWrapped[] = {
      {"up_down", R"({"config":{"current_setting":""}})"},
      {"security",
       R"({"config":{"encryption_algorithm":0,"encryption_key":"","access_password":""}})"},
      {"device_type", R"({"config":{"device_type":"0","working_type":"","current_type":"0"}})"},
      {"net_setting", R"({"config":{"ip":"192.168.1.100","subnet_mask":"","gateway":""}})"},
      {"net_state", R"({"config":{"ip":"192.168.1.100","subnet_mask":"","gateway":""}})"},
      {"system",
       R"({"config":{"device_id":)" + id +
           R"(,"timezone":"Asia/Shanghai","language":"en_US","auto_update":true,
           "update_schedule":"daily","log_level":"info","log_retention":30,"backup_enabled":true,
           "backup_schedule":"daily","backup_retention":30,"remote_access":false,
           "remote_access_port":22,"remote_access_ssl":false,"snmp_enabled":false,
           "snmp_community":"corvid","snmp_trap_server":"","power_management":false,
           "power_schedule":"","temperature_unit":"celsius","fan_control":false,
           "fan_speed_profile":"","led_control":true,"led_brightness":50,
           "reset_to_defaults":false,"factory_reset":false}})"},
      {"wireless",
       R"({"config":{"device_id":)" + id +
           R"(,"ssid":"","password":"","security_type":"","channel":0,"channel_width":0,
           "transmit_power":0,"hidden_ssid":false,"mac_filtering":false,"mac_filter_list":"",
           "wps_enabled":false,"guest_network":false,"guest_ssid":"","guest_password":"",
           "guest_isolation":false,"band_steering":false,"auto_channel":false,
           "roaming_enabled":false,"roaming_threshold":0,"frequency_band":[],
           "primary_frequency_band":null,"secondary_frequency_band":null,"bandwidth":"1.4M",
           "building_chain":"","frequency_hopping":false}})"},
  };
  for (const auto& c : kWrapped) {
    SCOPED_TRACE(c.category);
    const auto reply = client_.Get(Path(device, c.category));
    EXPECT_EQ(reply.status, 200);
    ExpectSameJson(reply, c.expected);
  }
  // Records keep their field order on the wire.
  EXPECT_EQ(client_.Get(Path(device, "system")).body.rfind(
                R"({"config":{"device_id":)" + id + R"(,"timezone":"Asia/Shanghai","language")", 0),
            0u);

  // Checked apart from the table because this read has a side effect: no debug row was inserted,
  // yet RowOf finds one afterwards.
  const auto debug = client_.Get(Path(device, "debug"));
  EXPECT_EQ(debug.status, 200);
  const text::Value config = ConfigOf(debug);
  ASSERT_TRUE(config.is_object()) << debug.body;
  // JSON numbers are compared as doubles here, so the id is converted first.
  EXPECT_EQ(*config.Find("device_id"), text::Value(static_cast<double>(device)));
  for (const char* key : {"debug_switch", "drpr_reporting", "active_escalation_check"}) {
    // The assertion guards the dereference on the next line; a missing key ends the test with its
    // name.
    ASSERT_NE(config.Find(key), nullptr) << key;
    EXPECT_EQ(*config.Find(key), text::Value("inactive")) << key;
  }
  EXPECT_TRUE(RowOf<model::DebugConfig>(device));
  EXPECT_EQ(board.RequestCount(), 0u);  // reads never talk to the device
}

TEST_F(ConfigE2ETest, StoredRecordsAndSyncedRowsAreShown) {
  test::FakeBoard board("127.0.0.61");
  const auto device = AddDevice("board_2.0_mesh", board.ip());
  model::WirelessConfig wireless;
  wireless.device_id = device;
  wireless.bandwidth = "20M";
  // The column holds JSON text, while the reply must show it as a real array and not as a quoted
  // string.
  wireless.frequency_band = R"(["B1"])";
  ASSERT_TRUE(db::Insert(*db_, wireless));
  model::SecurityConfig security{.device_id = device, .encryption_algorithm = 2,
                                 .encryption_key = "k"};
  ASSERT_TRUE(db::Insert(*db_, security));

  const auto record = client_.Get(Path(device, "wireless"));
  EXPECT_EQ(record.status, 200);
  const text::Value shown = ConfigOf(record);
  ASSERT_TRUE(shown.is_object()) << record.body;
  EXPECT_EQ(*shown.Find("bandwidth"), text::Value("20M"));
  EXPECT_EQ(text::ToJson(*shown.Find("frequency_band")), R"(["B1"])");
  // The record sets only encryption_key, yet the view gives the same "k" as access_password.
  ExpectSameJson(client_.Get(Path(device, "security")),
                 R"({"config":{"encryption_algorithm":2,"encryption_key":"k","access_password":"k"}})");

  // Rows of a sync win over the records; of two rows of a key the newer shows.
  const platform::Time now = platform::Time::Now();
  // The last number is the row's age in seconds. Bandwidth has two rows, 5M from a minute ago and
  // 10M from one second ago, so 10M must be shown.
  for (auto [category, key, value, age] :
       {std::tuple{"wireless", "bandwidth", "5M", 60}, std::tuple{"wireless", "bandwidth", "10M", 1},
        std::tuple{"security", "encryption_algorithm", "3", 0},
        std::tuple{"system", "device_version", "v9", 0}}) {
    model::DeviceConfig row;
    row.device_id = device;
    row.category = category;
    row.key = key;
    row.value = value;
    row.type = "string";
    row.updated_at = now.Add(-std::chrono::seconds(age));
    ASSERT_TRUE(db::Insert(*db_, row));
  }
  // Once a category has synced rows, the view is built from them alone: frequency_band from the
  // record inserted above is gone, not merged in.
  ExpectSameJson(client_.Get(Path(device, "wireless")), R"({"config":{"bandwidth":"10M"}})");
  // The row stores the text "3" with type "string", but the view shows the number 3. The key and
  // password of the record are hidden as well.
  ExpectSameJson(client_.Get(Path(device, "security")), R"({"config":{"encryption_algorithm":3}})");
  // One device_version row feeds two members, device_version and version.
  ExpectSameJson(client_.Get(Path(device, "system")),
                 R"({"config":{"device_version":"v9","version":"v9"}})");
}

TEST_F(ConfigE2ETest, MissingDeviceCategoriesAndTemplates) {
  // The list includes "other", which is no category. It gets the same answer as the rest, which
  // shows that the device is looked up before the category is judged.
  for (std::string_view category : {"uart", "debug", "system", "up_down", "security", "wireless",
                                    "device_type", "net_setting", "net_state", "other"}) {
    SCOPED_TRACE(category);
    const auto reply = client_.Get(Path(999999, category));
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body, R"({"error":"failed to get device: record not found"})");
  }
  // Unlike the single categories, the overview of a missing device is an empty object with status
  // 200.
  const auto overview = client_.Get("/api/devices/999999/config/overview");
  EXPECT_EQ(overview.status, 200);
  EXPECT_EQ(overview.body, "{}");
  // 4294967296 is 2^32, one more than a 32-bit unsigned id can hold. It must be refused as an
  // invalid id and not cut down to 0 and looked up.
  EXPECT_EQ(client_.Get("/api/devices/4294967296/configs/system").body,
            R"({"error":"Invalid device ID"})");

  // Holds because no test in this suite stores categories or templates; a test that adds some to
  // the shared database would break these checks.
  const auto categories = client_.Get("/api/config/categories");
  EXPECT_EQ(categories.status, 200);
  EXPECT_EQ(categories.body, "[]");
  const auto missing = client_.Get("/api/config/templates/radio");
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(missing.body, R"({"error":"record not found"})");

  test::FakeBoard board("127.0.0.62");
  const auto device = AddDevice("board_2.0_mesh", board.ip());
  // Category names are case-sensitive: "wireless" is known, "Wireless" is not.
  const auto unknown = client_.Get(Path(device, "Wireless"));
  EXPECT_EQ(unknown.status, 500);
  EXPECT_EQ(unknown.body, R"({"error":"unknown config category: Wireless"})");
  // uart can be read but not saved, so even an empty object is refused by category.
  const auto uart_save = client_.Put(Path(device, "uart"), "{}");
  EXPECT_EQ(uart_save.status, 500);
  EXPECT_EQ(uart_save.body, R"({"error":"unsupported config category: uart"})");
  // This client never logs in, so the route must answer 401 although the device exists.
  test::ApiClient anonymous;
  EXPECT_EQ(anonymous.Get(Path(device, "system")).status, 401);
}

TEST_F(ConfigE2ETest, SavesPushTheirATCommandsPerBoardFamily) {
  // Each row fixes the exact commands and their order for one board type. AES becomes 2 in
  // AT^DCIAC, and the key travels in AT^DAPI or, on board_1.0_mesh, in AT+CONFIG. Some types wrap
  // a change in AT+CFUN=0 and AT+CFUN=1, and board_fpga gets no security command at all.
  const struct {
    std::string ip;
    std::string board_type;
    Commands security;  // after {"encryption_algorithm":"AES","encryption_key":"k9"}
    Commands device_type;  // after {"device_type":"2"}
  } kFamilies[] = {
      {"127.0.0.63", "board_1.0_star",
       {"AT^DCIAC=2", "AT+CFUN=0", "AT^DAPI=\"k9\"", "AT+CFUN=1"},
       {"AT+CFUN=0", "AT^DDTC=2", "AT+CFUN=1"}},
      {"127.0.0.64", "board_1.0_mesh", {"AT^DCIAC=2", "AT+CONFIG=0,0,0,0,2,k9"}, {"AT^DDTC=2"}},
      {"127.0.0.65", "board_2.0_mesh", {"AT^DCIAC=2", "AT^DAPI=\"k9\""}, {"AT^DDTC=2"}},
      {"127.0.0.66", "board_2.0_star", {"AT^DCIAC=2", "AT^DAPI=\"k9\""},
       {"AT+CFUN=0", "AT^DDTC=2", "AT+CFUN=1"}},
      {"127.0.0.67", "board_2.0_star_2w_600", {"AT^DCIAC=2", "AT^DAPI=\"k9\""},
       {"AT+CFUN=0", "AT^DDTC=2", "AT+CFUN=1"}},
      {"127.0.0.68", "board_fpga", {}, {"AT^DDTC=2"}},
  };
  for (const auto& family : kFamilies) {
    SCOPED_TRACE(family.board_type);
    test::FakeBoard board(family.ip);
    const auto device = AddDevice(family.board_type, board.ip());

    auto reply = client_.Put(Path(device, "security"),
                             R"({"encryption_algorithm":"AES","encryption_key":"k9"})");
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body, R"({"message":"Security configuration updated successfully"})");
    // The whole list is compared, so an extra, missing or reordered command fails, and for
    // board_fpga the list must be empty.
    EXPECT_EQ(SentCommands(board), family.security);
    // The record is stored for every type, including board_fpga, which is sent nothing. The name
    // "AES" is kept as the number 2.
    auto stored = RowOf<model::SecurityConfig>(device);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->encryption_algorithm, 2);
    EXPECT_EQ(stored->encryption_key, "k9");

    // Forgets the commands of the previous save, so the next comparison sees only its own.
    board.ClearRequests();
    reply = client_.Put(Path(device, "device_type"), R"({"device_type":"2"})");
    EXPECT_EQ(reply.body, R"({"message":"Device type configuration updated successfully"})");
    EXPECT_EQ(SentCommands(board), family.device_type);

    board.ClearRequests();
    reply = client_.Put(Path(device, "net_setting"),
                        R"({"ip":"192.0.2.2","subnet_mask":"255.255.0.0","gateway":"192.0.2.1"})");
    EXPECT_EQ(reply.body, R"({"message":"Network configuration updated successfully"})");
    // No gateway is given here, which shortens the command. The first argument is one more than
    // the number of addresses: 4 with ip, mask and gateway, 3 with ip and mask.
    reply = client_.Put(Path(device, "net_state"), R"({"ip":"192.0.2.3","subnet_mask":"255.0.0.0"})");
    EXPECT_EQ(reply.status, 200);
    reply = client_.Put(Path(device, "up_down"), R"({"setting":"downlink"})");
    EXPECT_EQ(reply.body, R"({"message":"UP-DOWN configuration updated successfully"})");
    // Three saves are checked in one go, so the commands must arrive in the order of the saves.
    EXPECT_EQ(SentCommands(board),
              (Commands{R"(AT^NETIFCFG=4,"192.0.2.2","255.255.0.0","192.0.2.1")",
                        R"(AT^NETIFCFG=3,"192.0.2.3","255.0.0.0")", "AT^DTC=2"}));

    // Categories without a push send nothing.
    board.ClearRequests();
    EXPECT_EQ(client_.Put(Path(device, "system"), R"({"timezone":"UTC"})").status, 200);
    EXPECT_EQ(client_.Put(Path(device, "debug"), R"({"debug_switch":"active"})").status, 200);
    EXPECT_EQ(client_.Put(Path(device, "wireless"), R"({"bandwidth":"5M"})").status, 200);
    // RequestCount covers requests of any kind, so this is stricter than an empty list of AT
    // commands.
    EXPECT_EQ(board.RequestCount(), 0u);
  }
  // The key went to the boards, never into the process log.
  EXPECT_EQ(server_->Stderr().find("k9"), std::string::npos);
  // The server is shared, so its output covers the tests that ran earlier too. Keep "k9" out of
  // anything else the server prints, or this check fails for the wrong reason.
  EXPECT_EQ(server_->Stdout().find("k9"), std::string::npos);
}

TEST_F(ConfigE2ETest, SavesStoreWhatTheyAreGiven) {
  test::FakeBoard board("127.0.0.69");
  const auto device = AddDevice("board_2.0_mesh", board.ip());

  // A system save replaces the record as a whole. Members left out of the body become blank
  // values, not the built-in ones: language is "" instead of "en_US" and auto_update is false
  // instead of true. All 25 members are still shown.
  EXPECT_EQ(client_.Put(Path(device, "system"), R"({"timezone":"UTC"})").status, 200);
  const text::Value system = ConfigOf(client_.Get(Path(device, "system")));
  ASSERT_TRUE(system.is_object());
  EXPECT_EQ(system.as_object().size(), 25u);
  EXPECT_EQ(*system.Find("timezone"), text::Value("UTC"));
  EXPECT_EQ(*system.Find("language"), text::Value(""));
  EXPECT_EQ(*system.Find("auto_update"), text::Value(false));

  // Debug fills the gap differently: a switch left out of the body reads "inactive", not an empty
  // string.
  EXPECT_EQ(client_.Put(Path(device, "debug"), R"({"drpr_reporting":"active"})").status, 200);
  const text::Value debug = ConfigOf(client_.Get(Path(device, "debug")));
  ASSERT_TRUE(debug.is_object());
  EXPECT_EQ(*debug.Find("drpr_reporting"), text::Value("active"));
  EXPECT_EQ(*debug.Find("debug_switch"), text::Value("inactive"));

  EXPECT_EQ(client_.Put(Path(device, "up_down"), R"({"setting":"uplink"})").status, 200);
  // The second save must overwrite the first, which leaves a single row with "bidirectional".
  EXPECT_EQ(client_.Put(Path(device, "up_down"), R"({"setting":"bidirectional"})").status, 200);
  auto up_down = db::Find<model::UpDownConfig>(
      *db_, {.where = "`device_id` = ?", .params = {static_cast<std::int64_t>(device)}});
  ASSERT_TRUE(up_down);
  ASSERT_EQ(up_down->size(), 1u);
  EXPECT_EQ(up_down->front().setting, "bidirectional");

  // The number 2, unlike the string "2", is turned into text with six decimals. That text is what
  // gets stored, shown and sent to the board.
  EXPECT_EQ(client_.Put(Path(device, "device_type"), R"({"device_type":2})").status, 200);
  ExpectSameJson(client_.Get(Path(device, "device_type")), R"({"config":{"device_type":"2.000000"}})");
  EXPECT_EQ(SentCommands(board).back(), "AT^DDTC=2.000000");

  EXPECT_EQ(client_.Put(Path(device, "wireless"),
                        R"({"primary_frequency_band":["B1","B3"],"frequency_hopping":true})")
                .status,
            200);
  // A wireless save changes only the members it names, in contrast to system: the bands and the
  // hopping flag of the first save must survive the second.
  EXPECT_EQ(client_.Put(Path(device, "wireless"), R"({"bandwidth":"3M"})").status, 200);
  const text::Value wireless = ConfigOf(client_.Get(Path(device, "wireless")));
  ASSERT_TRUE(wireless.is_object());
  EXPECT_EQ(text::ToJson(*wireless.Find("primary_frequency_band")), R"(["B1","B3"])");
  EXPECT_EQ(*wireless.Find("bandwidth"), text::Value("3M"));
  EXPECT_EQ(*wireless.Find("frequency_hopping"), text::Value(true));

  // 300 does not fit into an address part, which ends at 255. This is refused as bad input with
  // 400, not as a failed save.
  const auto bad_ip = client_.Put(Path(device, "net_setting"), R"({"ip":"192.0.2.300"})");
  EXPECT_EQ(bad_ip.status, 400);
  EXPECT_EQ(bad_ip.body, R"({"error":"Invalid IP address format"})");
  const auto empty = client_.Put(Path(device, "system"), "");
  EXPECT_EQ(empty.status, 400);
}

// The device in the path decides what is written. An id or device_id in the body must neither
// redirect the save nor touch the row it names.
TEST_F(ConfigE2ETest, BodyIdsOfAnotherDeviceChangeOnlyThePathsDevice) {
  test::FakeBoard mine_board("127.0.0.70");
  test::FakeBoard other_board("127.0.0.71");
  const auto mine = AddDevice("board_2.0_mesh", mine_board.ip());
  const auto other = AddDevice("board_2.0_mesh", other_board.ip());
  // Gives the other device real rows, so that a redirected save would show up as a changed value.
  ASSERT_EQ(client_.Put(Path(other, "debug"), R"({"debug_switch":"active"})").status, 200);
  const auto others_debug = RowOf<model::DebugConfig>(other);
  ASSERT_TRUE(others_debug);
  ASSERT_EQ(client_.Put(Path(other, "security"), R"({"encryption_key":"theirs"})").status, 200);
  // The security save above pushed its key to the other board; without this the final count of
  // zero could not hold.
  other_board.ClearRequests();

  // Builds the start of a body that points at the other device, for example "id":4,"device_id":9,
  // to be put before each category's own member.
  const std::string ids = R"("id":)" + std::to_string(others_debug->id) + R"(,"device_id":)" +
                          std::to_string(other);
  for (auto [category, body] :
       {std::pair{"debug", R"("drpr_reporting":"active")"},
        std::pair{"security", R"("encryption_key":"mine")"},
        std::pair{"system", R"("timezone":"Mine")"},
        std::pair{"wireless", R"("bandwidth":"7M")"},
        std::pair{"net_setting", R"("ip":"192.0.2.9")"}}) {
    SCOPED_TRACE(category);
    EXPECT_EQ(client_.Put(Path(mine, category), "{" + ids + "," + body + "}").status, 200);
  }
  EXPECT_EQ(RowOf<model::DebugConfig>(other)->drpr_reporting, "inactive");
  EXPECT_EQ(RowOf<model::DebugConfig>(mine)->drpr_reporting, "active");
  EXPECT_EQ(RowOf<model::SecurityConfig>(other)->encryption_key, "theirs");
  EXPECT_EQ(RowOf<model::SecurityConfig>(mine)->encryption_key, "mine");
  // The other device only ever saved debug and security, so a row in one of these three tables
  // could only come from a redirected save.
  EXPECT_FALSE(RowOf<model::SystemConfig>(other));
  EXPECT_FALSE(RowOf<model::WirelessConfig>(other));
  EXPECT_FALSE(RowOf<model::NetworkConfig>(other));
  EXPECT_EQ(other_board.RequestCount(), 0u);
  // net_setting is last in the loop, so its command is the last one sent. With an ip alone the
  // first argument is 2.
  EXPECT_EQ(SentCommands(mine_board).back(), R"(AT^NETIFCFG=2,"192.0.2.9")");
}

TEST_F(ConfigE2ETest, WirelessUpdateWithAnUnknownMemberChangesNothing) {
  test::FakeBoard board("127.0.0.72");
  const auto device = AddDevice("board_2.0_mesh", board.ip());
  ASSERT_EQ(client_.Put(Path(device, "wireless"), R"({"bandwidth":"5M"})").status, 200);
  // Makes sure a row exists, so the comparison at the end has something to read.
  const auto before = RowOf<model::WirelessConfig>(device);
  ASSERT_TRUE(before);

  const auto reply =
      client_.Put(Path(device, "wireless"), R"({"bandwidth":"10M","enableFEC":true})");
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(reply.body,
            R"({"error":"failed to update wireless configuration: unknown wireless setting \"enableFEC\""})");
  // bandwidth is a known member and comes first in the body, yet it must stay 5M: one unknown
  // member rejects the update as a whole.
  EXPECT_EQ(RowOf<model::WirelessConfig>(device)->bandwidth, "5M");
}

TEST_F(ConfigE2ETest, UnsafeATValuesAreRefusedBeforeAnythingIsStored) {
  test::FakeBoard board("127.0.0.73");
  const auto device = AddDevice("board_1.0_mesh", board.ip());
  // After JSON decoding the key reads k",AT+CFUN=0. Its quote would end a quoted argument and the
  // rest would be read as part of the command line, so the value must be refused before a command
  // is built.
  const auto key = client_.Put(Path(device, "security"), R"({"encryption_key":"k\",AT+CFUN=0"})");
  EXPECT_EQ(key.status, 400);
  // The first two addresses are valid, so the refusal is down to the gateway, whose semicolon does
  // not belong in an address.
  const auto gateway = client_.Put(Path(device, "net_setting"),
                                   R"({"ip":"192.0.2.2","subnet_mask":"255.0.0.0","gateway":"1;x"})");
  EXPECT_EQ(gateway.status, 400);
  // A 400 alone is not enough: nothing may have reached the board, and neither table may hold a
  // row for the device.
  EXPECT_EQ(board.RequestCount(), 0u);
  EXPECT_FALSE(RowOf<model::NetworkConfig>(device));
  EXPECT_FALSE(RowOf<model::SecurityConfig>(device));
}

// Validation only judges the body and needs no device in the path. The cases cover a missing or
// unsupported category, a missing device_id, a port one past 65535, a value list that is
// case-sensitive ("ipsec" passes, "OpenVPN" does not) and values of the wrong JSON type. An empty
// array still counts as an array, but null is no boolean.
TEST_F(ConfigE2ETest, ValidationAnswers400WithTheRefusal) {
  const struct {
    std::string_view body;
    int status;
    std::string_view reply;
  } kCases[] = {
      {R"({"category":"wireless","frequency_band":[]})", 200,
       R"({"message":"Configuration is valid"})"},
      {R"({"category":"security","device_id":5,"ssh_port":22,"vpn_type":"ipsec"})", 200,
       R"({"message":"Configuration is valid"})"},
      {R"({})", 400, R"({"error":"missing required field: category"})"},
      {R"({"category":"device_type"})", 400, R"({"error":"unsupported config category: device_type"})"},
      {R"({"category":"security"})", 400, R"({"error":"missing required field: device_id"})"},
      {R"({"category":"security","device_id":5,"ssh_port":65536})", 400,
       R"({"error":"invalid ssh_port: must be between 1 and 65535"})"},
      {R"({"category":"security","device_id":5,"vpn_type":"OpenVPN"})", 400,
       R"({"error":"invalid vpn_type: must be one of openvpn, ipsec, l2tp, pptp"})"},
      {R"({"category":"system","auto_update":null})", 400,
       R"({"error":"invalid type for auto_update: expected boolean"})"},
      {R"({"category":"wireless","frequency_band":"B1"})", 400,
       R"({"error":"invalid type for frequency_band: expected array"})"},
      {R"({"category":"net_setting","ip":"1.2.3"})", 400,
       R"({"error":"invalid IP address format: 1.2.3"})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.body);
    const auto reply = client_.Post("/api/config/validate", c.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.reply);
  }
  // Looks for the trace of the first case: the server prints the body as map[key:value ...], with
  // the empty array as [].
  EXPECT_NE(server_->Stdout().find("Validating config: map[category:wireless frequency_band:[]]"),
            std::string::npos);
}

// The binder refuses a value of the wrong kind as the caller's input; inside
// a save it is a save failure, which the configuration routes answer with 500.
TEST_F(ConfigE2ETest, ValuesThatDoNotFitTheRecordAnswer500) {
  test::FakeBoard board;
  const auto device = AddDevice("board_2.0_mesh", board.ip());
  // The part that all these messages share. The debug case becomes: invalid debug configuration:
  // failed to unmarshal JSON to struct: invalid value for field "debug_switch": expected a string.
  // The opening words differ by category, with net_state using those of net_setting.
  constexpr std::string_view kUnfit = "failed to unmarshal JSON to struct: invalid value for field";
  const struct {
    std::string_view category;
    std::string_view body;
    std::string error;
  } kCases[] = {
      {"debug", R"({"debug_switch":1})",
       text::Format("invalid debug configuration: %s \"debug_switch\": expected a string", kUnfit)},
      {"system", R"({"timezone":1})",
       text::Format("invalid system configuration: %s \"timezone\": expected a string", kUnfit)},
      {"up_down", R"({"setting":1})",
       text::Format("invalid up-down configuration: %s \"setting\": expected a string", kUnfit)},
      {"security", R"({"encryption_key":1})",
       text::Format("failed to map security config: %s \"encryption_key\": expected a string",
                    kUnfit)},
      {"wireless", R"({"bandwidth":1})",
       text::Format("invalid wireless configuration: %s \"bandwidth\": expected a string", kUnfit)},
      {"net_setting", R"({"gateway":1})",
       text::Format("invalid network setting configuration: %s \"gateway\": expected a string",
                    kUnfit)},
      {"net_state", R"({"ip":1})",
       text::Format("invalid network setting configuration: %s \"ip\": expected a string", kUnfit)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.category);
    const auto reply = client_.Put(Path(device, c.category), c.body);
    EXPECT_EQ(reply.status, 500);
    // The expected body is built with JsonObject because the message has quotes around the field
    // name, which must appear escaped in the reply.
    EXPECT_EQ(reply.body, text::JsonObject().Add("error", c.error).str());
  }
  // Counted once after all cases: a save that fails on its value must not have pushed anything to
  // the board.
  EXPECT_EQ(board.RequestCount(), 0u);
}

}  // namespace
}  // namespace velmora::config_e2e
