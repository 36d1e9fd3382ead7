/*
 * Takes a device's report of its neighbours and hands the listed node ids to the topology service,
 * asking only for a valid id and a body that binds.
 */
#include <string>
#include <vector>

#include "internal/handler/device_handler.h"
#include "internal/handler/device_handler_rules.h"
#include "internal/handler/path_id.h"

namespace velmora::handler {
namespace {

// {"neighbors": [node ids]}; absent or null is an empty list.
struct LinkReportRequest {
  std::vector<std::string> neighbors = {};
  struct Schema;
};
struct LinkReportRequest::Schema {
  using R = LinkReportRequest;
  static constexpr std::string_view kRecord = "LinkReportRequest";
  static constexpr auto kFields = record::Fields<R>(VELMORA_KEY(&R::neighbors));
};

}  // namespace

http::Response DeviceHandler::ReportLinks(const http::Request& request) const {
  const auto id = PathID(request);
  // Worded apart from InvalidDeviceID(): the id names the source end of the links.
  if (!id) return http::JsonError(400, "Invalid source device ID");
  LinkReportRequest body;
  if (auto refused = BindBody(request.body, body)) {
    return http::JsonError(400, "Invalid request body: " + *refused);
  }
  // An empty list is passed on too; as a report replaces the measured links, it leaves the device
  // with none.
  if (auto updated = topology_service_.UpdateDeviceLinks(*id, body.neighbors); !updated) {
    return http::JsonError(500, "Failed to update device links: " + updated.error().message);
  }
  return DeviceMessage("Device links updated successfully");
}

}  // namespace velmora::handler
