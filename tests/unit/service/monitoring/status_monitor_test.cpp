/*
 * Drives the device status monitor against a temporary database, a fake ping and two clocks that
 * the tests move by hand. Starting a device makes the monitor ping it, store the resulting status
 * and log one line, and the tests take that line as the sign that a poll is done. steady_ decides
 * when the next poll is due, while clock_ supplies the time that gets stored, so a test can move
 * one without the other. The pings run outside the test thread, so a test waits for the log before
 * it reads the database or the ping count.
 */
#include "internal/service/monitoring/status_monitor.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "internal/platform/scheduler.h"
#include "internal/text/format.h"
#include "tests/fakes/fake_ping.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_database.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace velmora::service {
namespace {

using namespace std::chrono_literals;

// The process log sent to a file for the object's life, readable meanwhile.
class LogFile {
 public:
  // The flush comes first so that text still buffered goes to the old stderr. saved_ keeps a
  // second descriptor for that target, because dup2 closes the one it replaces.
  LogFile() : path_(dir_.path() / "stderr.log") {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  // stderr is put back in the body, which runs before dir_ is destroyed, so the log no longer
  // points into the directory when that goes away.
  ~LogFile() {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  std::string Text() const {
    std::ifstream in(path_);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The search goes on one character after each hit, so overlapping matches count too: "aa" is
  // found twice in "aaa". The file is read anew on each call.
  std::size_t Count(std::string_view part) const {
    const std::string text = Text();
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
      ++count;
    }
    return count;
  }
  // True once `part` shows `count` times (a child process is on its way).
  bool WaitCount(std::string_view part, std::size_t count) const {
    // More than `count` matches also pass, so a test that needs the exact number calls Count
    // afterwards.
    return test::Eventually([&] { return Count(part) >= count; }, 10s, 5ms);
  }

 private:
  test::TempDir dir_;
  std::filesystem::path path_;
  int saved_ = -1;
};

class StatusMonitorTest : public ::testing::Test {
 protected:
  StatusMonitorTest()
      : search_path_(ping_.SearchPath()),
        clock_(platform::Time::FromUnix(1714525503, 0, 0)),
        devices_(db_.pool(), clock_, turns_),
        comm_(db_.pool(), turns_, DeviceCommOptions{.clock = &clock_, .echo_route = route_}),
        scheduler_(steady_),
        monitor_(devices_, comm_, scheduler_) {}

  model::Device AddDevice(std::string node_id, std::string ip = "127.0.0.1") {
    model::Device device;
    device.node_id = node_id;
    device.name = "device " + node_id;
    device.board_type = "board_2.0_mesh";
    device.ip = ip;
    // The row starts as Offline, so finding Online later shows that a poll wrote it.
    device.status = "Offline";
    EXPECT_TRUE(devices_.CreateDevice(device));
    return device;
  }

  // Builds the text that a finished poll logs. It holds the id and the address, so lines of other
  // devices do not match.
  std::string StatusLine(const model::Device& device, std::string_view status) {
    return text::Format("Device %d (%s) status: %s", device.id, device.ip, status);
  }

  // Declaration order matters, since members are destroyed from the bottom up. The monitor goes
  // first, before the scheduler and the services it was given, and log_ goes last, so stderr stays
  // redirected until the rest is gone.
  LogFile log_;
  test::FakePing ping_{test::FakePingMode::kReply};
  test::PathGuard search_path_;
  test::TempDatabase db_;
  test::FakeClock clock_;
  platform::ManualSteadyClock steady_;
  DeviceTurns turns_;
  DeviceService devices_;
  EchoRoute route_;  // the `ping` program; its pings end with the monitor's polls
  platform::ProcessReactor& reactor_ = route_.reactor();
  DeviceCommService comm_;
  platform::Scheduler scheduler_;
  DeviceStatusMonitorService monitor_;
};

TEST_F(StatusMonitorTest, StartPollsAtOnceAndThenEveryThirtySeconds) {
  const auto device = AddDevice("n1");
  ASSERT_TRUE(monitor_.StartDeviceStatusMonitoring(device.id));
  EXPECT_TRUE(monitor_.IsDeviceStatusMonitoringActive(device.id));
  ASSERT_TRUE(log_.WaitCount(StatusLine(device, "Online"), 1));
  auto stored = devices_.GetDeviceByID(device.id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, "Online");
  EXPECT_EQ(stored->last_seen, clock_.Now());
  EXPECT_EQ(log_.Count(text::Format("Starting device status monitoring for device %d (127.0.0.1)",
                                    device.id)),
            1u);

  // One second short of the period. Waiting for the timer to go idle gives a poll that came too
  // early the chance to show before the runs are counted.
  steady_.Advance(29s);
  scheduler_.WaitUntilTimerIdle();
  EXPECT_EQ(ping_.Runs(), 1u);
  ping_.SetMode(test::FakePingMode::kNoReply);
  // The stored time must move before the poll is released: the next line brings steady_ to 29 + 1
  // = 30 seconds, and that poll reads clock_ for last_seen.
  clock_.Advance(30s);
  steady_.Advance(1s);
  ASSERT_TRUE(log_.WaitCount(StatusLine(device, "Offline"), 1));
  stored = devices_.GetDeviceByID(device.id);
  EXPECT_EQ(stored->status, "Offline");
  EXPECT_EQ(stored->last_seen, clock_.Now());  // fresh also when the ping fails
}

TEST_F(StatusMonitorTest, StartAndStopRefuseTheSecondCallAndAnUnknownDevice) {
  const auto device = AddDevice("n1");
  ASSERT_TRUE(monitor_.StartDeviceStatusMonitoring(device.id));
  auto again = monitor_.StartDeviceStatusMonitoring(device.id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message,
            text::Format("device status monitoring already active for device %d", device.id));
  // The one device in the database has another id, so the lookup fails and no monitoring is
  // registered for 777.
  auto unknown = monitor_.StartDeviceStatusMonitoring(777);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "failed to get device: device not found");
  EXPECT_FALSE(monitor_.IsDeviceStatusMonitoringActive(777));

  ASSERT_TRUE(monitor_.StopDeviceStatusMonitoring(device.id));
  EXPECT_FALSE(monitor_.IsDeviceStatusMonitoringActive(device.id));
  auto stop_again = monitor_.StopDeviceStatusMonitoring(device.id);
  ASSERT_FALSE(stop_again);
  EXPECT_EQ(stop_again.error().message,
            text::Format("device status monitoring not active for device %d", device.id));
  EXPECT_EQ(log_.Count(text::Format("Stopped device status monitoring for device %d", device.id)),
            1u);
}

TEST_F(StatusMonitorTest, AfterStopAndANewStartOnePollerRemains) {
  const auto device = AddDevice("n1");
  const std::string line = StatusLine(device, "Online");
  ASSERT_TRUE(monitor_.StartDeviceStatusMonitoring(device.id));
  ASSERT_TRUE(log_.WaitCount(line, 1));
  // Stopping 10 seconds into the period sets the two pollers apart: a leftover one would be due at
  // 30 seconds, the new one at 40. Each later step of 30 seconds would let both fire.
  steady_.Advance(10s);
  ASSERT_TRUE(monitor_.StopDeviceStatusMonitoring(device.id));
  ASSERT_TRUE(monitor_.StartDeviceStatusMonitoring(device.id));
  ASSERT_TRUE(log_.WaitCount(line, 2));
  for (std::size_t period = 1; period <= 3; ++period) {
    steady_.Advance(30s);
    ASSERT_TRUE(log_.WaitCount(line, 2 + period));
    scheduler_.WaitUntilTimerIdle();
  }
  // A second poller would have shown by now: its pings run at once.
  test::Eventually([&] { return reactor_.RunningCount() == 0; }, 10s, 5ms);
  // With no ping running, no further status line is on its way, so the exact counts below are
  // final: two starts and three periods make 5.
  ASSERT_EQ(reactor_.RunningCount(), 0u);
  ASSERT_TRUE(log_.WaitCount(line, 5));
  EXPECT_EQ(log_.Count(line), 5u);
  EXPECT_EQ(ping_.Runs(), 5u);
}

TEST_F(StatusMonitorTest, ADeletedDeviceKeepsItsPollerWhichLogsEachFailure) {
  const auto device = AddDevice("n1");
  ASSERT_TRUE(monitor_.StartDeviceStatusMonitoring(device.id));
  ASSERT_TRUE(log_.WaitCount(StatusLine(device, "Online"), 1));
  ASSERT_TRUE(devices_.DeleteDevice(device.id));
  const std::string failure = text::Format("Failed to get device %d: device not found", device.id);
  steady_.Advance(30s);
  ASSERT_TRUE(log_.WaitCount(failure, 1));
  steady_.Advance(30s);
  ASSERT_TRUE(log_.WaitCount(failure, 2));
  EXPECT_TRUE(monitor_.IsDeviceStatusMonitoringActive(device.id));
  // The later polls fail at the device lookup, before any ping, so the single run is the one from
  // the start.
  EXPECT_EQ(ping_.Runs(), 1u);
}

TEST_F(StatusMonitorTest, GlobalStartMonitorsEveryDeviceNotYetMonitored) {
  std::vector<model::Device> devices;
  for (int i = 1; i <= 5; ++i) devices.push_back(AddDevice("n" + std::to_string(i)));
  ASSERT_TRUE(monitor_.StartDeviceStatusMonitoring(devices[1].id));
  ASSERT_TRUE(monitor_.StartDeviceStatusMonitoring(devices[3].id));
  ASSERT_TRUE(monitor_.StartGlobalDeviceStatusMonitoring());
  EXPECT_EQ(log_.Count("Started global device status monitoring for 5 devices"), 1u);
  for (const auto& device : devices) EXPECT_TRUE(monitor_.IsDeviceStatusMonitoringActive(device.id));
  // Two lines come from the single starts and three from the global one. The summary line above
  // still says 5, as it counts the devices already monitored too.
  EXPECT_EQ(log_.Count("Starting device status monitoring for device"), 5u);
  EXPECT_EQ(scheduler_.JobCount(), 5u);
}

TEST_F(StatusMonitorTest, GlobalStartOfAnEmptyInventoryStartsNothing) {
  ASSERT_TRUE(monitor_.StartGlobalDeviceStatusMonitoring());
  EXPECT_EQ(log_.Count("Started global device status monitoring for 0 devices"), 1u);
  EXPECT_EQ(scheduler_.JobCount(), 0u);
}

}  // namespace
}  // namespace velmora::service
