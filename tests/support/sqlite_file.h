// A database file opened with the sqlite3 library alone, as another program
// would: to prepare files of earlier schemas and to read back what the server
// left in them. Header-only, so that only the tests that use it need sqlite3.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace velmora::test {

class SqliteFile {
 public:
  explicit SqliteFile(const std::filesystem::path& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &handle_), SQLITE_OK) << path;
  }
  ~SqliteFile() { sqlite3_close(handle_); }
  SqliteFile(const SqliteFile&) = delete;
  SqliteFile& operator=(const SqliteFile&) = delete;

  // The engine's error text; empty when the statements ran.
  std::string TryExec(const std::string& sql) {
    char* message = nullptr;
    const int done = sqlite3_exec(handle_, sql.c_str(), nullptr, nullptr, &message);
    std::string error = done == SQLITE_OK ? "" : (message ? message : "failed");
    sqlite3_free(message);
    return error;
  }
  void Exec(const std::string& sql) { EXPECT_EQ(TryExec(sql), "") << sql; }

  // Each row as its columns joined by "|", NULL written as NULL.
  std::vector<std::string> Rows(const std::string& sql) {
    std::vector<std::string> rows;
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(handle_, sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
        << sqlite3_errmsg(handle_) << "\n" << sql;
    while (statement && sqlite3_step(statement) == SQLITE_ROW) {
      std::string line;
      for (int i = 0; i < sqlite3_column_count(statement); ++i) {
        const auto* text = sqlite3_column_text(statement, i);
        line += (i ? "|" : "") + (text ? std::string(reinterpret_cast<const char*>(text)) : "NULL");
      }
      rows.push_back(line);
    }
    sqlite3_finalize(statement);
    return rows;
  }

  // Every definition of the file and every row of each of its tables.
  std::vector<std::string> Everything() {
    std::vector<std::string> all =
        Rows("SELECT type, name, tbl_name, coalesce(sql, '') FROM sqlite_master ORDER BY type, name");
    for (const std::string& table :
         Rows("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
      all.push_back("rows of " + table);
      for (std::string& row : Rows("SELECT * FROM \"" + table + "\" ORDER BY rowid")) {
        all.push_back(std::move(row));
      }
    }
    return all;
  }

 private:
  sqlite3* handle_ = nullptr;
};

}  // namespace velmora::test
