#include "internal/platform/process.h"

#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/processes.h"
#include "tests/support/wait.h"

#include <atomic>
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


// The command line of process `pid`; empty when it has gone meanwhile.
std::string CommandLine(const std::string& pid) {
  std::ifstream file("/proc/" + pid + "/cmdline", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The session of process `pid`; -1 when it has gone meanwhile.
long SessionOf(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return -1;
  // "pid (comm) state ppid pgrp session ...": the command may hold blanks.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(line.substr(close + 1));
  std::string state;
  long parent = 0, group = 0, session = -1;
  rest >> state >> parent >> group >> session;
  return rest ? session : -1;
}

// Processes of this test's own session (the runs' process groups are made
// in it, and their orphans stay in it) whose command line holds `marker`.
// Processes elsewhere on the machine, and those that end while they are
// read, do not matter.
int ProcessesWithArgument(const std::string& marker) {
  const long session = ::getsid(0);
  int count = 0;
  std::error_code error;
  std::filesystem::directory_iterator entry("/proc", error);
  for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    const std::string pid = entry->path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (SessionOf(pid) != session) continue;
    if (CommandLine(pid).find(marker) != std::string::npos) ++count;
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
  // The shell starts a second sleeper in the background: the kill must reach
  // it too. The sleepers would run for 31 s: the run returns only because
  // its deadline killed them.
  auto run = RunProcess({"sh", "-c", "sleep " + marker + " & sleep " + marker},
                        {.deadline = milliseconds(300)});
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_TRUE(run->killed);
  EXPECT_EQ(run->exit_status, -1);
  EXPECT_TRUE(test::ChildrenOfThisProcess().empty());
  EXPECT_EQ(OpenDescriptors(), descriptors);
  // The orphaned sleeper is gone once the init process has reaped it.
  test::Eventually([&] { return ProcessesWithArgument(marker) <= 0; }, std::chrono::seconds(20),
                   milliseconds(10));
  EXPECT_EQ(ProcessesWithArgument(marker), 0);
}

TEST(RunProcessTest, TwoHundredRunsAtOnceKeepTheirOwnOutputAndLeaveNothingBehind) {
  constexpr int kRuns = 200;
  const std::size_t descriptors = OpenDescriptors();
  std::vector<Result<ProcessResult>> results(kRuns, Fail("not run"));
  // The order in which the runs returned: 1 for the first.
  std::vector<int> returned(kRuns, 0);
  std::atomic<int> returns{0};
  std::vector<std::jthread> threads;  // joined also when an assertion ends the test early
  const auto run = [&](int i) {
    threads.emplace_back([&results, &returned, &returns, i] {
      // Odd runs hang until their deadline kills them; even ones answer at once.
      results[i] = i % 2 == 0 ? RunProcess({"echo", "run " + std::to_string(i)},
                                           {.deadline = std::chrono::seconds(120)})
                              : RunProcess({"sleep", "120"}, {.deadline = std::chrono::seconds(20)});
      returned[i] = ++returns;
    });
  };
  // The hanging half first: every sleeper runs before any other run starts.
  for (int i = 1; i < kRuns; i += 2) run(i);
  test::Eventually([] { return test::ChildrenOfThisProcess().size() >= kRuns / 2; },
                   std::chrono::seconds(20), milliseconds(10));
  ASSERT_EQ(test::ChildrenOfThisProcess().size(), static_cast<std::size_t>(kRuns / 2));
  for (int i = 0; i < kRuns; i += 2) run(i);
  for (auto& thread : threads) thread.join();
  for (int i = 0; i < kRuns; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(results[i]) << results[i].error().message;
    if (i % 2 == 0) {
      EXPECT_EQ(results[i]->output, "run " + std::to_string(i) + "\n");
      EXPECT_EQ(results[i]->exit_status, 0);
      EXPECT_FALSE(results[i]->killed);
      // Had a hanging sleeper inherited this run's pipe, the run would end
      // only when that sleeper is killed: after a killed run had returned.
      EXPECT_LE(returned[i], kRuns / 2);
    } else {
      EXPECT_TRUE(results[i]->killed);
      EXPECT_GT(returned[i], kRuns / 2);
    }
  }
  EXPECT_TRUE(test::ChildrenOfThisProcess().empty());
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

}  // namespace
}  // namespace velmora::platform
