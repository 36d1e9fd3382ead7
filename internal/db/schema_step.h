// Creating and bringing forward the tables of the declared records: missing
// tables, columns and indexes are added at every start, and a table whose
// columns differ from their declarations (type, NOT NULL, default, primary
// key) is rebuilt to them, its rows, extra columns, indexes and triggers kept.
// A column the record does not declare keeps its definition, save a key of
// its own: the declared key is the table's. Nothing is dropped; a file that
// already matches is only read.
#pragma once

#include <span>

#include "internal/db/connection.h"
#include "internal/db/table.h"

namespace velmora::db {

// One table, in a savepoint of its own (nested in the caller's transaction
// when there is one). A table rebuilt is logged once the savepoint is released.
[[nodiscard]] Result<> MigrateTable(Conn& conn, const TableInfo& table);
// Runs the step over `tables` in order in one transaction: at the first
// failure every table is left as the file held it, and nothing is logged as
// done; the tables rebuilt are logged once the transaction is committed.
[[nodiscard]] Result<> MigrateSchema(Pool& pool, std::span<const TableInfo* const> tables);

// Reads only: fails, naming the table, the column and the reason, when a
// stored row could not take its column's declaration (a NULL where the
// declaration says NOT NULL and gives no default, an id the primary key
// cannot take twice). Run before anything writes, so such a file stays as it was.
[[nodiscard]] Result<> CheckRowsFit(Conn& conn, std::span<const TableInfo* const> tables);

}  // namespace velmora::db
