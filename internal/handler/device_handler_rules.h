// Rules shared by the route files of DeviceHandler (device_*_handler.cpp): the plain
// message reply, the address check, the test of a reply in which the device
// refuses a command (read where all replies are read), and body binding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/http/message.h"
#include "internal/record/bind.h"
#include "internal/record/schema.h"
#include "internal/service/devicecomm/at_reply.h"

namespace velmora::handler {

// 200 {"message": message}.
http::Response DeviceMessage(std::string_view message);

// A device address is spliced into URLs and request lines later on, so only
// the plain dotted-quad form is taken in: the refusal's text, or nothing.
std::optional<std::string> IPAddressError(std::string_view ip);

using service::ReportsDeviceError;

// The binder's refusal of a body, or nothing when `out` is bound.
template <model::Declared T>
std::optional<std::string> BindBody(std::string_view body, T& out) {
  if (auto bound = text::BindJson(body, out); !bound) return bound.error().message;
  return std::nullopt;
}

}  // namespace velmora::handler
