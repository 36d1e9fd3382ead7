// The process log: standard error, each line prefixed with the local date and
// time ("2006/01/02 15:04:05 "). Thread-safe; lines are never interleaved.
#pragma once

#include <string_view>

#include "internal/text/format.h"

namespace velmora::platform {

void LogLine(std::string_view line);

template <class... Args>
void Log(std::string_view format, const Args&... args) {
  LogLine(text::Format(format, args...));
}

// A line on standard output without prefix (diagnostic lines and the request log).
void PrintLine(std::string_view line);

}  // namespace velmora::platform
