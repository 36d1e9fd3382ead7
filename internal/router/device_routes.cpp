#include "internal/router/device_routes.h"

#include "internal/router/bind.h"

namespace velmora::router {
void AddDeviceRoutes(http::RouteGroup& api, handler::DeviceHandler& handler) {
  using H = handler::DeviceHandler;
  api.POST("/devices", Bind(&H::CreateDevice, handler));
  api.GET("/devices", Bind(&H::GetDevices, handler));
  api.GET("/devices/:id", Bind(&H::GetDevice, handler));
  api.PUT("/devices/:id", Bind(&H::UpdateDevice, handler));
  api.DELETE("/devices/:id", Bind(&H::DeleteDevice, handler));
  api.PUT("/devices/:id/status", Bind(&H::UpdateDeviceStatus, handler));
  api.GET("/devices/:id/logs", Bind(&H::GetDeviceLogs, handler));
  api.GET("/devices/stats", Bind(&H::GetDeviceStats, handler));
  api.POST("/devices/:id/at", Bind(&H::SendATCommand, handler));
  api.POST("/devices/:id/at/command", Bind(&H::SendATCommandByName, handler));
  api.GET("/devices/:id/commands", Bind(&H::GetAvailableCommands, handler));
  api.POST("/devices/:id/sync-config", Bind(&H::SyncDeviceConfig, handler));
  api.POST("/devices/:id/sync-config/:type", Bind(&H::SyncDeviceConfigByType, handler));
  api.POST("/devices/:id/reboot", Bind(&H::RebootDevice, handler));
  api.POST("/devices/:id/login", Bind(&H::LoginDevice, handler));
  api.GET("/devices/:id/key", Bind(&H::GetKey, handler));
  api.POST("/devices/:id/key", Bind(&H::SetKey, handler));
  api.GET("/devices/:id/check-status", Bind(&H::CheckDeviceStatus, handler));
  api.GET("/devices/check-all-status", Bind(&H::CheckAllDevicesStatus, handler));
  api.POST("/devices/:id/fpga/config", Bind(&H::UpdateFPGAConfig, handler));
  api.POST("/devices/:id/fpga/upload", Bind(&H::UploadFPGAFile, handler));
  api.POST("/devices/:id/fpga/update", Bind(&H::TriggerFPGAUpdate, handler));
  api.GET("/devices/fpga/discover", Bind(&H::DiscoverFPGA, handler));
  api.GET("/devices/:id/health-info", Bind(&H::GetDeviceHealthInfo, handler));
}

}  // namespace velmora::router
