// The request log and the recovery from a failure thrown inside a handler,
// both as global middleware (install the log first, then the recovery).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "internal/http/message.h"
#include "internal/http/path_router.h"

namespace velmora::http {

// Writes one line per request to standard output when it is done: time,
// status, time taken, client address, method, path with query.
Middleware RequestLogger();

// Catches what a handler throws: logs it with the request (the Authorization
// header masked) to the process log and answers 500 with an empty body.
Middleware Recovery();

// The request log line, as RequestLogger writes it.
std::string RequestLogLine(const Request& request, int status, std::chrono::nanoseconds taken);
// The failure entry, as Recovery writes it: the failure and the request head
// with the Authorization value replaced by "***masked***".
std::string RecoveryLogEntry(const Request& request, std::string_view failure);
// Writes RecoveryLogEntry to the process log.
void LogRecoveredFailure(const Request& request, std::string_view failure);

// A duration the way the request log shows it: "350ns", "1.5µs", "2.25ms", "1.2s".
std::string DurationText(std::chrono::nanoseconds duration);

}  // namespace velmora::http
