// Record operations derived from a record's declaration: insert with
// RETURNING, whole-record save, update of chosen columns, soft and hard
// delete, and reads. Conditions are SQL with ? placeholders and bound values;
// a column named by a caller is checked against the declared columns.
// Soft-deleted rows are left out of every query and update unless asked for.
#pragma once

#include <optional>
#include <source_location>
#include <string>
#include <utility>
#include <vector>

#include "internal/db/connection.h"
#include "internal/db/table.h"
#include "internal/record/layout.h"
#include "internal/record/record_json.h"
#include "internal/record/schema.h"

namespace velmora::db {

struct Filter {
  std::string where = {};          // condition with ? placeholders; empty: every row
  std::vector<Value> params = {};  // bound in order
  std::string order = {};          // e.g. "created_at DESC"; empty: storage order (First: by id)
  std::int64_t limit = -1;
  bool with_deleted = false;  // include soft-deleted rows
};

using ColumnValues = std::vector<std::pair<std::string, Value>>;

namespace record_detail {
Value ToValue(const std::string& v);
Value ToValue(std::int64_t v);
Value ToValue(std::uint64_t v);
Value ToValue(double v);
Value ToValue(bool v);
Value ToValue(const platform::Time& v);
Value ToValue(const std::optional<platform::Time>& v);
Value ToValue(const std::vector<std::string>& v);
Value ToValue(const std::map<std::string, std::string>& v);
Value ToValue(const text::RawJson& v);
Value ToValue(const std::optional<std::uint64_t>& v);

Result<std::uint64_t> InsertRow(Handle& h, const TableInfo& table, const std::vector<Value>& values,
                                std::uint64_t id, std::source_location where);
Result<std::int64_t> UpdateRow(Handle& h, const TableInfo& table,
                               const std::vector<Value>& values, std::source_location where);
Result<std::int64_t> UpdateColumns(Handle& h, const TableInfo& table, const Filter& filter,
                                   const ColumnValues& columns, std::source_location where);
Result<std::int64_t> DeleteRows(Handle& h, const TableInfo& table, const Filter& filter, bool hard,
                                std::source_location where);
Result<std::int64_t> CountRows(Handle& h, const TableInfo& table, const Filter& filter,
                               std::source_location where);
// Calls `each` per row read with the table's select list; `first` limits to
// one row (ordered by id unless the filter orders) and logs "record not found"
// when there is none.
Result<std::int64_t> SelectRows(Handle& h, const TableInfo& table, const Filter& filter, bool first,
                                const RowCallback& each, std::source_location where);

// The operations below on the record at `record`, laid out as `layout`.
std::vector<Value> ValuesOfRecord(const void* record, const record::RecordLayout& layout);
void ReadRecordRow(const Row& row, void* record, const record::RecordLayout& layout);
Result<> InsertRecord(Handle& h, void* record, const record::RecordLayout& layout,
                      const TableInfo& table, std::source_location where);
Result<std::int64_t> SaveRecord(Handle& h, void* record, const record::RecordLayout& layout,
                                const TableInfo& table, std::source_location where);
void AppendRecordRowJson(std::string& out, const Row& row, const record::RecordLayout& layout);
}  // namespace record_detail

template <record::Declared T>
std::vector<Value> ValuesOf(const T& record) {
  return record_detail::ValuesOfRecord(&record, record::LayoutOf<T>());
}

template <record::Declared T>
void ReadRow(const Row& row, T& record) {
  record_detail::ReadRecordRow(row, &record, record::LayoutOf<T>());
}

// Inserts `record`: zero fields with a declared default take it, zero
// creation/update times become now; the new id is written back.
template <record::Stored T>
[[nodiscard]] Result<> Insert(Handle h, T& record,
                              std::source_location where = std::source_location::current()) {
  return record_detail::InsertRecord(h, &record, record::LayoutOf<T>(), TableOf<T>(), where);
}

// Writes every column of `record` (zero values included) to its row; the
// update time becomes now. Returns the number of rows changed (0: no live row).
template <record::Stored T>
Result<std::int64_t> Save(Handle h, T& record,
                          std::source_location where = std::source_location::current()) {
  return record_detail::SaveRecord(h, &record, record::LayoutOf<T>(), TableOf<T>(), where);
}

// Sets the named columns (checked against the declaration) of the live rows
// that match; the update time becomes now.
template <record::Stored T>
Result<std::int64_t> Update(Handle h, const Filter& filter, const ColumnValues& columns,
                            std::source_location where = std::source_location::current()) {
  return record_detail::UpdateColumns(h, TableOf<T>(), filter, columns, where);
}

// The filter that picks the row of one primary-key value.
template <record::Stored T>
Filter ByID(std::uint64_t id) {
  const TableInfo& table = TableOf<T>();
  return Filter{.where = "`" + table.columns[table.primary_key].name + "` = ?",
                .params = {static_cast<std::int64_t>(id)}};
}

template <record::Stored T>
Result<std::int64_t> UpdateByID(Handle h, std::uint64_t id, const ColumnValues& columns,
                                std::source_location where = std::source_location::current()) {
  return record_detail::UpdateColumns(h, TableOf<T>(), ByID<T>(id), columns, where);
}

// The ordinary delete: soft for records with deleted_at, for good otherwise.
template <record::Stored T>
Result<std::int64_t> Delete(Handle h, const Filter& filter,
                            std::source_location where = std::source_location::current()) {
  return record_detail::DeleteRows(h, TableOf<T>(), filter, false, where);
}

template <record::Stored T>
Result<std::int64_t> DeleteByID(Handle h, std::uint64_t id,
                                std::source_location where = std::source_location::current()) {
  return Delete<T>(std::move(h), ByID<T>(id), where);
}

// Deletes for good, soft-deleted rows included.
template <record::Stored T>
Result<std::int64_t> HardDelete(Handle h, const Filter& filter,
                                std::source_location where = std::source_location::current()) {
  return record_detail::DeleteRows(h, TableOf<T>(), filter, true, where);
}

template <record::Stored T>
Result<std::vector<T>> Find(Handle h, const Filter& filter = {},
                            std::source_location where = std::source_location::current()) {
  std::vector<T> records;
  auto done = record_detail::SelectRows(
      h, TableOf<T>(), filter, false,
      [&](const Row& row) { ReadRow(row, records.emplace_back()); }, where);
  if (!done) return std::unexpected(done.error());
  return records;
}

// The JSON form of one row, written from its columns with the conversions
// of ReadRow and the writer of record::AppendJson, so the text is that of the
// record Find would read, without the record.
template <record::Declared T>
void AppendRowJson(std::string& out, const Row& row) {
  record_detail::AppendRecordRowJson(out, row, record::LayoutOf<T>());
}

// Appends the JSON list of the rows `filter` selects, written straight from
// the rows: the text of record::ToJson(*Find<T>(h, filter)) without the records.
template <record::Stored T>
[[nodiscard]] Result<> AppendJsonRows(Handle h, std::string& out, const Filter& filter = {},
                                      std::source_location where = std::source_location::current()) {
  const std::size_t start = out.size();
  out.push_back('[');
  bool first = true;
  auto done = record_detail::SelectRows(
      h, TableOf<T>(), filter, false,
      [&](const Row& row) {
        if (!first) out.push_back(',');
        first = false;
        AppendRowJson<T>(out, row);
      },
      where);
  if (!done) {
    out.resize(start);
    return std::unexpected(done.error());
  }
  out.push_back(']');
  return {};
}

// The first matching row; absent (and logged as "record not found") when none.
template <record::Stored T>
Result<std::optional<T>> First(Handle h, const Filter& filter,
                               std::source_location where = std::source_location::current()) {
  std::optional<T> record;
  auto done = record_detail::SelectRows(
      h, TableOf<T>(), filter, true, [&](const Row& row) { ReadRow(row, record.emplace()); },
      where);
  if (!done) return std::unexpected(done.error());
  return record;
}

template <record::Stored T>
Result<std::optional<T>> FindByID(Handle h, std::uint64_t id,
                                  std::source_location where = std::source_location::current()) {
  return First<T>(std::move(h), ByID<T>(id), where);
}

template <record::Stored T>
Result<std::int64_t> Count(Handle h, const Filter& filter = {},
                           std::source_location where = std::source_location::current()) {
  return record_detail::CountRows(h, TableOf<T>(), filter, where);
}

}  // namespace velmora::db

// The record operations and JSON writers of a stored record, instantiated
// once in the record's model .cpp (VELMORA_RECORD(, T)) and declared for
// every other unit by its header (VELMORA_RECORD(extern, T)). Used at global
// scope with a qualified T.
#define VELMORA_RECORD(spec, T)                                                              \
  VELMORA_RECORD_JSON(spec, T)                                                               \
  namespace velmora::db {                                                                    \
  spec template const TableInfo& TableOf<T>();                                               \
  spec template std::vector<Value> ValuesOf<T>(const T&);                                    \
  spec template void ReadRow<T>(const Row&, T&);                                             \
  spec template Result<> Insert<T>(Handle, T&, std::source_location);                        \
  spec template Result<std::int64_t> Save<T>(Handle, T&, std::source_location);              \
  spec template Result<std::int64_t> Update<T>(Handle, const Filter&, const ColumnValues&,   \
                                               std::source_location);                        \
  spec template Filter ByID<T>(std::uint64_t);                                               \
  spec template Result<std::int64_t> UpdateByID<T>(Handle, std::uint64_t, const ColumnValues&, \
                                                   std::source_location);                    \
  spec template Result<std::int64_t> Delete<T>(Handle, const Filter&, std::source_location); \
  spec template Result<std::int64_t> DeleteByID<T>(Handle, std::uint64_t, std::source_location); \
  spec template Result<std::int64_t> HardDelete<T>(Handle, const Filter&, std::source_location); \
  spec template Result<std::vector<T>> Find<T>(Handle, const Filter&, std::source_location);  \
  spec template void AppendRowJson<T>(std::string&, const Row&);                             \
  spec template Result<> AppendJsonRows<T>(Handle, std::string&, const Filter&,              \
                                           std::source_location);                            \
  spec template Result<std::optional<T>> First<T>(Handle, const Filter&, std::source_location); \
  spec template Result<std::optional<T>> FindByID<T>(Handle, std::uint64_t,                  \
                                                     std::source_location);                  \
  spec template Result<std::int64_t> Count<T>(Handle, const Filter&, std::source_location);  \
  }
