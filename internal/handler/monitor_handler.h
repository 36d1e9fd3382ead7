// The HTTP face of monitor samples, their settings and alerts, and the
// all-devices summary. ":id" is an unsigned 32-bit decimal; time queries are
// RFC 3339 (fractional seconds accepted).
#pragma once

#include "internal/http/message.h"
#include "internal/service/monitoring/monitor_service.h"

namespace velmora::handler {

class MonitorHandler {
 public:
  explicit MonitorHandler(service::MonitorService& monitor_service)
      : monitor_service_(monitor_service) {}

  http::Response GetMonitorData(const http::Request& request) const;
  http::Response AddMonitorData(const http::Request& request) const;
  http::Response GetMonitorConfig(const http::Request& request) const;
  http::Response UpdateMonitorConfig(const http::Request& request) const;
  http::Response GetAlerts(const http::Request& request) const;
  http::Response UpdateAlertStatus(const http::Request& request) const;
  http::Response GetAllDevicesMonitorData(const http::Request& request) const;

 private:
  service::MonitorService& monitor_service_;
};

}  // namespace velmora::handler
