/*
 * Connects the node, monitoring and group endpoints to three separate handlers, one function for
 * each. Every route here is registered on the plain group, with no device I/O view, unlike the
 * saves and commands in the configuration and device routes.
 */
#include "internal/router/monitoring_routes.h"

#include "internal/router/route_binding.h"

namespace velmora::router {

// The handler is taken by const reference, so a function bound here has to be a const member; the
// same holds for the two functions below.
void AddNodeRoutes(http::RouteGroup& api, const handler::NodeHandler& handler) {
  using H = handler::NodeHandler;
  api.POST("/nodes", Bind(&H::CreateNode, handler));
  api.GET("/nodes", Bind(&H::GetNodes, handler));
  api.GET("/nodes/:id", Bind(&H::GetNode, handler));
  api.PUT("/nodes/:id", Bind(&H::UpdateNode, handler));
  api.DELETE("/nodes/:id", Bind(&H::DeleteNode, handler));
  api.PUT("/nodes/:id/status", Bind(&H::UpdateNodeStatus, handler));
  // GET /api/nodes/stats also fits /nodes/:id with id "stats", as does overview below, so both
  // rely on the path router to prefer the literal path.
  api.GET("/nodes/stats", Bind(&H::GetNodeStats, handler));
  api.GET("/nodes/overview", Bind(&H::GetNodeOverview, handler));
}

void AddMonitorRoutes(http::RouteGroup& api, const handler::MonitorHandler& handler) {
  using H = handler::MonitorHandler;
  api.GET("/devices/:id/monitor", Bind(&H::GetMonitorData, handler));
  api.POST("/devices/:id/monitor", Bind(&H::AddMonitorData, handler));
  api.GET("/devices/:id/monitor/config", Bind(&H::GetMonitorConfig, handler));
  api.PUT("/devices/:id/monitor/config", Bind(&H::UpdateMonitorConfig, handler));
  api.GET("/devices/:id/alerts", Bind(&H::GetAlerts, handler));
  // The id here is that of an alert, whereas in the /devices paths around it the id is that of a
  // device.
  api.PUT("/alerts/:id/status", Bind(&H::UpdateAlertStatus, handler));
  api.GET("/devices/monitor/all", Bind(&H::GetAllDevicesMonitorData, handler));
}

void AddGroupRoutes(http::RouteGroup& api, const handler::GroupHandler& handler) {
  using H = handler::GroupHandler;
  api.POST("/groups", Bind(&H::CreateGroup, handler));
  api.GET("/groups", Bind(&H::GetGroups, handler));
  api.GET("/groups/with-device-count", Bind(&H::GetGroupsWithDeviceCount, handler));
  api.GET("/groups/:id", Bind(&H::GetGroup, handler));
  api.GET("/groups/:id/members", Bind(&H::GetGroupWithMembers, handler));
  api.PUT("/groups/:id", Bind(&H::UpdateGroup, handler));
  api.DELETE("/groups/:id", Bind(&H::DeleteGroup, handler));
  api.POST("/groups/:id/members", Bind(&H::AddGroupMember, handler));
  // Two parameters: DELETE /api/groups/3/members/12 carries id "3" for the group and deviceId "12"
  // for the member.
  api.DELETE("/groups/:id/members/:deviceId", Bind(&H::RemoveGroupMember, handler));
  api.GET("/groups/:id/available-devices", Bind(&H::GetAvailableDevices, handler));
}

}  // namespace velmora::router
