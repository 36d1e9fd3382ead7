// The radio-quality monitor: a device acting as a monitoring node is asked
// for its radio parameter report ("AT^DRPR=2") at a fixed interval, the
// report lines about its neighbours (the targets) are turned into reports,
// those of interest are kept, and the built-in alert rules raise alarms for
// them. Alarms are pulled once each by outside systems. One instance exists.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/db/connection.h"
#include "internal/model/monitoring.h"
#include "internal/platform/scheduler.h"
#include "internal/platform/time.h"
#include "internal/service/device/inventory.h"
#include "internal/service/devicecomm/comm_service.h"

namespace velmora::service {

// The counts of one monitoring node's alarms: all of them, the active ones,
// and the active ones per alarm level (the level as decimal text).
struct AlarmStatistics {
  std::int64_t total = 0;
  std::int64_t active = 0;
  std::map<std::string, std::int64_t> by_level;
};

// {"active": n, "by_level": {"1": n, ...}, "total": n}
std::string AlarmStatisticsJson(const AlarmStatistics& statistics);

struct RadioQualityMonitorOptions {
  // Where the monitor reads the time (report and alarm times, pull marks);
  // the system clock when unset.
  const platform::Clock* clock = nullptr;
};

class RadioQualityMonitorService {
 public:
  RadioQualityMonitorService(db::Pool& db, DeviceService& device_service,
                             DeviceCommService& device_comm_service,
                             std::vector<model::AlertRule> alert_rules,
                             platform::Scheduler& scheduler,
                             RadioQualityMonitorOptions options = {});
  // Stops every monitor and waits for polls in progress.
  ~RadioQualityMonitorService();
  RadioQualityMonitorService(const RadioQualityMonitorService&) = delete;
  RadioQualityMonitorService& operator=(const RadioQualityMonitorService&) = delete;

  // Settings. The first save of a node inserts its row (an interval of 0 or
  // less becomes 5, false report flags become true); later saves update it.
  // On success `config` holds the stored row.
  [[nodiscard]] Result<> CreateOrUpdateMonitorConfig(model::RadioQualityMonitorConfig& config);
  // The stored row, or the unsaved default when the node has none.
  Result<model::RadioQualityMonitorConfig> GetMonitorConfig(std::uint64_t monitor_node_id) const;
  // Every row in storage order.
  Result<std::vector<model::RadioQualityMonitorConfig>> GetAllMonitorConfigs() const;

  // Starts the node's polling and returns after its first poll, whose outcome
  // is only logged.
  [[nodiscard]] Result<> StartMonitoring(std::uint64_t monitor_node_id);
  // No poll of the node starts after this returns.
  [[nodiscard]] Result<> StopMonitoring(std::uint64_t monitor_node_id);
  bool IsMonitoringActive(std::uint64_t monitor_node_id) const;

  // One poll of the node with the given settings; every failure is logged.
  void FetchAndProcessRadioQuality(std::uint64_t monitor_node_id,
                                   const model::RadioQualityMonitorConfig& config);

  // Reports: the "^DRPR:"/"^DRPRI:" lines of a whole reply (each report
  // carries the reply and one time), one such line, and the settings' filter.
  Result<std::vector<model::RadioQualityReport>> ParseDRPRToRadioQualityReports(
      std::uint64_t monitor_node_id, std::string_view raw_message,
      const model::RadioQualityMonitorConfig& config) const;
  Result<model::RadioQualityReport> ParseSingleDRPRLine(
      std::uint64_t monitor_node_id, std::string_view line, std::string_view raw_message,
      const platform::Time& timestamp, const model::RadioQualityMonitorConfig& config) const;
  std::vector<model::RadioQualityReport> FilterTargetNodes(
      const std::vector<model::RadioQualityReport>& reports,
      const model::RadioQualityMonitorConfig& config) const;
  // Stored reports, newest first; a limit of 0 or less means 10.
  Result<std::vector<model::RadioQualityReport>> GetRecentReports(std::uint64_t monitor_node_id,
                                                                  std::int64_t limit) const;
  // Both ends of the window included.
  Result<std::vector<model::RadioQualityReport>> GetReportsByTargetNode(
      std::uint64_t monitor_node_id, std::uint64_t target_node_id, const platform::Time& start_time,
      const platform::Time& end_time) const;

  // Alarms: the rules tested against one kept report (only primary-cell
  // reports raise any), and whether one rule matches.
  void CheckAndCreateAlerts(const model::RadioQualityMonitorConfig& config,
                            const model::RadioQualityReport& report);
  static bool CheckAlertCondition(const model::RadioQualityReport& report,
                                  const model::AlertRule& rule);
  // The pull, by the monitoring node's node id: its alarms not handed out
  // before (and, when `status` is not empty, of that status), newest first,
  // at most `limit` (0 or less: 50), marked as handed out. Two pulls never
  // hand out the same alarm.
  Result<std::vector<model::RadioQualityAlarm>> GetAlarms(std::string_view monitor_node_id,
                                                          std::string_view status,
                                                          std::int64_t limit);
  // The same, restricted to one target node's node id.
  Result<std::vector<model::RadioQualityAlarm>> GetAlarmsByTargetNode(
      std::string_view monitor_node_id, std::string_view target_node_id, std::string_view status,
      std::int64_t limit);
  Result<AlarmStatistics> GetAlarmStatistics(std::string_view monitor_node_id) const;

  const std::vector<model::AlertRule>& alert_rules() const { return alert_rules_; }

 private:
  struct ActiveMonitor;
  // One run of a node's job: the first uses the settings read by the start,
  // every later one reads them again.
  void PollTick(std::uint64_t monitor_node_id, ActiveMonitor& monitor);
  Result<std::vector<model::RadioQualityAlarm>> PullAlarms(std::string_view monitor_node_id,
                                                           const std::string* target_node_id,
                                                           std::string_view status,
                                                           std::int64_t limit);
  platform::Time Now() const { return clock_->Now(); }

  db::Pool& db_;
  DeviceService& device_service_;
  DeviceCommService& device_comm_service_;
  const std::vector<model::AlertRule> alert_rules_;
  platform::Scheduler& scheduler_;
  const platform::SystemClock system_clock_;
  const platform::Clock* clock_;
  mutable std::shared_mutex mu_;  // guards active_monitors_
  std::map<std::uint64_t, std::shared_ptr<ActiveMonitor>> active_monitors_;
};

}  // namespace velmora::service
