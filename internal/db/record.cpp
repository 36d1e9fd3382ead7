/*
 * Builds and runs the SQL for records described at run time by a field layout and a table
 * description, and turns rows back into records or JSON. A write walks the layout to make one
 * value per stored field, and the row functions pair that list with the table's columns by
 * position, so both must keep the same order. A read runs the table's select list and hands each
 * row to a callback, which counts columns in that same order. Statement functions first take the
 * connection from the handle and pass on its error, and they bind values in the order their
 * placeholders stand in the text.
 */
#include "internal/db/record.h"

#include <chrono>

#include "internal/text/format.h"
#include "internal/text/value.h"

namespace velmora::db::record_detail {
namespace {

// A handle can carry an error in place of a usable connection; passing it on here ends the
// operation before any SQL is built.
Result<Conn*> ConnOf(Handle& h) {
  if (h.error()) return std::unexpected(*h.error());
  return h.conn();
}

// The name goes in unescaped, so it must hold no backtick. Callers pass declared table and column
// names, or a name that ColumnIndex has already found.
std::string Quoted(std::string_view name) { return "`" + std::string(name) + "`"; }

// The WHERE clause of a filter, with the live-row condition where it applies.
std::string WhereClause(const TableInfo& table, const Filter& filter) {
  std::string clause;
  const bool live = !filter.with_deleted && !table.live_filter.empty();
  if (live) clause = table.live_filter;
  if (!filter.where.empty()) {
    if (!clause.empty()) clause += " AND ";
    // The parentheses keep an OR inside the caller's condition from reaching past the live-row
    // condition: with live filter L and "a = ? OR b = ?" the result is " WHERE L AND (a = ? OR b =
    // ?)".
    clause += "(" + filter.where + ")";
  }
  // The leading space lets callers append the clause straight after a table name or SET list. With
  // no condition at all the statement covers every row.
  return clause.empty() ? std::string() : " WHERE " + clause;
}

// The ordering and limit of a SELECT. A single-row read without an order sorts by primary key, so
// that which row counts as first does not depend on the query plan.
std::string Tail(const TableInfo& table, const Filter& filter, bool first) {
  std::string tail;
  if (!filter.order.empty()) {
    tail += " ORDER BY " + filter.order;
  } else if (first) {
    tail += " ORDER BY " + Quoted(table.columns[table.primary_key].name);
  }
  // A single-row read overrides the filter's own limit. A negative limit means none, while 0 is
  // written out and selects nothing.
  const std::int64_t limit = first ? 1 : filter.limit;
  if (limit >= 0) tail += " LIMIT " + std::to_string(limit);
  return tail;
}

}  // namespace

Value ToValue(const std::string& v) { return v; }
Value ToValue(std::int64_t v) { return v; }
// SQLite integers are signed, so the bits are kept rather than the magnitude: 18446744073709551615
// is stored as -1, and the cast in FromColumn turns it back.
Value ToValue(std::uint64_t v) { return static_cast<std::int64_t>(v); }
Value ToValue(double v) { return v; }
Value ToValue(bool v) { return static_cast<std::int64_t>(v ? 1 : 0); }
Value ToValue(const platform::Time& v) { return platform::StoredText(v); }
// An absent time becomes NULL, whereas a plain Time is stored as text even when it is zero.
Value ToValue(const std::optional<platform::Time>& v) {
  if (!v) return nullptr;
  return platform::StoredText(*v);
}
// Lists and maps are held in one text column as JSON; an empty one still gives text, not NULL.
Value ToValue(const std::vector<std::string>& v) {
  text::Value::Array items(v.begin(), v.end());
  return text::ToJson(text::Value(std::move(items)));
}
Value ToValue(const std::map<std::string, std::string>& v) {
  text::Value::Object members;
  for (const auto& [key, item] : v) members.emplace(key, item);
  return text::ToJson(text::Value(std::move(members)));
}
// Empty text stands for no value and is stored as NULL; FromColumn maps NULL back to empty text.
Value ToValue(const text::RawJson& v) {
  if (v.text.empty()) return nullptr;
  return v.text;
}
Value ToValue(const std::optional<std::uint64_t>& v) {
  if (!v) return nullptr;
  return static_cast<std::int64_t>(*v);
}

void FromColumn(const Row& row, int column, std::string& v) { v = row.Text(column); }
void FromColumn(const Row& row, int column, std::int64_t& v) { v = row.Int(column); }
void FromColumn(const Row& row, int column, std::uint64_t& v) {
  v = static_cast<std::uint64_t>(row.Int(column));
}
void FromColumn(const Row& row, int column, double& v) { v = row.Double(column); }
void FromColumn(const Row& row, int column, bool& v) { v = row.Int(column) != 0; }
// NULL and text that does not parse both give the zero time instead of an error. Clearing first
// keeps a reused record from holding its earlier value.
void FromColumn(const Row& row, int column, platform::Time& v) {
  v = {};
  if (row.IsNull(column)) return;
  if (auto parsed = platform::ParseStoredTime(row.TextView(column))) v = *parsed;
}
void FromColumn(const Row& row, int column, std::optional<platform::Time>& v) {
  v.reset();
  if (row.IsNull(column)) return;
  if (auto parsed = platform::ParseStoredTime(row.TextView(column))) v = *parsed;
}
// Reading is lenient: NULL, malformed JSON or JSON of another shape gives an empty list, and items
// that are not strings are left out. The map reader below follows the same rule.
void FromColumn(const Row& row, int column, std::vector<std::string>& v) {
  v.clear();
  if (row.IsNull(column)) return;
  auto parsed = text::ParseJson(row.Text(column));
  if (!parsed || !parsed->is_array()) return;
  for (const auto& item : parsed->as_array()) {
    if (item.is_string()) v.push_back(item.as_string());
  }
}
void FromColumn(const Row& row, int column, std::map<std::string, std::string>& v) {
  v.clear();
  if (row.IsNull(column)) return;
  auto parsed = text::ParseJson(row.Text(column));
  if (!parsed || !parsed->is_object()) return;
  for (const auto& [key, item] : parsed->as_object()) {
    if (item.is_string()) v.emplace(key, item.as_string());
  }
}
void FromColumn(const Row& row, int column, text::RawJson& v) {
  v.text = row.IsNull(column) ? std::string() : row.Text(column);
}
void FromColumn(const Row& row, int column, std::optional<std::uint64_t>& v) {
  v.reset();
  if (!row.IsNull(column)) v = static_cast<std::uint64_t>(row.Int(column));
}

// A zero value takes the declared default (given as plain text).
void ApplyDefault(std::string_view text, std::string& v) { v = std::string(text); }
// A default that does not parse as the field's type leaves the value as it was.
void ApplyDefault(std::string_view text, std::int64_t& v) {
  if (auto parsed = text::ParseInt64(text)) v = *parsed;
}
void ApplyDefault(std::string_view text, std::uint64_t& v) {
  if (auto parsed = text::ParseUint64(text)) v = *parsed;
}
void ApplyDefault(std::string_view text, double& v) {
  if (auto parsed = text::ParseDouble(text)) v = *parsed;
}
void ApplyDefault(std::string_view text, bool& v) { v = text == "true" || text == "1"; }
// Fields of other kinds declare no default.
template <class V>
void ApplyDefault(std::string_view, V&) {}

// Decides whether a declared default applies on insert. A number 0, false, an empty string and a
// zero time count as unset, so an integer field with default "5" that holds 0 is stored as 5.
// Optionals, lists, maps and raw JSON never count as unset.
template <class V>
bool IsZero(const V& v) {
  if constexpr (std::is_same_v<V, platform::Time>) return v.IsZero();
  else if constexpr (std::is_arithmetic_v<V>) return v == V{};
  else if constexpr (std::is_same_v<V, std::string>) return v.empty();
  else return false;
}

// Expects one value per table column, in column order. With columns id, name, age and id 0 the
// text is INSERT INTO `t` (`name`,`age`) VALUES (?,?) RETURNING `id`, and the id the table chose
// comes back through the row callback.
Result<std::uint64_t> InsertRow(Handle& h, const TableInfo& table, const std::vector<Value>& values,
                                std::uint64_t id, std::source_location where) {
  auto conn = ConnOf(h);
  if (!conn) return std::unexpected(conn.error());
  std::string columns;
  std::string marks;
  std::vector<Value> bound;
  bound.reserve(values.size());
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    // A zero id is left to the table, which hands out the next one.
    if (static_cast<int>(i) == table.primary_key && id == 0) continue;
    if (!columns.empty()) {
      columns += ",";
      marks += ",";
    }
    columns += Quoted(table.columns[i].name);
    marks += "?";
    // Name, mark and value are added in the same pass, so a skipped primary key leaves the
    // remaining three lists aligned.
    bound.push_back(values[i]);
  }
  const std::string sql = "INSERT INTO " + Quoted(table.name) + " (" + columns + ") VALUES (" +
                          marks + ") RETURNING " + Quoted(table.columns[table.primary_key].name);
  std::uint64_t new_id = id;
  auto done = (*conn)->Query(sql, bound, [&](const Row& row) {
    new_id = static_cast<std::uint64_t>(row.Int(0));
  }, where);
  if (!done) return std::unexpected(done.error());
  return new_id;
}

// Writes every column except the primary key, which only picks the row. A result of 0 means no row
// has that key, or the row is soft-deleted.
Result<std::int64_t> UpdateRow(Handle& h, const TableInfo& table, const std::vector<Value>& values,
                               std::source_location where) {
  auto conn = ConnOf(h);
  if (!conn) return std::unexpected(conn.error());
  std::string sets;
  std::vector<Value> bound;
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    if (static_cast<int>(i) == table.primary_key) continue;
    if (!sets.empty()) sets += ",";
    sets += Quoted(table.columns[i].name) + "=?";
    bound.push_back(values[i]);
  }
  // The key's placeholder stands in the WHERE clause, after all those of SET, so its value must be
  // bound last.
  bound.push_back(values[table.primary_key]);
  std::string sql = "UPDATE " + Quoted(table.name) + " SET " + sets + " WHERE " +
                    Quoted(table.columns[table.primary_key].name) + " = ?";
  if (!table.live_filter.empty()) sql += " AND " + table.live_filter;
  return (*conn)->Exec(sql, bound, where);
}

// Only the filter's condition, parameters and with_deleted flag matter here; its order and limit
// are not used. Setting name to "a" where "id = ?" with 7, on a table with an update time, binds
// "a", the current time, then 7.
Result<std::int64_t> UpdateColumns(Handle& h, const TableInfo& table, const Filter& filter,
                                   const ColumnValues& columns, std::source_location where) {
  auto conn = ConnOf(h);
  if (!conn) return std::unexpected(conn.error());
  std::string sets;
  std::vector<Value> bound;
  bool update_time_set = false;
  for (const auto& [name, value] : columns) {
    const int index = table.ColumnIndex(name);
    // The name becomes part of the SQL text, so it must match a declared column. The primary key
    // is refused too, which keeps a row's identity fixed.
    if (index < 0 || index == table.primary_key) {
      return Fail(text::Format("unknown column %q of %s", name, table.name), ErrorCode::kInvalid);
    }
    // An update time given by the caller wins; adding the current time as well would assign the
    // column twice.
    if (table.columns[index].flags & record::kUpdateTime) update_time_set = true;
    if (!sets.empty()) sets += ",";
    sets += Quoted(name) + "=?";
    bound.push_back(value);
  }
  if (!update_time_set) {
    for (const auto& column : table.columns) {
      if (!(column.flags & record::kUpdateTime)) continue;
      if (!sets.empty()) sets += ",";
      sets += Quoted(column.name) + "=?";
      bound.emplace_back(std::in_place_type<std::string>, platform::StoredText(platform::Time::Now()));
    }
  }
  // An empty SET list is not valid SQL, so nothing to set counts as no rows changed. With an
  // update-time column the list is not empty even when the caller names no columns, and the
  // matching rows are still stamped.
  if (sets.empty()) return 0;
  // SET placeholders come before those of WHERE, so the filter's parameters must follow the new
  // values.
  bound.insert(bound.end(), filter.params.begin(), filter.params.end());
  const std::string sql = "UPDATE " + Quoted(table.name) + " SET " + sets + WhereClause(table, filter);
  return (*conn)->Exec(sql, bound, where);
}

Result<std::int64_t> DeleteRows(Handle& h, const TableInfo& table, const Filter& filter, bool hard,
                                std::source_location where) {
  auto conn = ConnOf(h);
  if (!conn) return std::unexpected(conn.error());
  // A negative index means the table has no soft-delete column, so even an ordinary delete removes
  // the rows.
  if (hard || table.soft_delete < 0) {
    // The copy drops the live-row condition, so that rows already soft-deleted are removed as
    // well.
    Filter all = filter;
    all.with_deleted = true;
    const std::string sql = "DELETE FROM " + Quoted(table.name) + WhereClause(table, all);
    return (*conn)->Exec(sql, filter.params, where);
  }
  // The deletion time belongs to the first placeholder, ahead of the filter's. Since WhereClause
  // normally leaves out rows already marked, these keep their first deletion time unless the
  // filter includes deleted rows.
  std::vector<Value> bound{platform::StoredText(platform::Time::Now())};
  bound.insert(bound.end(), filter.params.begin(), filter.params.end());
  const std::string sql = "UPDATE " + Quoted(table.name) + " SET " +
                          Quoted(table.columns[table.soft_delete].name) + "=?" +
                          WhereClause(table, filter);
  return (*conn)->Exec(sql, bound, where);
}

// Counts by the filter's condition alone; its order and limit have no effect on the result.
Result<std::int64_t> CountRows(Handle& h, const TableInfo& table, const Filter& filter,
                               std::source_location where) {
  auto conn = ConnOf(h);
  if (!conn) return std::unexpected(conn.error());
  const std::string sql = "SELECT count(*) FROM " + Quoted(table.name) + WhereClause(table, filter);
  std::int64_t count = 0;
  auto done = (*conn)->Query(sql, filter.params, [&](const Row& row) { count = row.Int(0); }, where);
  if (!done) return std::unexpected(done.error());
  return count;
}

Result<std::int64_t> SelectRows(Handle& h, const TableInfo& table, const Filter& filter, bool first,
                                const RowCallback& each, std::source_location where) {
  auto conn = ConnOf(h);
  if (!conn) return std::unexpected(conn.error());
  const std::string sql = "SELECT " + table.select_list + " FROM " + Quoted(table.name) +
                          WhereClause(table, filter) + Tail(table, filter, first);
  // Taken before the query so that the not-found entry can report how long the lookup took, in
  // milliseconds.
  const auto start = std::chrono::steady_clock::now();
  auto rows = (*conn)->Query(sql, filter.params, each, where);
  if (!rows) return rows;
  // Finding no row is not an error: it is logged, and the caller sees a count of 0.
  if (first && *rows == 0) {
    (*conn)->LogNotFound(
        sql,
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
        where);
  }
  return rows;
}

// Fields without a column are skipped, which keeps value i in step with column i of the table;
// InsertRow and UpdateRow index the list by that rule.
std::vector<Value> ValuesOfRecord(const void* record, const record::RecordLayout& layout) {
  std::vector<Value> values;
  values.reserve(layout.fields.size());
  for (const auto& field : layout.fields) {
    if (field.column.empty()) continue;
    record::WithMember(record, field, [&](const auto& value) { values.push_back(ToValue(value)); });
  }
  return values;
}

// The column number advances for stored fields only, so the row must come from a select list that
// names the stored fields in layout order. Fields without a column keep what they held.
void ReadRecordRow(const Row& row, void* record, const record::RecordLayout& layout) {
  int column = 0;
  for (const auto& field : layout.fields) {
    if (field.column.empty()) continue;
    record::WithMember(record, field, [&](auto& value) { FromColumn(row, column, value); });
    ++column;
  }
}

// Fills in the caller's record first, then inserts its values, then writes the new id back.
// Defaults and times are set in the record itself, so they stay there even when the insert fails.
Result<> InsertRecord(Handle& h, void* record, const record::RecordLayout& layout,
                      const TableInfo& table, std::source_location where) {
  // One reading of the clock serves every field, so creation and update times filled here are
  // equal.
  const platform::Time now = platform::Time::Now();
  std::uint64_t id = 0;
  for (const auto& field : layout.fields) {
    if (field.column.empty()) continue;
    record::WithMember(record, field, [&](auto& value) {
      using V = std::remove_cvref_t<decltype(value)>;
      // This must come before the values are collected below, since the statement is built from
      // the record as it then stands.
      if (!field.default_value.empty() && IsZero(value)) ApplyDefault(field.default_value, value);
      if constexpr (std::is_same_v<V, platform::Time>) {
        // Only plain Time fields are stamped, and only when zero, so a time set by the caller is
        // kept. The type test is made at compile time because the lambda is instantiated for each
        // member type.
        if ((field.flags & (record::kCreateTime | record::kUpdateTime)) && value.IsZero()) {
          value = now;
        }
      }
      // Only an unsigned 64-bit primary key is picked up; otherwise id stays 0 and the table
      // assigns the key.
      if constexpr (std::is_same_v<V, std::uint64_t>) {
        if (field.flags & record::kPrimaryKey) id = value;
      }
    });
  }
  auto inserted = InsertRow(h, table, ValuesOfRecord(record, layout), id, where);
  if (!inserted) return std::unexpected(inserted.error());
  for (const auto& field : layout.fields) {
    if (!(field.flags & record::kPrimaryKey) || field.kind != record::MemberKind::kUint64) continue;
    record::WithMember(record, field, [&](auto& value) {
      if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, std::uint64_t>) {
        value = *inserted;
      }
    });
  }
  return {};
}

// Unlike an insert, this replaces the update time even when it is already set. The record keeps
// the new time even if no row was changed.
Result<std::int64_t> SaveRecord(Handle& h, void* record, const record::RecordLayout& layout,
                                const TableInfo& table, std::source_location where) {
  const platform::Time now = platform::Time::Now();
  for (const auto& field : layout.fields) {
    if (field.column.empty() || !(field.flags & record::kUpdateTime)) continue;
    record::WithMember(record, field, [&](auto& value) {
      if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, platform::Time>) {
        value = now;
      }
    });
  }
  return UpdateRow(h, table, ValuesOfRecord(record, layout), where);
}

// Writes one row as a JSON object directly from its columns, without building a record. Strings
// and times in stored form go straight from the row's text; other values pass through FromColumn
// so that they match what ReadRecordRow would give.
void AppendRecordRowJson(std::string& out, const Row& row, const record::RecordLayout& layout) {
  out.push_back('{');
  bool first = true;
  // The key of a field, after a comma unless it is the first member.
  const auto key = [&](const record::FieldLayout& field) {
    if (!first) out.push_back(',');
    out.append(field.key_text);
    first = false;
  };
  int column = 0;
  for (const auto& field : layout.fields) {
    const bool stored = !field.column.empty();
    // The position moves on before the field can be skipped, because a column hidden from JSON
    // still takes a place in the row. With stored fields id, secret (no JSON name) and name, name
    // is read at 2.
    const int at = stored ? column++ : -1;
    if (field.json.empty()) continue;
    if (!stored) {
      // A field without a column has no value in the row, so its output is fixed in the layout:
      // either left out or a ready-made text.
      if (field.unstored_omitted) continue;
      key(field);
      out.append(field.unstored_value);
      continue;
    }
    const bool omit_empty = (field.flags & record::kOmitEmpty) != 0;
    // The unset record only names the member's type; the value comes from the row.
    record::WithMember(layout.unset, field, [&](const auto& unset) {
      using V = std::remove_cvref_t<decltype(unset)>;
      if constexpr (std::is_same_v<V, std::string>) {
        const std::string_view value = row.TextView(at);
        // Returning before the key is written leaves the comma state untouched for the next
        // member.
        if (omit_empty && value.empty()) return;
        key(field);
        text::AppendJsonQuoted(out, value);
      } else {
        if constexpr (std::is_same_v<V, platform::Time> ||
                      std::is_same_v<V, std::optional<platform::Time>>) {
          // A time in its stored form is written from its text; it is never
          // the zero time, so never omitted.
          if (!row.IsNull(at)) {
            // Whether the text is in stored form is known only after trying to write it, so the
            // output length and comma state are saved first.
            const std::size_t mark = out.size();
            const bool was_first = first;
            key(field);
            out.push_back('"');
            if (platform::AppendJsonTextOfStored(out, row.TextView(at))) {
              out.push_back('"');
              return;
            }
            // Cuts off the key, the quote and any partial output, then restores the comma state so
            // that the general path below can write the member afresh.
            out.resize(mark);
            first = was_first;
          }
        }
        // Reached by types other than strings, and by times that are NULL or not in stored form.
        // Emptiness is judged after conversion, so a NULL list and an unreadable one are both
        // omitted where the field asks for it.
        V value{};
        FromColumn(row, at, value);
        if (omit_empty && record::record_json_detail::IsEmpty(value)) return;
        key(field);
        record::record_json_detail::AppendValue(out, value);
      }
    });
  }
  out.push_back('}');
}

}  // namespace velmora::db::record_detail
