// Stored times compared as instants in SQL. A stored time carries its own
// zone offset (any up to +/-23:59); SQLite's julianday() reads offsets only
// up to 14:59, so the offset is taken off the text and applied here.
#pragma once

#include <string>
#include <string_view>

#include "internal/platform/time.h"

namespace velmora::db {

// An SQL expression: the Julian day number of the instant held in `column`
// (a declared column name), NULL where the text is no time. Exact to well
// under a millisecond; callers that need the exact instant judge the rows read.
std::string InstantOf(std::string_view column);

// The Julian day number of `time`, to compare with InstantOf.
double JulianDayOf(const platform::Time& time);

}  // namespace velmora::db
