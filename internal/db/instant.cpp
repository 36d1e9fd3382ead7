#include "internal/db/instant.h"

namespace velmora::db {

std::string InstantOf(std::string_view column) {
  const std::string c = "`" + std::string(column) + "`";
  // julianday() reads most texts at once; only where it cannot ("+hh:mm"
  // past 14:59) is the offset taken off the text: julianday() of the civil
  // time, less the offset in days. Reading julianday() first keeps the cost
  // of the common case that of julianday() alone.
  return "COALESCE(julianday(" + c + "), CASE WHEN " + c +
         " GLOB '*[+-][0-9][0-9]:[0-9][0-9]' THEN julianday(substr(" + c + ", 1, length(" + c +
         ") - 6)) - (CASE substr(" + c + ", -6, 1) WHEN '-' THEN -1 ELSE 1 END) * (substr(" + c +
         ", -5, 2) * 60 + substr(" + c + ", -2, 2)) / 1440.0 END)";
}

double JulianDayOf(const platform::Time& time) {
  constexpr double kUnixEpochJulianDay = 2440587.5;
  return kUnixEpochJulianDay + (static_cast<double>(time.unix_seconds()) +
                                static_cast<double>(time.nanos()) / 1e9) /
                                   86400.0;
}

}  // namespace velmora::db
