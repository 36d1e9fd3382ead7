#include "internal/db/schema_step.h"

#include <algorithm>
#include <optional>
#include <set>

#include "internal/platform/log.h"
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

// The zero value of a column's kind: what rows that predate a NOT NULL column
// without a default hold in it.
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

std::string Quoted(std::string_view name) { return "`" + text::ReplaceAll(name, "`", "``") + "`"; }

std::string ColumnDefinition(const ColumnInfo& column) {
  std::string sql = Quoted(column.name) + " ";
  if (column.flags & record::kPrimaryKey) return sql + "integer PRIMARY KEY AUTOINCREMENT";
  sql += column.sql_type;
  if (column.flags & record::kNotNull) sql += " NOT NULL";
  if (!column.default_value.empty()) sql += " DEFAULT " + SqlLiteral(column, column.default_value);
  return sql;
}

bool IsBaseColumn(const ColumnInfo& column) {
  return (column.flags & record::kBaseColumn) &&
         (column.name == "id" || column.name == "created_at" || column.name == "updated_at" ||
          column.name == "deleted_at");
}

// The declared columns in table order: the common base columns first in their
// fixed order, then the rest in declaration order.
std::vector<const ColumnInfo*> TableOrder(const TableInfo& table) {
  std::vector<const ColumnInfo*> ordered;
  for (std::string_view name : {"id", "created_at", "updated_at", "deleted_at"}) {
    for (const auto& column : table.columns) {
      if (IsBaseColumn(column) && column.name == name) ordered.push_back(&column);
    }
  }
  for (const auto& column : table.columns) {
    if (!IsBaseColumn(column)) ordered.push_back(&column);
  }
  return ordered;
}

std::string IndexName(const TableInfo& table, const ColumnInfo& column) {
  return "idx_" + table.name + "_" + column.name;
}

std::unexpected<Error> CannotBringIntoLine(const TableInfo& table, const Error& cause) {
  return Wrap(text::Format("cannot bring table %s into line", table.name), cause);
}

Result<> CreateIndexes(Conn& conn, const TableInfo& table) {
  for (const auto& column : table.columns) {
    if (!(column.flags & (record::kIndex | record::kUnique))) continue;
    const bool unique = column.flags & record::kUnique;
    const std::string sql = text::Format("CREATE %sINDEX IF NOT EXISTS `%s` ON `%s`(`%s`)",
                                         unique ? "UNIQUE " : "", IndexName(table, column),
                                         table.name, column.name);
    if (auto done = conn.Exec(sql); !done) return std::unexpected(done.error());
  }
  for (const auto& index : table.indexes) {
    const std::string sql = text::Format("CREATE INDEX IF NOT EXISTS %s ON %s(%s)",
                                         Quoted(index.name), Quoted(table.name), index.columns);
    if (auto done = conn.Exec(sql); !done) return std::unexpected(done.error());
  }
  return {};
}

// Column names compare without regard to ASCII case, as SQLite compares them.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && text::ToLower(a) == text::ToLower(b);
}

// A column as the file holds it, as PRAGMA table_info reports it.
struct FileColumn {
  std::string name;
  std::string type;
  bool not_null = false;
  std::optional<std::string> default_value;  // the default's expression as written
  int pk = 0;                                // position in the primary key; 0: not in it
};

// What the step does to one table.
struct Plan {
  bool create = false;
  bool rebuild = false;
  std::vector<const ColumnInfo*> add;  // added with ALTER TABLE when there is no rebuild
  std::vector<FileColumn> file;
  std::string sql;  // the stored CREATE TABLE text
};

// A default as a value: SQLite reports the expression as it was written, so
// 'active', "active" and ('active') are one default, TRUE is 1 and NULL none.
std::optional<std::string> DefaultValue(const std::optional<std::string>& expression) {
  if (!expression) return std::nullopt;
  std::string_view value = text::Trim(*expression);
  while (value.size() >= 2 && value.front() == '(' && value.back() == ')') {
    value = text::Trim(value.substr(1, value.size() - 2));
  }
  if (value.size() >= 2 && (value.front() == '\'' || value.front() == '"') &&
      value.back() == value.front()) {
    const std::string quote(1, value.front());
    return text::ReplaceAll(value.substr(1, value.size() - 2), quote + quote, quote);
  }
  const std::string upper = [&] {
    std::string text(value);
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  }();
  if (upper == "NULL") return std::nullopt;
  if (upper == "TRUE") return "1";
  if (upper == "FALSE") return "0";
  return std::string(value);
}

bool SameDefault(const std::optional<std::string>& declared, const std::optional<std::string>& stored) {
  const auto a = DefaultValue(declared);
  const auto b = DefaultValue(stored);
  if (!a || !b) return !a && !b;
  if (*a == *b) return true;
  const auto x = text::ParseDouble(*a);
  const auto y = text::ParseDouble(*b);
  return x && y && *x == *y;
}

std::optional<std::string> DeclaredDefault(const ColumnInfo& column) {
  if (column.default_value.empty()) return std::nullopt;
  return SqlLiteral(column, column.default_value);
}

bool Matches(const ColumnInfo& declared, const FileColumn& stored, bool autoincrement) {
  if (declared.flags & record::kPrimaryKey) {
    return text::ToLower(text::Trim(stored.type)) == "integer" && stored.pk == 1 &&
           !DefaultValue(stored.default_value) && autoincrement;
  }
  return text::ToLower(text::Trim(stored.type)) == text::ToLower(declared.sql_type) &&
         stored.not_null == ((declared.flags & record::kNotNull) != 0) &&
         SameDefault(DeclaredDefault(declared), stored.default_value) && stored.pk == 0;
}

// ALTER TABLE ADD COLUMN takes a column as declared only when it is no key and
// not NOT NULL without a default.
bool Addable(const ColumnInfo& column) {
  if (column.flags & record::kPrimaryKey) return false;
  return !(column.flags & record::kNotNull) || !column.default_value.empty();
}

std::string Compact(std::string_view sql) {
  std::string compact;
  for (const char c : sql) {
    if (!std::isspace(static_cast<unsigned char>(c))) {
      compact += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return compact;
}

const FileColumn* FindStored(const Plan& plan, std::string_view name) {
  for (const auto& column : plan.file) {
    if (SameName(column.name, name)) return &column;
  }
  return nullptr;
}

Result<Plan> PlanTable(Conn& conn, const TableInfo& table) {
  Plan plan;
  auto read = conn.Query(
      "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?)",
      std::vector<Value>{table.name}, [&](const Row& row) {
        FileColumn column{row.Text(0), row.Text(1), row.Int(2) != 0, std::nullopt,
                          static_cast<int>(row.Int(4))};
        if (!row.IsNull(3)) column.default_value = row.Text(3);
        plan.file.push_back(std::move(column));
      });
  if (!read) return std::unexpected(read.error());
  if (plan.file.empty()) {
    plan.create = true;
    return plan;
  }
  auto sql = conn.Query("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?",
                        std::vector<Value>{table.name},
                        [&](const Row& row) { plan.sql = row.Text(0); });
  if (!sql) return std::unexpected(sql.error());
  const bool autoincrement = text::ToLower(plan.sql).find("autoincrement") != std::string::npos;
  int key_columns = 0;
  for (const auto& column : plan.file) key_columns += column.pk > 0 ? 1 : 0;
  const bool declares_key = table.primary_key >= 0;
  if (key_columns > (declares_key ? 1 : 0)) plan.rebuild = true;
  for (const auto& column : table.columns) {
    const FileColumn* stored = FindStored(plan, column.name);
    if (stored == nullptr) {
      if (Addable(column)) {
        plan.add.push_back(&column);
      } else {
        plan.rebuild = true;
      }
    } else if (!Matches(column, *stored, autoincrement)) {
      plan.rebuild = true;
    }
  }
  if (!table.constraints.empty() &&
      Compact(plan.sql).find(Compact(table.constraints)) == std::string::npos) {
    plan.rebuild = true;
  }
  return plan;
}

Result<std::int64_t> Count(Conn& conn, const std::string& sql) {
  std::int64_t count = 0;
  auto read = conn.Query(sql, {}, [&](const Row& row) { count = row.Int(0); });
  if (!read) return std::unexpected(read.error());
  return count;
}

std::string RowsText(std::int64_t count, std::string_view one, std::string_view many) {
  return text::Format("%d %s", count, count == 1 ? one : many);
}

// The rows a rebuild would refuse; reads only.
Result<> CheckPlanRows(Conn& conn, const TableInfo& table, const Plan& plan) {
  if (!plan.rebuild) return {};
  for (const auto& column : table.columns) {
    const FileColumn* stored = FindStored(plan, column.name);
    if (stored == nullptr) continue;
    if (column.flags & record::kPrimaryKey) {
      // A rowid alias holds each id once already.
      int key_columns = 0;
      for (const auto& other : plan.file) key_columns += other.pk > 0 ? 1 : 0;
      if (stored->pk == 1 && key_columns == 1 && text::ToLower(text::Trim(stored->type)) == "integer") {
        continue;
      }
      auto shared = Count(conn, text::Format("SELECT count(*) FROM (SELECT 1 FROM %s WHERE %s IS NOT "
                                             "NULL GROUP BY %s HAVING count(*) > 1)",
                                             Quoted(table.name), Quoted(stored->name),
                                             Quoted(stored->name)));
      if (!shared) return std::unexpected(shared.error());
      if (*shared > 0) {
        return Fail(text::Format(
            "cannot bring table %s into line: column %s is the primary key, and %s more than one row",
            table.name, column.name, RowsText(*shared, "id is held by", "ids are each held by")));
      }
      continue;
    }
    if (!(column.flags & record::kNotNull) || !column.default_value.empty() || stored->not_null) {
      continue;
    }
    auto nulls = Count(conn, text::Format("SELECT count(*) FROM %s WHERE %s IS NULL",
                                          Quoted(table.name), Quoted(stored->name)));
    if (!nulls) return std::unexpected(nulls.error());
    if (*nulls > 0) {
      return Fail(text::Format(
          "cannot bring table %s into line: column %s is declared NOT NULL without a default, "
          "and %s NULL in it",
          table.name, column.name, RowsText(*nulls, "row holds", "rows hold")));
    }
  }
  return {};
}

// The parts of a CREATE TABLE text between its outer parentheses, split at
// the top-level commas, each trimmed; absent when the text cannot be read.
std::optional<std::vector<std::string>> SplitDefinitions(std::string_view sql) {
  std::vector<std::string> parts;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      const std::size_t end = sql.find(c == '[' ? ']' : c, i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      i = end;
    } else if (sql.substr(i, 2) == "--") {
      const std::size_t end = sql.find('\n', i);
      if (end == std::string_view::npos) return std::nullopt;
      i = end;
    } else if (sql.substr(i, 2) == "/*") {
      const std::size_t end = sql.find("*/", i + 2);
      if (end == std::string_view::npos) return std::nullopt;
      i = end + 1;
    } else if (c == '(') {
      if (depth++ == 0) start = i + 1;
    } else if (c == ')') {
      if (--depth == 0) {
        parts.emplace_back(text::Trim(sql.substr(start, i - start)));
        return parts;
      }
    } else if (c == ',' && depth == 1) {
      parts.emplace_back(text::Trim(sql.substr(start, i - start)));
      start = i + 1;
    }
  }
  return std::nullopt;
}

// The column name a definition starts with; empty for a table constraint.
std::string DefinedName(std::string_view part) {
  if (part.empty()) return {};
  const char open = part.front();
  if (open == '\'' || open == '"' || open == '`' || open == '[') {
    const char close = open == '[' ? ']' : open;
    std::string name;
    for (std::size_t i = 1; i < part.size(); ++i) {
      if (part[i] != close) {
        name += part[i];
      } else if (close != ']' && i + 1 < part.size() && part[i + 1] == close) {
        name += close;
        ++i;
      } else {
        break;
      }
    }
    return name;
  }
  std::size_t end = 0;
  while (end < part.size() && !std::isspace(static_cast<unsigned char>(part[end])) &&
         part[end] != '(') {
    ++end;
  }
  const std::string word(part.substr(0, end));
  const std::string lower = text::ToLower(word);
  for (std::string_view keyword : {"constraint", "primary", "unique", "check", "foreign"}) {
    if (lower == keyword) return {};
  }
  return word;
}

// A new table with the declared definitions and every extra column and table
// constraint the file has, the rows copied, the old table replaced, and its
// indexes, triggers and id sequence kept. Views and other tables still name
// the table as before, so nothing else changes. Gives the rows copied.
Result<std::int64_t> Rebuild(Conn& conn, const TableInfo& table, const Plan& plan) {
  const auto cannot = [&](const Error& cause) { return CannotBringIntoLine(table, cause); };
  const auto parts = SplitDefinitions(plan.sql);
  if (!parts) return cannot(Error{"its stored definition cannot be read"});

  std::vector<std::string> definitions;
  std::vector<std::string> targets;
  std::vector<std::string> sources;
  for (const ColumnInfo* column : TableOrder(table)) {
    definitions.push_back(ColumnDefinition(*column));
    const FileColumn* stored = FindStored(plan, column->name);
    const auto fallback = DeclaredDefault(*column);
    std::string source;
    if (stored != nullptr) {
      source = Quoted(stored->name);
      if ((column->flags & record::kNotNull) && fallback && !stored->not_null) {
        source = "COALESCE(" + source + ", " + *fallback + ")";
      }
    } else if (column->flags & record::kPrimaryKey) {
      continue;  // numbered afresh
    } else if (fallback) {
      source = *fallback;
    } else if (column->flags & record::kNotNull) {
      source = ZeroLiteral(*column);
    } else {
      continue;
    }
    targets.push_back(Quoted(column->name));
    sources.push_back(std::move(source));
  }
  for (const auto& part : *parts) {
    const std::string name = DefinedName(part);
    if (name.empty()) continue;
    bool declared = false;
    for (const auto& column : table.columns) declared = declared || SameName(column.name, name);
    if (declared) continue;
    const FileColumn* stored = FindStored(plan, name);
    if (stored != nullptr && stored->pk > 0 && Compact(part).find("primarykey") != std::string::npos) {
      // The table has the declared key; a key of its own written on the
      // column would be a second one. The column stays, of its type, and
      // keeps its values. (A key written as a table constraint is left out
      // below, and its columns keep their definitions.)
      const std::string type(text::Trim(stored->type));
      definitions.push_back(type.empty() ? Quoted(name) : Quoted(name) + " " + type);
    } else {
      definitions.push_back(part);
    }
    // A generated column is computed, not copied.
    if (stored == nullptr) continue;
    targets.push_back(Quoted(name));
    sources.push_back(Quoted(name));
  }
  if (!table.constraints.empty()) definitions.push_back(table.constraints);
  for (const auto& part : *parts) {
    if (!DefinedName(part).empty()) continue;
    const std::string compact = Compact(part);
    // The declared key is the table's key; a declared constraint is there already.
    if (compact.starts_with("primarykey") || compact.find(")primarykey") != std::string::npos ||
        (compact.starts_with("constraint") && compact.find("primarykey") != std::string::npos)) {
      continue;
    }
    if (!table.constraints.empty() && compact == Compact(table.constraints)) continue;
    definitions.push_back(part);
  }

  // Indexes other than the declared ones and triggers go with the old table.
  std::set<std::string> declared_indexes;
  for (const auto& column : table.columns) {
    if (column.flags & (record::kIndex | record::kUnique)) {
      declared_indexes.insert(text::ToLower(IndexName(table, column)));
    }
  }
  for (const auto& index : table.indexes) declared_indexes.insert(text::ToLower(index.name));
  std::vector<std::string> kept;
  auto saved = conn.Query(
      "SELECT type, name, sql FROM sqlite_master WHERE tbl_name = ? AND type IN ('index', "
      "'trigger') AND sql IS NOT NULL ORDER BY type, name",
      std::vector<Value>{table.name}, [&](const Row& row) {
        if (row.Text(0) == "index" && declared_indexes.contains(text::ToLower(row.Text(1)))) return;
        kept.push_back(row.Text(2));
      });
  if (!saved) return cannot(saved.error());

  // AUTOINCREMENT ids are never given again: the new table goes on from
  // the old one's highest, also one whose row is gone.
  std::optional<std::int64_t> sequence;
  auto has_sequence = Count(conn, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                                  "name = 'sqlite_sequence'");
  if (!has_sequence) return cannot(has_sequence.error());
  if (*has_sequence > 0) {
    auto read = conn.Query("SELECT seq FROM sqlite_sequence WHERE name = ?",
                           std::vector<Value>{table.name},
                           [&](const Row& row) { sequence = row.Int(0); });
    if (!read) return cannot(read.error());
  }

  const std::string fresh = table.name + "__rebuilt";
  std::string create = "CREATE TABLE " + Quoted(fresh) + " (";
  for (std::size_t i = 0; i < definitions.size(); ++i) create += (i ? "," : "") + definitions[i];
  create += ")";
  std::string copy = "INSERT INTO " + Quoted(fresh) + " (";
  for (std::size_t i = 0; i < targets.size(); ++i) copy += (i ? "," : "") + targets[i];
  copy += ") SELECT ";
  for (std::size_t i = 0; i < sources.size(); ++i) copy += (i ? "," : "") + sources[i];
  copy += " FROM " + Quoted(table.name);
  if (targets.empty()) {
    // Nothing of the old table is stored in the new one: only an empty one may go.
    auto held = Count(conn, "SELECT count(*) FROM " + Quoted(table.name));
    if (!held) return cannot(held.error());
    if (*held > 0) return cannot(Error{"none of its stored columns can be kept"});
  }

  if (auto done = conn.Exec(create); !done) return cannot(done.error());
  std::int64_t rows = 0;
  if (!targets.empty()) {
    auto copied = conn.Exec(copy);
    if (!copied) return cannot(copied.error());
    rows = *copied;
  }
  if (auto done = conn.Exec("DROP TABLE " + Quoted(table.name)); !done) return cannot(done.error());
  // The legacy rename leaves views that name the table alone: they name it
  // again once the new table has its name, and the modern rename would refuse
  // them in between.
  if (auto done = conn.Exec("PRAGMA legacy_alter_table = ON"); !done) return cannot(done.error());
  auto renamed = conn.Exec("ALTER TABLE " + Quoted(fresh) + " RENAME TO " + Quoted(table.name));
  (void)conn.Exec("PRAGMA legacy_alter_table = OFF");
  if (!renamed) return cannot(renamed.error());
  if (sequence) {
    auto done = conn.Exec(
        "UPDATE sqlite_sequence SET seq = max(seq, ?) WHERE name = ?",
        std::vector<Value>{*sequence, table.name});
    if (!done) return cannot(done.error());
    if (*done == 0) {
      auto added = conn.Exec("INSERT INTO sqlite_sequence (name, seq) VALUES (?, ?)",
                             std::vector<Value>{table.name, *sequence});
      if (!added) return cannot(added.error());
    }
  }
  for (const auto& sql : kept) {
    if (auto done = conn.Exec(sql); !done) return cannot(done.error());
  }
  return rows;
}

// What the step did to tables, logged once it is in the file.
using DoneLines = std::vector<std::string>;

void LogDone(const DoneLines& lines) {
  for (const auto& line : lines) platform::Log("%s", line);
}

Result<> Apply(Conn& conn, const TableInfo& table, const Plan& plan, DoneLines& lines) {
  if (plan.create) {
    std::string definitions;
    for (const ColumnInfo* column : TableOrder(table)) {
      if (!definitions.empty()) definitions += ",";
      definitions += ColumnDefinition(*column);
    }
    if (!table.constraints.empty()) definitions += "," + table.constraints;
    const std::string sql = "CREATE TABLE `" + table.name + "` (" + definitions + ")";
    if (auto done = conn.Exec(sql); !done) return CannotBringIntoLine(table, done.error());
  } else if (plan.rebuild) {
    auto rows = Rebuild(conn, table, plan);
    if (!rows) return std::unexpected(rows.error());
    lines.push_back(text::Format("Table %s brought into line with its declared columns (rows copied: %d)",
                                 table.name, *rows));
  } else {
    for (const ColumnInfo* column : plan.add) {
      const std::string sql =
          "ALTER TABLE `" + table.name + "` ADD COLUMN " + ColumnDefinition(*column);
      if (auto done = conn.Exec(sql); !done) return CannotBringIntoLine(table, done.error());
    }
  }
  if (auto done = CreateIndexes(conn, table); !done) {
    return CannotBringIntoLine(table, done.error());
  }
  return {};
}

// One table inside a savepoint of its own, nested in the caller's
// transaction when there is one; `lines` gains what is to be logged once
// the work is committed.
Result<> StepTable(Conn& conn, const TableInfo& table, DoneLines& lines) {
  auto plan = PlanTable(conn, table);
  if (!plan) return std::unexpected(plan.error());
  // A table that matches is only read.
  if (!plan->create && !plan->rebuild && plan->add.empty()) {
    if (auto done = CreateIndexes(conn, table); !done) {
      return CannotBringIntoLine(table, done.error());
    }
    return {};
  }
  if (auto fits = CheckPlanRows(conn, table, *plan); !fits) return fits;
  if (auto begun = conn.Exec("SAVEPOINT schema_step"); !begun) {
    return std::unexpected(begun.error());
  }
  const std::size_t lines_before = lines.size();
  auto done = Apply(conn, table, *plan, lines);
  if (done) {
    if (auto released = conn.Exec("RELEASE schema_step"); !released) {
      done = std::unexpected(released.error());
    }
  }
  if (!done) {
    (void)conn.Exec("ROLLBACK TO schema_step");
    (void)conn.Exec("RELEASE schema_step");
    lines.resize(lines_before);
    return done;
  }
  return {};
}

}  // namespace

Result<> MigrateTable(Conn& conn, const TableInfo& table) {
  DoneLines lines;
  if (auto done = StepTable(conn, table, lines); !done) return done;
  LogDone(lines);
  return {};
}

Result<> MigrateSchema(Pool& pool, std::span<const TableInfo* const> tables) {
  // The whole step is one transaction: a failure leaves every table as the
  // file held it, those before the failing one included.
  auto tx = Tx::Begin(pool);
  if (!tx) return std::unexpected(tx.error());
  DoneLines lines;
  for (const TableInfo* table : tables) {
    if (auto done = StepTable(tx->conn(), *table, lines); !done) return done;
  }
  if (auto committed = tx->Commit(); !committed) return std::unexpected(committed.error());
  LogDone(lines);
  return {};
}

Result<> CheckRowsFit(Conn& conn, std::span<const TableInfo* const> tables) {
  for (const TableInfo* table : tables) {
    auto plan = PlanTable(conn, *table);
    if (!plan) return std::unexpected(plan.error());
    if (auto fits = CheckPlanRows(conn, *table, *plan); !fits) return fits;
  }
  return {};
}

}  // namespace velmora::db
