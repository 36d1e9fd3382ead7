/*
 * Checks how the radio-quality monitor stores its per-node settings and how it starts, repeats and
 * stops polling a node. The polling tests save settings, give a device row the address of a fake
 * board, start monitoring, and then move a manual clock so that ticks fall due without real
 * waiting. A start runs its first poll before it returns, but a poll begun by a tick may still be
 * running when the clock helper returns, so tests wait for a board request or a log line before
 * they assert. Results are read from the board's requests, the alarm rows and standard error.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/fake_board.h"
#include "tests/unit/service/monitoring/radio_quality_fixture.h"

namespace velmora::service {
namespace {

using std::chrono::seconds;
using test::DRPRLine;

// Adds the comparison result as 0 or 1 for each request, so a different command sent to the same
// board does not count as a poll.
std::size_t RadioDRPRQueries(const test::FakeBoard& board) {
  std::size_t count = 0;
  for (const auto& request : board.Requests()) count += request.at_command == "AT^DRPR=2";
  return count;
}

class RadioQualityMonitorTest : public test::RadioQualityTest {
 protected:
  // A failed read is recorded and yields a default config, so the test goes on without
  // dereferencing an empty result.
  model::RadioQualityMonitorConfig StoredConfig(std::uint64_t node) {
    auto config = monitor_->GetMonitorConfig(node);
    EXPECT_TRUE(config);
    return config ? *config : model::RadioQualityMonitorConfig{};
  }

  // Gives -1 when the query fails, which no real count equals, so a failed read cannot pass as an
  // empty table.
  std::int64_t RowCount() {
    auto count = db::Count<model::RadioQualityMonitorConfig>(db_.pool());
    EXPECT_TRUE(count);
    return count ? *count : -1;
  }

  // Leaves both report_ flags false. The first save for a node turns them into true, while a later
  // save stores them as false, so a second call for the same node also switches both filters off.
  // The ASSERT leaves only this helper; the calling test goes on.
  void Enable(std::uint64_t node, std::int64_t interval, std::string targets = {}) {
    model::RadioQualityMonitorConfig config;
    config.monitor_node_id = node;
    config.enabled = true;
    config.monitor_interval = interval;
    config.target_node_ids = std::move(targets);
    ASSERT_TRUE(monitor_->CreateOrUpdateMonitorConfig(config));
  }

  // Moves the scheduler's clock and waits until the ticks due are handed out.
  void Tick(std::chrono::nanoseconds delta) {
    steady_.Advance(delta);
    // Handing out a tick is not the end of its poll, so tests that need the poll's effect wait
    // again on the board or the log.
    scheduler_.WaitUntilTimerIdle();
  }
};

// One call serves both insert and update, chosen by whether the node already has a row, and it
// writes the stored values back into the caller's struct.
TEST_F(RadioQualityMonitorTest, InsertAndUpdateRulesOfTheSettings) {
  model::RadioQualityMonitorConfig first;
  first.monitor_node_id = 7;
  first.monitor_interval = 0;
  ASSERT_TRUE(monitor_->CreateOrUpdateMonitorConfig(first));
  EXPECT_NE(first.id, 0u);
  EXPECT_EQ(first.monitor_interval, 5);
  EXPECT_TRUE(first.report_primary_cell_only);  // false counts as missing on insert
  EXPECT_TRUE(first.report_channel1_only);
  EXPECT_EQ(StoredConfig(7).monitor_interval, 5);

  model::RadioQualityMonitorConfig update;
  update.monitor_node_id = 7;
  update.monitor_interval = 30;
  update.target_node_ids = "A,B";
  ASSERT_TRUE(monitor_->CreateOrUpdateMonitorConfig(update));
  // The update was passed in without an id: the row is found by monitor_node_id and its id is
  // filled in.
  EXPECT_EQ(update.id, first.id);
  model::RadioQualityMonitorConfig stored = StoredConfig(7);
  EXPECT_EQ(stored.monitor_interval, 30);
  EXPECT_EQ(stored.target_node_ids, "A,B");
  EXPECT_FALSE(stored.report_primary_cell_only);  // an update stores false
  EXPECT_FALSE(stored.report_channel1_only);

  // Starts from a blank struct, so neither the id nor the interval of the previous save can leak
  // into this one.
  update = {};
  update.monitor_node_id = 7;
  update.monitor_interval = 0;  // keeps the stored interval; empty targets clear the list
  ASSERT_TRUE(monitor_->CreateOrUpdateMonitorConfig(update));
  stored = StoredConfig(7);
  EXPECT_EQ(stored.monitor_interval, 30);
  EXPECT_EQ(stored.target_node_ids, "");

  // 61 is the first value above the limit. The new target list goes along with it to show that a
  // refused save writes no part of the settings.
  update.monitor_interval = 61;
  update.target_node_ids = "C";
  auto refused = monitor_->CreateOrUpdateMonitorConfig(update);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "monitor interval must be between 1 and 60 seconds");
  EXPECT_EQ(StoredConfig(7).target_node_ids, "");

  // The same refusal on the insert path: node 8 gets no row, so the count stays at the one row of
  // node 7.
  model::RadioQualityMonitorConfig other;
  other.monitor_node_id = 8;
  other.monitor_interval = 61;
  ASSERT_FALSE(monitor_->CreateOrUpdateMonitorConfig(other));
  EXPECT_EQ(RowCount(), 1);
}

TEST_F(RadioQualityMonitorTest, ANodeWithoutSettingsReadsTheUnsavedDefault) {
  const auto config = StoredConfig(77);
  // An id of 0 tells a default from a stored row, and the row count below shows that reading does
  // not insert one.
  EXPECT_EQ(config.id, 0u);
  EXPECT_EQ(config.monitor_node_id, 77u);
  EXPECT_FALSE(config.enabled);
  EXPECT_EQ(config.monitor_interval, 5);
  EXPECT_TRUE(config.report_primary_cell_only && config.report_channel1_only);
  EXPECT_EQ(RowCount(), 0);
}

TEST_F(RadioQualityMonitorTest, RacingFirstSavesLeaveOneRow) {
  {
    // Each jthread joins when the vector is destroyed at the end of this block, so the count below
    // sees the result of all eight saves.
    std::vector<std::jthread> savers;
    for (int i = 0; i < 8; ++i) {
      savers.emplace_back([&, i] {
        model::RadioQualityMonitorConfig config;
        config.monitor_node_id = 3;
        // Gives the savers the intervals 1 to 8, all within range, so a save can fail only because
        // of the race.
        config.monitor_interval = i + 1;
        EXPECT_TRUE(monitor_->CreateOrUpdateMonitorConfig(config));
      });
    }
  }
  EXPECT_EQ(RowCount(), 1);
}

TEST_F(RadioQualityMonitorTest, StartRefusals) {
  const std::uint64_t node = AddDevice("M", "127.0.0.2");
  // The node has a device row but no settings, and the default it reads is not enabled.
  auto refused = monitor_->StartMonitoring(node);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, text::Format("monitoring is not enabled for node %d", node));

  // The reverse case: settings can be saved for a node that has no device row, and the start is
  // where that comes to light.
  Enable(999, 5);
  refused = monitor_->StartMonitoring(999);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "failed to get monitor node: device not found");
  EXPECT_FALSE(monitor_->IsMonitoringActive(999));
  EXPECT_EQ(scheduler_.JobCount(), 0u);

  // Only an edited file holds an interval outside 1 to 60.
  Enable(node, 5);
  for (const std::int64_t interval : {0, 61, -1}) {
    SCOPED_TRACE(interval);
    // Writes to the table directly, because a save through the monitor refuses 61 and does not
    // store 0.
    ASSERT_TRUE(db::Update<model::RadioQualityMonitorConfig>(
        db_.pool(), {}, {{"monitor_interval", interval}}));
    refused = monitor_->StartMonitoring(node);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "monitor interval must be between 1 and 60 seconds");
    EXPECT_FALSE(monitor_->IsMonitoringActive(node));
  }
  EXPECT_EQ(scheduler_.JobCount(), 0u);

  refused = monitor_->StopMonitoring(node);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, text::Format("monitoring not active for node %d", node));
}

TEST_F(RadioQualityMonitorTest, StartPollsBeforeItReturnsThenEveryIntervalUntilStopped) {
  test::FakeBoard board;
  test::FakeBoard target_board;
  const std::uint64_t node = AddDevice("M", board.ip());
  AddDevice("T1", target_board.ip());
  // Cell 0 and channel 1 pass both default filters, so the target list alone decides later whether
  // this report is kept.
  board.SetReply("AT^DRPR=2", DRPRLine(0, 1, target_board.ip(), "-40", "3") + "\r\nOK");
  Enable(node, 10);

  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(monitor_->StartMonitoring(node));
  // Needs no wait, as the first poll is over when the start returns. Its one report leaves three
  // alarm rows.
  EXPECT_EQ(RadioDRPRQueries(board), 1u);
  EXPECT_EQ(Alarms().size(), 3u);
  EXPECT_TRUE(monitor_->IsMonitoringActive(node));
  auto again = monitor_->StartMonitoring(node);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, text::Format("monitoring already active for node %d", node));

  // Targets apply from the next tick; the interval only after a new start.
  Enable(node, 60, "T2");
  // Ten seconds are enough although 60 is now stored, because the running job keeps the interval
  // it was started with.
  Tick(seconds(10));
  ASSERT_TRUE(board.WaitForRequests(2));
  Tick(seconds(10));
  ASSERT_TRUE(board.WaitForRequests(3));
  ASSERT_TRUE(monitor_->StopMonitoring(node));
  // Taken after the stop. The next 30 seconds would hold three ticks of the old job, so an
  // unchanged count shows that it is gone.
  const std::size_t sent = board.RequestCount();
  Tick(seconds(30));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(board.RequestCount(), sent);
  EXPECT_EQ(RadioDRPRQueries(board), 3u);
  EXPECT_EQ(Alarms().size(), 3u);  // "T2" kept none of the later reports
  EXPECT_FALSE(monitor_->IsMonitoringActive(node));

  // A new start takes the stored interval of 60 seconds.
  ASSERT_TRUE(monitor_->StartMonitoring(node));
  ASSERT_EQ(RadioDRPRQueries(board), 4u);
  // 50 of the 60 seconds: a job still on the old interval would already have polled five times.
  Tick(seconds(50));
  // Counted before the tick: its poll may be over before the wait begins.
  const std::size_t before_due = board.RequestCount();
  // A poll that must not happen gives no signal, so this spends 100 ms of real time looking for
  // one.
  EXPECT_FALSE(board.WaitForRequests(before_due + 1, std::chrono::milliseconds(100)));
  Tick(seconds(10));
  ASSERT_TRUE(board.WaitForRequests(before_due + 1));
  EXPECT_EQ(RadioDRPRQueries(board), 5u);
  ASSERT_TRUE(monitor_->StopMonitoring(node));
  for (const std::string& line : {
           text::Format("Starting radio quality monitoring for node %d (IP: %s) with interval 10 "
                        "seconds",
                        node, board.ip()),
           text::Format("Fetching radio quality data for monitor node %d, TargetNodeIDs配置: ''", node),
           text::Format("Fetching radio quality data for monitor node %d, TargetNodeIDs配置: 'T2'", node),
           text::Format("Monitor node %d: Found 1 reports, filtered to 1 target reports", node),
           text::Format("Monitor node %d: Found 1 reports, filtered to 0 target reports", node),
           text::Format("Stopped radio quality monitoring for node %d", node),
       }) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

TEST_F(RadioQualityMonitorTest, ATickDueDuringTheFirstPollWaitsForIt) {
  test::FakeBoard board;
  const std::uint64_t node = AddDevice("M", board.ip());
  std::mutex mu;
  std::condition_variable changed;
  bool release = false;
  int running = 0, most = 0, polls = 0;
  // Holds the first poll until the test releases it. Waiting on the condition gives up the mutex,
  // so an overlapping poll could enter and raise running to 2, which most would record.
  board.SetReplyHandler([&](std::string_view command) -> std::optional<std::string> {
    if (command != "AT^DRPR=2") return std::nullopt;
    std::unique_lock lock(mu);
    most = std::max(most, ++running);
    ++polls;
    changed.notify_all();
    if (polls == 1) changed.wait(lock, [&] { return release; });
    --running;
    changed.notify_all();
    return "OK";
  });
  Enable(node, 1);

  ::testing::internal::CaptureStderr();
  // Needs its own thread, since the start does not return while the handler holds the first poll.
  std::jthread start([&] { EXPECT_TRUE(monitor_->StartMonitoring(node)); });
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(changed.wait_for(lock, seconds(10), [&] { return polls == 1; }));
  }
  Tick(seconds(3));  // three ticks fall due while the first poll runs
  {
    std::unique_lock lock(mu);
    // The 200 ms hold stays well below the 3-second send timeout set in the fixture, so the first
    // poll is not cut off by it.
    EXPECT_FALSE(changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return polls > 1; }));
    release = true;
    changed.notify_all();
  }
  start.join();
  {
    std::unique_lock lock(mu);
    // Also waits for running to reach 0, so that the second poll has left the handler before
    // monitoring stops.
    ASSERT_TRUE(changed.wait_for(lock, seconds(10), [&] { return polls == 2 && running == 0; }));
  }
  ASSERT_TRUE(monitor_->StopMonitoring(node));
  ::testing::internal::GetCapturedStderr();
  std::lock_guard lock(mu);
  EXPECT_EQ(most, 1);
  EXPECT_EQ(polls, 2);  // the waiting tick ran once; the others were dropped
}

TEST_F(RadioQualityMonitorTest, ANodeDisabledOrDeletedWhileActivePollsOnUntilStopped) {
  test::FakeBoard board;
  const std::uint64_t node = AddDevice("M", board.ip());
  Enable(node, 5);
  // The awaited line is written by a tick's poll at an unknown moment, so the log must be readable
  // while it is still being collected.
  const test::StderrFile log;
  ASSERT_TRUE(monitor_->StartMonitoring(node));
  // Changes the stored settings rather than a blank struct, so that only the enabled flag differs.
  model::RadioQualityMonitorConfig disabled = StoredConfig(node);
  disabled.enabled = false;
  ASSERT_TRUE(monitor_->CreateOrUpdateMonitorConfig(disabled));
  Tick(seconds(5));
  ASSERT_TRUE(board.WaitForRequests(2));
  ASSERT_TRUE(devices_.DeleteDevice(node));
  Tick(seconds(5));
  // With the device row gone the poll fails before it reaches the board, so the log is the only
  // place to see that the tick ran.
  EXPECT_TRUE(log.WaitFor(
      text::Format("Failed to send AT^DRPR=2 to node %d: failed to get device: ", node)));
  EXPECT_TRUE(monitor_->IsMonitoringActive(node));
  ASSERT_TRUE(monitor_->StopMonitoring(node));
}

TEST_F(RadioQualityMonitorTest, AStartSucceedsWhenTheNodeDoesNotAnswer) {
  test::FakeBoard board("", test::FakeBoardOptions{.mode = test::FakeMode::kRefuse});
  const std::uint64_t node = AddDevice("M", board.ip());
  Enable(node, 5);
  ::testing::internal::CaptureStderr();
  // The first poll fails against the refusing board, yet the start succeeds and the job stays
  // active for later ticks.
  ASSERT_TRUE(monitor_->StartMonitoring(node));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find(text::Format("Failed to send AT^DRPR=2 to node %d: ", node)), std::string::npos)
      << log;
  EXPECT_TRUE(monitor_->IsMonitoringActive(node));
}

TEST_F(RadioQualityMonitorTest, PollFailuresAreLoggedOnly) {
  test::FakeBoard board;
  const std::uint64_t node = AddDevice("M", board.ip());
  // The first reply has no report text at all. The second contains it in the middle of a line,
  // which gets past that check and fails in the parser instead.
  const struct {
    std::string reply;
    std::string logged;
  } kCases[] = {
      {"OK", text::Format("No DRPR data in response from node %d", node)},
      {"note ^DRPR: 1,2\r\nOK", "Failed to parse DRPR response: no DRPR/DRPRI lines found"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.reply);
    board.SetReply("AT^DRPR=2", c.reply);
    ::testing::internal::CaptureStderr();
    // Called directly, with no start or tick. The node has no saved settings, so this passes the
    // default ones.
    monitor_->FetchAndProcessRadioQuality(node, StoredConfig(node));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
  }
  EXPECT_TRUE(Alarms().empty());
}

}  // namespace
}  // namespace velmora::service
