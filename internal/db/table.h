// The stored shape of a declared record, derived once from its declaration:
// columns in declaration order with their SQL text pieces ready.
#pragma once

#include <string>
#include <vector>

#include "internal/record/layout.h"
#include "internal/record/schema.h"

namespace velmora::db {

struct ColumnInfo {
  std::string name;
  std::string sql_type;
  unsigned flags = 0;
  std::string default_value;  // plain text of the declared default; empty: none
  char kind = 's';            // s text, i integer, u unsigned, f real, b boolean, t time, o optional time, j JSON text, n optional unsigned
};

// An index over several columns, which a column's own flags cannot declare.
struct IndexInfo {
  std::string name;
  std::string columns;  // "`a`,`b`" in the index's order
};

struct TableInfo {
  std::string name;
  std::vector<ColumnInfo> columns;  // stored columns in declaration order
  std::string constraints;          // extra table constraints for CREATE TABLE
  std::vector<IndexInfo> indexes;   // beside the columns' own
  int primary_key = -1;             // index into columns
  int soft_delete = -1;
  std::string select_list;          // "`a`,`b`,..." in columns order
  std::string live_filter;          // "`deleted_at` IS NULL" or empty

  // Index of a column by name, -1 when the record declares none such.
  int ColumnIndex(std::string_view column) const;
};

// Builds the rest of a TableInfo once its name and columns are filled.
void FinishTableInfo(TableInfo& info);

// The stored shape of a record laid out as `layout` in table `name`.
TableInfo MakeTableInfo(std::string_view name, std::string_view constraints,
                        const record::RecordLayout& layout);

namespace table_detail {
template <class T>
concept HasConstraints = requires { record::Schema<T>::kConstraints; };
// kIndexes: pairs of index name and column list, as IndexInfo holds them.
template <class T>
concept HasIndexes = requires { record::Schema<T>::kIndexes; };
}  // namespace table_detail

template <record::Stored T>
const TableInfo& TableOf() {
  static const TableInfo info = [] {
    std::string_view constraints;
    if constexpr (table_detail::HasConstraints<T>) constraints = record::Schema<T>::kConstraints;
    TableInfo made = MakeTableInfo(record::Schema<T>::kTable, constraints, record::LayoutOf<T>());
    if constexpr (table_detail::HasIndexes<T>) {
      for (const auto& [name, columns] : record::Schema<T>::kIndexes) {
        made.indexes.push_back(IndexInfo{std::string(name), std::string(columns)});
      }
    }
    return made;
  }();
  return info;
}

}  // namespace velmora::db
