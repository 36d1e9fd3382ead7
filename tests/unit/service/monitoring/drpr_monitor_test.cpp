/*
 * Drives the DRPR monitor against a fake board while the test moves a manual steady clock, so
 * polling periods pass without real waiting. A start makes one exchange at once, the scheduler's
 * timer then begins one per period, and the lines of each good reply end up as rows of the device.
 * The tests count the board's requests and the stored rows to check the period, refused starts and
 * stops, polling on after errors, and a board that answers more slowly than the period. After
 * moving the clock they wait for the timer or for a request before they look at counts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/db/record.h"
#include "internal/model/monitoring.h"
#include "internal/platform/scheduler.h"
#include "internal/service/monitoring/drpr_monitor.h"
#include "internal/text/format.h"
#include "tests/fakes/fake_board.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_database.h"

namespace velmora::service {
namespace {

using namespace std::chrono_literals;

// Two readable lines followed by the final OK, so one exchange with this reply stores two rows.
constexpr std::string_view kReport =
    "^DRPR:1,38950,7,0,0,0,0,-80,100,-90,15,150\r\n^DRPR:2,38950,8,0,0,0,1,-82,101,-91,12,160\r\nOK";

// Adds the result of each comparison as 0 or 1, so requests with another command do not count.
std::size_t DRPRExchanges(const test::FakeBoard& board) {
  std::size_t count = 0;
  for (const auto& request : board.Requests()) count += request.at_command == "AT^DRPR=2";
  return count;
}

// Runs of a monitor over a steady clock of the test's choosing.
template <class SteadyClockType>
class DRPRMonitorFixture {
 public:
  DRPRMonitorFixture()
      : devices(db.pool(), clock, turns),
        comm(db.pool(), turns, DeviceCommOptions{.clock = &clock}),
        scheduler(steady),
        monitor(db.pool(), devices, comm, scheduler, clock) {}

  // The running number gives each device of a test its own node id and name; the returned id is
  // the one the service filled in on creation.
  std::uint64_t AddDevice(const std::string& ip) {
    model::Device device;
    device.node_id = "node-" + std::to_string(++added);
    device.name = "mesh " + device.node_id;
    device.board_type = "board_2.0_mesh";
    device.ip = ip;
    EXPECT_TRUE(devices.CreateDevice(device));
    return device.id;
  }

  // A failed count marks the test as failed and reads as 0, so a check for zero rows cannot pass
  // unnoticed on a database error.
  std::size_t StoredRows(std::uint64_t id) {
    auto count = db::Count<model::DRPRMessage>(
        db.pool(), {.where = "device_id = ?", .params = {static_cast<std::int64_t>(id)}});
    EXPECT_TRUE(count);
    return count ? static_cast<std::size_t>(*count) : 0;
  }

  // Members are built in this order and destroyed in reverse: the database, clocks and turns come
  // before the services that take them, and the monitor goes away before the scheduler it runs on.
  test::TempDatabase db;
  test::FakeClock clock;
  SteadyClockType steady;
  DeviceTurns turns;
  DeviceService devices;
  DeviceCommService comm;
  platform::Scheduler scheduler;
  DRPRMonitorService monitor;
  int added = 0;
};

TEST(DRPRMonitorTest, StartReturnsAfterTheFirstExchangeAndPollsEveryPeriod) {
  test::FakeBoard board;
  board.SetReply("AT^DRPR=2", std::string(kReport));
  DRPRMonitorFixture<platform::ManualSteadyClock> f;
  const auto id = f.AddDevice(board.ip());
  ASSERT_TRUE(f.monitor.StartDRPRMonitoring(id, 2));
  // The report of the first exchange is stored before the start returns.
  EXPECT_EQ(DRPRExchanges(board), 1u);
  EXPECT_EQ(f.StoredRows(id), 2u);
  EXPECT_TRUE(f.monitor.IsDRPRMonitoringActive(id));
  // Half of the two-second period must not cause an exchange; the next second completes it.
  // Without the wait for the timer, an unchanged count could just mean that it had not run yet.
  f.steady.Advance(1s);
  f.scheduler.WaitUntilTimerIdle();
  EXPECT_EQ(DRPRExchanges(board), 1u);
  f.steady.Advance(1s);
  ASSERT_TRUE(board.WaitForRequests(2));
  f.steady.Advance(2s);
  ASSERT_TRUE(board.WaitForRequests(3));
}

// Values outside the range fall back to five seconds instead of being refused: 0, -1 and 61 all
// poll after 5s, while the bounds 1 and 60 are used as given.
TEST(DRPRMonitorTest, IntervalsOutsideOneToSixtyPollEveryFiveSeconds) {
  const struct {
    std::int64_t interval;
    std::chrono::seconds period;
  } kCases[] = {{0, 5s}, {-1, 5s}, {61, 5s}, {1, 1s}, {10, 10s}, {60, 60s}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.interval);
    test::FakeBoard board;
    DRPRMonitorFixture<platform::ManualSteadyClock> f;
    const auto id = f.AddDevice(board.ip());
    ASSERT_TRUE(f.monitor.StartDRPRMonitoring(id, c.interval));
    // Stops one millisecond short of the period, where only the request of the start may exist,
    // then adds that millisecond to hit the boundary exactly.
    f.steady.Advance(c.period - 1ms);
    f.scheduler.WaitUntilTimerIdle();
    EXPECT_EQ(board.RequestCount(), 1u);
    f.steady.Advance(1ms);
    ASSERT_TRUE(board.WaitForRequests(2));
  }
}

TEST(DRPRMonitorTest, SecondStartUnknownDeviceAndStopsAreRefused) {
  test::FakeBoard board;
  DRPRMonitorFixture<platform::ManualSteadyClock> f;
  const auto id = f.AddDevice(board.ip());
  ASSERT_TRUE(f.monitor.StartDRPRMonitoring(id, 10));
  // The refused start asks for a shorter interval, and the request count below shows that it made
  // no exchange of its own.
  auto again = f.monitor.StartDRPRMonitoring(id, 1);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, text::Format("DRPR monitoring already active for device %d", id));
  EXPECT_EQ(board.RequestCount(), 1u);
  auto unknown = f.monitor.StartDRPRMonitoring(999, 5);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "failed to get device: device not found");

  testing::internal::CaptureStderr();
  ASSERT_TRUE(f.monitor.StopDRPRMonitoring(id));
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                text::Format("Stopped DRPR monitoring for device %d", id)),
            std::string::npos);
  EXPECT_FALSE(f.monitor.IsDRPRMonitoringActive(id));
  auto stop_again = f.monitor.StopDRPRMonitoring(id);
  ASSERT_FALSE(stop_again);
  EXPECT_EQ(stop_again.error().message, text::Format("DRPR monitoring not active for device %d", id));
  // Six of the former ten-second periods pass, so a timer left behind by the stop would show up as
  // further requests.
  f.steady.Advance(60s);
  f.scheduler.WaitUntilTimerIdle();
  EXPECT_EQ(board.RequestCount(), 1u);  // nothing after the stop
}

TEST(DRPRMonitorTest, ABoardAnsweringErrorIsPolledOnAndNothingIsStored) {
  test::FakeBoard board;
  // An ERROR reply neither fails the start nor ends the polling; it only leaves no rows behind.
  board.SetDefaultReply("ERROR");
  DRPRMonitorFixture<platform::ManualSteadyClock> f;
  const auto id = f.AddDevice(board.ip());
  ASSERT_TRUE(f.monitor.StartDRPRMonitoring(id, 1));
  f.steady.Advance(1s);
  ASSERT_TRUE(board.WaitForRequests(2));
  f.steady.Advance(1s);
  ASSERT_TRUE(board.WaitForRequests(3));
  EXPECT_EQ(f.StoredRows(id), 0u);
  EXPECT_TRUE(f.monitor.IsDRPRMonitoringActive(id));
}

TEST(DRPRMonitorTest, ABoardSlowerThanThePeriodNeverHasTwoExchangesOpen) {
  // The board holds each exchange open until the test lets it answer.
  struct Held {
    std::mutex mu;
    std::condition_variable changed;
    int open = 0;
    int most_open = 0;
    int answers = 0;  // exchanges the board may end
    std::size_t begun = 0;
  };
  // Shared ownership, because the handler keeps its own copy and may still run on the board's side
  // while the test is ending.
  auto held = std::make_shared<Held>();
  test::FakeBoard board;
  board.SetReplyHandler([held](std::string_view) -> std::optional<std::string> {
    std::unique_lock lock(held->mu);
    // Counts this exchange as open and records the peak in one step under the lock; two
    // overlapping exchanges would leave 2 here for good.
    held->most_open = std::max(held->most_open, ++held->open);
    ++held->begun;
    held->changed.notify_all();
    // The time limit keeps a failing test from hanging: after it the board answers even though no
    // answer was granted, which is why the count is checked again before it is lowered.
    held->changed.wait_for(lock, 20s, [&] { return held->answers > 0; });
    if (held->answers > 0) --held->answers;
    --held->open;
    held->changed.notify_all();
    return std::string(kReport);
  });
  const auto begun = [&held] {
    std::lock_guard lock(held->mu);
    return held->begun;
  };
  // Grants one answer and waits until no exchange is open, so the caller goes on only after the
  // handler has finished with it.
  const auto answer_one = [&held] {
    std::unique_lock lock(held->mu);
    ++held->answers;
    held->changed.notify_all();
    return held->changed.wait_for(lock, 20s, [&] { return held->open == 0; });
  };
  DRPRMonitorFixture<platform::ManualSteadyClock> f;
  const auto id = f.AddDevice(board.ip());
  // The start returns after the first exchange, which the board holds.
  std::atomic<bool> started{false};
  // The start blocks until the first exchange ends, and this thread is the one that ends it, so
  // the start has to run on another thread.
  std::jthread starter([&] { started = f.monitor.StartDRPRMonitoring(id, 1).has_value(); });
  for (std::size_t exchange = 1; exchange <= 3; ++exchange) {
    // Periods pass until the next exchange begins, then more while it is open.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // The deadline uses real time, since the manual clock moves only through this loop. One
    // advance may not be enough, as the previous run may still be finishing when its period
    // passes.
    while (begun() < exchange && std::chrono::steady_clock::now() < deadline) {
      f.steady.Advance(1s);
      f.scheduler.WaitUntilTimerIdle();
      std::this_thread::yield();
    }
    ASSERT_EQ(begun(), exchange);
    // Five periods pass while the exchange is held open; a timer that did not skip a busy device
    // would begin another one here.
    for (int period = 0; period < 5; ++period) {
      f.steady.Advance(1s);
      f.scheduler.WaitUntilTimerIdle();
    }
    EXPECT_EQ(begun(), exchange);
    // The third exchange stays unanswered so that the stop below meets it while it is open.
    if (exchange < 3) {
      ASSERT_TRUE(answer_one());
    }
    if (exchange == 1) {
      // Joining first makes sure the result of the start has been written before it is read.
      starter.join();
      ASSERT_TRUE(started);
    }
  }
  // Stopped while the third exchange is open: it ends, and none starts after it.
  ASSERT_TRUE(f.monitor.StopDRPRMonitoring(id));
  ASSERT_TRUE(answer_one());
  // The open run must end before the counts are taken, or a late request could slip in after the
  // check.
  f.scheduler.StopAllAndWait(&f.monitor);
  f.steady.Advance(60s);
  f.scheduler.WaitUntilTimerIdle();
  EXPECT_EQ(board.RequestCount(), 3u);
  std::lock_guard lock(held->mu);
  EXPECT_EQ(held->begun, 3u);
  EXPECT_EQ(held->most_open, 1);
}

}  // namespace
}  // namespace velmora::service
