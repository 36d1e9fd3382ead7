// The radio-quality monitor's settings, its start and stop on the periodic-job
// scheduler, and the poll of one tick.
#include "internal/service/monitoring/radio_quality_monitor.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <utility>

#include "internal/db/record.h"
#include "internal/platform/log.h"
#include "internal/text/format.h"

namespace velmora::service {
namespace {

// Used both for a node without a stored row and for a first save whose interval is zero or
// negative.
constexpr std::int64_t kRadioDefaultInterval = 5;
// Checked when settings are saved and again when monitoring starts; the range message repeats this
// number and must change with it.
constexpr std::int64_t kRadioMaxInterval = 60;
constexpr std::string_view kRadioIntervalRange = "monitor interval must be between 1 and 60 seconds";
constexpr std::string_view kRadioQualityDRPRQuery = "AT^DRPR=2";

model::RadioQualityMonitorConfig DefaultRadioMonitorConfig(std::uint64_t monitor_node_id) {
  model::RadioQualityMonitorConfig config;
  config.monitor_node_id = monitor_node_id;
  config.monitor_interval = kRadioDefaultInterval;
  config.report_primary_cell_only = true;
  config.report_channel1_only = true;
  return config;
}

// Ordering by id makes reads and saves agree on one row, the one with the lowest id, should a node
// have several.
db::Filter RadioMonitorConfigOf(std::uint64_t monitor_node_id) {
  return {.where = "`monitor_node_id` = ?",
          .params = {static_cast<std::int64_t>(monitor_node_id)},
          .order = "`id`"};
}

}  // namespace

// A running monitor: its scheduler job, and the settings its first run uses
// (read by the start, before the job existed).
struct RadioQualityMonitorService::ActiveMonitor {
  // Set under the service's lock before the monitor enters the map, so a stop that finds the entry
  // also finds a valid job id.
  platform::JobID job = 0;
  std::mutex mu;  // guards first_config
  std::optional<model::RadioQualityMonitorConfig> first_config;

  // Hands the start's settings out once and leaves nullopt behind, which sends every later run to
  // the database for current ones.
  std::optional<model::RadioQualityMonitorConfig> TakeFirstConfig() {
    std::lock_guard lock(mu);
    return std::exchange(first_config, std::nullopt);
  }
};

// Without a clock in the options, the service points at its own system clock member, so clock_ is
// never null.
RadioQualityMonitorService::RadioQualityMonitorService(db::Pool& db,
                                                       DeviceService& device_service,
                                                       DeviceCommService& device_comm_service,
                                                       std::vector<model::AlertRule> alert_rules,
                                                       platform::Scheduler& scheduler,
                                                       RadioQualityMonitorOptions options)
    : db_(db),
      device_service_(device_service),
      device_comm_service_(device_comm_service),
      alert_rules_(std::move(alert_rules)),
      scheduler_(scheduler),
      clock_(options.clock != nullptr ? options.clock : &system_clock_) {}

// A poll in progress, also of a monitor already stopped, uses this object
// until it ends.
RadioQualityMonitorService::~RadioQualityMonitorService() { scheduler_.StopAllAndWait(this); }

// On success `config` holds the stored row, including an interval the caller left out. A running
// monitor keeps the period it started with, so a new interval takes effect only after a stop and a
// start; the other report settings are read again by the next poll.
Result<> RadioQualityMonitorService::CreateOrUpdateMonitorConfig(
    model::RadioQualityMonitorConfig& config) {
  // Looked up and written in one write transaction, so that two first saves
  // of one node that race leave one row.
  return db::InTransaction(db_, [&](db::Tx& tx) -> Result<> {
    auto stored = db::First<model::RadioQualityMonitorConfig>(tx, RadioMonitorConfigOf(config.monitor_node_id));
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) {
      // The default is filled in before the upper bound is checked: 0 becomes 5 and is stored, 60
      // is stored as given, and 61 is refused.
      if (config.monitor_interval <= 0) config.monitor_interval = kRadioDefaultInterval;
      if (config.monitor_interval > kRadioMaxInterval) {
        return Fail(std::string(kRadioIntervalRange), ErrorCode::kInvalid);
      }
      return db::Insert(tx, config);
    }
    model::RadioQualityMonitorConfig& row = **stored;
    row.enabled = config.enabled;
    // Here zero or a negative number means "leave as is", unlike in a first save: with 10 stored
    // and 0 given, the row keeps 10. The other settings have no such marker and are overwritten.
    if (config.monitor_interval > 0) {
      if (config.monitor_interval > kRadioMaxInterval) {
        return Fail(std::string(kRadioIntervalRange), ErrorCode::kInvalid);
      }
      row.monitor_interval = config.monitor_interval;
    }
    row.target_node_ids = config.target_node_ids;
    row.report_primary_cell_only = config.report_primary_cell_only;
    row.report_channel1_only = config.report_channel1_only;
    auto saved = db::Save(tx, row);
    if (!saved) return std::unexpected(saved.error());
    // Gives the caller the row's id and the interval actually in force.
    config = row;
    return {};
  });
}

// A node without a row is no error: it gets the defaults, which are returned but not stored.
Result<model::RadioQualityMonitorConfig> RadioQualityMonitorService::GetMonitorConfig(
    std::uint64_t monitor_node_id) const {
  auto stored = db::First<model::RadioQualityMonitorConfig>(db_, RadioMonitorConfigOf(monitor_node_id));
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return DefaultRadioMonitorConfig(monitor_node_id);
  return std::move(**stored);
}

Result<std::vector<model::RadioQualityMonitorConfig>>
RadioQualityMonitorService::GetAllMonitorConfigs() const {
  return db::Find<model::RadioQualityMonitorConfig>(db_, {.order = "`id`"});
}

// Everything that can fail is checked before the job is created, so a refused start leaves no job
// and no map entry behind. The first poll then runs on the calling thread, and its failures are
// only logged: success means that the job exists, not that the device answered.
Result<> RadioQualityMonitorService::StartMonitoring(std::uint64_t monitor_node_id) {
  auto config = GetMonitorConfig(monitor_node_id);
  if (!config) return Wrap("failed to get monitor config", config.error());
  if (!config->enabled) {
    return Fail(text::Format("monitoring is not enabled for node %d", monitor_node_id),
                ErrorCode::kInvalid);
  }
  // Only an edited file holds such an interval; refused before anything starts.
  if (config->monitor_interval < 1 || config->monitor_interval > kRadioMaxInterval) {
    return Fail(std::string(kRadioIntervalRange), ErrorCode::kInvalid);
  }

  // An early answer that saves the device lookup. It decides nothing, since its lock is released
  // at once; the check under the exclusive lock below does.
  if (IsMonitoringActive(monitor_node_id)) {
    return Fail(text::Format("monitoring already active for node %d", monitor_node_id),
                ErrorCode::kConflict);
  }
  // Read before the lock: no lock is held across a database read.
  auto device = device_service_.GetDeviceByID(monitor_node_id);
  if (!device) return Wrap("failed to get monitor node", device.error());
  auto monitor = std::make_shared<ActiveMonitor>();
  monitor->first_config = *config;
  {
    std::unique_lock lock(mu_);
    // Another start may have registered the node since the first check. Check, job creation and
    // map entry share one exclusive lock, so of two racing starts one gets the job and the other
    // the conflict.
    if (active_monitors_.contains(monitor_node_id)) {
      return Fail(text::Format("monitoring already active for node %d", monitor_node_id),
                  ErrorCode::kConflict);
    }

    // The caller's first poll is the job's first run: no tick runs beside it,
    // and a stop that comes before it cancels it.
    std::weak_ptr<ActiveMonitor> weak = monitor;
    // The job captures the monitor weakly, so the map entry decides its lifetime. Once a stop has
    // erased the entry and no one else holds it, a late run fails to lock the pointer and does
    // nothing. A run that succeeds holds its own reference until the poll ends.
    monitor->job = scheduler_.Create(platform::JobSpec{
        .period = std::chrono::seconds(config->monitor_interval),
        .kind = platform::WorkKind::kAT,
        .run = [this, monitor_node_id, weak](platform::RunDone) {
          auto self = weak.lock();
          if (!self) return;
          PollTick(monitor_node_id, *self);
        },
        .first_run = platform::FirstRun::kByCaller,
        .owner = this,
    });
    active_monitors_.emplace(monitor_node_id, monitor);
    platform::Log("Starting radio quality monitoring for node %d (IP: %s) with interval %d seconds",
                  monitor_node_id, device->ip, config->monitor_interval);
  }
  // Runs after the lock is released, because the poll talks to the device and would otherwise
  // block stops and status checks for as long as that takes.
  scheduler_.RunOnCaller(monitor->job);
  return {};
}

// The first run uses the settings that the start has just validated; later runs read them afresh,
// so changed targets or report options apply without a restart.
void RadioQualityMonitorService::PollTick(std::uint64_t monitor_node_id, ActiveMonitor& monitor) {
  if (auto first = monitor.TakeFirstConfig()) {
    FetchAndProcessRadioQuality(monitor_node_id, *first);
    return;
  }
  auto config = GetMonitorConfig(monitor_node_id);
  // A failed read costs this one poll; the job stays scheduled and the next tick tries again.
  if (!config) {
    platform::Log("Failed to get latest config for node %d: %v", monitor_node_id, config.error());
    return;
  }
  FetchAndProcessRadioQuality(monitor_node_id, *config);
}

// Lookup, job stop and removal happen under one exclusive lock, so a second stop gets the
// not-found error and a new start cannot slip in between.
Result<> RadioQualityMonitorService::StopMonitoring(std::uint64_t monitor_node_id) {
  std::unique_lock lock(mu_);
  const auto it = active_monitors_.find(monitor_node_id);
  if (it == active_monitors_.end()) {
    return Fail(text::Format("monitoring not active for node %d", monitor_node_id),
                ErrorCode::kNotFound);
  }
  scheduler_.Stop(it->second->job);
  active_monitors_.erase(it);
  platform::Log("Stopped radio quality monitoring for node %d", monitor_node_id);
  return {};
}

bool RadioQualityMonitorService::IsMonitoringActive(std::uint64_t monitor_node_id) const {
  std::shared_lock lock(mu_);
  return active_monitors_.contains(monitor_node_id);
}

// One poll from command to alarms. It has no result to return: each failure is logged and ends the
// poll, leaving the retry to the next tick. It takes no service lock, so a slow device does not
// hold up starts or stops.
void RadioQualityMonitorService::FetchAndProcessRadioQuality(
    std::uint64_t monitor_node_id, const model::RadioQualityMonitorConfig& config) {
  platform::Log("Fetching radio quality data for monitor node %d, TargetNodeIDs配置: '%s'",
                monitor_node_id, config.target_node_ids);
  auto reply = device_comm_service_.SendATCommand(monitor_node_id, kRadioQualityDRPRQuery);
  if (!reply) {
    platform::Log("Failed to send AT^DRPR=2 to node %d: %v", monitor_node_id, reply.error());
    return;
  }
  // Both markers are needed, because "^DRPR:" with its colon does not occur inside "^DRPRI:". A
  // reply with either one goes on to the parser.
  if (!text::Contains(*reply, "^DRPR:") && !text::Contains(*reply, "^DRPRI:")) {
    platform::Log("No DRPR data in response from node %d", monitor_node_id);
    return;
  }
  auto reports = ParseDRPRToRadioQualityReports(monitor_node_id, *reply, config);
  if (!reports) {
    platform::Log("Failed to parse DRPR response: %v", reports.error());
    return;
  }
  const auto kept = FilterTargetNodes(*reports, config);
  platform::Log("Monitor node %d: Found %d reports, filtered to %d target reports",
                monitor_node_id, reports->size(), kept.size());
  // Only reports that passed the target filter reach the rules, so a node outside the configured
  // targets raises no alarm.
  for (const auto& report : kept) CheckAndCreateAlerts(config, report);
}

}  // namespace velmora::service
