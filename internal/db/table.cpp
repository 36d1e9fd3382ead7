#include "internal/db/table.h"

namespace velmora::db {

int TableInfo::ColumnIndex(std::string_view column) const {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].name == column) return static_cast<int>(i);
  }
  return -1;
}

void FinishTableInfo(TableInfo& info) {
  info.select_list.clear();
  for (std::size_t i = 0; i < info.columns.size(); ++i) {
    const auto& column = info.columns[i];
    if (i > 0) info.select_list += ",";
    info.select_list += "`" + column.name + "`";
    if (column.flags & model::kPrimaryKey) info.primary_key = static_cast<int>(i);
    if (column.flags & model::kSoftDelete) info.soft_delete = static_cast<int>(i);
  }
  if (info.soft_delete >= 0) {
    info.live_filter = "`" + info.columns[info.soft_delete].name + "` IS NULL";
  }
}

}  // namespace velmora::db
