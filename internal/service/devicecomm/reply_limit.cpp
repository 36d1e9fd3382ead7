#include "internal/service/devicecomm/reply_limit.h"

#include "internal/text/format.h"

namespace velmora::service {

Error DeviceReplyTooLarge(std::size_t limit) {
  return DeviceReplyTooLarge(Error{text::Format("more than %d bytes", limit), ErrorCode::kTooLarge});
}

Error DeviceHeaderTooLarge() {
  return DeviceReplyTooLarge(Error{text::Format("more than %d header lines", kDeviceHeaderBounds.max_lines),
                                   ErrorCode::kTooLarge});
}

Error DeviceReplyTooLarge(const Error& bound) {
  return Error{"device reply too large: " + bound.message, ErrorCode::kTooLarge};
}

}  // namespace velmora::service
