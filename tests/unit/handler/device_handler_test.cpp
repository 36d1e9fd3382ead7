/*
 * Calls the routes of DeviceHandler as plain member functions and checks the reply together with
 * what it left in the database, in the device's journal and on a fake board. The fixture joins one
 * handler to the services over a temporary database and a fake clock. A test adds its devices
 * through the service, sends a request with Call, and reads the effects back with Stored, Journal
 * or ReceivedCommands. Rules with many variants sit in case tables, and the table from IdRoutes
 * serves both tests that go through the routes taking an id.
 */
#include "internal/handler/device_handler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "internal/db/record.h"
#include "internal/record/record_json.h"
#include "internal/text/format.h"
#include "internal/text/json.h"
#include "internal/text/value.h"
#include "tests/fakes/fake_board.h"
#include "tests/support/device_handler_services.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_database.h"

namespace velmora::handler {
namespace {

using namespace std::chrono_literals;
using Operation = http::Response (DeviceHandler::*)(const http::Request&) const;

// Whole bodies, compared byte for byte, so a change in wording or in member order fails the tests.
constexpr std::string_view kInvalidID = R"({"error":"Invalid device ID"})";
constexpr std::string_view kNotFound = R"({"error":"Device not found"})";

// Built with the JSON writer so that messages holding quotes or line breaks, such as the one for
// the field "ip", are escaped as they are in the reply.
std::string Error(std::string_view text) { return text::JsonObject().Add("error", text).str(); }

// The refusal of missing or empty required fields of a request record.
std::string RequiredText(std::string_view record, std::vector<std::string_view> fields) {
  // Lines are joined with a newline and none follows the last. For DeviceLoginRequest with
  // Username and Password this gives two lines, the first beginning Key:
  // 'DeviceLoginRequest.Username'.
  std::string lines;
  for (const std::string_view field : fields) {
    if (!lines.empty()) lines += "\n";
    lines += text::Format("Key: '%s.%s' Error:Field validation for '%s' failed on the 'required' tag",
                          record, field, field);
  }
  return lines;
}

// Every test runs on a new fixture and so on an empty database, which is why a test can count on
// its first device having id 1. The members are declared in the order they depend on each other,
// with the handler after the services it uses.
class DeviceHandlerTest : public ::testing::Test {
 protected:
  // The method is POST for every route, since no router looks at it here. An empty type adds no
  // parameter at all, so it stands for a path without one.
  http::Request Request(std::string_view id, std::string body = {},
                        std::string_view type = {}) const {
    http::Request request;
    request.method = "POST";
    request.body = std::move(body);
    request.path_params.emplace_back("id", std::string(id));
    if (!type.empty()) request.path_params.emplace_back("type", std::string(type));
    return request;
  }

  // The id is passed as text so that tests can send ones that are no number.
  http::Response Call(Operation operation, std::string_view id, std::string body = {},
                      std::string_view type = {}) const {
    return (handler_.*operation)(Request(id, std::move(body), type));
  }

  // Goes through the service instead of the create route, so a device can start with any status or
  // board type. It leaves the journal empty, and the tests count entries on that basis.
  std::uint64_t AddDevice(std::string_view board_type, std::string_view ip = "127.0.0.1",
                          std::string_view status = "Online", std::string_view node_id = {}) {
    model::Device device;
    // The counter moves only when no node id is given, so unnamed devices are node-1, node-2 and
    // so on.
    device.node_id = node_id.empty() ? text::Format("node-%d", ++added_) : std::string(node_id);
    device.name = "device";
    device.type = "radio";
    device.board_type = std::string(board_type);
    device.ip = std::string(ip);
    device.status = std::string(status);
    EXPECT_TRUE(device_service_.CreateDevice(device));
    return device.id;
  }

  std::string Id(std::uint64_t id) const { return std::to_string(id); }

  // A failed read is recorded and an empty device returned, so the checks that follow fail on
  // their values instead of reading through an error.
  model::Device Stored(std::uint64_t id) const {
    auto device = device_service_.GetDeviceByID(id);
    // The message is evaluated only when the check fails, so error() is not called on a device
    // that was found.
    EXPECT_TRUE(device) << device.error().message;
    return device ? *device : model::Device{};
  }

  // The limit of -1 asks for all entries, so a count taken from this list is complete.
  std::vector<model::DeviceLog> Journal(std::uint64_t id) const {
    auto logs = device_service_.GetDeviceLogs(id, -1);
    EXPECT_TRUE(logs);
    return logs ? *logs : std::vector<model::DeviceLog>{};
  }

  // Keeps the order in which the board received the commands; the flight-mode tests depend on it.
  std::vector<std::string> ReceivedCommands(const test::FakeBoard& board) const {
    std::vector<std::string> commands;
    for (const auto& request : board.Requests()) commands.push_back(request.at_command);
    return commands;
  }

  test::TempDatabase db_;
  test::FakeClock clock_{platform::Time::FromUnix(1714554303, 250000000, 0)};
  service::DeviceTurns turns_;
  service::DeviceService device_service_{db_.pool(), clock_, turns_};
  // The board configuration comes from the source tree, not from a test copy, so an edit to those
  // files can change what the sync tests see.
  service::DeviceCommService device_comm_service_{
      db_.pool(),
      turns_,
      {.send_timeout = 3s,
       .verify_timeout = 3s,
       .board_config_dir = std::filesystem::path(VELMORA_SOURCE_DIR) / "config" / "boards",
       .clock = &clock_}};
  test::DeviceHandlerServiceSet services_{db_.pool(), device_service_, device_comm_service_, turns_,
                                         clock_};
  DeviceHandler handler_{services_.Services()};
  int added_ = 0;
};

// Holds a route, a body to send it and its answer for an id without a device; the name serves only
// to label failures.
struct RouteCase {
  std::string_view name;
  Operation operation;
  std::string body;  // well formed for the route
  int unknown_status;
  std::string unknown_body;
};

// Every route of the handler with ":id", and what it answers for an id that
// names no device (the routes that do not look the device up say so their own way).
const std::vector<RouteCase>& IdRoutes() {
  // Built once and shared by reference. The answers differ on purpose: 404 where the route checks
  // for the device itself, 500 or 502 where a service's error text comes through, and 200 where
  // the route never asks whether the device exists, as with the journal and the key.
  static const std::vector<RouteCase> kRoutes = {
      {"GetDevice", &DeviceHandler::GetDevice, "", 404, std::string(kNotFound)},
      {"UpdateDevice", &DeviceHandler::UpdateDevice, R"({"name":"x"})", 404,
       std::string(kNotFound)},
      {"DeleteDevice", &DeviceHandler::DeleteDevice, "", 404, std::string(kNotFound)},
      {"UpdateDeviceStatus", &DeviceHandler::UpdateDeviceStatus, R"({"status":"Online"})", 500,
       Error("device not found")},
      {"GetDeviceLogs", &DeviceHandler::GetDeviceLogs, "", 200, R"({"logs":[]})"},
      {"SendATCommand", &DeviceHandler::SendATCommand, R"({"command":"AT"})", 404,
       std::string(kNotFound)},
      {"SendATCommandByName", &DeviceHandler::SendATCommandByName,
       R"({"commandName":"get_device_info"})", 404, std::string(kNotFound)},
      {"GetAvailableCommands", &DeviceHandler::GetAvailableCommands, "", 500,
       Error("failed to get device: record not found")},
      {"SyncDeviceConfig", &DeviceHandler::SyncDeviceConfig, "", 404, std::string(kNotFound)},
      {"SyncDeviceConfigByType", &DeviceHandler::SyncDeviceConfigByType, "", 404,
       std::string(kNotFound)},
      {"RebootDevice", &DeviceHandler::RebootDevice, "", 404, std::string(kNotFound)},
      {"LoginDevice", &DeviceHandler::LoginDevice, R"({"username":"admin","password":"pw"})", 500,
       Error("record not found")},
      {"GetKey", &DeviceHandler::GetKey, "", 200, R"({"key":""})"},
      {"SetKey", &DeviceHandler::SetKey, R"({"key":"00ff"})", 404, std::string(kNotFound)},
      // The wireless routes look the device up before they read the body.
      {"GetWirelessConfig", &DeviceHandler::GetWirelessConfig, "", 404, std::string(kNotFound)},
      {"SetFrequencyBand", &DeviceHandler::SetFrequencyBand, "{", 404, std::string(kNotFound)},
      {"SetBandwidth", &DeviceHandler::SetBandwidth, "{", 404, std::string(kNotFound)},
      {"SetBuildingChain", &DeviceHandler::SetBuildingChain, "[", 404, std::string(kNotFound)},
      {"SetFrequencyHopping", &DeviceHandler::SetFrequencyHopping, R"({"enabled":"yes"})", 404,
       std::string(kNotFound)},
      {"GetDeviceHealthInfo", &DeviceHandler::GetDeviceHealthInfo, "", 404,
       std::string(kNotFound)},
      {"CheckDeviceStatus", &DeviceHandler::CheckDeviceStatus, "", 404, std::string(kNotFound)},
      {"UpdateFPGAConfig", &DeviceHandler::UpdateFPGAConfig, R"({"a":1})", 502,
       Error("record not found")},
      {"TriggerFPGAUpdate", &DeviceHandler::TriggerFPGAUpdate, "", 502,
       Error("record not found")},
  };
  return kRoutes;
}

TEST_F(DeviceHandlerTest, EveryRouteRefusesIdsThatAreNotUnsigned32BitDecimals) {
  for (const auto& route : IdRoutes()) {
    // 4294967296 is 2 to the 32nd, one past the largest id. The +5 is refused here although a
    // journal limit may carry a plus sign, so the two kinds of number are not read by the same
    // rule.
    for (const std::string_view id : {"abc", "-1", "4294967296", "", "+5", "1.5"}) {
      SCOPED_TRACE(text::Format("%s %q", route.name, id));
      const http::Response response = Call(route.operation, id, route.body, "system");
      EXPECT_EQ(response.status, 400);
      EXPECT_EQ(response.body, kInvalidID);
    }
  }
}

TEST_F(DeviceHandlerTest, EveryRouteAnswersAnIdWithoutADeviceByItsOwnRule) {
  for (const auto& route : IdRoutes()) {
    // The smallest and the largest id that can be read; the database is empty, so neither names a
    // device.
    for (const std::string_view id : {"0", "4294967295"}) {
      SCOPED_TRACE(text::Format("%s %s", route.name, id));
      // The type matters only to the route that syncs by type. Without it that route would answer
      // 400 for the missing type before it looked for the device.
      const http::Response response = Call(route.operation, id, route.body, "system");
      EXPECT_EQ(response.status, route.unknown_status);
      EXPECT_EQ(response.body, route.unknown_body);
    }
  }
}

TEST_F(DeviceHandlerTest, BodiesOfTheWrongShapeAnswerTheBindingText) {
  // The device exists, so a 400 below can come only from the body. The key route needs this most,
  // because it looks the device up first.
  const std::uint64_t device = AddDevice("board_2.0_mesh");
  // Every failing field is named, in declared order, one line each.
  const std::string create_all_missing =
      RequiredText("CreateDeviceRequest", {"NodeID", "Name", "Type", "BoardType"});
  // The cut body has 17 characters, so the parser finds the end of the input at column 18.
  const std::string_view kCut = "parse error at line 1, column 18: syntax error while parsing "
                                "object key - unexpected end of input; expected string literal";
  // A null body counts as an object without fields, while an array is refused as a whole. An empty
  // string counts as missing. A wrong type wins over missing fields: the body with node_id 7 also
  // lacks name and type, yet only node_id is reported. The key route gives one fixed text for all
  // its failures.
  const struct {
    std::string_view name;
    Operation operation;
    std::string body;
    std::string error;
  } kCases[] = {
      {"create empty", &DeviceHandler::CreateDevice, "", "EOF"},
      {"create blank", &DeviceHandler::CreateDevice, " \n", "EOF"},
      {"create malformed", &DeviceHandler::CreateDevice, R"({"node_id": "n1",)", std::string(kCut)},
      {"create array", &DeviceHandler::CreateDevice, "[]", "request body must be a JSON object"},
      {"create nothing", &DeviceHandler::CreateDevice, "{}", create_all_missing},
      {"create null", &DeviceHandler::CreateDevice, "null", create_all_missing},
      {"create empty board type", &DeviceHandler::CreateDevice,
       R"({"node_id":"n1","name":"a","type":"t","board_type":""})",
       RequiredText("CreateDeviceRequest", {"BoardType"})},
      {"create wrong type before a missing field", &DeviceHandler::CreateDevice,
       R"({"node_id":7,"board_type":"b"})",
       R"(invalid value for field "node_id": expected a string)"},
      {"update wrong type", &DeviceHandler::UpdateDevice, R"({"ip":["1.2.3.4"]})",
       R"(invalid value for field "ip": expected a string)"},
      {"update empty", &DeviceHandler::UpdateDevice, "", "EOF"},
      {"status missing", &DeviceHandler::UpdateDeviceStatus, "{}",
       RequiredText("DeviceStatusRequest", {"Status"})},
      {"status wrong type", &DeviceHandler::UpdateDeviceStatus, R"({"status":true})",
       R"(invalid value for field "status": expected a string)"},
      {"raw AT empty command", &DeviceHandler::SendATCommand, R"({"command":""})",
       RequiredText("ATCommandRequest", {"Command"})},
      {"raw AT array", &DeviceHandler::SendATCommand, R"(["AT"])",
       "request body must be a JSON object"},
      {"named missing", &DeviceHandler::SendATCommandByName, R"({"params":{}})",
       RequiredText("NamedATCommandRequest", {"CommandName"})},
      {"named params text", &DeviceHandler::SendATCommandByName,
       R"({"commandName":"reboot_device","params":"value=1"})",
       R"(invalid value for field "params": expected an object)"},
      {"login without password", &DeviceHandler::LoginDevice, R"({"username":"admin"})",
       RequiredText("DeviceLoginRequest", {"Password"})},
      {"login nothing", &DeviceHandler::LoginDevice, "{}",
       RequiredText("DeviceLoginRequest", {"Username", "Password"})},
      {"key not JSON", &DeviceHandler::SetKey, "key=00ff", "Invalid request body"},
      {"key wrong type", &DeviceHandler::SetKey, R"({"key":255})", "Invalid request body"},
      {"key empty body", &DeviceHandler::SetKey, "", "Invalid request body"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const http::Response response = Call(c.operation, Id(device), c.body);
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.body, Error(c.error));
  }
  // Only the device added at the start is left, so no refused create body stored anything.
  auto devices = device_service_.GetDevices();
  ASSERT_TRUE(devices);
  EXPECT_EQ(devices->size(), 1u);
}

TEST_F(DeviceHandlerTest, BindingErrorsNeverQuoteTheBody) {
  const std::uint64_t device = AddDevice("board_2.0_mesh");
  // Three ways to fail with a key in the body: the text is cut off after the command, the command
  // is an array, or a second string follows it. Parser messages often quote the text they stopped
  // at, and that must not reach the reply.
  for (const std::string_view body :
       {R"({"command": "AT^DAPI=\"A1B2C3D4\"", )", R"({"command": ["AT^KEY=A1B2C3D4"]})",
        R"({"command": "AT^KEY=A1B2C3D4" "x"})"}) {
    SCOPED_TRACE(body);
    const http::Response response =
        Call(&DeviceHandler::SendATCommand, Id(device), std::string(body));
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.body.find("A1B2C3D4"), std::string::npos) << response.body;
  }
}

TEST_F(DeviceHandlerTest, BodyIsBoundOnlyAfterTheLookupOnTheKeyRoute) {
  // No device has id 77 and the body is no JSON either, so the status tells which check ran first.
  // With a stored device such a body gets a 400.
  const http::Response response = Call(&DeviceHandler::SetKey, "77", "not json");
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.body, kNotFound);
}

TEST_F(DeviceHandlerTest, CreateStoresAnOfflineDeviceAndJournalsIt) {
  // Three things are tested in one body: NODE_ID is matched without regard to case, the status
  // Online is ignored in favour of Offline, and the unknown member extra is no error.
  const http::Response response =
      Call(&DeviceHandler::CreateDevice, "",
           R"({"NODE_ID":"n-1","name":"Alpha","type":"radio","board_type":"board_x",)"
           R"("ip":"127.0.0.77","location":"roof","description":"d","status":"Online","extra":1})");
  ASSERT_EQ(response.status, 200) << response.body;
  auto reply = text::ParseJson(response.body);
  ASSERT_TRUE(reply);
  const text::Value& device = *reply->Find("device");
  EXPECT_EQ(reply->Find("message")->as_string(), "Device created successfully");
  // Finding the text at position 0 pins the start of the body, member order included. CreatedAt
  // and UpdatedAt hold the zero time; the clock's time is in created_at and updated_at, which are
  // checked separately below.
  EXPECT_EQ(response.body.find(R"({"device":{"ID":1,"CreatedAt":"0001-01-01T00:00:00Z",)"
                               R"("UpdatedAt":"0001-01-01T00:00:00Z","DeletedAt":null,)"
                               R"("node_id":"n-1","name":"Alpha","type":"radio",)"
                               R"("board_type":"board_x","ip":"127.0.0.77","status":"Offline",)"
                               R"("last_seen":"0001-01-01T00:00:00Z",)"),
            0u)
      << response.body;
  EXPECT_EQ(device.Find("location")->as_string(), "roof");
  EXPECT_EQ(device.Find("created_at")->as_string(), platform::JsonText(clock_.Now()));
  EXPECT_EQ(device.Find("updated_at")->as_string(), platform::JsonText(clock_.Now()));

  EXPECT_EQ(Stored(1).status, "Offline");
  // The create route writes one journal entry, unlike CreateDevice on the service, and leaves its
  // level empty.
  const auto journal = Journal(1);
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].type, "create");
  EXPECT_EQ(journal[0].message, "Device created");
  EXPECT_EQ(journal[0].level, "");
}

TEST_F(DeviceHandlerTest, CreateRefusesATakenNodeIDAndStoresNothing) {
  AddDevice("board_2.0_mesh", "127.0.0.1", "Online", "taken");
  const http::Response response =
      Call(&DeviceHandler::CreateDevice, "",
           R"({"node_id":"taken","name":"a","type":"t","board_type":"board_2.0_mesh"})");
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(response.body, Error("Node ID already exists"));
  // The count is still the one device added above, so the refused request added no row.
  EXPECT_EQ(device_service_.GetDevices()->size(), 1u);
}

TEST_F(DeviceHandlerTest, OnlyDottedQuadAddressesAreStored) {
  const std::uint64_t device = AddDevice("board_2.0_mesh", "127.0.1.1");
  // The whole text must be an address: a leading zero, a blank, a prefix length, a port or
  // anything after a line break refuses it, and nothing is trimmed down to a usable part.
  for (const std::string_view ip :
       {"abc", "1.2.3", "1.2.3.4.5", "256.1.1.1", "01.2.3.4", " 1.2.3.4", "1.2.3.4/24",
        "1.2.3.4:80", "::1", "1.2.3.4\r\nHost: x", "a.b.c.d"}) {
    SCOPED_TRACE(ip);
    const std::string create = text::JsonObject()
                                   .Add("node_id", "fresh")
                                   .Add("name", "a")
                                   .Add("type", "t")
                                   .Add("board_type", "board_2.0_mesh")
                                   .Add("ip", ip)
                                   .str();
    // The address is quoted by %q and the result is escaped once more as JSON, so even the text
    // with a line break comes back on one line.
    const std::string error =
        Error(text::Format("Invalid IP address %q: expected a dotted-quad IPv4 address", ip));
    http::Response response = Call(&DeviceHandler::CreateDevice, "", create);
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.body, error);
    // The valid name travels with the bad address so that an update applied by halves would show;
    // the name is checked after the loop.
    response = Call(&DeviceHandler::UpdateDevice, Id(device),
                    text::JsonObject().Add("ip", ip).Add("name", "changed").str());
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.body, error);
  }
  EXPECT_EQ(device_service_.GetDevices()->size(), 1u);
  EXPECT_EQ(Stored(device).ip, "127.0.1.1");
  EXPECT_EQ(Stored(device).name, "device");

  // An empty address is no bad address: a device can be created without one.
  const http::Response without_ip =
      Call(&DeviceHandler::CreateDevice, "",
           R"({"node_id":"no-ip","name":"a","type":"t","board_type":"board_2.0_mesh","ip":""})");
  EXPECT_EQ(without_ip.status, 200) << without_ip.body;
}

TEST_F(DeviceHandlerTest, UpdateChangesOnlyTheNonEmptyFields) {
  const std::uint64_t device = AddDevice("board_2.0_mesh", "127.0.1.1", "Online", "own");
  // Exists only so that its node id is taken when the first device asks for it.
  AddDevice("board_2.0_mesh", "127.0.1.2", "Online", "other");
  const platform::Time created = Stored(device).created_at;
  // Moves the clock on so that updated_at can be told apart from created_at.
  clock_.Advance(90s);

  // The name in this request is valid, so finding the old one afterwards proves that a taken node
  // id stops the whole update.
  http::Response response =
      Call(&DeviceHandler::UpdateDevice, Id(device), R"({"node_id":"other","name":"stolen"})");
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(response.body, Error("Node ID already exists"));
  EXPECT_EQ(Stored(device).name, "device");

  // A device may send its own node id again without being told it exists. The board type is not
  // changed by this route although the request names one, and the empty location counts as not
  // given.
  response = Call(&DeviceHandler::UpdateDevice, Id(device),
                  R"({"node_id":"own","name":"Renamed","ip":"127.0.9.9","board_type":"board_fpga",)"
                  R"("location":""})");
  ASSERT_EQ(response.status, 200) << response.body;
  model::Device stored = Stored(device);
  EXPECT_EQ(stored.node_id, "own");
  EXPECT_EQ(stored.name, "Renamed");
  EXPECT_EQ(stored.ip, "127.0.9.9");
  EXPECT_EQ(stored.board_type, "board_2.0_mesh");
  EXPECT_EQ(stored.status, "Online");
  EXPECT_EQ(stored.created_at, created);
  EXPECT_EQ(stored.updated_at, clock_.Now());
  auto reply = text::ParseJson(response.body);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Find("message")->as_string(), "Device updated successfully");
  EXPECT_EQ(reply->Find("device")->Find("name")->as_string(), "Renamed");
  EXPECT_EQ(reply->Find("device")->Find("updated_at")->as_string(),
            platform::JsonText(clock_.Now()));

  clock_.Advance(30s);
  // Nothing in this request changes a field, yet the update still counts: updated_at moves on and
  // a journal entry is written.
  response = Call(&DeviceHandler::UpdateDevice, Id(device), R"({"name":""})");
  ASSERT_EQ(response.status, 200) << response.body;
  stored = Stored(device);
  EXPECT_EQ(stored.name, "Renamed");
  EXPECT_EQ(stored.updated_at, clock_.Now());

  std::vector<std::string> messages;
  for (const auto& entry : Journal(device)) messages.push_back(entry.type + "/" + entry.message);
  // Two entries for three requests, since the refused one left none.
  EXPECT_EQ(messages, (std::vector<std::string>{"update/Device updated", "update/Device updated"}));
}

TEST_F(DeviceHandlerTest, StatusTextsAreStoredAsGivenAndCountedExactly) {
  const std::uint64_t a = AddDevice("board_2.0_mesh", "127.0.2.1", "Offline");
  const std::uint64_t b = AddDevice("board_2.0_mesh", "127.0.2.2", "Offline");
  AddDevice("board_2.0_mesh", "127.0.2.3", "Offline");
  // Any text is accepted as a status, also one the counters do not know.
  for (const auto& [id, status] : {std::pair{a, "Online"}, std::pair{b, "maintenance"}}) {
    const http::Response response = Call(&DeviceHandler::UpdateDeviceStatus, Id(id),
                                         text::JsonObject().Add("status", status).str());
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, R"({"message":"Device status updated successfully"})");
    EXPECT_EQ(Stored(id).status, status);
  }
  const http::Response stats = Call(&DeviceHandler::GetDeviceStats, "");
  EXPECT_EQ(stats.status, 200);
  // The device in maintenance appears only in the total, so online and offline add up to 2 of 3.
  EXPECT_EQ(stats.body, R"({"stats":{"offline":1,"online":1,"total":3}})");
  // Status changes are not journaled.
  EXPECT_TRUE(Journal(a).empty());
}

TEST_F(DeviceHandlerTest, JournalListsTheOldestEntriesUpToTheLimit) {
  const std::uint64_t device = AddDevice("board_2.0_mesh");
  // Sixty entries are more than the default limit of 50, so the default, a smaller limit and no
  // limit give different counts.
  for (int i = 0; i < 60; ++i) {
    model::DeviceLog entry;
    entry.device_id = device;
    entry.type = "at_command";
    entry.message = text::Format("entry %d", i);
    ASSERT_TRUE(device_service_.CreateDeviceLog(entry));
  }
  // A limit that cannot be read as a whole number gives the default of 50, -1 lifts the limit and
  // 0 gives an empty list. %2B3 is decoded to +3 and read as 3.
  const struct {
    std::string_view raw_query;
    std::size_t count;
  } kCases[] = {
      {"", 50},
      {"limit=abc", 50},
      {"limit=", 50},
      {"limit=-1", 60},
      {"limit=0", 0},
      {"limit=7", 7},
      {"limit=%2B3", 3},
      {"limit=+3", 50},  // '+' is a blank in a query
      {"limit=1e2", 50},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.raw_query);
    http::Request request = Request(Id(device));
    request.raw_query = std::string(c.raw_query);
    // Called directly because Call has no way to set a query.
    const http::Response response = handler_.GetDeviceLogs(request);
    ASSERT_EQ(response.status, 200);
    auto reply = text::ParseJson(response.body);
    ASSERT_TRUE(reply);
    const auto& logs = reply->Find("logs")->as_array();
    ASSERT_EQ(logs.size(), c.count);
    // With limit=0 there is no first entry to look at. In the other cases it must be entry 0: the
    // limit cuts off the newest entries, not the oldest.
    if (!logs.empty()) {
      EXPECT_EQ(logs.front().Find("message")->as_string(), "entry 0");
    }
  }
}

TEST_F(DeviceHandlerTest, DeleteRemovesTheDeviceAndItsJournal) {
  const std::uint64_t device = AddDevice("board_2.0_mesh");
  // Gives the device a journal entry, so that there is something for the delete to remove.
  ASSERT_EQ(Call(&DeviceHandler::UpdateDevice, Id(device), R"({"name":"x"})").status, 200);
  ASSERT_EQ(Journal(device).size(), 1u);

  const http::Response response = Call(&DeviceHandler::DeleteDevice, Id(device));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, R"({"message":"Device deleted successfully"})");
  EXPECT_EQ(Call(&DeviceHandler::GetDevice, Id(device)).status, 404);
  // This route does not ask whether the device exists, so entries left behind would still be
  // listed here.
  EXPECT_EQ(Call(&DeviceHandler::GetDeviceLogs, Id(device)).body, R"({"logs":[]})");
  EXPECT_EQ(Call(&DeviceHandler::GetDevices, "").body, R"({"devices":[]})");
}

// The flight-mode wrap of the raw route, by board type.
TEST_F(DeviceHandlerTest, RawCommandsAreWrappedWhereTheBoardNeedsIt) {
  test::FakeBoard board("127.0.0.80");
  // A 1.0 star board is matched without regard to case, also with text after the name, and needs
  // the wrap for five commands, whether they read or set. A 2.0 star board needs it only when DDTC
  // is set, so AT^DDTC=1,1 is wrapped and AT^DDTC? is not. A type without the board_ prefix and
  // the mesh boards get no wrap.
  const struct {
    std::string_view board_type;
    std::string_view command;
    bool wrapped;
  } kCases[] = {
      {"board_1.0_star", "AT^DRPC?", true},
      {"board_1.0_star", "at^dstc=1,2", true},
      {"board_1.0_star", "AT^DAPI=\"00ff\"", true},
      {"board_1.0_star", "AT^DDTC?", true},
      {"board_1.0_star", "AT^DFHC=1", true},
      {"board_1.0_star", "AT^DGMR?", false},
      {"Board_1.0_STAR_custom", "AT^DSTC?", true},
      {"board_2.0_star_2w_600", "AT^DDTC=1,1", true},
      {"board_2.0_star_2w_600", "AT^DDTC?", false},
      {"board_2.0_star", "at^ddtc=2", true},
      {"board_2.0_star", "AT^DRPC?", false},
      {"2.0_star", "AT^DDTC=1,1", false},
      {"board_2.0_mesh", "AT^DDTC=1,1", false},
      {"board_2.0_mesh", "AT^DRPC?", false},
      {"board_1.0_mesh", "AT^DSTC?", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(text::Format("%s %s", c.board_type, c.command));
    const std::uint64_t device = AddDevice(c.board_type, board.ip());
    // One board serves all the cases, so its record must be emptied or the commands of earlier
    // ones would be counted too.
    board.ClearRequests();
    // Only the command under test gets this reply, so finding it in the response shows that the
    // caller is given the answer to the command and not the one to AT+CFUN=1.
    board.SetReply(std::string(c.command), "^REPLY: 7\r\nOK");
    const http::Response response = Call(&DeviceHandler::SendATCommand, Id(device),
                                         text::JsonObject().Add("command", c.command).str());
    ASSERT_EQ(response.status, 200) << response.body;
    const std::vector<std::string> expected =
        c.wrapped ? std::vector<std::string>{"AT+CFUN=0", std::string(c.command), "AT+CFUN=1"}
                  : std::vector<std::string>{std::string(c.command)};
    EXPECT_EQ(ReceivedCommands(board), expected);
    auto reply = text::ParseJson(response.body);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Find("message")->as_string(), "AT command sent successfully");
    EXPECT_NE(reply->Find("response")->as_string().find("^REPLY: 7"), std::string::npos);
  }
}

TEST_F(DeviceHandlerTest, AWrappedCommandThatFailsStillTurnsTheRadioBackOn) {
  test::FakeBoard board("127.0.0.81");
  // Only the command in the middle fails; both radio commands are answered normally.
  board.SetModeHook([](const test::FakeRequest& request, std::size_t) {
    return request.at_command == "AT^DRPC?" ? test::FakeMode::kCloseEarly : test::FakeMode::kAnswer;
  });
  const std::uint64_t device = AddDevice("board_1.0_star", board.ip());
  const http::Response response =
      Call(&DeviceHandler::SendATCommand, Id(device), R"({"command":"AT^DRPC?"})");
  EXPECT_EQ(response.status, 500);
  EXPECT_NE(response.body.find("failed to send AT command to device: "), std::string::npos)
      << response.body;
  // AT+CFUN=1 must follow even after the failure, or the board would be left in flight mode.
  EXPECT_EQ(ReceivedCommands(board),
            (std::vector<std::string>{"AT+CFUN=0", "AT^DRPC?", "AT+CFUN=1"}));
  // A command that failed is not journaled.
  EXPECT_TRUE(Journal(device).empty());
}

TEST_F(DeviceHandlerTest, AMalformedWrappedCommandIsRefusedBeforeTheRadioGoesOff) {
  test::FakeBoard board("127.0.0.82");
  const std::uint64_t device = AddDevice("board_1.0_star", board.ip());
  // Each text holds a command that is wrapped on this board type, so a late format check would
  // already have sent AT+CFUN=0. The prefix may be AT or at, as the cases above show, but not a
  // mix, and nothing may stand before it, not even a blank.
  for (const std::string_view command : {"At^DRPC?", "xAT^DSTC?", " AT^DAPI=\"00\""}) {
    SCOPED_TRACE(command);
    const http::Response response = Call(&DeviceHandler::SendATCommand, Id(device),
                                         text::JsonObject().Add("command", command).str());
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.body, Error(text::Format("invalid AT command format: %s", command)));
  }
  EXPECT_EQ(board.RequestCount(), 0u);
  EXPECT_TRUE(Journal(device).empty());
}

TEST_F(DeviceHandlerTest, RadioThatDoesNotComeBackOnIsReported) {
  test::FakeBoard board("127.0.0.83");
  // The command itself is answered and only the switch back on fails, yet the caller gets a 500,
  // because the board may still be in flight mode.
  board.SetModeHook([](const test::FakeRequest& request, std::size_t) {
    return request.at_command == "AT+CFUN=1" ? test::FakeMode::kCloseEarly
                                             : test::FakeMode::kAnswer;
  });
  const std::uint64_t device = AddDevice("board_1.0_star", board.ip());
  const http::Response response =
      Call(&DeviceHandler::SendATCommand, Id(device), R"({"command":"AT^DSTC?"})");
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body.find(R"({"error":"Failed to exit flight mode: failed to send AT )"), 0u)
      << response.body;

  // Now the first step fails. Nothing else may be sent then, neither the command nor AT+CFUN=1.
  board.SetModeHook([](const test::FakeRequest& request, std::size_t) {
    return request.at_command == "AT+CFUN=0" ? test::FakeMode::kCloseEarly
                                             : test::FakeMode::kAnswer;
  });
  // Drops the commands of the first half, so the check below sees only those of the second call.
  board.ClearRequests();
  const http::Response refused =
      Call(&DeviceHandler::SendATCommand, Id(device), R"({"command":"AT^DSTC?"})");
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.body.find(R"({"error":"Failed to enter flight mode: failed to send AT )"), 0u)
      << refused.body;
  EXPECT_EQ(ReceivedCommands(board), (std::vector<std::string>{"AT+CFUN=0"}));
  EXPECT_TRUE(Journal(device).empty());
}

TEST_F(DeviceHandlerTest, SyncRefusesOnlyTheExactOfflineStatus) {
  test::FakeBoard board("127.0.0.84");
  const std::uint64_t offline = AddDevice("board_2.0_star", board.ip(), "Offline");
  const std::string offline_text =
      Error("Device is offline. Cannot sync configuration from offline device.");
  EXPECT_EQ(Call(&DeviceHandler::SyncDeviceConfig, Id(offline)).body, offline_text);
  EXPECT_EQ(Call(&DeviceHandler::SyncDeviceConfigByType, Id(offline), "", "system").body,
            offline_text);
  // Both sync routes refuse before they contact the board.
  EXPECT_EQ(board.RequestCount(), 0u);

  // In lower case the status is not the one that is refused, so the sync goes ahead and reaches
  // the board.
  const std::uint64_t adapter_offline = AddDevice("board_2.0_star", board.ip(), "offline");
  const http::Response response =
      Call(&DeviceHandler::SyncDeviceConfigByType, Id(adapter_offline), "", "system");
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_GT(board.RequestCount(), 0u);
  auto reply = text::ParseJson(response.body);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Find("message")->as_string(),
            "Device system configuration synchronized successfully");
  const text::Value& result = *reply->Find("result");
  EXPECT_EQ(result.Find("config_type")->as_string(), "system");
  const auto journal = Journal(adapter_offline);
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].type, "config_sync");
  // The counts are taken from the reply, so the test does not depend on how many commands the
  // board files list. JSON numbers are read as floating point, hence the cast for %d.
  EXPECT_EQ(journal[0].message,
            text::Format("Device system configuration synchronized from board. Success: %d/%d",
                         static_cast<std::int64_t>(result.Find("success_count")->as_number()),
                         static_cast<std::int64_t>(result.Find("total_commands")->as_number())));

  // No device has id 999, so the 400 shows that the missing type is noticed before the lookup.
  const http::Response empty_type = Call(&DeviceHandler::SyncDeviceConfigByType, "999", "", "");
  EXPECT_EQ(empty_type.status, 400);
  EXPECT_EQ(empty_type.body, Error("Config type is required"));
}

TEST_F(DeviceHandlerTest, RebootRefusesBoardTypesWithoutARebootCommand) {
  test::FakeBoard board("127.0.0.85");
  // Two of these are near misses: 2.0_star and 1.0_mesh lack the board_ prefix and are not
  // recognised without it.
  for (const std::string_view board_type : {"board_fpga", "2.0_star", "1.0_mesh", "mystery"}) {
    SCOPED_TRACE(board_type);
    const std::uint64_t device = AddDevice(board_type, board.ip());
    const http::Response response = Call(&DeviceHandler::RebootDevice, Id(device));
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.body, Error("Unsupported device type for reboot"));
    EXPECT_TRUE(Journal(device).empty());
  }
  EXPECT_EQ(board.RequestCount(), 0u);
}

TEST_F(DeviceHandlerTest, KeysAreCheckedBeforeAnythingIsSent) {
  test::FakeBoard board("127.0.0.86");
  const std::uint64_t device = AddDevice("board_2.0_star", board.ip());
  // The checks run in a fixed order: length, then even count, then hex digits. 65 digits are odd
  // and too long, and the length is reported. The text 00;+CFUN=0; has 11 characters, so it fails
  // as odd, while 0011;+CFUN=0 has 12 and gets as far as the digits. The key goes into the command
  // text, where a quote or a semicolon could change its meaning.
  const struct {
    std::string key;
    std::string_view error;
  } kCases[] = {
      {std::string(66, 'a'), "Key must be no more than 32 bytes (64 hex chars)"},
      {std::string(65, 'a'), "Key must be no more than 32 bytes (64 hex chars)"},
      {"abc", "Key length must be even"},
      {"0g", "Key must be hex (0-9, a-f, A-F)"},
      {"00 1", "Key must be hex (0-9, a-f, A-F)"},
      {"00\"1", "Key must be hex (0-9, a-f, A-F)"},
      {"\xc3\xa9", "Key must be hex (0-9, a-f, A-F)"},  // one non-ASCII character, two bytes
      {"00;+CFUN=0;", "Key length must be even"},
      {"0011;+CFUN=0", "Key must be hex (0-9, a-f, A-F)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.key);
    const http::Response response =
        Call(&DeviceHandler::SetKey, Id(device), text::JsonObject().Add("key", c.key).str());
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.body, Error(c.error));
  }
  // None of the refused keys led to a command, not even part of one.
  EXPECT_EQ(board.RequestCount(), 0u);
}

TEST_F(DeviceHandlerTest, KeyCommandFollowsTheBoardTypeAndTheReplyIsJudged) {
  test::FakeBoard board("127.0.0.87");
  // 64 digits are 32 bytes, the longest key that is accepted.
  const std::string key(64, 'F');
  // Star boards get AT^DAPI with the key in quotes, the others AT^KEY without quotes, and so does
  // 2.0_star, which lacks the board_ prefix. An empty key is sent and not refused, and the digits
  // keep their case.
  const struct {
    std::string_view board_type;
    std::string key;
    std::string sent;
  } kCases[] = {
      {"board_2.0_star", "", "AT^DAPI=\"\""},
      {"board_2.0_mesh", "", "AT^KEY="},
      {"board_2.0_star_2w_600", "00ff", "AT^DAPI=\"00ff\""},
      {"board_1.0_star", "A1b2", "AT^DAPI=\"A1b2\""},
      {"board_1.0_mesh", key, "AT^KEY=" + key},
      {"2.0_star", "0011", "AT^KEY=0011"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.board_type);
    const std::uint64_t device = AddDevice(c.board_type, board.ip());
    board.ClearRequests();
    // The refusals at the end of the previous case left an error as the default reply, so it has
    // to be set back.
    board.SetDefaultReply("OK");
    http::Response response =
        Call(&DeviceHandler::SetKey, Id(device), text::JsonObject().Add("key", c.key).str());
    EXPECT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(response.body, R"({"message":"Key updated successfully"})");
    EXPECT_EQ(ReceivedCommands(board), std::vector<std::string>{c.sent});
    // Setting a key leaves no journal entry at all, not even a masked one.
    EXPECT_TRUE(Journal(device).empty());

    // The board does answer here, so the exchange itself succeeds; the refusal has to be
    // recognised in the reply text, also between line breaks.
    for (const std::string_view refusal : {"ERROR", "+CME ERROR: 50", "\r\nERROR\r\n"}) {
      SCOPED_TRACE(refusal);
      board.SetDefaultReply(std::string(refusal));
      response =
          Call(&DeviceHandler::SetKey, Id(device), text::JsonObject().Add("key", c.key).str());
      EXPECT_EQ(response.status, 500);
      EXPECT_EQ(response.body.find(R"({"error":"Failed to send AT command: )"), 0u)
          << response.body;
    }
  }
}

TEST_F(DeviceHandlerTest, KeyReadNeverRevealsAKey) {
  const std::uint64_t device = AddDevice("board_2.0_mesh");
  // A stored device and an id without one get the same answer, so the reply says nothing about
  // either.
  for (const std::string& id : {Id(device), std::string("999")}) {
    const http::Response response = Call(&DeviceHandler::GetKey, id);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, R"({"key":""})");
  }
}

TEST_F(DeviceHandlerTest, RawJournalEntryMasksTheKey) {
  test::FakeBoard board("127.0.0.88");
  const std::uint64_t device = AddDevice("board_2.0_mesh", board.ip());
  // On a mesh board this command is not wrapped, so the board receives exactly one. The key is
  // masked in the journal all the same, although AT^DAPI is the star boards' command.
  const http::Response response =
      Call(&DeviceHandler::SendATCommand, Id(device), R"({"command":"AT^DAPI=\"00112233\""})");
  ASSERT_EQ(response.status, 200) << response.body;
  const auto journal = Journal(device);
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].type, "at_command");
  EXPECT_EQ(journal[0].message, "AT command sent: AT^DAPI=***masked***");
  // Only the journal text is masked; the board must get the real key.
  EXPECT_EQ(ReceivedCommands(board), std::vector<std::string>{"AT^DAPI=\"00112233\""});
}

TEST_F(DeviceHandlerTest, ALongDeviceListIsTheJsonOfEveryStoredDevice) {
  // The rows are inserted directly in one transaction, past the service, which allows the status
  // and times to be set freely.
  auto added = db::InTransaction(db_.pool(), [&](db::Tx& tx) -> Result<> {
    for (int i = 0; i < 800; ++i) {
      model::Device device;
      device.node_id = text::Format("N%d<&>", i);
      // The byte 0xff is not valid UTF-8, so the writer has to deal with text that cannot be
      // copied as it is. The blank after it also ends the hex escape in the literal.
      device.name = "device \xff " + std::to_string(i);
      device.type = "radio";
      device.board_type = "board_2.0_mesh";
      device.ip = "127.0.0.2";
      device.status = i % 2 ? "Online" : "Offline";
      // Runs from -7 to 192.75 in steps of a quarter, so the list has negative numbers, fractions
      // and, at i = 28, a zero.
      device.snr = i * 0.25 - 7;
      device.created_at = device.updated_at = clock_.Now();
      if (auto inserted = db::Insert(tx, device); !inserted) return inserted;
    }
    return {};
  });
  ASSERT_TRUE(added);
  auto devices = device_service_.GetDevices();
  ASSERT_TRUE(devices);
  // Expected and actual text rest on the same record JSON, so this checks how the long list is put
  // together, not how one device is written.
  const std::string want = R"({"devices":)" + record::ToJson(*devices) + "}";
  // Makes sure the list really is long; with a short one the test would prove little.
  ASSERT_GT(want.size(), 300'000u);
  http::Response response = Call(&DeviceHandler::GetDevices, "");
  EXPECT_EQ(response.status, 200);
  EXPECT_TRUE(http::WholeBody(response) == want);
}

TEST_F(DeviceHandlerTest, ADeviceListIsWrittenIntoTheRoomOfTheListSentBeforeIt) {
  AddDevice("board_2.0_mesh", "127.0.0.2");
  http::Response first = Call(&DeviceHandler::GetDevices, "");
  ASSERT_EQ(first.status, 200);
  ASSERT_TRUE(first.body_store);
  // Copied before the body is moved away, since it is needed to judge the second reply.
  const std::string want = first.body;
  // Moving a string of this length hands over its buffer, so the address remains valid for
  // comparison after the body has been given back.
  const char* room = first.body.data();
  // What the server does once the body is sent.
  first.body_store->Give(std::move(first.body));
  const http::Response second = Call(&DeviceHandler::GetDevices, "");
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.body, want);
  // The same address means that the second list was written into the returned buffer and not into
  // a new one.
  EXPECT_EQ(second.body.data(), room);
}

TEST_F(DeviceHandlerTest, ALongJournalIsWrittenPageByPageAsItsEntriesRead) {
  const std::uint64_t device = AddDevice("board_2.0_mesh");
  const std::uint64_t other = AddDevice("board_2.0_mesh", "127.0.0.3");
  for (int i = 0; i < 700; ++i) {
    model::DeviceLog entry;
    // One entry in seven goes to the other device, so of 700 entries 600 belong to the device
    // asked for and 100, spread among them, must not appear in its list.
    entry.device_id = i % 7 == 3 ? other : device;
    entry.type = "at_command";
    entry.message = text::Format("entry <%d> & more", i);
    ASSERT_TRUE(device_service_.CreateDeviceLog(entry));
  }
  // The limits lie just around 256 and just around the 600 entries there are; -1 and 1000 must
  // both give all 600.
  for (const std::int64_t limit : {-1, 255, 256, 257, 599, 600, 1000}) {
    SCOPED_TRACE(limit);
    // The service's list for the same limit is the reference, so the route must pick the same
    // entries in the same order.
    auto logs = device_service_.GetDeviceLogs(device, limit);
    ASSERT_TRUE(logs);
    http::Request request = Request(Id(device));
    request.raw_query = text::Format("limit=%d", limit);
    http::Response response = handler_.GetDeviceLogs(request);
    ASSERT_EQ(response.status, 200);
    EXPECT_EQ(http::WholeBody(response),
              text::JsonObject().Add("logs", record::AsJson(*logs)).str());
  }
}

}  // namespace
}  // namespace velmora::handler
