/*
 * Turns commit reports into WAL checkpoints on a background thread. NoteCommit records the WAL
 * size and the commit time under mu_ and raises flags; Run turns the flags into work, a due drain
 * first, then a passive check-in, then the truncation after a quiet spell. Run lets go of mu_
 * around each checkpoint, so commits can report meanwhile, while handle_mu_ keeps the thread and
 * callers of Truncate from using the connection at once.
 */
#include "internal/db/checkpoint.h"

#include <sqlite3.h>

namespace velmora::db {

Checkpointer::Checkpointer(sqlite3* handle, WalOptions options)
    : handle_(handle), options_(options), next_passive_pages_(options.checkpoint_pages) {
  sqlite3_busy_timeout(handle_, options_.busy_timeout_ms);
  // Started last, since Run reads the other members at once.
  thread_ = std::thread([this] { Run(); });
}

Checkpointer::~Checkpointer() {
  // The thread must be joined before the connection it uses is closed.
  Stop();
  sqlite3_close_v2(handle_);
}

void Checkpointer::Stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Checkpointer::NoteCommit(int wal_pages) {
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    // The thread wakes for news only; a later commit just moves the quiet
    // spell's start, which the thread reads when its wait ends.
    wake = !written_;
    written_ = true;
    last_commit_ = std::chrono::steady_clock::now();
    if (wal_pages < wal_pages_) next_passive_pages_ = options_.checkpoint_pages;  // started over
    wal_pages_ = wal_pages;
    // With checkpoint_pages at 1000, a commit that leaves 1001 pages asks for a check-in and moves
    // the mark to 2001.
    if (wal_pages > next_passive_pages_) {
      next_passive_pages_ = wal_pages + options_.checkpoint_pages;
      wake = wake || !grown_;
      grown_ = true;
    }
    if (wal_pages > options_.drain_pages && !drain_due_) {
      drain_due_ = true;
      wake = true;
    }
  }
  if (wake) wake_.notify_one();
}

void Checkpointer::SetDrain(std::function<Result<>()> drain) {
  std::lock_guard lock(mu_);
  drain_ = std::move(drain);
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
      handle_, nullptr,
      mode == Mode::kPassive ? SQLITE_CHECKPOINT_PASSIVE : SQLITE_CHECKPOINT_TRUNCATE, nullptr,
      nullptr);
  if (result == SQLITE_OK) return {};
  return Fail(sqlite3_errmsg(handle_),
              (result & 0xFF) == SQLITE_BUSY ? ErrorCode::kUnavailable : ErrorCode::kOther);
}

void Checkpointer::Run() {
  using Clock = std::chrono::steady_clock;
  std::unique_lock lock(mu_);
  while (!stopping_) {
    const auto now = Clock::now();
    if (drain_due_ && now >= next_drain_) {
      drain_due_ = false;
      // A writer may have started the WAL over since.
      if (wal_pages_ <= options_.drain_pages) continue;
      // Copied under the lock, so the call below needs no lock and cannot race with SetDrain.
      const auto drain = drain_;
      lock.unlock();
      const bool done = (drain ? drain() : Checkpoint(Mode::kTruncate)).has_value();
      lock.lock();
      if (done) {
        // The commits reported meanwhile came before the truncation.
        wal_pages_ = 0;
        next_passive_pages_ = options_.checkpoint_pages;
        grown_ = false;
        drain_due_ = false;
      } else {
        drain_due_ = true;
        next_drain_ = Clock::now() + options_.drain_wait;
      }
      continue;
    }
    if (grown_) {
      // Cleared before unlocking, so that growth reported during the checkpoint causes another
      // pass.
      grown_ = false;
      lock.unlock();
      (void)Checkpoint(Mode::kPassive);
      lock.lock();
      continue;
    }
    if (written_ && now >= last_commit_ + options_.quiet_delay) {
      written_ = false;
      lock.unlock();
      const bool done = Checkpoint(Mode::kTruncate).has_value();
      lock.lock();
      // After a failure the quiet delay starts again, unless a commit during the attempt has
      // already set a newer start.
      if (!done && !written_) {
        written_ = true;
        last_commit_ = Clock::now();
      }
      continue;
    }
    if (!written_ && !drain_due_) {
      // Needs no predicate: the loop checks every flag again after any wake-up.
      wake_.wait(lock);
      continue;
    }
    // At least one flag is set here, so a real time replaces this maximum.
    auto until = Clock::time_point::max();
    if (written_) until = last_commit_ + options_.quiet_delay;
    if (drain_due_) until = std::min(until, next_drain_);
    wake_.wait_until(lock, until);
  }
}

}  // namespace velmora::db
