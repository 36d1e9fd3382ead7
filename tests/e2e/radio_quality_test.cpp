// Radio-quality monitoring through the running server: the settings routes,
// start, stop, enable and disable with monitoring nodes as fake boards, the
// alarms their replies raise, and the report routes.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "internal/db/connection.h"
#include "internal/db/record.h"
#include "internal/model/monitoring.h"
#include "internal/platform/time.h"
#include "internal/text/format.h"
#include "internal/text/json.h"
#include "internal/text/value.h"
#include "tests/fakes/fake_board.h"
#include "tests/support/api_client.h"
#include "tests/support/server_process.h"

namespace velmora::radio_quality_e2e {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Builds the one-member body that a failing route answers with, so tests can compare the whole
// reply: "Invalid node_id" becomes {"error":"Invalid node_id"}.
std::string RadioError(std::string_view text) { return text::JsonObject().Add("error", text).str(); }

std::string RadioLine(int cell, int channel, std::string_view ip, std::string_view rsrp,
                      std::string_view snr) {
  return text::Format("^DRPR: %d,1450,7,0,SN,%s,%d,-50,100,%s,%s,12,23", cell, ip, channel, rsrp,
                      snr);
}

// Counts polls by exact command text, adding each comparison as 0 or 1, so other requests the
// board received do not count.
std::size_t RadioDRPRSent(const test::FakeBoard& board) {
  std::size_t count = 0;
  for (const auto& request : board.Requests()) count += request.at_command == "AT^DRPR=2";
  return count;
}

// Returns a reference into `value`, or to a shared null when the key is absent, so a missing
// member shows up as a failed expectation and not as a null pointer. Keep the result as a copy
// when `value` is a temporary.
const text::Value& RadioField(const text::Value& value, std::string_view key) {
  // Static, because the reference returned below must stay valid after the call ends.
  static const text::Value kNull;
  const text::Value* member = value.Find(key);
  return member ? *member : kNull;
}

// Gives each test its own server process and a logged-in client, since gtest builds a new fixture
// object per test. Row ids and row counts can therefore be checked exactly.
class RadioQualityEndToEndTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps gtest from running the test body, so no test talks to a server that
  // did not start.
  void SetUp() override {
    ASSERT_TRUE(server_.Start()) << server_.Stderr();
    ASSERT_TRUE(api_.RegisterAndLogin());
  }

  // Registers a device through the API, using node_id as its name too, and returns the numeric ID
  // that the monitor paths take. A reply without a numeric ID gives 0. The status check is an
  // EXPECT because ASSERT needs a function returning void.
  std::uint64_t AddDevice(std::string_view node_id, std::string_view ip) {
    const test::ApiReply created = api_.Post(
        "/api/devices", text::JsonObject()
                            .Add("node_id", node_id)
                            .Add("name", node_id)
                            .Add("type", "radio")
                            .Add("board_type", "board_2.0_mesh")
                            .Add("ip", ip)
                            .str());
    EXPECT_EQ(created.status, 200) << created.body;
    const text::Value body = created.Json();
    const text::Value& id = RadioField(RadioField(body, "device"), "ID");
    return id.is_number() ? static_cast<std::uint64_t>(id.as_number()) : 0;
  }

  // Saves the settings of one monitoring node; `flags` sets both report_* members at once. A
  // refused save is recorded as a failure but still returned, so callers assert on the status when
  // later steps depend on it.
  test::ApiReply SaveConfig(std::uint64_t node, int interval, bool enabled = false,
                            std::string_view targets = "", bool flags = true) {
    test::ApiReply reply = api_.Post("/api/radio-quality/monitor/config",
                     text::JsonObject()
                         .Add("monitor_node_id", node)
                         .Add("enabled", enabled)
                         .Add("monitor_interval", interval)
                         .Add("target_node_ids", targets)
                         .Add("report_primary_cell_only", flags)
                         .Add("report_channel1_only", flags)
                         .str());
    if (reply.status != 200) ADD_FAILURE() << reply.body;
    return reply;
  }

  std::string Path(std::uint64_t node, std::string_view action) const {
    return text::Format("/api/radio-quality/monitor/%d/%s", node, action);
  }

  // Reads the alarms of one monitoring node straight from the database file while the server is
  // running. Ordering by id gives the order of insertion, which lets a test compare rows by
  // position. A failed open or query records a failure and returns an empty list.
  std::vector<model::RadioQualityAlarm> Alarms(std::uint64_t node) const {
    auto pool = db::Pool::Open({.path = (server_.dir() / "velmora.db").string()});
    EXPECT_TRUE(pool);
    if (!pool) return {};
    auto rows = db::Find<model::RadioQualityAlarm>(
        **pool, {.where = "`monitor_node_id` = ?",
                 .params = {static_cast<std::int64_t>(node)},
                 .order = "`id`"});
    EXPECT_TRUE(rows);
    return rows ? *rows : std::vector<model::RadioQualityAlarm>{};
  }

  // Returns -1 when the file cannot be opened or counted, so a failure cannot pass for an empty
  // table.
  std::int64_t ConfigRows() const {
    auto pool = db::Pool::Open({.path = (server_.dir() / "velmora.db").string()});
    if (!pool) return -1;
    auto count = db::Count<model::RadioQualityMonitorConfig>(**pool);
    return count ? *count : -1;
  }

  // Waits (bounded) until the server's log holds `line`.
  bool LogHas(std::string_view line, milliseconds timeout = seconds(10)) const {
    return server_.WaitForStderr(line, 1, timeout);
  }

  // Declared before api_, so the client is destroyed first.
  test::ServerProcess server_;
  test::ApiClient api_;
};

// Follows the number of stored rows through the steps: 0 after the refusals, 1 after the first
// save, and still 1 after an update and after reading a node that has no settings.
TEST_F(RadioQualityEndToEndTest, SettingsRoutes) {
  const test::ApiReply empty = api_.Get("/api/radio-quality/monitor/configs");
  EXPECT_EQ(empty.status, 200);
  // With no rows the list is null, unlike the report route, which answers with an empty array.
  EXPECT_EQ(empty.body, R"({"configs":null,"count":0})");

  // Pins both sides of the 1 to 60 range with 0 and 61; 60 itself is accepted further down. A
  // missing interval or node id gets the same answer as 0. A negative id is refused earlier, while
  // the body is decoded, and just the start of that message is pinned.
  const struct {
    std::string body;
    int status;
    std::string error;  // whole body, or its start when `prefix`
    bool prefix = false;
  } kRefusals[] = {
      {R"({"monitor_node_id":7,"monitor_interval":0})", 400,
       RadioError("monitor_interval must be between 1 and 60 seconds")},
      {R"({"monitor_node_id":7,"monitor_interval":61})", 400,
       RadioError("monitor_interval must be between 1 and 60 seconds")},
      {R"({"monitor_node_id":7})", 400, RadioError("monitor_interval must be between 1 and 60 seconds")},
      {R"({"monitor_interval":5})", 400, RadioError("monitor_node_id is required")},
      {R"({"monitor_node_id":0,"monitor_interval":5})", 400, RadioError("monitor_node_id is required")},
      {R"({"monitor_node_id":-3,"monitor_interval":5})", 400, R"({"error":"Invalid request: )", true},
      {"", 400, RadioError("Invalid request: EOF")},
      {R"({"monitor_node_id":7,"enabled":"yes","monitor_interval":5})", 400,
       RadioError(R"(Invalid request: invalid value for field "enabled": expected a boolean)")},
  };
  for (const auto& c : kRefusals) {
    SCOPED_TRACE(c.body);
    const test::ApiReply reply = api_.Post("/api/radio-quality/monitor/config", c.body);
    EXPECT_EQ(reply.status, c.status);
    if (c.prefix) {
      EXPECT_TRUE(reply.body.starts_with(c.error)) << reply.body;
    } else {
      EXPECT_EQ(reply.body, c.error);
    }
  }
  EXPECT_EQ(ConfigRows(), 0);

  const test::ApiReply saved = SaveConfig(7, 60, false, "A", false);
  ASSERT_EQ(saved.status, 200) << saved.body;
  const text::Value config = RadioField(saved.Json(), "config");
  EXPECT_EQ(RadioField(saved.Json(), "message").as_string(), "Monitor config saved successfully");
  EXPECT_EQ(RadioField(config, "monitor_interval").as_number(), 60);
  EXPECT_TRUE(RadioField(config, "report_primary_cell_only").as_bool());  // the first insert stores true
  EXPECT_TRUE(RadioField(config, "report_channel1_only").as_bool());
  // A second save for the same node updates its row, and now the false flags are kept. A test that
  // needs them off has to save twice.
  const test::ApiReply updated = SaveConfig(7, 30, false, "A", false);
  ASSERT_EQ(updated.status, 200) << updated.body;
  const text::Value stored = RadioField(api_.Get(Path(7, "config")).Json(), "config");
  EXPECT_FALSE(RadioField(stored, "report_primary_cell_only").as_bool());
  EXPECT_FALSE(RadioField(stored, "report_channel1_only").as_bool());
  EXPECT_EQ(RadioField(stored, "monitor_interval").as_number(), 30);

  // Node 77 was not saved, so the route answers with defaults, marked by id 0 and the zero time.
  // Reading them stores nothing, as the row count below shows.
  const test::ApiReply fresh = api_.Get(Path(77, "config"));
  EXPECT_EQ(fresh.status, 200);
  EXPECT_EQ(fresh.body,
            R"({"config":{"id":0,"monitor_node_id":77,"enabled":false,"monitor_interval":5,)"
            R"("target_node_ids":"","report_primary_cell_only":true,"report_channel1_only":true,)"
            R"("created_at":"0001-01-01T00:00:00Z","updated_at":"0001-01-01T00:00:00Z"}})");
  EXPECT_EQ(ConfigRows(), 1);

  const test::ApiReply listed = api_.Get("/api/radio-quality/monitor/configs");
  ASSERT_EQ(listed.status, 200);
  // Takes the text after the opening bracket so the order of the first element's members can be
  // checked, which a parsed value would not show.
  const std::string element = RadioField(listed.Json(), "configs").is_array()
                                  ? listed.body.substr(listed.body.find('[') + 1)
                                  : std::string();
  EXPECT_TRUE(element.starts_with(R"({"id":1,"monitor_node_id":7,"enabled":false,)")) << listed.body;
  // Pins the tail of the reply: "active" closes the element, right after a string member, and
  // "count" follows the array.
  EXPECT_NE(listed.body.find(R"(","active":false}],"count":1})"), std::string::npos) << listed.body;

  EXPECT_EQ(api_.Get("/api/radio-quality/monitor/abc/status").body, RadioError("Invalid node_id"));
  // 4294967296 is 2^32, one more than an unsigned 32-bit number can hold; it is refused like text
  // that is no number.
  EXPECT_EQ(api_.Post("/api/radio-quality/monitor/4294967296/start").body,
            RadioError("Invalid node_id"));
}

// Sends "{}" to each route without logging in. The config route would refuse that body with 400,
// so a 401 there shows that the token is checked before the body.
TEST_F(RadioQualityEndToEndTest, EveryRouteNeedsAToken) {
  test::ApiClient anonymous;
  const struct {
    std::string_view method, path;
  } kRoutes[] = {
      {"POST", "/api/radio-quality/monitor/config"},  {"GET", "/api/radio-quality/monitor/1/config"},
      {"POST", "/api/radio-quality/monitor/1/start"},  {"POST", "/api/radio-quality/monitor/1/stop"},
      {"POST", "/api/radio-quality/monitor/1/enable"}, {"POST", "/api/radio-quality/monitor/1/disable"},
      {"GET", "/api/radio-quality/monitor/1/status"},  {"GET", "/api/radio-quality/monitor/1/reports"},
      {"GET", "/api/radio-quality/monitor/1/reports/2"}, {"GET", "/api/radio-quality/monitor/configs"},
      {"GET", "/api/alarm-retention"},                 {"PUT", "/api/alarm-retention"},
      {"POST", "/api/alarm-retention/cleanup"},        {"POST", "/api/alarm-retention/clear"},
  };
  for (const auto& route : kRoutes) {
    SCOPED_TRACE(route.path);
    EXPECT_EQ(anonymous.Send(route.method, route.path, "{}").status, 401);
  }
}

TEST_F(RadioQualityEndToEndTest, ReportRoutes) {
  // A limit that is no number is not an error, unlike the malformed times and ids below.
  const test::ApiReply recent = api_.Get("/api/radio-quality/monitor/7/reports?limit=x");
  EXPECT_EQ(recent.status, 200);
  EXPECT_EQ(recent.body, R"({"count":0,"reports":[]})");
  EXPECT_EQ(api_.Get("/api/radio-quality/monitor/7/reports/3?start_time=2024-01-01T00:00:00").body,
            RadioError("Invalid start_time format"));
  EXPECT_EQ(api_.Get("/api/radio-quality/monitor/7/reports/3?end_time=yesterday").body,
            RadioError("Invalid end_time format"));
  EXPECT_EQ(api_.Get("/api/radio-quality/monitor/7/reports/x").body, RadioError("Invalid target_id"));
  // Both ids are malformed here, and the node id is the one reported.
  EXPECT_EQ(api_.Get("/api/radio-quality/monitor/y/reports/x").body, RadioError("Invalid node_id"));

  // %2B stands for the plus sign of the offset, since a bare plus in a query can be read as a
  // space. The reply repeats the times as given, with the half second and the +08:00 offset kept.
  const test::ApiReply given = api_.Get(
      "/api/radio-quality/monitor/7/reports/3?start_time=2024-01-01T00:00:00Z&end_time=2024-01-02T08:"
      "00:00.5%2B08:00");
  ASSERT_EQ(given.status, 200) << given.body;
  EXPECT_EQ(given.body,
            R"({"count":0,"end_time":"2024-01-02T08:00:00.5+08:00","monitor_node_id":7,)"
            R"("reports":[],"start_time":"2024-01-01T00:00:00Z","target_node_id":3})");

  const text::Value defaults = api_.Get("/api/radio-quality/monitor/7/reports/3").Json();
  const std::string start = RadioField(defaults, "start_time").as_string();
  const std::string end = RadioField(defaults, "end_time").as_string();
  const std::string local = platform::JsonText(platform::Time::Now());
  // A local time ends in "Z" or in an offset of six characters such as "+08:00". The defaults must
  // use the same ending, so the server and this test need to run in the same time zone.
  const std::string offset = local.ends_with("Z") ? "Z" : local.substr(local.size() - 6);
  for (const std::string& time : {start, end}) {
    EXPECT_EQ(time.find('.'), std::string::npos) << time;  // whole seconds
    EXPECT_TRUE(time.ends_with(offset)) << time;
  }
  const auto start_time = platform::ParseJsonTime(start);
  const auto end_time = platform::ParseJsonTime(end);
  ASSERT_TRUE(start_time && end_time);
  // Without given times the range is the last 24 hours. Two seconds of slack allow for the cut to
  // whole seconds.
  const auto span = end_time->Since(*start_time);
  EXPECT_GE(span, std::chrono::hours(24) - seconds(2));
  EXPECT_LE(span, std::chrono::hours(24) + seconds(2));
}

// Walks one node through its states in order; later steps rely on the settings and the running
// poll loop left by earlier ones.
TEST_F(RadioQualityEndToEndTest, StartStopEnableDisable) {
  test::FakeBoard board;
  const std::uint64_t node = AddDevice("M", board.ip());
  board.SetReply("AT^DRPR=2", "OK");
  // Builds the two-part error, for example "Failed to stop monitoring: monitoring not active for
  // node 1".
  const auto failure = [](std::string_view operation, std::string_view cause) {
    return RadioError(text::Format("Failed to %s monitoring: %s", operation, cause));
  };

  EXPECT_EQ(api_.Post(Path(node, "start")).body,
            failure("start", text::Format("monitoring is not enabled for node %d", node)));
  // Enable stores the setting first and then starts, so an unknown device fails in the start part.
  // The status below shows the result: enabled is true, active is false.
  EXPECT_EQ(api_.Post(Path(999, "enable")).body,
            failure("start", "failed to get monitor node: device not found"));
  const text::Value missing = api_.Get(Path(999, "status")).Json();
  EXPECT_FALSE(RadioField(missing, "active").as_bool());
  EXPECT_TRUE(RadioField(missing, "enabled").as_bool());

  // An interval of one second lets the test see several polls quickly.
  ASSERT_EQ(SaveConfig(node, 1).status, 200);
  const test::ApiReply enabled = api_.Post(Path(node, "enable"));
  ASSERT_EQ(enabled.status, 200) << enabled.body;
  EXPECT_EQ(RadioDRPRSent(board), 1u);  // the reply came after the first poll
  EXPECT_EQ(RadioField(enabled.Json(), "message").as_string(),
            text::Format("Monitoring enabled and started for node %d", node));
  EXPECT_TRUE(RadioField(RadioField(enabled.Json(), "config"), "enabled").as_bool());
  ASSERT_TRUE(board.WaitForRequests(3, seconds(10)));  // about one per second

  EXPECT_EQ(api_.Post(Path(node, "enable")).body,
            failure("start", text::Format("monitoring already active for node %d", node)));
  // Saving enabled=false changes the stored setting but does not stop the running loop, so status
  // reports active and not enabled.
  ASSERT_EQ(SaveConfig(node, 1, false).status, 200);
  const text::Value status = api_.Get(Path(node, "status")).Json();
  EXPECT_TRUE(RadioField(status, "active").as_bool());
  EXPECT_FALSE(RadioField(status, "enabled").as_bool());
  EXPECT_EQ(RadioField(status, "interval").as_number(), 1);
  EXPECT_EQ(RadioField(status, "node_id").as_number(), static_cast<double>(node));
  // The loop is still active here, yet the answer is "not enabled": start checks the setting
  // before it looks for a running loop.
  EXPECT_EQ(api_.Post(Path(node, "start")).body,
            failure("start", text::Format("monitoring is not enabled for node %d", node)));

  const test::ApiReply disabled = api_.Post(Path(node, "disable"));
  ASSERT_EQ(disabled.status, 200) << disabled.body;
  EXPECT_EQ(RadioField(disabled.Json(), "message").as_string(),
            text::Format("Monitoring disabled for node %d", node));
  // Counted after disable has answered, so polls sent before that are not mistaken for new ones.
  const std::size_t sent = board.RequestCount();
  // Bounded wait for something that must not happen: two and a half periods.
  EXPECT_FALSE(board.WaitForRequests(sent + 1, milliseconds(2500)));
  EXPECT_EQ(api_.Post(Path(node, "stop")).body,
            failure("stop", text::Format("monitoring not active for node %d", node)));
  // Disable can be repeated without an error, while stop on an idle node is refused.
  EXPECT_EQ(api_.Post(Path(node, "disable")).status, 200);

  // A start and a stop of the plain routes.
  ASSERT_EQ(SaveConfig(node, 60, true).status, 200);
  // The plain routes answer with a message alone; enable also returns the config.
  EXPECT_EQ(api_.Post(Path(node, "start")).body,
            text::JsonObject()
                .Add("message", text::Format("Monitoring started for node %d", node))
                .str());
  EXPECT_EQ(api_.Post(Path(node, "stop")).body,
            text::JsonObject()
                .Add("message", text::Format("Monitoring stopped for node %d", node))
                .str());
  EXPECT_TRUE(LogHas(text::Format("Stopped radio quality monitoring for node %d", node)));
}

// A poll that cannot connect is logged and does not fail the start. The stop at the end succeeds,
// which shows that monitoring stayed active after the failed poll.
TEST_F(RadioQualityEndToEndTest, AStartAnswersWhenTheNodeRefusesConnections) {
  test::FakeBoard board("", test::FakeBoardOptions{.mode = test::FakeMode::kRefuse});
  const std::uint64_t node = AddDevice("M", board.ip());
  ASSERT_EQ(SaveConfig(node, 60, true).status, 200);
  const test::ApiReply started = api_.Post(Path(node, "start"));
  EXPECT_EQ(started.status, 200) << started.body;
  EXPECT_TRUE(LogHas(text::Format("Failed to send AT^DRPR=2 to node %d: ", node)));
  EXPECT_EQ(api_.Post(Path(node, "stop")).status, 200);
}

// Runs four monitoring nodes side by side, each with its own board and reply, to separate the
// conditions that decide whether an alarm is stored.
TEST_F(RadioQualityEndToEndTest, AlarmsRaisedByTheReplies) {
  test::FakeBoard target_board;
  // Registers the address used in the reply lines, so the server can name the target T1.
  AddDevice("T1", target_board.ip());
  struct Node {
    std::unique_ptr<test::FakeBoard> board = std::make_unique<test::FakeBoard>();
    std::uint64_t id = 0;
  };
  Node plain, other_targets, second_cell, unknown_target;
  plain.board->SetReply("AT^DRPR=2", RadioLine(0, 1, target_board.ip(), "-40", "3") + "\r\nOK");
  other_targets.board->SetReply("AT^DRPR=2",
                                RadioLine(0, 1, target_board.ip(), "-40", "3") + "\r\nOK");
  second_cell.board->SetReply("AT^DRPR=2", RadioLine(1, 1, target_board.ip(), "-40", "3") + "\r\nOK");
  unknown_target.board->SetReply("AT^DRPR=2", RadioLine(0, 1, "127.0.0.254", "-70", "0") + "\r\nOK");
  plain.id = AddDevice("M1", plain.board->ip());
  other_targets.id = AddDevice("M2", other_targets.board->ip());
  second_cell.id = AddDevice("M3", second_cell.board->ip());
  unknown_target.id = AddDevice("M4", unknown_target.board->ip());
  ASSERT_EQ(SaveConfig(plain.id, 60).status, 200);
  // The target list names T2 while the reply is about T1, so the same line that raises three
  // alarms for `plain` raises none here.
  ASSERT_EQ(SaveConfig(other_targets.id, 60, false, "T2").status, 200);
  ASSERT_EQ(SaveConfig(second_cell.id, 60).status, 200);
  // The first save stores both flags as true, so a second one is needed to clear them. Cell 1 is
  // skipped even then, as the log line below confirms.
  ASSERT_EQ(SaveConfig(second_cell.id, 60, false, "", false).status, 200);  // both flags off
  ASSERT_EQ(SaveConfig(unknown_target.id, 60).status, 200);
  for (const Node* node : {&plain, &other_targets, &second_cell, &unknown_target}) {
    // Enable answers after the first poll, so the alarms can be read without waiting. The interval
    // of 60 seconds keeps a second poll from adding rows.
    ASSERT_EQ(api_.Post(Path(node->id, "enable")).status, 200);
  }

  const auto alarms = Alarms(plain.id);
  ASSERT_EQ(alarms.size(), 3u);
  // One line with "-40" and "3" raises three alarms, stored in this order. The size check above
  // keeps the loop within this table.
  const struct {
    std::string_view reason;
    std::int64_t level;
  } kExpected[] = {{"Distance too close", 1},
                   {"Signal quality moderate", 3},
                   {"Wireless environment interference", 1}};
  for (std::size_t i = 0; i < alarms.size(); ++i) {
    EXPECT_EQ(alarms[i].alarm_reason, kExpected[i].reason);
    EXPECT_EQ(alarms[i].alarm_level, kExpected[i].level);
    EXPECT_EQ(alarms[i].target_node_id, "T1");
    EXPECT_EQ(alarms[i].target_node_ip, target_board.ip());
  }
  EXPECT_TRUE(Alarms(other_targets.id).empty());
  EXPECT_TRUE(Alarms(second_cell.id).empty());
  EXPECT_TRUE(LogHas("Skipping alarm check: cell_index=1 (only process cell_index=0)"));
  // An address that belongs to no device still raises an alarm; its target id is stored empty and
  // logged as NULL. The values "-70" and "0" give one alarm where "-40" and "3" gave three.
  const auto unnamed = Alarms(unknown_target.id);
  ASSERT_EQ(unnamed.size(), 1u);
  EXPECT_EQ(unnamed[0].target_node_id, "");
  EXPECT_TRUE(LogHas(text::Format("级别=3, 目标节点ID=NULL, IP=127.0.0.254, 原因=Signal quality moderate")));
}

}  // namespace
}  // namespace velmora::radio_quality_e2e
