// Keeps the WAL short and the database file whole on its own. A thread with
// a connection of its own checks the WAL into the file as it grows (PASSIVE:
// nobody waits; the next write starts the WAL over once no reader needs it),
// truncates it when readers kept it from starting over for long (the pool
// holds new work back meanwhile), and truncates it once writes have stopped
// for a while, so that after a quiet spell velmora.db alone holds every record.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "internal/base/result.h"

struct sqlite3;

namespace velmora::db {

struct WalOptions {
  // Every this many pages (4 KiB each) added to the WAL, the thread checks
  // them into the file.
  int checkpoint_pages = 1000;
  // No commit for this long: the WAL is checked in and truncated.
  std::chrono::milliseconds quiet_delay{2000};
  // A WAL that grew past this many bytes is cut back to it when it starts over.
  std::int64_t size_limit_bytes = 16 << 20;
  // The longest a truncation waits for readers and the writer.
  int busy_timeout_ms = 1000;
  // Readers that always overlap keep the WAL from starting over. Once it
  // holds more pages than this, the thread takes the writer's turn (waiting
  // at most `drain_wait`), holds new database work back, and truncates the
  // WAL once the reads in progress have ended (at most busy_timeout_ms); a
  // try that could not finish is made again after `drain_wait`.
  int drain_pages = 4000;
  std::chrono::milliseconds drain_wait{500};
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
  // How the WAL is truncated with the database's other work held back; set
  // once, before the first commit.
  void SetDrain(std::function<Result<>()> drain);
  // Checks the whole WAL in and truncates it, on the calling thread.
  [[nodiscard]] Result<> Truncate();
  // Ends the thread (and with it the calls of the drain); the connection
  // stays open for Truncate until the object ends.
  void Stop();

 private:
  enum class Mode { kPassive, kTruncate };
  Result<> Checkpoint(Mode mode);
  void Run();

  sqlite3* const handle_;
  const WalOptions options_;
  std::mutex handle_mu_;  // one checkpoint at a time on handle_
  std::mutex mu_;         // guards everything below
  std::condition_variable wake_;
  bool stopping_ = false;
  bool written_ = false;  // a commit since the last truncation
  bool grown_ = false;    // checkpoint_pages more since the last check-in
  bool drain_due_ = false;  // the WAL holds more than drain_pages
  int wal_pages_ = 0;       // after the last commit
  int next_passive_pages_;
  std::chrono::steady_clock::time_point next_drain_;
  std::function<Result<>()> drain_;
  std::chrono::steady_clock::time_point last_commit_;
  std::thread thread_;
};

}  // namespace velmora::db
