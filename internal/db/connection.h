// The database file: a pool of SQLite connections (one per concurrently
// working thread) in WAL mode, statements with bound parameters only, and the
// statement log (failed statements, "record not found" lookups and statements
// slower than 200 ms, shown with placeholders, never with bound values).
#pragma once

#include <condition_variable>
#include <cstdint>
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

#include "internal/platform/result.h"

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
  // the first failure stops the rest.
  Result<> ExecScript(std::string_view sql);

  // Writes a statement-log entry for a lookup that found no row.
  void LogNotFound(std::string_view sql, double elapsed_ms, std::source_location where);

 private:
  friend class Pool;
  friend class Tx;
  Conn(sqlite3* handle, std::timed_mutex& write_mu) : handle_(handle), write_mu_(write_mu) {}
  Result<sqlite3_stmt*> Prepare(std::string_view sql);

  sqlite3* handle_;
  // The pool's writer lock: a write outside a transaction holds it for its
  // statement, a transaction for its whole life (then in_transaction_ is set).
  std::timed_mutex& write_mu_;
  bool in_transaction_ = false;
  std::vector<std::pair<std::string, sqlite3_stmt*>> cache_;  // prepared statements by text
};

struct PoolOptions {
  std::string path = "velmora.db";
  int busy_timeout_ms = 5000;  // also how long a writer waits for the pool's writer lock
  std::size_t max_connections = 64;
};

class Pool {
 public:
  static Result<std::unique_ptr<Pool>> Open(const PoolOptions& options);
  ~Pool();

  // A connection lent to one user until the lease ends.
  class Lease {
   public:
    Lease(Lease&& other) noexcept : pool_(other.pool_), conn_(std::exchange(other.conn_, nullptr)) {}
    Lease& operator=(Lease&&) = delete;
    ~Lease();
    Conn& operator*() const { return *conn_; }
    Conn* operator->() const { return conn_; }

   private:
    friend class Pool;
    Lease(Pool& pool, Conn* conn) : pool_(pool), conn_(conn) {}
    Pool& pool_;
    Conn* conn_;
  };

  // Blocks while every connection is lent and the cap is reached.
  Result<Lease> Acquire();

 private:
  explicit Pool(PoolOptions options) : options_(std::move(options)) {}
  Result<std::unique_ptr<Conn>> Connect();
  void Release(Conn* conn);

  PoolOptions options_;
  // Writers of this process queue here instead of in SQLite's busy handler,
  // whose growing sleeps make many concurrent writers slow.
  std::timed_mutex write_mu_;
  std::mutex mu_;  // guards idle_, all_
  std::condition_variable returned_;
  std::vector<Conn*> idle_;
  std::vector<std::unique_ptr<Conn>> all_;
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
// back when it ends without Commit.
class Tx {
 public:
  enum class Mode { kImmediate, kDeferred };
  static Result<Tx> Begin(Pool& pool, Mode mode = Mode::kImmediate);
  Tx(Tx&& other) noexcept
      : lease_(std::move(other.lease_)),
        writer_(std::move(other.writer_)),
        open_(std::exchange(other.open_, false)) {}
  ~Tx();
  [[nodiscard]] Result<> Commit();
  Conn& conn() { return **lease_; }

 private:
  Tx(Pool::Lease lease, std::unique_lock<std::timed_mutex> writer)
      : lease_(std::move(lease)), writer_(std::move(writer)), open_(true) {}
  void End();
  std::optional<Pool::Lease> lease_;
  std::unique_lock<std::timed_mutex> writer_;  // held from BEGIN IMMEDIATE to the end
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
