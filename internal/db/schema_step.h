// Creating and bringing forward the tables of the declared records: missing
// tables, columns and indexes are added at every start; nothing is dropped.
#pragma once

#include <span>

#include "internal/db/connection.h"
#include "internal/db/table.h"

namespace velmora::db {

[[nodiscard]] Result<> MigrateTable(Conn& conn, const TableInfo& table);
// Runs MigrateTable over `tables` in order, stopping at the first failure.
[[nodiscard]] Result<> MigrateSchema(Pool& pool, std::span<const TableInfo* const> tables);

}  // namespace velmora::db
