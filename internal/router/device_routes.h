// The device inventory, AT command, device upkeep, FPGA, health and status-check
// routes under "/api".
#pragma once

#include "internal/handler/device_handler.h"
#include "internal/http/path_router.h"

namespace velmora::router {

// Paths are relative to the "/api" group, which runs the bearer-token check.
void AddDeviceRoutes(http::RouteGroup& api, handler::DeviceHandler& handler);

}  // namespace velmora::router
