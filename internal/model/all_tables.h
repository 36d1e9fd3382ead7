// Every stored record type's table, in the order the schema step creates them.
#pragma once

#include <span>

#include "internal/db/table.h"

namespace velmora::model {

std::span<const db::TableInfo* const> AllTables();

}  // namespace velmora::model
