#include "internal/db/instant.h"

namespace velmora::db {

std::string InstantOf(std::string_view column) {
  const std::string c = "`" + std::string(column) + "`";
  // "...+hh:mm": julianday() of the civil time, less the offset in days;
  // "Z", no zone or a bare date: julianday() reads it as it is.
  return "(CASE WHEN " + c + " GLOB '*[+-][0-9][0-9]:[0-9][0-9]' THEN julianday(substr(" + c +
         ", 1, length(" + c + ") - 6)) - (CASE substr(" + c +
         ", -6, 1) WHEN '-' THEN -1 ELSE 1 END) * (substr(" + c + ", -5, 2) * 60 + substr(" + c +
         ", -2, 2)) / 1440.0 ELSE julianday(" + c + ") END)";
}

double JulianDayOf(const platform::Time& time) {
  constexpr double kUnixEpochJulianDay = 2440587.5;
  return kUnixEpochJulianDay + (static_cast<double>(time.unix_seconds()) +
                                static_cast<double>(time.nanos()) / 1e9) /
                                   86400.0;
}

}  // namespace velmora::db
