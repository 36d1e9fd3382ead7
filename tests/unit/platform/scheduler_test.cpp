/*
 * Checks Scheduler and ManualSteadyClock on a clock that moves only when a test advances it, so
 * periods and delays cost no real time, while the runs themselves happen on real threads. A
 * typical test creates a job, waits through RunLog or a condition variable for a run to start,
 * advances the clock, lets the timer go idle and then compares the recorded starts. RunLog can
 * hold a run open, which is how ticks are made to fall due during one. State that runs touch is
 * declared before the scheduler, or the owner's runs are ended with StopAllAndWait before that
 * state goes.
 */
#include "internal/platform/scheduler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "tests/support/thread_limit.h"
#include "tests/support/wait.h"

namespace velmora::platform {
namespace {

using namespace std::chrono_literals;
using TimePoint = SteadyClock::TimePoint;

// Runs of one job as the job's run function sees them.
class RunLog {
 public:
  // Only a reference is kept, so the clock must outlive the log.
  explicit RunLog(const SteadyClock& clock) : clock_(clock) {}

  // A run function that records its start and, while `hold` is set, stays in
  // its run until Release.
  std::function<void(RunDone)> Runner() {
    // The closure holds `this`, so the log must outlive every run made with it. The RunDone is
    // unnamed and goes with the call, so the run ends when this function returns.
    return [this](RunDone) {
      std::unique_lock lock(mu_);
      ++in_flight_;
      // The peak is taken under the same lock as the increment, so two overlapping runs are bound
      // to leave at least 2 here.
      max_in_flight_ = std::max(max_in_flight_, in_flight_);
      starts_.push_back(clock_.Now());
      threads_.push_back(std::this_thread::get_id());
      // Told before the wait below, so that WaitStarts sees a run that is still being held.
      changed_.notify_all();
      // The run's number is its place in `starts_`, counted from 1 and read before the wait gives
      // up the lock, so later starts cannot change it.
      const std::size_t number = starts_.size();
      changed_.wait(lock, [&] { return !hold_ || released_ >= number; });
      --in_flight_;
      ++completed_;
      changed_.notify_all();
    };
  }
  // Nothing is notified here. A run already waiting looks at the flag again only at the next
  // notification, which is why the tests follow Hold(false) with a Release.
  void Hold(bool hold) {
    std::lock_guard lock(mu_);
    hold_ = hold;
  }
  // Lets the run with this number (from 1) end.
  void Release(std::size_t number) {
    std::lock_guard lock(mu_);
    // The mark never goes back. Release(2) lets runs 1 and 2 end, and a later Release(1) changes
    // nothing.
    released_ = std::max(released_, number);
    changed_.notify_all();
  }
  // Counts all starts since the log was made, so a start that came before the call counts too.
  // Returns false after ten real seconds, whatever the manual clock shows.
  bool WaitStarts(std::size_t count) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 10s, [&] { return starts_.size() >= count; });
  }
  // A run is counted just before its function returns, so the scheduler may not have noted the end
  // of the run yet when this returns true.
  bool WaitCompleted(std::size_t count) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 10s, [&] { return completed_ >= count; });
  }
  // Returns a copy made under the lock, so a test can compare it while runs go on.
  std::vector<TimePoint> starts() const {
    std::lock_guard lock(mu_);
    return starts_;
  }
  std::vector<std::thread::id> threads() const {
    std::lock_guard lock(mu_);
    return threads_;
  }
  int max_in_flight() const {
    std::lock_guard lock(mu_);
    return max_in_flight_;
  }

 private:
  const SteadyClock& clock_;
  // Guards every field below except `changed_`, which is waited on with it.
  mutable std::mutex mu_;
  // One condition serves starts, ends and releases. The waiters look for different things, so each
  // change must wake them all.
  std::condition_variable changed_;
  std::vector<TimePoint> starts_;
  std::vector<std::thread::id> threads_;
  int in_flight_ = 0;
  int max_in_flight_ = 0;
  std::size_t completed_ = 0;
  // The highest run number allowed to end while `hold_` is set.
  std::size_t released_ = 0;
  bool hold_ = false;
};

// Whose jobs the tests make, where no test waits for them by owner.
constexpr int kOwner = 0;

// Linux lists each thread of the process as one entry in this directory.
std::size_t ProcessThreads() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

TEST(ManualSteadyClockTest, SleepForEndsOnlyOnceAdvancedPastItsEnd) {
  ManualSteadyClock clock;
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    clock.SleepFor(1s);
    woke = true;
  });
  // The sleep must have begun before the clock moves; otherwise its end would be reckoned from the
  // later time and the advances below would fall short.
  ASSERT_TRUE(clock.WaitForWaiters(1, 10s));
  // Taken before the advance, so that the next wait can tell a renewed sleep from the one already
  // counted.
  const std::uint64_t begun = clock.WaitsBegun();
  clock.Advance(999ms);
  // Woken short of the end, it waits again.
  ASSERT_TRUE(clock.WaitForWaiters(1, 10s, begun));
  EXPECT_FALSE(woke.load());
  // 999 ms and 1 ms make exactly the 1 s asked for: reaching the end is enough, passing it is not
  // needed.
  clock.Advance(1ms);
  sleeper.join();
  EXPECT_TRUE(woke.load());
  EXPECT_EQ(clock.Waiters(), 0u);
}

TEST(ManualSteadyClockTest, SleepForNothingReturnsWithoutWaiting) {
  ManualSteadyClock clock;
  // No other thread advances this clock, so a sleep that waited here would hang the test.
  clock.SleepFor(0s);
  clock.SleepFor(-1s);
  EXPECT_EQ(clock.WaitsBegun(), 0u);
  EXPECT_FALSE(clock.WaitForWaiters(1, 0ms));
}

TEST(ManualSteadyClockTest, SleepersEachEndAtTheirOwnTime) {
  ManualSteadyClock clock;
  std::atomic<int> woke{0};
  std::thread short_sleep([&] {
    clock.SleepFor(1s);
    ++woke;
  });
  std::thread long_sleep([&] {
    clock.SleepFor(2s);
    ++woke;
  });
  ASSERT_TRUE(clock.WaitForWaiters(2, 10s));
  // Both sleepers are counted by now. Only a wait begun after this point shows that the long
  // sleeper woke at 1 s and went back to sleep.
  const std::uint64_t begun = clock.WaitsBegun();
  clock.Advance(1s);
  short_sleep.join();
  // The second, woken too, waits again.
  ASSERT_TRUE(clock.WaitForWaiters(1, 10s, begun));
  EXPECT_EQ(woke.load(), 1);
  clock.Advance(1s);
  long_sleep.join();
  EXPECT_EQ(woke.load(), 2);
}

TEST(SchedulerTest, JobDueAtOnceRunsOnItsGrid) {
  ManualSteadyClock clock;
  RunLog log(clock);  // outlives the scheduler's threads
  Scheduler scheduler(clock);
  const TimePoint t0 = clock.Now();
  scheduler.Create({.period = 30s, .kind = WorkKind::kPing, .run = log.Runner(), .owner = &kOwner});
  ASSERT_TRUE(log.WaitStarts(1));
  clock.Advance(29s);
  // Lets the timer deal with the new time first. Without this, the check for a single start could
  // pass merely because a wrong tick had not been handled yet.
  scheduler.WaitUntilTimerIdle();
  EXPECT_EQ(log.starts().size(), 1u);
  clock.Advance(1s);
  ASSERT_TRUE(log.WaitStarts(2));
  clock.Advance(30s);
  ASSERT_TRUE(log.WaitStarts(3));
  scheduler.WaitUntilTimerIdle();
  // Starts are read from the manual clock, so they can be compared exactly, with no tolerance.
  EXPECT_EQ(log.starts(), (std::vector<TimePoint>{t0, t0 + 30s, t0 + 60s}));
}

TEST(SchedulerTest, OverrunIsFollowedByExactlyOneRunThenTheGridResumes) {
  ManualSteadyClock clock;
  RunLog log(clock);  // outlives the scheduler's threads
  Scheduler scheduler(clock);
  log.Hold(true);
  const TimePoint t0 = clock.Now();
  scheduler.Create({.period = 10s, .kind = WorkKind::kAT, .run = log.Runner(), .owner = &kOwner});
  ASSERT_TRUE(log.WaitStarts(1));
  clock.Advance(10s);  // due during the run: kept
  // The clock moves one period at a time, with the timer idle in between, so that the ticks at 10
  // s and 20 s are handled one by one.
  scheduler.WaitUntilTimerIdle();
  clock.Advance(10s);  // a second one during the same run: dropped
  scheduler.WaitUntilTimerIdle();
  clock.Advance(5s);
  // Cleared before the release: the second run has number 2, above the released 1, and would
  // otherwise be held as well.
  log.Hold(false);
  log.Release(1);  // the first run lasted 2.5 periods
  ASSERT_TRUE(log.WaitStarts(2));
  ASSERT_TRUE(log.WaitCompleted(2));
  scheduler.WaitUntilTimerIdle();
  // The tick dropped at 20 s must not turn up as a third run at 25 s.
  EXPECT_EQ(log.starts().size(), 2u);
  clock.Advance(5s);
  ASSERT_TRUE(log.WaitStarts(3));
  scheduler.WaitUntilTimerIdle();
  // The run begun at 0 s ends at 25 s, the kept tick runs at once, and the next run is at 30 s.
  // Had the grid moved with the late run, it would come at 35 s.
  EXPECT_EQ(log.starts(), (std::vector<TimePoint>{t0, t0 + 25s, t0 + 30s}));
  EXPECT_EQ(log.max_in_flight(), 1);
}

TEST(SchedulerTest, RunsOfOneJobNeverOverlap) {
  ManualSteadyClock clock;
  // A fixed seed gives the same clock steps each time the test runs.
  std::mt19937 random(7);
  constexpr int kJobs = 8;
  std::atomic<int> violations{0};
  std::atomic<int> runs{0};
  std::vector<std::unique_ptr<std::atomic<int>>> in_flight;
  // An atomic can be neither copied nor moved, so each sits on the heap. Its address also stays
  // put for the job that uses it.
  for (int i = 0; i < kJobs; ++i) in_flight.push_back(std::make_unique<std::atomic<int>>(0));
  Scheduler scheduler(clock);
  for (int i = 0; i < kJobs; ++i) {
    std::atomic<int>* mine = in_flight[i].get();
    scheduler.Create({.period = 1s,
                      .kind = static_cast<WorkKind>(i % kWorkKindCount),
                      .run = [mine, &violations, &runs, i](RunDone) {
                        // fetch_add returns the count before the addition: anything but 0 means
                        // that another run of the same job is still inside.
                        if (mine->fetch_add(1) != 0) ++violations;
                        // Between 0 and 150 real microseconds, depending on the job, so that some
                        // runs last long enough for ticks to fall due meanwhile.
                        std::this_thread::sleep_for(std::chrono::microseconds(50 * (i % 4)));
                        mine->fetch_sub(1);
                        ++runs;
                      },
                      .owner = &kOwner});
  }
  // Against a period of 1 s, a step may cross no tick or as many as three grid points.
  std::uniform_int_distribution<int> step_ms(1, 2500);
  for (int step = 0; step < 2000; ++step) {
    clock.Advance(std::chrono::milliseconds(step_ms(random)));
    scheduler.WaitUntilTimerIdle();
    // The manual clock races ahead of the pool's threads; a short real pause now and then lets
    // runs get through between the steps.
    if (step % 10 == 0) std::this_thread::sleep_for(200us);
  }
  test::Eventually([&] { return runs.load() > 4 * kJobs; }, 5s, 5ms);
  EXPECT_EQ(violations.load(), 0);
  // Without enough runs, the absence of overlaps would prove nothing. More than 32 runs are asked
  // for over the 8 jobs together.
  EXPECT_GT(runs.load(), 4 * kJobs);
}

TEST(SchedulerTest, NoRunStartsAfterAStopDuringARun) {
  ManualSteadyClock clock;
  std::vector<std::unique_ptr<RunLog>> logs;  // outlive the scheduler's threads
  Scheduler scheduler(clock);
  std::mt19937 random(13);
  int late_starts = 0;
  for (int round = 0; round < 1000; ++round) {
    SCOPED_TRACE(round);
    RunLog& log = *logs.emplace_back(std::make_unique<RunLog>(clock));
    log.Hold(true);
    // Shared with the closure, which copies the pointers, so a run that came after its round had
    // ended would still find them alive.
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    auto started_after_stop = std::make_shared<std::atomic<int>>(0);
    auto runner = log.Runner();
    const JobID id = scheduler.Create(
        {.period = 1s, .kind = WorkKind::kPing, .run = [=](RunDone done) {
           // The flag is set only after Stop has returned, so a run that sees it has certainly
           // started too late. One that slips in before the flag is set is caught by the count of
           // starts below.
           if (*stopped) ++*started_after_stop;
           runner(std::move(done));
         },
         .owner = &kOwner});
    // Zero to two runs complete first, so the stop meets the job's first, second or third run.
    const int runs_before_stop = std::uniform_int_distribution<int>(0, 2)(random);
    const std::size_t in_progress = static_cast<std::size_t>(runs_before_stop) + 1;
    for (std::size_t run = 1; run < in_progress; ++run) {
      ASSERT_TRUE(log.WaitStarts(run));
      clock.Advance(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 2500)(random)));
      // Holding stays on, so this lets only the runs up to this number end; the next one is held
      // when it starts.
      log.Release(run);
      ASSERT_TRUE(log.WaitCompleted(run));
      // At least one period, so that the next run is due whether or not a
      // tick was kept.
      clock.Advance(std::chrono::milliseconds(std::uniform_int_distribution<int>(1000, 2500)(random)));
    }
    ASSERT_TRUE(log.WaitStarts(in_progress));
    // Ticks fall due (and one is kept) during the run, then the stop.
    clock.Advance(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 3000)(random)));
    // The run is known to have started and is still held, so the stop falls inside it.
    ASSERT_TRUE(scheduler.Stop(id));
    *stopped = true;
    clock.Advance(3s);
    // The end of a run is when a kept tick would start the next one, so the run is let go only
    // after the stop.
    log.Release(in_progress);
    ASSERT_TRUE(log.WaitCompleted(in_progress));  // the run in progress completes
    clock.Advance(3s);
    scheduler.WaitUntilTimerIdle();
    late_starts += started_after_stop->load();
    EXPECT_EQ(log.starts().size(), in_progress);
    // A job can be stopped once; its ID is unknown from then on.
    EXPECT_FALSE(scheduler.Stop(id));
  }
  EXPECT_EQ(late_starts, 0);
  EXPECT_EQ(scheduler.JobCount(), 0u);
}

TEST(SchedulerTest, CallerRunJobsFirstTickWaitsForTheCallersRun) {
  ManualSteadyClock clock;
  RunLog log(clock);  // outlives the scheduler's threads
  Scheduler scheduler(clock);
  log.Hold(true);
  const TimePoint t0 = clock.Now();
  const JobID id = scheduler.Create(
      {.period = 2s, .kind = WorkKind::kAT, .run = log.Runner(), .first_run = FirstRun::kByCaller,
       .owner = &kOwner});
  // Written by the caller's thread and read only after the join, which orders the two without a
  // lock.
  std::thread::id caller_id;
  std::thread caller([&] {
    caller_id = std::this_thread::get_id();
    EXPECT_TRUE(scheduler.RunOnCaller(id));
  });
  ASSERT_TRUE(log.WaitStarts(1));
  clock.Advance(2s);  // the first tick falls due during the caller's run
  scheduler.WaitUntilTimerIdle();
  EXPECT_EQ(log.starts().size(), 1u);
  log.Hold(false);
  log.Release(1);
  caller.join();
  ASSERT_TRUE(log.WaitStarts(2));
  ASSERT_TRUE(log.WaitCompleted(2));
  EXPECT_EQ(log.max_in_flight(), 1);
  // The first run was made on the thread that called RunOnCaller, the second on another one.
  EXPECT_EQ(log.threads()[0], caller_id);
  EXPECT_NE(log.threads()[1], caller_id);
  clock.Advance(2s);
  ASSERT_TRUE(log.WaitStarts(3));
  // The clock stood at 2 s when the caller's run ended, so the kept tick starts there, and the
  // grid goes on at 4 s.
  EXPECT_EQ(log.starts(), (std::vector<TimePoint>{t0, t0 + 2s, t0 + 4s}));
  EXPECT_FALSE(scheduler.RunOnCaller(id));  // made once only
}

TEST(SchedulerTest, CallerRunJobsFirstTickIsOnePeriodAfterCreation) {
  ManualSteadyClock clock;
  RunLog log(clock);  // outlives the scheduler's threads
  Scheduler scheduler(clock);
  const JobID id = scheduler.Create(
      {.period = 5s, .kind = WorkKind::kAT, .run = log.Runner(), .first_run = FirstRun::kByCaller,
       .owner = &kOwner});
  EXPECT_TRUE(scheduler.RunOnCaller(id));
  clock.Advance(4s);
  scheduler.WaitUntilTimerIdle();
  // The one start is the caller's own run; 4 s after creation no tick of the 5 s period is due.
  EXPECT_EQ(log.starts().size(), 1u);
  clock.Advance(1s);
  ASSERT_TRUE(log.WaitStarts(2));
}

TEST(SchedulerTest, StopBeforeTheCallersRunCancelsIt) {
  ManualSteadyClock clock;
  RunLog log(clock);  // outlives the scheduler's threads
  Scheduler scheduler(clock);
  const JobID id = scheduler.Create(
      {.period = 1s, .kind = WorkKind::kAT, .run = log.Runner(), .first_run = FirstRun::kByCaller,
       .owner = &kOwner});
  EXPECT_TRUE(scheduler.Stop(id));
  EXPECT_FALSE(scheduler.RunOnCaller(id));
  // Five periods go by, enough to show that the stop took the ticks away along with the caller's
  // run.
  clock.Advance(5s);
  scheduler.WaitUntilTimerIdle();
  EXPECT_TRUE(log.starts().empty());
}

TEST(SchedulerTest, RunEndsWhenItsDoneIsReleased) {
  ManualSteadyClock clock;
  std::mutex mu;
  std::condition_variable changed;
  // Moving the RunDone in here keeps the run in progress after its function has returned.
  std::vector<RunDone> held;
  Scheduler scheduler(clock);
  scheduler.Create({.period = 1s, .kind = WorkKind::kPing, .run = [&](RunDone done) {
                      std::lock_guard lock(mu);
                      held.push_back(std::move(done));  // finished later, elsewhere
                      changed.notify_all();
                    },
                    .owner = &kOwner});
  auto wait_held = [&](std::size_t count) {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, 10s, [&] { return held.size() >= count; });
  };
  ASSERT_TRUE(wait_held(1));
  // Three ticks fall due during the run, of which one is kept.
  clock.Advance(3s);
  scheduler.WaitUntilTimerIdle();
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(held.size(), 1u);  // the first run is still in progress
    // Called with `mu` held, which the run function needs too. The kept run therefore has to come
    // on another thread, and its function gets on only when this block ends.
    held[0].Finish();
  }
  ASSERT_TRUE(wait_held(2));  // the kept tick
}

TEST(SchedulerTest, StopAllAndWaitReturnsOnlyOnceNoRunOfTheOwnerIsInProgress) {
  ManualSteadyClock clock;
  std::mutex mu;
  std::condition_variable changed;
  // Runs that go on after their functions returned, by owner.
  std::vector<RunDone> mine;
  std::vector<RunDone> others;
  Scheduler scheduler(clock);
  // Owners are told apart by address, not by value: both hold 0 and are still two owners.
  const int owner = 0;
  const int other_owner = 0;
  // Makes a run function that parks its RunDone in `into`, so that the test decides when the run
  // ends.
  const auto holding = [&](std::vector<RunDone>& into) {
    return [&](RunDone done) {
      std::lock_guard lock(mu);
      into.push_back(std::move(done));
      changed.notify_all();
    };
  };
  const JobID stopped_earlier = scheduler.Create(
      {.period = 1s, .kind = WorkKind::kPing, .run = holding(mine), .owner = &owner});
  scheduler.Create({.period = 1s, .kind = WorkKind::kPing, .run = holding(mine), .owner = &owner});
  scheduler.Create(
      {.period = 1s, .kind = WorkKind::kPing, .run = holding(others), .owner = &other_owner});
  {
    std::unique_lock lock(mu);
    // Each run must have started before the stops below, which would otherwise cancel it and leave
    // nothing to wait for.
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return mine.size() == 2 && others.size() == 1; }));
  }
  ASSERT_TRUE(scheduler.Stop(stopped_earlier));  // its run is still in progress
  // A caller's run that a stop cancelled never holds the owner up.
  const JobID owed = scheduler.Create({.period = 1s, .kind = WorkKind::kAT, .run = [](RunDone) {},
                                       .first_run = FirstRun::kByCaller, .owner = &owner});
  ASSERT_TRUE(scheduler.Stop(owed));

  // Counted are the owner's second job and the other owner's. A stopped job leaves the count at
  // once, even while its run goes on.
  EXPECT_EQ(scheduler.JobCount(), 2u);
  std::atomic<bool> returned{false};
  // Starts at a value that cannot pass for the expected 0 if the stopper never writes it.
  std::size_t in_progress_at_return = 99;  // the owner's runs still going when it returned
  std::thread stopper([&] {
    scheduler.StopAllAndWait(&owner);
    std::lock_guard lock(mu);
    in_progress_at_return = mine.size();
    returned = true;
  });
  // The stopper is at work once the owner's job has gone.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (scheduler.JobCount() != 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_EQ(scheduler.JobCount(), 1u);
  // The owner's two runs end one after the other; the other owner's run,
  // still in progress, never matters.
  for (std::size_t left = 2; left > 0; --left) {
    std::lock_guard lock(mu);
    // Checked under the lock that the stopper takes before setting the flag. With one or two
    // RunDones still held, the wait must not have returned.
    EXPECT_FALSE(returned);
    // Destroying the RunDone ends its run.
    mine.pop_back();
  }
  stopper.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(in_progress_at_return, 0u);
  EXPECT_EQ(scheduler.JobCount(), 1u);  // the other owner's job
  EXPECT_FALSE(scheduler.RunOnCaller(owed));
  scheduler.StopAllAndWait(&owner);  // nothing left to wait for
  std::lock_guard lock(mu);
  // Ends the other owner's run while the scheduler still exists.
  others.clear();
}

TEST(SchedulerTest, OneOffTaskRunsOnceAfterItsDelayUnlessStopped) {
  ManualSteadyClock clock;
  std::atomic<int> runs{0};
  std::atomic<int> cancelled_runs{0};
  Scheduler scheduler(clock);
  scheduler.RunOnce(&kOwner, 5s, WorkKind::kAT, [&] { ++runs; });
  const JobID cancelled = scheduler.RunOnce(&kOwner, 5s, WorkKind::kAT, [&] { ++cancelled_runs; });
  EXPECT_TRUE(scheduler.Stop(cancelled));
  clock.Advance(4s);
  scheduler.WaitUntilTimerIdle();
  EXPECT_EQ(runs.load(), 0);
  clock.Advance(1s);
  // The check after this relies on the one-off being counted until it has run.
  test::Eventually([&] { return scheduler.JobCount() == 0; }, 5s, 5ms);
  EXPECT_EQ(runs.load(), 1);
  clock.Advance(1h);
  scheduler.WaitUntilTimerIdle();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(cancelled_runs.load(), 0);
}

TEST(SchedulerTest, DelayedJobAnchorsItsGridAtTheFirstRun) {
  ManualSteadyClock clock;
  RunLog log(clock);  // outlives the scheduler's threads
  Scheduler scheduler(clock);
  const TimePoint t0 = clock.Now();
  scheduler.Create({.period = 30s,
                    .kind = WorkKind::kSimulator,
                    .run = log.Runner(),
                    .first_run = FirstRun::kAfterDelay,
                    .first_delay = 5s,
                    .owner = &kOwner});
  clock.Advance(5s);
  ASSERT_TRUE(log.WaitStarts(1));
  clock.Advance(30s);
  ASSERT_TRUE(log.WaitStarts(2));
  // The grid starts at the delayed run, so the second run is at 5 s + 30 s = 35 s, not at 30 s
  // after creation.
  EXPECT_EQ(log.starts(), (std::vector<TimePoint>{t0 + 5s, t0 + 35s}));
}

TEST(SchedulerTest, TenThousandJobsAddNoThreadBeyondThePools) {
  ManualSteadyClock clock;
  SchedulerOptions options;
  for (auto& pool : options.pools) pool.max_threads = 4;
  std::atomic<int> runs{0};
  Scheduler scheduler(clock, options);
  // Counted after the scheduler is made, so that a thread it starts for itself does not pass for
  // an added one.
  const std::size_t before = ProcessThreads();
  constexpr int kJobs = 10000;
  for (int i = 0; i < kJobs; ++i) {
    scheduler.Create(
        {.period = 30s, .kind = WorkKind::kPing, .run = [&](RunDone) { ++runs; }, .owner = &kOwner});
  }
  test::Eventually([&] { return runs.load() >= kJobs; }, 10s, 5ms);
  EXPECT_EQ(runs.load(), kJobs);
  // Only the pool for pings has work, so its limit of 4 bounds all the threads added.
  EXPECT_LE(ProcessThreads(), before + 4);
  EXPECT_LE(scheduler.PoolThreadCount(WorkKind::kPing), 4u);
  // A pool that was given no work has started no thread.
  EXPECT_EQ(scheduler.PoolThreadCount(WorkKind::kAT), 0u);
  EXPECT_EQ(scheduler.JobCount(), static_cast<std::size_t>(kJobs));
}

TEST(SchedulerTest, StopAllAndWaitWaitsForAnOwnersOneOffAndDropsThoseNotBegun) {
  ManualSteadyClock clock;
  Scheduler scheduler(clock);
  const int owner = 0;
  std::mutex mu;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
  std::atomic<int> later_runs{0};
  auto held = std::make_shared<int>(0);  // kept by the one-off not yet begun
  // Does not keep the value alive, so it tells when the closure that owns it has been destroyed.
  const std::weak_ptr<int> watch = held;
  ASSERT_NE(scheduler.RunOnce(&owner, 0s, WorkKind::kAT, [&] {
    std::unique_lock lock(mu);
    entered = true;
    changed.notify_all();
    // Bounded, so that a test that fails early does not leave this run waiting for good.
    changed.wait_for(lock, 10s, [&] { return released; });
  }), 0u);
  // Moving `held` in leaves the task as its only owner. The ID 0 would mean that the work was
  // refused.
  ASSERT_NE(scheduler.RunOnce(&owner, 5s, WorkKind::kAT,
                              [&later_runs, held = std::move(held)] { ++later_runs; }),
            0u);
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return entered; }));
  }
  std::atomic<bool> returned{false};
  std::thread stopper([&] {
    scheduler.StopAllAndWait(&owner);
    returned = true;
  });
  // Both are taken off at once; the wait is for the one in progress.
  test::Eventually([&] { return scheduler.JobCount() == 0; }, 5s, 5ms);
  EXPECT_EQ(scheduler.JobCount(), 0u);
  // The first one-off is still waiting for `released`, so StopAllAndWait must still be waiting
  // too.
  EXPECT_FALSE(returned.load());
  {
    std::lock_guard lock(mu);
    released = true;
    changed.notify_all();
  }
  stopper.join();
  // Dropping the one-off must free what it captured, not merely keep it from running.
  EXPECT_TRUE(watch.expired());
  // Past the 5 s delay, when the dropped one-off would have run.
  clock.Advance(10s);
  scheduler.WaitUntilTimerIdle();
  EXPECT_EQ(later_runs.load(), 0);
}

TEST(SchedulerTest, WorkWithoutAnOwnerIsRefused) {
  ManualSteadyClock clock;
  Scheduler scheduler(clock);
  EXPECT_EQ(scheduler.RunOnce(nullptr, 0s, WorkKind::kAT, [] {}), 0u);
  // The owner is left out here, which is refused just like the null one above.
  EXPECT_EQ(scheduler.Create({.period = 1s, .kind = WorkKind::kAT, .run = [](RunDone) {}}), 0u);
  EXPECT_EQ(scheduler.JobCount(), 0u);
}

// A ping's completion is a one-off of the monitor that holds the end of the
// monitor's run: dropping the one-off ends that run, and the owner's wait
// returns.
TEST(SchedulerTest, StopAllAndWaitDropsAOneOffThatHoldsTheEndOfARun) {
  ManualSteadyClock clock;
  Scheduler scheduler(clock);
  const int owner = 0;
  std::mutex mu;
  std::condition_variable changed;
  bool handed_on = false;
  scheduler.Create({.period = 1h, .kind = WorkKind::kPing, .run = [&](RunDone done) {
                      // Called from inside a run, so the scheduler must accept new work at that
                      // point. The shared_ptr lets the task be copied while the run keeps a single
                      // RunDone.
                      scheduler.RunOnce(&owner, 1h, WorkKind::kPing,
                                        [end = std::make_shared<RunDone>(std::move(done))] {});
                      std::lock_guard lock(mu);
                      handed_on = true;
                      changed.notify_all();
                    },
                    .owner = &owner});
  {
    std::unique_lock lock(mu);
    // The one-off must exist before the stop, or the stop would not meet the case under test.
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return handed_on; }));
  }
  // The clock never moves here, so the one-off would never fall due: if it were kept, this call
  // would wait forever.
  scheduler.StopAllAndWait(&owner);
  EXPECT_EQ(scheduler.JobCount(), 0u);
}

// The body runs in a child process capped in threads and exits 0 when every
// check in it held, else the number of the check that failed.
TEST(SchedulerTest, ARunThatGetsNoThreadIsSkippedAndTheSchedulerGoesOn) {
  // In this style the child starts the test program afresh and runs only this test, so it does not
  // inherit a process that already has several threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (::geteuid() != 0) GTEST_SKIP() << "capping threads needs root";
  // Under the cap neither run gets a thread: the periodic job stays, while the one-off goes
  // together with what it captured. Once the cap is raised, the tick at 10 s runs, and the count
  // of exactly 1 shows that the skipped run is not made up for. The inner block destroys the
  // scheduler before the exit with 0, so its shutdown is covered too. The skip must also be
  // reported on standard error, which is matched against the text given last.
  EXPECT_EXIT(
      {
        if (!test::CapThreadsForGood(2)) std::_Exit(1);  // this thread and the timer
        ManualSteadyClock clock;
        std::atomic<int> runs{0};
        auto held = std::make_shared<int>(0);
        const std::weak_ptr<int> watch = held;
        {
          Scheduler scheduler(clock);
          scheduler.Create({.period = 10s,
                            .kind = WorkKind::kAT,
                            .run = [&](RunDone) { ++runs; },
                            .owner = &kOwner});
          scheduler.RunOnce(&kOwner, 0s, WorkKind::kPing, [held = std::move(held)] {});
          scheduler.WaitUntilTimerIdle();
          if (runs.load() != 0) std::_Exit(2);
          if (scheduler.JobCount() != 1) std::_Exit(3);  // the one-off is dropped
          if (!watch.expired()) std::_Exit(4);
          if (!test::MoveThreadCap(16)) std::_Exit(5);
          clock.Advance(10s);
          test::Eventually([&] { return runs.load() != 0; }, 10s, 5ms);
          if (runs.load() != 1) std::_Exit(6);
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "scheduler: a run was skipped: cannot start a thread");
}

}  // namespace
}  // namespace velmora::platform
