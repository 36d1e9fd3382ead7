#include "internal/platform/scheduler.h"

#include <algorithm>
#include <deque>
#include <queue>
#include <thread>
#include <unordered_map>
#include <utility>

#include "internal/platform/log.h"
#include "internal/platform/thread_pool.h"
#include "internal/platform/work_class.h"

namespace velmora::platform {

SteadyClock::TimePoint ManualSteadyClock::Now() const {
  std::lock_guard lock(mu_);
  return now_;
}

void SteadyClock::SleepFor(std::chrono::nanoseconds duration) const {
  if (duration <= std::chrono::nanoseconds::zero()) return;
  // Shared with the subscription: Advance may still be calling a copy of it
  // after Unsubscribe has returned.
  struct Sleeper {
    std::mutex mu;
    std::condition_variable wake;
  };
  const auto sleeper = std::make_shared<Sleeper>();
  Subscribe(sleeper.get(), [sleeper] {
    // Taken first, so that a sleeper between its check and its wait is not missed.
    { std::lock_guard lock(sleeper->mu); }
    sleeper->wake.notify_all();
  });
  {
    std::unique_lock lock(sleeper->mu);
    const TimePoint end = Now() + std::chrono::ceil<TimePoint::duration>(duration);
    while (Now() < end) WaitUntil(sleeper->wake, lock, end);
  }
  Unsubscribe(sleeper.get());
}

void ManualSteadyClock::WaitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                                  TimePoint deadline) const {
  {
    std::lock_guard guard(mu_);
    if (now_ >= deadline) return;
    ++waiters_;
    ++waits_begun_;
  }
  waiters_changed_.notify_all();
  // Advance notifies through the subscription; nothing here follows real time.
  // `lock` stays held until the wait begins, so that notification is not lost.
  wake.wait(lock);
  {
    std::lock_guard guard(mu_);
    --waiters_;
  }
  waiters_changed_.notify_all();
}

std::size_t ManualSteadyClock::Waiters() const {
  std::lock_guard lock(mu_);
  return waiters_;
}

std::uint64_t ManualSteadyClock::WaitsBegun() const {
  std::lock_guard lock(mu_);
  return waits_begun_;
}

bool ManualSteadyClock::WaitForWaiters(std::size_t count, std::chrono::milliseconds timeout,
                                       std::uint64_t begun_after) const {
  std::unique_lock lock(mu_);
  return waiters_changed_.wait_for(
      lock, timeout, [&] { return waiters_ >= count && waits_begun_ > begun_after; });
}

void ManualSteadyClock::Subscribe(const void* key, std::function<void()> on_change) const {
  std::lock_guard lock(mu_);
  subscribers_.emplace_back(key, std::move(on_change));
}

void ManualSteadyClock::Unsubscribe(const void* key) const {
  std::lock_guard lock(mu_);
  std::erase_if(subscribers_, [key](const auto& entry) { return entry.first == key; });
}

void ManualSteadyClock::Advance(std::chrono::nanoseconds delta) {
  std::vector<std::function<void()>> to_call;
  {
    std::lock_guard lock(mu_);
    now_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(delta);
    for (const auto& entry : subscribers_) to_call.push_back(entry.second);
  }
  // Outside the clock's lock: a subscriber takes its own lock, and that lock is
  // held while it reads this clock.
  for (const auto& call : to_call) call();
}

RunDone& RunDone::operator=(RunDone&& other) noexcept {
  if (this != &other) {
    Finish();
    finish_ = std::move(other.finish_);
    other.finish_ = nullptr;
  }
  return *this;
}

void RunDone::Finish() {
  if (!finish_) return;
  auto finish = std::move(finish_);
  finish_ = nullptr;
  finish();
}

struct Scheduler::Impl : std::enable_shared_from_this<Scheduler::Impl> {
  struct Job {
    JobSpec spec;
    bool one_shot = false;
    SteadyClock::TimePoint anchor;
    SteadyClock::TimePoint next_due;
    bool running = false;     // a run is handed out or in progress
    bool pending = false;     // one tick fell due during the run
    bool stopped = false;
    bool caller_run_owed = false;  // kByCaller: the caller has not begun its run
  };
  struct Due {
    SteadyClock::TimePoint at;
    JobID id;
    bool operator>(const Due& other) const { return at > other.at; }
  };

  Impl(const SteadyClock& clock_in, const SchedulerOptions& options)
      : clock(clock_in),
        // Owned by the scheduler: one pool per kind of work, so that AT polls
        // blocked on their devices never hold up pings or the simulator.
        pools{std::make_unique<ThreadPool>(Background(options.pools[0])),
              std::make_unique<ThreadPool>(Background(options.pools[1])),
              std::make_unique<ThreadPool>(Background(options.pools[2]))} {}

  static ThreadPoolOptions Background(ThreadPoolOptions options) {
    options.work_class = WorkClass::kBackground;
    return options;
  }

  void Start() {
    std::weak_ptr<Impl> weak = weak_from_this();
    clock.Subscribe(this, [weak] {
      if (auto self = weak.lock()) self->Poke();
    });
    timer = std::thread([this] { TimerLoop(); });
  }

  void Poke() {
    { std::lock_guard lock(mu); }  // a waiter between its check and its wait is not missed
    wake.notify_all();
  }

  void Shutdown() {
    clock.Unsubscribe(this);
    std::unordered_map<JobID, std::shared_ptr<Job>> gone;
    {
      std::lock_guard lock(mu);
      stopping = true;
      for (auto& [id, job] : jobs) Retire(*job);
      gone.swap(jobs);
    }
    gone.clear();
    wake.notify_all();
    settled.notify_all();
    if (timer.joinable()) timer.join();
    for (auto& pool : pools) pool->Shutdown();
  }

  JobID Add(std::shared_ptr<Job> job) {
    std::lock_guard lock(mu);
    if (stopping) return 0;
    const JobID id = next_id++;
    const auto now = clock.Now();
    const auto step = std::chrono::duration_cast<SteadyClock::TimePoint::duration>(job->spec.period);
    switch (job->spec.first_run) {
      case FirstRun::kAtOnce:
        job->anchor = now;
        job->next_due = now;
        break;
      case FirstRun::kAfterDelay:
        job->anchor = now + std::chrono::duration_cast<SteadyClock::TimePoint::duration>(
                                job->spec.first_delay);
        job->next_due = job->anchor;
        break;
      case FirstRun::kByCaller:
        job->anchor = now;
        job->next_due = now + step;
        SetRunning(*job, true);
        job->caller_run_owed = true;
        break;
    }
    jobs.emplace(id, job);
    heap.push({job->next_due, id});
    wake.notify_all();
    return id;
  }

  // With mu held. Counts the runs in progress of each owner.
  void SetRunning(Job& job, bool running) {
    if (job.running == running) return;
    job.running = running;
    if (job.spec.owner == nullptr) return;
    if (running) {
      ++owner_runs[job.spec.owner];
    } else if (const auto found = owner_runs.find(job.spec.owner); --found->second == 0) {
      owner_runs.erase(found);
      run_ended.notify_all();
    }
  }

  // With mu held: no run of the job starts from now on. A caller's first run
  // not yet begun never will be.
  void Retire(Job& job) {
    job.stopped = true;
    job.pending = false;
    if (job.caller_run_owed) {
      job.caller_run_owed = false;
      SetRunning(job, false);
    }
  }

  // With mu held. A run that gets no thread is not made: the next tick tries
  // again, a one-off is dropped (its task released outside the lock).
  void Dispatch(JobID id, const std::shared_ptr<Job>& job) {
    SetRunning(*job, true);
    auto self = shared_from_this();
    auto submitted = pools[static_cast<std::size_t>(job->spec.kind)]->Submit(
        [self, id, job] { self->StartRun(id, job); });
    if (submitted) return;
    SetRunning(*job, false);
    job->pending = false;
    Log("scheduler: a run was skipped: %v", submitted.error());
    if (!job->one_shot) return;
    job->stopped = true;
    if (auto found = jobs.find(id); found != jobs.end() && found->second == job) {
      released.push_back(std::move(found->second));
      jobs.erase(found);
    }
  }

  // Destroys, without mu, the jobs dropped while it was held: what their
  // tasks hold may end a run, which takes mu.
  void ReleaseDropped(std::unique_lock<std::mutex>& lock) {
    if (released.empty()) return;
    std::vector<std::shared_ptr<Job>> gone;
    gone.swap(released);
    lock.unlock();
    gone.clear();
    lock.lock();
  }

  RunDone MakeDone(JobID id, const std::shared_ptr<Job>& job) {
    auto self = shared_from_this();
    return RunDone([self, id, job] { self->EndRun(id, job); });
  }

  void StartRun(JobID id, const std::shared_ptr<Job>& job) {
    {
      std::lock_guard lock(mu);
      // A stop between the hand-out and now cancels the run.
      if (job->stopped) {
        SetRunning(*job, false);
        return;
      }
    }
    job->spec.run(MakeDone(id, job));
  }

  void EndRun(JobID id, const std::shared_ptr<Job>& job) {
    std::unique_lock lock(mu);
    SetRunning(*job, false);
    if (job->one_shot) {
      if (auto found = jobs.find(id); found != jobs.end() && found->second == job) jobs.erase(found);
      return;
    }
    if (job->stopped || stopping) return;
    if (job->pending) {
      job->pending = false;
      Dispatch(id, job);
    }
    ReleaseDropped(lock);
  }

  void Tick(JobID id, const std::shared_ptr<Job>& job, SteadyClock::TimePoint now) {
    if (job->running) {
      job->pending = true;  // kept once; later ticks during the same run are dropped
    } else {
      Dispatch(id, job);
    }
    if (job->one_shot) return;
    const auto period =
        std::chrono::duration_cast<SteadyClock::TimePoint::duration>(job->spec.period);
    const auto elapsed = now - job->anchor;
    const auto periods_passed = elapsed / period;
    job->next_due = job->anchor + period * (periods_passed + 1);
    heap.push({job->next_due, id});
  }

  void TimerLoop() {
    std::unique_lock lock(mu);
    while (!stopping) {
      if (heap.empty()) {
        timer_waiting = true;
        settled.notify_all();
        wake.wait(lock);
        timer_waiting = false;
        continue;
      }
      const Due top = heap.top();
      const auto now = clock.Now();
      if (top.at > now) {
        timer_waiting = true;
        settled.notify_all();
        clock.WaitUntil(wake, lock, top.at);
        timer_waiting = false;
        continue;
      }
      heap.pop();
      const auto found = jobs.find(top.id);
      if (found == jobs.end()) continue;
      std::shared_ptr<Job> job = found->second;
      if (job->stopped || job->next_due != top.at) continue;
      Tick(top.id, job, now);
      if (job->stopped) released.push_back(std::move(job));  // it may be the last holder
      ReleaseDropped(lock);
    }
  }

  const SteadyClock& clock;
  std::array<std::unique_ptr<ThreadPool>, kWorkKindCount> pools;
  mutable std::mutex mu;  // guards everything below
  std::condition_variable wake;
  std::condition_variable settled;  // the timer went to wait
  std::condition_variable run_ended;  // an owner's last run in progress ended
  std::unordered_map<const void*, std::size_t> owner_runs;  // owners with runs in progress
  bool timer_waiting = false;
  std::unordered_map<JobID, std::shared_ptr<Job>> jobs;
  std::priority_queue<Due, std::vector<Due>, std::greater<>> heap;  // stale entries skipped
  std::vector<std::shared_ptr<Job>> released;  // dropped with mu held, destroyed without it
  JobID next_id = 1;
  bool stopping = false;
  std::thread timer;
};

Scheduler::Scheduler(const SteadyClock& clock, SchedulerOptions options)
    : impl_(std::make_shared<Impl>(clock, options)) {
  impl_->Start();
}

Scheduler::~Scheduler() { impl_->Shutdown(); }

JobID Scheduler::Create(JobSpec spec) {
  if (spec.owner == nullptr) return 0;
  auto job = std::make_shared<Impl::Job>();
  if (spec.period <= std::chrono::nanoseconds::zero()) spec.period = std::chrono::seconds(1);
  job->spec = std::move(spec);
  return impl_->Add(std::move(job));
}

JobID Scheduler::RunOnce(const void* owner, std::chrono::nanoseconds delay, WorkKind kind,
                         std::function<void()> task) {
  if (owner == nullptr) return 0;
  auto job = std::make_shared<Impl::Job>();
  job->spec.owner = owner;
  job->one_shot = true;
  job->spec.period = std::chrono::hours(1);  // unused: a one-off is never due again
  job->spec.kind = kind;
  job->spec.first_run = FirstRun::kAfterDelay;
  job->spec.first_delay = delay;
  job->spec.run = [task = std::move(task)](RunDone) { task(); };
  return impl_->Add(std::move(job));
}

bool Scheduler::RunOnCaller(JobID id) {
  std::shared_ptr<Impl::Job> job;
  {
    std::lock_guard lock(impl_->mu);
    const auto found = impl_->jobs.find(id);
    if (found == impl_->jobs.end()) return false;
    job = found->second;
    if (job->stopped || !job->caller_run_owed) return false;
    job->caller_run_owed = false;
  }
  job->spec.run(impl_->MakeDone(id, job));
  return true;
}

bool Scheduler::Stop(JobID id) {
  std::shared_ptr<Impl::Job> gone;  // destroyed after the lock, see ReleaseDropped
  std::lock_guard lock(impl_->mu);
  const auto found = impl_->jobs.find(id);
  if (found == impl_->jobs.end()) return false;
  impl_->Retire(*found->second);
  gone = std::move(found->second);
  impl_->jobs.erase(found);
  return true;
}

void Scheduler::StopAllAndWait(const void* owner) {
  std::vector<std::shared_ptr<Impl::Job>> gone;
  std::unique_lock lock(impl_->mu);
  std::erase_if(impl_->jobs, [&](auto& entry) {
    if (entry.second->spec.owner != owner) return false;
    impl_->Retire(*entry.second);
    gone.push_back(std::move(entry.second));
    return true;
  });
  // A one-off's task may hold the end of a run of the same owner.
  lock.unlock();
  gone.clear();
  lock.lock();
  impl_->run_ended.wait(lock, [&] { return !impl_->owner_runs.contains(owner); });
}

void Scheduler::WaitUntilTimerIdle() const {
  std::unique_lock lock(impl_->mu);
  impl_->settled.wait(lock, [this] {
    return impl_->stopping ||
           (impl_->timer_waiting &&
            (impl_->heap.empty() || impl_->heap.top().at > impl_->clock.Now()));
  });
}

std::size_t Scheduler::JobCount() const {
  std::lock_guard lock(impl_->mu);
  return impl_->jobs.size();
}

std::size_t Scheduler::PoolThreadCount(WorkKind kind) const {
  return impl_->pools[static_cast<std::size_t>(kind)]->ThreadCount();
}

}  // namespace velmora::platform
