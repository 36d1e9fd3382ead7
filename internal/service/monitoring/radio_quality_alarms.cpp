// The alert rules' evaluation, the alarms they raise, the pull that hands
// each alarm out once, and the alarm statistics of a monitoring node.
#include <string>
#include <utility>
#include <vector>

#include "internal/db/instant.h"
#include "internal/db/record.h"
#include "internal/db/table.h"
#include "internal/platform/log.h"
#include "internal/service/monitoring/radio_quality_monitor.h"
#include "internal/text/format.h"
#include "internal/text/json.h"

namespace velmora::service {
namespace {

// Applies when a pull names no positive limit; a positive limit from the caller is used as given,
// even above 50.
constexpr std::int64_t kAlarmPullLimit = 50;
// Ids marked per statement, well below SQLite's limit of bound parameters.
constexpr std::size_t kAlarmMarkBatch = 500;
// Written into every new alarm and matched by the statistics, so both sides must keep the same
// text.
constexpr std::string_view kActiveAlarmStatus = "active";

// Readings are stored as text, so " -71.5 " must be trimmed and parsed before it is compared. Text
// that is no number gives nullopt, which CheckAlertCondition treats as no match.
std::optional<double> RadioAlarmValue(std::string_view value) {
  return text::ParseDouble(text::Trim(value));
}

// Builds one placeholder per id, "?,?,?" for 3, so that the ids are bound as parameters and not
// written into the SQL. The count must be at least 1 for a usable IN list.
std::string AlarmIDPlaceholders(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += i == 0 ? "?" : ",?";
  return out;
}

}  // namespace

std::string AlarmStatisticsJson(const AlarmStatistics& statistics) {
  text::JsonObject by_level;
  for (const auto& [level, count] : statistics.by_level) by_level.Add(level, count);
  return text::JsonObject()
      .Add("active", statistics.active)
      .Add("by_level", by_level)
      .Add("total", statistics.total)
      .str();
}

// The rule's parameter name picks the reading and its condition type picks the comparison. An
// unknown name, an unknown condition or an unreadable reading makes the rule not match; none of
// them is reported as an error.
bool RadioQualityMonitorService::CheckAlertCondition(const model::RadioQualityReport& report,
                                                     const model::AlertRule& rule) {
  // This rule has fixed bounds and ignores the rule's threshold, minimum and maximum. Both
  // comparisons are strict: rsrp -60 with snr 3 matches, while rsrp -64 or snr 5 does not.
  if (rule.condition_type == "combined" && rule.parameter_name == "combined_rsrp_snr") {
    const auto rsrp = RadioAlarmValue(report.rsrp);
    const auto snr = RadioAlarmValue(report.snr);
    return rsrp && snr && *rsrp > -64 && *snr < 5;
  }
  std::optional<double> value;
  if (rule.parameter_name == "snr") {
    value = RadioAlarmValue(report.snr);
  } else if (rule.parameter_name == "rsrp") {
    value = RadioAlarmValue(report.rsrp);
  }
  if (!value) return false;
  const double v = *value;
  const double t = rule.threshold_value;
  const std::string& condition = rule.condition_type;
  if (condition == "<") return v < t;
  if (condition == ">") return v > t;
  if (condition == "<=") return v <= t;
  if (condition == ">=") return v >= t;
  if (condition == "==") return v == t;
  if (condition == "!=") return v != t;
  // Both ends belong to the range, so 5 to 10 matches 5 and 10. The threshold value plays no part
  // here.
  if (condition == "range") return rule.min_value <= v && v <= rule.max_value;
  return false;
}

// Stores one alarm for each rule that the report meets, so one report can raise several. Earlier
// alarms are not looked up: a condition that lasts over three polls gives three rows per matching
// rule.
void RadioQualityMonitorService::CheckAndCreateAlerts(const model::RadioQualityMonitorConfig&,
                                                      const model::RadioQualityReport& report) {
  if (report.cell_index != 0) {
    platform::Log("Skipping alarm check: cell_index=%d (only process cell_index=0)",
                  report.cell_index);
    return;
  }
  if (report.target_node_ip.empty()) {
    platform::Log("Warning: No target IP in report, skipping alarm creation");
    return;
  }
  std::string target_node_id;
  // A failed lookup does not stop the alarm. It is stored with an empty target node id but still
  // carries the IP, so the target stays identifiable.
  if (auto device = device_service_.GetDeviceByIP(report.target_node_ip)) {
    target_node_id = device->node_id;
    platform::Log("Found device for IP %s, NodeID=%s", report.target_node_ip, target_node_id);
  } else {
    platform::Log("Warning: Could not find device with IP %s, target_node_id will be NULL",
                  report.target_node_ip);
  }

  for (const auto& rule : alert_rules_) {
    if (!CheckAlertCondition(report, rule)) continue;
    model::RadioQualityAlarm alarm;
    alarm.monitor_node_id = report.monitor_node_id;
    alarm.target_node_id = target_node_id;
    alarm.target_node_ip = report.target_node_ip;
    alarm.alarm_reason = rule.alarm_reason;
    alarm.alarm_level = rule.alarm_level;
    alarm.alarm_time = Now();
    alarm.status = std::string(kActiveAlarmStatus);
    // PullAlarms selects on this flag, so a new alarm has to start unpushed to be handed out.
    alarm.is_pushed = false;
    // A failed insert skips only this rule's alarm; the remaining rules are still evaluated.
    if (auto inserted = db::Insert(db_, alarm); !inserted) {
      platform::Log("Failed to save alarm: %v", inserted.error());
      continue;
    }
    const std::string when = platform::DateTimeText(alarm.alarm_time.InLocalZone());
    if (!target_node_id.empty()) {
      platform::Log("🚨 创建告警 #%d: 时间=%s, 级别=%d, 目标节点ID=%s, IP=%s, 原因=%s", alarm.id,
                    when, alarm.alarm_level, target_node_id, alarm.target_node_ip,
                    alarm.alarm_reason);
    } else {
      platform::Log("🚨 创建告警 #%d: 时间=%s, 级别=%d, 目标节点ID=NULL, IP=%s, 原因=%s", alarm.id,
                    when, alarm.alarm_level, alarm.target_node_ip, alarm.alarm_reason);
    }
  }
}

// Reading has a side effect: the alarms returned are marked as pushed, so repeating the call gives
// the next ones and not the same ones.
Result<std::vector<model::RadioQualityAlarm>> RadioQualityMonitorService::GetAlarms(
    std::string_view monitor_node_id, std::string_view status, std::int64_t limit) {
  return PullAlarms(monitor_node_id, nullptr, status, limit);
}

Result<std::vector<model::RadioQualityAlarm>> RadioQualityMonitorService::GetAlarmsByTargetNode(
    std::string_view monitor_node_id, std::string_view target_node_id, std::string_view status,
    std::int64_t limit) {
  // PullAlarms tells "no target filter" from "this target" by the pointer, so even an empty id
  // filters here. The local string keeps the pointer valid during the call.
  const std::string target(target_node_id);
  return PullAlarms(monitor_node_id, &target, status, limit);
}

Result<std::vector<model::RadioQualityAlarm>> RadioQualityMonitorService::PullAlarms(
    std::string_view monitor_node_id, const std::string* target_node_id, std::string_view status,
    std::int64_t limit) {
  // Alarm rows refer to the monitor by the device's numeric id, so the caller's text identifier is
  // resolved first.
  auto node = device_service_.GetDeviceByNodeID(monitor_node_id);
  if (!node) {
    return Fail(text::Format("monitor node not found: %s", monitor_node_id), ErrorCode::kNotFound);
  }
  // The newest alarms go first and the rest wait unpushed. With 70 waiting and a limit of 0, the
  // first pull returns the newest 50 and the second the other 20, if none are added between.
  db::Filter filter{.where = "`monitor_node_id` = ? AND `is_pushed` = 0",
                    .params = {static_cast<std::int64_t>(node->id)},
                    // Stored times may carry different offsets: order by the instant.
                    .order = db::InstantOf("alarm_time") + " DESC, `id` DESC",
                    .limit = limit > 0 ? limit : kAlarmPullLimit};
  // The placeholders are positional, so each added condition must append its parameter in the same
  // step and order.
  if (!status.empty()) {
    filter.where += " AND `status` = ?";
    filter.params.emplace_back(std::string(status));
  }
  if (target_node_id != nullptr) {
    filter.where += " AND `target_node_id` = ?";
    filter.params.emplace_back(*target_node_id);
  }

  // Selected and marked under one write transaction, so that two pulls that
  // run at once never hand out the same alarm.
  auto tx = db::Tx::Begin(db_);
  if (!tx) return std::unexpected(tx.error());
  // Must read through the transaction and not the pool, or the selection would fall outside the
  // lock that covers the marking.
  auto alarms = db::Find<model::RadioQualityAlarm>(*tx, filter);
  if (!alarms) return std::unexpected(alarms.error());
  if (alarms->empty()) return alarms;

  // Taken once, so all batches of one pull carry the same push time.
  const std::string pushed_at = platform::StoredText(Now());
  Result<> marked;
  // 1200 alarms are marked in batches of 500, 500 and 200. The loop condition also tests the
  // outcome, so the first failed batch ends the marking.
  for (std::size_t at = 0; at < alarms->size() && marked; at += kAlarmMarkBatch) {
    const std::size_t count = std::min(kAlarmMarkBatch, alarms->size() - at);
    db::Filter ids{.where = "`id` IN (" + AlarmIDPlaceholders(count) + ")"};
    for (std::size_t i = at; i < at + count; ++i) {
      ids.params.emplace_back(static_cast<std::int64_t>((*alarms)[i].id));
    }
    auto updated = db::Update<model::RadioQualityAlarm>(
        *tx, ids,
        {{"is_pushed", std::int64_t{1}}, {"pushed_at", pushed_at}, {"updated_at", pushed_at}});
    if (!updated) marked = std::unexpected(updated.error());
  }
  // Commits only when every batch succeeded; a failure in the last batch therefore leaves the
  // earlier ones uncommitted too.
  if (marked) marked = tx->Commit();
  if (!marked) {
    // The rows still go out; unmarked, they come again with the next pull.
    platform::Log("Warning: Failed to mark alarms as pushed: %v", marked.error());
  } else {
    platform::Log("✅ 标记 %d 条告警为已推送", alarms->size());
  }
  // These records were read before the update, so they still show is_pushed as false although the
  // stored rows are now marked.
  return alarms;
}

// The total covers every status, while the active count and the level breakdown cover active
// alarms only. The pushed flag is not consulted, so a pull leaves these numbers unchanged.
Result<AlarmStatistics> RadioQualityMonitorService::GetAlarmStatistics(
    std::string_view monitor_node_id) const {
  auto node = device_service_.GetDeviceByNodeID(monitor_node_id);
  if (!node) {
    return Fail(text::Format("monitor node not found: %s", monitor_node_id), ErrorCode::kNotFound);
  }
  const std::int64_t id = static_cast<std::int64_t>(node->id);
  AlarmStatistics statistics;
  auto total = db::Count<model::RadioQualityAlarm>(
      db_, {.where = "`monitor_node_id` = ?", .params = {id}});
  if (!total) return std::unexpected(total.error());
  statistics.total = *total;
  auto active = db::Count<model::RadioQualityAlarm>(
      db_, {.where = "`monitor_node_id` = ? AND `status` = ?",
            .params = {id, std::string(kActiveAlarmStatus)}});
  if (!active) return std::unexpected(active.error());
  statistics.active = *active;

  db::Handle handle(db_);
  if (handle.error()) return std::unexpected(*handle.error());
  const db::Value params[] = {id, std::string(kActiveAlarmStatus)};
  auto grouped = handle.conn()->Query(
      "SELECT `alarm_level`, COUNT(*) FROM `radio_quality_alarms` "
      "WHERE `monitor_node_id` = ? AND `status` = ? GROUP BY `alarm_level`",
      params, [&](const db::Row& row) {
        // Levels become text keys because they end up as JSON member names. Two active alarms of
        // level 1 and one of level 3 give "1": 2 and "3": 1; a level without active alarms has no
        // entry.
        statistics.by_level[std::to_string(row.Int(0))] = row.Int(1);
      });
  if (!grouped) return std::unexpected(grouped.error());
  return statistics;
}

}  // namespace velmora::service
