/*
 * Maps the HTTP methods and paths of two route sets onto member functions of the handlers passed
 * in. Registering runs no operation: Bind keeps a reference to the handler beside the member
 * function, which is called later with the request. The start and enable routes are added through
 * the group's DeviceIO() variant, the others through the group itself.
 */
#include "internal/router/radio_quality_routes.h"

#include "internal/router/route_binding.h"

namespace velmora::router {

void AddRadioQualityRoutes(http::RouteGroup& api, handler::RadioQualityHandler& handler) {
  using H = handler::RadioQualityHandler;
  // Start and enable make the first poll, an AT exchange, before they answer.
  auto device_io = api.DeviceIO();
  api.POST("/radio-quality/monitor/config", Bind(&H::CreateOrUpdateMonitorConfig, handler));
  api.GET("/radio-quality/monitor/:node_id/config", Bind(&H::GetMonitorConfig, handler));
  device_io.POST("/radio-quality/monitor/:node_id/start", Bind(&H::StartMonitoring, handler));
  api.POST("/radio-quality/monitor/:node_id/stop", Bind(&H::StopMonitoring, handler));
  device_io.POST("/radio-quality/monitor/:node_id/enable", Bind(&H::EnableMonitoring, handler));
  api.POST("/radio-quality/monitor/:node_id/disable", Bind(&H::DisableMonitoring, handler));
  api.GET("/radio-quality/monitor/:node_id/status", Bind(&H::GetMonitoringStatus, handler));
  api.GET("/radio-quality/monitor/:node_id/reports", Bind(&H::GetRecentReports, handler));
  api.GET("/radio-quality/monitor/:node_id/reports/:target_id",
          Bind(&H::GetReportsByTargetNode, handler));
  // One segment follows "monitor" here, while the routes with :node_id have at least two, so
  // "configs" is not taken for a node id.
  api.GET("/radio-quality/monitor/configs", Bind(&H::GetAllMonitorConfigs, handler));
}

void AddAlarmRetentionRoutes(http::RouteGroup& api, handler::AlarmRetentionHandler& handler) {
  using H = handler::AlarmRetentionHandler;
  api.GET("/alarm-retention", Bind(&H::GetRetentionConfig, handler));
  api.PUT("/alarm-retention", Bind(&H::SetRetentionConfig, handler));
  api.POST("/alarm-retention/cleanup", Bind(&H::CleanupExpiredAlarms, handler));
  api.POST("/alarm-retention/clear", Bind(&H::ClearAllAlarms, handler));
}

}  // namespace velmora::router
