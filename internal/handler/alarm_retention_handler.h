// The HTTP face of alarm retention: the global retention setting, the
// clean-up of expired alarms and the clear of all alarms. Every reply is the
// envelope {"code": status, "message": text[, "retention_days": days]}.
#pragma once

#include "internal/http/message.h"
#include "internal/service/monitoring/alarm_retention.h"

namespace velmora::handler {

class AlarmRetentionHandler {
 public:
  explicit AlarmRetentionHandler(service::AlarmRetentionService& alarm_retention_service)
      : alarm_retention_service_(alarm_retention_service) {}

  http::Response GetRetentionConfig(const http::Request& request) const;
  http::Response SetRetentionConfig(const http::Request& request) const;
  http::Response CleanupExpiredAlarms(const http::Request& request) const;
  http::Response ClearAllAlarms(const http::Request& request) const;

 private:
  service::AlarmRetentionService& alarm_retention_service_;
};

}  // namespace velmora::handler
