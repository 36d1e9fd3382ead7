// The node, monitor-data and device-group routes under "/api".
#pragma once

#include "internal/handler/group_handler.h"
#include "internal/handler/monitor_handler.h"
#include "internal/handler/node_inventory_handler.h"
#include "internal/http/path_router.h"

namespace velmora::router {

// Paths are relative to the "/api" group, which runs the bearer-token check.
void AddNodeRoutes(http::RouteGroup& api, const handler::NodeHandler& handler);
void AddMonitorRoutes(http::RouteGroup& api, const handler::MonitorHandler& handler);
void AddGroupRoutes(http::RouteGroup& api, const handler::GroupHandler& handler);

}  // namespace velmora::router
