// The routes of the topology graph and of topology nodes and links.
#pragma once

#include "internal/handler/topology_handler.h"
#include "internal/http/path_router.h"

namespace velmora::router {

void AddTopologyRoutes(http::RouteGroup& api, handler::TopologyHandler& handler);

}  // namespace velmora::router
