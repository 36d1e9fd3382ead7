/*
 * Runs the server process against database files in different states and checks its log, its exit
 * status and the file it leaves behind. The helpers read columns, indexes and schema text through
 * the program's own pool, and the tests compare these with the declared tables or with an earlier
 * snapshot. Files are prepared before the server starts and inspected after it has stopped, so the
 * two do not hold the database at the same time.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "internal/db/connection.h"
#include "internal/db/record.h"
#include "internal/db/schema_step.h"
#include "internal/model/all_tables.h"
#include "internal/model/device.h"
#include "internal/text/format.h"
#include "tests/support/api_client.h"
#include "tests/support/server_process.h"
#include "tests/support/temp_dir.h"

namespace velmora::startup_e2e {
namespace {

// What SQLite reports about one column; default_value is empty when the column has no default.
struct ColumnShape {
  std::string type;
  bool not_null = false;
  std::string default_value;
  friend bool operator==(const ColumnShape&, const ColumnShape&) = default;
};

// Returns null after recording a failure, so a caller can stop before using the pool.
std::unique_ptr<db::Pool> OpenFile(const std::filesystem::path& path) {
  auto pool = db::Pool::Open(db::PoolOptions{.path = path.string()});
  EXPECT_TRUE(pool) << pool.error().message;
  return pool ? std::move(*pool) : nullptr;
}

std::map<std::string, ColumnShape> ColumnsOf(db::Pool& pool, const std::string& table) {
  std::map<std::string, ColumnShape> columns;
  auto conn = pool.Acquire();
  EXPECT_TRUE((*conn)->Query(
      "SELECT name, type, \"notnull\", coalesce(dflt_value, '') FROM pragma_table_info(?)",
      std::vector<db::Value>{table}, [&](const db::Row& row) {
        columns[row.Text(0)] = ColumnShape{row.Text(1), row.Int(2) != 0, row.Text(3)};
      }));
  return columns;
}

// Origin 'c' selects indexes made by CREATE INDEX and leaves out those SQLite creates itself for
// UNIQUE and PRIMARY KEY constraints.
std::set<std::string> IndexesOf(db::Pool& pool, const std::string& table, bool unique) {
  std::set<std::string> names;
  auto conn = pool.Acquire();
  EXPECT_TRUE((*conn)->Query("SELECT name FROM pragma_index_list(?) WHERE \"unique\" = ? AND "
                             "origin = 'c'",
                             std::vector<db::Value>{table, std::int64_t{unique ? 1 : 0}},
                             [&](const db::Row& row) { names.insert(row.Text(0)); }));
  return names;
}

// Joins the schema into one text in a fixed order, so two snapshots can be compared directly. The
// sql column is NULL for automatic indexes, and without coalesce the whole joined value would be
// NULL.
std::string SchemaText(db::Pool& pool) {
  std::string text;
  auto conn = pool.Acquire();
  EXPECT_TRUE((*conn)->Query("SELECT type || ' ' || name || ' ' || coalesce(sql, '') FROM "
                             "sqlite_master ORDER BY type, name",
                             {}, [&](const db::Row& row) { text += row.Text(0) + "\n"; }));
  return text;
}

TEST(StartupTest, FirstStartCreatesEveryTableAndASecondStartChangesNothing) {
  test::ServerProcess server;
  ASSERT_TRUE(server.Start()) << server.Stderr();
  server.Stop();
  const std::string log = server.Stderr();
  EXPECT_NE(log.find("Database migration completed."), std::string::npos) << log;
  EXPECT_NE(log.find("Database initialized successfully."), std::string::npos);
  EXPECT_NE(log.find("Successfully executed migration: internal/db/migrations/"
                     "010_add_alarm_retention_config.sql"),
            std::string::npos);
  EXPECT_EQ(log.find("SQL execution note"), std::string::npos) << log;

  auto pool = OpenFile(server.dir() / "velmora.db");
  ASSERT_TRUE(pool);
  const auto tables = model::AllTables();
  // Adding or removing a table means changing this number.
  ASSERT_EQ(tables.size(), 58u);
  for (const db::TableInfo* table : tables) {
    SCOPED_TRACE(table->name);
    const auto columns = ColumnsOf(*pool, table->name);
    // Equal counts, together with the lookup of each declared column below, rule out extra columns
    // as well as missing ones.
    ASSERT_EQ(columns.size(), table->columns.size());
    std::set<std::string> unique_want, plain_want;
    for (const auto& column : table->columns) {
      SCOPED_TRACE(column.name);
      ASSERT_TRUE(columns.contains(column.name));
      const ColumnShape& got = columns.at(column.name);
      // The key is checked for its type alone. SQLite makes a column an alias of the rowid just
      // when its type is exactly INTEGER, hence the exact comparison here and the case-insensitive
      // one below.
      if (column.flags & record::kPrimaryKey) {
        EXPECT_EQ(got.type, "INTEGER");
        continue;
      }
      EXPECT_TRUE(text::EqualFold(got.type, column.sql_type)) << got.type;
      EXPECT_EQ(got.not_null, (column.flags & record::kNotNull) != 0);
      // Compares whether a default exists, not its text, which SQLite may hold in another
      // spelling.
      EXPECT_EQ(got.default_value.empty(), column.default_value.empty());
      // Index names follow from table and column: column deleted_at of table devices gives
      // idx_devices_deleted_at. A column flagged both unique and indexed is expected to have the
      // unique index alone.
      const std::string index = "idx_" + table->name + "_" + column.name;
      if (column.flags & record::kUnique) unique_want.insert(index);
      else if (column.flags & record::kIndex) plain_want.insert(index);
    }
    for (const auto& index : table->indexes) plain_want.insert(index.name);
    EXPECT_EQ(IndexesOf(*pool, table->name, true), unique_want);
    EXPECT_EQ(IndexesOf(*pool, table->name, false), plain_want);
  }

  // A stored row shows that the second start keeps data as well as the schema.
  model::Device device;
  device.node_id = "node-keep";
  device.ip = "127.0.0.9";
  ASSERT_TRUE(db::Insert(*pool, device));
  const std::string before = SchemaText(*pool);
  // Closes this side's connections before the server opens the file again.
  pool.reset();

  ASSERT_TRUE(server.Start()) << server.Stderr();
  server.Stop();
  pool = OpenFile(server.dir() / "velmora.db");
  EXPECT_EQ(SchemaText(*pool), before);
  auto kept = db::Find<model::Device>(*pool);
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_EQ((*kept)[0].node_id, "node-keep");
}

// Each row's first column, from a copy of velmora.db alone (no -wal, no -shm).
std::vector<std::string> FirstColumnInCopyOf(const std::filesystem::path& dir,
                                             const std::string& sql) {
  test::TempDir elsewhere;
  // Leaves the write-ahead log behind on purpose: a change still waiting there would be absent
  // from the copy, so the check proves that the stop moved it into the main file.
  std::filesystem::copy_file(dir / "velmora.db", elsewhere.path() / "velmora.db");
  std::vector<std::string> values;
  auto pool = OpenFile(elsewhere.path() / "velmora.db");
  if (!pool) return values;
  auto conn = pool->Acquire();
  EXPECT_TRUE(conn);
  if (!conn) return values;
  EXPECT_TRUE((*conn)->Query(sql, {}, [&](const db::Row& row) { values.push_back(row.Text(0)); }));
  return values;
}

// A migration file that fails in a way a hand-written one can: after its own
// BEGIN, or with a statement that never ends. Its note line follows, start-up
// goes on, and the writes made afterwards are all in the file after a stop.
TEST(StartupTest, AFailingMigrationIsNotedAndLeavesNoTransactionOpenForLaterWrites) {
  // The recursion has no end condition, so count(*) cannot finish and the server has to interrupt
  // it.
  constexpr std::string_view kEndless =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT count(*) FROM c;";
  // rolled_back is true for the scripts that open a transaction and fail before their COMMIT; the
  // bare endless query leaves none open.
  const struct {
    std::string_view name;
    std::string script;
    std::string_view error;  // the engine's part of the note line
    bool rolled_back;
  } kCases[] = {
      {"the schema step made the column already",
       "BEGIN; ALTER TABLE devices ADD COLUMN snr real; COMMIT;", "duplicate column name: snr",
       true},
      {"a statement that never ends", std::string(kEndless),
       "statement stopped after running 30000 ms: interrupted", false},
      {"a statement that never ends, after a change in its transaction",
       "BEGIN; CREATE TABLE half_done (x integer); " + std::string(kEndless) + " COMMIT;",
       "statement stopped after running 30000 ms: interrupted", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The endless statements run for 30 seconds before they are interrupted, so start-up gets a
    // longer limit.
    test::ServerProcess server(test::ServerOptions{.start_timeout = std::chrono::seconds(120)});
    const std::filesystem::path file = server.dir() / "internal/db/migrations/add_snr_fields.sql";
    // The stream is a temporary, closed at the end of this statement, so the script is on disk
    // before the server starts.
    std::ofstream(file, std::ios::trunc) << c.script << "\n";
    ASSERT_TRUE(server.Start()) << server.Stderr();

    std::vector<std::string> registered;
    // Each registration is a separate write after the failed script. Were a connection still
    // inside the old transaction, such writes could be blocked by its lock or lost when it closed.
    for (int i = 0; i < 12; ++i) {
      registered.push_back(text::Format("after-migration-%d", i));
      test::ApiClient api;
      const auto reply = api.Post("/api/auth/register",
                                  text::Format(R"({"username":"%s","password":"after-pass-1"})",
                                               registered.back()));
      ASSERT_EQ(reply.status, 200) << reply.body;
    }
    test::ApiClient api;
    ASSERT_TRUE(api.RegisterAndLogin(registered.front(), "after-pass-1"));
    const auto node =
        api.Post("/api/nodes", R"({"node_id":"after-migration","name":"kept","type":"relay"})");
    ASSERT_EQ(node.status, 200) << node.body;

    ASSERT_EQ(kill(server.pid(), SIGTERM), 0);
    // SIGTERM is 15 on Linux, so the expected status is 143.
    EXPECT_EQ(server.WaitExit(std::chrono::seconds(30)), 128 + SIGTERM);
    const std::string log = server.Stderr();
    const std::string path = "internal/db/migrations/add_snr_fields.sql";
    const auto running = log.find("Running migration: " + path);
    // The line end is part of the search, so the note must finish with exactly this error.
    const auto note =
        log.find(text::Format("SQL execution note for add_snr_fields.sql: %s\n", c.error));
    const auto done = log.find("Successfully executed migration: " + path);
    ASSERT_NE(running, std::string::npos) << log;
    ASSERT_NE(note, std::string::npos) << log;
    // The success line is written even for a script that failed; the note between the two lines is
    // what tells them apart.
    ASSERT_NE(done, std::string::npos) << log;
    EXPECT_LT(running, note);
    EXPECT_LT(note, done);
    EXPECT_NE(log.find("Successfully executed migration: internal/db/migrations/"
                       "010_add_alarm_retention_config.sql"),
              std::string::npos);
    // Compares two truth values: the rollback message must appear in the cases that expect it and
    // be absent in the other.
    EXPECT_EQ(log.find("A database connection came back inside an open transaction: rolled back") !=
                  std::string::npos,
              c.rolled_back)
        << log;
    EXPECT_EQ(log.find("database is locked"), std::string::npos) << log;
    EXPECT_EQ(server.Stdout().find("database is locked"), std::string::npos);

    // Ids grow with each insert, so equal lists mean that no registration was lost or reordered.
    // The login above reuses the first name and must not add a row.
    EXPECT_EQ(FirstColumnInCopyOf(server.dir(), "SELECT username FROM users ORDER BY id"), registered);
    EXPECT_EQ(FirstColumnInCopyOf(server.dir(), "SELECT node_id FROM nodes"),
              std::vector<std::string>{"after-migration"});
    // The table was created inside the interrupted transaction, so the rollback must have removed
    // it too.
    EXPECT_EQ(FirstColumnInCopyOf(server.dir(),
                                  "SELECT name FROM sqlite_master WHERE name = 'half_done'"),
              std::vector<std::string>{});
  }
}

TEST(StartupTest, AnOlderFileGainsMissingColumnsAndKeepsItsRows) {
  test::ServerProcess server;
  {
    // The inner block closes the connection and the pool before the server opens the file.
    auto pool = OpenFile(server.dir() / "velmora.db");
    auto conn = pool->Acquire();
    ASSERT_TRUE((*conn)->ExecScript(
        "CREATE TABLE devices (id integer PRIMARY KEY AUTOINCREMENT, node_id text NOT NULL, "
        "name text NOT NULL);"
        "INSERT INTO devices (node_id, name) VALUES ('old-node', 'old device');"));
  }
  ASSERT_TRUE(server.Start()) << server.Stderr();
  server.Stop();
  auto pool = OpenFile(server.dir() / "velmora.db");
  const auto columns = ColumnsOf(*pool, "devices");
  EXPECT_TRUE(columns.contains("description"));
  EXPECT_TRUE(columns.contains("board_type"));
  // The old row had no board_type, so the upgrade has to give it a value to satisfy NOT NULL.
  EXPECT_TRUE(columns.at("board_type").not_null);
  auto rows = db::Find<model::Device>(*pool);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].name, "old device");
  EXPECT_EQ((*rows)[0].board_type, "");
}

TEST(StartupTest, ADatabaseFileThatCannotBeCreatedEndsTheProcess) {
  test::ServerProcess server;
  // A directory where the file should be: the file can be neither created nor opened.
  std::filesystem::create_directory(server.dir() / "velmora.db");
  EXPECT_FALSE(server.Start());
  EXPECT_EQ(server.WaitExit(std::chrono::seconds(10)), 1);
  const std::string log = server.Stderr();
  EXPECT_NE(log.find("Failed to initialize database: "), std::string::npos) << log;
  // The process must end before it reaches the point of serving requests.
  EXPECT_EQ(log.find("Starting server"), std::string::npos);
}

TEST(StartupTest, AFrontEndWithoutPagesEndsStartUp) {
  test::ServerProcess server(test::ServerOptions{.copy_static = false});
  // The directory exists but is empty, so start-up fails on the missing pages and not on a missing
  // directory.
  std::filesystem::create_directory(server.dir() / "static");
  EXPECT_FALSE(server.Start());
  EXPECT_NE(server.WaitExit(std::chrono::seconds(10)), 0);
  EXPECT_NE(server.Stderr().find(".html"), std::string::npos) << server.Stderr();
}

}  // namespace
}  // namespace velmora::startup_e2e
