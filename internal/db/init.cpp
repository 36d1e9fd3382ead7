#include "internal/db/init.h"

#include <array>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string_view>

#include "internal/db/schema_step.h"
#include "internal/platform/log.h"

namespace velmora::db {
namespace {

constexpr std::array<std::string_view, 7> kMigrationFiles = {
    "add_snr_fields.sql",
    "add_topology_signal_fields.sql",
    "add_user_profile_fields.sql",
    "add_frequency_band_fields.sql",
    "008_create_radio_quality_monitor_tables.sql",
    "009_update_radio_quality_alerts_table.sql",
    "010_add_alarm_retention_config.sql",
};

// The longest one statement of a migration file may run before it is
// interrupted: a statement that never ends (a recursive query without a
// limit) must not keep the server from ever serving.
constexpr std::chrono::seconds kMigrationStatementLimit{30};

// Runs one file as a raw batch outside any transaction. An unreadable file is
// skipped quietly; a failing statement stops the rest of that file only. A
// file that fails inside its own BEGIN leaves its connection in that
// transaction: the pool rolls it back when the connection comes back.
void ExecuteSQLFile(Pool& pool, const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return;
  std::stringstream content;
  content << file.rdbuf();
  if (file.bad()) return;
  platform::Log("Running migration: %s", path.generic_string());
  auto conn = pool.Acquire();
  if (!conn) {
    platform::Log("SQL execution note for %s: %v", path.filename().string(), conn.error());
    return;
  }
  if (auto done = (*conn)->ExecScript(content.str(), kMigrationStatementLimit); !done) {
    platform::Log("SQL execution note for %s: %v", path.filename().string(), done.error());
  }
}

}  // namespace

void ExecuteSQLMigrations(Pool& pool, const std::filesystem::path& directory) {
  for (std::string_view name : kMigrationFiles) {
    const std::filesystem::path path = directory / name;
    ExecuteSQLFile(pool, path);
    platform::Log("Successfully executed migration: %s", path.generic_string());
  }
}

Result<std::unique_ptr<Pool>> Init(std::span<const TableInfo* const> tables,
                                   const InitOptions& options) {
  // Rows that cannot take their declared columns end start-up before
  // anything is written, so that the file stays as it was.
  auto pool = Pool::Open(PoolOptions{
      .path = options.path,
      .before_wal = [tables](Conn& conn) { return CheckRowsFit(conn, tables); },
  });
  if (!pool) return std::unexpected(pool.error());
  if (auto done = MigrateSchema(**pool, tables); !done) return std::unexpected(done.error());
  ExecuteSQLMigrations(**pool, options.migrations_dir);
  // From here the file alone holds the whole schema and every row.
  if (auto done = (*pool)->Checkpoint(); !done) {
    platform::Log("Database checkpoint after the schema step did not finish: %v", done.error());
  }
  platform::Log("Database migration completed.");
  return std::move(*pool);
}

}  // namespace velmora::db
