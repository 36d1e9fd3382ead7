/*
 * Connects the configuration endpoints of the "/api" group to the member functions of one
 * ConfigHandler. Lists, templates, reads and validation are registered on the plain group, and the
 * PUT saves on its device I/O view. Nothing is read or saved while this runs: it only fills the
 * route table that later requests are matched against.
 */
#include "internal/router/config_routes.h"

#include "internal/router/route_binding.h"

namespace velmora::router {

void AddConfigRoutes(http::RouteGroup& api, handler::ConfigHandler& handler) {
  using H = handler::ConfigHandler;
  // Saves push the new values to the device (see http::RouteTraits).
  auto device_io = api.DeviceIO();
  api.GET("/config/categories", Bind(&H::GetConfigCategories, handler));
  api.GET("/config/templates/:category", Bind(&H::GetConfigTemplate, handler));
  // The category comes from the path here, so GET /api/devices/7/configs/wireless fits this
  // pattern with category "wireless" and also the literal wireless route below. The path router's
  // matching settles which handler answers; the PUT routes overlap in the same way.
  api.GET("/devices/:id/configs/:category", Bind(&H::GetDeviceConfigs, handler));
  device_io.PUT("/devices/:id/configs/:category", Bind(&H::SaveDeviceConfigs, handler));
  api.POST("/config/validate", Bind(&H::ValidateConfig, handler));
  api.GET("/devices/:id/config/overview", Bind(&H::GetDeviceConfigOverview, handler));
  // net_state and net_setting lead to the same pair of handler functions, so a change to either
  // function shows under both paths.
  api.GET("/devices/:id/configs/net_state", Bind(&H::GetNetworkConfig, handler));
  device_io.PUT("/devices/:id/configs/net_state", Bind(&H::UpdateNetworkConfig, handler));
  api.GET("/devices/:id/configs/net_setting", Bind(&H::GetNetworkConfig, handler));
  device_io.PUT("/devices/:id/configs/net_setting", Bind(&H::UpdateNetworkConfig, handler));
  api.GET("/devices/:id/configs/security", Bind(&H::GetSecurityConfig, handler));
  device_io.PUT("/devices/:id/configs/security", Bind(&H::UpdateSecurityConfig, handler));
  api.GET("/devices/:id/configs/wireless", Bind(&H::GetWirelessConfig, handler));
  device_io.PUT("/devices/:id/configs/wireless", Bind(&H::UpdateWirelessConfig, handler));
  api.GET("/devices/:id/configs/system", Bind(&H::GetSystemConfig, handler));
  device_io.PUT("/devices/:id/configs/system", Bind(&H::UpdateSystemConfig, handler));
  api.GET("/devices/:id/configs/up_down", Bind(&H::GetUpDownConfig, handler));
  device_io.PUT("/devices/:id/configs/up_down", Bind(&H::UpdateUpDownConfig, handler));
  api.GET("/devices/:id/configs/debug", Bind(&H::GetDebugConfig, handler));
  device_io.PUT("/devices/:id/configs/debug", Bind(&H::UpdateDebugConfig, handler));
  api.GET("/devices/:id/configs/device_type", Bind(&H::GetDeviceTypeConfig, handler));
  device_io.PUT("/devices/:id/configs/device_type", Bind(&H::UpdateDeviceTypeConfig, handler));
}

}  // namespace velmora::router
