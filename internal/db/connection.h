// The database file: a pool of SQLite connections (one per concurrently
// working thread) in WAL mode, statements with bound parameters only, and the
// statement log (failed statements, "record not found" lookups and statements
// slower than 200 ms, shown with placeholders, never with bound values).
//
// Writers take turns: one at a time, requests before background work, each in
// arrival order. A write transaction waits for its turn first and then works
// on the pool's writer connection, so it never waits for a second connection
// while others wait for it; its reads go through that same connection (pass
// the Tx, never the Pool, to lookups inside it). Background threads (see
// platform::WorkClass) lease from a share of their own, so requests always
// find connections. Every wait has a deadline and then fails clearly.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <chrono>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "internal/base/result.h"
#include "internal/db/checkpoint.h"
#include "internal/platform/work_class.h"

struct sqlite3;
struct sqlite3_stmt;

namespace velmora::db {

// A bound parameter or a read column: NULL, integer, real or text.
using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

// One result row; valid only inside the row callback.
class Row {
 public:
  explicit Row(sqlite3_stmt* statement) : statement_(statement) {}
  int size() const;
  bool IsNull(int column) const;
  std::int64_t Int(int column) const;
  double Double(int column) const;
  std::string Text(int column) const;
  // The same text without a copy; valid until the callback returns.
  std::string_view TextView(int column) const;

 private:
  sqlite3_stmt* statement_;
};

using RowCallback = std::function<void(const Row&)>;

// The writer's turn: one holder at a time; waiting requests go before waiting
// background work, and each class in arrival order.
class WriterTurn {
 public:
  // False when the turn has not come by `deadline`.
  bool Take(platform::WorkClass work_class, std::chrono::steady_clock::time_point deadline);
  void Give();
  std::size_t WaitingCount() const;

 private:
  mutable std::mutex mu_;  // guards everything below
  std::condition_variable changed_;
  bool taken_ = false;
  std::uint64_t next_ticket_ = 0;
  std::deque<std::uint64_t> waiting_[2];  // tickets by work class, oldest first
};

class Conn {
 public:
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Runs one statement; returns the number of rows it changed.
  Result<std::int64_t> Exec(std::string_view sql, std::span<const Value> params = {},
                            std::source_location where = std::source_location::current());
  // Runs one query, calling `each` per row; returns the number of rows.
  Result<std::int64_t> Query(std::string_view sql, std::span<const Value> params,
                             const RowCallback& each,
                             std::source_location where = std::source_location::current());
  // Runs a batch of statements without parameters, outside any transaction;
  // the first failure stops the rest. With a `statement_limit`, a statement
  // still running after that long is interrupted and fails.
  Result<> ExecScript(std::string_view sql,
                      std::chrono::milliseconds statement_limit = std::chrono::milliseconds::zero());

  // Writes a statement-log entry for a lookup that found no row.
  void LogNotFound(std::string_view sql, double elapsed_ms, std::source_location where);

 private:
  friend class Pool;
  friend class Tx;
  Conn(sqlite3* handle, WriterTurn& turn, std::chrono::milliseconds turn_wait)
      : handle_(handle), turn_(turn), turn_wait_(turn_wait) {}
  Result<sqlite3_stmt*> Prepare(std::string_view sql);
  // Whatever left this connection inside a transaction (a script that failed
  // after its BEGIN, a statement that failed half-way) is rolled back, and the
  // log says so. False when the rollback failed: the connection is unusable.
  bool EndStrayTransaction();

  sqlite3* handle_;
  // The pool's writer turn: a write outside a transaction holds it for its
  // statement, a transaction for its whole life (then in_transaction_ is set).
  WriterTurn& turn_;
  const std::chrono::milliseconds turn_wait_;
  bool in_transaction_ = false;
  std::vector<std::pair<std::string, sqlite3_stmt*>> cache_;  // prepared statements by text
};

struct PoolOptions {
  std::string path = "velmora.db";
  int busy_timeout_ms = 5000;
  // Connections for requests, and beside them the most that background work
  // may lease at once; the writer connection comes on top.
  std::size_t max_connections = 64;
  std::size_t background_connections = 16;
  // The longest wait for a connection, and for the writer's turn.
  std::chrono::milliseconds wait_timeout{5000};
  // Runs on the first connection before the file is switched to WAL mode, so
  // that a file this check refuses is left as it was.
  std::function<Result<>(Conn&)> before_wal = nullptr;
  WalOptions wal = {};
};

class Pool {
 public:
  static Result<std::unique_ptr<Pool>> Open(const PoolOptions& options);
  ~Pool();

  // A connection lent to one user until the lease ends.
  class Lease {
   public:
    Lease(Lease&& other) noexcept
        : pool_(other.pool_),
          conn_(std::exchange(other.conn_, nullptr)),
          background_(other.background_) {}
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    Conn& operator*() const { return *conn_; }
    Conn* operator->() const { return conn_; }

   private:
    friend class Pool;
    Lease(Pool& pool, Conn* conn, bool background)
        : pool_(pool), conn_(conn), background_(background) {}
    Pool& pool_;
    Conn* conn_;
    bool background_;  // counted in the background share
  };

  // Waits while the caller's share is lent, at most `wait_timeout`; then
  // fails with ErrorCode::kUnavailable. The share is that of the calling
  // thread's work class.
  Result<Lease> Acquire();

  // Connections now lent (the writer connection not counted), and writers
  // now waiting for their turn.
  std::size_t LentCount() const;
  std::size_t WaitingWriterCount() const { return turn_.WaitingCount(); }

  // Checks the whole WAL into the file and truncates it, so that the file
  // alone holds every committed record; waits for readers and the writer at
  // most the WAL options' busy time-out.
  [[nodiscard]] Result<> Checkpoint() { return checkpointer_->Truncate(); }

  // The stop of the process: from the call on, new leases and transactions
  // are refused (ErrorCode::kUnavailable); the work in flight gets at most
  // `in_flight_limit` to end; then the writer's turn is taken and kept, new
  // work stays held back, and the WAL is checked into the file and truncated.
  // An error means velmora.db alone may lack committed records: its WAL must
  // be kept with it. The pool takes no more work afterwards.
  [[nodiscard]] Result<> CloseForExit(std::chrono::milliseconds in_flight_limit);

 private:
  friend class Tx;
  explicit Pool(PoolOptions options) : options_(std::move(options)) {}
  // A lent connection keeps a smaller page cache than the writer's.
  Result<std::unique_ptr<Conn>> Connect(bool lent);
  void Release(Conn* conn, bool background);
  // Refuses new work once the pool is closing; else counts an immediate
  // transaction as work in flight until TransactionEnded.
  Result<> TransactionBegins();
  void TransactionEnded();
  // Takes the writer's turn (waiting at most the WAL options' drain wait) and
  // holds new leases back while it truncates the WAL.
  Result<> CheckpointDrained();
  void EndDrain();

  PoolOptions options_;
  // Outlives every connection, whose commits report to it.
  std::unique_ptr<Checkpointer> checkpointer_;
  // Writers of this process queue here instead of in SQLite's busy handler,
  // whose growing sleeps make many concurrent writers slow.
  WriterTurn turn_;
  // Used only by the holder of the turn inside a write transaction.
  std::unique_ptr<Conn> writer_;
  mutable std::mutex mu_;  // guards everything below
  std::condition_variable returned_;
  std::vector<Conn*> idle_;
  std::vector<std::unique_ptr<Conn>> all_;
  std::size_t lent_ = 0;
  std::size_t background_lent_ = 0;
  bool draining_ = false;  // new leases wait
  bool closing_ = false;   // new leases and transactions are refused
  std::size_t open_transactions_ = 0;  // immediate ones, begun and not yet ended
};

class Tx;

// Where a record operation runs: a connection leased from the pool for the
// call, or the connection of a transaction.
class Handle {
 public:
  Handle(Pool& pool);  // NOLINT: implicit on purpose
  Handle(Tx& tx);      // NOLINT
  Handle(Conn& conn) : conn_(&conn) {}
  Handle(Handle&&) = default;

  // A failure to lease a connection surfaces through `error`.
  Conn* conn() const { return conn_; }
  const std::optional<Error>& error() const { return error_; }

 private:
  std::optional<Pool::Lease> lease_;
  Conn* conn_ = nullptr;
  std::optional<Error> error_;
};

// A transaction opened with BEGIN IMMEDIATE (or deferred for readers), rolled
// back when it ends without Commit. An immediate one takes the writer's turn
// first and then runs on the writer connection; a deferred one leases a
// connection and takes the turn per write statement.
class Tx {
 public:
  enum class Mode { kImmediate, kDeferred };
  static Result<Tx> Begin(Pool& pool, Mode mode = Mode::kImmediate);
  Tx(Tx&& other) noexcept
      : pool_(other.pool_),
        conn_(other.conn_),
        lease_(std::move(other.lease_)),
        holds_turn_(std::exchange(other.holds_turn_, false)),
        open_(std::exchange(other.open_, false)) {}
  ~Tx();
  [[nodiscard]] Result<> Commit();
  Conn& conn() { return *conn_; }

 private:
  Tx(Pool& pool, Conn& conn, std::optional<Pool::Lease> lease, bool holds_turn)
      : pool_(&pool), conn_(&conn), lease_(std::move(lease)), holds_turn_(holds_turn), open_(true) {}
  void End();
  Pool* pool_;
  Conn* conn_;
  std::optional<Pool::Lease> lease_;  // deferred transactions only
  bool holds_turn_;                   // from BEGIN IMMEDIATE to the end
  bool open_;
};

// Runs `body` in a BEGIN IMMEDIATE transaction, committing when it succeeds.
template <class F>
auto InTransaction(Pool& pool, F&& body) -> decltype(body(std::declval<Tx&>())) {
  auto tx = Tx::Begin(pool);
  if (!tx) return std::unexpected(tx.error());
  auto result = body(*tx);
  if (!result) return result;
  if (auto committed = tx->Commit(); !committed) return std::unexpected(committed.error());
  return result;
}

}  // namespace velmora::db
