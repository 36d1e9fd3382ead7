// The bounds on what one device answer may hold. A real AT reply, login page
// or header block is a few KiB at most; a board that sends more is broken or
// hostile, and reading it whole would let one board fill the server's memory,
// its command log and its process log.
#pragma once

#include <chrono>
#include <cstddef>

#include "internal/base/result.h"
#include "internal/platform/http_client.h"
#include "internal/platform/tcp.h"

namespace velmora::service {

// One reply body: 1 MiB, hundreds of times the longest real one.
inline constexpr std::size_t kMaxDeviceReplyBytes = std::size_t{1} << 20;
// The header block of a raw TCP exchange: a board writes a handful of short lines.
inline constexpr platform::HeaderBounds kDeviceHeaderBounds{.max_line_bytes = 8192,
                                                            .max_lines = 100};

// "device reply too large: more than N bytes", the failure of an exchange
// whose reply body went past `limit`.
Error DeviceReplyTooLarge(std::size_t limit = kMaxDeviceReplyBytes);
// The same for a bounded read that gave up (ErrorCode::kTooLarge): its text
// says which bound was passed ("more than 100 header lines").
Error DeviceReplyTooLarge(const Error& bound);
// The failure of an HTTP exchange whose header block went past the line bound.
Error DeviceHeaderTooLarge();

// HTTP client options that stop reading a device's answer at the bounds above.
platform::HttpClientOptions BoundedDeviceClient(std::chrono::milliseconds timeout);
// The answer of a BoundedDeviceClient exchange, or the failure of the bound it
// went past (header lines first, then the body).
Result<platform::HttpResponse> WithinDeviceBounds(Result<platform::HttpResponse> response);

}  // namespace velmora::service
