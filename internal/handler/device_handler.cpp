/*
 * Builds the device handler from its services and options, and holds the helpers that its route
 * files share. The fixed answers keep wording and status the same across routes, and FindDevice
 * gives them one lookup rule.
 */
#include "internal/handler/device_handler.h"

#include <utility>

#include "internal/handler/device_handler_rules.h"
#include "internal/service/devicecomm/at_transport.h"
#include "internal/text/format.h"
#include "internal/text/json.h"

namespace velmora::handler {

DeviceHandler::DeviceHandler(const DeviceHandlerServices& services, DeviceHandlerOptions options)
    : device_service_(services.devices),
      device_comm_service_(services.device_comm),
      wireless_(services.wireless),
      debug_switches_(services.debug_switches),
      status_monitor_(services.status_monitor),
      drpr_monitor_(services.drpr_monitor),
      topology_service_(services.topology),
      status_checks_(services.status_checks),
      options_(std::move(options)) {}

DeviceHandler::~DeviceHandler() = default;

http::Response DeviceMessage(std::string_view message) {
  return http::Json(200, text::JsonObject().Add("message", message).str());
}

// An absent result means the address was accepted. A refused "10.0.0" comes back quoted in the
// message, ready for the caller to send.
std::optional<std::string> IPAddressError(std::string_view ip) {
  if (service::CheckDeviceIP(ip)) return std::nullopt;
  return text::Format("Invalid IP address %q: expected a dotted-quad IPv4 address", ip);
}

http::Response DeviceHandler::InvalidDeviceID() {
  return http::JsonError(400, "Invalid device ID");
}

http::Response DeviceHandler::DeviceNotFound() { return http::JsonError(404, "Device not found"); }

// Drops the cause of a failed lookup, so callers answer 404 for a storage failure as well as for
// an unknown id.
std::optional<model::Device> DeviceHandler::FindDevice(std::uint64_t id) const {
  auto device = device_service_.GetDeviceByID(id);
  if (!device) return std::nullopt;
  return std::move(*device);
}

}  // namespace velmora::handler
