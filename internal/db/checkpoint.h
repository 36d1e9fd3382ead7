// Keeps the WAL short and the database file whole on its own: a thread with a
// connection of its own copies the WAL into the file and starts it over once
// a commit leaves it long (RESTART), and truncates it to nothing once writes
// have stopped for a while (TRUNCATE), so that after a quiet spell velmora.db
// alone holds every record.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "internal/base/result.h"

struct sqlite3;

namespace velmora::db {

struct WalOptions {
  // A commit that leaves more pages than this in the WAL (4 KiB each) has the
  // thread check it in and start it over.
  int checkpoint_pages = 1000;
  // No commit for this long: the WAL is checked in and truncated.
  std::chrono::milliseconds quiet_delay{2000};
  // A WAL that grew past this many bytes is cut back to it when it starts over.
  std::int64_t size_limit_bytes = 16 << 20;
  // The longest a checkpoint waits for readers and the writer; one that could
  // not finish under load is tried again after this long as well.
  int busy_timeout_ms = 1000;
};

class Checkpointer {
 public:
  // Takes over `handle`, a connection to the file for checkpoints alone.
  Checkpointer(sqlite3* handle, WalOptions options);
  ~Checkpointer();
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

  // Called after every commit with the pages then in the WAL.
  void NoteCommit(int wal_pages);
  // Checks the whole WAL in and truncates it, on the calling thread.
  [[nodiscard]] Result<> Truncate();

 private:
  enum class Mode { kRestart, kTruncate };
  Result<> Checkpoint(Mode mode);
  void Run();

  sqlite3* const handle_;
  const WalOptions options_;
  std::mutex handle_mu_;  // one checkpoint at a time on handle_
  std::mutex mu_;         // guards everything below
  std::condition_variable wake_;
  bool stopping_ = false;
  bool written_ = false;  // a commit since the last truncation
  bool long_ = false;     // a commit left the WAL longer than checkpoint_pages
  std::chrono::steady_clock::time_point last_commit_;
  std::chrono::steady_clock::time_point next_restart_;
  std::thread thread_;
};

}  // namespace velmora::db
