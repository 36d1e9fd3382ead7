// The process log: standard error, each line prefixed with the local date and
// time ("2006/01/02 15:04:05 "). Thread-safe; lines are never interleaved.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "internal/text/format.h"

namespace velmora::platform {

// Writes `line` as it stands, the caller having made it safe, cut by
// CutLongLine: a device's reply can reach a line inside an error text, and
// no line may carry megabytes of it.
void LogLine(std::string_view line);

inline constexpr std::size_t kMaxLogLineBytes = 4096;
// `line` when it holds at most kMaxLogLineBytes; else its start, cut at a
// character boundary, and " ... (N bytes cut)", all within that bound.
std::string CutLongLine(std::string_view line);

// `text` with carriage returns, line feeds and other control characters
// written as \r, \n and \xNN, so that a value from outside can neither end
// a log line nor begin one that looks genuine.
std::string EscapeControls(std::string_view text);

// One line; the values in it never break it.
template <class... Args>
void Log(std::string_view format, const Args&... args) {
  LogLine(EscapeControls(text::Format(format, args...)));
}

// A line on standard output without prefix (diagnostic lines and the request log).
void PrintLine(std::string_view line);

}  // namespace velmora::platform
