#include "internal/platform/thread_pool.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace velmora::platform {
namespace {

// The pool whose thread this is, for Parked.
thread_local ThreadPool* current_pool = nullptr;

}  // namespace

ThreadPool::ThreadPool(ThreadPoolOptions options) : options_(options) {
  std::lock_guard lock(mu_);
  for (std::size_t i = 0; i < options_.min_threads; ++i) {
    // The missing ones start with the first tasks that find no idle thread.
    if (!StartThread()) break;
  }
}

ThreadPool::~ThreadPool() { Shutdown(); }

bool ThreadPool::StartThread() {
  try {
    threads_.emplace_back([this] { Run(); });
  } catch (const std::system_error&) {
    return false;
  }
  ++live_;
  return true;
}

Result<> ThreadPool::Submit(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return Fail("the thread pool is shut down", ErrorCode::kUnavailable);
    JoinFinished();
    tasks_.push_back(std::move(task));
    // Every idle thread will take one queued task; start another thread when
    // the queue is longer than that.
    if (tasks_.size() > idle_ && MayStart() && !StartThread() && live_ == 0) {
      tasks_.pop_back();
      return Fail("cannot start a thread for the task", ErrorCode::kUnavailable);
    }
  }
  // Woken after the lock is given up, so the thread does not wake only to
  // wait for it.
  wake_.notify_one();
  return {};
}

void ThreadPool::Shutdown() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    threads = std::move(threads_);
    threads_.clear();
    finished_.clear();
  }
  wake_.notify_all();
  for (std::thread& thread : threads) {
    if (thread.joinable()) thread.join();
  }
}

bool ThreadPool::MayStart() const {
  return live_ - parked_ < std::max<std::size_t>(options_.max_threads, 1);
}

ThreadPool::Parked::Parked() : pool_(current_pool) {
  if (pool_ == nullptr) return;
  {
    std::lock_guard lock(pool_->mu_);
    ++pool_->parked_;
    // Work queued behind this thread gets a thread of its own.
    if (pool_->stopping_ || pool_->tasks_.size() <= pool_->idle_ || !pool_->MayStart() ||
        !pool_->StartThread()) {
      return;
    }
  }
  pool_->wake_.notify_one();
}

ThreadPool::Parked::~Parked() {
  if (pool_ == nullptr) return;
  std::lock_guard lock(pool_->mu_);
  --pool_->parked_;
}

std::size_t ThreadPool::ThreadCount() const {
  std::lock_guard lock(mu_);
  return live_;
}

void ThreadPool::JoinFinished() {
  for (const std::thread::id id : finished_) {
    const auto found = std::find_if(threads_.begin(), threads_.end(),
                                    [id](const std::thread& thread) { return thread.get_id() == id; });
    if (found == threads_.end()) continue;
    // The thread has left its loop and holds no lock: the join is short.
    found->join();
    threads_.erase(found);
  }
  finished_.clear();
}

void ThreadPool::Run() {
  const WorkClassScope work_class(options_.work_class);
  current_pool = this;
  std::unique_lock lock(mu_);
  while (true) {
    if (!tasks_.empty()) {
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // captured state is released outside the lock
      lock.lock();
      continue;
    }
    if (stopping_) break;
    ++idle_;
    const bool woken = wake_.wait_for(lock, options_.idle_timeout,
                                      [this] { return stopping_ || !tasks_.empty(); });
    --idle_;
    if (!woken && live_ > options_.min_threads) {
      finished_.push_back(std::this_thread::get_id());
      break;
    }
  }
  --live_;
}

}  // namespace velmora::platform
