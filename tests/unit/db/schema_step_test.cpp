#include "internal/db/schema_step.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/db/record.h"
#include "internal/model/all_tables.h"
#include "internal/model/config.h"
#include "internal/text/format.h"
#include "tests/support/temp_dir.h"

namespace velmora {
namespace db {
namespace {

struct Account : record::Model {
  std::string username;
  std::string email;
  std::string status;
  bool enabled = false;
  std::int64_t level = 0;
};

// Serves as the second table of a step, whose unique code can be made to fail after accounts has
// been handled.
struct Badge : record::Model {
  std::string code;
};

// A record keyed by a column other than id.
struct Setting {
  // Has neither the base class nor an id, so an id column found in its table is one the record
  // does not declare.
  std::uint64_t device_id = 0;
  std::string value;
};

}  // namespace
}  // namespace db

template <>
struct record::Schema<db::Badge> {
  using R = db::Badge;
  static constexpr std::string_view kTable = "badges";
  static constexpr auto kFields = Fields<R>(ModelFields<R>(), Column{&R::code, "code", "text", kUnique});
};

template <>
struct record::Schema<db::Setting> {
  using R = db::Setting;
  static constexpr std::string_view kTable = "settings";
  static constexpr auto kFields = Fields<R>(Column{&R::device_id, "device_id", "integer", kPrimaryKey},
                                            Column{&R::value, "value", "text"});
};

template <>
struct record::Schema<db::Account> {
  using R = db::Account;
  static constexpr std::string_view kTable = "accounts";
  // These entries and kCurrentTable describe the same table and have to be changed together.
  // Otherwise the cases meant to match would be rebuilt, and the others would differ in more than
  // the one piece they test.
  static constexpr auto kFields = Fields<R>(
      ModelFields<R>(),
      Column{&R::username, "username", "text", kNotNull | kUnique},
      Column{&R::email, "email", "text"},
      Column{&R::status, "status", "text", 0, "active"},
      Column{&R::enabled, "enabled", "numeric", 0, "true"},
      Column{&R::level, "level", "integer", kNotNull, "100"});
};

namespace db {
namespace {


// The accounts table as the declarations make it, with a column, an index, a
// trigger and a view of a later schema beside it.
constexpr std::string_view kCurrentTable =
    "CREATE TABLE `accounts` (`id` integer PRIMARY KEY AUTOINCREMENT,`created_at` datetime,"
    "`updated_at` datetime,`deleted_at` datetime,`username` text NOT NULL,`email` text,"
    "`status` text DEFAULT 'active',`enabled` numeric DEFAULT 1,"
    "`level` integer NOT NULL DEFAULT 100,`later` text DEFAULT 'x, y' CHECK (later <> 'bad'))";
// The first two indexes are declared ones, the rest belongs to the later schema. The trigger and
// the view refer to accounts by name, so a rebuild that drops the table has to leave both working.
// later_log comes before the trigger that writes to it.
constexpr std::string_view kLaterPieces =
    "CREATE UNIQUE INDEX `idx_accounts_username` ON `accounts`(`username`);"
    "CREATE INDEX `idx_accounts_deleted_at` ON `accounts`(`deleted_at`);"
    "CREATE INDEX later_index ON accounts(later);"
    "CREATE TABLE later_log (what text);"
    "CREATE TRIGGER later_trigger AFTER UPDATE ON accounts BEGIN "
    "INSERT INTO later_log VALUES (new.username); END;"
    "CREATE VIEW later_view AS SELECT username, later FROM accounts;";
// Row 9 is inserted and deleted so that the highest id given (9) is above the highest one present
// (5). The email '42' turns into a number in an integer column and has to come back as the text
// 42, while 'a@x' stays text in either.
constexpr std::string_view kRows =
    "INSERT INTO accounts (id, username, email, level, later) VALUES (3, 'ann', 'a@x', 7, 'kept');"
    "INSERT INTO accounts (id, username, email, later) VALUES (9, 'bob', NULL, 'also');"
    "DELETE FROM accounts WHERE id = 9;"
    "INSERT INTO accounts (id, username, email, later) VALUES (5, 'cy', '42', 'more');";

class SchemaStepTest : public ::testing::Test {
 protected:
  void SetUp() override { pool_ = OpenPool(dir_.path() / "test.db"); }

  // Static and given a path, so that DeclaredColumns can open a second database beside the
  // fixture's. It uses EXPECT because ASSERT needs a function that returns void; on failure the
  // caller gets a null pointer.
  static std::unique_ptr<Pool> OpenPool(const std::filesystem::path& path) {
    auto pool = Pool::Open(PoolOptions{.path = path.string()});
    EXPECT_TRUE(pool) << pool.error().message;
    return pool ? std::move(*pool) : nullptr;
  }

  Conn& conn() {
    // The lease is taken on first use and then kept, so the helpers see one connection throughout
    // a test. A test may call MigrateSchema with the pool while this lease is still held.
    if (!lease_) lease_.emplace(std::move(*pool_->Acquire()));
    return **lease_;
  }

  // The ASSERT leaves only this function. After a script that fails, the calling test is marked as
  // failed but goes on.
  void Run(std::string_view script) {
    auto done = conn().ExecScript(script);
    ASSERT_TRUE(done) << done.error().message << "\n" << script;
  }

  // Turns each row into one string with "|" between the columns. NULL is written out and empty
  // text leaves nothing, so 3, NULL, '' gives "3|NULL|" and the two can be told apart.
  std::vector<std::string> Rows(const std::string& sql) {
    std::vector<std::string> rows;
    auto done = conn().Query(sql, {}, [&](const Row& row) {
      std::string line;
      for (int i = 0; i < row.size(); ++i) {
        line += (i ? "|" : "") + (row.IsNull(i) ? std::string("NULL") : row.Text(i));
      }
      rows.push_back(line);
    });
    EXPECT_TRUE(done) << done.error().message;
    return rows;
  }

  // SQLite raises this number with each change of the schema, while plain inserts and updates
  // leave it alone. Equal values before and after a call therefore mean that no table or index was
  // made, changed or dropped.
  std::string SchemaVersion() { return Rows("PRAGMA schema_version").at(0); }

  // The columns of accounts as a table made from the declarations has them.
  std::vector<std::string> DeclaredColumns() {
    // A separate file, so that the reference comes from a table made new from the declarations and
    // not from the one under test.
    test::TempDir other;
    auto fresh = OpenPool(other.path() / "fresh.db");
    auto lease = fresh->Acquire();
    EXPECT_TRUE(MigrateTable(**lease, TableOf<Account>()));
    std::vector<std::string> rows;
    (void)(*lease)->Query(kColumnsQuery, {}, [&](const Row& row) {
      // StoredColumns has to use the same format, as the two lists are compared string by string.
      // The order counts too: a column at another place in the table makes them differ.
      rows.push_back(text::Format("%s|%s|%d|%s|%d", row.Text(0), row.Text(1), row.Int(2),
                                  row.IsNull(3) ? "NULL" : row.Text(3), row.Int(4)));
    });
    return rows;
  }

  std::vector<std::string> StoredColumns() {
    std::vector<std::string> rows;
    (void)conn().Query(kColumnsQuery, {}, [&](const Row& row) {
      // The later schema's column is not declared, so a fresh table does not have it and the
      // comparison has to leave it out.
      if (row.Text(0) == "later") return;
      rows.push_back(text::Format("%s|%s|%d|%s|%d", row.Text(0), row.Text(1), row.Int(2),
                                  row.IsNull(3) ? "NULL" : row.Text(3), row.Int(4)));
    });
    return rows;
  }

  // notnull is quoted because SQLite also knows NOTNULL as an operator.
  static constexpr std::string_view kColumnsQuery =
      "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info('accounts')";

  test::TempDir dir_;
  std::unique_ptr<Pool> pool_;
  // Declared after pool_, so the lease is given up before the pool is destroyed.
  std::optional<Pool::Lease> lease_;
};

// Changes the first match only. A text that is not found fails the test, since the case would
// otherwise run on an unchanged table and prove nothing.
std::string Replaced(std::string_view text, std::string_view from, std::string_view to) {
  std::string result(text);
  const auto at = result.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) result.replace(at, from.size(), to);
  return result;
}

TEST_F(SchemaStepTest, EachKindOfDifferenceIsBroughtIntoLineKeepingRowsAndLaterPieces) {
  // from and to are applied to kCurrentTable, so each case starts from a table that differs from
  // the declarations in one piece. Where a default is missing or different, rows keep what was
  // stored: status stays NULL and level stays 6, as a default only applies to new rows.
  const struct {
    std::string_view name, from, to;
    std::vector<std::string> rows;  // id|username|email|status|enabled|level|later afterwards
  } kCases[] = {
      {"type", "`email` text", "`email` integer",
       {"3|ann|a@x|active|1|7|kept", "5|cy|42|active|1|100|more"}},
      {"NOT NULL", "`username` text NOT NULL", "`username` text",
       {"3|ann|a@x|active|1|7|kept", "5|cy|42|active|1|100|more"}},
      {"missing default", "`status` text DEFAULT 'active'", "`status` text",
       {"3|ann|a@x|NULL|1|7|kept", "5|cy|42|NULL|1|100|more"}},
      {"other default", "DEFAULT 100,", "DEFAULT 6,",
       {"3|ann|a@x|active|1|7|kept", "5|cy|42|active|1|6|more"}},
      // Stored NULLs take the default of a column that becomes NOT NULL.
      {"NOT NULL with a default", "`level` integer NOT NULL DEFAULT 100", "`level` integer",
       {"3|ann|a@x|active|1|7|kept", "5|cy|42|active|1|100|more"}},
      {"no primary key", "`id` integer PRIMARY KEY AUTOINCREMENT", "`id` integer",
       {"3|ann|a@x|active|1|7|kept", "5|cy|42|active|1|100|more"}},
      {"no AUTOINCREMENT", "PRIMARY KEY AUTOINCREMENT", "PRIMARY KEY",
       {"3|ann|a@x|active|1|7|kept", "5|cy|42|active|1|100|more"}},
      // A NOT NULL column without a default cannot be added as declared.
      {"missing NOT NULL column", "`username` text NOT NULL,", "",
       {"3||a@x|active|1|7|kept"}},
  };
  // Worked out once, as each case has to end with the same columns whatever it started from.
  const std::vector<std::string> declared = DeclaredColumns();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The cases share one database. Dropping accounts takes its indexes, its trigger and its
    // sqlite_sequence entry along, but the view and the log table have to be dropped by name.
    Run("DROP VIEW IF EXISTS later_view; DROP TABLE IF EXISTS later_log; DROP TABLE IF EXISTS "
        "accounts;");
    std::string rows(kRows);
    std::string pieces(kLaterPieces);
    // Without username, the index, trigger and view that name it could not serve, so they are
    // removed or moved to email. One row only: the added column is filled with empty text, and two
    // such rows would break its unique index.
    if (c.from == "`username` text NOT NULL,") {
      rows = "INSERT INTO accounts (id, email, level, later) VALUES (3, 'a@x', 7, 'kept');";
      pieces = Replaced(pieces, "CREATE UNIQUE INDEX `idx_accounts_username` ON `accounts`(`username`);", "");
      pieces = Replaced(pieces, "new.username", "new.email");
      pieces = Replaced(pieces, "SELECT username,", "SELECT email,");
    }
    Run(Replaced(kCurrentTable, c.from, c.to) + ";" + pieces + rows);
    const std::string before = SchemaVersion();
    // The highest id known to have been given: 9 where AUTOINCREMENT recorded the deleted row, 5
    // where it did not. The query needs sqlite_sequence, which SQLite creates with the first
    // AUTOINCREMENT table and then keeps. A case without AUTOINCREMENT therefore cannot come first
    // in the list.
    const auto given = Rows("SELECT max(coalesce((SELECT seq FROM sqlite_sequence WHERE name = "
                            "'accounts'), 0), (SELECT max(id) FROM accounts))");

    ASSERT_TRUE(MigrateTable(conn(), TableOf<Account>()));
    EXPECT_NE(SchemaVersion(), before);
    EXPECT_EQ(StoredColumns(), declared);
    EXPECT_EQ(Rows("SELECT id, username, email, status, enabled, level, later FROM accounts "
                   "ORDER BY id"),
              c.rows);
    // The later schema's column keeps its whole definition (SQLite reports
    // the standard type names in capitals), and its index,
    // trigger and view still work.
    EXPECT_EQ(Rows("SELECT type, dflt_value FROM pragma_table_info('accounts') WHERE name = 'later'"),
              std::vector<std::string>{"TEXT|'x, y'"});
    // The CHECK on later must have survived the rebuild, so the value it forbids is still refused.
    EXPECT_FALSE(conn().ExecScript("UPDATE accounts SET later = 'bad'"));
    // Indexes that SQLite makes by itself have no sql text, and the condition leaves them out.
    EXPECT_EQ(Rows("SELECT name FROM sqlite_master WHERE tbl_name = 'accounts' AND type IN "
                   "('index', 'trigger') AND sql IS NOT NULL ORDER BY name"),
              (std::vector<std::string>{"idx_accounts_deleted_at", "idx_accounts_username",
                                        "later_index", "later_trigger"}));
    Run("UPDATE accounts SET later = 'changed' WHERE id = 3");
    // Exactly one entry, from the update just above. Had the rebuild fired the trigger while
    // copying rows, there would be more.
    EXPECT_EQ(Rows("SELECT count(*) FROM later_log"), std::vector<std::string>{"1"});
    // Row 3 now reads 'changed' and row 5 still 'more'. The case with a missing username column
    // has only row 3.
    const std::vector<std::string> viewed =
        c.rows.size() == 2 ? std::vector<std::string>{"changed", "more"}
                           : std::vector<std::string>{"changed"};
    EXPECT_EQ(Rows("SELECT later FROM later_view ORDER BY later"), viewed);
    EXPECT_EQ(Rows("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    // No table or index under a working name may be left behind by the step.
    EXPECT_EQ(Rows("SELECT count(*) FROM sqlite_master WHERE name LIKE '%rebuilt%'"),
              std::vector<std::string>{"0"});

    // Ids are never given again, also that of the row deleted; and the table
    // now matches, so a second run changes nothing.
    Account added;
    added.username = "dee";
    ASSERT_TRUE(Insert(conn(), added));
    // With 9 as the highest id given, the new row has to get 10 or more. That only works if the
    // rebuilt table takes over the old sequence value and does not start again from the highest id
    // present.
    EXPECT_GT(added.id, std::stoull(given.at(0)));
    const std::string settled = SchemaVersion();
    ASSERT_TRUE(MigrateTable(conn(), TableOf<Account>()));
    EXPECT_EQ(SchemaVersion(), settled);
  }
}

// A comparison of the plain SQL text would see a difference in each of these cases and rebuild the
// table at every start. The step has to compare what the definitions mean: TRUE is 1, and '100' in
// an integer column is stored as 100.
TEST_F(SchemaStepTest, DefinitionsThatSQLiteReadsAlikeCountAsMatching) {
  // Replaced changes the first match, so "DEFAULT 1" hits enabled and not the "DEFAULT 100" of
  // level, which comes later in the table.
  const struct {
    std::string_view name, from, to;
  } kCases[] = {
      {"type in capitals", "`email` text", "`email` TEXT"},
      {"default in double quotes", "DEFAULT 'active'", "DEFAULT \"active\""},
      {"default in parentheses", "DEFAULT 'active'", "DEFAULT ('active')"},
      {"TRUE for 1", "DEFAULT 1", "DEFAULT TRUE"},
      {"quoted number", "DEFAULT 100", "DEFAULT '100'"},
      {"plain names", "`email` text", "email text"},
      {"name in other case", "`email` text", "Email text"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Run("DROP VIEW IF EXISTS later_view; DROP TABLE IF EXISTS later_log; DROP TABLE IF EXISTS "
        "accounts;");
    Run(Replaced(kCurrentTable, c.from, c.to) + ";" + std::string(kLaterPieces) + std::string(kRows));
    const std::string before = SchemaVersion();
    ASSERT_TRUE(MigrateTable(conn(), TableOf<Account>()));
    EXPECT_EQ(SchemaVersion(), before);
  }
}

TEST_F(SchemaStepTest, RowsThatCannotTakeTheDeclarationsFailClearlyAndChangeNothing) {
  // The messages count different things. Two of the three rows hold NULL, which gives "2 rows"; id
  // 1 is held by two rows, but it is one id, which gives "1 id".
  const struct {
    std::string_view name, from, to, rows, message;
  } kCases[] = {
      {"NULL into NOT NULL without a default", "`username` text NOT NULL", "`username` text",
       "INSERT INTO accounts (id, username) VALUES (1, NULL), (2, 'ann'), (4, NULL);",
       "cannot bring table accounts into line: column username is declared NOT NULL without a "
       "default, and 2 rows hold NULL in it"},
      {"an id twice", "`id` integer PRIMARY KEY AUTOINCREMENT", "`id` integer",
       "INSERT INTO accounts (id, username) VALUES (1, 'ann'), (1, 'bob'), (2, 'cy');",
       "cannot bring table accounts into line: column id is the primary key, and 1 id is held by "
       "more than one row"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Run("DROP VIEW IF EXISTS later_view; DROP TABLE IF EXISTS later_log; DROP TABLE IF EXISTS "
        "accounts;");
    Run(Replaced(kCurrentTable, c.from, c.to) + ";" + std::string(c.rows));
    const auto schema = Rows("SELECT sql FROM sqlite_master ORDER BY name");
    // Ordered by rowid because in the second case id is no key and holds the same value twice, so
    // it could not fix the order.
    const auto rows = Rows("SELECT * FROM accounts ORDER BY rowid");
    const std::string before = SchemaVersion();
    const std::vector<const TableInfo*> tables = {&TableOf<Account>()};

    // The check is run by itself first and must report the same message as the full step. The
    // comparisons after both calls then show that neither of them changed the schema or a row.
    const auto checked = CheckRowsFit(conn(), tables);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message, c.message);
    const auto migrated = MigrateTable(conn(), TableOf<Account>());
    ASSERT_FALSE(migrated);
    EXPECT_EQ(migrated.error().message, c.message);
    EXPECT_EQ(SchemaVersion(), before);
    EXPECT_EQ(Rows("SELECT sql FROM sqlite_master ORDER BY name"), schema);
    EXPECT_EQ(Rows("SELECT * FROM accounts ORDER BY rowid"), rows);
  }
}

TEST_F(SchemaStepTest, AFileOfTheCurrentSchemaIsOnlyRead) {
  // Uses the application's own tables and not the small ones above, so a declaration that never
  // settles, and would be rebuilt at each start, shows up here.
  const auto tables = model::AllTables();
  // On the empty file this first run creates the tables; the second run below is the one under
  // test.
  ASSERT_TRUE(MigrateSchema(*pool_, tables));
  // As a start runs them: the check before WAL mode, the schema step, and the
  // migration files that fill NULLs of older rows.
  ASSERT_TRUE(CheckRowsFit(conn(), tables));
  const std::string before = SchemaVersion();
  const auto schema = Rows("SELECT sql FROM sqlite_master ORDER BY name");
  ASSERT_TRUE(MigrateSchema(*pool_, tables));
  EXPECT_EQ(SchemaVersion(), before);
  EXPECT_EQ(Rows("SELECT sql FROM sqlite_master ORDER BY name"), schema);
}

TEST_F(SchemaStepTest, ColumnsAddedToAnOlderTableMatchTheirDeclarationsAfterwards) {
  // An older file: accounts without the columns that ALTER TABLE can add as
  // declared, nor the one it cannot (username: NOT NULL without a default).
  Run("CREATE TABLE accounts (id integer PRIMARY KEY AUTOINCREMENT, created_at datetime, "
      "updated_at datetime, deleted_at datetime, email text);"
      "INSERT INTO accounts (email) VALUES ('a@x');");
  ASSERT_TRUE(MigrateTable(conn(), TableOf<Account>()));
  // The lists are compared in order, so username has to end up before email, its declared place,
  // although the older table had only email.
  EXPECT_EQ(StoredColumns(), DeclaredColumns());
  // The old row keeps its id and email. username becomes empty text, as it is NOT NULL without a
  // default, while status, enabled and level take their declared defaults.
  EXPECT_EQ(Rows("SELECT id, username, email, status, enabled, level FROM accounts"),
            std::vector<std::string>{"1||a@x|active|1|100"});
  const std::string settled = SchemaVersion();
  ASSERT_TRUE(MigrateTable(conn(), TableOf<Account>()));
  EXPECT_EQ(SchemaVersion(), settled);
}

// The step is one transaction: accounts, rebuilt first, is as it was when
// badges then fails (two rows hold the code its new unique index refuses
// twice), and nothing is logged as brought into line until the step is in.
TEST_F(SchemaStepTest, AStepThatFailsLeavesEveryTableAsItWasAndLogsNothingAsDone) {
  // The integer email is what makes accounts need a rebuild; a table that already matched would
  // show nothing about the rollback.
  Run(Replaced(kCurrentTable, "`email` text", "`email` integer") + ";" + std::string(kRows) +
      "CREATE TABLE badges (id integer PRIMARY KEY AUTOINCREMENT, created_at datetime, "
      "updated_at datetime, deleted_at datetime, code text);"
      "INSERT INTO badges (code) VALUES ('x'), ('x');");
  // The order matters: accounts has to come before badges, so that there is finished work to undo
  // when badges fails.
  const std::vector<const TableInfo*> tables = {&TableOf<Account>(), &TableOf<Badge>()};
  const auto schema = Rows("SELECT type, name, coalesce(sql, '') FROM sqlite_master ORDER BY name");
  const auto rows = Rows("SELECT * FROM accounts ORDER BY id");
  const std::string before = SchemaVersion();

  testing::internal::CaptureStderr();
  const auto failed = MigrateSchema(*pool_, tables);
  std::string logged = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message,
            "cannot bring table badges into line: UNIQUE constraint failed: badges.code");
  // A line about accounts here would report a change that the rollback has taken back.
  EXPECT_EQ(logged.find("brought into line"), std::string::npos) << logged;
  EXPECT_EQ(SchemaVersion(), before);
  EXPECT_EQ(Rows("SELECT type, name, coalesce(sql, '') FROM sqlite_master ORDER BY name"), schema);
  EXPECT_EQ(Rows("SELECT * FROM accounts ORDER BY id"), rows);

  // With the duplicate code gone the same step goes through, which shows that the failed run left
  // nothing in its way.
  Run("UPDATE badges SET code = 'y' WHERE id = 2");
  testing::internal::CaptureStderr();
  const auto done = MigrateSchema(*pool_, tables);
  logged = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(done) << done.error().message;
  // Two rows are copied, ann and cy, since kRows deletes bob again.
  EXPECT_NE(logged.find("Table accounts brought into line with its declared columns (rows copied: 2)"),
            std::string::npos)
      << logged;
  EXPECT_EQ(Rows("SELECT lower(type) FROM pragma_table_info('accounts') WHERE name = 'email'"),
            std::vector<std::string>{"text"});
}

// A column the record does not declare keeps its definition, save a key of
// its own: the declared key is the table's, and the old key a plain column.
TEST_F(SchemaStepTest, AnUndeclaredKeyColumnBecomesAPlainColumnOfItsType) {
  // In the first three cases the key is part of the column, and what remains is a plain column of
  // its type: even the NOT NULL of the text key goes, so notnull is 0. In the last case only the
  // separate constraint is dropped, and the column's own NOT NULL stays, so notnull is 1.
  const struct {
    std::string_view name, old_key, id_column;  // id_column: name|type|notnull|pk afterwards
    std::string_view constraint = "";
  } kCases[] = {
      {"integer key", "`id` integer PRIMARY KEY AUTOINCREMENT", "id|integer|0|0"},
      {"text key", "id TEXT NOT NULL PRIMARY KEY", "id|text|0|0"},
      {"named key", "`id` integer CONSTRAINT old_key PRIMARY KEY ON CONFLICT REPLACE",
       "id|integer|0|0"},
      // Written as a table constraint, the key goes and the column keeps its definition.
      {"key constraint", "id integer NOT NULL", "id|integer|1|0", ", PRIMARY KEY (id, value)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Run("DROP TABLE IF EXISTS settings;");
    // The ids are given as text so that one script serves each case: an integer column converts
    // '7' to 7, a text column keeps it, and both read back as 7.
    Run("CREATE TABLE settings (" + std::string(c.old_key) + ", device_id integer, value text" +
        std::string(c.constraint) + ");"
        "INSERT INTO settings (id, device_id, value) VALUES ('7', 3, 'kept'), ('8', 4, 'also');");
    ASSERT_TRUE(MigrateTable(conn(), TableOf<Setting>()));
    // Ordered by cid, the position in the table: the declared columns come first and the
    // undeclared id moves to the end.
    EXPECT_EQ(Rows("SELECT name, lower(type), \"notnull\", pk FROM pragma_table_info('settings') ORDER BY cid"),
              (std::vector<std::string>{"device_id|integer|0|1", "value|text|0|0", std::string(c.id_column)}));
    EXPECT_EQ(Rows("SELECT device_id, value, id FROM settings ORDER BY device_id"),
              (std::vector<std::string>{"3|kept|7", "4|also|8"}));
    EXPECT_EQ(Rows("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    // The old key's uniqueness went with it; the declared key's holds.
    Run("INSERT INTO settings (device_id, id) VALUES (5, '7')");
    // device_id 3 is already stored, so the declared key refuses a second row with it, although
    // the id '9' is new.
    EXPECT_FALSE(conn().ExecScript("INSERT INTO settings (device_id, id) VALUES (3, '9')"));
  }
}

// Indexes over several columns are made on an older file too, and change
// no stored value.
TEST_F(SchemaStepTest, AnOlderDeviceConfigsGainsItsLookUpIndexAndKeepsItsRows) {
  // The first two rows agree in device_id, category and key. The index over these columns must
  // therefore not be unique, or it could not be made on this file.
  Run("CREATE TABLE `device_configs` (`id` integer PRIMARY KEY AUTOINCREMENT,`device_id` integer,"
      "`category` text,`key` text,`value` text,`type` text,`required` numeric,`default` text,"
      "`options` text,`hint` text,`created_at` datetime,`updated_at` datetime);"
      "INSERT INTO device_configs (device_id, category, key, value, type) VALUES "
      "(1, 'debug', 'a', '1', 'string'), (1, 'debug', 'a', '2', 'string'), (2, 'wireless', 'b', "
      "'3', 'array');");
  const auto rows = Rows("SELECT * FROM device_configs ORDER BY id");
  testing::internal::CaptureStderr();
  ASSERT_TRUE(MigrateTable(conn(), TableOf<model::DeviceConfig>()));
  const std::string logged = testing::internal::GetCapturedStderr();
  // Adding an index needs no rebuild of the table, so the message that reports one must not
  // appear.
  EXPECT_EQ(logged.find("brought into line"), std::string::npos) << logged;
  // Compares the whole statement, because the order of the columns decides which look-ups an index
  // can serve: here by device, by device and category, or by all three.
  EXPECT_EQ(Rows("SELECT sql FROM sqlite_master WHERE type = 'index' AND tbl_name = 'device_configs'"),
            std::vector<std::string>{"CREATE INDEX `idx_device_configs_device_id_category_key` ON "
                                     "`device_configs`(`device_id`,`category`,`key`)"});
  EXPECT_EQ(Rows("SELECT * FROM device_configs ORDER BY id"), rows);
  const std::string settled = SchemaVersion();
  ASSERT_TRUE(MigrateTable(conn(), TableOf<model::DeviceConfig>()));
  EXPECT_EQ(SchemaVersion(), settled);
}

}  // namespace
}  // namespace db
}  // namespace velmora
