/*
 * Runs the simulator against a temporary database and a fake HTTP server, and judges it by the
 * requests the server recorded and by the text on stderr. A pass reads the devices, posts their
 * neighbour lists in parallel, waits for those posts, then puts a signal and an SNR value for one
 * device after another. Most tests push the timed pass 24 hours away and call ReportTopology
 * themselves; the timing test moves a manual steady clock instead. The wall clock is separate from
 * that one and supplies the signal values.
 */
#include "internal/simulator/simulator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "internal/db/record.h"
#include "internal/model/device.h"
#include "internal/text/value.h"
#include "tests/fakes/fake_board.h"
#include "tests/support/temp_database.h"
#include "tests/support/wait.h"

namespace velmora::simulator {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using test::FakeBoard;
using test::FakeReply;
using test::FakeRequest;
using ::testing::HasSubstr;

// A wall clock whose every reading is one nanosecond past the one before,
// starting 98 ns past a whole second.
class SteppingClock final : public platform::Clock {
 public:
  platform::Time Now() const override {
    return platform::Time::FromUnix(1714554303, static_cast<std::int32_t>(98 + reads_++), 0);
  }

 private:
  // Mutable because Now() is const yet has to count its calls, and atomic so that calls from
  // different threads each get a value of their own.
  mutable std::atomic<int> reads_ = 0;
};

// A gate that a route waits at until the test opens it (at most 5 s).
class Gate {
 public:
  // Opening is final: open_ never goes back to false, so a route that reaches the gate later
  // passes without waiting.
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    changed_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    // The arrival is announced before the wait, which then releases mu_ so that Open() and
    // WaitArrival() can take it. When the five seconds run out the route goes on with the gate
    // still closed, so a failing test cannot hold a server thread for ever.
    arrived_ = true;
    changed_.notify_all();
    changed_.wait_for(lock, seconds(5), [this] { return open_; });
  }
  // True once a route waits at the gate.
  bool WaitArrival() {
    std::unique_lock lock(mu_);
    // The condition is tested before the first wait, so an arrival that came before this call
    // counts too. False means that no route came within five seconds.
    return changed_.wait_for(lock, seconds(5), [this] { return arrived_; });
  }

 private:
  std::mutex mu_;
  // One condition variable serves both flags, hence notify_all above: notify_one could wake a
  // waiter whose own flag is still false and leave the other asleep.
  std::condition_variable changed_;
  bool arrived_ = false;
  bool open_ = false;
};

// The order of the members matters: they are destroyed from the last one up, so the simulator ends
// while the server it sends to, the scheduler it runs on and the database it reads still exist.
class SimulatorTest : public ::testing::Test {
 protected:
  std::uint64_t AddDevice(std::string node_id, std::string board_type) {
    model::Device device;
    device.node_id = std::move(node_id);
    device.name = device.node_id;
    device.board_type = std::move(board_type);
    device.ip = "127.0.0.30";
    device.status = "Online";
    EXPECT_TRUE(db::Insert(db_.pool(), device));
    // The id is the one the insert stored in the device. In the fresh database the first device
    // gets 1, which the test of the unreachable server relies on in its expected URL.
    return device.id;
  }

  // The simulator's three routes for each device, answered `link_status`.
  void AddRoutes(const std::vector<std::uint64_t>& ids, int link_status = 200) {
    // Only the link report takes `link_status`; the two value routes answer 200 in any case, so a
    // test can refuse the reports and still see the values arrive.
    for (const std::uint64_t id : ids) {
      const std::string device = std::to_string(id);
      server_.AddRoute("POST", "/api/devices/" + device + "/links", link_status, "{}");
      server_.AddRoute("PUT", "/api/topology/nodes/" + device + "/signal", 200, "{}");
      server_.AddRoute("PUT", "/api/topology/nodes/" + device + "/snr", 200, "{}");
    }
  }

  std::string BaseURL() const {
    // The server is created with port 0, which lets the system pick a free port, so the address is
    // known only at run time.
    return "http://127.0.0.1:" + std::to_string(server_.port());
  }

  // A simulator whose loop never comes due, for passes made by hand.
  Simulator& ByHand(std::string token = "sim-token") {
    // The delay is counted on steady_, which stands still unless a test advances it, so no timed
    // pass can mix its requests with those of a manual one. Start() is still needed, as it hands
    // over the base URL and the token that ReportTopology() uses.
    simulator_.emplace(db_.pool(), scheduler_, clock_,
                       SimulatorOptions{.first_delay = std::chrono::hours(24)});
    simulator_->Start(BaseURL(), std::move(token));
    return *simulator_;
  }

  // Link reports run in parallel and reach the server in no fixed order, so tests look them up by
  // path. Requests to the same path keep their recorded order.
  std::map<std::string, std::vector<FakeRequest>> ByPath() const {
    std::map<std::string, std::vector<FakeRequest>> by_path;
    for (const auto& request : server_.Requests()) by_path[request.path].push_back(request);
    return by_path;
  }

  // Takes a time counted from the start of the test and advances by the difference: going from
  // 5000 to 34999 moves the clock by 29999 ms. Times must therefore be given in rising order. The
  // call does not wait for a pass that a tick starts, so tests follow it with WaitForRequests() or
  // a gate.
  void AdvanceTo(std::chrono::milliseconds at) {
    steady_.Advance(at - elapsed_);
    elapsed_ = at;
    scheduler_.WaitUntilTimerIdle();
  }

  test::TempDatabase db_;
  SteppingClock clock_;
  platform::ManualSteadyClock steady_;
  platform::Scheduler scheduler_{steady_};
  FakeBoard server_{"127.0.0.1", {.port = 0}};
  std::optional<Simulator> simulator_;  // goes first, before the scheduler
  std::chrono::milliseconds elapsed_{0};
};

TEST_F(SimulatorTest, PassReportsEachDevicesNeighboursByBoardType) {
  const std::vector<std::uint64_t> ids = {
      AddDevice("N1", "board_2.0_mesh"), AddDevice("N2", "board_2.0_mesh"),
      AddDevice("N3", "BOARD_2.0_MESH"), AddDevice("H1", "board_1.0_star"),
      AddDevice("S1", "board_1.0_star"), AddDevice("S2", "board_1.0_star"),
      AddDevice("F", "board_fpga")};
  AddRoutes(ids);
  ByHand().ReportTopology();

  const auto requests = ByPath();
  // The bodies stand in the order of `ids`. Device F belongs to no group but is still reported,
  // with null in place of a list.
  const std::vector<std::string> want = {
      R"({"neighbors":["N2","N3"]})", R"({"neighbors":["N1","N3"]})",
      R"({"neighbors":["N1","N2"]})", R"({"neighbors":["S1","S2"]})",
      R"({"neighbors":["H1"]})",      R"({"neighbors":["H1"]})",
      R"({"neighbors":null})"};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(ids[i]);
    const std::string path = "/api/devices/" + std::to_string(ids[i]) + "/links";
    ASSERT_EQ(requests.count(path), 1u);
    EXPECT_EQ(requests.at(path)[0].body, want[i]);
  }
  // Three requests for each device, one link report and two values, make 21 for the seven devices.
  EXPECT_EQ(server_.RequestCount(), 3 * ids.size());
}

TEST_F(SimulatorTest, LoneDevicesOfAGroupReportNull) {
  const std::vector<std::uint64_t> ids = {AddDevice("M", "board_2.0_mesh"),
                                          AddDevice("S", "board_2.0_star"),
                                          AddDevice("F", "board_fpga")};
  AddRoutes(ids);
  ByHand().ReportTopology();
  for (const std::uint64_t id : ids) {
    const auto requests = ByPath()["/api/devices/" + std::to_string(id) + "/links"];
    ASSERT_EQ(requests.size(), 1u);
    // A mesh or star device without a partner sends the same body as one without a group: the
    // missing list becomes null, and the report is not skipped.
    EXPECT_EQ(requests[0].body, R"({"neighbors":null})");
  }
}

TEST_F(SimulatorTest, EveryRequestCarriesTheTokenAndTheJsonType) {
  const std::vector<std::uint64_t> ids = {AddDevice("N1", "board_2.0_mesh"),
                                          AddDevice("N2", "board_2.0_mesh")};
  AddRoutes(ids);
  ByHand("tok-1").ReportTopology();
  ASSERT_EQ(server_.RequestCount(), 6u);
  std::set<std::string> methods;
  for (const auto& request : server_.Requests()) {
    SCOPED_TRACE(request.path);
    methods.insert(request.method);
    EXPECT_EQ(request.Header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(request.Header("Content-Type"), "application/json");
  }
  // Both methods must have been seen, which shows that the header checks above covered the link
  // reports as well as the value updates.
  EXPECT_EQ(methods, (std::set<std::string>{"POST", "PUT"}));
}

TEST_F(SimulatorTest, EmptyTokenSendsNoAuthorizationHeader) {
  AddRoutes({AddDevice("N1", "board_2.0_mesh")});
  ByHand("").ReportTopology();
  ASSERT_EQ(server_.RequestCount(), 3u);
  for (const auto& request : server_.Requests()) {
    bool has_authorization = false;
    // The raw header list is searched by name, so a header sent with an empty value would count as
    // present too.
    for (const auto& [name, value] : request.headers) {
      has_authorization = has_authorization || name == "Authorization";
    }
    EXPECT_FALSE(has_authorization) << request.path;
  }
}

TEST_F(SimulatorTest, LinkReportsRunTogetherAndAllEndBeforeTheFirstSignal) {
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 8; ++i) ids.push_back(AddDevice("N" + std::to_string(i), "board_2.0_mesh"));
  // The handlers run on the server's threads and share these counters under `mu`. They hold
  // references to locals of the test, which works because ReportTopology() returns after its
  // requests have been answered.
  std::mutex mu;
  std::condition_variable changed;
  int arrived = 0;
  int ended = 0;
  int together = 0;  // reports that saw every report arrive
  std::vector<int> ended_at_signal;
  for (const std::uint64_t id : ids) {
    const std::string device = std::to_string(id);
    // Each report waits until all have arrived: reports sent one after
    // another would never get past the first.
    server_.AddRoute("POST", "/api/devices/" + device + "/links", [&](const FakeRequest&) {
      std::unique_lock lock(mu);
      ++arrived;
      changed.notify_all();
      // Waiting gives up `mu`, so the other handlers can count themselves in. The last of the
      // eight makes `arrived` 8 and wakes the rest. If the reports came one by one, the first
      // would time out without adding to `together`, and the test would fail instead of hanging.
      if (changed.wait_for(lock, seconds(5),
                           [&] { return arrived == static_cast<int>(ids.size()); })) {
        ++together;
      }
      ++ended;
      return FakeReply{.status = 200, .body = "{}"};
    });
    for (const std::string_view kind : {"signal", "snr"}) {
      server_.AddRoute("PUT", "/api/topology/nodes/" + device + "/" + std::string(kind),
                       [&](const FakeRequest&) {
                         std::lock_guard lock(mu);
                         // Records how many link reports had ended when this value came in. An 8
                         // in each of the 16 entries shows that no value was sent before the last
                         // report was done.
                         ended_at_signal.push_back(ended);
                         return FakeReply{.status = 200, .body = "{}"};
                       });
    }
  }
  ByHand().ReportTopology();
  EXPECT_EQ(together, static_cast<int>(ids.size()));
  // They ran on the scheduler's simulator pool, one thread each while held.
  EXPECT_GE(scheduler_.PoolThreadCount(platform::WorkKind::kSimulator), ids.size());
  ASSERT_EQ(ended_at_signal.size(), 2 * ids.size());
  for (const int count : ended_at_signal) EXPECT_EQ(count, static_cast<int>(ids.size()));

  // The signal values follow the device order, one device after another.
  std::vector<std::string> order;
  for (const auto& request : server_.Requests()) {
    if (request.method == "PUT") order.push_back(request.path);
  }
  ASSERT_EQ(order.size(), 2 * ids.size());
  // Each device takes two places in `order`: the second one, i = 1, must have its signal at index
  // 2 and its SNR at index 3.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::string prefix = "/api/topology/nodes/" + std::to_string(ids[i]);
    EXPECT_EQ(order[2 * i], prefix + "/signal");
    EXPECT_EQ(order[2 * i + 1], prefix + "/snr");
  }
}

TEST_F(SimulatorTest, DestroyingTheSimulatorGivesUpThePassInProgress) {
  constexpr int kDevices = 20;
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < kDevices; ++i) ids.push_back(AddDevice("N" + std::to_string(i), "board_2.0_mesh"));
  // The handlers hold the gate by shared pointer, so it lives for as long as any of them may still
  // wait at it.
  auto gate = std::make_shared<Gate>();
  std::mutex mu;
  std::condition_variable changed;
  int link_reports = 0;
  int signals = 0;
  for (const std::uint64_t id : ids) {
    const std::string device = std::to_string(id);
    server_.AddRoute("POST", "/api/devices/" + device + "/links", [&, gate](const FakeRequest&) {
      {
        std::lock_guard lock(mu);
        ++link_reports;
        changed.notify_all();
      }
      gate->Wait();
      return FakeReply{.status = 200, .body = "{}"};
    });
    for (const std::string_view kind : {"signal", "snr"}) {
      server_.AddRoute("PUT", "/api/topology/nodes/" + device + "/" + std::string(kind),
                       [&](const FakeRequest&) {
                         std::lock_guard lock(mu);
                         ++signals;
                         return FakeReply{.status = 200, .body = "{}"};
                       });
    }
  }
  Simulator& simulator = ByHand();
  // ReportTopology() blocks until its link reports end, and these are held at the gate, so the
  // pass needs a thread of its own. The destruction below gets one for the same reason: the test
  // must stay free to open the gate.
  std::thread pass([&simulator] { simulator.ReportTopology(); });
  ASSERT_TRUE(gate->WaitArrival());
  // The destruction stops the simulator's work at once: what was queued goes
  // before the reports in progress end.
  std::thread destroy([this] { simulator_.reset(); });
  // The gate stays closed while this polls, so that queued reports cannot move up into freed
  // threads before they are dropped. The result is only stored here: a failed ASSERT leaves the
  // test at once, and a std::thread destroyed before it is joined ends the program.
  const bool dropped =
      test::Eventually([this] { return scheduler_.JobCount() == 0; }, seconds(10), milliseconds(10));
  gate->Open();
  destroy.join();
  pass.join();
  ASSERT_TRUE(dropped);
  // Only the reports that had a thread of the simulator's pool were sent.
  const auto cap = platform::SchedulerOptions{}
                       .pools[static_cast<std::size_t>(platform::WorkKind::kSimulator)]
                       .max_threads;
  std::lock_guard lock(mu);
  EXPECT_LE(link_reports, static_cast<int>(cap));
  EXPECT_LT(link_reports, kDevices);
  // Values are sent after the link reports have all ended, so a pass given up during the reports
  // must not send a single one.
  EXPECT_EQ(signals, 0);
}

TEST_F(SimulatorTest, SignalValuesComeFromTheClockOnTheirGrids) {
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(AddDevice("N" + std::to_string(i), "board_1.0_star"));
  AddRoutes(ids);
  ByHand().ReportTopology();
  std::vector<double> strengths, snrs;
  for (const auto& request : server_.Requests()) {
    if (request.method != "PUT") continue;
    auto body = text::ParseJson(request.body);
    ASSERT_TRUE(body && body->is_object()) << request.body;
    // Each PUT body carries one of the two keys, so a request adds to one of the lists, and both
    // end up in device order.
    if (const auto* strength = body->Find("strength")) strengths.push_back(strength->as_number());
    if (const auto* snr = body->Find("snr")) snrs.push_back(snr->as_number());
  }
  // The clock reads 98, 99, 100, ... nanoseconds past a second: strength from
  // the first reading of each device, SNR from the second, both from the
  // nanoseconds modulo 100; 99 gives the top of each range, 0 the bottom.
  EXPECT_EQ(strengths, (std::vector<double>{98.0 / 100 * 0.9 + 0.1, 0.1, 2.0 / 100 * 0.9 + 0.1}));
  EXPECT_EQ(snrs, (std::vector<double>{99.0 / 100 * 20 + 10, 1.0 / 100 * 20 + 10,
                                       3.0 / 100 * 20 + 10}));
  EXPECT_NEAR(snrs[0], 29.8, 1e-12);
}

TEST_F(SimulatorTest, RefusedReportIsLoggedOncePerDeviceAndNotRetried) {
  const std::vector<std::uint64_t> ids = {AddDevice("N1", "board_2.0_mesh"),
                                          AddDevice("N2", "board_2.0_mesh")};
  AddRoutes(ids, 500);
  Simulator& simulator = ByHand();
  // The capture begins after Start(), so the log holds the output of the pass alone.
  testing::internal::CaptureStderr();
  simulator.ReportTopology();
  const std::string log = testing::internal::GetCapturedStderr();
  for (const std::string_view node : {"N1", "N2"}) {
    const std::string line = "[Simulator Agent for " + std::string(node) +
                             "] FAILED to report links. Status: 500 Internal Server Error";
    const std::size_t first = log.find(line);
    EXPECT_NE(first, std::string::npos) << log;
    // The second search starts one character past the first hit, so a repeated line would be
    // found. If the line is missing altogether, npos + 1 wraps to 0 and this check merely repeats
    // the first search.
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << log;
  }
  EXPECT_EQ(server_.RequestCount(), 6u);  // one report per device, then the signal values
}

TEST_F(SimulatorTest, UnreachableServerIsLoggedWithItsCause) {
  // This second server refuses connections, which gives the test a port with a known outcome.
  // ByHand() would point the simulator at server_, so it is set up directly here.
  FakeBoard closed("127.0.0.1", {.port = 0, .mode = test::FakeMode::kRefuse});
  AddDevice("N1", "board_2.0_mesh");
  simulator_.emplace(db_.pool(), scheduler_, clock_,
                     SimulatorOptions{.first_delay = std::chrono::hours(24)});
  simulator_->Start("http://127.0.0.1:" + std::to_string(closed.port()), "t");
  testing::internal::CaptureStderr();
  simulator_->ReportTopology();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("[Simulator Agent for N1] ERROR: Failed to send request: POST "
                             "http://127.0.0.1:" + std::to_string(closed.port()) +
                             "/api/devices/1/links: connection refused"));
  // The link report, the strength and the SNR each log their own failure, so one failed request
  // does not keep the later ones from being tried.
  EXPECT_THAT(log, HasSubstr("[Simulator] ERROR: Failed to update signal strength for device N1: "));
  EXPECT_THAT(log, HasSubstr("[Simulator] ERROR: Failed to update SNR for device N1: "));
}

TEST_F(SimulatorTest, EmptyDevicesTableSendsNothing) {
  ByHand().ReportTopology();
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(SimulatorTest, FailedDeviceReadEndsThePass) {
  // With a device and its routes in place, the count of zero requests below can come only from the
  // failed read, not from an empty table.
  AddRoutes({AddDevice("N1", "board_2.0_mesh")});
  {
    // The inner block gives the connection back before the pass runs, as the pass needs one from
    // the same pool.
    auto conn = db_.pool().Acquire();
    ASSERT_TRUE(conn);
    // Renaming the table makes the device query fail while the database itself stays open and
    // usable.
    ASSERT_TRUE((**conn).ExecScript("ALTER TABLE devices RENAME TO devices_gone;"));
  }
  Simulator& simulator = ByHand();
  testing::internal::CaptureStderr();
  simulator.ReportTopology();
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("[Simulator] ERROR: Failed to fetch devices: "));
  EXPECT_EQ(server_.RequestCount(), 0u);
}

TEST_F(SimulatorTest, FirstPassFiveSecondsAfterStartThenEveryThirtyAndOneLateTickKept) {
  const std::uint64_t id = AddDevice("N1", "board_2.0_mesh");
  auto gate = std::make_shared<Gate>();
  std::atomic<int> reports = 0;
  server_.AddRoute("POST", "/api/devices/" + std::to_string(id) + "/links",
                   [&reports, gate](const FakeRequest&) {
                     // With a single device there is one link report in each pass, so the count of
                     // reports is also the number of the pass.
                     if (++reports == 3) gate->Wait();  // the third pass outlasts its period
                     return FakeReply{.status = 200, .body = "{}"};
                   });
  server_.AddRoute("PUT", "/api/topology/nodes/" + std::to_string(id) + "/signal", 200, "{}");
  server_.AddRoute("PUT", "/api/topology/nodes/" + std::to_string(id) + "/snr", 200, "{}");
  // No options are given, so the default first delay and period apply. Ticks fall due at 5, 35,
  // 65, 95, 125 and 155 s, and each pass that runs adds three requests.
  simulator_.emplace(db_.pool(), scheduler_, clock_);
  testing::internal::CaptureStderr();
  simulator_->Start(BaseURL(), "t");
  EXPECT_THAT(testing::internal::GetCapturedStderr(),
              HasSubstr("Starting Integrated Network Simulator..."));

  AdvanceTo(milliseconds(4999));
  EXPECT_EQ(server_.RequestCount(), 0u);
  AdvanceTo(milliseconds(5000));
  ASSERT_TRUE(server_.WaitForRequests(3));
  AdvanceTo(milliseconds(34999));
  AdvanceTo(milliseconds(35000));
  ASSERT_TRUE(server_.WaitForRequests(6));
  AdvanceTo(milliseconds(65000));  // the third pass, held at its link report
  ASSERT_TRUE(gate->WaitArrival());
  AdvanceTo(milliseconds(95000));   // due during the pass: kept
  AdvanceTo(milliseconds(125000));  // also due during it: dropped
  EXPECT_EQ(server_.RequestCount(), 6u);  // a request is recorded once answered
  gate->Open();
  // The kept tick starts the fourth pass at once, with no further time passing.
  ASSERT_TRUE(server_.WaitForRequests(12));
  // Waits 300 ms of real time for a request that must not come: if the tick at 125 s had been kept
  // as well, a fifth pass would send requests 13 to 15 now.
  EXPECT_FALSE(server_.WaitForRequests(13, milliseconds(300)));
  // The late pass did not shift the schedule: 155 s is still 5 s plus five periods of 30 s. This
  // is the fifth pass, since one of the six ticks was dropped.
  AdvanceTo(milliseconds(155000));
  ASSERT_TRUE(server_.WaitForRequests(15));
}

}  // namespace
}  // namespace velmora::simulator
