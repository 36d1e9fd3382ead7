#include "internal/db/schema_step.h"

#include <set>

#include "internal/text/format.h"

namespace velmora::db {
namespace {

std::string SqlLiteral(const ColumnInfo& column, std::string_view value) {
  switch (column.kind) {
    case 'i':
    case 'u':
    case 'f':
    case 'n': return std::string(value);
    case 'b': return value == "true" || value == "1" ? "1" : "0";
    default: return "'" + text::ReplaceAll(value, "'", "''") + "'";
  }
}

// The zero value of a column's kind, the default that lets a NOT NULL column
// be added to a table that already has rows.
std::string ZeroLiteral(const ColumnInfo& column) {
  switch (column.kind) {
    case 'i':
    case 'u':
    case 'f':
    case 'b': return "0";
    case 't': return "'0001-01-01 00:00:00+00:00'";
    default: return "''";
  }
}

std::string ColumnDefinition(const ColumnInfo& column, bool adding) {
  std::string sql = "`" + column.name + "` ";
  if (column.flags & model::kPrimaryKey) return sql + "integer PRIMARY KEY AUTOINCREMENT";
  sql += column.sql_type;
  if (column.flags & model::kNotNull) sql += " NOT NULL";
  if (!column.default_value.empty()) {
    sql += " DEFAULT " + SqlLiteral(column, column.default_value);
  } else if (adding && (column.flags & model::kNotNull)) {
    sql += " DEFAULT " + ZeroLiteral(column);
  }
  return sql;
}

Result<> CreateIndexes(Conn& conn, const TableInfo& table) {
  for (const auto& column : table.columns) {
    if (!(column.flags & (model::kIndex | model::kUnique))) continue;
    const bool unique = column.flags & model::kUnique;
    const std::string sql = text::Format("CREATE %sINDEX IF NOT EXISTS `idx_%s_%s` ON `%s`(`%s`)",
                                         unique ? "UNIQUE " : "", table.name, column.name,
                                         table.name, column.name);
    if (auto done = conn.Exec(sql); !done) return std::unexpected(done.error());
  }
  return {};
}

}  // namespace

Result<> MigrateTable(Conn& conn, const TableInfo& table) {
  std::set<std::string> existing;
  auto read = conn.Query("SELECT name FROM pragma_table_info(?)", std::vector<Value>{table.name},
                         [&](const Row& row) { existing.insert(row.Text(0)); });
  if (!read) return std::unexpected(read.error());

  if (existing.empty()) {
    // The common base columns come first in their fixed order, then the rest
    // in declaration order.
    std::string definitions;
    auto add = [&](const ColumnInfo& column) {
      if (!definitions.empty()) definitions += ",";
      definitions += ColumnDefinition(column, false);
    };
    for (std::string_view name : {"id", "created_at", "updated_at", "deleted_at"}) {
      for (const auto& column : table.columns) {
        if ((column.flags & model::kBaseColumn) && column.name == name) add(column);
      }
    }
    for (const auto& column : table.columns) {
      const bool base = (column.flags & model::kBaseColumn) &&
                        (column.name == "id" || column.name == "created_at" ||
                         column.name == "updated_at" || column.name == "deleted_at");
      if (!base) add(column);
    }
    if (!table.constraints.empty()) definitions += "," + table.constraints;
    const std::string sql = "CREATE TABLE `" + table.name + "` (" + definitions + ")";
    if (auto done = conn.Exec(sql); !done) return std::unexpected(done.error());
  } else {
    for (const auto& column : table.columns) {
      if (existing.contains(column.name)) continue;
      const std::string sql =
          "ALTER TABLE `" + table.name + "` ADD COLUMN " + ColumnDefinition(column, true);
      if (auto done = conn.Exec(sql); !done) return std::unexpected(done.error());
    }
  }
  return CreateIndexes(conn, table);
}

Result<> MigrateSchema(Pool& pool, std::span<const TableInfo* const> tables) {
  auto conn = pool.Acquire();
  if (!conn) return std::unexpected(conn.error());
  for (const TableInfo* table : tables) {
    if (auto done = MigrateTable(**conn, *table); !done) return done;
  }
  return {};
}

}  // namespace velmora::db
