// A pool of worker threads that grows on demand: a task never waits for a free
// thread while fewer than `max_threads` exist, so many slow device operations
// (up to 30 s per AT command) can wait at once without holding up quick
// requests. Threads above `min_threads` end after `idle_timeout` without work.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora::http {

struct WorkerPoolOptions {
  std::size_t min_threads = 4;
  std::size_t max_threads = 256;
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(60);
};

class WorkerPool {
 public:
  explicit WorkerPool(WorkerPoolOptions options = {});
  // Runs the tasks already queued, then joins every thread.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `task`; it runs on a pool thread. A task must not throw. Ignored
  // after Shutdown.
  void Submit(std::function<void()> task);
  // Lets the queued tasks finish and joins every thread. Idempotent.
  void Shutdown();

  std::size_t ThreadCount() const;

 private:
  void Run();
  void JoinFinished();  // with mu_ held

  const WorkerPoolOptions options_;
  mutable std::mutex mu_;  // guards everything below
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  std::vector<std::thread::id> finished_;  // threads that ended by idleness, to be joined
  std::size_t idle_ = 0;
  std::size_t live_ = 0;  // threads started and not yet ended
  bool stopping_ = false;
};

}  // namespace velmora::http
