// The radio-quality monitoring and alarm retention routes under "/api".
#pragma once

#include "internal/handler/alarm_retention_handler.h"
#include "internal/handler/radio_quality_handler.h"
#include "internal/http/path_router.h"

namespace velmora::router {

// Paths are relative to the "/api" group, which runs the bearer-token check;
// the handlers must outlive the router.
void AddRadioQualityRoutes(http::RouteGroup& api, handler::RadioQualityHandler& handler);
void AddAlarmRetentionRoutes(http::RouteGroup& api, handler::AlarmRetentionHandler& handler);

}  // namespace velmora::router
