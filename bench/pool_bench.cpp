// The pool's own cost per database operation, in process on a temporary
// file: a lease with one indexed read, a write outside a transaction, and a
// BEGIN IMMEDIATE transaction with one insert, each from 1 and 8 threads.
// Built from the same source against two commits, it times a change to the
// pool A/B (bench/pool_ab.sh).
//
//   cmake -S . -B build -DVELMORA_BENCH=ON && ninja -C build pool_bench
//   build/bench/pool_bench
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "internal/db/connection.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace velmora;

struct Shared {
  Shared() {
    auto opened = db::Pool::Open({.path = (dir.path() / "bench.db").string()});
    if (!opened) throw std::runtime_error(opened.error().message);
    pool = std::move(*opened);
    auto lease = pool->Acquire();
    if (!lease) throw std::runtime_error(lease.error().message);
    if (!(*lease)->ExecScript("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT);"
                              "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                              "LIMIT 1000) INSERT INTO items (name) SELECT 'item ' || x FROM c;")) {
      throw std::runtime_error("fill");
    }
  }
  test::TempDir dir;
  std::unique_ptr<db::Pool> pool;
};

Shared& Fixture() {
  static Shared shared;
  return shared;
}

void BM_LeaseAndRead(benchmark::State& state) {
  db::Pool& pool = *Fixture().pool;
  std::int64_t id = state.thread_index() + 1;
  for (auto _ : state) {
    auto lease = pool.Acquire();
    if (!lease) throw std::runtime_error(lease.error().message);
    std::string name;
    (void)(*lease)->Query("SELECT name FROM items WHERE id = ?", std::vector<db::Value>{id},
                          [&](const db::Row& row) { name = row.Text(0); });
    benchmark::DoNotOptimize(name);
    id = id % 1000 + 1;
  }
}
BENCHMARK(BM_LeaseAndRead)->Threads(1)->Threads(8)->UseRealTime();

void BM_WriteOutsideATransaction(benchmark::State& state) {
  db::Pool& pool = *Fixture().pool;
  for (auto _ : state) {
    auto lease = pool.Acquire();
    if (!lease) throw std::runtime_error(lease.error().message);
    (void)(*lease)->Exec("UPDATE items SET name = name WHERE id = ?",
                         std::vector<db::Value>{std::int64_t{state.thread_index() + 1}});
  }
}
BENCHMARK(BM_WriteOutsideATransaction)->Threads(1)->Threads(8)->UseRealTime();

void BM_TransactionWithOneInsert(benchmark::State& state) {
  db::Pool& pool = *Fixture().pool;
  for (auto _ : state) {
    auto done = db::InTransaction(pool, [](db::Tx& tx) -> Result<> {
      auto inserted = tx.conn().Exec("INSERT INTO items (name) VALUES ('bench')");
      if (!inserted) return std::unexpected(inserted.error());
      return {};
    });
    if (!done) throw std::runtime_error(done.error().message);
  }
}
BENCHMARK(BM_TransactionWithOneInsert)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
