/*
 * Runs real child processes through the reactor and checks what reaches the callbacks: output,
 * exit status, deadline kills and start failures. Each test hands Run() a callback that appends to
 * a locked Outcomes list, then waits for the expected number before reading a copy of it. Outcomes
 * is declared before the reactor, so it is destroyed after it and outlasts callbacks made until
 * then.
 */
#include "internal/platform/process_reactor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <vector>

namespace velmora::platform {
namespace {

using namespace std::chrono_literals;

// Linux lists one directory per thread of the process here, so the entry count is the thread
// count.
std::size_t ReactorTestThreads() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

class Outcomes {
 public:
  ProcessReactor::Callback Collector() {
    return [this](Result<ProcessResult> result) {
      std::lock_guard lock(mu_);
      results_.push_back(std::move(result));
      changed_.notify_all();
    };
  }
  // Returns false on timeout. Results may arrive before the call, since the predicate looks at the
  // stored list first.
  bool Wait(std::size_t count, std::chrono::seconds timeout = 20s) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return results_.size() >= count; });
  }
  std::vector<Result<ProcessResult>> results() {
    std::lock_guard lock(mu_);
    return results_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Result<ProcessResult>> results_;
};

TEST(ProcessReactorTest, CollectsOutputAndExitStatus) {
  Outcomes outcomes;
  ProcessReactor reactor;
  reactor.Run({"sh", "-c", "echo 64 bytes ttl=64; exit 3"}, {}, outcomes.Collector());
  ASSERT_TRUE(outcomes.Wait(1));
  const auto results = outcomes.results();
  ASSERT_TRUE(results[0].has_value());
  EXPECT_EQ(results[0]->output, "64 bytes ttl=64\n");
  EXPECT_EQ(results[0]->exit_status, 3);
  EXPECT_FALSE(results[0]->killed);
}

TEST(ProcessReactorTest, KillsAtTheDeadlineAndReportsAProgramThatCannotStart) {
  Outcomes outcomes;
  ProcessReactor reactor;
  const auto started = std::chrono::steady_clock::now();
  reactor.Run({"sleep", "30"}, {.deadline = 200ms}, outcomes.Collector());
  reactor.Run({"no-such-program-velmora"}, {}, outcomes.Collector());
  ASSERT_TRUE(outcomes.Wait(2));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  // Results are in order of completion, not of the Run() calls: the missing program, started
  // second, comes first. A deadline kill is still a result with a value, marked killed, while a
  // failed start is an error.
  const auto results = outcomes.results();
  EXPECT_FALSE(results[0].has_value());  // the start failure comes at once
  ASSERT_TRUE(results[1].has_value());
  EXPECT_TRUE(results[1]->killed);
  EXPECT_EQ(reactor.RunningCount(), 0u);
}

TEST(ProcessReactorTest, ManyChildrenWaitAtOnceWithoutAThreadEach) {
  Outcomes outcomes;
  ProcessReactor reactor;
  // Taken after the reactor is constructed, so threads it starts in its constructor are in the
  // baseline and only growth per child would show.
  const std::size_t threads_before = ReactorTestThreads();
  constexpr std::size_t kChildren = 200;
  const auto started = std::chrono::steady_clock::now();
  std::size_t most_running = 0;
  for (std::size_t i = 0; i < kChildren; ++i) {
    reactor.Run({"sleep", "1"}, {.deadline = 20s}, outcomes.Collector());
    // Sampled after each start, because early children may finish while later ones are still being
    // launched.
    most_running = std::max(most_running, reactor.RunningCount());
  }
  EXPECT_GT(most_running, 20u);
  EXPECT_EQ(ReactorTestThreads(), threads_before);
  // One after another, 200 sleeps of one second would take 200 seconds and overrun the 20-second
  // default wait.
  ASSERT_TRUE(outcomes.Wait(kChildren));
  // Waited on together: far less than one second each.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
  for (const auto& result : outcomes.results()) {
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->exit_status, 0);
  }
}

}  // namespace
}  // namespace velmora::platform
