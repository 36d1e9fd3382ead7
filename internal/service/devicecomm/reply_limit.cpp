/*
 * Turns the limits on a device's answer into HTTP client options, and an exchange that passed them
 * into a failure. A caller sends with BoundedDeviceClient and hands the response to
 * WithinDeviceBounds, where a transport failure passes through unchanged.
 */
#include "internal/service/devicecomm/reply_limit.h"

#include "internal/text/format.h"

namespace velmora::service {

Error DeviceReplyTooLarge(std::size_t limit) {
  // Picks the Error overload, which adds the prefix: a limit of 1048576 gives "device reply too
  // large: more than 1048576 bytes".
  return DeviceReplyTooLarge(Error{text::Format("more than %d bytes", limit), ErrorCode::kTooLarge});
}

Error DeviceHeaderTooLarge() {
  return DeviceReplyTooLarge(Error{text::Format("more than %d header lines", kDeviceHeaderBounds.max_lines),
                                   ErrorCode::kTooLarge});
}

platform::HttpClientOptions BoundedDeviceClient(std::chrono::milliseconds timeout) {
  return {.timeout = timeout,
          .max_body_bytes = kMaxDeviceReplyBytes,
          .max_header_lines = kDeviceHeaderBounds.max_lines};
}

Result<platform::HttpResponse> WithinDeviceBounds(Result<platform::HttpResponse> response) {
  if (response && response->headers_over_limit) return Fail(DeviceHeaderTooLarge());
  if (response && response->body_over_limit) return Fail(DeviceReplyTooLarge());
  return response;
}

Error DeviceReplyTooLarge(const Error& bound) {
  return Error{"device reply too large: " + bound.message, ErrorCode::kTooLarge};
}

}  // namespace velmora::service
