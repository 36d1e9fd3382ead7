// The statement log on standard output: one entry of two lines per failed or
// slow statement. Statements are shown with their placeholders; bound values
// never reach it.
#pragma once

#include <cstdint>
#include <source_location>
#include <string_view>

namespace velmora::db {

inline constexpr double kSlowStatementMs = 200.0;

void LogStatementError(std::source_location where, std::string_view error, double elapsed_ms,
                       std::int64_t rows, std::string_view sql);
void LogSlowStatement(std::source_location where, double elapsed_ms, std::int64_t rows,
                      std::string_view sql);

}  // namespace velmora::db
