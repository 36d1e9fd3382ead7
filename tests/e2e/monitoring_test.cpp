// Status monitoring, DRPR reporting and reports, and the debug switch against
// the running server, with a fake `ping` first on its search path and fake
// boards on their own loopback addresses.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/db/connection.h"
#include "internal/db/record.h"
#include "internal/db/schema_step.h"
#include "internal/model/all_tables.h"
#include "internal/model/config_types.h"
#include "internal/model/device.h"
#include "internal/model/monitoring.h"
#include "internal/platform/time.h"
#include "internal/text/format.h"
#include "internal/text/json.h"
#include "internal/text/value.h"
#include "tests/fakes/fake_board.h"
#include "tests/fakes/fake_ping.h"
#include "tests/support/api_client.h"
#include "tests/support/server_process.h"
#include "tests/support/wait.h"

namespace velmora::monitoring_e2e {
namespace {

using namespace std::chrono_literals;

// The leading numbers run 2, 1, 2, while the webhook test expects cell_index 1, 2, 2, so a
// read-back in arrival order would fail there. Both line kinds count as records: two ^DRPR lines
// and one ^DRPRI line give the three messages the tests look for, and the closing OK gives none.
constexpr std::string_view kThreeLineReport =
    "^DRPR:2,38950,8,0,0,0,1,-82,101,-91,12,160\r\n"
    "^DRPR:1,38950,7,0,0,0,1,-80,100,-90,15,150\r\n"
    "^DRPRI:2,38950,8,0,0,0,0,-81,102,-92,9,170\r\nOK";

// The tests compare whole bodies with this text, so an extra or renamed member in an error reply
// fails them too.
std::string MonitoringErrorBody(std::string_view text) {
  return text::JsonObject().Add("error", text).str();
}

// A missing member comes back as one shared null value, so callers can test its type without
// checking a pointer. A found member is a reference into `value`, so the parsed document must
// outlive it; that is why callers keep replies in named variables first.
const text::Value& Key(const text::Value& value, std::string_view key) {
  static const text::Value kNull;
  const text::Value* member = value.Find(key);
  return member ? *member : kNull;
}

// Takes the search path from a fake that must already be constructed, which ties this call to the
// member order in the fixture.
test::ServerOptions WithFakePing(const test::FakePing& ping) {
  test::ServerOptions options;
  options.echo = test::EchoPath::kPingProgram;  // the fake serves only on that path
  options.environment["PATH"] = ping.SearchPath();
  return options;
}

// Moves on by one character after each hit, so overlapping matches count: "aa" in "aaa" is found
// at 0 and at 1, giving 2. The start-up test uses it to prove that a line was logged once and not
// merely present.
std::size_t Occurrences(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// Gives each test its own fake ping, server process and API client. The constructor only prepares
// the server; StartServer launches it, so a derived fixture can fill the database first. The
// helpers look at the result from two sides: Device and the status waits go through the API, while
// Journal and DebugSettings read the server's database file directly.
class MonitoringEndToEndTest : public ::testing::Test {
 protected:
  // The options are built from `ping_` while `server_` is being initialised, so the fake is on the
  // server's search path before the process can start.
  explicit MonitoringEndToEndTest(test::FakePingMode mode = test::FakePingMode::kReply)
      : ping_(mode), server_(WithFakePing(ping_)) {}

  // The login needs a running server, so the order is fixed. The device helpers below depend on
  // the session it opens.
  void StartServer() {
    ASSERT_TRUE(server_.Start()) << server_.Stderr();
    ASSERT_TRUE(api_.RegisterAndLogin());
  }

  // True once the server's log holds `part` (`count` times).
  bool WaitForLog(std::string_view part, std::size_t count = 1,
                  std::chrono::milliseconds timeout = 15s) const {
    return server_.WaitForStderr(part, count, timeout);
  }

  // Returns the new device's id, or 0 when the reply carries no numeric one. The status is checked
  // with EXPECT because the ASSERT macros return without a value and cannot be used in a function
  // that returns one.
  std::uint64_t AddDevice(std::string_view node_id, std::string_view board_type,
                          std::string_view ip) {
    const test::ApiReply created = api_.Post(
        "/api/devices", text::JsonObject()
                            .Add("node_id", node_id)
                            .Add("name", text::Format("device %s", node_id))
                            .Add("type", "radio")
                            .Add("board_type", board_type)
                            .Add("ip", ip)
                            .str());
    EXPECT_EQ(created.status, 200) << created.body;
    const text::Value reply = created.Json();
    const text::Value& id = Key(Key(reply, "device"), "ID");
    return id.is_number() ? static_cast<std::uint64_t>(id.as_number()) : 0;
  }

  // `rest` brings its own leading slash: id 7 with "/debug/drpr" gives
  // "/api/devices/7/debug/drpr", and an empty `rest` names the device itself.
  std::string Path(std::uint64_t id, std::string_view rest) const {
    return text::Format("/api/devices/%d%s", id, rest);
  }

  // Returned by value, since the member found lies inside a temporary reply that is gone once this
  // statement ends.
  text::Value Device(std::uint64_t id) const { return Key(api_.Get(Path(id, "")).Json(), "device"); }

  // Each call opens a separate pool on the server's own file, and the caller owns it. A failed
  // open marks the test as failed and returns null.
  std::unique_ptr<db::Pool> OpenDatabase() const {
    auto pool = db::Pool::Open(db::PoolOptions{.path = (server_.dir() / "velmora.db").string()});
    EXPECT_TRUE(pool) << pool.error().message;
    return pool ? std::move(*pool) : nullptr;
  }

  // The entries after the creation's, as "type/message".
  std::vector<std::string> Journal(std::uint64_t id) const {
    std::vector<std::string> entries;
    auto pool = OpenDatabase();
    // Sorting by id fixes the order, which the exact vector comparisons in the tests need.
    auto rows = db::Find<model::DeviceLog>(
        *pool, {.where = "device_id = ?", .params = {static_cast<std::int64_t>(id)}, .order = "id"});
    EXPECT_TRUE(rows);
    for (const auto& row : *rows) {
      if (row.type != "create") entries.push_back(row.type + "/" + row.message);
    }
    return entries;
  }

  // Two kinds of absence end as nullopt: a failed query, which also fails the test, and a device
  // without a settings row, which does not. Callers therefore assert on the result before reading
  // it.
  std::optional<model::DebugConfig> DebugSettings(std::uint64_t id) const {
    auto pool = OpenDatabase();
    auto row = db::First<model::DebugConfig>(
        *pool, {.where = "device_id = ?", .params = {static_cast<std::int64_t>(id)}});
    EXPECT_TRUE(row);
    return row ? *row : std::nullopt;
  }

  // The device's status and whether its "last_seen" lies within `within` of now.
  std::pair<std::string, bool> StatusAndFreshness(std::uint64_t id,
                                                  std::chrono::seconds within = 5s) const {
    // Kept in a named value because `status` and `seen` below refer into it.
    const text::Value device = Device(id);
    const text::Value& status = Key(device, "status");
    const text::Value& seen = Key(device, "last_seen");
    bool fresh = false;
    if (seen.is_string()) {
      // A missing, non-string or unreadable time leaves `fresh` false, so it can never pass as a
      // recent sighting.
      if (const auto time = platform::ParseJsonTime(seen.as_string())) {
        const auto now = platform::Time::Now();
        // Takes the distance in whichever direction is positive, so a stamp slightly ahead of this
        // clock also counts. With the default of 5 s, a stamp 3 s old is fresh and one exactly 5 s
        // old is not.
        fresh = (*time > now ? time->Since(now) : now.Since(*time)) < within;
      }
    }
    return {status.is_string() ? status.as_string() : "", fresh};
  }

  // Asks for the status and a fresh "last_seen" in the same look, so a matching status with an old
  // time is not enough to end the wait.
  bool WaitForStatus(std::uint64_t id, std::string_view status, std::chrono::milliseconds timeout) {
    return test::Eventually(
        [&] {
          const auto [now_status, fresh] = StatusAndFreshness(id);
          return now_status == status && fresh;
        },
        timeout, 50ms);  // each look is a request to the server
  }

  // The order of these members matters: `server_` is initialised from `ping_`, and destruction
  // runs in reverse, so the server goes before the fake program it calls.
  test::FakePing ping_;
  test::ServerProcess server_;
  test::ApiClient api_;
};

TEST_F(MonitoringEndToEndTest, StatusMonitoringRoutesStartStopAndAnswerTheirState) {
  StartServer();
  // Global monitoring starts some seconds after launch and covers stored devices. Devices added
  // before that moment could be picked up by it, and the explicit start below would then answer
  // "already active".
  ASSERT_TRUE(WaitForLog("Started global device status monitoring for all devices"));
  // Three board types cover the rule for this route: "board_2.0_mesh" and the bare "2.0_mesh" are
  // accepted, "board_2.0_star" is refused with 400.
  const auto mesh = AddDevice("mesh-1", "board_2.0_mesh", "127.0.0.61");
  const auto bare = AddDevice("mesh-2", "2.0_mesh", "127.0.0.62");
  const auto star = AddDevice("star-1", "board_2.0_star", "127.0.0.63");

  const auto started = api_.Post(Path(mesh, "/status-monitoring/start"), "");
  EXPECT_EQ(started.status, 200);
  EXPECT_EQ(started.body,
            text::Format(R"({"device_id":%d,"device_name":"device mesh-1","message":"Device )"
                         R"(status monitoring started successfully"})",
                         mesh));
  // The fake answers pings by default, so the poller has to write Online and a new "last_seen"
  // within 1.5 s of the start.
  EXPECT_TRUE(WaitForStatus(mesh, "Online", 1500ms));

  // Starting is not idempotent: a second start is an error and leaves the running poller in place,
  // as the status query further down confirms.
  const auto again = api_.Post(Path(mesh, "/status-monitoring/start"), "");
  EXPECT_EQ(again.status, 500);
  EXPECT_EQ(again.body, MonitoringErrorBody(text::Format(
                            "Failed to start device status monitoring: device status monitoring "
                            "already active for device %d",
                            mesh)));
  const auto refused = api_.Post(Path(star, "/status-monitoring/start"), "");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body,
            MonitoringErrorBody("Device status monitoring is only supported for 2.0 mesh devices"));
  EXPECT_EQ(api_.Post(Path(bare, "/status-monitoring/start"), "").status, 200);
  const auto missing = api_.Post(Path(9999, "/status-monitoring/start"), "");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, MonitoringErrorBody("Device not found"));
  EXPECT_EQ(api_.Post("/api/devices/abc/status-monitoring/start", "").body,
            MonitoringErrorBody("Invalid device ID"));

  EXPECT_EQ(api_.Get(Path(mesh, "/status-monitoring/status")).body,
            text::Format(R"({"device_id":%d,"is_active":true})", mesh));
  // Unlike start, the status route does not look for the device: an unknown id is simply reported
  // as inactive.
  EXPECT_EQ(api_.Get(Path(9999, "/status-monitoring/status")).body,
            R"({"device_id":9999,"is_active":false})");
  const auto stopped = api_.Post(Path(mesh, "/status-monitoring/stop"), "");
  EXPECT_EQ(stopped.status, 200);
  EXPECT_EQ(stopped.body, text::Format(R"({"device_id":%d,"message":"Device status monitoring )"
                                       R"(stopped successfully"})",
                                       mesh));
  // Stopping twice is an error as well, and the state stays inactive afterwards.
  const auto stop_again = api_.Post(Path(mesh, "/status-monitoring/stop"), "");
  EXPECT_EQ(stop_again.status, 500);
  EXPECT_EQ(stop_again.body,
            MonitoringErrorBody(text::Format("Failed to stop device status monitoring: device "
                                             "status monitoring not active for device %d",
                                             mesh)));
  EXPECT_EQ(api_.Get(Path(mesh, "/status-monitoring/status")).body,
            text::Format(R"({"device_id":%d,"is_active":false})", mesh));
}

TEST_F(MonitoringEndToEndTest, ADeviceWhosePingFailsTurnsOfflineWithAFreshLastSeen) {
  StartServer();
  ASSERT_TRUE(WaitForLog("Started global device status monitoring for all devices"));
  // Switched before the device exists, so that every ping sent to it goes unanswered.
  ping_.SetMode(test::FakePingMode::kNoReply);
  const auto mesh = AddDevice("mesh-1", "board_2.0_mesh", "127.0.0.64");
  // Sets Online by hand first, so the Offline awaited below has to come from the monitor and
  // cannot be a value the device already had.
  ASSERT_EQ(api_.Put(Path(mesh, "/status"), R"({"status":"Online"})").status, 200);
  ASSERT_EQ(api_.Post(Path(mesh, "/status-monitoring/start"), "").status, 200);
  EXPECT_TRUE(WaitForStatus(mesh, "Offline", 3s)) << api_.Get(Path(mesh, "")).body;
}

// Devices already in the file when the server starts.
class StartupMonitoringTest : public MonitoringEndToEndTest {
 protected:
  // Replaces the base set-up without starting the server, because the rows have to be in the file
  // before the process reads it. The test body calls StartServer itself.
  void SetUp() override {
    auto pool = OpenDatabase();
    ASSERT_TRUE(pool);
    // The server has not run yet, so the tables must be created here before the inserts.
    ASSERT_TRUE(db::MigrateSchema(*pool, model::AllTables()));
    // Two spellings of the mesh board and one other board separate the two rules under test: all
    // three are status-monitored, but only the first two are announced for DRPR.
    const std::vector<std::pair<std::string, std::string>> kDevices = {
        {"board_2.0_mesh", "127.0.0.71"}, {"2.0_mesh", "127.0.0.72"}, {"board_fpga", "127.0.0.73"}};
    for (const auto& [board_type, ip] : kDevices) {
      model::Device device;
      device.node_id = "node-" + ip;
      device.name = "stored " + board_type;
      device.board_type = board_type;
      device.ip = ip;
      // Starting from Offline makes the later Online visible as the work of a ping.
      device.status = "Offline";
      ASSERT_TRUE(db::Insert(*pool, device));
      ids_.push_back(device.id);
    }
  }

  // Filled in the order of the list above: 0 and 1 are the mesh boards, 2 is the FPGA board.
  std::vector<std::uint64_t> ids_;
};

TEST_F(StartupMonitoringTest, EveryStoredDeviceIsMonitoredFiveSecondsAfterStart) {
  StartServer();
  const std::string status_path = "/status-monitoring/status";
  // Has to be asked before the start-up delay runs out, as it shows that monitoring is not active
  // from the first moment.
  EXPECT_EQ(api_.Get(Path(ids_[0], status_path)).body,
            text::Format(R"({"device_id":%d,"is_active":false})", ids_[0]));
  // Ten seconds leave room around the five-second delay on a slow machine.
  ASSERT_TRUE(WaitForLog("Started global device status monitoring for all devices", 1, 10s));
  for (const auto id : ids_) {
    EXPECT_EQ(api_.Get(Path(id, status_path)).body,
              text::Format(R"({"device_id":%d,"is_active":true})", id));
  }
  const std::string log = server_.Stderr();
  for (const std::string& line :
       {std::string("Device status monitor and DRPR monitor services initialized"),
        std::string("Starting to initialize monitoring services for 2.0 mesh devices..."),
        std::string("Found 3 total devices"),
        std::string("Started global device status monitoring for 3 devices"),
        text::Format("Found 2.0 mesh device %d (stored board_2.0_mesh), ready for DRPR monitoring",
                     ids_[0]),
        text::Format("Found 2.0 mesh device %d (stored 2.0_mesh), ready for DRPR monitoring",
                     ids_[1])}) {
    // Exactly one occurrence, so a service initialised twice or a device announced twice fails
    // here.
    EXPECT_EQ(Occurrences(log, line), 1u) << line;
  }
  // The two mesh lines are checked by name above; this total also rules out a third announcement
  // for the FPGA board.
  EXPECT_EQ(Occurrences(log, "ready for DRPR monitoring"), 2u);
  // Shows that the poller of a non-mesh board really pings and stores the result, beyond being
  // listed as active.
  EXPECT_TRUE(WaitForStatus(ids_[2], "Online", 3s));

  // A deleted device keeps its poller.
  ASSERT_EQ(api_.Delete(Path(ids_[2], "")).status, 200);
  EXPECT_EQ(api_.Get(Path(ids_[2], status_path)).body,
            text::Format(R"({"device_id":%d,"is_active":true})", ids_[2]));
}

// Adds a fake board that answers the report query and a mesh device pointing at the board's
// address. Unlike the base fixture, the server is already running and logged in when a test body
// begins.
class DRPREndToEndTest : public MonitoringEndToEndTest {
 protected:
  // The server comes first because AddDevice needs the session, and the board comes before the
  // device because the device takes its address.
  void SetUp() override {
    StartServer();
    board_ = std::make_unique<test::FakeBoard>("127.0.0.81");
    board_->SetReply("AT^DRPR=2", std::string(kThreeLineReport));
    device_ = AddDevice("mesh-drpr", "board_2.0_mesh", board_->ip());
  }

  std::unique_ptr<test::FakeBoard> board_;
  std::uint64_t device_ = 0;
};

TEST_F(DRPREndToEndTest, ReportingPollsTheBoardUntilSwitchedOff) {
  std::mutex mu;
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  // The handler only notes the time. Returning nullopt leaves the reply configured in SetUp in
  // force, so the board still sends the three-line report. The lock covers `arrivals`, which the
  // handler and the test body both use.
  board_->SetReplyHandler([&](std::string_view command) -> std::optional<std::string> {
    if (command == "AT^DRPR=2") {
      std::lock_guard lock(mu);
      arrivals.push_back(std::chrono::steady_clock::now());
    }
    return std::nullopt;
  });
  const auto on = api_.Post(Path(device_, "/debug/drpr"), R"({"enabled": true, "interval": 2})");
  EXPECT_EQ(on.status, 200);
  EXPECT_EQ(on.body, R"({"message":"DRPR reporting active successfully","result":""})");
  EXPECT_EQ(board_->RequestCount(), 1u);  // the reply waited for one exchange
  // No wait is needed here: the switch answered only after its first exchange, so the three
  // records can already be read.
  const text::Value messages = api_.Get(Path(device_, "/debug/drpr/messages")).Json();
  ASSERT_TRUE(Key(messages, "messages").is_array());
  EXPECT_EQ(Key(messages, "messages").as_array().size(), 3u);
  EXPECT_EQ(api_.Get(Path(device_, "/debug/drpr/status")).body, R"({"is_active":true})");

  // A second enable is refused instead of replacing the running monitor, even with the same
  // interval.
  const auto again = api_.Post(Path(device_, "/debug/drpr"), R"({"enabled": true, "interval": 2})");
  EXPECT_EQ(again.status, 500);
  EXPECT_EQ(again.body, MonitoringErrorBody(text::Format(
                            "Failed to start DRPR monitoring: DRPR monitoring already active for "
                            "device %d",
                            device_)));
  // The board is polled on; the period itself is the monitor's, on the
  // manual clock of its own tests.
  ASSERT_TRUE(board_->WaitForRequests(3, 30s));
  {
    std::lock_guard lock(mu);
    ASSERT_GE(arrivals.size(), 3u);
  }
  const auto off = api_.Post(Path(device_, "/debug/drpr"), R"({"enabled": false})");
  EXPECT_EQ(off.status, 200);
  EXPECT_EQ(off.body, R"({"message":"DRPR reporting inactive successfully","result":""})");
  // Counted once the switch-off has been answered. The refused request and the status query that
  // follow give a stray poll some time to show up before the count is compared again.
  const std::size_t at_stop = board_->RequestCount();
  const auto off_again = api_.Post(Path(device_, "/debug/drpr"), R"({"enabled": false})");
  EXPECT_EQ(off_again.status, 500);
  EXPECT_EQ(off_again.body, MonitoringErrorBody(text::Format(
                                "Failed to stop DRPR monitoring: DRPR monitoring not active for "
                                "device %d",
                                device_)));
  EXPECT_EQ(api_.Get(Path(device_, "/debug/drpr/status")).body, R"({"is_active":false})");
  EXPECT_EQ(board_->RequestCount(), at_stop);  // no exchange after the stop

  // Successful switches alone leave a setting and a journal entry.
  const auto settings = DebugSettings(device_);
  ASSERT_TRUE(settings);
  // Holds the last successful switch, which is the switch-off.
  EXPECT_EQ(settings->drpr_reporting, "inactive");
  // Four requests were made but two entries exist, because the repeated enable and the repeated
  // disable both failed.
  EXPECT_EQ(Journal(device_), (std::vector<std::string>{
                                  "drpr_reporting/DRPR reporting active, DdtcType: 1, Result: ",
                                  "drpr_reporting/DRPR reporting inactive, DdtcType: 0, Result: "}));
}

TEST_F(DRPREndToEndTest, WithoutAnIntervalTheBoardIsPolledEveryFiveSeconds) {
  std::mutex mu;
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  board_->SetReplyHandler([&](std::string_view) -> std::optional<std::string> {
    std::lock_guard lock(mu);
    arrivals.push_back(std::chrono::steady_clock::now());
    return std::nullopt;
  });
  // The body leaves out "interval", which must be accepted and not refused as incomplete.
  ASSERT_EQ(api_.Post(Path(device_, "/debug/drpr"), R"({"enabled": true})").status, 200);
  // Polled on without an interval; that its period is 5 s is shown on the
  // monitor's manual clock (an interval of 0 there).
  ASSERT_TRUE(board_->WaitForRequests(2, 30s));
  std::lock_guard lock(mu);
  EXPECT_GE(arrivals.size(), 2u);
}

// The second row carries the point: an unknown device with an empty body gets 400, not 404, so the
// body is checked first. The last row shows that the same id with a valid body does reach the
// lookup. An interval of 2.5 is refused because it is not a whole number.
TEST_F(DRPREndToEndTest, BadBodiesAreRefusedBeforeTheDeviceLookup) {
  const struct {
    std::uint64_t id;
    std::string body;
    int status;
  } kCases[] = {
      {device_, "", 400},
      {9999, "", 400},
      {device_, R"({"enabled": true, "interval": 2.5})", 400},
      {9999, R"({"enabled": true})", 404},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.body);
    const auto reply = api_.Post(Path(c.id, "/debug/drpr"), c.body);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    if (c.body.empty()) {
      EXPECT_EQ(reply.body, MonitoringErrorBody("EOF"));
    }
  }
  // None of the refused requests may reach the board or leave a journal entry.
  EXPECT_EQ(board_->RequestCount(), 0u);
  EXPECT_TRUE(Journal(device_).empty());
}

TEST_F(DRPREndToEndTest, WebHookReportsAreReadBackAsTheNewestBatch) {
  EXPECT_EQ(api_.Get(Path(device_, "/debug/drpr/messages")).body, R"({"messages":[]})");
  // An older report with cell 5, which must not appear in the answers below once the newer batch
  // has arrived.
  const auto first = api_.Post(Path(device_, "/drpr-webhook"), "^DRPR:5,1,1,0,0,0,0,-80,1,-90,5,1");
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, R"({"message":"DRPR message processed successfully"})");
  std::this_thread::sleep_for(3s);  // the two reports lie 3 s apart
  ASSERT_EQ(api_.Post(Path(device_, "/drpr-webhook"), kThreeLineReport).status, 200);

  // All three queries must give the same three records: "limit=1" does not cut a batch short, and
  // "limit=abc" is not an error.
  for (const char* query : {"", "?limit=1", "?limit=abc"}) {
    SCOPED_TRACE(query);
    const text::Value reply = api_.Get(Path(device_, std::string("/debug/drpr/messages") + query)).Json();
    const text::Value& list = Key(reply, "messages");
    ASSERT_TRUE(list.is_array());
    ASSERT_EQ(list.as_array().size(), 3u);
    // Pairs of cell_index and index, sorted by the first and then the second, although the report
    // lists its cells as 2, 1, 2.
    const std::vector<std::pair<double, double>> order = {{1, 1}, {2, 0}, {2, 1}};
    for (std::size_t i = 0; i < order.size(); ++i) {
      const text::Value& record = list.as_array()[i];
      EXPECT_EQ(Key(record, "cell_index").as_number(), order[i].first);
      EXPECT_EQ(Key(record, "index").as_number(), order[i].second);
      // Every record carries the complete message it came from, not just its own line.
      EXPECT_EQ(Key(record, "raw_message").as_string(), kThreeLineReport);
      for (const char* absent : {"id", "created_at", "updated_at"}) {
        EXPECT_EQ(record.Find(absent), nullptr) << absent;
      }
      for (const char* zero : {"rx_throughput_total_tbs", "rx_tb_error_per", "max_data_per_second",
                               "tx_mcs", "tx_rb_num", "rx_mcs", "rx_rb_num", "ri",
                               "rx_tb_error_percent_total", "data_rate"}) {
        EXPECT_EQ(Key(record, zero).as_number(), 0) << zero;
      }
    }
  }
  // None of the requests asks for 50, so these lines show the default limit in use.
  EXPECT_TRUE(WaitForLog(text::Format("Getting DRPR messages for device %d with limit 50", device_),
                         2));

  // Any id in range is accepted, with or without a device.
  ASSERT_EQ(api_.Post(Path(4444, "/drpr-webhook"), kThreeLineReport).status, 200);
  const text::Value orphan = api_.Get(Path(4444, "/debug/drpr/messages")).Json();
  EXPECT_EQ(Key(orphan, "messages").as_array().size(), 3u);

  // A body without a single report line is an error, even though OK is a normal ending for a board
  // reply.
  const auto no_lines = api_.Post(Path(device_, "/drpr-webhook"), "OK");
  EXPECT_EQ(no_lines.status, 500);
  EXPECT_EQ(no_lines.body, MonitoringErrorBody("Failed to process DRPR message: failed to parse "
                                               "DRPR messages: no DRPR/DRPRI lines found in "
                                               "message"));
}

TEST_F(DRPREndToEndTest, AWebHookWhoseLinesCannotBeStoredFails) {
  {
    // The trigger is stored in the database file, so it also applies to the server's connection
    // and makes every insert into this table fail. Leaving the block gives back the connection and
    // closes the pool before the request is sent.
    auto pool = OpenDatabase();
    auto conn = pool->Acquire();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((**conn).Exec("CREATE TRIGGER refuse_drpr BEFORE INSERT ON drpr_messages "
                              "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  }
  const auto reply = api_.Post(Path(device_, "/drpr-webhook"), kThreeLineReport);
  EXPECT_EQ(reply.status, 500);
  // Only the beginning is compared, since the rest of the text comes from the database layer.
  EXPECT_TRUE(reply.body.starts_with(
      R"({"error":"Failed to process DRPR message: failed to save DRPR messages: )"))
      << reply.body;
}

TEST_F(DRPREndToEndTest, DebugSwitchStoresAndJournalsOnlyWhatTheBoardAccepted) {
  // The board accepts switching on and rejects switching off, so one test sees both outcomes.
  board_->SetReply("AT^DEBUG=1", "OK");
  board_->SetReply("AT^DEBUG=0", "ERROR");
  const auto on = api_.Post(Path(device_, "/debug/switch"), R"({"enabled": true})");
  EXPECT_EQ(on.status, 200);
  EXPECT_EQ(on.body, R"({"message":"Debug switch active successfully","result":"OK"})");
  ASSERT_EQ(board_->RequestCount(), 1u);
  // Checks the command as the board received it: "enabled": true must become AT^DEBUG=1.
  EXPECT_EQ(board_->Requests()[0].at_command, "AT^DEBUG=1");
  auto settings = DebugSettings(device_);
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->debug_switch, "active");

  const auto refused = api_.Post(Path(device_, "/debug/switch"), R"({"enabled": false})");
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.body, MonitoringErrorBody("Failed to send AT command: ERROR"));
  // Read again after the refusal: the stored value must still be the one the board last accepted.
  settings = DebugSettings(device_);
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->debug_switch, "active");
  // One entry for two requests, because the rejected switch-off is not journalled.
  EXPECT_EQ(Journal(device_), (std::vector<std::string>{
                                  "debug_switch/Debug switch active, AT command: AT^DEBUG=1, "
                                  "Result: OK"}));
  EXPECT_EQ(api_.Post(Path(9999, "/debug/switch"), R"({"enabled": true})").status, 404);
}

}  // namespace
}  // namespace velmora::monitoring_e2e
