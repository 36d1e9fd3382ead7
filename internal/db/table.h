// The stored shape of a declared record, derived once from its declaration:
// columns in declaration order with their SQL text pieces ready.
#pragma once

#include <string>
#include <vector>

#include "internal/record/schema.h"

namespace velmora::db {

struct ColumnInfo {
  std::string name;
  std::string sql_type;
  unsigned flags = 0;
  std::string default_value;  // plain text of the declared default; empty: none
  char kind = 's';            // s text, i integer, u unsigned, f real, b boolean, t time, o optional time, j JSON text, n optional unsigned
};

struct TableInfo {
  std::string name;
  std::vector<ColumnInfo> columns;  // stored columns in declaration order
  std::string constraints;          // extra table constraints for CREATE TABLE
  int primary_key = -1;             // index into columns
  int soft_delete = -1;
  std::string select_list;          // "`a`,`b`,..." in columns order
  std::string live_filter;          // "`deleted_at` IS NULL" or empty

  // Index of a column by name, -1 when the record declares none such.
  int ColumnIndex(std::string_view column) const;
};

// Builds the rest of a TableInfo once its name and columns are filled.
void FinishTableInfo(TableInfo& info);

namespace table_detail {
template <class V>
constexpr char KindOf() {
  if constexpr (std::is_same_v<V, std::string>) return 's';
  else if constexpr (std::is_same_v<V, std::int64_t>) return 'i';
  else if constexpr (std::is_same_v<V, std::uint64_t>) return 'u';
  else if constexpr (std::is_same_v<V, double>) return 'f';
  else if constexpr (std::is_same_v<V, bool>) return 'b';
  else if constexpr (std::is_same_v<V, platform::Time>) return 't';
  else if constexpr (std::is_same_v<V, std::optional<platform::Time>>) return 'o';
  else if constexpr (std::is_same_v<V, std::optional<std::uint64_t>>) return 'n';
  else return 'j';
}

template <class T>
concept HasConstraints = requires { model::Schema<T>::kConstraints; };
}  // namespace table_detail

template <model::Declared T>
const TableInfo& TableOf() {
  static const TableInfo info = [] {
    TableInfo built;
    built.name = std::string(model::Schema<T>::kTable);
    if constexpr (table_detail::HasConstraints<T>) {
      built.constraints = std::string(model::Schema<T>::kConstraints);
    }
    for (const auto& field : model::Schema<T>::kFields) {
      if (field.column.empty()) continue;
      ColumnInfo column;
      column.name = std::string(field.column);
      column.sql_type = std::string(field.sql_type);
      column.flags = field.flags;
      column.default_value = std::string(field.default_value);
      column.kind = std::visit(
          [](auto member) {
            using Record = T;
            using V = std::remove_cvref_t<decltype(std::declval<Record&>().*member)>;
            return table_detail::KindOf<V>();
          },
          field.member);
      built.columns.push_back(std::move(column));
    }
    FinishTableInfo(built);
    return built;
  }();
  return info;
}

}  // namespace velmora::db
