// The schema step at start-up on files of earlier schemas, prepared with the
// sqlite3 library alone: a table keyed by a column its record does not
// declare, and a step that fails part-way, which leaves the file as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/api_client.h"
#include "tests/support/server_process.h"
#include "tests/support/sqlite_file.h"

namespace velmora::schema_step_e2e {
namespace {

namespace fs = std::filesystem;

using test::SqliteFile;

constexpr std::string_view kKeyColumns =
    "SELECT name, lower(type), \"notnull\", pk FROM pragma_table_info('security_configs') "
    "ORDER BY cid";

TEST(SchemaStepStartTest, ATableKeyedByAnUndeclaredColumnTakesTheDeclaredKeyAndKeepsItsRows) {
  test::ServerProcess server;
  const fs::path path = server.dir() / "velmora.db";
  {
    SqliteFile file(path);
    file.Exec(
        "CREATE TABLE `security_configs` (`id` integer PRIMARY KEY AUTOINCREMENT,"
        "`device_id` integer,`encryption_algorithm` integer,`encryption_key` text);"
        "INSERT INTO security_configs (id, device_id, encryption_algorithm, encryption_key) "
        "VALUES (7, 3, 2, 'kept-key');");
  }

  ASSERT_TRUE(server.Start()) << server.Stderr();
  test::ApiClient api;
  EXPECT_TRUE(api.RegisterAndLogin());
  server.Stop();
  EXPECT_NE(server.Stderr().find(
                "Table security_configs brought into line with its declared columns (rows copied: 1)"),
            std::string::npos)
      << server.Stderr();

  SqliteFile file(path);
  // device_id is the key; id stays, a plain integer column.
  EXPECT_EQ(file.Rows(std::string(kKeyColumns)),
            (std::vector<std::string>{"device_id|integer|0|1", "encryption_algorithm|integer|0|0",
                                      "encryption_key|text|0|0", "id|integer|0|0"}));
  EXPECT_EQ(file.Rows("SELECT device_id, encryption_algorithm, encryption_key, id FROM "
                      "security_configs"),
            std::vector<std::string>{"3|2|kept-key|7"});
  EXPECT_EQ(file.Rows("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  // The key works as one: a second row of device 3 is refused, one of device 4 is not.
  file.Exec("INSERT INTO security_configs (device_id, encryption_key) VALUES (4, 'other')");
  EXPECT_EQ(file.TryExec("INSERT INTO security_configs (device_id) VALUES (3)"),
            "UNIQUE constraint failed: security_configs.device_id");
}

TEST(SchemaStepStartTest, DuplicateKeysOfAnUndeclaredKeyTableStillFailClearly) {
  test::ServerProcess server;
  const fs::path path = server.dir() / "velmora.db";
  std::vector<std::string> before;
  {
    SqliteFile file(path);
    file.Exec(
        "CREATE TABLE `security_configs` (`id` integer PRIMARY KEY AUTOINCREMENT,"
        "`device_id` integer,`encryption_algorithm` integer,`encryption_key` text);"
        "INSERT INTO security_configs (device_id, encryption_key) VALUES (3, 'a'), (3, 'b');");
    before = file.Everything();
  }

  EXPECT_FALSE(server.Start());
  EXPECT_EQ(server.WaitExit(std::chrono::seconds(10)), 1);
  EXPECT_NE(server.Stderr().find(
                "Failed to initialize database: cannot bring table security_configs into line: "
                "column device_id is the primary key, and 1 id is held by more than one row"),
            std::string::npos)
      << server.Stderr();
  SqliteFile file(path);
  EXPECT_EQ(file.Everything(), before);
}

// users (the first table of the step) needs a rebuild and gets it before
// devices fails: devices lacks node_id, which is NOT NULL and unique without
// a default, and two stored rows cannot be given one node id each.
TEST(SchemaStepStartTest, AStepThatFailsLeavesEveryTableAsTheFileHeldIt) {
  test::ServerProcess server;
  const fs::path path = server.dir() / "velmora.db";
  std::vector<std::string> before;
  {
    SqliteFile file(path);
    file.Exec(
        "CREATE TABLE `users` (`id` integer PRIMARY KEY AUTOINCREMENT,`created_at` datetime,"
        "`updated_at` datetime,`deleted_at` datetime,`username` text,`password` text NOT NULL,"
        "`email` integer);"
        "CREATE UNIQUE INDEX `idx_users_username` ON `users`(`username`);"
        "INSERT INTO users (username, password, email) VALUES ('ann', 'x', 1);"
        "CREATE TABLE `devices` (`id` integer PRIMARY KEY AUTOINCREMENT,`created_at` datetime,"
        "`updated_at` datetime,`deleted_at` datetime,`name` text NOT NULL,`type` text NOT NULL,"
        "`board_type` text NOT NULL,`ip` text NOT NULL,`status` text NOT NULL,`last_seen` datetime,"
        "`signal_strength` real,`location` text,`config` text,`description` text);"
        "CREATE INDEX `idx_devices_deleted_at` ON `devices`(`deleted_at`);"
        "INSERT INTO devices (name, type, board_type, ip, status) VALUES "
        "('one', 'mesh', 'board_1_0_mesh', '127.0.0.2', 'online'), "
        "('two', 'mesh', 'board_1_0_mesh', '127.0.0.3', 'offline');"
        "CREATE TABLE `later_notes` (`what` text);"
        "INSERT INTO later_notes VALUES ('kept');");
    before = file.Everything();
  }

  EXPECT_FALSE(server.Start());
  EXPECT_EQ(server.WaitExit(std::chrono::seconds(10)), 1);
  const std::string log = server.Stderr();
  EXPECT_NE(log.find("Failed to initialize database: cannot bring table devices into line: "),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("brought into line with"), std::string::npos) << log;
  SqliteFile file(path);
  EXPECT_EQ(file.Everything(), before);
  EXPECT_EQ(file.Rows("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

}  // namespace
}  // namespace velmora::schema_step_e2e
