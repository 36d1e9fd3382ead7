/*
 * Runs a ConfigService against a temporary database and a fake board, and checks what it returns,
 * what it stores and which AT commands it sends. A test adds a device, may seed typed records or
 * synced DeviceConfig rows for it, then reads through View or writes through Save and SaveError.
 * The outcome is read back from the tables with Rows and RowOf, and from the board with
 * SentCommands. Seeding has to come before the first read or save, because debug, security and
 * wireless saves first read the old view. A debug or security read can itself store a default
 * record, which matters wherever rows are counted. The last test needs no fixture and checks the
 * text form in which JSON values are stored.
 */
#include "internal/service/config/service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "internal/db/record.h"
#include "internal/model/config.h"
#include "internal/model/config_types.h"
#include "internal/model/device.h"
#include "internal/record/record_json.h"
#include "tests/fakes/fake_board.h"
#include "tests/support/temp_database.h"

namespace velmora::service {
namespace {

using test::FakeBoard;
using test::FakeMode;
using Object = text::Value::Object;
using Commands = std::vector<std::string>;

// A text that is not a JSON object records a failure and yields an empty object, so the caller
// still gets something to pass on. EXPECT is used because the fatal ASSERT macros work only in
// functions that return void.
Object Body(std::string_view json) {
  auto parsed = text::ParseJson(json);
  EXPECT_TRUE(parsed && parsed->is_object()) << json;
  return parsed && parsed->is_object() ? parsed->as_object() : Object{};
}

// Key maps compare as values (their key order is fixed anyway).
void ExpectSameJson(const std::string& actual, std::string_view expected) {
  // Parsing both sides makes line breaks and spacing in the expected raw strings irrelevant, while
  // a missing or extra key still fails. The ASSERT lines leave just this helper; the calling test
  // goes on with its next statement.
  auto got = text::ParseJson(actual);
  auto want = text::ParseJson(expected);
  ASSERT_TRUE(got) << actual;
  ASSERT_TRUE(want) << expected;
  EXPECT_EQ(*got, *want) << actual;
}

// Keeps the order in which the board lists its requests, because the tests compare whole command
// sequences. Requests without an AT command are skipped and so do not disturb the expected lists.
Commands SentCommands(const FakeBoard& board) {
  Commands sent;
  for (const auto& request : board.Requests()) {
    if (!request.at_command.empty()) sent.push_back(request.at_command);
  }
  return sent;
}

// googletest builds a new fixture object for each test, so rows, device numbers and board requests
// do not carry over from one test to the next. Inside a table-driven test they do add up, which is
// why the loops create a new device per case.
class ConfigServiceTest : public ::testing::Test {
 protected:
  ConfigServiceTest()
      : configs_(db_.pool(), turns_, {.comm = {.send_timeout = std::chrono::seconds(5)}}) {}

  // Without an address the device is the fixture's own fake board.
  std::uint64_t AddDevice(std::string board_type, std::string ip = {}) {
    // Names are numbered from devices_, giving node-1, node-2 and so on, so devices of one test
    // differ in node_id. The returned id is read from the object after the insert, so this relies
    // on db::Insert writing the generated key back into it.
    model::Device device;
    if (ip.empty()) ip = board_.ip();
    device.node_id = "node-" + std::to_string(++devices_);
    device.name = device.node_id;
    device.board_type = std::move(board_type);
    device.ip = std::move(ip);
    EXPECT_TRUE(db::Insert(db_.pool(), device));
    return device.id;
  }

  // A stored value as the configuration sync writes it; `age` seconds old.
  void AddRow(std::uint64_t device_id, std::string category, std::string key, std::string value,
              int age = 0) {
    // A larger age gives an earlier updated_at: age 60 is older than age 1, whatever the order of
    // insertion. Tests set the two orders apart to show which of them decides when a key has
    // several rows. A failed insert ends this helper but not the test that called it.
    model::DeviceConfig row;
    row.device_id = device_id;
    row.category = std::move(category);
    row.key = std::move(key);
    row.value = std::move(value);
    row.type = "string";
    row.updated_at = platform::Time::Now().Add(-std::chrono::seconds(age));
    row.created_at = row.updated_at;
    ASSERT_TRUE(db::Insert(db_.pool(), row));
  }

  // The streamed message is evaluated only if the expectation fails, so view.error() is not
  // touched on success. On failure an empty text is returned and the caller's comparison runs on
  // it.
  std::string View(std::uint64_t device_id, std::string_view category) {
    auto view = configs_.GetDeviceConfigs(device_id, category);
    EXPECT_TRUE(view) << view.error().message;
    return view ? ToJson(*view) : std::string();
  }

  // Turns the result of a save into plain text: an empty string stands for success. Comparing it
  // with an expected message therefore also fails when a save goes through that should have been
  // refused.
  std::string SaveError(std::uint64_t device_id, std::string_view category, std::string_view body) {
    auto saved = configs_.SaveDeviceConfigs(device_id, category, Body(body));
    return saved ? std::string() : saved.error().message;
  }

  // For saves that must succeed. The failure is not fatal, so the checks that follow still run and
  // can show what was stored.
  void Save(std::uint64_t device_id, std::string_view category, std::string_view body) {
    auto saved = configs_.SaveDeviceConfigs(device_id, category, Body(body));
    EXPECT_TRUE(saved) << saved.error().message;
  }

  // Reads the whole table, across devices, so it also proves that nothing was written for another
  // device. After a failed query it returns an empty vector, but the test has already been marked
  // as failed by then. Callers that index the result count on rows coming back in insertion order.
  template <class T>
  std::vector<T> Rows() {
    auto rows = db::Find<T>(db_.pool());
    EXPECT_TRUE(rows);
    return rows ? *rows : std::vector<T>{};
  }

  // The lookup has two levels: the outer result tells whether the query worked, the inner optional
  // whether a row was found. A query error is reported here, so a nullopt in a passing test means
  // that the device has no row in that table.
  template <class T>
  std::optional<T> RowOf(std::uint64_t device_id) {
    auto row = db::First<T>(db_.pool(), {.where = "`device_id` = ?",
                                         .params = {static_cast<std::int64_t>(device_id)}});
    EXPECT_TRUE(row);
    return row ? *row : std::nullopt;
  }

  FakeBoard board_;
  // configs_ is constructed from the pool and turns_, so both must stay declared above it: members
  // are initialized in declaration order, whatever the constructor lists. Destruction runs the
  // other way round, so the service goes before the database.
  test::TempDatabase db_;
  DeviceTurns turns_;
  ConfigService configs_;
  // Counts the AddDevice calls of one test; it is raised before use, so the first device becomes
  // node-1.
  int devices_ = 0;
};

// The device is looked up before the category is judged: with no device 42, even UART and nope
// report the missing record and not an unknown category. The debug and security tables are checked
// because reads of those two can store a default record, which must not happen for a device that
// does not exist.
TEST_F(ConfigServiceTest, MissingDeviceFailsEveryCategoryAndWritesNothing) {
  for (std::string_view category : {"uart", "debug", "system", "up_down", "security", "wireless",
                                    "device_type", "net_setting", "UART", "nope"}) {
    // Adds the category to failure messages raised in this pass of the loop, so a failing entry
    // can be told from the others.
    SCOPED_TRACE(category);
    auto view = configs_.GetDeviceConfigs(42, category);
    ASSERT_FALSE(view);
    EXPECT_EQ(view.error().message, "failed to get device: record not found");
  }
  EXPECT_TRUE(Rows<model::DebugConfig>().empty());
  EXPECT_TRUE(Rows<model::SecurityConfig>().empty());
}

// Here the device exists, so the lookup passes and the category name itself is judged. Letter case
// counts: uart is known while UART is not. The message repeats the name exactly as it was given.
TEST_F(ConfigServiceTest, CategoriesAreComparedExactly) {
  const auto device = AddDevice("board_2.0_mesh");
  for (std::string_view category : {"UART", "Debug", "net_state", ""}) {
    SCOPED_TRACE(category);
    auto view = configs_.GetDeviceConfigs(device, category);
    ASSERT_FALSE(view);
    EXPECT_EQ(view.error().message, "unknown config category: " + std::string(category));
  }
}

// With neither synced rows nor typed records, the service answers from built-in values. The table
// holds the views that are compared as parsed JSON; system and wireless follow as exact texts,
// because for these the field order is checked too. Debug has its own test, since its first read
// leaves a record behind.
TEST_F(ConfigServiceTest, DeviceWithoutStoredValuesGetsTheBuiltInViews) {
  const auto device = AddDevice("board_2.0_mesh");
  const std::string id = std::to_string(device);
  const struct {
    std::string_view category;
    std::string expected;
  } kCases[] = {
      {"uart",
       R"({"uartMode0":"1","uartMode1":"1","uartMode2":"1","uartPort0":"1024","uartPort1":"1025",
           "uartPort2":"1026","uartBaudrate0":"115200","uartBaudrate1":"115200",
           "uartBaudrate2":"115200","uartIP0":"192.168.1.10","uartIP1":"192.168.1.10",
           "uartIP2":"192.168.1.10","uartDebugPort":"1024"})"},
      {"up_down", R"({"current_setting":""})"},
      {"security", R"({"encryption_algorithm":0,"encryption_key":"","access_password":""})"},
      {"device_type", R"({"device_type":"0","working_type":"","current_type":"0"})"},
      {"net_setting", R"({"ip":"192.168.1.100","subnet_mask":"","gateway":""})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.category);
    ExpectSameJson(View(device, c.category), c.expected);
  }

  // Records keep their declared field order.
  EXPECT_EQ(View(device, "system"),
            R"({"device_id":)" + id +
                R"(,"timezone":"Asia/Shanghai","language":"en_US","auto_update":true,)"
                R"("update_schedule":"daily","log_level":"info","log_retention":30,)"
                R"("backup_enabled":true,"backup_schedule":"daily","backup_retention":30,)"
                R"("remote_access":false,"remote_access_port":22,"remote_access_ssl":false,)"
                R"("snmp_enabled":false,"snmp_community":"corvid","snmp_trap_server":"",)"
                R"("power_management":false,"power_schedule":"","temperature_unit":"celsius",)"
                R"("fan_control":false,"fan_speed_profile":"","led_control":true,)"
                R"("led_brightness":50,"reset_to_defaults":false,"factory_reset":false})");
  // Unlike the system view, the wireless one has just two members that are neither empty, zero nor
  // false: frequency_band, a text that holds an empty JSON list, and bandwidth, which starts at
  // 1.4M. The bandwidth reappears when a first wireless save creates a row from this view.
  EXPECT_EQ(View(device, "wireless"),
            R"({"device_id":)" + id +
                R"(,"ssid":"","password":"","security_type":"","channel":0,"channel_width":0,)"
                R"("transmit_power":0,"hidden_ssid":false,"mac_filtering":false,)"
                R"("mac_filter_list":"","wps_enabled":false,"guest_network":false,)"
                R"("guest_ssid":"","guest_password":"","guest_isolation":false,)"
                R"("band_steering":false,"auto_channel":false,"roaming_enabled":false,)"
                R"("roaming_threshold":0,"frequency_band":"[]","primary_frequency_band":"",)"
                R"("secondary_frequency_band":"","bandwidth":"1.4M","building_chain":"",)"
                R"("frequency_hopping":false})");

  // Only the debug and security reads store a default record.
  EXPECT_EQ(Rows<model::SecurityConfig>().size(), 1u);
  EXPECT_TRUE(Rows<model::SystemConfig>().empty());
  EXPECT_TRUE(Rows<model::WirelessConfig>().empty());
  EXPECT_TRUE(Rows<model::NetworkConfig>().empty());
}

// A non-zero id shows that the returned record was really inserted and not just built for the
// answer. The second read must find that same row: an equal id and a table size of one rule out a
// second insert.
TEST_F(ConfigServiceTest, FirstDebugReadStoresTheInactiveRecordOnce) {
  const auto device = AddDevice("board_2.0_mesh");
  auto first = configs_.GetDeviceConfigs(device, "debug");
  ASSERT_TRUE(first);
  // The pointer leads into the variant held by first, so first has to stay alive and unchanged
  // until the ids are compared further down.
  const auto* record = std::get_if<model::DebugConfig>(&*first);
  ASSERT_NE(record, nullptr);
  EXPECT_NE(record->id, 0u);
  EXPECT_EQ(record->device_id, device);
  EXPECT_EQ(record->debug_switch, "inactive");
  EXPECT_EQ(record->drpr_reporting, "inactive");
  EXPECT_EQ(record->active_escalation_check, "inactive");

  auto second = configs_.GetDeviceConfigs(device, "debug");
  ASSERT_TRUE(second);
  ASSERT_TRUE(std::holds_alternative<model::DebugConfig>(*second));
  EXPECT_EQ(std::get<model::DebugConfig>(*second).id, record->id);
  EXPECT_EQ(Rows<model::DebugConfig>().size(), 1u);
}

// Typed records are inserted directly, and the device has no synced rows. System and wireless
// views are then the full record, equal to its own JSON text. The other three are cut down to a
// few keys, and for this board security also repeats the key as access_password, so k1 appears
// twice.
TEST_F(ConfigServiceTest, StoredTypedRecordsAreTheViews) {
  const auto device = AddDevice("board_1.0_mesh");
  model::SystemConfig system;
  system.device_id = device;
  system.timezone = "UTC";
  ASSERT_TRUE(db::Insert(db_.pool(), system));
  model::UpDownConfig up_down;
  up_down.device_id = device;
  up_down.current_setting = "4D1U";
  ASSERT_TRUE(db::Insert(db_.pool(), up_down));
  model::SecurityConfig security{.device_id = device, .encryption_algorithm = 3,
                                 .encryption_key = "k1"};
  ASSERT_TRUE(db::Insert(db_.pool(), security));
  model::NetworkConfig network{.device_id = device, .ip = "10.1.1.2", .subnet_mask = "255.0.0.0",
                               .gateway = "10.1.1.1"};
  ASSERT_TRUE(db::Insert(db_.pool(), network));
  model::WirelessConfig wireless;
  wireless.device_id = device;
  wireless.bandwidth = "20M";
  wireless.SetFrequencyBandArray({"B1"});
  ASSERT_TRUE(db::Insert(db_.pool(), wireless));

  EXPECT_EQ(View(device, "system"), record::ToJson(system));
  EXPECT_EQ(View(device, "wireless"), record::ToJson(wireless));
  ExpectSameJson(View(device, "up_down"), R"({"current_setting":"4D1U"})");
  ExpectSameJson(View(device, "security"),
                 R"({"encryption_algorithm":3,"encryption_key":"k1","access_password":"k1"})");
  ExpectSameJson(View(device, "net_setting"),
                 R"({"ip":"10.1.1.2","subnet_mask":"255.0.0.0","gateway":"10.1.1.1"})");
}

// Once a category has synced rows, its view consists of those rows, with no defaults filled in:
// uart shows two keys instead of thirteen. Known keys are renamed, such as uart_ip_0 to uartIP0
// and interface_4_master_ip to ip, while mtu passes through unchanged. device_version is shown a
// second time as version. Of two timezone rows aged 60 and 1 seconds, the younger one, new, is
// shown.
TEST_F(ConfigServiceTest, SyncedRowsAreTheViewsNewestFirst) {
  const auto device = AddDevice("board_2.0_mesh");
  AddRow(device, "system", "timezone", "old", 60);
  AddRow(device, "system", "timezone", "new", 1);
  AddRow(device, "system", "device_version", "v2.1");
  AddRow(device, "uart", "uart_ip_0", "10.9.9.9");
  AddRow(device, "uart", "uart_debug_port", "7");
  AddRow(device, "device_type", "device_type", "1", 30);
  AddRow(device, "device_type", "device_type", "2", 2);
  AddRow(device, "net_setting", "interface_4_master_ip", "10.2.2.2");
  AddRow(device, "net_setting", "interface_4_gateway", "10.2.2.1");
  AddRow(device, "net_setting", "mtu", "1500");
  AddRow(device, "wireless", "bandwidth", "5M", 9);
  AddRow(device, "wireless", "bandwidth", "10M", 3);
  AddRow(device, "wireless", "frequency_hopping", "true");
  // These two rows separate insertion order from age. The value second is inserted last but dated
  // 100 seconds back, so a newest-first reading would show first.
  AddRow(device, "debug", "elog", "first");
  AddRow(device, "debug", "elog", "second", 100);  // plain reading: the later row wins

  ExpectSameJson(View(device, "system"),
                 R"({"timezone":"new","device_version":"v2.1","version":"v2.1"})");
  ExpectSameJson(View(device, "uart"), R"({"uartIP0":"10.9.9.9","uartDebugPort":"7"})");
  ExpectSameJson(View(device, "device_type"), R"({"device_type":"2"})");
  ExpectSameJson(View(device, "net_setting"),
                 R"({"ip":"10.2.2.2","gateway":"10.2.2.1","mtu":"1500"})");
  ExpectSameJson(View(device, "wireless"), R"({"bandwidth":"10M","frequency_hopping":"true"})");
  ExpectSameJson(View(device, "debug"), R"({"elog":"second"})");
  // The synced rows answered the debug read, so the default record that an empty device would get
  // is not stored.
  EXPECT_TRUE(Rows<model::DebugConfig>().empty());
}

// tdd_config drives three keys. A number becomes an integer tdd plus a description: 2 gives 4D1U,
// 0 gives 2D3U, and a number without a name, such as 9, gives Unknown(9). A text like x stays a
// text, gets no description and is used as current_setting itself. A synced tdd_description wins
// over the derived one and is copied to current_setting. Without tdd_config the view falls back to
// current_setting alone, and slot is left out.
TEST_F(ConfigServiceTest, UpDownRowsDeriveTheTddKeys) {
  // Two expected texts use the raw string delimiter j, because Unknown(9) is followed directly by
  // a quote, and that pair of characters would end a plain raw string.
  const struct {
    std::vector<std::pair<std::string, std::string>> rows;
    std::string expected;
  } kCases[] = {
      {{{"tdd_config", "2"}}, R"({"tdd":2,"tdd_description":"4D1U","current_setting":"4D1U"})"},
      {{{"tdd_config", "0"}}, R"({"tdd":0,"tdd_description":"2D3U","current_setting":"2D3U"})"},
      {{{"tdd_config", "9"}},
       R"j({"tdd":9,"tdd_description":"Unknown(9)","current_setting":"Unknown(9)"})j"},
      {{{"tdd_config", "-1"}},
       R"j({"tdd":-1,"tdd_description":"Unknown(-1)","current_setting":"Unknown(-1)"})j"},
      {{{"tdd_config", "x"}}, R"({"tdd":"x","current_setting":"x"})"},
      {{{"tdd_config", "1"}, {"tdd_description", "custom"}, {"slot", "3"}},
       R"({"tdd":1,"tdd_description":"custom","current_setting":"custom","slot":"3"})"},
      {{{"slot", "3"}}, R"({"current_setting":""})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.expected);
    // A new device per case keeps the rows of earlier cases out of the view.
    const auto device = AddDevice("board_2.0_mesh");
    for (const auto& [key, value] : c.rows) AddRow(device, "up_down", key, value);
    ExpectSameJson(View(device, "up_down"), c.expected);
  }
}

// The stored algorithm text is turned into a number, and a name such as aes, which is not a
// number, reads as 0. On the 2.0 mesh board encryption_key is repeated as access_password, so abc
// appears under both, unless a row supplies its own password. The 1.0 star board shows the key
// without that copy.
TEST_F(ConfigServiceTest, SecurityRowsByBoardType) {
  const struct {
    std::string board_type;
    std::vector<std::pair<std::string, std::string>> rows;
    std::string expected;
  } kCases[] = {
      {"board_2.0_mesh", {{"encryption_algorithm", "aes"}}, R"({"encryption_algorithm":0})"},
      {"board_2.0_mesh",
       {{"encryption_algorithm", "2"}, {"encryption_key", "abc"}},
       R"({"encryption_algorithm":2,"encryption_key":"abc","access_password":"abc"})"},
      {"board_2.0_mesh",
       {{"encryption_key", "abc"}, {"access_password", "own"}},
       R"({"encryption_key":"abc","access_password":"own"})"},
      {"board_2.0_mesh", {{"encryption_key", ""}}, R"({"encryption_key":""})"},
      {"board_1.0_star", {{"encryption_key", "abc"}}, R"({"encryption_key":"abc"})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.board_type + " " + c.expected);
    const auto device = AddDevice(c.board_type);
    for (const auto& [key, value] : c.rows) AddRow(device, "security", key, value);
    ExpectSameJson(View(device, "security"), c.expected);
  }
  // None of these reads stored a default security record, since synced rows were there to answer
  // them.
  EXPECT_TRUE(Rows<model::SecurityConfig>().empty());
}

// For board_fpga the security view is built from the net_setting rows dataEncryptionMode and
// dataEncryptionKey, and a row of the security category has no effect. The mode is shown as a
// number: 3 for the text 3, and 0 for high, which cannot be read as one. A key without a row is
// left out of the view.
TEST_F(ConfigServiceTest, FPGASecurityComesFromTheBoardSettings) {
  const auto device = AddDevice("board_fpga");
  AddRow(device, "net_setting", "dataEncryptionMode", "3");
  AddRow(device, "net_setting", "dataEncryptionKey", "secret");
  AddRow(device, "security", "encryption_key", "ignored");
  ExpectSameJson(View(device, "security"), R"({"dataEncryptionMode":3,"dataEncryptionKey":"secret"})");

  const auto other = AddDevice("board_fpga");
  AddRow(other, "net_setting", "dataEncryptionMode", "high");
  ExpectSameJson(View(other, "security"), R"({"dataEncryptionMode":0})");
}

// Whole objects are compared, so both the set of keys and the kind of each value are fixed: an
// empty text, a 0 and a false are not interchangeable. linkSnrThreshold is the one number that
// does not start at 0.
TEST_F(ConfigServiceTest, FPGAWirelessDefaultHasExactly32Keys) {
  const auto device = AddDevice("board_fpga");
  ExpectSameJson(View(device, "wireless"),
                 R"({"freq":"","bandwidth":"","power":"","freqMode":"","freqDefault":"","span":"",
                     "hopMode":"","hopPattern":"","pwAtten1":"","pwAtten2":"",
                     "smartFreqModeSwitchSpeedLevel":"","linkQuality":0,"signalStrength":0,
                     "noiseLevel":0,"snr":0,"operatingFreq":0,"hopInterval":0,"rfDisable":0,
                     "stdmaMode":0,"linkSnrThreshold":-10,"frequencyHopping":false,
                     "enableHeterogeneousNetwork":false,"enableFEC":false,"enableLowDelay":false,
                     "enableBurstAggregation":false,"enableBeamForming":false,
                     "enableRssiCtrl":false,"enableRangeAdaptive":false,
                     "adaptiveFreqHopping":false,"primaryFrequencyBand":[],
                     "secondaryFrequencyBand":[],"advancedFeatures":{}})");
}

// Boolean switches depend on both the name and the text of a row. Enable FEC is true for Yes but
// false for yes or on, and enable_low_delay is true for 1 but false for Yes. Some rows produce two
// keys: bandwidth also fills span, while frequency and frequency_hopping keep their own name
// beside the view name. Names without a mapping, such as enable_fec, pass through as text.
TEST_F(ConfigServiceTest, FPGAWirelessRowsBecomeViewKeys) {
  // Band lists accept a JSON array of texts or a comma list whose parts are trimmed, so " B1 , B3
  // " gives B1 and B3. [1,2] is valid JSON but holds no texts, so it is split at the comma into
  // "[1" and "2]". The text null becomes a JSON null. The primary and secondary lists appear under
  // two names, frequency_band under one.
  const struct {
    std::vector<std::pair<std::string, std::string>> rows;
    std::string expected;
  } kCases[] = {
      {{{"Enable FEC", "Yes"}}, R"({"enableFEC":true})"},
      {{{"Enable FEC", "yes"}}, R"({"enableFEC":false})"},
      {{{"Enable FEC", "on"}}, R"({"enableFEC":false})"},
      {{{"enable_low_delay", "Yes"}}, R"({"enableLowDelay":false})"},
      {{{"enable_low_delay", "1"}}, R"({"enableLowDelay":true})"},
      {{{"Low Delay", "1"}}, R"({"enableLowDelay":true})"},
      {{{"frequency_hopping", "true"}}, R"({"frequencyHopping":true,"frequency_hopping":"true"})"},
      {{{"bandwidth", "20M"}}, R"({"bandwidth":"20M","span":"20M"})"},
      {{{"frequency", "5800"}}, R"({"freq":"5800","frequency":"5800"})"},
      {{{"primary_frequency_bands", " B1 , B3 "}},
       R"({"primaryFrequencyBand":["B1","B3"],"primary_frequency_bands":["B1","B3"]})"},
      {{{"secondary_frequency_bands", R"(["B5"])"}},
       R"({"secondaryFrequencyBand":["B5"],"secondary_frequency_bands":["B5"]})"},
      {{{"frequency_band", "B1,B3"}}, R"({"frequency_band":["B1","B3"]})"},
      {{{"frequency_band", "B5"}}, R"({"frequency_band":["B5"]})"},
      {{{"frequency_band", "null"}}, R"({"frequency_band":null})"},
      {{{"frequency_band", "[1,2]"}}, R"({"frequency_band":["[1","2]"]})"},
      {{{"frequency_band", ""}}, R"({})"},
      {{{"dataEncryptionKey", "k"}, {"ip", "10.0.0.9"}, {"enable_fec", "1"}},
       R"({"dataEncryptionKey":"k","ip":"10.0.0.9","enable_fec":"1"})"},
      {{{"Link SNR Threshold", "-7"}, {"hop_mode", "fast"}},
       R"({"linkSnrThreshold":"-7","hopMode":"fast"})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.expected);
    const auto device = AddDevice("board_fpga");
    // The rows go into net_setting although the wireless view is read: for this board type both
    // kinds of setting come from that one category.
    for (const auto& [key, value] : c.rows) AddRow(device, "net_setting", key, value);
    ExpectSameJson(View(device, "wireless"), c.expected);
  }
}

// A different letter case or a trailing space is enough to miss the FPGA branch. Such a device
// gets the typed WirelessConfig, so the variant's alternative is what tells the two branches
// apart.
TEST_F(ConfigServiceTest, BoardTypeMustBeExactlyFPGAForTheFPGAView) {
  for (std::string board_type : {"Board_FPGA", "board_fpga "}) {
    SCOPED_TRACE(board_type);
    const auto device = AddDevice(board_type);
    auto view = configs_.GetDeviceConfigs(device, "wireless");
    ASSERT_TRUE(view);
    EXPECT_TRUE(std::holds_alternative<model::WirelessConfig>(*view));
  }
}

// The overview is built from model::Config rows, a different table from the synced DeviceConfig
// rows used above. When a key occurs twice in a category the later row replaces the earlier one,
// so ip ends up as 2. A device that does not exist gives an empty overview and no error, unlike
// GetDeviceConfigs.
TEST_F(ConfigServiceTest, OverviewGroupsConfigRowsByCategory) {
  const auto device = AddDevice("board_2.0_mesh");
  for (auto [category, key, value] : {std::tuple{"net", "ip", "1"}, std::tuple{"net", "ip", "2"},
                                      std::tuple{"radio", "power", "20"}}) {
    model::Config row;
    row.device_id = device;
    row.category = category;
    row.key = key;
    row.value = value;
    ASSERT_TRUE(db::Insert(db_.pool(), row));
  }
  auto overview = configs_.GetDeviceConfigOverview(device);
  ASSERT_TRUE(overview);
  // The outer parentheses are needed: the preprocessor does not see braces as grouping, so the
  // commas inside the value would otherwise split the macro arguments.
  EXPECT_EQ(*overview, (ConfigOverview{{"net", {{"ip", "2"}}}, {"radio", {{"power", "20"}}}}));
  auto none = configs_.GetDeviceConfigOverview(999);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// Two templates share the category radio, which must be listed once, and asking for its template
// returns the one inserted first. A category without a template is an error, not an empty result,
// and Radio does not match radio.
TEST_F(ConfigServiceTest, CategoriesAndTemplatesComeFromTheTemplateTable) {
  auto empty = configs_.GetConfigCategories();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  auto missing = configs_.GetConfigTemplate("radio");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "record not found");

  for (auto [category, name] : {std::pair{"radio", "first"}, std::pair{"radio", "second"},
                                std::pair{"net", "only"}}) {
    model::ConfigTemplate row;
    row.category = category;
    row.name = name;
    ASSERT_TRUE(db::Insert(db_.pool(), row));
  }
  auto categories = configs_.GetConfigCategories();
  ASSERT_TRUE(categories);
  // Sorted so that the comparison does not depend on the order in which the service lists the
  // categories.
  std::sort(categories->begin(), categories->end());
  EXPECT_EQ(*categories, (std::vector<std::string>{"net", "radio"}));
  auto found = configs_.GetConfigTemplate("radio");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "first");
  EXPECT_FALSE(configs_.GetConfigTemplate("Radio"));
}

// uart is a known category for reading but is refused here, with the same message as a misspelled
// name. The device exists, so the refusal comes from the category alone, and no row may be left
// behind.
TEST_F(ConfigServiceTest, SaveRefusesReadOnlyAndUnknownCategories) {
  const auto device = AddDevice("board_2.0_mesh");
  for (std::string_view category : {"uart", "Wireless", "", "net_state"}) {
    SCOPED_TRACE(category);
    EXPECT_EQ(SaveError(device, category, R"({"a":"b"})"),
              "unsupported config category: " + std::string(category));
  }
  EXPECT_TRUE(Rows<model::DeviceConfig>().empty());
}

// Debug, security and wireless saves merge the body over the old view, so they read it first and
// fail on the missing device; the message shows the chain of steps. A system save needs no old
// view and does not look the device up, so a record for id 77 is stored without a device.
TEST_F(ConfigServiceTest, SavesOfMissingDevicesFailOnlyWhereTheOldViewIsRead) {
  for (auto [category, text] :
       {std::pair{"debug", "failed to get old debug config: failed to get device: record not found"},
        std::pair{"security",
                  "failed to get old security config: failed to get device: record not found"},
        std::pair{"wireless",
                  "failed to get old wireless config: failed to get device: record not found"}}) {
    SCOPED_TRACE(category);
    EXPECT_EQ(SaveError(77, category, "{}"), text);
  }
  Save(77, "system", R"({"timezone":"UTC"})");
  ASSERT_TRUE(RowOf<model::SystemConfig>(77));
}

// A system save does not merge. After the second body, which names just language, timezone is
// empty: neither the earlier UTC nor the built-in Asia/Shanghai is put in its place. The record is
// still replaced in place, so the table keeps one row.
TEST_F(ConfigServiceTest, SystemAndNetworkSavesStoreOnlyWhatIsGiven) {
  const auto device = AddDevice("board_2.0_mesh");
  Save(device, "system", R"({"timezone":"UTC","log_retention":7})");
  auto system = RowOf<model::SystemConfig>(device);
  ASSERT_TRUE(system);
  model::SystemConfig expected{.device_id = device, .timezone = "UTC"};
  expected.log_retention = 7;
  EXPECT_EQ(record::ToJson(*system), record::ToJson(expected));

  Save(device, "system", R"({"language":"de"})");  // replaces the whole record
  system = RowOf<model::SystemConfig>(device);
  ASSERT_TRUE(system);
  EXPECT_EQ(system->timezone, "");
  EXPECT_EQ(system->language, "de");
  EXPECT_EQ(Rows<model::SystemConfig>().size(), 1u);

  // rfind with start position 0 can match only at the beginning, so this is a prefix check. The
  // rest of the message comes from the JSON decoding and is left open. The body fails because
  // log_retention is given as text where the record has a number.
  EXPECT_EQ(SaveError(device, "system", R"({"log_retention":"7"})").rfind(
                "invalid system configuration: failed to unmarshal JSON to struct: ", 0),
            0u);

  Save(device, "net_setting", R"({"ip":"10.0.0.1"})");
  auto network = RowOf<model::NetworkConfig>(device);
  ASSERT_TRUE(network);
  EXPECT_EQ(network->ip, "10.0.0.1");
  EXPECT_EQ(network->subnet_mask, "");
  EXPECT_EQ(network->gateway, "");
}

// A debug save merges over the old view. The first save reads that view, which stores the inactive
// default record, and then updates this same record: one row, with the two fields not given still
// inactive. The second save changes drpr_reporting and keeps debug_switch active.
TEST_F(ConfigServiceTest, DebugSaveReplacesTheRecordOrAddsOneForSyncedValues) {
  const auto device = AddDevice("board_2.0_mesh");
  Save(device, "debug", R"({"debug_switch":"active"})");
  auto rows = Rows<model::DebugConfig>();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].debug_switch, "active");
  EXPECT_EQ(rows[0].drpr_reporting, "inactive");
  EXPECT_EQ(rows[0].active_escalation_check, "inactive");

  Save(device, "debug", R"({"drpr_reporting":"active"})");
  rows = Rows<model::DebugConfig>();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].debug_switch, "active");
  EXPECT_EQ(rows[0].drpr_reporting, "active");

  // With a synced debug row the old view does not come from a typed record, and none is stored by
  // reading it. The save therefore adds a new record, and fields the body leaves out stay empty
  // instead of inactive.
  const auto synced = AddDevice("board_2.0_mesh");
  AddRow(synced, "debug", "elog_state", "on");
  Save(synced, "debug", R"({"debug_switch":"active"})");
  rows = Rows<model::DebugConfig>();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].device_id, synced);
  EXPECT_EQ(rows[1].debug_switch, "active");
  EXPECT_EQ(rows[1].drpr_reporting, "");
}

// The device passed to the save decides which rows are written. Each body also carries the other
// device's ids, and the tables must show that they had no effect in any of the seven categories
// saved for mine.
TEST_F(ConfigServiceTest, BodyIdsNeverSelectAnotherDevicesRows) {
  const auto mine = AddDevice("board_2.0_mesh");
  const auto other = AddDevice("board_2.0_mesh");
  ASSERT_TRUE(configs_.GetDeviceConfigs(other, "debug"));  // stores the other's record
  // Copied out of the temporary vector that Rows returns, which is gone after this statement. The
  // copy serves as the state that the other device's record must still have at the end.
  const auto others_record = Rows<model::DebugConfig>().at(0);
  Save(other, "system", R"({"timezone":"Other"})");

  // A piece of JSON without braces, to be put at the start of each body. Device_ID is there as
  // well because member names are matched without regard to letter case, so this spelling could
  // reach the same field.
  const std::string ids = R"("id":)" + std::to_string(others_record.id) + R"(,"device_id":)" +
                          std::to_string(other) + R"(,"Device_ID":)" + std::to_string(other);
  Save(mine, "debug", "{" + ids + R"(,"debug_switch":"active"})");
  Save(mine, "system", "{" + ids + R"(,"timezone":"Mine"})");
  Save(mine, "security", "{" + ids + R"(,"encryption_key":"mine"})");
  Save(mine, "net_setting", "{" + ids + R"(,"ip":"10.0.0.1"})");
  Save(mine, "up_down", "{" + ids + R"(,"setting":"x"})");
  Save(mine, "wireless", "{" + ids + R"(,"bandwidth":"5M"})");
  Save(mine, "wireless", "{" + ids + R"(,"bandwidth":"10M"})");  // the update path
  Save(mine, "device_type", "{" + ids + R"(,"working_type":"1"})");

  const auto debug = Rows<model::DebugConfig>();
  ASSERT_EQ(debug.size(), 2u);
  EXPECT_EQ(record::ToJson(debug[0]), record::ToJson(others_record));
  EXPECT_EQ(debug[1].device_id, mine);
  EXPECT_EQ(RowOf<model::SystemConfig>(other)->timezone, "Other");
  EXPECT_EQ(RowOf<model::SystemConfig>(mine)->timezone, "Mine");
  EXPECT_EQ(RowOf<model::SecurityConfig>(mine)->encryption_key, "mine");
  EXPECT_FALSE(RowOf<model::SecurityConfig>(other));
  EXPECT_FALSE(RowOf<model::NetworkConfig>(other));
  EXPECT_FALSE(RowOf<model::UpDownConfig>(other));
  EXPECT_FALSE(RowOf<model::WirelessConfig>(other));
  EXPECT_EQ(RowOf<model::WirelessConfig>(mine)->bandwidth, "10M");
  // A device_type save stores a row per body member. One row named working_type means that the id
  // members were dropped and not stored as settings.
  const auto device_type = Rows<model::DeviceConfig>();
  ASSERT_EQ(device_type.size(), 1u);
  EXPECT_EQ(device_type[0].device_id, mine);
  EXPECT_EQ(device_type[0].key, "working_type");
}

// Names are matched in any letter case: none is 0, snow3g 1, aes 2 and zuc 3. Numbers and numeric
// texts are taken as the code, and a fraction is cut off, so 2.9 becomes 2. An unknown name or a
// boolean fails the save. Errors are compared as prefixes, so the last entry fixes just the start
// of its message.
TEST_F(ConfigServiceTest, SecurityAlgorithmIsStoredAsItsCode) {
  const struct {
    std::string_view body;
    std::int64_t code;
    std::string_view error;
  } kCases[] = {
      {R"({"encryption_algorithm":"AES"})", 2, ""},
      {R"({"encryption_algorithm":"snow3g"})", 1, ""},
      {R"({"encryption_algorithm":"Zuc"})", 3, ""},
      {R"({"encryption_algorithm":"none"})", 0, ""},
      {R"({"encryption_algorithm":"3"})", 3, ""},
      {R"({"encryption_algorithm":3})", 3, ""},
      {R"({"encryption_algorithm":2.9})", 2, ""},
      {R"({"encryption_algorithm":"rc4"})", 0,
       "failed to map security config: invalid encryption_algorithm value: rc4"},
      {R"({"encryption_algorithm":true})", 0,
       "failed to map security config: invalid type for encryption_algorithm: bool"},
      {R"({"encryption_key":5})", 0, "failed to map security config: failed to unmarshal"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.body);
    const auto device = AddDevice("board_fpga");  // nothing is sent to an FPGA board
    const std::string error = SaveError(device, "security", c.body);
    auto stored = RowOf<model::SecurityConfig>(device);
    ASSERT_TRUE(stored);  // the default record of the old view's read
    if (c.error.empty()) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(stored->encryption_algorithm, c.code);
    } else {
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
      EXPECT_EQ(stored->encryption_algorithm, 0);
    }
  }
}

// A 0 or an empty text given by the caller counts as a value and overwrites what is stored.
// Leaving a member out is different: the save that names just the algorithm keeps k2 from the save
// before it.
TEST_F(ConfigServiceTest, SecuritySaveWritesZeroAndEmptyValuesToo) {
  const auto device = AddDevice("board_fpga");
  Save(device, "security", R"({"encryption_algorithm":"aes","encryption_key":"k1"})");
  Save(device, "security", R"({"encryption_algorithm":0,"encryption_key":""})");
  auto stored = RowOf<model::SecurityConfig>(device);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->encryption_algorithm, 0);
  EXPECT_EQ(stored->encryption_key, "");

  Save(device, "security", R"({"encryption_key":"k2"})");  // the algorithm stays as stored
  Save(device, "security", R"({"encryption_algorithm":"zuc"})");
  stored = RowOf<model::SecurityConfig>(device);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->encryption_algorithm, 3);
  EXPECT_EQ(stored->encryption_key, "k2");
}

// Both spellings in the second body address encryption_key and replace the stored k1. They differ
// first in their second letter, where N sorts before n, so the value k3 is applied last. The
// algorithm is not in the body and stays at 2, the code of aes.
TEST_F(ConfigServiceTest, KeysDifferingInLetterCaseKeepTheCallersLastOverTheStoredOne) {
  const auto device = AddDevice("board_fpga");
  Save(device, "security", R"({"encryption_algorithm":"aes","encryption_key":"k1"})");
  // "ENCRYPTION_KEY" sorts before "Encryption_Key": the later one decides.
  Save(device, "security", R"({"ENCRYPTION_KEY":"k2","Encryption_Key":"k3"})");
  auto stored = RowOf<model::SecurityConfig>(device);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->encryption_algorithm, 2);
  EXPECT_EQ(stored->encryption_key, "k3");
}

// The key mode already has two rows. The save changes the first of them and leaves the other, with
// its value older, as it is. The two new keys are then appended in the key order of the body
// object, extra before more, which makes four rows.
TEST_F(ConfigServiceTest, DeviceTypeSaveUpdatesTheFirstRowOfAKeyAndAddsTheRestTogether) {
  const auto device = AddDevice("board_fpga");
  AddRow(device, "device_type", "mode", "old", 10);
  AddRow(device, "device_type", "mode", "older", 20);
  Save(device, "device_type", R"({"mode":"new","extra":"x","more":"y"})");
  const auto rows = Rows<model::DeviceConfig>();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].value, "new");
  EXPECT_EQ(rows[1].value, "older");
  EXPECT_EQ(rows[2].key, "extra");
  EXPECT_EQ(rows[3].key, "more");
}

// The algorithm goes out first as AT^DCIAC, taken from the old view if the body has none, hence
// the 0 in several cases. The key follows by board family. The 1.0 star board gets AT^DAPI between
// AT+CFUN=0 and AT+CFUN=1, the 2.0 boards get AT^DAPI alone, and both skip it when no key is
// given. The 1.0 mesh board gets AT+CONFIG with algorithm and key in one command, sent even
// without a key. board_fpga gets nothing.
TEST_F(ConfigServiceTest, SecurityPushByBoardFamily) {
  const struct {
    std::string board_type;
    std::string body;
    Commands sent;
  } kCases[] = {
      {"board_1.0_star", R"({"encryption_algorithm":"AES","encryption_key":"k1"})",
       {"AT^DCIAC=2", "AT+CFUN=0", "AT^DAPI=\"k1\"", "AT+CFUN=1"}},
      {"board_1.0_star", R"({"encryption_algorithm":1})", {"AT^DCIAC=1"}},
      {"board_1.0_mesh", R"({"encryption_algorithm":2})", {"AT^DCIAC=2", "AT+CONFIG=0,0,0,0,2,"}},
      {"board_1.0_mesh", R"({"encryption_algorithm":"AES","encryption_key":"k1"})",
       {"AT^DCIAC=2", "AT+CONFIG=0,0,0,0,2,k1"}},
      {"", R"({"encryption_key":"k1"})", {"AT^DCIAC=0", "AT+CONFIG=0,0,0,0,0,k1"}},
      {"board_2.0_mesh", R"({"encryption_algorithm":"zuc","encryption_key":"k1"})",
       {"AT^DCIAC=3", "AT^DAPI=\"k1\""}},
      {"board_2.0_mesh", R"({"encryption_algorithm":"zuc"})", {"AT^DCIAC=3"}},
      {"board_2.0_star", R"({"encryption_key":"k1"})", {"AT^DCIAC=0", "AT^DAPI=\"k1\""}},
      {"board_2.0_star_2w_600", R"({"encryption_key":"k1"})", {"AT^DCIAC=0", "AT^DAPI=\"k1\""}},
      {"board_fpga", R"({"encryption_algorithm":"AES","encryption_key":"k1"})", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.board_type + " " + c.body);
    // Hides nothing that the case needs: this board belongs to one pass of the loop, so its
    // request list holds the commands of this case alone. The device has to be given its address,
    // or the pushes would go to the fixture's board.
    FakeBoard board;
    const auto device = AddDevice(c.board_type, board.ip());
    Save(device, "security", c.body);
    EXPECT_EQ(SentCommands(board), c.sent);
  }
}

// The stored algorithm is 3 and the body brings just a key, so the push must send 3 again. Sending
// 0 would set the board to something other than what the record says.
TEST_F(ConfigServiceTest, SecurityPushTakesTheOldAlgorithmWhenNoneIsGiven) {
  FakeBoard board;
  const auto device = AddDevice("board_2.0_mesh", board.ip());
  model::SecurityConfig stored{.device_id = device, .encryption_algorithm = 3,
                               .encryption_key = "old"};
  ASSERT_TRUE(db::Insert(db_.pool(), stored));
  Save(device, "security", R"({"encryption_key":"new"})");
  EXPECT_EQ(SentCommands(board), (Commands{"AT^DCIAC=3", "AT^DAPI=\"new\""}));
}

// If AT+CFUN=0 fails, neither the key nor AT+CFUN=1 is sent. Once it has succeeded, AT+CFUN=1
// follows even when the key command fails, so the board is switched back. A failed AT^DCIAC comes
// before the wrapped part and does not stop it.
TEST_F(ConfigServiceTest, FlightModeWrapStopsAfterAFailedStartAndAlwaysEnds) {
  const struct {
    std::string failing;
    Commands sent;
  } kCases[] = {
      {"AT+CFUN=0", {"AT^DCIAC=0", "AT+CFUN=0"}},
      {"AT^DAPI=\"k1\"", {"AT^DCIAC=0", "AT+CFUN=0", "AT^DAPI=\"k1\"", "AT+CFUN=1"}},
      {"AT^DCIAC=0", {"AT^DCIAC=0", "AT+CFUN=0", "AT^DAPI=\"k1\"", "AT+CFUN=1"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.failing);
    FakeBoard board;
    // Closes the connection early for the one command named by the case and answers the others.
    // The board still lists the request that failed, which is why the failing command appears in
    // the expected sequence. The hook must be in place before the save, since the save does the
    // sending.
    board.SetModeHook([&](const test::FakeRequest& request, std::size_t) {
      return request.at_command == c.failing ? FakeMode::kCloseEarly : FakeMode::kAnswer;
    });
    const auto device = AddDevice("board_1.0_star", board.ip());
    Save(device, "security", R"({"encryption_key":"k1"})");  // a failed push leaves the save good
    EXPECT_EQ(SentCommands(board), c.sent);
    EXPECT_EQ(RowOf<model::SecurityConfig>(device)->encryption_key, "k1");
  }
}

// The setting is stored as given, while a command is sent only for the exact names uplink,
// downlink and bidirectional, as 1, 2 and 3. Uplink with a capital letter is therefore saved but
// not pushed. The second save replaces the row, so the earlier current_setting of a is gone, yet
// created_at is still filled in.
TEST_F(ConfigServiceTest, UpDownSaveKeepsOneRowAndPushesKnownSettings) {
  const struct {
    std::string setting;
    Commands sent;
  } kCases[] = {
      {"uplink", {"AT^DTC=1"}},
      {"downlink", {"AT^DTC=2"}},
      {"bidirectional", {"AT^DTC=3"}},
      {"Uplink", {}},
      {"", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.setting);
    FakeBoard board;
    const auto device = AddDevice("board_2.0_mesh", board.ip());
    Save(device, "up_down", R"({"setting":")" + c.setting + R"(","current_setting":"a"})");
    Save(device, "up_down", R"({"setting":")" + c.setting + R"("})");
    // Both saves push, even though the setting did not change between them, so the expected
    // commands appear twice.
    Commands twice = c.sent;
    twice.insert(twice.end(), c.sent.begin(), c.sent.end());
    EXPECT_EQ(SentCommands(board), twice);
    // Filtered by device because the table also holds the rows of the earlier cases; a whole-table
    // count would grow with each pass.
    auto rows = db::Find<model::UpDownConfig>(
        db_.pool(), {.where = "`device_id` = ?", .params = {static_cast<std::int64_t>(device)}});
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front().setting, c.setting);
    EXPECT_EQ(rows->front().current_setting, "");
    EXPECT_FALSE(rows->front().created_at.IsZero());
  }
}

// The command depends on which fields the body holds. Address, mask and gateway give the form
// starting with 4, address and mask the form with 3, and the address alone the form with 2. A
// gateway without a mask is left out of the command, and without an address nothing is sent.
TEST_F(ConfigServiceTest, NetworkPushByGivenFields) {
  const struct {
    std::string body;
    Commands sent;
  } kCases[] = {
      {R"({"ip":"10.0.0.2","subnet_mask":"255.255.255.0","gateway":"10.0.0.1"})",
       {R"(AT^NETIFCFG=4,"10.0.0.2","255.255.255.0","10.0.0.1")"}},
      {R"({"ip":"10.0.0.2","subnet_mask":"255.255.255.0"})",
       {R"(AT^NETIFCFG=3,"10.0.0.2","255.255.255.0")"}},
      {R"({"ip":"10.0.0.2","gateway":"10.0.0.1"})", {R"(AT^NETIFCFG=2,"10.0.0.2")"}},
      {R"({"subnet_mask":"255.255.255.0"})", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.body);
    FakeBoard board;
    const auto device = AddDevice("board_1.0_mesh", board.ip());
    Save(device, "net_setting", c.body);
    EXPECT_EQ(SentCommands(board), c.sent);
  }
}

// The value is turned into text once, and that same text is stored and sent: the JSON number 2
// becomes 2.000000 in the row and in AT^DDTC alike. Both star boards in the table get the command
// between AT+CFUN=0 and AT+CFUN=1, the mesh boards get it alone. Other keys such as working_type
// are stored without a push.
TEST_F(ConfigServiceTest, DeviceTypeSaveStoresTextsAndPushesByBoard) {
  const struct {
    std::string board_type;
    std::string body;
    std::string stored;
    Commands sent;
  } kCases[] = {
      {"board_2.0_star_2w_600", R"({"device_type":"2"})", "2",
       {"AT+CFUN=0", "AT^DDTC=2", "AT+CFUN=1"}},
      {"board_1.0_star", R"({"device_type":"1"})", "1", {"AT+CFUN=0", "AT^DDTC=1", "AT+CFUN=1"}},
      {"board_2.0_mesh", R"({"device_type":"2"})", "2", {"AT^DDTC=2"}},
      {"board_2.0_mesh", R"({"device_type":2})", "2.000000", {"AT^DDTC=2.000000"}},
      {"board_1.0_mesh", R"({"device_type":true})", "true", {"AT^DDTC=true"}},
      {"board_1.0_mesh", R"({"device_type":null})", "", {"AT^DDTC="}},
      {"board_2.0_mesh", R"({"working_type":"2"})", "2", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.board_type + " " + c.body);
    FakeBoard board;
    const auto device = AddDevice(c.board_type, board.ip());
    Save(device, "device_type", c.body);
    EXPECT_EQ(SentCommands(board), c.sent);
    auto rows = db::Find<model::DeviceConfig>(
        db_.pool(), {.where = "`device_id` = ?", .params = {static_cast<std::int64_t>(device)}});
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front().category, "device_type");
    EXPECT_EQ(rows->front().type, "string");
    EXPECT_EQ(rows->front().value, c.stored);
  }
}

// Rows are matched by key, so the second save updates device_type and leaves working_type alone,
// unlike a system save, which replaces its whole record. Two rows at the end show that nothing was
// added twice.
TEST_F(ConfigServiceTest, SecondDeviceTypeSaveUpdatesItsRow) {
  const auto device = AddDevice("board_2.0_mesh");
  Save(device, "device_type", R"({"device_type":"1","working_type":"a"})");
  Save(device, "device_type", R"({"device_type":"2"})");
  ExpectSameJson(View(device, "device_type"), R"({"device_type":"2","working_type":"a"})");
  EXPECT_EQ(Rows<model::DeviceConfig>().size(), 2u);
}

// These values end up inside AT command texts, where a quote would close the parameter and a
// semicolon or line break would start something new. The bodies are raw strings, so the backslash
// sequences reach the JSON parser, which turns them into the real characters. The save is refused
// as a whole, before a record is changed or a request is sent.
TEST_F(ConfigServiceTest, ValuesThatWouldBreakAnATTextAreRefused) {
  const struct {
    std::string_view category;
    std::string_view body;
  } kCases[] = {
      {"security", R"({"encryption_key":"a\"b"})"},
      {"security", R"({"encryption_key":"a;AT+CFUN=0"})"},
      {"net_setting", R"({"ip":"10.0.0.1\r\nAT+X"})"},
      {"net_setting", R"({"ip":"10.0.0.1","subnet_mask":"255;"})"},
      {"net_setting", R"({"ip":"10.0.0.1","gateway":"1\n"})"},
      {"device_type", R"({"device_type":"1\";AT"})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.body);
    FakeBoard board;
    const auto device = AddDevice("board_1.0_mesh", board.ip());
    auto saved = configs_.SaveDeviceConfigs(device, c.category, Body(c.body));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code, ErrorCode::kInvalid);
    EXPECT_NE(saved.error().message.find("must not contain"), std::string::npos);
    EXPECT_EQ(board.RequestCount(), 0u);
    // A security record may exist even though the save was refused, because reading the old view
    // stores the default one. What must not be there is the refused key, so either no record or an
    // empty key is accepted.
    const auto security = RowOf<model::SecurityConfig>(device);
    EXPECT_TRUE(!security || security->encryption_key.empty());
    EXPECT_FALSE(RowOf<model::NetworkConfig>(device));
    EXPECT_FALSE(RowOf<model::DeviceConfig>(device));
  }
}

// With no row yet, the save merges the body over the built-in view and inserts the result, so
// bandwidth takes the 1.4M of that view. In a band list the entries that are not texts are
// dropped: B1, 5, B3 is stored as B1 and B3. The member enableFEC is no column and is ignored when
// a row is created.
TEST_F(ConfigServiceTest, WirelessSaveCreatesTheRowFromTheMergedView) {
  const auto device = AddDevice("board_2.0_mesh");
  Save(device, "wireless",
       R"({"channel":6,"primary_frequency_band":["B1",5,"B3"],"enableFEC":true})");
  auto stored = RowOf<model::WirelessConfig>(device);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->bandwidth, "1.4M");
  EXPECT_EQ(stored->channel, 6);
  EXPECT_EQ(stored->primary_frequency_band, R"(["B1","B3"])");
  EXPECT_EQ(stored->frequency_band, "");
}

// The row already exists, so these saves take the update path, and channel keeps its 6 through all
// of them. A band list is stored as JSON text. If none of its entries is a text, as in [1,2], the
// stored text is null. An empty body changes nothing and is not an error.
TEST_F(ConfigServiceTest, WirelessSaveUpdatesOnlyTheGivenColumns) {
  const auto device = AddDevice("board_2.0_mesh");
  model::WirelessConfig row;
  row.device_id = device;
  row.channel = 6;
  row.bandwidth = "5M";
  row.ssid = "net";
  ASSERT_TRUE(db::Insert(db_.pool(), row));

  Save(device, "wireless", R"({"bandwidth":"10M"})");
  Save(device, "wireless", R"({"frequency_band":["600M","1.4G"],"frequency_hopping":true})");
  Save(device, "wireless", R"({"secondary_frequency_band":[1,2]})");
  Save(device, "wireless", R"({"ssid":"renamed"})");
  Save(device, "wireless", R"({})");
  auto stored = RowOf<model::WirelessConfig>(device);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->bandwidth, "10M");
  EXPECT_EQ(stored->channel, 6);
  EXPECT_EQ(stored->ssid, "renamed");
  EXPECT_EQ(stored->frequency_band, R"(["600M","1.4G"])");
  EXPECT_EQ(stored->secondary_frequency_band, "null");
  EXPECT_TRUE(stored->frequency_hopping);
}

// By default an update cannot tell an empty list from one without texts: both are stored as the
// JSON text null. The first save is needed to create the row, because the rule tested here belongs
// to the update path.
TEST_F(ConfigServiceTest, WirelessUpdateOfADecodedBodyStoresNullForAListWithoutTexts) {
  const auto device = AddDevice("board_2.0_mesh");
  Save(device, "wireless", R"({"primary_frequency_band":["600M"]})");  // creates the row
  Save(device, "wireless", R"({"primary_frequency_band":[],"frequency_band":[]})");
  Save(device, "wireless", R"({"secondary_frequency_band":[true]})");
  auto stored = RowOf<model::WirelessConfig>(device);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->primary_frequency_band, "null");
  EXPECT_EQ(stored->frequency_band, "null");
  EXPECT_EQ(stored->secondary_frequency_band, "null");
}

// The extra argument BandLists::kTextLists changes what an empty list means: it is stored as []
// and not as null. Saving frequency_band in the default way first sets it to null, so the final []
// can only come from the second kind of save.
TEST_F(ConfigServiceTest, WirelessUpdateFromTheDeviceRoutesStoresAnEmptyBandListAsOne) {
  const auto device = AddDevice("board_2.0_mesh");
  Save(device, "wireless", R"({"primary_frequency_band":["600M"]})");  // creates the row
  Save(device, "wireless", R"({"frequency_band":[]})");  // the JSON text null
  auto saved = configs_.SaveDeviceConfigs(
      device, "wireless", Body(R"({"primary_frequency_band":[],"frequency_band":[]})"),
      BandLists::kTextLists);
  ASSERT_TRUE(saved) << saved.error().message;
  auto stored = RowOf<model::WirelessConfig>(device);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->primary_frequency_band, "[]");
  EXPECT_EQ(stored->frequency_band, "[]");
}

// Creating a row ignores members it does not know, but an update refuses them. The refusal covers
// the whole body: the valid bandwidth of 10M that stands beside the unknown name is not written
// either.
TEST_F(ConfigServiceTest, WirelessUpdateWithAnUnknownMemberChangesNothing) {
  const auto device = AddDevice("board_2.0_mesh");
  Save(device, "wireless", R"({"bandwidth":"5M","enableFEC":true})");  // created: ignored
  // The whole record is kept as JSON text, so a change to one of its other fields would show as
  // well, not just one to bandwidth.
  const std::string before = record::ToJson(*RowOf<model::WirelessConfig>(device));

  for (std::string_view body : {R"({"bandwidth":"10M","enableFEC":true})",
                                R"({"bandwidth":"10M","bandwidth; DROP TABLE x":"1"})"}) {
    SCOPED_TRACE(body);
    const std::string error = SaveError(device, "wireless", body);
    EXPECT_EQ(error.rfind("failed to update wireless configuration: unknown wireless setting", 0),
              0u)
        << error;
    EXPECT_EQ(record::ToJson(*RowOf<model::WirelessConfig>(device)), before);
  }
}

// Synced rows hold texts, but the record has typed fields. Texts that fit are converted, so true
// becomes a boolean and 11 a number. One that does not fit, such as maybe, is passed over and
// leaves the field false, without failing the save.
TEST_F(ConfigServiceTest, SyncedTextsOfTypedFieldsDoNotBlockWirelessSaves) {
  const auto device = AddDevice("board_2.0_mesh");
  AddRow(device, "wireless", "frequency_hopping", "true");
  AddRow(device, "wireless", "channel", "11");
  AddRow(device, "wireless", "hidden_ssid", "maybe");
  Save(device, "wireless", R"({"bandwidth":"20M"})");
  auto stored = RowOf<model::WirelessConfig>(device);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->frequency_hopping);
  EXPECT_EQ(stored->channel, 11);
  EXPECT_FALSE(stored->hidden_ssid);
  EXPECT_EQ(stored->bandwidth, "20M");

  // The row exists by now, so this save takes the update path while the synced texts are still
  // stored; they must not block it either.
  Save(device, "wireless", R"({"building_chain":"2"})");
  EXPECT_EQ(RowOf<model::WirelessConfig>(device)->building_chain, "2");
  // What the caller sends must fit, though.
  EXPECT_EQ(SaveError(device, "wireless", R"({"frequency_hopping":"true"})")
                .rfind("invalid wireless configuration: failed to unmarshal JSON to struct: ", 0),
            0u);
}

// The body names its own category, and the savable categories are not quite the valid ones:
// device_type can be saved but is refused here. A null or non-text category counts as missing. Not
// every field is checked, as a boolean drpr_reporting and a numeric up_down setting pass. Checks
// run in a fixed order and stop at the first problem, so a bad ssh_enabled is reported even though
// vpn_type is wrong too.
TEST_F(ConfigServiceTest, ValidationTable) {
  // Ranges are tested after the fraction is cut off. A port of 0.5 counts as 0 and fails, while
  // 1.9 counts as 1 and 65535.9 as 65535, so both pass; 65536 is the first whole number too large.
  // In the same way a scan period of 365.5 passes and 366 does not.
  const struct {
    // An IP text needs exactly four parts between dots, each a number from 0 to 255. Leading zeros
    // and a plus sign are accepted, and so is -0, since its value is 0. An empty part, a space, -1
    // and 256 are refused.
    std::string_view body;
    std::string_view error;  // empty: valid
  } kCases[] = {
      {R"({})", "missing required field: category"},
      {R"({"category":5})", "missing required field: category"},
      {R"({"category":null})", "missing required field: category"},
      {R"({"category":"device_type"})", "unsupported config category: device_type"},
      {R"({"category":"uart"})", "unsupported config category: uart"},
      {R"({"category":"Debug"})", "unsupported config category: Debug"},
      {R"({"category":"up_down","setting":5})", ""},
      {R"({"category":"debug","debug_switch":true})",
       "invalid type for debug_switch: expected string"},
      {R"({"category":"debug","active_escalation_check":1})",
       "invalid type for active_escalation_check: expected string"},
      {R"({"category":"debug","drpr_reporting":true})", ""},
      {R"({"category":"system","timezone":1})", "invalid type for timezone: expected string"},
      {R"({"category":"system","language":[]})", "invalid type for language: expected string"},
      {R"({"category":"system","auto_update":null})",
       "invalid type for auto_update: expected boolean"},
      {R"({"category":"system","log_level":false})", "invalid type for log_level: expected string"},
      {R"({"category":"system","timezone":"UTC","auto_update":true})", ""},
      {R"({"category":"security"})", "missing required field: device_id"},
      {R"({"category":"security","device_id":"5"})", "invalid type for device_id: expected number"},
      {R"({"category":"security","device_id":5})", ""},
      {R"({"category":"security","device_id":5,"firewall_enabled":1})",
       "invalid type for firewall_enabled: expected boolean"},
      {R"({"category":"security","device_id":5,"ssh_enabled":"no","vpn_type":"x"})",
       "invalid type for ssh_enabled: expected boolean"},
      {R"({"category":"security","device_id":5,"ssh_port":"22"})",
       "invalid type for ssh_port: expected number"},
      {R"({"category":"security","device_id":5,"ssh_port":0})",
       "invalid ssh_port: must be between 1 and 65535"},
      {R"({"category":"security","device_id":5,"ssh_port":0.5})",
       "invalid ssh_port: must be between 1 and 65535"},
      {R"({"category":"security","device_id":5,"ssh_port":65536})",
       "invalid ssh_port: must be between 1 and 65535"},
      {R"({"category":"security","device_id":5,"ssh_port":1})", ""},
      {R"({"category":"security","device_id":5,"ssh_port":1.9})", ""},
      {R"({"category":"security","device_id":5,"ssh_port":65535.9})", ""},
      {R"({"category":"security","device_id":5,"ssh_key_auth":"y"})",
       "invalid type for ssh_key_auth: expected boolean"},
      {R"({"category":"security","device_id":5,"ssh_password_auth":"y"})",
       "invalid type for ssh_password_auth: expected boolean"},
      {R"({"category":"security","device_id":5,"vpn_enabled":"y"})",
       "invalid type for vpn_enabled: expected boolean"},
      {R"({"category":"security","device_id":5,"vpn_type":1})",
       "invalid type for vpn_type: expected string"},
      {R"({"category":"security","device_id":5,"vpn_type":"OpenVPN"})",
       "invalid vpn_type: must be one of openvpn, ipsec, l2tp, pptp"},
      {R"({"category":"security","device_id":5,"vpn_type":"l2tp"})", ""},
      {R"({"category":"security","device_id":5,"vpn_config":1})",
       "invalid type for vpn_config: expected string"},
      {R"({"category":"security","device_id":5,"access_control_list":1})",
       "invalid type for access_control_list: expected string"},
      {R"({"category":"security","device_id":5,"security_log_level":1})",
       "invalid type for security_log_level: expected string"},
      {R"({"category":"security","device_id":5,"security_log_level":"trace"})",
       "invalid security_log_level: must be one of debug, info, warning, error"},
      {R"({"category":"security","device_id":5,"security_log_level":"warning"})", ""},
      {R"({"category":"security","device_id":5,"security_alerts":0})",
       "invalid type for security_alerts: expected boolean"},
      {R"({"category":"security","device_id":5,"security_updates":0})",
       "invalid type for security_updates: expected boolean"},
      {R"({"category":"security","device_id":5,"security_scan_period":"1"})",
       "invalid type for security_scan_period: expected number"},
      {R"({"category":"security","device_id":5,"security_scan_period":366})",
       "invalid security_scan_period: must be between 1 and 365"},
      {R"({"category":"security","device_id":5,"security_scan_period":365.5})", ""},
      {R"({"category":"wireless","frequency_band":"B1"})",
       "invalid type for frequency_band: expected array"},
      {R"({"category":"wireless","frequency_band":[]})", ""},
      {R"({"category":"wireless","bandwidth":5})", "invalid type for bandwidth: expected string"},
      {R"({"category":"wireless","building_chain":5})",
       "invalid type for building_chain: expected string"},
      {R"({"category":"wireless","frequency_hopping":"true"})",
       "invalid type for frequency_hopping: expected boolean"},
      {R"({"category":"net_setting"})", ""},
      {R"({"category":"net_setting","ip":"10.0.0.255"})", ""},
      {R"({"category":"net_setting","ip":"010.000.0.1"})", ""},
      {R"({"category":"net_setting","ip":"+10.0.0.1"})", ""},
      {R"({"category":"net_setting","ip":"-0.0.0.1"})", ""},
      {R"({"category":"net_setting","ip":5})", "invalid type for ip: expected string"},
      {R"({"category":"net_setting","ip":"10.0.0"})", "invalid IP address format: 10.0.0"},
      {R"({"category":"net_setting","ip":"10.0.0.1.2"})", "invalid IP address format: 10.0.0.1.2"},
      {R"({"category":"net_setting","ip":"10.0.0.256"})", "invalid IP address format: 10.0.0.256"},
      {R"({"category":"net_setting","ip":"10..0.1"})", "invalid IP address format: 10..0.1"},
      {R"({"category":"net_setting","ip":"10.0. 0.1"})", "invalid IP address format: 10.0. 0.1"},
      {R"({"category":"net_setting","ip":"10.-1.0.1"})", "invalid IP address format: 10.-1.0.1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.body);
    // No device is added in this test, yet bodies with device_id 5 are valid: the field has to be
    // there and be a number, but it is not looked up.
    auto valid = configs_.ValidateConfig(Body(c.body));
    if (c.error.empty()) {
      EXPECT_TRUE(valid) << valid.error().message;
    } else {
      ASSERT_FALSE(valid);
      EXPECT_EQ(valid.error().message, c.error);
    }
  }
}

// Numbers are written with six decimals, even whole ones, which is why a device_type of 2 is
// stored as 2.000000. Null and arrays have no text form and give an empty string, so the two
// cannot be told apart once stored.
TEST(ConfigValueTextTest, StoredTextsOfValues) {
  EXPECT_EQ(ConfigValueText(text::Value(1.0)), "1.000000");
  EXPECT_EQ(ConfigValueText(text::Value(2.5)), "2.500000");
  EXPECT_EQ(ConfigValueText(text::Value(true)), "true");
  EXPECT_EQ(ConfigValueText(text::Value("x")), "x");
  EXPECT_EQ(ConfigValueText(text::Value()), "");
  EXPECT_EQ(ConfigValueText(text::Value(text::Value::Array{text::Value("a")})), "");
}

}  // namespace
}  // namespace velmora::service
