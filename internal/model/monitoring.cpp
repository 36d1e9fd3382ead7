#include "internal/model/monitoring.h"

namespace velmora::model {

std::vector<AlertRule> GetDefaultAlertRules() {
  // The RSRP ranges leave gaps on purpose: values between them match no rule.
  return {
      {"rsrp", ">=", 0, 0, -44, "distance_too_close", "Distance too close", 1},
      {"rsrp", "range", -103, -85, 0, "signal_weak", "Signal relatively weak", 3},
      {"rsrp", "range", -124, -104, 0, "signal_very_weak", "Signal extremely weak", 2},
      {"snr", "range", 0, 6, 0, "snr_moderate", "Signal quality moderate", 3},
      {"snr", "<", 0, 0, 0, "snr_very_poor", "Signal quality very poor", 2},
      {"combined_rsrp_snr", "combined", 0, 0, 0, "wireless_interference",
       "Wireless environment interference", 1},
  };
}

}  // namespace velmora::model

// The record operations of the records declared in monitoring.h.
VELMORA_RECORD(, ::velmora::model::DRPRMessage)
VELMORA_RECORD(, ::velmora::model::RadioQualityMonitorConfig)
VELMORA_RECORD(, ::velmora::model::RadioQualityReport)
VELMORA_RECORD(, ::velmora::model::RadioQualityAlarm)
VELMORA_RECORD(, ::velmora::model::AlarmRetentionConfig)
VELMORA_RECORD(, ::velmora::model::MonitorData)
VELMORA_RECORD(, ::velmora::model::MonitorAlert)
VELMORA_RECORD(, ::velmora::model::MonitorConfig)
