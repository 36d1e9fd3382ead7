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
constexpr std::array<record::Field<T>, 4> OwnDeletionModelFields() {
  return {{
      {&T::id, "id", "ID", "integer", record::kPrimaryKey | record::kBaseColumn},
      {&T::base_created_at, "", "CreatedAt", "datetime"},
      {&T::base_updated_at, "", "UpdatedAt", "datetime"},
      {&T::base_deleted_at, "", "DeletedAt", "datetime"},
  }};
}

// The own times and deletion time that go with OwnDeletionModel, stored in
// the base's place; the deletion time is not in JSON.
template <class T>
constexpr std::array<record::Field<T>, 3> OwnDeletionTimeFields() {
  return {{
      {&T::created_at, "created_at", "created_at", "datetime", record::kCreateTime | record::kBaseColumn},
      {&T::updated_at, "updated_at", "updated_at", "datetime", record::kUpdateTime | record::kBaseColumn},
      {&T::deleted_at, "deleted_at", "", "datetime",
       record::kIndex | record::kSoftDelete | record::kNoJson | record::kBaseColumn},
  }};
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
  static constexpr auto kFields =
      Fields(std::to_array<Field<D>>({{&D::id, "id", "id", "integer", kPrimaryKey}}),
             model::DRPRReportValueFields<D>(),
             std::to_array<Field<D>>({
                 {&D::created_at, "created_at", "created_at", "datetime", kCreateTime},
                 {&D::updated_at, "updated_at", "updated_at", "datetime", kUpdateTime},
             }));
};

template <>
struct record::Schema<model::RadioQualityMonitorConfig> {
  using R = model::RadioQualityMonitorConfig;
  static constexpr std::string_view kTable = "radio_quality_monitor_configs";
  static constexpr std::string_view kRecord = "RadioQualityMonitorConfig";
  static constexpr auto kFields = std::to_array<Field<R>>({
      {&R::id, "id", "id", "integer", kPrimaryKey},
      {&R::monitor_node_id, "monitor_node_id", "monitor_node_id", "integer", kNotNull | kIndex},
      {&R::enabled, "enabled", "enabled", "numeric", 0, "false"},
      {&R::monitor_interval, "monitor_interval", "monitor_interval", "integer", 0, "5"},
      {&R::target_node_ids, "target_node_ids", "target_node_ids", "text"},
      {&R::report_primary_cell_only, "report_primary_cell_only", "report_primary_cell_only",
       "numeric", 0, "true"},
      {&R::report_channel1_only, "report_channel1_only", "report_channel1_only", "numeric", 0,
       "true"},
      {&R::created_at, "created_at", "created_at", "datetime", kCreateTime},
      {&R::updated_at, "updated_at", "updated_at", "datetime", kUpdateTime},
  });
};

template <>
struct record::Schema<model::RadioQualityReport> {
  using R = model::RadioQualityReport;
  static constexpr std::string_view kTable = "radio_quality_reports";
  static constexpr auto kFields = std::to_array<Field<R>>({
      {&R::id, "id", "id", "integer", kPrimaryKey},
      {&R::monitor_node_id, "monitor_node_id", "monitor_node_id", "integer", kNotNull | kIndex},
      {&R::target_node_id, "target_node_id", "target_node_id", "integer", kNotNull | kIndex},
      {&R::target_node_ip, "target_node_ip", "target_node_ip", "text"},
      {&R::target_node_sn, "target_node_sn", "target_node_sn", "text"},
      {&R::cell_index, "cell_index", "cell_index", "integer"},
      {&R::channel_index, "channel_index", "channel_index", "integer"},
      {&R::earfcn, "earfcn", "earfcn", "integer"},
      {&R::cell_id, "cell_id", "cell_id", "integer"},
      {&R::rssi, "rssi", "rssi", "text"},
      {&R::pathloss, "pathloss", "pathloss", "integer"},
      {&R::rsrp, "rsrp", "rsrp", "text"},
      {&R::rsrq, "rsrq", "rsrq", "text"},
      {&R::snr, "snr", "snr", "text"},
      {&R::distance, "distance", "distance", "integer"},
      {&R::tx_power, "tx_power", "tx_power", "text"},
      {&R::rx_throughput, "rx_throughput", "rx_throughput", "integer"},
      {&R::tx_throughput, "tx_throughput", "tx_throughput", "integer"},
      {&R::rx_error_rate, "rx_error_rate", "rx_error_rate", "integer"},
      {&R::tx_mcs, "tx_mcs", "tx_mcs", "integer"},
      {&R::rx_mcs, "rx_mcs", "rx_mcs", "integer"},
      {&R::wide_cqi, "wide_cqi", "wide_cqi", "integer"},
      {&R::ri, "ri", "ri", "integer"},
      {&R::max_snr, "max_snr", "max_snr", "text"},
      {&R::min_snr, "min_snr", "min_snr", "text"},
      {&R::timestamp, "timestamp", "timestamp", "datetime", kNotNull | kIndex},
      {&R::raw_message, "raw_message", "raw_message", "text"},
      {&R::created_at, "created_at", "created_at", "datetime", kCreateTime},
  });
};

template <>
struct record::Schema<model::RadioQualityAlarm> {
  using R = model::RadioQualityAlarm;
  static constexpr std::string_view kTable = "radio_quality_alarms";
  static constexpr auto kFields = std::to_array<Field<R>>({
      {&R::id, "id", "alarm_id", "integer", kPrimaryKey},
      {&R::monitor_node_id, "monitor_node_id", "", "integer", kNotNull | kIndex | kNoJson},
      {&R::target_node_id, "target_node_id", "target_node_id", "text"},
      {&R::target_node_ip, "target_node_ip", "target_node_ip", "text", kNotNull},
      {&R::alarm_reason, "alarm_reason", "alarm_reason", "text", kNotNull},
      {&R::alarm_level, "alarm_level", "alarm_level", "integer", kNotNull},
      {&R::alarm_time, "alarm_time", "alarm_time", "datetime", kNotNull | kIndex},
      {&R::is_pushed, "is_pushed", "", "numeric", kIndex | kNoJson, "false"},
      {&R::pushed_at, "pushed_at", "", "datetime", kNoJson},
      {&R::status, "status", "", "text", kNoJson, "active"},
      {&R::created_at, "created_at", "", "datetime", kCreateTime | kNoJson},
      {&R::updated_at, "updated_at", "", "datetime", kUpdateTime | kNoJson},
  });
};

template <>
struct record::Schema<model::AlarmRetentionConfig> {
  using A = model::AlarmRetentionConfig;
  static constexpr std::string_view kTable = "alarm_retention_configs";
  static constexpr auto kFields = Fields(
      OwnTimesModelFields<A>(),
      std::to_array<Field<A>>({
          {&A::retention_days, "retention_days", "retention_days", "integer", kNotNull, "100"},
          {&A::description, "description", "description", "text"},
      }),
      OwnTimeFields<A>());
};

template <>
struct record::Schema<model::MonitorData> {
  using M = model::MonitorData;
  static constexpr std::string_view kRecord = "MonitorData";  // named in binding refusals
  static constexpr std::string_view kTable = "monitor_data";
  static constexpr auto kFields = Fields(
      model::OwnDeletionModelFields<M>(),
      std::to_array<Field<M>>({
          {&M::device_id, "device_id", "device_id", "integer", kNotNull},
          {&M::type, "type", "type", "text", kNotNull},
          {&M::ip, "ip", "ip", "text", kNotNull},
          {&M::earfcn, "earfcn", "earfcn", "integer"},
          {&M::rsrp, "rsrp", "rsrp", "real"},
          {&M::snr, "snr", "snr", "real"},
          {&M::distance, "distance", "distance", "real"},
          {&M::timestamp, "timestamp", "timestamp", "datetime", kNotNull},
          {&M::cpu_usage, "cpu_usage", "cpu_usage", "real"},
          {&M::memory_usage, "memory_usage", "memory_usage", "real"},
          {&M::disk_usage, "disk_usage", "disk_usage", "real"},
          {&M::network_in, "network_in", "network_in", "real"},
          {&M::network_out, "network_out", "network_out", "real"},
          {&M::temperature, "temperature", "temperature", "real"},
          {&M::signal_quality, "signal_quality", "signal_quality", "real"},
      }),
      model::OwnDeletionTimeFields<M>());
};

template <>
struct record::Schema<model::MonitorAlert> {
  using M = model::MonitorAlert;
  static constexpr std::string_view kTable = "monitor_alerts";
  static constexpr auto kFields = std::to_array<Field<M>>({
      {&M::id, "id", "id", "integer", kPrimaryKey},
      {&M::device_id, "device_id", "device_id", "integer", kNotNull},
      {&M::type, "type", "type", "text", kNotNull},
      {&M::level, "level", "level", "text", kNotNull},
      {&M::message, "message", "message", "text", kNotNull},
      {&M::value, "value", "value", "real"},
      {&M::threshold, "threshold", "threshold", "real"},
      {&M::status, "status", "status", "text", kNotNull},
      {&M::created_at, "created_at", "created_at", "datetime", kCreateTime},
      {&M::updated_at, "updated_at", "updated_at", "datetime", kUpdateTime},
      {&M::resolved_at, "resolved_at", "resolved_at", "datetime"},
  });
};

template <>
struct record::Schema<model::MonitorConfig> {
  using M = model::MonitorConfig;
  static constexpr std::string_view kRecord = "MonitorConfig";  // named in binding refusals
  static constexpr std::string_view kTable = "monitor_configs";
  static constexpr auto kFields = Fields(
      model::OwnDeletionModelFields<M>(),
      std::to_array<Field<M>>({
          {&M::device_id, "device_id", "device_id", "integer", kNotNull},
          {&M::enable_monitoring, "enable_monitoring", "enable_monitoring", "numeric"},
          {&M::monitor_interval, "monitor_interval", "monitor_interval", "integer"},
          {&M::retention_period, "retention_period", "retention_period", "integer"},
          {&M::alert_thresholds, "alert_thresholds", "alert_thresholds", "text"},
      }),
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
