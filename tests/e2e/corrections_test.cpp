// Behaviour at the edges of several routes against the running server, with
// fake boards and health services on their own loopback addresses: band lists
// of a configuration update, health answers that break off or crawl, store
// refusals of modify_ip, device keys in AT+CONFIG texts and replies, the first
// save of monitor settings and integer fields written with a fraction.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/db/connection.h"
#include "internal/db/record.h"
#include "internal/model/config.h"
#include "internal/model/config_types.h"
#include "internal/model/device.h"
#include "internal/text/format.h"
#include "internal/text/json.h"
#include "internal/text/value.h"
#include "tests/e2e/adapter_fixture.h"
#include "tests/fakes/fake_board.h"
#include "tests/support/api_client.h"
#include "tests/support/json_access.h"
#include "tests/support/served_database.h"
#include "tests/support/server_process.h"

namespace velmora::corrections_e2e {
namespace {

using namespace std::chrono_literals;
using test::Member;
using test::Text;

std::string ErrorJson(std::string_view text) { return text::JsonObject().Add("error", text).str(); }

class CorrectionsTest : public test::ServedDatabaseTest {
 protected:
  std::uint64_t AddDevice(std::string_view board_type, std::string_view ip,
                          std::string_view status = "Online") {
    const std::uint64_t id = InsertDevice(
        test::RadioDeviceRow(text::Format("fix-pending-%d", ++added_), board_type, ip, status));
    // Named after its id, so a test can address it through the adapter.
    EXPECT_TRUE(db::UpdateByID<model::Device>(*db_, id, {{"node_id", NodeID(id)}}));
    return id;
  }

  static std::string NodeID(std::uint64_t id) { return text::Format("fix-%d", id); }

  static std::string Path(std::uint64_t id, std::string_view rest) {
    return text::Format("/api/devices/%d%s", id, rest);
  }

  template <class T>
  std::optional<T> RowOf(std::uint64_t device) const {
    auto rows = db::Find<T>(*db_, db::Filter{.where = "device_id = ?",
                                             .params = {static_cast<std::int64_t>(device)}});
    if (!rows || rows->empty()) return std::nullopt;
    return rows->front();
  }

  int added_ = 0;
};

// The configuration route's update follows the stored rule for decoded lists;
// the wireless route keeps an empty list as one.
TEST_F(CorrectionsTest, ConfigurationUpdateStoresNullForABandListWithoutTexts) {
  test::FakeBoard board("127.0.27.11");
  const std::uint64_t device = AddDevice("board_1.0_mesh", board.ip());
  const std::string path = Path(device, "/configs/wireless");
  ASSERT_EQ(api_.Put(path, R"({"frequency_band":["2.4G"],"bandwidth":"5M"})").status, 200);
  ASSERT_EQ(RowOf<model::WirelessConfig>(device)->frequency_band, R"(["2.4G"])");

  const test::ApiReply updated = api_.Put(
      path, R"({"frequency_band":[],"primary_frequency_band":[1,true],)"
            R"("secondary_frequency_band":[2,"600M"]})");
  ASSERT_EQ(updated.status, 200) << updated.body;
  auto row = RowOf<model::WirelessConfig>(device);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->frequency_band, "null");
  EXPECT_EQ(row->primary_frequency_band, "null");
  EXPECT_EQ(row->secondary_frequency_band, R"(["600M"])");
  EXPECT_EQ(row->bandwidth, "5M");

  ASSERT_EQ(api_.Post(Path(device, "/wireless/frequency-band"), R"({"bands":[]})").status, 200);
  EXPECT_EQ(adapter_fixture::Received(board), std::vector<std::string>{"AT^DAOCNDI=00"});
  EXPECT_EQ(RowOf<model::WirelessConfig>(device)->frequency_band, "[]");
}

// Only a failure up to the header block is a failure to get the health
// information; the status decides before the body; a body that breaks off or
// crawls past the limit is a failed read.
TEST_F(CorrectionsTest, HealthAnswersThatBreakOffOrCrawl) {
  test::FakeBoard health("127.0.27.21", {.port = 35677});
  const std::uint64_t device = AddDevice("board_2.0_mesh", health.ip());
  const auto cut = [](int status) {
    return test::FakeReply{
        .raw = text::Format("HTTP/1.1 %d Status\r\nContent-Length: 100\r\nConnection: close\r\n\r\n"
                            R"({"cpu":)",
                            status)};
  };
  const auto crawl = [](int status) {
    return test::FakeReply{.status = status,
                           .body = R"({"cpu":1,"memory":2,"disk":3,"uptime":4})",
                           .body_byte_interval = 1s};
  };
  const struct {
    std::string name;
    test::FakeReply reply;
    int status;
    std::string body;
  } kCases[] = {
      {"cut 200", cut(200), 500, ErrorJson("Failed to read response body")},
      {"cut 404", cut(404), 502, ErrorJson("Device returned status: 404")},
      {"crawl 404", crawl(404), 502, ErrorJson("Device returned status: 404")},
      {"crawl 200", crawl(200), 500, ErrorJson("Failed to read response body")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    health.AddRoute("GET", "/getHealthInfo",
                    [reply = c.reply](const test::FakeRequest&) { return reply; });
    const test::ApiReply reply = api_.Get(Path(device, "/health-info"));
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
  }
}

// Every device key stays out of the command log and both process logs: the
// sixth and the last field of AT+CONFIG, quoted fields whole, the key that the
// 1.0 mesh "+CONFIG:" answer echoes and a key on the line after "^DAPI:".
TEST_F(CorrectionsTest, ConfigKeysStayOutOfEveryLog) {
  test::FakeBoard star1("127.0.27.31");  // raw TCP form transport: its lines are logged
  test::FakeBoard mesh1("127.0.27.32");
  test::FakeBoard mesh2("127.0.27.33");
  const std::uint64_t s1 = AddDevice("board_1.0_star", star1.ip());
  const std::uint64_t m1 = AddDevice("board_1.0_mesh", mesh1.ip());
  const std::uint64_t m2 = AddDevice("board_2.0_mesh", mesh2.ip());
  // Without "OK" the form transports pass the reply on as "Response: ...".
  star1.SetReply("AT+CONFIG?", "+CONFIG: AES256,KEYSTARUPPER");
  mesh1.SetReply("AT+CONFIG?", "+config: aes256,keymeshlower");
  mesh2.SetReply("AT^DAPI?", "^DAPI:\r\n\"KEYNEXTLINE\"\r\nOK");
  const std::vector<std::string_view> kSecrets = {
      "KEYSHORT",     "KEYSIXTH", "KEYQUOTEDA", "KEYQUOTEDB",  "KEYSTARUPPER",
      "keymeshlower", "KEYLAST",  "KEYNEXTLINE"};

  const struct {
    std::uint64_t device;
    std::string command;
  } kCommands[] = {
      {s1, "AT+CONFIG=0,KEYSHORT"},
      {m1, "AT+CONFIG=0,KEYSHORT"},
      {s1, "AT+CONFIG=0,0,0,0,2,KEYSIXTH"},
      {m1, R"(AT+CONFIG=0,0,0,0,2,\"KEYQUOTEDA,KEYQUOTEDB\")"},
      {s1, R"(AT+CONFIG=0,0,0,0,2,\"KEYQUOTEDA,KEYQUOTEDB\")"},
      {m2, "AT+CONFIG=0,0,0,0,2,KEYSIXTH,KEYLAST"},
      {s1, "AT+CONFIG?"},
      {m1, "AT+CONFIG?"},
      {m2, "AT^DAPI?"},
  };
  for (const auto& c : kCommands) {
    SCOPED_TRACE(c.command);
    const test::ApiReply reply =
        api_.Post(Path(c.device, "/at"), text::Format(R"({"command":"%s"})", c.command));
    EXPECT_EQ(reply.status, 200) << reply.body;
  }
  // The replies reach the operator whole.
  EXPECT_NE(api_.Post(Path(m1, "/at"), R"({"command":"AT+CONFIG?"})").body.find("keymeshlower"),
            std::string::npos);
  // A configuration sync of the 1.0 mesh board asks "AT+CONFIG?" too, and so
  // does the adapter's key query.
  mesh1.ClearRequests();
  EXPECT_EQ(api_.Post(Path(m1, "/sync-config")).status, 200);
  EXPECT_NE(adapter_fixture::Received(mesh1).size(), 0u);
  const test::ApiReply queried = api_.Post(
      "/api/adapter/message",
      adapter_fixture::Message("query_key", text::Format(R"("device_id":"%s")", NodeID(m1))));
  EXPECT_NE(queried.body.find("keymeshlower"), std::string::npos) << queried.body;

  auto rows = db::Find<model::CommandLog>(*db_, db::Filter{});
  ASSERT_TRUE(rows);
  ASSERT_GE(rows->size(), std::size(kCommands));
  const std::string logged = server_.Stdout() + server_.Stderr();
  EXPECT_NE(logged.find("sendATCommandRawTCP: Response received: +CONFIG: AES256,***masked***"),
            std::string::npos)
      << logged;
  for (const std::string_view secret : kSecrets) {
    SCOPED_TRACE(secret);
    EXPECT_EQ(server_.Stdout().find(secret), std::string::npos);
    EXPECT_EQ(server_.Stderr().find(secret), std::string::npos);
    for (const auto& row : *rows) {
      EXPECT_EQ(row.command.find(secret), std::string::npos) << row.command;
      EXPECT_EQ(row.at_command.find(secret), std::string::npos) << row.at_command;
      EXPECT_EQ(row.response.find(secret), std::string::npos) << row.response;
    }
  }
}

// A value a push writes as a bare field of its command (the 1.0 mesh key of
// AT+CONFIG, the device type of AT^DDTC, the adapter's 1.0 mesh key) cannot
// hold a comma: refused, nothing stored, nothing sent. Where the field is
// quoted a comma is only text.
TEST_F(CorrectionsTest, CommasInBareATFieldsAreRefused) {
  test::FakeBoard mesh1("127.0.27.71");
  test::FakeBoard star1("127.0.27.72");
  test::FakeBoard mesh2("127.0.27.73");
  const std::uint64_t m1 = AddDevice("board_1.0_mesh", mesh1.ip());
  const std::uint64_t s1 = AddDevice("board_1.0_star", star1.ip());
  const std::uint64_t m2 = AddDevice("board_2.0_mesh", mesh2.ip());
  const auto bare = [](std::string_view field) {
    return ErrorJson(text::Format(R"(%s must not contain a double quote, ",", ";", CR or LF)", field));
  };
  const auto rows_of = [&](std::uint64_t device) {
    auto security = db::Count<model::SecurityConfig>(
        *db_, {.where = "device_id = ?", .params = {static_cast<std::int64_t>(device)}});
    auto values = db::Count<model::DeviceConfig>(
        *db_, {.where = "device_id = ?", .params = {static_cast<std::int64_t>(device)}});
    return (security ? *security : -1) + (values ? *values : -1);
  };
  const struct {
    std::uint64_t device;
    test::FakeBoard* board;
    std::string path;
    std::string body;
    std::string field;
  } kRefused[] = {
      {m1, &mesh1, "/configs/security", R"({"encryption_key":"abc,1,2"})", "encryption_key"},
      {m1, &mesh1, "/configs/security", R"({"encryption_algorithm":2,"encryption_key":","})",
       "encryption_key"},
      {m1, &mesh1, "/configs/device_type", R"({"device_type":"1,0"})", "device_type"},
      {s1, &star1, "/configs/device_type", R"({"device_type":"1,0"})", "device_type"},
      {m2, &mesh2, "/configs/device_type", R"({"device_type":",1"})", "device_type"},
  };
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.path + " " + c.body);
    const std::int64_t before = rows_of(c.device);
    const test::ApiReply reply = api_.Put(Path(c.device, c.path), c.body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, bare(c.field));
    EXPECT_EQ(rows_of(c.device), before);
    EXPECT_TRUE(adapter_fixture::Received(*c.board).empty());
  }

  // The adapter's key operation on a 1.0 mesh board writes its key bare too.
  const test::ApiReply adapter = api_.Post(
      "/api/adapter/message",
      adapter_fixture::Message("key", text::Format(R"("device_id":"%s")", NodeID(m1)),
                               R"({"key":"abcdefgh,1,2"})"));
  EXPECT_EQ(Text(adapter.Json(), "error"), "密钥参数无效") << adapter.body;
  EXPECT_TRUE(adapter_fixture::Received(mesh1).empty());

  // A key between double quotes may hold a comma.
  const test::ApiReply quoted = api_.Put(
      Path(s1, "/configs/security"), R"({"encryption_algorithm":2,"encryption_key":"co,COMMATAIL"})");
  EXPECT_EQ(quoted.status, 200) << quoted.body;
  EXPECT_EQ(RowOf<model::SecurityConfig>(s1)->encryption_key, "co,COMMATAIL");
  EXPECT_EQ(adapter_fixture::Received(star1),
            (std::vector<std::string>{"AT^DCIAC=2", "AT+CFUN=0", R"(AT^DAPI="co,COMMATAIL")",
                                      "AT+CFUN=1"}));
  // And without a comma the bare fields go out as they are.
  ASSERT_EQ(api_.Put(Path(m1, "/configs/security"),
                     R"({"encryption_algorithm":2,"encryption_key":"k9"})")
                .status,
            200);
  ASSERT_EQ(api_.Put(Path(m1, "/configs/device_type"), R"({"device_type":"2"})").status, 200);
  EXPECT_EQ(adapter_fixture::Received(mesh1),
            (std::vector<std::string>{"AT^DCIAC=2", "AT+CONFIG=0,0,0,0,2,k9", "AT^DDTC=2"}));
}

// The first save of a device's settings takes the defaults of a new row for
// what the body leaves out; later saves store what they are given.
TEST_F(CorrectionsTest, FirstMonitorSettingsSaveTakesTheDefaults) {
  const std::uint64_t device = AddDevice("board_2.0_mesh", "127.0.27.41", "Offline");
  const std::string path = Path(device, "/monitor/config");
  const test::ApiReply first = api_.Put(path, R"({"Monitor_Interval":30})");
  ASSERT_EQ(first.status, 200) << first.body;
  const text::Value saved = api_.Get(path).Json();
  EXPECT_EQ(Member(saved, "enable_monitoring"), text::Value(true));
  EXPECT_EQ(Member(saved, "monitor_interval"), text::Value(30));
  EXPECT_EQ(Member(saved, "retention_period"), text::Value(100));
  EXPECT_EQ(Text(saved, "alert_thresholds"), "{}");
  EXPECT_EQ(Member(first.Json(), "retention_period"), text::Value(100));

  // A sample afterwards is judged against "{}" and stored.
  const test::ApiReply sample = api_.Post(Path(device, "/monitor"), R"({"cpu_usage":99})");
  EXPECT_EQ(sample.status, 201) << sample.body;

  // Given keys win even when zero; a save into the row stores zero values.
  const std::uint64_t other = AddDevice("board_2.0_mesh", "127.0.27.42", "Offline");
  ASSERT_EQ(api_.Put(Path(other, "/monitor/config"), R"({"enable_monitoring":false})").status,
            200);
  const text::Value given = api_.Get(Path(other, "/monitor/config")).Json();
  EXPECT_EQ(Member(given, "enable_monitoring"), text::Value(false));
  EXPECT_EQ(Member(given, "monitor_interval"), text::Value(60));
  ASSERT_EQ(api_.Put(path, R"({"retention_period":7})").status, 200);
  const text::Value again = api_.Get(path).Json();
  EXPECT_EQ(Member(again, "enable_monitoring"), text::Value(false));
  EXPECT_EQ(Member(again, "monitor_interval"), text::Value(0));
  EXPECT_EQ(Member(again, "retention_period"), text::Value(7));
  EXPECT_EQ(Text(again, "alert_thresholds"), "");
}

// An integer field takes no number written with a fraction or an exponent.
TEST_F(CorrectionsTest, IntegerFieldsRefuseFractionsAndExponents) {
  test::FakeBoard board("127.0.27.51");
  const std::uint64_t device = AddDevice("board_2.0_mesh", board.ip());
  const struct {
    std::string_view method;
    std::string path;
    std::string body;
    std::string error;
  } kCases[] = {
      {"POST", Path(device, "/debug/drpr"), R"({"enabled":true,"interval":10.0})",
       R"(invalid value for field "interval": expected an integer)"},
      {"POST", Path(device, "/debug/drpr"), R"({"enabled":true,"interval":1e1})",
       R"(invalid value for field "interval": expected an integer)"},
      {"PUT", Path(device, "/monitor/config"), R"({"monitor_interval":60.0})",
       R"(invalid value for field "monitor_interval": expected an integer)"},
      {"PUT", Path(device, "/monitor/config"), R"({"retention_period":1E2})",
       R"(invalid value for field "retention_period": expected an integer)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.body);
    const test::ApiReply reply = api_.Send(c.method, c.path, c.body);
    EXPECT_EQ(reply.status, 400) << reply.body;
    EXPECT_EQ(Text(reply.Json(), "error"), c.error);
  }
  // Whole numbers written as integers pass.
  EXPECT_EQ(api_.Put(Path(device, "/monitor/config"), R"({"monitor_interval":60})").status, 200);
  EXPECT_EQ(board.RequestCount(), 0u);
}

class ModifyIPTest : public adapter_fixture::AdapterEndToEndTest {};

// A refusal by the store's own machinery is a failed update, with its text.
TEST_F(ModifyIPTest, AStoreRefusalIsAFailedUpdate) {
  StoreDevice("A", "board_2.0_mesh", "127.0.27.61", "Offline");
  {
    auto pool = OpenDatabase();
    ASSERT_TRUE(pool);
    auto lease = pool->Acquire();
    ASSERT_TRUE(lease);
    ASSERT_TRUE((*lease)->ExecScript(
        "CREATE TRIGGER hold_ip BEFORE UPDATE OF ip ON devices "
        "BEGIN SELECT RAISE(ABORT, 'address held by policy'); END;"));
  }
  const text::Value reply = Reply(adapter_fixture::Message(
      "modify_ip", R"("device_id":"A")", R"({"new_ip":"127.0.27.62"})"));
  const std::string error = Text(reply, "error");
  EXPECT_TRUE(error.starts_with("修改设备IP失败: ")) << error;
  EXPECT_NE(error.find("address held by policy"), std::string::npos) << error;
  EXPECT_EQ(DeviceByNodeID("A")->ip, "127.0.27.61");
}

}  // namespace
}  // namespace velmora::corrections_e2e
