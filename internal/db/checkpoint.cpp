#include "internal/db/checkpoint.h"

#include <sqlite3.h>

namespace velmora::db {

Checkpointer::Checkpointer(sqlite3* handle, WalOptions options)
    : handle_(handle), options_(options) {
  sqlite3_busy_timeout(handle_, options_.busy_timeout_ms);
  thread_ = std::thread([this] { Run(); });
}

Checkpointer::~Checkpointer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
  sqlite3_close_v2(handle_);
}

void Checkpointer::NoteCommit(int wal_pages) {
  const bool longer = wal_pages > options_.checkpoint_pages;
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    // The thread wakes for news only; a later commit just moves the quiet
    // spell's start, which the thread reads when its wait ends.
    wake = !written_ || (longer && !long_);
    written_ = true;
    long_ = long_ || longer;
    last_commit_ = std::chrono::steady_clock::now();
  }
  if (wake) wake_.notify_one();
}

Result<> Checkpointer::Truncate() { return Checkpoint(Mode::kTruncate); }

Result<> Checkpointer::Checkpoint(Mode mode) {
  std::lock_guard lock(handle_mu_);
  // A connection learns that the file is in WAL mode when it first reads it;
  // until then a checkpoint does nothing and reports success.
  if (const int read = sqlite3_exec(handle_, "SELECT 1 FROM sqlite_master LIMIT 1", nullptr,
                                    nullptr, nullptr);
      read != SQLITE_OK) {
    return Fail(sqlite3_errmsg(handle_),
                (read & 0xFF) == SQLITE_BUSY ? ErrorCode::kUnavailable : ErrorCode::kOther);
  }
  const int result = sqlite3_wal_checkpoint_v2(
      handle_, nullptr, mode == Mode::kRestart ? SQLITE_CHECKPOINT_RESTART : SQLITE_CHECKPOINT_TRUNCATE,
      nullptr, nullptr);
  if (result == SQLITE_OK) return {};
  return Fail(sqlite3_errmsg(handle_),
              (result & 0xFF) == SQLITE_BUSY ? ErrorCode::kUnavailable : ErrorCode::kOther);
}

void Checkpointer::Run() {
  using Clock = std::chrono::steady_clock;
  const auto retry_pause = std::chrono::milliseconds(options_.busy_timeout_ms);
  std::unique_lock lock(mu_);
  while (!stopping_) {
    const auto now = Clock::now();
    if (long_ && now >= next_restart_) {
      long_ = false;
      lock.unlock();
      const bool done = Checkpoint(Mode::kRestart).has_value();
      lock.lock();
      // Readers that held on: not again at every commit, which would stall
      // the writers each time.
      if (!done) next_restart_ = Clock::now() + retry_pause;
      continue;
    }
    if (written_ && now >= last_commit_ + options_.quiet_delay) {
      written_ = false;
      lock.unlock();
      const bool done = Checkpoint(Mode::kTruncate).has_value();
      lock.lock();
      if (!done && !written_) {
        written_ = true;
        last_commit_ = Clock::now();
      }
      continue;
    }
    if (!written_ && !long_) {
      wake_.wait(lock);
      continue;
    }
    auto until = Clock::time_point::max();
    if (written_) until = last_commit_ + options_.quiet_delay;
    if (long_) until = std::min(until, next_restart_);
    wake_.wait_until(lock, until);
  }
}

}  // namespace velmora::db
