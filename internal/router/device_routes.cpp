#include "internal/router/device_routes.h"

namespace velmora::router {
namespace {

using DeviceRoute = http::Response (handler::DeviceHandler::*)(const http::Request&) const;

http::Handler DeviceOperation(DeviceRoute route, const handler::DeviceHandler& handler) {
  return [route, &handler](const http::Request& request) { return (handler.*route)(request); };
}

}  // namespace

void AddDeviceRoutes(http::RouteGroup& api, handler::DeviceHandler& handler) {
  using H = handler::DeviceHandler;
  api.POST("/devices", DeviceOperation(&H::CreateDevice, handler));
  api.GET("/devices", DeviceOperation(&H::GetDevices, handler));
  api.GET("/devices/:id", DeviceOperation(&H::GetDevice, handler));
  api.PUT("/devices/:id", DeviceOperation(&H::UpdateDevice, handler));
  api.DELETE("/devices/:id", DeviceOperation(&H::DeleteDevice, handler));
  api.PUT("/devices/:id/status", DeviceOperation(&H::UpdateDeviceStatus, handler));
  api.GET("/devices/:id/logs", DeviceOperation(&H::GetDeviceLogs, handler));
  api.GET("/devices/stats", DeviceOperation(&H::GetDeviceStats, handler));
  api.POST("/devices/:id/at", DeviceOperation(&H::SendATCommand, handler));
  api.POST("/devices/:id/at/command", DeviceOperation(&H::SendATCommandByName, handler));
  api.GET("/devices/:id/commands", DeviceOperation(&H::GetAvailableCommands, handler));
  api.POST("/devices/:id/sync-config", DeviceOperation(&H::SyncDeviceConfig, handler));
  api.POST("/devices/:id/sync-config/:type", DeviceOperation(&H::SyncDeviceConfigByType, handler));
  api.POST("/devices/:id/reboot", DeviceOperation(&H::RebootDevice, handler));
  api.POST("/devices/:id/login", DeviceOperation(&H::LoginDevice, handler));
  api.GET("/devices/:id/key", DeviceOperation(&H::GetKey, handler));
  api.POST("/devices/:id/key", DeviceOperation(&H::SetKey, handler));
}

}  // namespace velmora::router
