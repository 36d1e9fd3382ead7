// Monitor samples that clients post for a device, the per-device settings
// whose thresholds turn a sample into alerts, the alerts themselves, and the
// summary of the newest sample of every device.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/db/connection.h"
#include "internal/db/record_pages.h"
#include "internal/model/device.h"
#include "internal/model/monitoring.h"
#include "internal/platform/time.h"
#include "internal/record/schema.h"

namespace velmora::service {

// One device's line of the all-devices summary (reply only).
struct DeviceMonitorSummary {
  std::uint64_t device_id = 0;
  std::string device_name = {};
  std::string device_ip = {};
  std::string status = {};
  platform::Time last_seen = {};
  double cpu_usage = 0;
  double memory_usage = 0;
  double network_in = 0;
  double network_out = 0;
  double temperature = 0;
  double signal_quality = 0;
  bool has_data = false;
};

// Which settings of a monitor configuration a save names.
struct MonitorSettingsGiven {
  bool enable_monitoring = true;
  bool monitor_interval = true;
  bool retention_period = true;
  bool alert_thresholds = true;
};

class MonitorService {
 public:
  MonitorService(db::Pool& db, const platform::Clock& clock) : db_(db), clock_(clock) {}

  const platform::Clock& clock() const { return clock_; }

  // Inserts the sample as given; zero id and times are filled in.
  [[nodiscard]] Result<> AddMonitorData(model::MonitorData& sample) const;
  // The device's samples created from `start` to `end`, both included,
  // newest creation first.
  Result<std::vector<model::MonitorData>> GetMonitorData(std::uint64_t device_id,
                                                         const platform::Time& start,
                                                         const platform::Time& end) const;

  // The device's settings in use (its live row with the lowest id), made with
  // the defaults when it has none; lookup and insert are one transaction, so
  // concurrent first calls leave one row.
  // The same samples as a list written page by page, newest first.
  Result<db::OrderedIDs> ListMonitorData(std::uint64_t device_id, const platform::Time& start,
                                          const platform::Time& end) const;
  // Appends the JSON of the next page of the list's samples; a sample
  // deleted since the list was made is left out.
  [[nodiscard]] Result<> AppendMonitorDataJsonPage(std::string& out, db::OrderedIDs& list) const;

  Result<model::MonitorConfig> GetMonitorConfig(std::uint64_t device_id) const;
  // Saves `config` as given into the device's row in use, or into a new row
  // when the device has none; its id is never taken from the caller. A new
  // row takes the defaults for the settings that `given` says the caller
  // left out; the row in use stores them as they are.
  [[nodiscard]] Result<> UpdateMonitorConfig(model::MonitorConfig& config,
                                             const MonitorSettingsGiven& given = {}) const;

  [[nodiscard]] Result<> AddAlert(model::MonitorAlert& alert) const;
  // The device's alerts, newest creation first; an empty `status` takes any.
  Result<std::vector<model::MonitorAlert>> GetAlerts(std::uint64_t device_id,
                                                     std::string_view status) const;
  // The same alerts as a list written page by page, newest first.
  Result<db::OrderedIDs> ListAlerts(std::uint64_t device_id, std::string_view status) const;
  [[nodiscard]] Result<> AppendAlertsJsonPage(std::string& out, db::OrderedIDs& list) const;
  // Any text is taken; "resolved" also stamps resolved_at. An unknown id
  // changes nothing and is no error.
  [[nodiscard]] Result<> UpdateAlertStatus(std::uint64_t alert_id, std::string_view status) const;

  // Raises one alert per threshold of the device's settings that the stored
  // sample crosses ("cpu_usage" and "memory_usage" above, "signal_quality"
  // below). Thresholds that are not a JSON object of numbers fail the check.
  [[nodiscard]] Result<> CheckThresholds(const model::MonitorData& sample) const;

  // The next page of every live device, in id order; the cursor says where
  // the list stands.
  Result<std::vector<model::Device>> GetAllDevicesPage(db::PageCursor& cursor) const;
  // The device's line: its newest sample of the window, or its own last_seen
  // and zeros when it has none (or the read fails).
  DeviceMonitorSummary SummarizeDevice(const model::Device& device, const platform::Time& start,
                                       const platform::Time& end) const;

 private:
  db::Pool& db_;
  const platform::Clock& clock_;
};

}  // namespace velmora::service

namespace velmora {

template <>
struct record::Schema<service::DeviceMonitorSummary> {
  using S = service::DeviceMonitorSummary;
  static constexpr auto kFields = Fields<S>(
      VELMORA_KEY(&S::device_id),
      VELMORA_KEY(&S::device_name),
      VELMORA_KEY(&S::device_ip),
      VELMORA_KEY(&S::status),
      VELMORA_KEY(&S::last_seen),
      VELMORA_KEY(&S::cpu_usage),
      VELMORA_KEY(&S::memory_usage),
      VELMORA_KEY(&S::network_in),
      VELMORA_KEY(&S::network_out),
      VELMORA_KEY(&S::temperature),
      VELMORA_KEY(&S::signal_quality),
      VELMORA_KEY(&S::has_data));
};

}  // namespace velmora
