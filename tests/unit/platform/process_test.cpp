#include "internal/platform/process.h"

#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/processes.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace velmora::platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;


// Processes anywhere on the machine whose command line holds `marker`.
int ProcessesWithArgument(const std::string& marker) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream file(entry.path() / "cmdline", std::ios::binary);
    std::string cmdline((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (cmdline.find(marker) != std::string::npos) ++count;
  }
  return count;
}

std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

TEST(RunProcessTest, CollectsOutputAndErrorTogetherWithExitStatus) {
  auto run = RunProcess({"sh", "-c", "echo out; echo err >&2; exit 3"});
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(run->output, "out\nerr\n");
  EXPECT_EQ(run->exit_status, 3);
  EXPECT_FALSE(run->killed);
}

TEST(RunProcessTest, PassesEachArgumentAsItStandsWithoutAShell) {
  auto run = RunProcess({"printf", "[%s]", "a b; echo injected", "$(id)", "-c"});
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(run->output, "[a b; echo injected][$(id)][-c]");
  EXPECT_EQ(run->exit_status, 0);
}

TEST(RunProcessTest, StandardInputIsEmpty) {
  auto run = RunProcess({"wc", "-c"});
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(run->output, "0\n");
}

TEST(RunProcessTest, AProgramThatCannotBeFoundIsAnError) {
  auto run = RunProcess({"velmora-no-such-program-xyz"});
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().code, ErrorCode::kNotFound);
  EXPECT_EQ(run.error().message,
            "cannot start velmora-no-such-program-xyz: no such file or directory");
  EXPECT_TRUE(test::ChildrenOfThisProcess().empty());
}

TEST(RunProcessTest, OutputPastTheCapIsDropped) {
  auto run = RunProcess({"head", "-c", "100000", "/dev/zero"}, {.max_output_bytes = 1000});
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(run->output.size(), 1000u);
  EXPECT_EQ(run->exit_status, 0);
}

TEST(RunProcessTest, KillsTheWholeGroupAtTheDeadlineAndReapsTheChild) {
  const std::string marker = "31.4159" + std::to_string(::getpid());
  const std::size_t descriptors = OpenDescriptors();
  const auto start = steady_clock::now();
  // The shell starts a second sleeper in the background: the kill must reach it too.
  auto run = RunProcess({"sh", "-c", "sleep " + marker + " & sleep " + marker},
                        {.deadline = milliseconds(300)});
  const auto elapsed = steady_clock::now() - start;
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_TRUE(run->killed);
  EXPECT_EQ(run->exit_status, -1);
  EXPECT_GE(elapsed, milliseconds(300));
  EXPECT_LT(elapsed, milliseconds(2000));
  EXPECT_TRUE(test::ChildrenOfThisProcess().empty());
  EXPECT_EQ(OpenDescriptors(), descriptors);
  // The orphaned sleeper is gone once the init process has reaped it.
  const auto limit = steady_clock::now() + std::chrono::seconds(5);
  while (ProcessesWithArgument(marker) > 0 && steady_clock::now() < limit) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_EQ(ProcessesWithArgument(marker), 0);
}

TEST(RunProcessTest, TwoHundredRunsAtOnceKeepTheirOwnOutputAndLeaveNothingBehind) {
  constexpr int kRuns = 200;
  const std::size_t descriptors = OpenDescriptors();
  std::vector<Result<ProcessResult>> results(kRuns, Fail("not run"));
  std::vector<steady_clock::duration> durations(kRuns);
  std::vector<std::thread> threads;
  const auto start = steady_clock::now();
  for (int i = 0; i < kRuns; ++i) {
    threads.emplace_back([&results, &durations, i] {
      const auto begun = steady_clock::now();
      // Even runs answer at once; odd ones hang until the deadline kills them.
      results[i] = i % 2 == 0 ? RunProcess({"echo", "run " + std::to_string(i)},
                                           {.deadline = milliseconds(3000)})
                              : RunProcess({"sleep", "30"}, {.deadline = milliseconds(1000)});
      durations[i] = steady_clock::now() - begun;
    });
  }
  for (auto& thread : threads) thread.join();
  const auto elapsed = steady_clock::now() - start;
  for (int i = 0; i < kRuns; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(results[i]) << results[i].error().message;
    if (i % 2 == 0) {
      EXPECT_EQ(results[i]->output, "run " + std::to_string(i) + "\n");
      EXPECT_EQ(results[i]->exit_status, 0);
      // Had a hanging sleeper inherited this run's pipe, the run would end
      // only when that sleeper is killed at its deadline.
      EXPECT_LT(durations[i], milliseconds(1000));
    } else {
      EXPECT_TRUE(results[i]->killed);
    }
  }
  EXPECT_LT(elapsed, milliseconds(3000));
  EXPECT_TRUE(test::ChildrenOfThisProcess().empty());
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

}  // namespace
}  // namespace velmora::platform
