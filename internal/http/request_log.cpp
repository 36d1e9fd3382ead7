/*
 * Two middleware report on requests: one times the rest of the chain and prints a line, the other
 * turns an exception into a log entry and a 500. With the logger outside the recovery, a failed
 * request still returns normally to the logger and gets its line with status 500. The remaining
 * functions build the texts and are also usable on their own.
 */
#include "internal/http/request_log.h"

#include <ctime>
#include <exception>

#include "internal/platform/log.h"
#include "internal/text/format.h"

namespace velmora::http {
namespace {

std::string LogStamp() {
  const std::time_t now = std::time(nullptr);
  // localtime_r fills a local struct, whereas localtime shares one between the threads that serve
  // requests.
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y/%m/%d - %H:%M:%S", &local);
  return buffer;
}

// `value` units of `unit_nanoseconds` with up to `decimals` digits, trailing
// zeros dropped.
std::string Fraction(std::int64_t nanoseconds, std::int64_t unit_nanoseconds, int decimals) {
  std::string out = std::to_string(nanoseconds / unit_nanoseconds);
  std::string digits;
  std::int64_t rest = nanoseconds % unit_nanoseconds;
  // Each round divides the step by ten and takes one digit, so zeros after the point are kept:
  // 2,050,000 ns in milliseconds gives "0", then "5", hence "2.05". The unit must be a power of
  // ten with at least `decimals` zeros, or the step would reach zero and be divided by.
  std::int64_t step = unit_nanoseconds;
  for (int i = 0; i < decimals && rest > 0; ++i) {
    step /= 10;
    digits.push_back(static_cast<char>('0' + rest / step));
    rest %= step;
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  if (!digits.empty()) out += "." + digits;
  return out;
}

}  // namespace

std::string DurationText(std::chrono::nanoseconds duration) {
  std::int64_t ns = duration.count();
  std::string sign;
  if (ns < 0) {
    sign = "-";
    ns = -ns;
  }
  constexpr std::int64_t kMicro = 1'000;
  constexpr std::int64_t kMilli = 1'000'000;
  constexpr std::int64_t kSecond = 1'000'000'000;
  if (ns == 0) return "0s";
  if (ns < kMicro) return sign + std::to_string(ns) + "ns";
  // Digits are cut, never rounded, so 999,999 ns stays "999.999µs".
  if (ns < kMilli) return sign + Fraction(ns, kMicro, 3) + "µs";
  if (ns < kSecond) return sign + Fraction(ns, kMilli, 6) + "ms";
  std::string out = sign;
  const std::int64_t hours = ns / (3600 * kSecond);
  const std::int64_t minutes = ns / (60 * kSecond) % 60;
  if (hours > 0) out += std::to_string(hours) + "h";
  // Zero minutes are written once there are hours. 3,725.5 s gives "1h2m5.5s", and 3,605 s gives
  // "1h0m5s".
  if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
  return out + Fraction(ns % (60 * kSecond), kSecond, 9) + "s";
}

std::string RequestLogLine(const Request& request, int status, std::chrono::nanoseconds taken) {
  return text::Format("[HTTP] %s | %3d | %13s | %15s | %-7s %s", LogStamp(), status,
                      DurationText(taken), request.client_address, request.method,
                      text::Quote(request.PathWithQuery()));
}

std::string RecoveryLogEntry(const Request& request, std::string_view failure) {
  // The entry spans lines of its own; none of the request's texts may add one.
  using platform::EscapeControls;
  std::string entry = text::Format("[Recovery] panic recovered: %s\n%s %s HTTP/1.1\n",
                                   EscapeControls(failure), EscapeControls(request.method),
                                   EscapeControls(request.PathWithQuery()));
  for (const auto& [name, value] : request.headers) {
    // Header names are case-insensitive, so "authorization" is masked as well.
    const bool secret = text::EqualFold(name, "Authorization");
    entry += EscapeControls(name) + ": " +
             (secret ? std::string("***masked***") : EscapeControls(value)) + "\n";
  }
  return entry;
}

void LogRecoveredFailure(const Request& request, std::string_view failure) {
  platform::LogLine(RecoveryLogEntry(request, failure));
}

Middleware RequestLogger() {
  return [](Request& request, const Next& next) {
    // The steady clock is unaffected by changes to the system time.
    const auto start = std::chrono::steady_clock::now();
    // An exception passing through here would skip the log line.
    Response response = next(request);
    // Covers the inner middleware and the handler, but not sending the response, which happens
    // after the chain has returned.
    const auto taken = std::chrono::steady_clock::now() - start;
    platform::PrintLine(RequestLogLine(request, response.status, taken));
    return response;
  };
}

Middleware Recovery() {
  return [](Request& request, const Next& next) -> Response {
    try {
      return next(request);
    } catch (const std::exception& failure) {
      LogRecoveredFailure(request, failure.what());
    } catch (...) {
      // A thrown value that is no std::exception carries no text to log.
      LogRecoveredFailure(request, "unknown failure");
    }
    // Returned like any other response, so outer middleware and the merge of staged headers still
    // apply to it.
    return Empty(500);
  };
}

}  // namespace velmora::http
