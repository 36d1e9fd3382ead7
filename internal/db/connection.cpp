#include "internal/db/connection.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "internal/db/statement_log.h"
#include "internal/platform/log.h"
#include "internal/text/format.h"

namespace velmora::db {
namespace {

constexpr std::size_t kStatementCacheSize = 64;

// Page cache of each lent connection, in KiB. SQLite's default of 2 MiB is
// kept by every connection once it has read that much, and a burst of
// requests opens one connection each: 16 list requests at once kept 32 MiB
// more than they had to. The file's pages stay in the OS cache, and in WAL
// mode another connection's commit empties this cache anyway.
constexpr int kLentCacheKiB = 128;

std::size_t ClassIndex(platform::WorkClass work_class) {
  return work_class == platform::WorkClass::kForeground ? 0 : 1;
}

double MillisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

ErrorCode CodeOf(int result) {
  switch (result & 0xFF) {
    case SQLITE_CONSTRAINT: return ErrorCode::kConflict;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return ErrorCode::kUnavailable;
    default: return ErrorCode::kOther;
  }
}

Result<> Bind(sqlite3* handle, sqlite3_stmt* statement, std::span<const Value> params) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    const int index = static_cast<int>(i) + 1;
    int result = SQLITE_OK;
    std::visit(
        [&](const auto& value) {
          using V = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<V, std::nullptr_t>) {
            result = sqlite3_bind_null(statement, index);
          } else if constexpr (std::is_same_v<V, std::int64_t>) {
            result = sqlite3_bind_int64(statement, index, value);
          } else if constexpr (std::is_same_v<V, double>) {
            result = sqlite3_bind_double(statement, index, value);
          } else {
            result = sqlite3_bind_text(statement, index, value.data(),
                                       static_cast<int>(value.size()), SQLITE_TRANSIENT);
          }
        },
        params[i]);
    if (result != SQLITE_OK) return Fail(sqlite3_errmsg(handle), CodeOf(result));
  }
  return {};
}

// Opens the file (created when absent) for one connection.
Result<sqlite3*> OpenHandle(const std::string& path) {
  sqlite3* handle = nullptr;
  const int result = sqlite3_open_v2(
      path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
      nullptr);
  if (result != SQLITE_OK) {
    std::string message = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(result);
    sqlite3_close_v2(handle);
    return Fail(std::move(message));
  }
  return handle;
}

// How often (in virtual machine steps) a statement under a time limit looks
// at the clock: often enough to stop within a millisecond or so, rare enough
// to cost nothing measurable.
constexpr int kProgressSteps = 1000;

struct StatementDeadline {
  std::chrono::steady_clock::time_point at;
  bool passed = false;
};

int PastDeadline(void* deadline) {
  auto* state = static_cast<StatementDeadline*>(deadline);
  if (std::chrono::steady_clock::now() < state->at) return 0;
  state->passed = true;
  return 1;  // SQLite stops the statement with SQLITE_INTERRUPT
}

Error ClosedError() {
  return Error{.message = "database closed: the server is stopping", .code = ErrorCode::kUnavailable};
}

// In place of SQLite's own checkpoints, which the committing thread would run.
int OnWalCommit(void* checkpointer, sqlite3*, const char*, int pages) {
  static_cast<Checkpointer*>(checkpointer)->NoteCommit(pages);
  return SQLITE_OK;
}

}  // namespace

bool WriterTurn::Take(platform::WorkClass work_class,
                      std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  if (!taken_ && waiting_[0].empty() && waiting_[1].empty()) {
    taken_ = true;
    return true;
  }
  auto& queue = waiting_[ClassIndex(work_class)];
  const std::uint64_t ticket = next_ticket_++;
  queue.push_back(ticket);
  const auto mine = [&] {
    if (taken_) return false;
    if (!waiting_[0].empty()) return waiting_[0].front() == ticket;
    return waiting_[1].front() == ticket;
  };
  if (!changed_.wait_until(lock, deadline, mine)) {
    std::erase(queue, ticket);
    // The next in line may be waiting on this ticket's leaving.
    changed_.notify_all();
    return false;
  }
  queue.pop_front();
  taken_ = true;
  return true;
}

void WriterTurn::Give() {
  {
    std::lock_guard lock(mu_);
    taken_ = false;
  }
  changed_.notify_all();
}

std::size_t WriterTurn::WaitingCount() const {
  std::lock_guard lock(mu_);
  return waiting_[0].size() + waiting_[1].size();
}

int Row::size() const { return sqlite3_column_count(statement_); }

bool Row::IsNull(int column) const {
  return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

std::int64_t Row::Int(int column) const { return sqlite3_column_int64(statement_, column); }

double Row::Double(int column) const { return sqlite3_column_double(statement_, column); }

std::string Row::Text(int column) const {
  const auto* data = sqlite3_column_text(statement_, column);
  if (data == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(data),
                     static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

std::string_view Row::TextView(int column) const {
  const auto* data = sqlite3_column_text(statement_, column);
  if (data == nullptr) return {};
  return std::string_view(reinterpret_cast<const char*>(data),
                          static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
}

Conn::~Conn() {
  for (auto& [sql, statement] : cache_) sqlite3_finalize(statement);
  sqlite3_close_v2(handle_);
}

Result<sqlite3_stmt*> Conn::Prepare(std::string_view sql) {
  for (auto& [text, statement] : cache_) {
    if (text == sql) return statement;
  }
  sqlite3_stmt* statement = nullptr;
  const int result = sqlite3_prepare_v3(handle_, sql.data(), static_cast<int>(sql.size()),
                                        SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
  if (result != SQLITE_OK) {
    const std::string_view message = sqlite3_errmsg(handle_);
    // SQLite names a missing table in its text alone.
    const bool no_table = (result & 0xFF) == SQLITE_ERROR && message.starts_with("no such table");
    return Fail(std::string(message), no_table ? ErrorCode::kNoTable : CodeOf(result));
  }
  if (cache_.size() >= kStatementCacheSize) {
    sqlite3_finalize(cache_.front().second);
    cache_.erase(cache_.begin());
  }
  cache_.emplace_back(std::string(sql), statement);
  return statement;
}

Result<std::int64_t> Conn::Query(std::string_view sql, std::span<const Value> params,
                                 const RowCallback& each, std::source_location where) {
  const auto start = std::chrono::steady_clock::now();
  std::int64_t rows = 0;
  auto failed = [&](std::string message, ErrorCode code) -> Result<std::int64_t> {
    LogStatementError(where, message, MillisecondsSince(start), rows, sql);
    return Fail(std::move(message), code);
  };
  auto prepared = Prepare(sql);
  if (!prepared) return failed(prepared.error().message, prepared.error().code);
  sqlite3_stmt* statement = *prepared;
  if (auto bound = Bind(handle_, statement, params); !bound) {
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    return failed(bound.error().message, bound.error().code);
  }
  const bool read_only = sqlite3_stmt_readonly(statement) != 0;
  const bool takes_turn = !read_only && !in_transaction_;
  if (takes_turn && !turn_.Take(platform::CurrentWorkClass(),
                                std::chrono::steady_clock::now() + turn_wait_)) {
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    return failed("database is locked", ErrorCode::kUnavailable);
  }
  int result;
  while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
    ++rows;
    if (each) each(Row(statement));
  }
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  if (takes_turn) turn_.Give();
  if (result != SQLITE_DONE) return failed(sqlite3_errmsg(handle_), CodeOf(result));
  const std::int64_t changed = read_only ? rows : sqlite3_changes64(handle_);
  const double elapsed = MillisecondsSince(start);
  if (elapsed > kSlowStatementMs) LogSlowStatement(where, elapsed, changed, sql);
  return rows;
}

Result<std::int64_t> Conn::Exec(std::string_view sql, std::span<const Value> params,
                                std::source_location where) {
  auto rows = Query(sql, params, nullptr, where);
  if (!rows) return rows;
  return sqlite3_changes64(handle_);
}

Result<> Conn::ExecScript(std::string_view sql, std::chrono::milliseconds statement_limit) {
  const std::string script(sql);
  if (statement_limit <= std::chrono::milliseconds::zero()) {
    char* message = nullptr;
    const int result = sqlite3_exec(handle_, script.c_str(), nullptr, nullptr, &message);
    if (result != SQLITE_OK) {
      std::string text = message ? message : sqlite3_errstr(result);
      sqlite3_free(message);
      return Fail(std::move(text), CodeOf(result));
    }
    return {};
  }
  // The same steps as sqlite3_exec, one statement at a time, so that each
  // gets the whole limit.
  StatementDeadline deadline;
  sqlite3_progress_handler(handle_, kProgressSteps, &PastDeadline, &deadline);
  struct HandlerOff {
    sqlite3* handle;
    ~HandlerOff() { sqlite3_progress_handler(handle, 0, nullptr, nullptr); }
  } handler_off{handle_};
  const auto failed = [&](int result) -> Result<> {
    if ((result & 0xFF) == SQLITE_INTERRUPT && deadline.passed) {
      return Fail(text::Format("statement stopped after running %d ms: %s", statement_limit.count(),
                               sqlite3_errmsg(handle_)),
                  ErrorCode::kOther);
    }
    return Fail(sqlite3_errmsg(handle_), CodeOf(result));
  };
  const char* rest = script.c_str();
  while (*rest != '\0') {
    deadline.at = std::chrono::steady_clock::now() + statement_limit;
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    if (const int prepared = sqlite3_prepare_v2(handle_, rest, -1, &statement, &tail);
        prepared != SQLITE_OK) {
      return failed(prepared);
    }
    rest = tail;
    if (statement == nullptr) continue;  // white space or a comment
    int result;
    while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
    }
    sqlite3_finalize(statement);
    if (result != SQLITE_DONE) return failed(result);
  }
  return {};
}

bool Conn::EndStrayTransaction() {
  if (sqlite3_get_autocommit(handle_) != 0) return true;
  char* message = nullptr;
  const int result = sqlite3_exec(handle_, "ROLLBACK", nullptr, nullptr, &message);
  if (result == SQLITE_OK) {
    platform::Log("A database connection came back inside an open transaction: rolled back");
    return true;
  }
  platform::Log("A database connection came back inside an open transaction and could not be "
                "rolled back (%s): closed",
                message ? message : sqlite3_errstr(result));
  sqlite3_free(message);
  return false;
}

void Conn::LogNotFound(std::string_view sql, double elapsed_ms, std::source_location where) {
  LogStatementError(where, "record not found", elapsed_ms, 0, sql);
}

Result<std::unique_ptr<Pool>> Pool::Open(const PoolOptions& options) {
  // SQLite's allocation statistics take one process-wide mutex on every
  // allocation, which every connection's thread then queues on. Nothing here
  // reads them. The call only takes effect before SQLite's first use.
  static std::once_flag statistics_off;
  std::call_once(statistics_off, [] { (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
  std::unique_ptr<Pool> pool(new Pool(options));
  auto own = OpenHandle(options.path);
  if (!own) return std::unexpected(own.error());
  pool->checkpointer_ = std::make_unique<Checkpointer>(*own, options.wal);
  pool->checkpointer_->SetDrain([raw = pool.get()] { return raw->CheckpointDrained(); });
  auto first = pool->Connect(true);
  if (!first) return std::unexpected(first.error());
  if (options.before_wal) {
    if (auto checked = options.before_wal(**first); !checked) return std::unexpected(checked.error());
  }
  // WAL mode is a property of the file: setting it once makes every
  // connection use it, and readers then never wait for a writer.
  std::string mode;
  auto result = (*first)->Query("PRAGMA journal_mode = WAL", {},
                                [&](const Row& row) { mode = row.Text(0); });
  if (!result) return std::unexpected(result.error());
  pool->idle_.push_back(first->get());
  pool->all_.push_back(std::move(*first));
  auto writer = pool->Connect(false);
  if (!writer) return std::unexpected(writer.error());
  pool->writer_ = std::move(*writer);
  return pool;
}

Pool::~Pool() {
  // Its drain works on the members below, which go first.
  if (checkpointer_) checkpointer_->Stop();
}

Result<std::unique_ptr<Conn>> Pool::Connect(bool lent) {
  auto handle = OpenHandle(options_.path);
  if (!handle) return std::unexpected(handle.error());
  std::unique_ptr<Conn> conn(new Conn(*handle, turn_, options_.wait_timeout));
  sqlite3_busy_timeout(*handle, options_.busy_timeout_ms);
  sqlite3_wal_hook(*handle, &OnWalCommit, checkpointer_.get());
  // The size limit applies when this connection's write starts the WAL over.
  const std::string settings = text::Format("PRAGMA synchronous = NORMAL; PRAGMA journal_size_limit = %d",
                                            options_.wal.size_limit_bytes);
  if (auto done = conn->ExecScript(settings); !done) return std::unexpected(done.error());
  if (lent) {
    const std::string cache = text::Format("PRAGMA cache_size = -%d", kLentCacheKiB);
    if (auto done = conn->ExecScript(cache); !done) return std::unexpected(done.error());
  }
  return conn;
}

Result<Pool::Lease> Pool::Acquire() {
  const bool background = platform::CurrentWorkClass() == platform::WorkClass::kBackground;
  const std::size_t cap = options_.max_connections + options_.background_connections;
  const auto free_for_caller = [&] {
    if (draining_ || lent_ >= cap) return false;
    return !background || background_lent_ < options_.background_connections;
  };
  std::unique_lock lock(mu_);
  if (closing_) return std::unexpected(ClosedError());
  if (!returned_.wait_for(lock, options_.wait_timeout,
                          [&] { return closing_ || free_for_caller(); })) {
    return Fail(text::Format("database busy: no connection free within %d ms",
                             options_.wait_timeout.count()),
                ErrorCode::kUnavailable);
  }
  if (closing_) return std::unexpected(ClosedError());
  ++lent_;
  if (background) ++background_lent_;
  if (!idle_.empty()) {
    Conn* conn = idle_.back();
    idle_.pop_back();
    return Lease(*this, conn, background);
  }
  lock.unlock();
  auto conn = Connect(true);
  if (!conn) {
    lock.lock();
    --lent_;
    if (background) --background_lent_;
    lock.unlock();
    returned_.notify_all();
    return std::unexpected(conn.error());
  }
  Conn* raw = conn->get();
  lock.lock();
  all_.push_back(std::move(*conn));
  return Lease(*this, raw, background);
}

Result<> Pool::TransactionBegins() {
  std::lock_guard lock(mu_);
  if (closing_) return std::unexpected(ClosedError());
  ++open_transactions_;
  return {};
}

void Pool::TransactionEnded() {
  bool closing = false;
  {
    std::lock_guard lock(mu_);
    --open_transactions_;
    closing = closing_;
  }
  // Only the stop waits for transactions to end.
  if (closing) returned_.notify_all();
}

Result<> Pool::CloseForExit(std::chrono::milliseconds in_flight_limit) {
  const auto deadline = std::chrono::steady_clock::now() + in_flight_limit;
  {
    std::unique_lock lock(mu_);
    closing_ = true;
    returned_.notify_all();  // waiters for a lease give up now
    returned_.wait_until(lock, deadline, [&] { return lent_ == 0 && open_transactions_ == 0; });
  }
  // Kept until the process ends: no write of this process can follow the
  // check-in. Work still in flight past the bound gets the drain wait more.
  if (!turn_.Take(platform::WorkClass::kForeground,
                  std::max(deadline, std::chrono::steady_clock::now() + options_.wal.drain_wait))) {
    return Fail(text::Format("writes still in flight %d ms after the stop began",
                             in_flight_limit.count()),
                ErrorCode::kUnavailable);
  }
  {
    std::lock_guard lock(mu_);
    draining_ = true;
  }
  return checkpointer_->Truncate();
}

Result<> Pool::CheckpointDrained() {
  // The turn first: writes of this process stop, and new leases wait. The
  // truncation then waits only for the reads in progress; a lease held by a
  // writer waiting for the turn holds no snapshot.
  if (!turn_.Take(platform::WorkClass::kForeground,
                  std::chrono::steady_clock::now() + options_.wal.drain_wait)) {
    return Fail("database is locked", ErrorCode::kUnavailable);
  }
  {
    std::lock_guard lock(mu_);
    draining_ = true;
  }
  auto done = checkpointer_->Truncate();
  EndDrain();
  turn_.Give();
  return done;
}

void Pool::EndDrain() {
  {
    std::lock_guard lock(mu_);
    draining_ = false;
  }
  returned_.notify_all();
}

std::size_t Pool::LentCount() const {
  std::lock_guard lock(mu_);
  return lent_;
}

void Pool::Release(Conn* conn, bool background) {
  // Left inside a transaction, the connection would make the next user's
  // writes part of it, never committed, and its lock would hold every other
  // writer back until they fail.
  const bool usable = conn->EndStrayTransaction();
  {
    std::lock_guard lock(mu_);
    if (usable) {
      idle_.push_back(conn);
    } else {
      std::erase_if(all_, [conn](const std::unique_ptr<Conn>& owned) { return owned.get() == conn; });
    }
    --lent_;
    if (background) --background_lent_;
  }
  // A background waiter may be behind a request waiter that cannot use what
  // came back, or the other way round: wake all and let each check.
  returned_.notify_all();
}

Pool::Lease::~Lease() {
  if (conn_ != nullptr) pool_.Release(conn_, background_);
}

Handle::Handle(Pool& pool) {
  auto lease = pool.Acquire();
  if (!lease) {
    error_ = lease.error();
    return;
  }
  lease_.emplace(std::move(*lease));
  conn_ = &**lease_;
}

Handle::Handle(Tx& tx) : conn_(&tx.conn()) {}

Result<Tx> Tx::Begin(Pool& pool, Mode mode) {
  if (mode == Mode::kDeferred) {
    // A deferred transaction takes the writer's turn per statement, like any
    // connection outside a transaction.
    auto lease = pool.Acquire();
    if (!lease) return std::unexpected(lease.error());
    Conn& conn = **lease;
    if (auto begun = conn.Exec("BEGIN"); !begun) return std::unexpected(begun.error());
    return Tx(pool, conn, std::move(*lease), false);
  }
  if (auto admitted = pool.TransactionBegins(); !admitted) return std::unexpected(admitted.error());
  // The turn first, then the writer connection that only the turn's holder
  // uses: a writer waiting for its turn holds no connection.
  if (!pool.turn_.Take(platform::CurrentWorkClass(),
                       std::chrono::steady_clock::now() + pool.options_.wait_timeout)) {
    pool.TransactionEnded();
    return Fail("database is locked", ErrorCode::kUnavailable);
  }
  Conn& conn = *pool.writer_;
  conn.in_transaction_ = true;
  if (auto begun = conn.Exec("BEGIN IMMEDIATE"); !begun) {
    conn.in_transaction_ = false;
    (void)conn.EndStrayTransaction();
    pool.turn_.Give();
    pool.TransactionEnded();
    return std::unexpected(begun.error());
  }
  return Tx(pool, conn, std::nullopt, true);
}

void Tx::End() {
  open_ = false;
  conn_->in_transaction_ = false;
  if (holds_turn_) {
    // The writer connection is the pool's own, never given back through a
    // lease: the same check here. A rollback that fails leaves nothing better
    // to do than to say so.
    (void)conn_->EndStrayTransaction();
    holds_turn_ = false;
    pool_->turn_.Give();
    pool_->TransactionEnded();
  }
}

Tx::~Tx() {
  if (open_) {
    (void)conn_->Exec("ROLLBACK");
    End();
  }
}

Result<> Tx::Commit() {
  auto done = conn_->Exec("COMMIT");
  if (!done) return std::unexpected(done.error());
  End();
  return {};
}

}  // namespace velmora::db
