#include "internal/platform/thread_pool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "tests/support/thread_limit.h"
#include "tests/support/wait.h"

namespace velmora::platform {
namespace {

using namespace std::chrono_literals;

// Counts tasks that have started and holds them until released.
class PoolGate {
 public:
  void Enter() {
    std::unique_lock lock(mu_);
    ++entered_;
    changed_.notify_all();
    changed_.wait_for(lock, 10s, [this] { return open_; });
  }
  bool WaitEntered(int count, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, limit, [&] { return entered_ >= count; });
  }
  int entered() {
    std::lock_guard lock(mu_);
    return entered_;
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int entered_ = 0;
  bool open_ = false;
};

TEST(ThreadPoolTest, GrowsSoThatBlockedTasksDoNotHoldUpNewOnes) {
  ThreadPool pool({.min_threads = 1, .max_threads = 64});
  PoolGate gate;
  constexpr int kBlocked = 20;
  for (int i = 0; i < kBlocked; ++i) ASSERT_TRUE(pool.Submit([&] { gate.Enter(); }));
  ASSERT_TRUE(gate.WaitEntered(kBlocked));

  // One more quick task runs while all the others still wait.
  std::mutex mu;
  std::condition_variable done_cv;
  bool done = false;
  ASSERT_TRUE(pool.Submit([&] {
    std::lock_guard lock(mu);
    done = true;
    done_cv.notify_all();
  }));
  {
    std::unique_lock lock(mu);
    EXPECT_TRUE(done_cv.wait_for(lock, 10s, [&] { return done; }));
  }
  EXPECT_GE(pool.ThreadCount(), static_cast<std::size_t>(kBlocked + 1));
  gate.Open();
}

TEST(ThreadPoolTest, AParkedTaskLetsQueuedWorkRunPastTheCap) {
  ThreadPool pool({.min_threads = 0, .max_threads = 2});
  PoolGate parked_gate;
  PoolGate busy_gate;
  // Both threads the cap allows are taken: one works, one parks.
  ASSERT_TRUE(pool.Submit([&] { busy_gate.Enter(); }));
  ASSERT_TRUE(pool.Submit([&] {
    const ThreadPool::Parked parked;
    parked_gate.Enter();
  }));
  ASSERT_TRUE(parked_gate.WaitEntered(1));
  ASSERT_TRUE(busy_gate.WaitEntered(1));
  // Work queued after the park gets a thread of its own.
  ASSERT_TRUE(pool.Submit([&] { busy_gate.Enter(); }));
  EXPECT_TRUE(busy_gate.WaitEntered(2));
  // Past the cap of working threads, a task waits again.
  ASSERT_TRUE(pool.Submit([&] { busy_gate.Enter(); }));
  EXPECT_FALSE(busy_gate.WaitEntered(3, 100ms));
  EXPECT_EQ(pool.ThreadCount(), 3u);
  busy_gate.Open();
  parked_gate.Open();
}

TEST(ThreadPoolTest, NeverExceedsItsCap) {
  ThreadPool pool({.min_threads = 0, .max_threads = 2});
  PoolGate gate;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.Submit([&] { gate.Enter(); }));
  ASSERT_TRUE(gate.WaitEntered(2));
  EXPECT_FALSE(gate.WaitEntered(3, 100ms));  // the third waits for a free thread
  EXPECT_EQ(pool.ThreadCount(), 2u);
  gate.Open();
  EXPECT_TRUE(gate.WaitEntered(3));
}

TEST(ThreadPoolTest, ShutdownRunsQueuedTasksAndRefusesNewOnes) {
  std::atomic<int> ran = 0;
  {
    ThreadPool pool({.min_threads = 1, .max_threads = 1});
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(pool.Submit([&] { ++ran; }));
    pool.Shutdown();
    EXPECT_EQ(ran.load(), 50);
    EXPECT_FALSE(pool.Submit([&] { ++ran; }));
  }
  EXPECT_EQ(ran.load(), 50);
}

TEST(ThreadPoolTest, IdleThreadsAboveTheMinimumEnd) {
  ThreadPool pool({.min_threads = 1, .max_threads = 8, .idle_timeout = 20ms});
  PoolGate gate;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(pool.Submit([&] { gate.Enter(); }));
  ASSERT_TRUE(gate.WaitEntered(4));
  EXPECT_GE(pool.ThreadCount(), 4u);
  gate.Open();
  // No event marks a thread's idle end, so this polls, bounded.
  test::Eventually([&] { return pool.ThreadCount() <= 1; }, 10s, 5ms);
  EXPECT_EQ(pool.ThreadCount(), 1u);
  // The pool still works after shrinking.
  std::atomic<bool> ran = false;
  ASSERT_TRUE(pool.Submit([&] { ran = true; }));
  pool.Shutdown();
  EXPECT_TRUE(ran.load());
}

// The death tests below run their body in a child process capped in threads;
// the body exits 0 when every check in it held, else the number of the check.
TEST(ThreadPoolTest, SubmitFailsWhenNoThreadCanStartAndNoneLives) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (::geteuid() != 0) GTEST_SKIP() << "capping threads needs root";
  EXPECT_EXIT(
      {
        if (!test::CapThreadsForGood(1)) std::_Exit(1);  // this thread only
        ThreadPool pool({.min_threads = 2});
        if (pool.ThreadCount() != 0) std::_Exit(2);
        std::atomic<bool> ran = false;
        auto refused = pool.Submit([&] { ran = true; });
        if (refused || refused.error().message != "cannot start a thread for the task") {
          std::_Exit(3);
        }
        if (!test::MoveThreadCap(2)) std::_Exit(4);
        if (!pool.Submit([&] { ran = true; })) std::_Exit(5);
        pool.Shutdown();
        if (!ran) std::_Exit(6);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ThreadPoolTest, ATaskThatGetsNoNewThreadWaitsForALiveOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (::geteuid() != 0) GTEST_SKIP() << "capping threads needs root";
  EXPECT_EXIT(
      {
        if (!test::CapThreadsForGood(2)) std::_Exit(1);  // this one and one pool thread
        ThreadPool pool({.max_threads = 4});
        PoolGate gate;
        if (!pool.Submit([&] { gate.Enter(); })) std::_Exit(2);
        if (!gate.WaitEntered(1)) std::_Exit(3);
        std::atomic<bool> ran = false;
        if (!pool.Submit([&] { ran = true; })) std::_Exit(4);
        if (ran || pool.ThreadCount() != 1) std::_Exit(5);
        gate.Open();
        pool.Shutdown();
        if (!ran) std::_Exit(6);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velmora::platform
