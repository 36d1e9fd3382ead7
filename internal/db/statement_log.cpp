/*
 * Formats failed and slow SQL statements for standard output. Both public functions pass through
 * one writer, which builds the whole entry as one text and prints it in one call; a flag tells it
 * which of the two cases it has. Colour codes are added only when standard output is a terminal.
 */
#include "internal/db/statement_log.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "internal/platform/log.h"
#include "internal/text/format.h"

namespace velmora::db {
namespace {

bool Colored() {
  // Asked once, at the first entry, and kept for the life of the process.
  static const bool colored = isatty(STDOUT_FILENO) == 1;
  return colored;
}

std::string Stamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[32];
  // The text takes 19 characters and a terminator, well within 32; if it did not fit, the buffer's
  // contents would be unspecified.
  std::strftime(buffer, sizeof buffer, "%Y/%m/%d %H:%M:%S", &local);
  return buffer;
}

std::string Place(std::source_location where) {
  return text::Format("%s:%d", where.file_name(), where.line());
}

void Write(std::source_location where, std::string_view note, double elapsed_ms,
           std::int64_t rows, std::string_view sql, bool slow) {
  const bool colored = Colored();
  const char* green = colored ? "\033[32m" : "";
  const char* red = colored ? "\033[31;1m" : "";
  const char* yellow = colored ? "\033[33m" : "";
  const char* blue = colored ? "\033[34;1m" : "";
  const char* reset = colored ? "\033[0m" : "";
  // A slow entry has its time in red and its note in yellow; an error entry has them the other way
  // round.
  const char* time_color = slow ? red : yellow;
  // A negative count stands for no count: -1 prints as [rows:-], while 0 prints as [rows:0].
  const std::string rows_text = rows < 0 ? "-" : std::to_string(rows);
  platform::PrintLine(text::Format("\n%s %s%s %s%s%s%s\n%s[%.3fms] %s[rows:%s]%s %s", Stamp(),
                                   green, Place(where), reset, slow ? yellow : red, note, reset,
                                   time_color, elapsed_ms, blue, rows_text, reset, sql));
}

}  // namespace

void LogStatementError(std::source_location where, std::string_view error, double elapsed_ms,
                       std::int64_t rows, std::string_view sql) {
  Write(where, error, elapsed_ms, rows, sql, false);
}

// Does not compare elapsed_ms with the threshold, which only goes into the note; the caller
// decides what is slow.
void LogSlowStatement(std::source_location where, double elapsed_ms, std::int64_t rows,
                      std::string_view sql) {
  Write(where, text::Format("SLOW SQL >= %vms", kSlowStatementMs), elapsed_ms, rows, sql, true);
}

}  // namespace velmora::db
