// Monitoring records: stored radio parameter reports, radio-quality settings,
// reports and alarms, the alarm retention setting, the built-in alert rules,
// and the monitor samples, alerts and settings of a device.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/db/record.h"
#include "internal/model/drpr_values.h"
#include "internal/record/schema.h"

namespace velmora::model {

// One stored line of a device's report.
struct DRPRMessage : DRPRReportValues {
  std::uint64_t id = 0;
  platform::Time created_at = {};
  platform::Time updated_at = {};
};

// The settings of one radio-quality monitoring node (a device's id).
struct RadioQualityMonitorConfig {
  std::uint64_t id = 0;
  std::uint64_t monitor_node_id = 0;
  bool enabled = false;
  std::int64_t monitor_interval = 0;  // seconds; 0 is stored as 5
  std::string target_node_ids = {};
  bool report_primary_cell_only = false;  // false is stored as true on insert
  bool report_channel1_only = false;      // likewise
  platform::Time created_at = {};
  platform::Time updated_at = {};
};

// One report about a target node as seen by a monitoring node.
struct RadioQualityReport {
  std::uint64_t id = 0;
  std::uint64_t monitor_node_id = 0;
  std::uint64_t target_node_id = 0;
  std::string target_node_ip = {};
  std::string target_node_sn = {};  // the target's serial number
  std::int64_t cell_index = 0;
  std::int64_t channel_index = 0;
  std::int64_t earfcn = 0;
  std::int64_t cell_id = 0;
  std::string rssi = {};
  std::int64_t pathloss = 0;
  std::string rsrp = {};
  std::string rsrq = {};
  std::string snr = {};
  std::int64_t distance = 0;
  std::string tx_power = {};
  std::int64_t rx_throughput = 0;
  std::int64_t tx_throughput = 0;
  std::int64_t rx_error_rate = 0;
  std::int64_t tx_mcs = 0;
  std::int64_t rx_mcs = 0;
  std::int64_t wide_cqi = 0;
  std::int64_t ri = 0;  // rank indicator
  std::string max_snr = {};
  std::string min_snr = {};
  platform::Time timestamp = {};
  std::string raw_message = {};
  platform::Time created_at = {};
};

// An alarm raised for a target node by an alert rule; six fields reach JSON.
struct RadioQualityAlarm {
  std::uint64_t id = 0;  // JSON "alarm_id"
  std::uint64_t monitor_node_id = 0;
  std::string target_node_id = {};  // node id of the device with the target's IP, or empty
  std::string target_node_ip = {};
  std::string alarm_reason = {};
  std::int64_t alarm_level = 0;
  platform::Time alarm_time = {};
  bool is_pushed = false;  // handed to the adapter gateway
  std::optional<platform::Time> pushed_at = {};
  std::string status = {};  // "active" when inserted empty
  platform::Time created_at = {};
  platform::Time updated_at = {};
};

// The one global retention setting of alarms.
struct AlarmRetentionConfig : record::OwnTimesModel {
  std::int64_t retention_days = 0;  // 0 is stored as 100
  std::string description = {};
  platform::Time created_at = {};
  platform::Time updated_at = {};
};

// A built-in alert rule of radio-quality monitoring, held in memory only.
struct AlertRule {
  std::string parameter_name = {};  // "rsrp", "snr" or "combined_rsrp_snr"
  std::string condition_type = {};  // "<", ">", "<=", ">=", "==", "!=", "range" or "combined"
  double min_value = 0;             // bounds of "range"
  double max_value = 0;
  double threshold_value = 0;  // operand of the comparisons
  std::string alert_type = {};
  std::string alarm_reason = {};
  std::int64_t alarm_level = 0;

  friend bool operator==(const AlertRule&, const AlertRule&) = default;
};

// A fresh copy of the six built-in rules on every call.
std::vector<AlertRule> GetDefaultAlertRules();

// The common base of records that keep their own times and their own
// deletion time: the base's "CreatedAt", "UpdatedAt" and "DeletedAt" appear
// in JSON only and never change (zero, zero, null).
struct OwnDeletionModel {
  std::uint64_t id = 0;
  platform::Time base_created_at = {};
  platform::Time base_updated_at = {};
  std::optional<platform::Time> base_deleted_at = {};
};

template <class T>
constexpr auto OwnDeletionModelFields() {
  using Column = record::Column<T>;
  using Key = record::Key<T>;
  return record::Fields<T>(
      Column{&T::id, "id", "integer", record::kPrimaryKey | record::kBaseColumn}.As("ID"),
      Key{&T::base_created_at, "CreatedAt"},
      Key{&T::base_updated_at, "UpdatedAt"},
      Key{&T::base_deleted_at, "DeletedAt"});
}

// The own times and deletion time that go with OwnDeletionModel, stored in
// the base's place; the deletion time is not in JSON.
template <class T>
constexpr auto OwnDeletionTimeFields() {
  using Column = record::Column<T>;
  return record::Fields<T>(
      Column{&T::created_at, "created_at", "datetime", record::kCreateTime | record::kBaseColumn},
      Column{&T::updated_at, "updated_at", "datetime", record::kUpdateTime | record::kBaseColumn},
      Column{&T::deleted_at, "deleted_at", "datetime",
             record::kIndex | record::kSoftDelete | record::kNoJson | record::kBaseColumn});
}

// One monitoring sample of a device.
struct MonitorData : OwnDeletionModel {
  std::uint64_t device_id = 0;
  std::string type = {};
  std::string ip = {};
  std::int64_t earfcn = 0;
  double rsrp = 0;
  double snr = 0;
  double distance = 0;
  platform::Time timestamp = {};
  double cpu_usage = 0;
  double memory_usage = 0;
  double disk_usage = 0;
  double network_in = 0;
  double network_out = 0;
  double temperature = 0;
  double signal_quality = 0;
  platform::Time created_at = {};
  platform::Time updated_at = {};
  std::optional<platform::Time> deleted_at = {};
};

// An alert raised from a monitoring sample.
struct MonitorAlert {
  std::uint64_t id = 0;
  std::uint64_t device_id = 0;
  std::string type = {};
  std::string level = {};
  std::string message = {};
  double value = 0;      // the measured value
  double threshold = 0;  // the limit it crossed
  std::string status = {};  // "active" when raised; any text afterwards
  platform::Time created_at = {};
  platform::Time updated_at = {};
  std::optional<platform::Time> resolved_at = {};
};

// The monitoring settings of a device.
struct MonitorConfig : OwnDeletionModel {
  std::uint64_t device_id = 0;
  bool enable_monitoring = false;
  std::int64_t monitor_interval = 0;
  std::int64_t retention_period = 0;
  std::string alert_thresholds = {};  // JSON object from threshold name to number
  platform::Time created_at = {};
  platform::Time updated_at = {};
  std::optional<platform::Time> deleted_at = {};
};

}  // namespace velmora::model

namespace velmora {

template <>
struct record::Schema<model::DRPRMessage> {
  using D = model::DRPRMessage;
  static constexpr std::string_view kTable = "drpr_messages";
  static constexpr auto kFields = Fields<D>(
      Column{&D::id, "id", "integer", kPrimaryKey},
      model::DRPRReportValueFields<D>(),
      Column{&D::created_at, "created_at", "datetime", kCreateTime},
      Column{&D::updated_at, "updated_at", "datetime", kUpdateTime});
};

template <>
struct record::Schema<model::RadioQualityMonitorConfig> {
  using R = model::RadioQualityMonitorConfig;
  static constexpr std::string_view kTable = "radio_quality_monitor_configs";
  static constexpr std::string_view kRecord = "RadioQualityMonitorConfig";
  static constexpr auto kFields = Fields<R>(
      Column{&R::id, "id", "integer", kPrimaryKey},
      Column{&R::monitor_node_id, "monitor_node_id", "integer", kNotNull | kIndex},
      Column{&R::enabled, "enabled", "numeric", 0, "false"},
      Column{&R::monitor_interval, "monitor_interval", "integer", 0, "5"},
      Column{&R::target_node_ids, "target_node_ids", "text"},
      Column{&R::report_primary_cell_only, "report_primary_cell_only", "numeric", 0, "true"},
      Column{&R::report_channel1_only, "report_channel1_only", "numeric", 0, "true"},
      Column{&R::created_at, "created_at", "datetime", kCreateTime},
      Column{&R::updated_at, "updated_at", "datetime", kUpdateTime});
};

template <>
struct record::Schema<model::RadioQualityReport> {
  using R = model::RadioQualityReport;
  static constexpr std::string_view kTable = "radio_quality_reports";
  static constexpr auto kFields = Fields<R>(
      Column{&R::id, "id", "integer", kPrimaryKey},
      Column{&R::monitor_node_id, "monitor_node_id", "integer", kNotNull | kIndex},
      Column{&R::target_node_id, "target_node_id", "integer", kNotNull | kIndex},
      Column{&R::target_node_ip, "target_node_ip", "text"},
      Column{&R::target_node_sn, "target_node_sn", "text"},
      Column{&R::cell_index, "cell_index", "integer"},
      Column{&R::channel_index, "channel_index", "integer"},
      Column{&R::earfcn, "earfcn", "integer"},
      Column{&R::cell_id, "cell_id", "integer"},
      Column{&R::rssi, "rssi", "text"},
      Column{&R::pathloss, "pathloss", "integer"},
      Column{&R::rsrp, "rsrp", "text"},
      Column{&R::rsrq, "rsrq", "text"},
      Column{&R::snr, "snr", "text"},
      Column{&R::distance, "distance", "integer"},
      Column{&R::tx_power, "tx_power", "text"},
      Column{&R::rx_throughput, "rx_throughput", "integer"},
      Column{&R::tx_throughput, "tx_throughput", "integer"},
      Column{&R::rx_error_rate, "rx_error_rate", "integer"},
      Column{&R::tx_mcs, "tx_mcs", "integer"},
      Column{&R::rx_mcs, "rx_mcs", "integer"},
      Column{&R::wide_cqi, "wide_cqi", "integer"},
      Column{&R::ri, "ri", "integer"},
      Column{&R::max_snr, "max_snr", "text"},
      Column{&R::min_snr, "min_snr", "text"},
      Column{&R::timestamp, "timestamp", "datetime", kNotNull | kIndex},
      Column{&R::raw_message, "raw_message", "text"},
      Column{&R::created_at, "created_at", "datetime", kCreateTime});
};

template <>
struct record::Schema<model::RadioQualityAlarm> {
  using R = model::RadioQualityAlarm;
  static constexpr std::string_view kTable = "radio_quality_alarms";
  static constexpr auto kFields = Fields<R>(
      Column{&R::id, "id", "integer", kPrimaryKey}.As("alarm_id"),
      Column{&R::monitor_node_id, "monitor_node_id", "integer", kNotNull | kIndex | kNoJson},
      Column{&R::target_node_id, "target_node_id", "text"},
      Column{&R::target_node_ip, "target_node_ip", "text", kNotNull},
      Column{&R::alarm_reason, "alarm_reason", "text", kNotNull},
      Column{&R::alarm_level, "alarm_level", "integer", kNotNull},
      Column{&R::alarm_time, "alarm_time", "datetime", kNotNull | kIndex},
      Column{&R::is_pushed, "is_pushed", "numeric", kIndex | kNoJson, "false"},
      Column{&R::pushed_at, "pushed_at", "datetime", kNoJson},
      Column{&R::status, "status", "text", kNoJson, "active"},
      Column{&R::created_at, "created_at", "datetime", kCreateTime | kNoJson},
      Column{&R::updated_at, "updated_at", "datetime", kUpdateTime | kNoJson});
};

template <>
struct record::Schema<model::AlarmRetentionConfig> {
  using A = model::AlarmRetentionConfig;
  static constexpr std::string_view kTable = "alarm_retention_configs";
  static constexpr auto kFields = Fields<A>(
      OwnTimesModelFields<A>(),
      Column{&A::retention_days, "retention_days", "integer", kNotNull, "100"},
      Column{&A::description, "description", "text"},
      OwnTimeFields<A>());
};

template <>
struct record::Schema<model::MonitorData> {
  using M = model::MonitorData;
  static constexpr std::string_view kRecord = "MonitorData";  // named in binding refusals
  static constexpr std::string_view kTable = "monitor_data";
  static constexpr auto kFields = Fields<M>(
      model::OwnDeletionModelFields<M>(),
      Column{&M::device_id, "device_id", "integer", kNotNull},
      Column{&M::type, "type", "text", kNotNull},
      Column{&M::ip, "ip", "text", kNotNull},
      Column{&M::earfcn, "earfcn", "integer"},
      Column{&M::rsrp, "rsrp", "real"},
      Column{&M::snr, "snr", "real"},
      Column{&M::distance, "distance", "real"},
      Column{&M::timestamp, "timestamp", "datetime", kNotNull},
      Column{&M::cpu_usage, "cpu_usage", "real"},
      Column{&M::memory_usage, "memory_usage", "real"},
      Column{&M::disk_usage, "disk_usage", "real"},
      Column{&M::network_in, "network_in", "real"},
      Column{&M::network_out, "network_out", "real"},
      Column{&M::temperature, "temperature", "real"},
      Column{&M::signal_quality, "signal_quality", "real"},
      model::OwnDeletionTimeFields<M>());
};

template <>
struct record::Schema<model::MonitorAlert> {
  using M = model::MonitorAlert;
  static constexpr std::string_view kTable = "monitor_alerts";
  static constexpr auto kFields = Fields<M>(
      Column{&M::id, "id", "integer", kPrimaryKey},
      Column{&M::device_id, "device_id", "integer", kNotNull},
      Column{&M::type, "type", "text", kNotNull},
      Column{&M::level, "level", "text", kNotNull},
      Column{&M::message, "message", "text", kNotNull},
      Column{&M::value, "value", "real"},
      Column{&M::threshold, "threshold", "real"},
      Column{&M::status, "status", "text", kNotNull},
      Column{&M::created_at, "created_at", "datetime", kCreateTime},
      Column{&M::updated_at, "updated_at", "datetime", kUpdateTime},
      Column{&M::resolved_at, "resolved_at", "datetime"});
};

template <>
struct record::Schema<model::MonitorConfig> {
  using M = model::MonitorConfig;
  static constexpr std::string_view kRecord = "MonitorConfig";  // named in binding refusals
  static constexpr std::string_view kTable = "monitor_configs";
  static constexpr auto kFields = Fields<M>(
      model::OwnDeletionModelFields<M>(),
      Column{&M::device_id, "device_id", "integer", kNotNull},
      Column{&M::enable_monitoring, "enable_monitoring", "numeric"},
      Column{&M::monitor_interval, "monitor_interval", "integer"},
      Column{&M::retention_period, "retention_period", "integer"},
      Column{&M::alert_thresholds, "alert_thresholds", "text"},
      model::OwnDeletionTimeFields<M>());
};

}  // namespace velmora

// Instantiated once, in monitoring.cpp.
VELMORA_RECORD(extern, ::velmora::model::DRPRMessage)
VELMORA_RECORD(extern, ::velmora::model::RadioQualityMonitorConfig)
VELMORA_RECORD(extern, ::velmora::model::RadioQualityReport)
VELMORA_RECORD(extern, ::velmora::model::RadioQualityAlarm)
VELMORA_RECORD(extern, ::velmora::model::AlarmRetentionConfig)
VELMORA_RECORD(extern, ::velmora::model::MonitorData)
VELMORA_RECORD(extern, ::velmora::model::MonitorAlert)
VELMORA_RECORD(extern, ::velmora::model::MonitorConfig)
