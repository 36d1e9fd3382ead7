// Periodic jobs on one timer thread, with their runs handed to worker pools by
// kind of work, so that no thread exists per job and slow AT exchanges never
// hold up status pings.
//
// How to use it:
//   platform::Scheduler scheduler(clock);            // SystemSteadyClock, or a ManualSteadyClock in tests
//   JobID id = scheduler.Create({.period = 30s, .kind = WorkKind::kPing,
//                                .run = [](RunDone) { Poll(); },     // first run due at once
//                                .owner = this});
//   scheduler.Stop(id);                               // no run starts after this returns
//
// - Ticks fall on a fixed grid anchored at the job's creation (or at creation
//   plus `first_delay`). Runs of one job never overlap: a tick that falls due
//   while a run is in progress is kept (one at most) and starts as soon as that
//   run ends; further ticks are dropped.
// - A run ends when its RunDone is destroyed. A run function that does not keep
//   it ends when it returns; one that moves it into a completion callback ends
//   when that callback lets it go (a child process waited on elsewhere).
// - FirstRun::kByCaller: the job enters with its first run already in progress,
//   the caller's own. The caller makes that run with RunOnCaller(id) (the job's
//   run function on the caller's thread); a tick due before it ends waits for
//   it, and a Stop before it begins cancels it (RunOnCaller answers false).
//   The first tick is one period after creation.
// - Stop(id) returns at once: a run in progress completes, no run starts after.
//   StopAllAndWait(owner) stops every job of an owner and waits until no run
//   of its jobs is in progress, those stopped earlier included: an owner calls
//   it before it goes.
// - RunOnce(owner, delay, kind, task) runs a one-off task after `delay`.
// - Every job and one-off names its owner, and the owner calls
//   StopAllAndWait before what the runs use goes (WorkOwner does it for a
//   scope). A run that gets no thread (a process limit on threads) is not
//   made and is logged: a job tries again at its next tick, a one-off is
//   dropped.
// - Runs are background work (platform::WorkClass::kBackground), except a
//   kByCaller job's first run, which is the caller's.
// The destructor stops every job and joins its threads (runs in progress first
// complete); nothing may be created from then on.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "internal/platform/thread_pool.h"

namespace velmora::platform {

// The steady clock the scheduler reads; tests substitute ManualSteadyClock.
class SteadyClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~SteadyClock() = default;
  virtual TimePoint Now() const = 0;
  // Waits on `wake` (with `lock` held) until `deadline` on this clock or a
  // notification, whichever comes first; spurious returns are allowed.
  virtual void WaitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                         TimePoint deadline) const = 0;
  // `on_change` is called after every change of a hand-driven clock's time, so
  // that waiters read it again. A real clock never calls it.
  virtual void Subscribe(const void* key, std::function<void()> on_change) const = 0;
  virtual void Unsubscribe(const void* key) const = 0;
  // Blocks the calling thread until `duration` has passed on this clock; a
  // hand-driven clock must be advanced past the end by another thread.
  void SleepFor(std::chrono::nanoseconds duration) const;
};

class SystemSteadyClock final : public SteadyClock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
  void WaitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                 TimePoint deadline) const override {
    wake.wait_until(lock, deadline);
  }
  void Subscribe(const void*, std::function<void()>) const override {}
  void Unsubscribe(const void*) const override {}
};

// A steady clock that only moves when told to.
class ManualSteadyClock final : public SteadyClock {
 public:
  ManualSteadyClock() = default;
  TimePoint Now() const override;
  void WaitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                 TimePoint deadline) const override;
  void Subscribe(const void* key, std::function<void()> on_change) const override;
  void Unsubscribe(const void* key) const override;
  void Advance(std::chrono::nanoseconds delta);
  // Threads now inside WaitUntil (a SleepFor included), and the waits begun
  // since the clock was made: a waiter woken short of its deadline begins
  // another.
  std::size_t Waiters() const;
  std::uint64_t WaitsBegun() const;
  // True once at least `count` threads wait on this clock and more than
  // `begun_after` waits have begun; false when `timeout` of real time passes
  // first. Lets a test move the clock only once the thread it drives waits.
  bool WaitForWaiters(std::size_t count, std::chrono::milliseconds timeout,
                      std::uint64_t begun_after = 0) const;

 private:
  mutable std::mutex mu_;  // guards now_, the wait counts and subscribers_
  mutable std::condition_variable waiters_changed_;
  TimePoint now_{std::chrono::hours(1)};
  mutable std::size_t waiters_ = 0;
  mutable std::uint64_t waits_begun_ = 0;
  mutable std::vector<std::pair<const void*, std::function<void()>>> subscribers_;
};

// Kinds of work, each with a pool of its own.
enum class WorkKind : std::size_t { kPing, kAT, kSimulator };
inline constexpr std::size_t kWorkKindCount = 3;

// Runs due at once beyond a pool's threads wait in its queue, in the order
// they fell due. The caps follow what the machine and the one database file
// take: every run writes, and the writes take turns.
struct SchedulerOptions {
  // Pings keep no thread while the child runs (see RunDone), so a few threads
  // serve thousands of devices. AT exchanges block up to 30 s each, but a
  // poll is mostly work for this machine's cores and the one database file:
  // 64 threads keep those busy, and more only wait on each other. The simulator's link reports
  // are writes of hundreds of rows each: eight at a time leave the writer's
  // turn to others in between.
  // Their threads are background work whatever `work_class` says.
  std::array<ThreadPoolOptions, kWorkKindCount> pools = {ThreadPoolOptions{.max_threads = 32},
                                                         ThreadPoolOptions{.max_threads = 64},
                                                         ThreadPoolOptions{.max_threads = 8}};
};

using JobID = std::uint64_t;

// The end of one run: the run ends when this is destroyed (or Finish is called).
class RunDone {
 public:
  RunDone() = default;
  explicit RunDone(std::function<void()> finish) : finish_(std::move(finish)) {}
  RunDone(RunDone&& other) noexcept : finish_(std::move(other.finish_)) { other.finish_ = nullptr; }
  RunDone& operator=(RunDone&& other) noexcept;
  RunDone(const RunDone&) = delete;
  RunDone& operator=(const RunDone&) = delete;
  ~RunDone() { Finish(); }
  void Finish();

 private:
  std::function<void()> finish_;
};

enum class FirstRun {
  kAtOnce,      // due at creation
  kAfterDelay,  // due at creation + first_delay, the grid anchored there
  kByCaller,    // in progress at creation, made by the caller with RunOnCaller
};

struct JobSpec {
  std::chrono::nanoseconds period{0};  // must be positive
  WorkKind kind = WorkKind::kAT;
  std::function<void(RunDone)> run;
  FirstRun first_run = FirstRun::kAtOnce;
  std::chrono::nanoseconds first_delay{0};
  // Whose job it is, for StopAllAndWait; a job without one is refused.
  const void* owner = nullptr;
};

class Scheduler {
 public:
  explicit Scheduler(const SteadyClock& clock, SchedulerOptions options = {});
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // 0 when refused: no owner, or the scheduler is going.
  JobID Create(JobSpec spec);
  // Makes the caller's first run of a kByCaller job on this thread. False,
  // without running, when the job was stopped before (or is not such a job,
  // or that run was already made).
  bool RunOnCaller(JobID id);
  // False when the job is unknown or already stopped.
  bool Stop(JobID id);
  // Stops every job whose spec names `owner`, then returns once no run of
  // any job of that owner is in progress (also of jobs stopped before), so
  // that what the runs use may go. Never from within such a run, nor while
  // holding a lock one takes.
  void StopAllAndWait(const void* owner);
  // A one-off task of `owner` (not null); stoppable like a job until it
  // starts, and waited for by StopAllAndWait(owner). 0 when refused.
  JobID RunOnce(const void* owner, std::chrono::nanoseconds delay, WorkKind kind,
                std::function<void()> task);

  // Returns once the timer has handed out every tick due by the clock's
  // present time (for tests that drive the clock by hand).
  void WaitUntilTimerIdle() const;

  std::size_t JobCount() const;
  // Threads now alive in the pool of `kind` (the timer thread not counted).
  std::size_t PoolThreadCount(WorkKind kind) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;  // shared with runs that outlive a call (RunDone)
};

// An owner for work whose users live in one scope: when it goes, it stops
// that work and waits for what is in progress. Declare it after those users.
class WorkOwner {
 public:
  explicit WorkOwner(Scheduler& scheduler) : scheduler_(scheduler) {}
  ~WorkOwner() { scheduler_.StopAllAndWait(this); }
  WorkOwner(const WorkOwner&) = delete;
  WorkOwner& operator=(const WorkOwner&) = delete;

 private:
  Scheduler& scheduler_;
};

}  // namespace velmora::platform
