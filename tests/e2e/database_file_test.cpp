// The database file across starts and stops: an older file brought into line
// with the declared columns, a file whose rows cannot fit left as it was, and
// velmora.db whole on its own after a quiet spell or a stop by signal, also
// under steady large writes; a check-in that cannot be made is logged.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "internal/service/auth/password.h"
#include "internal/text/format.h"
#include "tests/support/api_client.h"
#include "tests/support/server_process.h"
#include "tests/support/sqlite_file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace velmora::database_file_e2e {
namespace {

namespace fs = std::filesystem;

using test::SqliteFile;

// Drives a real server process and then judges velmora.db from outside it. Two tests plant a file
// with WriteOlderFile before the server starts; the others let the server make its own file, write
// through the HTTP API, and then wait or send a signal. What reached the disk is read by SQL
// through SqliteFile, as raw content through Bytes, or as the size of the WAL through WalBytes.
// RowsInCopyOf opens a copy that has no WAL beside it, so a row still waiting in the WAL shows up
// as missing. The tests note a name once the server has answered for it and compare those names
// with the copy.
std::string Bytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

// An older file: users.email an integer and users.username without NOT NULL;
// the retention setting without its default; and a later schema's column.
void WriteOlderFile(const fs::path& path, std::string_view second_username) {
  // A real hash is stored so that the old account can log in through the API after the rebuild.
  // ASSERT needs a function that returns void, which is why this helper hands nothing back.
  auto hash = service::HashPassword("old-pass-1");
  ASSERT_TRUE(hash);
  SqliteFile file(path);
  // The nickname column and its index are there to show that a rebuild carries over what the
  // declared schema does not know. The unique index on username is there to be found again under
  // the same name.
  file.Exec(
      "CREATE TABLE users (id integer PRIMARY KEY AUTOINCREMENT, created_at datetime, "
      "updated_at datetime, deleted_at datetime, username text, password text NOT NULL, "
      "email integer, full_name text, nickname text DEFAULT 'none');"
      "CREATE UNIQUE INDEX idx_users_username ON users(username);"
      "CREATE INDEX users_by_nickname ON users(nickname);"
      "CREATE TABLE alarm_retention_configs (id integer PRIMARY KEY AUTOINCREMENT, "
      "retention_days integer NOT NULL, description text);");
  // second_username goes into the SQL as it stands, so the caller passes either a quoted literal
  // such as 'old-bob' or the bare word NULL. The ids 1 and 4 leave a gap on purpose: a copy that
  // numbered its rows afresh would give 1 and 2.
  file.Exec(text::Format(
      "INSERT INTO users (id, username, password, email, full_name, nickname) VALUES "
      "(1, 'old-ann', '%s', 12345, 'Ann', 'annie'), (4, %s, '%s', NULL, 'Bob', 'bobby');"
      "INSERT INTO alarm_retention_configs (retention_days, description) VALUES (30, 'kept');",
      *hash, second_username, *hash));
}

// Gives one row for each column as name|type|notnull|default. The word notnull is quoted because
// SQLite also has it as an operator, and coalesce turns a missing default into the text NULL. A
// text default keeps its SQL quotes, so nickname ends in 'none' with them.
constexpr std::string_view kUserColumns =
    "SELECT name, lower(type), \"notnull\", coalesce(dflt_value, 'NULL') FROM "
    "pragma_table_info('users') WHERE name IN ('username', 'email', 'nickname') ORDER BY name";

// The first start has to change the file and the second must find nothing to do. The log shows
// what the server says about it, and the schema read by SQL shows what it did.
TEST(DatabaseFileTest, AnOlderFileIsBroughtIntoLineAndASecondStartRebuildsNothing) {
  test::ServerProcess server;
  const fs::path path = server.dir() / "velmora.db";
  WriteOlderFile(path, "'old-bob'");

  ASSERT_TRUE(server.Start()) << server.Stderr();
  // Rows kept through the rebuild serve as before: the old account logs in.
  test::ApiClient api;
  EXPECT_TRUE(api.RegisterAndLogin("old-ann", "old-pass-1"));
  // The server is stopped before the file is opened here, so the checks below see what the first
  // run left behind and nothing is writing meanwhile.
  server.Stop();
  const std::string first_log = server.Stderr();
  EXPECT_NE(first_log.find("Table users brought into line with its declared columns (rows copied: 2)"),
            std::string::npos)
      << first_log;
  EXPECT_NE(first_log.find("Table alarm_retention_configs brought into line"), std::string::npos);

  std::string schema_version;
  {
    // The inner block closes this connection before the second start, so the server does not share
    // the file with the test.
    SqliteFile file(path);
    // email turns from integer to text and username gains NOT NULL, while nickname keeps its type
    // and its default although it is no declared column.
    EXPECT_EQ(file.Rows(std::string(kUserColumns)),
              (std::vector<std::string>{"email|text|0|NULL", "nickname|text|0|'none'",
                                        "username|text|1|NULL"}));
    // The number 12345 becomes the text '12345'. Bob's NULL email comes back as an empty string:
    // typeof gives text for it, where a NULL would give null.
    EXPECT_EQ(file.Rows("SELECT id, username, email, typeof(email), full_name, nickname FROM "
                        "users ORDER BY id"),
              (std::vector<std::string>{"1|old-ann|12345|text|Ann|annie",
                                        "4|old-bob||text|Bob|bobby"}));
    // The column now has the default 100, but the stored row keeps its own 30, as the next check
    // shows: a new default must not overwrite values that are there.
    EXPECT_EQ(file.Rows("SELECT \"notnull\", dflt_value FROM "
                        "pragma_table_info('alarm_retention_configs') WHERE name = 'retention_days'"),
              std::vector<std::string>{"1|100"});
    EXPECT_EQ(file.Rows("SELECT retention_days, description FROM alarm_retention_configs"),
              std::vector<std::string>{"30|kept"});
    // Dropping a table in SQLite drops its indexes too, so a rebuild has to make them again.
    // idx_users_deleted_at was not in the older file and is added at the start.
    EXPECT_EQ(file.Rows("SELECT name FROM sqlite_master WHERE tbl_name = 'users' AND type = "
                        "'index' ORDER BY name"),
              (std::vector<std::string>{"idx_users_deleted_at", "idx_users_username",
                                        "users_by_nickname"}));
    EXPECT_EQ(file.Rows("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    // SQLite raises this number whenever the schema changes. An equal number after the second
    // start therefore proves that no table or index was made, altered or dropped, even if the log
    // kept quiet about it.
    schema_version = file.Rows("PRAGMA schema_version").at(0);
  }

  ASSERT_TRUE(server.Start()) << server.Stderr();
  server.Stop();
  // The first run did log these words, so this check works because Stderr() holds the second run's
  // output by now.
  EXPECT_EQ(server.Stderr().find("brought into line"), std::string::npos) << server.Stderr();
  SqliteFile file(path);
  EXPECT_EQ(file.Rows("PRAGMA schema_version").at(0), schema_version);
}

// The username of row 4 is NULL, the declared column forbids that, and there is no default to put
// in its place. Start-up has to end with an error instead of dropping or inventing data.
TEST(DatabaseFileTest, ANullThatCannotBecomeNotNullEndsStartUpAndLeavesTheFileAsItWas) {
  test::ServerProcess server;
  const fs::path path = server.dir() / "velmora.db";
  WriteOlderFile(path, "NULL");
  const std::string before = Bytes(path);
  // Bytes gives an empty string for a file it cannot open. Without this check two failed reads
  // would compare equal below and the test would pass without having seen the file.
  ASSERT_FALSE(before.empty());

  // Start() reports the failure, and the exit status 1 tells an orderly refusal from a death by
  // signal.
  EXPECT_FALSE(server.Start());
  EXPECT_EQ(server.WaitExit(std::chrono::seconds(10)), 1);
  EXPECT_NE(server.Stderr().find(
                "Failed to initialize database: cannot bring table users into line: column "
                "username is declared NOT NULL without a default, and 1 row holds NULL in it"),
            std::string::npos)
      << server.Stderr();
  // Compared inside EXPECT_TRUE so that a failure prints the short message and not two binary
  // files.
  EXPECT_TRUE(Bytes(path) == before) << "the file changed";
  // A leftover WAL or journal would count as a change too, since SQLite reads both together with
  // the database file at the next opening.
  EXPECT_FALSE(fs::exists(server.dir() / "velmora.db-wal"));
  EXPECT_FALSE(fs::exists(server.dir() / "velmora.db-journal"));
}

// A missing WAL and one truncated to nothing both count as 0, because neither holds rows. The
// error has to be turned into 0 by hand: file_size returns the largest uintmax_t when it fails,
// which would look like a huge WAL.
std::uintmax_t WalBytes(const fs::path& dir) {
  std::error_code error;
  const auto size = fs::file_size(dir / "velmora.db-wal", error);
  return error ? 0 : size;
}

// Rows of a copy of velmora.db alone, opened where no -wal or -shm is.
std::vector<std::string> RowsInCopyOf(const fs::path& dir, const std::string& sql) {
  test::TempDir elsewhere;
  fs::copy_file(dir / "velmora.db", elsewhere.path() / "velmora.db");
  // Declared after the directory, so the connection is closed before the directory object goes.
  SqliteFile copy(elsewhere.path() / "velmora.db");
  // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns a
  // value. The caller's query still runs after a failure here.
  EXPECT_EQ(copy.Rows("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  return copy.Rows(sql);
}

// Ordering by id gives the order of registration, so callers can compare the result directly with
// the list they built.
std::vector<std::string> UsersInCopyOf(const fs::path& dir) {
  return RowsInCopyOf(dir, "SELECT username FROM users ORDER BY id");
}

TEST(DatabaseFileTest, AfterAQuietSpellTheFileAloneHoldsEveryAcknowledgedRow) {
  test::ServerProcess server;
  ASSERT_TRUE(server.Start()) << server.Stderr();
  std::vector<std::string> registered;
  for (int i = 0; i < 3; ++i) {
    registered.push_back(text::Format("quiet-user-%d", i));
    test::ApiClient api;
    ASSERT_TRUE(api.RegisterAndLogin(registered.back(), "quiet-pass-1"));
  }
  // The WAL is truncated a few seconds after the last write.
  EXPECT_TRUE(test::Eventually([&] { return WalBytes(server.dir()) == 0; }, std::chrono::seconds(10)))
      << WalBytes(server.dir());
  // The server is still running here. The plain copy is consistent because the WAL has been
  // emptied and no client is writing any more.
  EXPECT_EQ(UsersInCopyOf(server.dir()), registered);
}

TEST(DatabaseFileTest, SigtermAndSigintLeaveTheFileWholeAndEndTheProcessAsBefore) {
  for (const int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    test::ServerProcess server;
    ASSERT_TRUE(server.Start()) << server.Stderr();
    // Writes until the WAL holds some, so that the quiet spell's checkpoint
    // cannot have done the signal's work.
    std::vector<std::string> registered;
    // At least one user is registered, and the loop goes on while the WAL is empty. If a
    // checkpoint empties it right after a write, the next round writes again, up to 20 times.
    for (int i = 0; i < 20 && (registered.empty() || WalBytes(server.dir()) == 0); ++i) {
      registered.push_back(text::Format("stopped-user-%d", i));
      test::ApiClient api;
      ASSERT_TRUE(api.RegisterAndLogin(registered.back(), "stopped-pass-1"));
    }
    ASSERT_GT(WalBytes(server.dir()), 0u);
    ASSERT_EQ(kill(server.pid(), signal_number), 0);
    // The shell's convention for a death by signal: SIGTERM is 15 and gives 143, SIGINT is 2 and
    // gives 130.
    EXPECT_EQ(server.WaitExit(std::chrono::seconds(10)), 128 + signal_number);
    EXPECT_EQ(WalBytes(server.dir()), 0u);
    EXPECT_EQ(UsersInCopyOf(server.dir()), registered);
  }
}

TEST(DatabaseFileTest, ASigtermUnderSteadyLargeWritesLeavesEveryAcknowledgedRowInTheFileAlone) {
  test::ServerProcess server;
  ASSERT_TRUE(server.Start()) << server.Stderr();
  test::ApiClient api;
  ASSERT_TRUE(api.RegisterAndLogin("stop-writer", "stop-pass-1"));
  constexpr int kDevices = 40;
  std::vector<std::string> node_ids;
  std::vector<std::string> device_ids;
  for (int i = 0; i < kDevices; ++i) {
    node_ids.push_back(text::Format("stop-mesh-%d", i));
    const auto created = api.Post(
        "/api/devices", text::Format(R"({"node_id":"%s","name":"%s","type":"radio",)"
                                     R"("board_type":"board_2.0_mesh","ip":"127.0.3.%d"})",
                                     node_ids.back(), node_ids.back(), i + 1));
    ASSERT_EQ(created.status, 200) << created.body;
    // device and id point into this value, so it must stay alive until the id has been read.
    const text::Value json = created.Json();
    const text::Value* device = json.Find("device");
    const text::Value* id = device ? device->Find("ID") : nullptr;
    ASSERT_TRUE(id && id->is_number()) << created.body;
    device_ids.push_back(text::Format("%d", static_cast<std::uint64_t>(id->as_number())));
  }

  // Neighbour lists of every other device, posted over and over by four
  // clients, and nodes created beside them: the nodes answered 200 are the
  // acknowledged rows that the file alone must hold after the stop.
  std::atomic<bool> stopped = false;
  std::atomic<int> link_posts = 0;
  std::vector<std::thread> clients;
  for (int client = 0; client < 4; ++client) {
    // client is captured by value because the loop changes it while the thread runs; the rest is
    // shared by reference and outlives the threads, which are joined below.
    clients.emplace_back([&, client] {
      for (int round = 0; round < 100000 && !stopped; ++round) {
        // Four divides 40, so each client keeps to ten devices of its own. Client 1 posts for 1,
        // 5, up to 37 in round 9, and in round 10 it is back at 41 % 40 = 1.
        const int source = (round * 4 + client) % kDevices;
        std::string body = R"({"neighbors":[)";
        for (int i = 0; i < kDevices; ++i) {
          if (i == source) continue;
          // The comma is left out while the body still ends in the opening bracket. Testing the
          // text and not i == 0 keeps the list right for source 0, where the first entry is
          // skipped.
          body += (body.back() == '[' ? "\"" : ",\"") + node_ids[i] + "\"";
        }
        body += "]}";
        const auto reply = api.Post("/api/devices/" + device_ids[source] + "/links", body);
        if (reply.status == 0) return;  // the server has gone
        if (reply.status == 200) ++link_posts;
      }
    });
  }
  // Filled by node_client alone and read after its join, so neither this list nor first_refusal
  // needs a lock.
  std::vector<std::string> acknowledged;
  std::string first_refusal;
  std::thread node_client([&] {
    for (int i = 0; i < 100000 && !stopped; ++i) {
      const std::string node_id = text::Format("stop-node-%d", i);
      const auto reply = api.Post(
          "/api/nodes", text::Format(R"({"node_id":"%s","name":"n","type":"relay"})", node_id));
      if (reply.status == 0) return;
      if (reply.status == 200) {
        acknowledged.push_back(node_id);
      } else if (first_refusal.empty()) {
        first_refusal = text::Format("%d %s", reply.status, reply.body);
      }
    }
  });
  // The outcome is kept and asserted after the joins. Returning from the test here would destroy
  // threads that are still joinable, which ends the whole test program.
  const bool loaded = test::Eventually(
      [&] { return link_posts >= 200 && WalBytes(server.dir()) > 0; }, std::chrono::seconds(60));
  ASSERT_EQ(kill(server.pid(), SIGTERM), 0);
  const int status = server.WaitExit(std::chrono::seconds(30));
  // Set after the process has ended, so the clients keep writing all through the stop and the
  // final checkpoint has to cope with them.
  stopped = true;
  for (auto& thread : clients) thread.join();
  node_client.join();
  ASSERT_TRUE(loaded) << link_posts.load();
  EXPECT_EQ(status, 128 + SIGTERM);
  const std::string log = server.Stderr();
  EXPECT_NE(log.find("Received SIGTERM: stopping"), std::string::npos) << log;
  EXPECT_NE(log.find("Database checked in at the stop: velmora.db alone holds every record"),
            std::string::npos)
      << log;
  EXPECT_EQ(WalBytes(server.dir()), 0u);
  // With no acknowledged node the count below would be 0 for nothing; the first refusal tells why
  // none was accepted.
  ASSERT_FALSE(acknowledged.empty()) << first_refusal;
  const auto stored = RowsInCopyOf(server.dir(), "SELECT node_id FROM nodes");
  const std::set<std::string> in_file(stored.begin(), stored.end());
  int missing = 0;
  // One direction is checked. The file may hold a node whose 200 was lost when the server went,
  // but an acknowledged node must not be absent.
  for (const std::string& node_id : acknowledged) missing += in_file.contains(node_id) ? 0 : 1;
  EXPECT_EQ(missing, 0) << "of " << acknowledged.size() << " acknowledged nodes";
}

// Whether a file made immutable in `dir` refuses writes through a descriptor
// opened before, as the server's is: some file systems (tmpfs, overlays) take
// the flag and still let such writes through.
bool ImmutableFilesRefuseOpenWriters(const fs::path& dir) {
  const fs::path probe = dir / "immutable-probe";
  const std::string quoted = "'" + probe.string() + "'";
  // Opened before the flag is set, because an immutable file cannot be opened for writing
  // afterwards. What matters is whether a descriptor that is already open gets refused.
  const int fd = open(probe.c_str(), O_CREAT | O_WRONLY, 0600);
  if (fd < 0) return false;
  bool refused = false;
  if (std::system(("chattr +i " + quoted + " 2>/dev/null").c_str()) == 0) {
    refused = write(fd, "x", 1) < 0;
    (void)std::system(("chattr -i " + quoted + " 2>/dev/null").c_str());
  }
  close(fd);
  // The flag has to be off by now, since an immutable file cannot be unlinked either.
  fs::remove(probe);
  return refused;
}

TEST(DatabaseFileTest, ACheckInThatCannotBeMadeAtTheStopSaysTheWalMustBeKept) {
  if (geteuid() != 0) GTEST_SKIP() << "making a file immutable needs root";
  test::ServerProcess server;
  ASSERT_TRUE(server.Start()) << server.Stderr();
  if (!ImmutableFilesRefuseOpenWriters(server.dir())) {
    GTEST_SKIP() << "this file system lets writes through to an immutable file";
  }
  const fs::path path = server.dir() / "velmora.db";
  const std::string quoted = "'" + path.string() + "'";
  // Set after the server has opened the file. The WAL can still grow, but its pages can no longer
  // be moved into velmora.db, so the checkpoint at the stop must fail.
  if (std::system(("chattr +i " + quoted + " 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "this file system has no immutable files";
  }
  // Clears the flag however the test ends, also when an ASSERT returns early. Being declared after
  // the server it is destroyed first, so the server's directory can be removed.
  struct Mutable {
    std::string quoted;
    ~Mutable() { (void)std::system(("chattr -i " + quoted).c_str()); }
  } made_mutable_at_end{quoted};
  std::vector<std::string> registered;
  for (int i = 0; i < 5; ++i) {
    registered.push_back(text::Format("kept-in-wal-%d", i));
    test::ApiClient api;
    ASSERT_TRUE(api.RegisterAndLogin(registered.back(), "kept-pass-1"));
  }
  ASSERT_GT(WalBytes(server.dir()), 0u);
  ASSERT_EQ(kill(server.pid(), SIGTERM), 0);
  EXPECT_EQ(server.WaitExit(std::chrono::seconds(30)), 128 + SIGTERM);
  const std::string log = server.Stderr();
  EXPECT_NE(log.find("velmora.db-wal must be kept with velmora.db"), std::string::npos) << log;
  EXPECT_EQ(log.find("Database checked in at the stop"), std::string::npos);
  // The WAL kept beside the file still holds every acknowledged row.
  ASSERT_GT(WalBytes(server.dir()), 0u);
  test::TempDir elsewhere;
  fs::copy_file(path, elsewhere.path() / "velmora.db");
  // The WAL must keep the name of the database plus -wal, or SQLite would not find it. The -shm is
  // not copied because SQLite rebuilds it from the WAL.
  fs::copy_file(server.dir() / "velmora.db-wal", elsewhere.path() / "velmora.db-wal");
  SqliteFile copy(elsewhere.path() / "velmora.db");
  EXPECT_EQ(copy.Rows("SELECT username FROM users ORDER BY id"), registered);
}

}  // namespace
}  // namespace velmora::database_file_e2e
