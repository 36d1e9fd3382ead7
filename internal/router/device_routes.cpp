/*
 * Connects the device endpoints of the "/api" group to the member functions of one DeviceHandler.
 * Each route goes through the plain group or through its device I/O view, and that choice, not the
 * path, tells the server how to treat the request. A new route whose handler talks to a board
 * belongs on device_io, whatever its HTTP method.
 */
#include "internal/router/device_routes.h"

#include "internal/router/route_binding.h"

namespace velmora::router {
void AddDeviceRoutes(http::RouteGroup& api, handler::DeviceHandler& handler) {
  using H = handler::DeviceHandler;
  // Routes that exchange with the device itself (see http::RouteTraits).
  auto device_io = api.DeviceIO();
  api.POST("/devices", Bind(&H::CreateDevice, handler));
  api.GET("/devices", Bind(&H::GetDevices, handler));
  api.GET("/devices/:id", Bind(&H::GetDevice, handler));
  api.PUT("/devices/:id", Bind(&H::UpdateDevice, handler));
  api.DELETE("/devices/:id", Bind(&H::DeleteDevice, handler));
  api.PUT("/devices/:id/status", Bind(&H::UpdateDeviceStatus, handler));
  api.GET("/devices/:id/logs", Bind(&H::GetDeviceLogs, handler));
  // GET /api/devices/stats also has the shape of /devices/:id with id "stats", so it relies on the
  // path router to tell the literal path from the parameter.
  api.GET("/devices/stats", Bind(&H::GetDeviceStats, handler));
  device_io.POST("/devices/:id/at", Bind(&H::SendATCommand, handler));
  device_io.POST("/devices/:id/at/command", Bind(&H::SendATCommandByName, handler));
  api.GET("/devices/:id/commands", Bind(&H::GetAvailableCommands, handler));
  device_io.POST("/devices/:id/sync-config", Bind(&H::SyncDeviceConfig, handler));
  // One segment more than the route above: the last segment arrives as the type, while a path
  // ending in sync-config goes to SyncDeviceConfig.
  device_io.POST("/devices/:id/sync-config/:type", Bind(&H::SyncDeviceConfigByType, handler));
  device_io.POST("/devices/:id/reboot", Bind(&H::RebootDevice, handler));
  device_io.POST("/devices/:id/login", Bind(&H::LoginDevice, handler));
  // Reading the key is registered as ordinary work, while setting it below counts as an exchange
  // with the device.
  api.GET("/devices/:id/key", Bind(&H::GetKey, handler));
  device_io.POST("/devices/:id/key", Bind(&H::SetKey, handler));
  device_io.POST("/devices/:id/debug/drpr", Bind(&H::SetDrprReporting, handler));
  api.GET("/devices/:id/debug/drpr/messages", Bind(&H::GetDRPRMessages, handler));
  api.GET("/devices/:id/debug/drpr/status", Bind(&H::GetDRPRMonitoringStatus, handler));
  api.POST("/devices/:id/drpr-webhook", Bind(&H::HandleDRPRWebhook, handler));
  device_io.POST("/devices/:id/debug/switch", Bind(&H::SetDebugSwitch, handler));
  api.POST("/devices/:id/status-monitoring/start", Bind(&H::StartDeviceStatusMonitoring, handler));
  api.POST("/devices/:id/status-monitoring/stop", Bind(&H::StopDeviceStatusMonitoring, handler));
  api.GET("/devices/:id/status-monitoring/status",
          Bind(&H::GetDeviceStatusMonitoringStatus, handler));
  api.POST("/devices/:id/links", Bind(&H::ReportLinks, handler));
  api.GET("/devices/:id/wireless", Bind(&H::GetWirelessConfig, handler));
  device_io.POST("/devices/:id/wireless/frequency-band", Bind(&H::SetFrequencyBand, handler));
  device_io.POST("/devices/:id/wireless/bandwidth", Bind(&H::SetBandwidth, handler));
  device_io.POST("/devices/:id/wireless/building-chain", Bind(&H::SetBuildingChain, handler));
  device_io.POST("/devices/:id/wireless/frequency-hopping",
                 Bind(&H::SetFrequencyHopping, handler));
  // A GET can still be device I/O: the status checks, the FPGA discovery and the health read are
  // registered this way although they are reads by method.
  device_io.GET("/devices/:id/check-status", Bind(&H::CheckDeviceStatus, handler));
  // This path also fits GET /devices/:id, which sits on the plain group, so a wrong match would
  // change both the handler and the treatment of the request.
  device_io.GET("/devices/check-all-status", Bind(&H::CheckAllDevicesStatus, handler));
  device_io.POST("/devices/:id/fpga/config", Bind(&H::UpdateFPGAConfig, handler));
  // Uploads() is applied on top of the device I/O view, so this route carries both markings; it is
  // the only one in this function that does.
  device_io.Uploads().POST("/devices/:id/fpga/upload", Bind(&H::UploadFPGAFile, handler));
  device_io.POST("/devices/:id/fpga/update", Bind(&H::TriggerFPGAUpdate, handler));
  // Here "fpga" stands where other paths have a device id, so the handler gets no id from the
  // path.
  device_io.GET("/devices/fpga/discover", Bind(&H::DiscoverFPGA, handler));
  device_io.GET("/devices/:id/health-info", Bind(&H::GetDeviceHealthInfo, handler));
}

}  // namespace velmora::router
