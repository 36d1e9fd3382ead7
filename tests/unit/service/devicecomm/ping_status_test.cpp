/*
 * Drives the device status check from a stored row to its result: the row's address is pinged, the
 * outcome becomes "Online" or "Offline", and that status is written back with the check time as
 * last_seen. Most of the status tests swap PATH so that a scripted ping answers or hangs on
 * demand, and they must do so before the check starts its child process. A fake clock makes the
 * written time exact, and each result is compared with the row read back from a temporary
 * database. The asynchronous form is tested by holding the posted write and running it by hand.
 * The last tests cover reachability over TCP and HTTP, which needs neither a row nor a ping.
 */
#include "internal/service/devicecomm/ping_status.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/processes.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/db/connection.h"
#include "internal/db/record.h"
#include "internal/model/device.h"
#include "tests/fakes/fake_board.h"
#include "tests/fakes/fake_ping.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_database.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace velmora::service {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

using test::FakePing;
using test::PathGuard;

// GoogleTest builds a new fixture for each test, so rows, clock and node numbering start afresh
// every time. The checkers are locals of the test bodies and take the pool and the clock from
// here, so they are gone before these members are destroyed.
class DeviceStatusTest : public ::testing::Test {
 protected:
  DeviceStatusTest() : clock_(platform::Time::Local(2024, 5, 1, 9, 5, 3, 120000000)) {}

  // The counter gives each row of a test its own node_id: "N1", then "N2" and so on. The returned
  // device carries the id that the tests pass to the checker. Pick a starting status that differs
  // from the expected one, or the test cannot tell a write from a row left alone.
  model::Device AddDevice(const std::string& ip, const std::string& status = "flight_mode") {
    model::Device device;
    device.node_id = "N" + std::to_string(next_node_++);
    device.board_type = "board_2.0_mesh";
    device.ip = ip;
    device.status = status;
    EXPECT_TRUE(db::Insert(db_.pool(), device));
    return device;
  }

  // Reads the row afresh, so a test sees what was written and not its own copy. The lookup has two
  // layers, a query that may fail and a row that may be absent, hence the double dereference. On
  // either failure the test is marked failed and gets an empty device, because a fatal ASSERT
  // cannot be used in a function that returns a value.
  model::Device Stored(std::uint64_t id) {
    auto row = db::FindByID<model::Device>(db_.pool(), id);
    EXPECT_TRUE(row && *row);
    return row && *row ? **row : model::Device{};
  }

  test::TempDatabase db_;
  test::FakeClock clock_;
  int next_node_ = 1;
};

// No fake is installed here, so this runs the ping that the environment's PATH offers, against
// loopback. The machine running the test needs a working one.
TEST_F(DeviceStatusTest, ADeviceThatAnswersPingTurnsOnlineSeenAtTheCheckTime) {
  const model::Device device = AddDevice("127.0.0.1", "flight_mode");
  const DeviceStatusChecker checker(db_.pool(), clock_);
  auto status = checker.GetDeviceStatus(device.id);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(*status, "Online");
  const model::Device stored = Stored(device.id);
  EXPECT_EQ(stored.status, "Online");
  EXPECT_EQ(stored.last_seen, clock_.Now());
}

// A reply needs both a zero exit status and a marker matched by exact case. "time<1ms" is enough
// without a TTL, while "ttl=64" alone is not, and "ttl=64 time=0.05 ms" with exit status 2 still
// counts as offline.
TEST_F(DeviceStatusTest, PingOutputDecidesTheStatus) {
  FakePing ping;
  const PathGuard path(ping.path());
  const struct {
    const char* name;
    const char* output;
    int exit_status;
    const char* expected;
  } kCases[] = {
      {"linux reply", "64 bytes from 127.0.0.9: icmp_seq=1 ttl=64 time=0.05 ms\n", 0, "Online"},
      {"windows reply", "Reply from 127.0.0.9: bytes=32 time=1ms TTL=128\n", 0, "Online"},
      {"sub-millisecond reply", "Reply from 127.0.0.9: bytes=32 time<1ms\n", 0, "Online"},
      {"lower-case ttl only", "reply ttl=64\n", 0, "Offline"},
      {"no reply", "1 packets transmitted, 0 received, 100% packet loss, time 0ms\n", 1,
       "Offline"},
      {"unreachable with exit 0", "Reply from 127.0.0.1: Destination host unreachable.\n", 0,
       "Offline"},
      {"reply text but failed exit", "ttl=64 time=0.05 ms\n", 2, "Offline"},
      {"markers in another case", "TIME=1ms Ttl=64\n", 0, "Offline"},
  };
  const model::Device device = AddDevice("127.0.0.9", "offline");
  const DeviceStatusChecker checker(db_.pool(), clock_);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ping.Answer("127.0.0.9", c.output, c.exit_status);
    // All cases share one row, and neighbouring cases often expect the same status. Moving the
    // clock makes last_seen show that this case wrote the row: the first case expects 09:05:04.12,
    // the eighth 09:05:11.12.
    clock_.Advance(std::chrono::seconds(1));
    auto status = checker.GetDeviceStatus(device.id);
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(*status, c.expected);
    const model::Device stored = Stored(device.id);
    EXPECT_EQ(stored.status, c.expected);
    EXPECT_EQ(stored.last_seen, clock_.Now());
  }
  // One echo request with a three-second wait, the address as its own argument.
  ASSERT_FALSE(ping.Calls().empty());
  EXPECT_EQ(ping.Calls().front(), "-c 1 -W 3 127.0.0.9");
}

TEST_F(DeviceStatusTest, AnAddressThatIsNotPlainIPv4IsOfflineWithoutRunningPing) {
  FakePing ping;
  const PathGuard path(ping.path());
  const DeviceStatusChecker checker(db_.pool(), clock_);
  for (const char* address :
       {"", "-f", "-c 100000 127.0.0.1", "127.0.0.1 ", " 127.0.0.1", "localhost", "127.0.0.01",
        "127.0.0", "127.0.0.1.2", "256.0.0.1", "127.0.0.-1", "::1", "127.0.0.1;id", "0x7f.0.0.1"}) {
    SCOPED_TRACE(address);
    // The fake would give a good reply for this very address, and the row starts as "Online". An
    // "Offline" result therefore comes from rejecting the address and not from a failed ping.
    ping.Answer(address, "ttl=64 time=0.05 ms\n", 0);
    const model::Device device = AddDevice(address, "Online");
    auto status = checker.GetDeviceStatus(device.id);
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(*status, "Offline");
    EXPECT_EQ(Stored(device.id).status, "Offline");
  }
  EXPECT_TRUE(ping.Calls().empty());
  // The counterpart of the rejected list: both ends of the octet range, 0 and 255, are accepted,
  // while 256 and the zero-padded "01" above are not.
  EXPECT_TRUE(IsPlainIPv4("0.0.0.0"));
  EXPECT_TRUE(IsPlainIPv4("255.255.255.255"));
  EXPECT_TRUE(IsPlainIPv4("10.0.0.5"));
}

TEST_F(DeviceStatusTest, APingThatHangsIsKilledAtTheDeadlineAndCountsOffline) {
  FakePing ping;
  const PathGuard path(ping.path());
  ping.Hang("127.0.0.9");
  const model::Device device = AddDevice("127.0.0.9", "Online");
  const DeviceStatusChecker checker(db_.pool(), clock_, {}, {.ping_deadline = milliseconds(300)});
  // The fake ping would hang for ever: the check returns because of its deadline.
  auto status = checker.GetDeviceStatus(device.id);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(*status, "Offline");
  EXPECT_EQ(Stored(device.id).status, "Offline");
  // Killing the child is not enough: it must also be reaped before the call returns, or it would
  // still be listed here.
  EXPECT_TRUE(test::ChildrenOfThisProcess().empty());
}

TEST_F(DeviceStatusTest, PingMissingFromThePathGivesOfflineAndNoError) {
  const test::TempDir empty;
  // PATH now names only an empty directory, so no ping can be started. That counts as a finished
  // check with a negative outcome, which is why last_seen is expected to move as well.
  const PathGuard path(empty.path().string());
  const model::Device device = AddDevice("127.0.0.1", "Online");
  const DeviceStatusChecker checker(db_.pool(), clock_);
  auto status = checker.GetDeviceStatus(device.id);
  ASSERT_TRUE(status) << status.error().message;
  EXPECT_EQ(*status, "Offline");
  const model::Device stored = Stored(device.id);
  EXPECT_EQ(stored.status, "Offline");
  EXPECT_EQ(stored.last_seen, clock_.Now());
}

TEST_F(DeviceStatusTest, AnUnknownDeviceIsTheStoresErrorAndChangesNoRow) {
  const model::Device device = AddDevice("127.0.0.1", "flight_mode");
  // Taken from the store and not from the inserted object, so both sides of the later comparison
  // have been through the database.
  const model::Device before = Stored(device.id);
  const DeviceStatusChecker checker(db_.pool(), clock_);
  // The table holds a single row, so the next id belongs to no device. The count at the end shows
  // that the failed check did not insert one either.
  auto status = checker.GetDeviceStatus(device.id + 1);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "record not found");
  const model::Device after = Stored(device.id);
  EXPECT_EQ(after.status, before.status);
  EXPECT_EQ(after.last_seen, before.last_seen);
  EXPECT_EQ(after.updated_at, before.updated_at);
  auto count = db::Count<model::Device>(db_.pool());
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 1);
}

TEST_F(DeviceStatusTest, TwoHundredChecksAtOnceEndWithinTheDeadlineAndLeaveNoChild) {
  FakePing ping;
  const PathGuard path(ping.path());
  constexpr int kChecks = 200;
  // Far longer than the answering half needs on any machine: the test ends
  // the hanging pings itself once that half has returned.
  constexpr auto kDeadline = milliseconds(60000);
  std::vector<model::Device> devices;
  for (int i = 0; i < kChecks; ++i) {
    const std::string address = "127.0." + std::to_string(i / 100) + "." +
                                std::to_string(i % 100 + 1);
    if (i % 2 == 0) {
      ping.Answer(address, "64 bytes from " + address + ": ttl=64 time=0.1 ms\n", 0);
    } else {
      ping.Hang(address);
    }
    devices.push_back(AddDevice(address, "flight_mode"));
  }
  const DeviceStatusChecker checker(db_.pool(), clock_, {}, {.ping_deadline = kDeadline});
  // Sized up front so that each thread writes only its own element. The vector never grows while
  // threads run, so no lock is needed, and the joins make the values visible to the test thread.
  std::vector<Result<std::string>> results(kChecks, Fail("not run"));
  // The order in which the checks returned: 1 for the first.
  std::vector<int> returned(kChecks, 0);
  std::atomic<int> returns{0};
  // Keep this declared after everything the threads refer to: locals are destroyed in reverse
  // order, so the joins come before the results, the counter and the checker go away.
  std::vector<std::jthread> threads;  // joined also when an assertion ends the test early
  const auto check = [&](int i) {
    threads.emplace_back([&, i] {
      results[i] = checker.GetDeviceStatus(devices[i].id);
      returned[i] = ++returns;
    });
  };
  // The hanging half first: every one of its pings runs before any other check starts.
  for (int i = 1; i < kChecks; i += 2) check(i);
  (void)test::Eventually(
      [] { return test::ChildrenOfThisProcess().size() >= kChecks / 2; }, std::chrono::seconds(20),
      milliseconds(10));
  ASSERT_GE(test::ChildrenOfThisProcess().size(), static_cast<std::size_t>(kChecks / 2));
  for (int i = 0; i < kChecks; i += 2) check(i);
  // Threads are stored in start order, not by device index: positions 0 to 99 are the hanging
  // checks and 100 to 199 the answering ones. Position 100 runs device 0, for example.
  for (std::size_t i = kChecks / 2; i < threads.size(); ++i) threads[i].join();
  // The answering half has returned; the hanging pings (each the leader of
  // its own process group) end now instead of at their deadline.
  for (const int child : test::ChildrenOfThisProcess()) ::kill(-child, SIGKILL);
  for (auto& thread : threads) {
    if (thread.joinable()) thread.join();
  }
  for (int i = 0; i < kChecks; ++i) {
    SCOPED_TRACE(devices[i].ip);
    ASSERT_TRUE(results[i]) << results[i].error().message;
    const char* expected = i % 2 == 0 ? "Online" : "Offline";
    EXPECT_EQ(*results[i], expected);
    EXPECT_EQ(Stored(devices[i].id).status, expected);
    // Pings run side by side: had a check waited for a hanging ping of
    // another, it would have returned after that ping's deadline, behind a
    // check that was killed.
    if (i % 2 == 0) {
      // With 200 checks, the answering ones must take ranks 1 to 100 and the killed ones 101 to
      // 200.
      EXPECT_LE(returned[i], kChecks / 2);
    } else {
      EXPECT_GT(returned[i], kChecks / 2);
    }
  }
  EXPECT_TRUE(test::ChildrenOfThisProcess().empty());
}

TEST_F(DeviceStatusTest, TheAsynchronousCheckWaitsOnTheRoutesReactorAndWritesWherePostRuns) {
  FakePing ping;
  const PathGuard path(ping.path());
  ping.Answer("127.0.0.9", "64 bytes from 127.0.0.9: ttl=64 time=0.1 ms\n", 0);
  const model::Device device = AddDevice("127.0.0.9", "flight_mode");
  const EchoRoute route;
  // Every copy of the route, and so every checker handed one, shares its reactor.
  EXPECT_EQ(&EchoRoute(route).reactor(), &route.reactor());
  const DeviceStatusChecker checker(db_.pool(), clock_, route);

  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::function<void()>> posted;
  std::optional<Result<std::string>> reported;
  // The first callback receives the final result, the second receives the row write as a task.
  // Either may be called from another thread, so both take the mutex before touching shared state.
  checker.GetDeviceStatusAsync(
      device.id,
      [&](Result<std::string> status) {
        const std::lock_guard lock(mu);
        reported = std::move(status);
        changed.notify_all();
      },
      [&](std::function<void()> task) {
        const std::lock_guard lock(mu);
        posted.push_back(std::move(task));
        changed.notify_all();
      });
  std::function<void()> write;
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return !posted.empty(); }));
    // Until the posted write runs, neither the row nor the report is there.
    EXPECT_FALSE(reported);
    // The task is moved out and the lock released before it runs, because running it calls the
    // report callback, which locks the same mutex. Calling it inside this block would deadlock.
    write = std::move(posted.front());
  }
  EXPECT_EQ(route.reactor().RunningCount(), 0u);  // the child has ended and is reaped
  EXPECT_EQ(Stored(device.id).status, "flight_mode");
  write();
  {
    const std::lock_guard lock(mu);
    ASSERT_TRUE(reported);
    ASSERT_TRUE(*reported) << reported->error().message;
    EXPECT_EQ(**reported, "Online");
  }
  EXPECT_EQ(Stored(device.id).status, "Online");
  EXPECT_EQ(Stored(device.id).last_seen, clock_.Now());
  EXPECT_EQ(ping.Calls().size(), 1u);

  // An unknown device is reported at once, with nothing posted or run.
  std::optional<Result<std::string>> unknown;
  // No lock or wait is needed here: the report has to arrive before the call returns, as the check
  // right after it requires.
  checker.GetDeviceStatusAsync(
      device.id + 1, [&](Result<std::string> status) { unknown = std::move(status); },
      [&](std::function<void()>) { ADD_FAILURE() << "nothing to post"; });
  ASSERT_TRUE(unknown);
  ASSERT_FALSE(*unknown);
  EXPECT_EQ(unknown->error().message, "record not found");
  EXPECT_EQ(ping.Calls().size(), 1u);
}

TEST_F(DeviceStatusTest, TheWaitingCallEndsAtItsBoundWhileTheRowWriteIsHeldUp) {
  FakePing ping;
  const PathGuard path(ping.path());
  ping.Answer("127.0.0.9", "64 bytes from 127.0.0.9: ttl=64 time=0.1 ms\n", 0);
  const model::Device device = AddDevice("127.0.0.9", "flight_mode");
  StatusWriter writer(db_.pool());
  const DeviceStatusChecker checker(
      db_.pool(), clock_, EchoRoute(nullptr, &writer),
      {.ping_deadline = milliseconds(1000), .report_grace = milliseconds(0)});
  {
    // The grouped write waits for the writer's turn, which this transaction holds.
    auto held = db::Tx::Begin(db_.pool());
    // Holding this transaction is what blocks the status write. It lasts until the end of the
    // block, so everything asserted inside sees the row unwritten.
    ASSERT_TRUE(held) << held.error().message;
    auto status = checker.GetDeviceStatus(device.id);
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(*status, "Online");  // what the ping found, though its row is not written yet
    EXPECT_EQ(Stored(device.id).status, "flight_mode");
  }
  // The check goes on: its row is written once the writer has its turn.
  EXPECT_TRUE(test::Eventually([&] { return Stored(device.id).status == "Online"; },
                               std::chrono::seconds(20), milliseconds(5)));
  EXPECT_EQ(Stored(device.id).last_seen, clock_.Now());
}

TEST(DeviceReachableTest, AnOpenPortIsReachableAtOnce) {
  test::FakeBoard board("", {.port = 8081});
  // The bound is far below the time-out: reaching the port ends the wait.
  const auto start = steady_clock::now();
  EXPECT_TRUE(IsDeviceReachable(board.ip(), "8081", milliseconds(60000)));
  // Half the time-out is a wide margin for slow machines, yet still fails if the call waits out
  // its full 60 seconds.
  EXPECT_LT(steady_clock::now() - start, milliseconds(30000));
  EXPECT_EQ(board.RequestCount(), 0u);  // a connection is enough: nothing is requested
}

TEST(DeviceReachableTest, AnyHTTPAnswerOnTheDefaultPortCountsWhenThePortIsClosed) {
  test::FakeBoard board("", {.port = 80});  // answers 404 on "/"
  // Nothing listens on port 9, so the answer has to come from port 80. The 404 still counts, since
  // any HTTP response proves that a device is there.
  EXPECT_TRUE(IsDeviceReachable(board.ip(), "9", milliseconds(2000)));
  const auto requests = board.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/");
}

TEST(DeviceReachableTest, NothingListeningIsUnreachable) {
  // Port 80 is both the port asked for and the default one tried afterwards, so refusing it closes
  // both ways to a positive answer.
  test::FakeBoard board("", {.port = 80, .mode = test::FakeMode::kRefuse});
  EXPECT_FALSE(IsDeviceReachable(board.ip(), "80", milliseconds(500)));
}

}  // namespace
}  // namespace velmora::service
