// The HTTP face of the radio-quality monitor: a monitoring node's settings,
// its start and stop, enable and disable, its state, and the report queries.
// ":node_id" and ":target_id" are numeric device ids of at most 32 bits.
#pragma once

#include "internal/http/message.h"
#include "internal/service/monitoring/radio_quality_monitor.h"

namespace velmora::handler {

class RadioQualityHandler {
 public:
  explicit RadioQualityHandler(service::RadioQualityMonitorService& radio_quality_service)
      : radio_quality_service_(radio_quality_service) {}

  http::Response CreateOrUpdateMonitorConfig(const http::Request& request) const;
  http::Response GetMonitorConfig(const http::Request& request) const;
  http::Response StartMonitoring(const http::Request& request) const;
  http::Response StopMonitoring(const http::Request& request) const;
  // Saves the settings enabled, then starts; a failed start keeps them saved.
  http::Response EnableMonitoring(const http::Request& request) const;
  // Stops a running monitor first, then saves the settings disabled.
  http::Response DisableMonitoring(const http::Request& request) const;
  http::Response GetMonitoringStatus(const http::Request& request) const;
  http::Response GetRecentReports(const http::Request& request) const;
  http::Response GetReportsByTargetNode(const http::Request& request) const;
  http::Response GetAllMonitorConfigs(const http::Request& request) const;

 private:
  service::RadioQualityMonitorService& radio_quality_service_;
};

}  // namespace velmora::handler
