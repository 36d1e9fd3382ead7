// A fresh database file in a temporary directory with every table of the
// system created, removed when the object ends. Header-only, so that only the
// tests that use it need the record layer linked in.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "internal/db/connection.h"
#include "internal/db/schema_step.h"
#include "internal/model/all_tables.h"
#include "tests/support/temp_dir.h"

namespace velmora::test {

class TempDatabase {
 public:
  TempDatabase() {
    auto pool = db::Pool::Open({.path = (dir_.path() / "test.db").string()});
    if (!pool) throw std::runtime_error("open test database: " + pool.error().message);
    pool_ = std::move(*pool);
    if (auto migrated = db::MigrateSchema(*pool_, model::AllTables()); !migrated) {
      throw std::runtime_error("migrate test database: " + migrated.error().message);
    }
  }

  db::Pool& pool() { return *pool_; }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;  // declared first: the pool closes before the directory goes
  std::unique_ptr<db::Pool> pool_;
};

}  // namespace velmora::test
