// Rules shared by the route files of DeviceHandler (device_*_handler.cpp): the plain
// message reply, the address check, the test of a reply in which the device
// refuses a command (read where all replies are read), and body binding
// (bind_body.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/handler/bind_body.h"
#include "internal/http/message.h"
#include "internal/service/devicecomm/at_reply.h"

namespace velmora::handler {

// 200 {"message": message}.
http::Response DeviceMessage(std::string_view message);

// A device address is spliced into URLs and request lines later on, so only
// the plain dotted-quad form is taken in: the refusal's text, or nothing.
std::optional<std::string> IPAddressError(std::string_view ip);

using service::ReportsDeviceError;

}  // namespace velmora::handler
