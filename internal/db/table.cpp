/*
 * Derives a table's stored shape from a record's layout. MakeTableInfo copies the fields that have
 * a column, and FinishTableInfo then works out the select list, the key positions and the
 * soft-delete filter. The columns must be complete before that second step, since the positions
 * are indexes into them.
 */
#include "internal/db/table.h"

namespace velmora::db {

int TableInfo::ColumnIndex(std::string_view column) const {
  // The comparison is exact, so a name in another letter case is not found.
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].name == column) return static_cast<int>(i);
  }
  return -1;
}

// Only the select list is reset here; the positions and the filter keep their earlier values
// unless a flagged column replaces them. If two columns carry the same flag, the later one wins.
void FinishTableInfo(TableInfo& info) {
  info.select_list.clear();
  for (std::size_t i = 0; i < info.columns.size(); ++i) {
    const auto& column = info.columns[i];
    if (i > 0) info.select_list += ",";
    info.select_list += "`" + column.name + "`";
    if (column.flags & record::kPrimaryKey) info.primary_key = static_cast<int>(i);
    if (column.flags & record::kSoftDelete) info.soft_delete = static_cast<int>(i);
  }
  if (info.soft_delete >= 0) {
    info.live_filter = "`" + info.columns[info.soft_delete].name + "` IS NULL";
  }
}

namespace {
// The three kinds that break out of the switch share 'j'. With no default case, a compiler's
// switch warning can point out a newly added kind.
char KindOf(record::MemberKind kind) {
  switch (kind) {
    case record::MemberKind::kString: return 's';
    case record::MemberKind::kInt64: return 'i';
    case record::MemberKind::kUint64: return 'u';
    case record::MemberKind::kDouble: return 'f';
    case record::MemberKind::kBool: return 'b';
    case record::MemberKind::kTime: return 't';
    case record::MemberKind::kOptionalTime: return 'o';
    case record::MemberKind::kOptionalUint64: return 'n';
    case record::MemberKind::kStrings:
    case record::MemberKind::kStringMap:
    case record::MemberKind::kRawJson: break;
  }
  return 'j';
}
}  // namespace

TableInfo MakeTableInfo(std::string_view name, std::string_view constraints,
                        const record::RecordLayout& layout) {
  TableInfo built;
  built.name = std::string(name);
  built.constraints = std::string(constraints);
  for (const auto& field : layout.fields) {
    // Positions count stored columns only: when the first field has no column, the second becomes
    // column 0.
    if (field.column.empty()) continue;
    ColumnInfo column;
    column.name = std::string(field.column);
    column.sql_type = std::string(field.sql_type);
    column.flags = field.flags;
    column.default_value = std::string(field.default_value);
    column.kind = KindOf(field.kind);
    built.columns.push_back(std::move(column));
  }
  FinishTableInfo(built);
  return built;
}

}  // namespace velmora::db
