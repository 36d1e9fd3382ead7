// The configuration routes, registered on the "/api" group (paths relative
// to it) in the order of the route table.
#pragma once

#include "internal/handler/config_handler.h"
#include "internal/http/path_router.h"

namespace velmora::router {

// `handler` must outlive the router.
void AddConfigRoutes(http::RouteGroup& api, handler::ConfigHandler& handler);

}  // namespace velmora::router
