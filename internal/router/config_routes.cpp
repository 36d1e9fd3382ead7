#include "internal/router/config_routes.h"

namespace velmora::router {

void AddConfigRoutes(http::RouteGroup& api, handler::ConfigHandler& handler) {
  using Method = http::Response (handler::ConfigHandler::*)(const http::Request&) const;
  auto bind = [&handler](Method method) {
    return [&handler, method](const http::Request& request) { return (handler.*method)(request); };
  };
  using H = handler::ConfigHandler;
  api.GET("/config/categories", bind(&H::GetConfigCategories));
  api.GET("/config/templates/:category", bind(&H::GetConfigTemplate));
  api.GET("/devices/:id/configs/:category", bind(&H::GetDeviceConfigs));
  api.PUT("/devices/:id/configs/:category", bind(&H::SaveDeviceConfigs));
  api.POST("/config/validate", bind(&H::ValidateConfig));
  api.GET("/devices/:id/config/overview", bind(&H::GetDeviceConfigOverview));
  api.GET("/devices/:id/configs/net_state", bind(&H::GetNetworkConfig));
  api.PUT("/devices/:id/configs/net_state", bind(&H::UpdateNetworkConfig));
  api.GET("/devices/:id/configs/net_setting", bind(&H::GetNetworkConfig));
  api.PUT("/devices/:id/configs/net_setting", bind(&H::UpdateNetworkConfig));
  api.GET("/devices/:id/configs/security", bind(&H::GetSecurityConfig));
  api.PUT("/devices/:id/configs/security", bind(&H::UpdateSecurityConfig));
  api.GET("/devices/:id/configs/wireless", bind(&H::GetWirelessConfig));
  api.PUT("/devices/:id/configs/wireless", bind(&H::UpdateWirelessConfig));
  api.GET("/devices/:id/configs/system", bind(&H::GetSystemConfig));
  api.PUT("/devices/:id/configs/system", bind(&H::UpdateSystemConfig));
  api.GET("/devices/:id/configs/up_down", bind(&H::GetUpDownConfig));
  api.PUT("/devices/:id/configs/up_down", bind(&H::UpdateUpDownConfig));
  api.GET("/devices/:id/configs/debug", bind(&H::GetDebugConfig));
  api.PUT("/devices/:id/configs/debug", bind(&H::UpdateDebugConfig));
  api.GET("/devices/:id/configs/device_type", bind(&H::GetDeviceTypeConfig));
  api.PUT("/devices/:id/configs/device_type", bind(&H::UpdateDeviceTypeConfig));
}

}  // namespace velmora::router
