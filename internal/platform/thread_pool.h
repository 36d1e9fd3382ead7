// A pool of threads that grows on demand: a task never waits for a free
// thread while fewer than `max_threads` exist, so many slow device exchanges
// (up to 30 s per AT command) can wait at once without holding up quick work.
// Threads above `min_threads` end after `idle_timeout` without work. The HTTP
// server, the scheduler and the status checks of all devices own the pools
// of this type, each capped for its use and saying why where it is made.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "internal/base/result.h"
#include "internal/platform/work_class.h"

namespace velmora::platform {

struct ThreadPoolOptions {
  std::size_t min_threads = 0;
  std::size_t max_threads = 64;  // 0 counts as 1
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(10);
  // What the pool's threads count as, for resources that keep a share for
  // requests (the database pool).
  WorkClass work_class = WorkClass::kForeground;
};

class ThreadPool {
 public:
  // Starts `min_threads` threads, as many as the process lets it.
  explicit ThreadPool(ThreadPoolOptions options = {});
  // Runs the tasks already queued, then joins every thread.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues `task`; it runs on a pool thread and must not throw. Refused after
  // Shutdown, and when no thread can be started to run it (a process limit
  // on threads) while none is alive; the task is then dropped unrun. When a
  // new thread cannot be started but others live, the task waits for one.
  [[nodiscard]] Result<> Submit(std::function<void()> task);
  // Lets the queued tasks finish and joins every thread. Idempotent.
  void Shutdown();

  std::size_t ThreadCount() const;

  // While it lives, the calling thread waits on something outside the pool
  // (a device's turn) and does not count against `max_threads`: queued tasks
  // may start another thread meanwhile, so a wait never holds a worker that
  // other work needs. On a thread of no pool it does nothing. Whoever parks
  // must bound how many threads wait at once.
  class Parked {
   public:
    Parked();
    ~Parked();
    Parked(const Parked&) = delete;
    Parked& operator=(const Parked&) = delete;

   private:
    ThreadPool* pool_;
  };

 private:
  // With mu_ held. False when the thread could not be started.
  bool StartThread();
  void Run();
  void JoinFinished();  // with mu_ held
  // With mu_ held: whether one more thread may start (parked ones not counted).
  bool MayStart() const;

  const ThreadPoolOptions options_;
  mutable std::mutex mu_;  // guards everything below
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  std::vector<std::thread::id> finished_;  // threads that ended by idleness, to be joined
  std::size_t idle_ = 0;
  std::size_t live_ = 0;  // threads started and not yet ended
  std::size_t parked_ = 0;  // of these, threads inside a Parked wait
  bool stopping_ = false;
};

}  // namespace velmora::platform
