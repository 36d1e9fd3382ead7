/*
 * Tests the connection pool on a real database file: how connections and the turn to write are
 * shared out and refused, and when the write-ahead log (WAL) is brought back into the file. Each
 * test opens the pool with limits of its own in a fresh directory, short where a refusal is
 * expected and long where a wait should succeed. Tests with several threads poll the pool until it
 * reaches a known state instead of sleeping. A thread's work counts as background while a
 * WorkClassScope of that class lives on it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/db/connection.h"
#include "internal/platform/work_class.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace velmora::db {
namespace {

using namespace std::chrono_literals;
using platform::WorkClass;
using platform::WorkClassScope;

// Waits up to 30 s for `done`; the deadline only fails the test.
template <class F>
bool Eventually(F done) {
  return test::Eventually(done, 30s, 1ms);
}

class PoolTest : public ::testing::Test {
 protected:
  // Replaces any path in the options with one in the test's own directory. The lease used to
  // create the table goes back when this returns, so a test starts with nothing lent.
  void Open(PoolOptions options) {
    options.path = (dir_.path() / "test.db").string();
    auto pool = Pool::Open(options);
    ASSERT_TRUE(pool) << pool.error().message;
    pool_ = std::move(*pool);
    auto lease = pool_->Acquire();
    ASSERT_TRUE(lease);
    ASSERT_TRUE((*lease)->Exec("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT)"));
  }

  // Declared before the pool, so the pool is destroyed before the directory is.
  test::TempDir dir_;
  std::unique_ptr<Pool> pool_;
};

TEST_F(PoolTest, AcquireFailsClearlyAtItsDeadlineWhenEveryConnectionIsLent) {
  Open({.max_connections = 2, .background_connections = 1, .wait_timeout = 50ms});
  std::vector<Pool::Lease> held;
  // Requests may use the background share as well: 2 + 1 = 3 leases succeed, and only the fourth
  // call is refused.
  for (int i = 0; i < 3; ++i) {
    auto lease = pool_->Acquire();
    ASSERT_TRUE(lease) << i;
    held.push_back(std::move(*lease));
  }
  auto refused = pool_->Acquire();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::kUnavailable);
  EXPECT_EQ(refused.error().message, "database busy: no connection free within 50 ms");

  held.pop_back();  // one comes back: the next caller gets it
  EXPECT_TRUE(pool_->Acquire());
}

TEST_F(PoolTest, BackgroundWorkCannotTakeTheConnectionsOfRequests) {
  Open({.max_connections = 2, .background_connections = 1, .wait_timeout = 50ms});
  std::optional<Pool::Lease> background_lease;
  std::optional<Error> second_background;
  // The scope needs a thread of its own, so that the checks after the join run as foreground work.
  // The optionals carry the lease and the error out of the thread; the lease must outlive it to
  // stay counted.
  std::thread([&] {
    const WorkClassScope background(WorkClass::kBackground);
    auto first = pool_->Acquire();
    ASSERT_TRUE(first);
    background_lease.emplace(std::move(*first));
    // Two connections are still free at this point, but the background share of one is used up.
    auto second = pool_->Acquire();
    ASSERT_FALSE(second);
    second_background = second.error();
  }).join();
  ASSERT_TRUE(second_background);
  EXPECT_EQ(second_background->code, ErrorCode::kUnavailable);
  // Both connections of requests are still there.
  auto first = pool_->Acquire();
  auto second = pool_->Acquire();
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
  // One lease of the background thread and two of the requests.
  EXPECT_EQ(pool_->LentCount(), 3u);
}

TEST_F(PoolTest, TransactionReadsAndWritesOnItsOwnConnectionWhileThePoolIsExhausted) {
  Open({.max_connections = 1, .background_connections = 0, .wait_timeout = 50ms});
  auto only = pool_->Acquire();
  ASSERT_TRUE(only);
  ASSERT_FALSE(pool_->Acquire());  // exhausted

  // Begins although the only lease is out: a transaction runs on the writer connection, which is
  // not among those lent.
  auto tx = Tx::Begin(*pool_);
  ASSERT_TRUE(tx) << tx.error().message;
  const std::string name = "first";
  ASSERT_TRUE(tx->conn().Exec("INSERT INTO items (name) VALUES (?)", std::vector<Value>{name}));
  std::int64_t count = -1;
  Handle in_tx(*tx);  // a lookup through the transaction leases nothing
  ASSERT_EQ(in_tx.conn(), &tx->conn());
  ASSERT_TRUE(in_tx.conn()->Query("SELECT count(*) FROM items", {},
                                  [&](const Row& row) { count = row.Int(0); }));
  // The transaction sees its own insert before the commit.
  EXPECT_EQ(count, 1);
  ASSERT_TRUE(tx->Commit());
  // The one counted is the lease taken at the start; the transaction added none.
  EXPECT_EQ(pool_->LentCount(), 1u);

  ASSERT_TRUE((*only)->Query("SELECT count(*) FROM items", {},
                             [&](const Row& row) { count = row.Int(0); }));
  EXPECT_EQ(count, 1);
}

TEST_F(PoolTest, WriterWaitingForItsTurnHoldsNoConnectionAndFailsAtItsDeadline) {
  Open({.max_connections = 1, .background_connections = 0, .wait_timeout = 200ms});
  auto holder = Tx::Begin(*pool_);
  ASSERT_TRUE(holder);
  std::optional<Error> refused;
  // A value that a pool of one connection cannot report, so it cannot pass for a real reading.
  std::size_t lent_while_waiting = 99;
  std::thread waiter([&] {
    auto tx = Tx::Begin(*pool_);
    if (!tx) refused = tx.error();
  });
  ASSERT_TRUE(Eventually([&] { return pool_->WaitingWriterCount() == 1; }));
  // Has to be read before the waiter's 200 ms run out, while it still stands in the queue.
  lent_while_waiting = pool_->LentCount();
  // A reader still gets the pool's one connection meanwhile.
  EXPECT_TRUE(pool_->Acquire());
  waiter.join();
  // Neither the open transaction nor the waiting one counts as lent. The join above also makes it
  // sound to read what the thread wrote without a lock.
  EXPECT_EQ(lent_while_waiting, 0u);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->code, ErrorCode::kUnavailable);
  EXPECT_EQ(refused->message, "database is locked");
  EXPECT_EQ(pool_->WaitingWriterCount(), 0u);
  EXPECT_TRUE(holder->Commit());
  EXPECT_TRUE(Tx::Begin(*pool_));  // the turn is free again
}

TEST_F(PoolTest, WaitingRequestsWriteBeforeWaitingBackgroundWork) {
  Open({.max_connections = 4, .background_connections = 2, .wait_timeout = 30s});
  auto holder = Tx::Begin(*pool_);
  ASSERT_TRUE(holder);
  std::mutex mu;
  std::vector<std::string> order;
  auto writer = [&](WorkClass work_class, std::string name) {
    return std::thread([&, work_class, name] {
      const WorkClassScope scope(work_class);
      auto tx = Tx::Begin(*pool_);
      ASSERT_TRUE(tx) << tx.error().message;
      {
        // The name is added while the transaction is still open, so the list follows the order in
        // which the turns were given.
        std::lock_guard lock(mu);
        order.push_back(name);
      }
      EXPECT_TRUE(tx->Commit());
    });
  };
  std::thread background1 = writer(WorkClass::kBackground, "background 1");
  // Each writer is seen in the queue before the next one starts, which fixes the order of arrival:
  // background 1, background 2, request. The order expected at the end therefore shows the request
  // overtaking both, and the background writers keeping their places.
  ASSERT_TRUE(Eventually([&] { return pool_->WaitingWriterCount() == 1; }));
  std::thread background2 = writer(WorkClass::kBackground, "background 2");
  ASSERT_TRUE(Eventually([&] { return pool_->WaitingWriterCount() == 2; }));
  std::thread request = writer(WorkClass::kForeground, "request");
  ASSERT_TRUE(Eventually([&] { return pool_->WaitingWriterCount() == 3; }));
  ASSERT_TRUE(holder->Commit());
  background1.join();
  background2.join();
  request.join();
  EXPECT_EQ(order, (std::vector<std::string>{"request", "background 1", "background 2"}));
}

TEST_F(PoolTest, WriteOutsideATransactionWaitsForTheTurnAndFailsClearly) {
  Open({.max_connections = 2, .background_connections = 0, .wait_timeout = 50ms});
  auto holder = Tx::Begin(*pool_);
  ASSERT_TRUE(holder);
  // Leasing a connection does not wait for the writer; only the insert below does, and it gives up
  // after 50 ms.
  auto lease = pool_->Acquire();
  ASSERT_TRUE(lease);
  const std::string name = "late";
  auto refused = (*lease)->Exec("INSERT INTO items (name) VALUES (?)", std::vector<Value>{name});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "database is locked");
  ASSERT_TRUE(holder->Commit());
  // The same lease works again once the turn is free, so the refusal did no harm to the
  // connection.
  EXPECT_TRUE((*lease)->Exec("INSERT INTO items (name) VALUES (?)", std::vector<Value>{name}));
}

// A missing WAL counts as 0 bytes, the same as one cut to nothing; both mean that no rows wait in
// it.
std::uintmax_t WalBytes(const std::filesystem::path& db) {
  std::error_code error;
  const auto size = std::filesystem::file_size(db.string() + "-wal", error);
  return error ? 0 : size;
}

// The rows of items in a copy of the file alone, without its WAL; -1 when
// the copy cannot be read.
std::int64_t ItemsInCopyOf(const std::filesystem::path& db) {
  test::TempDir elsewhere;
  // Only the main file is copied, so rows that are committed but still in the WAL are missing from
  // the count.
  std::filesystem::copy_file(db, elsewhere.path() / "copy.db");
  auto copy = Pool::Open({.path = (elsewhere.path() / "copy.db").string()});
  if (!copy) {
    ADD_FAILURE() << copy.error().message;
    return -1;
  }
  auto lease = (*copy)->Acquire();
  std::int64_t rows = -1;
  EXPECT_TRUE(lease && (*lease)->Query("SELECT count(*) FROM items", {},
                                       [&](const Row& row) { rows = row.Int(0); }));
  return rows;
}

TEST_F(PoolTest, AfterAQuietSpellTheFileAloneHoldsEveryCommittedRow) {
  Open({.wal = {.quiet_delay = 50ms}});
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(InTransaction(*pool_, [&](Tx& tx) -> Result<> {
      auto done = tx.conn().Exec("INSERT INTO items (name) VALUES (?)",
                                 std::vector<Value>{"row " + std::to_string(i)});
      if (!done) return std::unexpected(done.error());
      return {};
    }));
  }
  const auto path = dir_.path() / "test.db";
  // The writes have stopped, so the quiet delay of 50 ms can run out and set the checkpoint off.
  ASSERT_TRUE(Eventually([&] { return WalBytes(path) == 0; })) << WalBytes(path);
  // An empty WAL alone would not show where its rows went; five rows in the copy prove that they
  // reached the file.
  EXPECT_EQ(ItemsInCopyOf(path), 5);
}

TEST_F(PoolTest, ALongWalIsCheckedInAndStartedOverWhileWritesGoOn) {
  // No quiet spell comes: only the length of the WAL sets the checkpoint off.
  Open({.wal = {.checkpoint_pages = 20, .quiet_delay = 1h, .size_limit_bytes = 0}});
  const auto path = dir_.path() / "test.db";
  auto lease = pool_->Acquire();
  ASSERT_TRUE(lease);
  // Each row holds 4000 random bytes as 8000 hex digits, close to two pages of 4096 bytes.
  const auto write = [&] {
    return (*lease)->Exec("INSERT INTO items (name) VALUES (hex(randomblob(4000)))").has_value();
  };
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(write());
  // Some 400 pages were written; once the WAL started over it holds a few.
  constexpr std::uintmax_t kFewPages = 60 * 4096;
  // Every look writes another row, because SQLite starts a WAL over only when a write follows a
  // complete checkpoint. The bound is 60 * 4096 = 245760 bytes, against some 1.6 million written
  // by the loop.
  EXPECT_TRUE(Eventually([&] { return write() && WalBytes(path) < kFewPages; })) << WalBytes(path);
}

// The pool has a single connection, so each Acquire gets the one that the script left inside its
// transaction.
TEST_F(PoolTest, AConnectionGivenBackInsideATransactionIsRolledBackAndServesTheNextWrite) {
  Open({.max_connections = 1, .background_connections = 0, .wait_timeout = 200ms});
  const struct {
    std::string_view name;
    std::string_view script;
  } kCases[] = {
      {"a script that failed after its BEGIN",
       "BEGIN; INSERT INTO items (name) VALUES ('half'); INSERT INTO missing VALUES (1); COMMIT;"},
      {"a transaction its user never ended", "BEGIN; INSERT INTO items (name) VALUES ('half');"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    {
      // The inner block gives the lease back with the transaction still open. In the first case
      // the insert into a missing table stops the script before its COMMIT is reached.
      auto lease = pool_->Acquire();
      ASSERT_TRUE(lease);
      (void)(*lease)->ExecScript(c.script);
    }
    // The one connection again: its write commits, and a transaction on the
    // writer connection finds no lock held against it.
    auto lease = pool_->Acquire();
    ASSERT_TRUE(lease);
    ASSERT_TRUE((*lease)->Exec("INSERT INTO items (name) VALUES ('kept')"));
    // If the returned connection still held its write lock, this transaction would be refused
    // after 200 ms.
    ASSERT_TRUE(InTransaction(*pool_, [&](Tx& tx) -> Result<> {
      auto done = tx.conn().Exec("INSERT INTO items (name) VALUES ('kept too')");
      if (!done) return std::unexpected(done.error());
      return {};
    }));
  }
  auto lease = pool_->Acquire();
  std::vector<std::string> names;
  ASSERT_TRUE((*lease)->Query("SELECT name FROM items ORDER BY id", {},
                              [&](const Row& row) { names.push_back(row.Text(0)); }));
  // Two cases with two kept rows each; a "half" in the list would mean that an abandoned
  // transaction was committed.
  EXPECT_EQ(names, (std::vector<std::string>{"kept", "kept too", "kept", "kept too"}));
}

TEST_F(PoolTest, AScriptStatementPastItsLimitIsInterruptedAndTheRestOfTheScriptSkipped) {
  Open({});
  auto lease = pool_->Acquire();
  ASSERT_TRUE(lease);
  // The recursive query has no end of its own, so only the 50 ms limit can stop it. Without a
  // BEGIN each statement commits by itself, which is why "before" survives the interruption.
  auto done = (*lease)->ExecScript(
      "INSERT INTO items (name) VALUES ('before');"
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c;"
      "INSERT INTO items (name) VALUES ('after');",
      50ms);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message, "statement stopped after running 50 ms: interrupted");
  // A statement that ends in time is not cut by a limit set before.
  ASSERT_TRUE((*lease)->ExecScript("INSERT INTO items (name) VALUES ('later')", 10s));
  std::vector<std::string> names;
  ASSERT_TRUE((*lease)->Query("SELECT name FROM items ORDER BY id", {},
                              [&](const Row& row) { names.push_back(row.Text(0)); }));
  EXPECT_EQ(names, (std::vector<std::string>{"before", "later"}));
}

TEST_F(PoolTest, CloseForExitRefusesNewWorkLetsTheWorkInFlightEndAndChecksTheWalIn) {
  // With a quiet delay of an hour no quiet spell empties the WAL during the test, so that is left
  // to the close.
  Open({.wal = {.quiet_delay = 1h}});
  const auto path = dir_.path() / "test.db";
  std::optional<Pool::Lease> in_flight;
  {
    auto lease = pool_->Acquire();
    ASSERT_TRUE(lease);
    in_flight.emplace(std::move(*lease));
  }
  ASSERT_TRUE((*in_flight)->Exec("INSERT INTO items (name) VALUES ('first')"));
  // Makes sure there is something to check in; otherwise the 0 bytes expected at the end would
  // prove nothing.
  ASSERT_GT(WalBytes(path), 0u);

  std::optional<Result<>> closed;
  std::atomic<bool> finished = false;
  // The close waits for the lease in flight, which this test gives back later, so it needs a
  // thread of its own.
  std::thread closing([&] {
    closed = pool_->CloseForExit(30s);
    finished = true;
  });
  // New work is refused at once, while the lease in flight still writes.
  ASSERT_TRUE(Eventually([&] {
    // A lease won before the close takes effect goes back at the end of the look, so the polling
    // itself keeps nothing in flight.
    auto refused = pool_->Acquire();
    return !refused && refused.error().message == "database closed: the server is stopping";
  }));
  auto tx = Tx::Begin(*pool_);
  ASSERT_FALSE(tx);
  EXPECT_EQ(tx.error().code, ErrorCode::kUnavailable);
  ASSERT_TRUE((*in_flight)->Exec("INSERT INTO items (name) VALUES ('in flight')"));
  // The close must still be waiting, since the lease is not given back until the next line.
  EXPECT_FALSE(finished);
  in_flight.reset();
  closing.join();
  ASSERT_TRUE(closed.has_value());
  EXPECT_TRUE(*closed) << closed->error().message;
  EXPECT_EQ(WalBytes(path), 0u);
  // The row from before the close and the one written during it are both in the file alone.
  EXPECT_EQ(ItemsInCopyOf(path), 2);
}

TEST_F(PoolTest, CloseForExitFailsWhenTheWorkInFlightOutlastsItsBound) {
  Open({.wal = {.quiet_delay = 1h, .drain_wait = 20ms}});
  // Stays open until the test ends, so the close cannot see the writes finish and has to give up
  // at its bound of 20 ms.
  auto tx = Tx::Begin(*pool_);
  ASSERT_TRUE(tx);
  ASSERT_TRUE(tx->conn().Exec("INSERT INTO items (name) VALUES ('open')"));
  auto closed = pool_->CloseForExit(20ms);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message, "writes still in flight 20 ms after the stop began");
}

}  // namespace
}  // namespace velmora::db
