// A fixture over a fresh database with every table of the system, with a
// raw look at what the file holds.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/db/connection.h"
#include "tests/support/temp_database.h"

namespace velmora::model {

class ModelDatabaseTest : public ::testing::Test {
 protected:
  db::Pool& pool() { return database_.pool(); }

  // Every row of `sql`, each as the texts of its columns ("NULL" for null).
  std::vector<std::vector<std::string>> Rows(const std::string& sql,
                                             std::vector<db::Value> params = {}) {
    std::vector<std::vector<std::string>> rows;
    auto lease = pool().Acquire();
    EXPECT_TRUE(lease);
    if (!lease) return rows;
    auto done = (*lease)->Query(sql, params, [&](const db::Row& row) {
      auto& texts = rows.emplace_back();
      for (int i = 0; i < row.size(); ++i) texts.push_back(row.IsNull(i) ? "NULL" : row.Text(i));
    });
    EXPECT_TRUE(done) << sql << ": " << (done ? "" : done.error().message);
    return rows;
  }

  // The first column of the first row, or "" when there is none.
  std::string Scalar(const std::string& sql) {
    const auto rows = Rows(sql);
    return rows.empty() || rows[0].empty() ? std::string() : rows[0][0];
  }

 private:
  test::TempDatabase database_;
};

}  // namespace velmora::model
