// Opening the database file at start-up: the connection pool, the schema step
// over the record types, then the SQL migration files.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "internal/db/connection.h"
#include "internal/db/table.h"

namespace velmora::db {

struct InitOptions {
  std::string path = "velmora.db";
  std::filesystem::path migrations_dir = "internal/db/migrations";
};

// Opens the file and brings its schema up to date; the error is that of the
// opening or of the schema step. Migration files never make it fail.
Result<std::unique_ptr<Pool>> Init(std::span<const TableInfo* const> tables,
                                   const InitOptions& options = {});

// Runs the migration files in their fixed order, each at every start.
void ExecuteSQLMigrations(Pool& pool, const std::filesystem::path& directory);

}  // namespace velmora::db
