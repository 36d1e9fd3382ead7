/*
 * Runs the configuration routes through the handler, over a service that keeps records in a
 * temporary database and sends commands to a fake board. A typical test inserts a device row with
 * the board's address, sends a request with that row's id as path parameter, and compares status
 * and body. Where it matters, the test then looks at the stored rows or at the requests the board
 * has recorded. Pointers to member functions let one loop put the same request through many
 * routes.
 */
#include "internal/handler/config_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/db/record.h"
#include "internal/model/config.h"
#include "internal/model/config_types.h"
#include "internal/model/device.h"
#include "internal/text/value.h"
#include "tests/fakes/fake_board.h"
#include "tests/support/temp_database.h"

namespace velmora::handler {
namespace {

using Member = http::Response (ConfigHandler::*)(const http::Request&) const;

// The category parameter is added only when given, so the fixed routes see a request without it,
// and the general routes get it next to the id.
http::Request Make(std::string_view id, std::string_view body = {},
                   std::string_view category = {}) {
  http::Request request;
  request.path_params = {{"id", std::string(id)}};
  if (!category.empty()) request.path_params.emplace_back("category", std::string(category));
  request.body = std::string(body);
  return request;
}

// Compares parsed values, so spacing in the texts does not matter. A failed ASSERT ends this
// helper before an unparsed result is read, but the calling test goes on.
void ExpectSameJson(const std::string& actual, std::string_view expected) {
  auto got = text::ParseJson(actual);
  auto want = text::ParseJson(expected);
  ASSERT_TRUE(got) << actual;
  ASSERT_TRUE(want) << expected;
  EXPECT_EQ(*got, *want) << actual;
}

class ConfigHandlerTest : public ::testing::Test {
 protected:
  // The service is built from the pool and turns_, so both must be declared before configs_, and
  // handler_ after it. Sends to the board get a limit of five seconds.
  ConfigHandlerTest()
      : configs_(db_.pool(), turns_, {.comm = {.send_timeout = std::chrono::seconds(5)}}),
        handler_(configs_) {}

  // Each call makes a new device with its own node id, counted from node-1, and with the fake
  // board's address, so that commands for any of them arrive there. The insert fills in the id,
  // which is returned as text for use in a path.
  std::string AddDevice(std::string board_type) {
    model::Device device;
    device.node_id = "node-" + std::to_string(++devices_);
    device.board_type = std::move(board_type);
    device.ip = board_.ip();
    EXPECT_TRUE(db::Insert(db_.pool(), device));
    return std::to_string(device.id);
  }

  http::Response Call(Member member, const http::Request& request) {
    return (handler_.*member)(request);
  }

  test::FakeBoard board_;
  test::TempDatabase db_;
  service::DeviceTurns turns_;
  service::ConfigService configs_;
  ConfigHandler handler_;
  int devices_ = 0;
};

TEST_F(ConfigHandlerTest, RoutesThatReadTheIdRefuseBadIds) {
  // The list mixes reading and saving routes, since each of them has to check the id before it
  // does anything else with the request.
  const Member kMembers[] = {
      &ConfigHandler::GetDeviceConfigs,  &ConfigHandler::SaveDeviceConfigs,
      &ConfigHandler::GetDeviceConfigOverview, &ConfigHandler::GetNetworkConfig,
      &ConfigHandler::UpdateNetworkConfig, &ConfigHandler::GetSecurityConfig,
      &ConfigHandler::UpdateSecurityConfig, &ConfigHandler::GetWirelessConfig,
      &ConfigHandler::UpdateWirelessConfig, &ConfigHandler::GetSystemConfig,
      &ConfigHandler::UpdateSystemConfig, &ConfigHandler::GetUpDownConfig,
      &ConfigHandler::UpdateUpDownConfig, &ConfigHandler::GetDebugConfig,
      &ConfigHandler::UpdateDebugConfig, &ConfigHandler::GetDeviceTypeConfig,
      &ConfigHandler::UpdateDeviceTypeConfig,
  };
  // Digits alone are allowed: signs, spaces and an empty text are refused. 4294967296 is one more
  // than 32 bits can hold and must be refused too, not wrapped round to 0.
  for (std::string_view id : {"abc", "-1", "+1", " 1", "1 ", "", "4294967296"}) {
    for (std::size_t i = 0; i < std::size(kMembers); ++i) {
      SCOPED_TRACE(testing::Message() << "id '" << id << "' route " << i);
      // Every route gets an object body and a category, needed or not, so the id is the only thing
      // that can be refused.
      const auto response = Call(kMembers[i], Make(id, "{}", "uart"));
      EXPECT_EQ(response.status, 400);
      EXPECT_EQ(response.body, R"({"error":"Invalid device ID"})");
    }
  }
  // 4294967295 is the largest 32-bit value. It passes the id check and fails one step later, at
  // the device lookup, which is why the status is 500 and not 400.
  const auto largest = handler_.GetSystemConfig(Make("4294967295"));
  EXPECT_EQ(largest.status, 500);
  EXPECT_EQ(largest.body, R"({"error":"failed to get device: record not found"})");
}

TEST_F(ConfigHandlerTest, MissingDeviceAnswers500OnViewsAndAnEmptyOverview) {
  const Member kViews[] = {&ConfigHandler::GetNetworkConfig, &ConfigHandler::GetSecurityConfig,
                           &ConfigHandler::GetWirelessConfig, &ConfigHandler::GetSystemConfig,
                           &ConfigHandler::GetUpDownConfig, &ConfigHandler::GetDebugConfig,
                           &ConfigHandler::GetDeviceTypeConfig, &ConfigHandler::GetDeviceConfigs};
  // No device has been added, so id 9 is well formed but unknown. The category is there for the
  // general route, which is in the list as well.
  for (std::size_t i = 0; i < std::size(kViews); ++i) {
    SCOPED_TRACE(i);
    const auto response = Call(kViews[i], Make("9", {}, "uart"));
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.body, R"({"error":"failed to get device: record not found"})");
  }
  // The overview is the exception among the reading routes: an unknown device gives an empty
  // object with 200 instead of an error.
  const auto overview = handler_.GetDeviceConfigOverview(Make("9"));
  EXPECT_EQ(overview.status, 200);
  EXPECT_EQ(overview.body, "{}");
}

TEST_F(ConfigHandlerTest, GeneralRouteAnswersTheBareViewAndFixedRoutesWrapIt) {
  const std::string id = AddDevice("board_2.0_mesh");
  // The general route sends the view itself, so its 13 keys stand at the top level; a wrapped
  // reply would have the single key "config".
  const auto uart = handler_.GetDeviceConfigs(Make(id, {}, "uart"));
  EXPECT_EQ(uart.status, 200);
  auto parsed = text::ParseJson(uart.body);
  ASSERT_TRUE(parsed && parsed->is_object());
  EXPECT_EQ(parsed->as_object().size(), 13u);
  EXPECT_NE(parsed->Find("uartPort2"), nullptr);

  // No system record was saved for this device, so the time zone shown is a default. Searching
  // backwards from position 0 and expecting 0 tests whether the body starts with this text.
  const auto system = handler_.GetSystemConfig(Make(id));
  EXPECT_EQ(system.status, 200);
  EXPECT_EQ(system.body.rfind(R"({"config":{"device_id":)" + id + R"(,"timezone":"Asia/Shanghai")", 0),
            0u)
      << system.body;

  // Category names are matched with letter case: "System" is unknown, though "system" is a valid
  // category.
  const auto unknown = handler_.GetDeviceConfigs(Make(id, {}, "System"));
  EXPECT_EQ(unknown.status, 500);
  EXPECT_EQ(unknown.body, R"({"error":"unknown config category: System"})");

  // Reading and saving do not cover the same categories: uart was read above but cannot be saved.
  const auto refused = handler_.SaveDeviceConfigs(Make(id, "{}", "uart"));
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.body, R"({"error":"unsupported config category: uart"})");
  // Device 77 does not exist, yet the error is about the category, so the category is checked
  // before the device is looked up.
  const auto refused_missing = handler_.SaveDeviceConfigs(Make("77", "{}", "other"));
  EXPECT_EQ(refused_missing.status, 500);
  EXPECT_EQ(refused_missing.body, R"({"error":"unsupported config category: other"})");
}

TEST_F(ConfigHandlerTest, BothNetworkNamesServeTheNetSettingCategory) {
  const std::string id = AddDevice("board_2.0_mesh");
  // Only ip is sent. The save is accepted without the other fields, and they read back as empty
  // texts.
  const auto saved = handler_.UpdateNetworkConfig(Make(id, R"({"ip":"10.0.0.7"})"));
  EXPECT_EQ(saved.status, 200);
  EXPECT_EQ(saved.body, R"({"message":"Network configuration updated successfully"})");
  const auto read = handler_.GetNetworkConfig(Make(id));
  EXPECT_EQ(read.status, 200);
  ExpectSameJson(read.body, R"({"config":{"ip":"10.0.0.7","subnet_mask":"","gateway":""}})");
  // Storing the record is not enough: the board's latest request shows that the address was also
  // sent to the device.
  EXPECT_EQ(board_.Requests().back().at_command, R"(AT^NETIFCFG=2,"10.0.0.7")");
}

TEST_F(ConfigHandlerTest, NetworkSaveChecksATextAddressFirst) {
  const std::string id = AddDevice("board_2.0_mesh");
  // One case for each kind of bad address: a part above 255, too few parts, an empty part, and
  // letters in place of numbers.
  for (std::string_view body : {R"({"ip":"10.0.0.256"})", R"({"ip":"10.0.0"})",
                                R"({"ip":"10..0.1"})", R"({"ip":"a.b.c.d"})"}) {
    SCOPED_TRACE(body);
    const auto response = handler_.UpdateNetworkConfig(Make(id, body));
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.body, R"({"error":"Invalid IP address format"})");
  }
  // The refusals come before the save, so no network record may exist for any device.
  EXPECT_FALSE(*db::First<model::NetworkConfig>(db_.pool(), {}));

  // A number under "ip" is passed on unchecked; the record then refuses it.
  const auto number = handler_.UpdateNetworkConfig(Make(id, R"({"ip":5})"));
  EXPECT_EQ(number.status, 500);
  // Just the start of the text is compared; what follows the colon is not fixed by this test.
  EXPECT_EQ(number.body.rfind(R"({"error":"invalid network setting configuration: )", 0), 0u)
      << number.body;
}

TEST_F(ConfigHandlerTest, BodiesThatAreNoObjectAreRefused) {
  const std::string id = AddDevice("board_2.0_mesh");
  // An empty body, broken text, an array and a plain string are refused alike, by two saving
  // routes and by the validation route, which shows that they share this rule.
  for (std::string_view body : {"", "not json", "[1]", "\"text\""}) {
    SCOPED_TRACE(body);
    for (Member member : {&ConfigHandler::UpdateSystemConfig, &ConfigHandler::UpdateUpDownConfig,
                          &ConfigHandler::ValidateConfig}) {
      const auto response = Call(member, Make(id, body));
      EXPECT_EQ(response.status, 400);
      auto parsed = text::ParseJson(response.body);
      ASSERT_TRUE(parsed && parsed->Find("error") != nullptr) << response.body;
    }
  }
  // No refused body may have created a system record, which also makes the null case below a first
  // save.
  EXPECT_FALSE(*db::First<model::SystemConfig>(db_.pool(), {}));
  // null is the one body that is no object and still passes: it acts as an update without fields.
  const auto null_body = handler_.UpdateSystemConfig(Make(id, "null"));
  EXPECT_EQ(null_body.status, 200);
  EXPECT_EQ(null_body.body, R"({"message":"System configuration updated successfully"})");
}

TEST_F(ConfigHandlerTest, SaveRoutesAnswerTheirOwnMessages) {
  const std::string id = AddDevice("board_fpga");
  // Each body sets a single field, so the routes have to accept partial updates. The device is an
  // FPGA board here, where other saving tests use the mesh board.
  const struct {
    Member member;
    std::string_view body;
    std::string_view message;
  } kCases[] = {
      {&ConfigHandler::UpdateSecurityConfig, R"({"encryption_algorithm":"AES"})",
       "Security configuration updated successfully"},
      {&ConfigHandler::UpdateWirelessConfig, R"({"bandwidth":"5M"})",
       "Wireless configuration updated successfully"},
      {&ConfigHandler::UpdateSystemConfig, R"({"timezone":"UTC"})",
       "System configuration updated successfully"},
      {&ConfigHandler::UpdateUpDownConfig, R"({"setting":"x"})",
       "UP-DOWN configuration updated successfully"},
      {&ConfigHandler::UpdateDebugConfig, R"({"debug_switch":"active"})",
       "Debug configuration updated successfully"},
      {&ConfigHandler::UpdateDeviceTypeConfig, R"({"working_type":"1"})",
       "Device type configuration updated successfully"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.message);
    const auto response = Call(c.member, Make(id, c.body));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, R"({"message":")" + std::string(c.message) + R"("})");
  }
  // The general route answers with one message for any category it saves, even though the system
  // category has its own text on the fixed route.
  const auto general = handler_.SaveDeviceConfigs(Make(id, R"({"language":"de"})", "system"));
  EXPECT_EQ(general.body, R"({"message":"Configurations saved successfully"})");

  // An unknown algorithm is found while the fields are mapped, after the body was accepted as an
  // object, and so ends in 500 rather than 400.
  const auto bad = handler_.UpdateSecurityConfig(Make(id, R"({"encryption_algorithm":"rc4"})"));
  EXPECT_EQ(bad.status, 500);
  EXPECT_EQ(bad.body,
            R"({"error":"failed to map security config: invalid encryption_algorithm value: rc4"})");
}

TEST_F(ConfigHandlerTest, ValuesThatWouldBreakAnATTextAnswer400) {
  const std::string id = AddDevice("board_2.0_mesh");
  // After JSON decoding the key is a";AT. Its quote would close the quoted text inside the AT
  // command too early, so the value is refused by name.
  const auto key = handler_.UpdateSecurityConfig(Make(id, R"({"encryption_key":"a\";AT"})"));
  EXPECT_EQ(key.status, 400);
  EXPECT_NE(key.body.find("encryption_key must not contain"), std::string::npos) << key.body;
  // Here the decoded value ends with a carriage return and a line feed, which would end the
  // command line in the middle of the text.
  const auto type = handler_.UpdateDeviceTypeConfig(Make(id, R"({"device_type":"1\r\n"})"));
  EXPECT_EQ(type.status, 400);
  // Both refusals must come before any sending; a check made later could leave the board with part
  // of a change.
  EXPECT_EQ(board_.RequestCount(), 0u);
}

TEST_F(ConfigHandlerTest, WirelessRecordIsSentWithBandLists) {
  const std::string id = AddDevice("board_2.0_mesh");
  // The row is inserted directly, not through the save route, so the test controls the exact
  // stored text. Two band fields are left unset on purpose to see how empty texts are sent.
  model::WirelessConfig row;
  row.device_id = std::stoull(id);
  row.password = "secret";
  row.frequency_band = R"(["600M"])";
  ASSERT_TRUE(db::Insert(db_.pool(), row));

  const auto response = handler_.GetWirelessConfig(Make(id));
  EXPECT_EQ(response.status, 200);
  // The whole body is compared, which fixes the names and order of the fields. The band text comes
  // out as a real array, ["600M"], not as a quoted string, and the two empty band texts become
  // null.
  EXPECT_EQ(response.body,
            R"({"config":{"device_id":)" + id +
                R"(,"ssid":"","password":"secret","security_type":"","channel":0,)"
                R"("channel_width":0,"transmit_power":0,"hidden_ssid":false,"mac_filtering":false,)"
                R"("mac_filter_list":"","wps_enabled":false,"guest_network":false,"guest_ssid":"",)"
                R"("guest_password":"","guest_isolation":false,"band_steering":false,)"
                R"("auto_channel":false,"roaming_enabled":false,"roaming_threshold":0,)"
                R"("frequency_band":["600M"],"primary_frequency_band":null,)"
                R"("secondary_frequency_band":null,"bandwidth":"","building_chain":"",)"
                R"("frequency_hopping":false}})");
}

TEST_F(ConfigHandlerTest, WirelessBandTextsThatDoNotDecode) {
  // Stored text that is not a JSON list becomes null, whether it is broken like B1 or a valid
  // string like "B1". An empty list stays a list. Inside a list, an element that is no string
  // becomes an empty string in its place, so ["B1",5] gives ["B1",""].
  const struct {
    std::string stored;
    std::string expected;
  } kCases[] = {
      {"[]", "[]"},
      {"null", "null"},
      {"B1", "null"},
      {R"("B1")", "null"},
      {R"(["B1",5])", R"(["B1",""])"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.stored);
    // A new device for each case keeps the lookup from finding the wireless row of an earlier one.
    const std::string id = AddDevice("board_2.0_mesh");
    model::WirelessConfig row;
    row.device_id = std::stoull(id);
    row.primary_frequency_band = c.stored;
    ASSERT_TRUE(db::Insert(db_.pool(), row));
    const auto response = handler_.GetWirelessConfig(Make(id));
    auto parsed = text::ParseJson(response.body);
    ASSERT_TRUE(parsed);
    const auto* config = parsed->Find("config");
    ASSERT_NE(config, nullptr);
    // A band text that does not decode must not drop its field or any other, so the number of keys
    // stays at 25.
    EXPECT_EQ(config->as_object().size(), 25u);
    EXPECT_EQ(text::ToJson(*config->Find("primary_frequency_band")), c.expected);
  }
}

TEST_F(ConfigHandlerTest, FPGAWirelessIsTheWrappedKeyMap) {
  const std::string id = AddDevice("board_fpga");
  const auto response = handler_.GetWirelessConfig(Make(id));
  EXPECT_EQ(response.status, 200);
  auto parsed = text::ParseJson(response.body);
  ASSERT_TRUE(parsed);
  ASSERT_NE(parsed->Find("config"), nullptr);
  // This board type gets another view than the mesh board: 32 keys instead of 25, still inside
  // "config". No wireless row was inserted, so the values are defaults.
  EXPECT_EQ(parsed->Find("config")->as_object().size(), 32u);
  // The value is turned back into JSON text to check its type as well: a string would show with
  // quotes around -10.
  EXPECT_EQ(text::ToJson(*parsed->Find("config")->Find("linkSnrThreshold")), "-10");
}

TEST_F(ConfigHandlerTest, CategoriesTemplatesAndValidation) {
  // With no templates stored the answer must be an empty list, not null.
  const auto categories = handler_.GetConfigCategories({});
  EXPECT_EQ(categories.status, 200);
  EXPECT_EQ(categories.body, "[]");

  http::Request request;
  request.path_params = {{"category", "radio"}};
  // A category without a template is answered as a failed lookup with 500, not as 404 or an empty
  // template.
  const auto missing = handler_.GetConfigTemplate(request);
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(missing.body, R"({"error":"record not found"})");
  model::ConfigTemplate row;
  row.category = "radio";
  row.name = "basic";
  ASSERT_TRUE(db::Insert(db_.pool(), row));
  const auto found = handler_.GetConfigTemplate(request);
  EXPECT_EQ(found.status, 200);
  // The template was stored without a description or fields, and the two differ in the reply: an
  // empty text for one, null for the other.
  EXPECT_NE(found.body.find(R"("name":"basic","description":"","fields":null,)"), std::string::npos)
      << found.body;
  // The list of categories comes from the stored templates, so the row inserted above is enough to
  // make "radio" appear.
  EXPECT_EQ(handler_.GetConfigCategories({}).body, R"(["radio"])");

  // Validation takes the category from the body and needs no device, so the empty id that the
  // other routes refuse does no harm here.
  const auto refused = handler_.ValidateConfig(Make("", R"({"category":"debug","debug_switch":1})"));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, R"({"error":"invalid type for debug_switch: expected string"})");
  // A body with just a category is valid, since the fields are checked only when they are present.
  const auto valid = handler_.ValidateConfig(Make("", R"({"category":"up_down"})"));
  EXPECT_EQ(valid.status, 200);
  EXPECT_EQ(valid.body, R"({"message":"Configuration is valid"})");
}

}  // namespace
}  // namespace velmora::handler
