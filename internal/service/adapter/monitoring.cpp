// The radio-monitoring and alarm-retention operations of the adapter gateway:
// thin wrappers over the radio-quality monitor and the retention service that
// read the message's parameters and shape the reply's "data".
#include <cmath>
#include <limits>
#include <map>

#include "internal/platform/log.h"
#include "internal/record/record_json.h"
#include "internal/service/adapter/service.h"
#include "internal/service/monitoring/alarm_retention.h"
#include "internal/service/monitoring/radio_quality_monitor.h"
#include "internal/text/format.h"

namespace velmora::service {
namespace {

// A number's integer part, truncated toward zero; a value beyond 64 bits
// saturates at the nearest bound, so that range checks refuse it.
std::optional<std::int64_t> IntegerParameter(const text::Value::Object& parameters,
                                             std::string_view name) {
  // A missing parameter and one of another type both give nothing, so a caller's default also
  // replaces a number sent as text: a "limit" of "20" in quotes counts as absent.
  const auto it = parameters.find(name);
  if (it == parameters.end() || !it->second.is_number()) return std::nullopt;
  // Truncation comes before the callers' range checks: 60.9 becomes 60 and passes a limit of 60,
  // while 0.9 becomes 0 and fails a minimum of 1.
  const double number = std::trunc(it->second.as_number());
  // NaN compares false with both bounds below and would reach the cast, where converting it is
  // undefined behaviour.
  if (std::isnan(number)) return std::nullopt;
  // As a double this literal rounds to 2^63, one more than the largest 64-bit signed value, hence
  // >= and not >. Without the two bounds the cast of such a number would be undefined.
  if (number >= 9.223372036854775807e18) return std::numeric_limits<std::int64_t>::max();
  if (number <= -9.223372036854775808e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(number);
}

// An empty string comes back as a value, distinct from nothing, which stands for a missing or
// non-text parameter.
std::optional<std::string> TextParameter(const text::Value::Object& parameters,
                                         std::string_view name) {
  const auto it = parameters.find(name);
  if (it == parameters.end() || !it->second.is_string()) return std::nullopt;
  return it->second.as_string();
}

// "data" objects list their keys in lexicographic order.
text::RawJson DataObject(const std::map<std::string, text::RawJson>& members) {
  text::JsonObject out;
  // The map supplies the key order, so callers may list members in any order. Values go in as
  // ready JSON: plain text has to pass through Quoted first, or the object would be malformed.
  for (const auto& [key, value] : members) out.Add(key, value);
  return text::RawJson{out.str()};
}

text::RawJson Quoted(std::string_view text) { return text::RawJson{text::JsonQuote(text)}; }
// Meant for integers: std::to_string would print a double in fixed notation with six decimals, and
// a bool as 1 or 0, which is why Boolean exists.
template <class T>
text::RawJson Number(T value) {
  return text::RawJson{std::to_string(value)};
}
text::RawJson Boolean(bool value) { return text::RawJson{value ? "true" : "false"}; }

template <class T>
text::RawJson RecordList(const std::vector<T>& records) {
  // The separator goes in front of every record but the first, so an empty list yields "[]" with
  // no stray comma.
  std::string out = "[";
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i > 0) out.push_back(',');
    record::AppendJson(out, records[i]);
  }
  return text::RawJson{out + "]"};
}

// The target list counted as the monitor reads it: pieces between commas,
// blanks around them dropped, empty ones not counted.
std::size_t CountTargets(std::string_view list) {
  // For "a, ,b," the pieces are "a", a blank, "b" and an empty one, which gives 2. Repeated names
  // are counted again.
  std::size_t count = 0;
  for (const std::string& piece : text::Split(list, ",")) {
    if (!text::Trim(piece).empty()) ++count;
  }
  return count;
}

}  // namespace

// Saves the configuration first and then starts the monitor for the device's numeric id; a failed
// save returns before anything is started. The message's device_id holds the node id, which the
// lookup turns into that numeric id.
Result<model::AdapterResponse> AdapterService::HandleStartRadioMonitoring(
    const AdapterRequest& request) const {
  if (radio_quality_ == nullptr) return Fail("质量监控服务未初始化");
  const std::string& node_id = request.message.device_id;
  auto device = devices_.GetDeviceByNodeID(node_id);
  // Any lookup error is answered with this text, and the underlying error is not passed on.
  if (!device) return Fail(text::Format("设备不存在: %s", node_id));

  // The default holds when the parameter is missing or not a number; a number outside 1 to 60 is
  // refused, not clamped.
  std::int64_t interval = 5;
  if (auto given = IntegerParameter(request.parameters, "monitor_interval")) {
    if (*given < 1 || *given > 60) return Fail("监控周期必须在1-60秒之间");
    interval = *given;
  }
  // Built afresh and not read from the store, so fields not set here carry the model's defaults.
  // The target list has its own operation, HandleSetRadioMonitorTargets, which needs a
  // configuration to exist already.
  model::RadioQualityMonitorConfig config;
  config.monitor_node_id = device->id;
  config.enabled = true;
  config.monitor_interval = interval;
  config.report_primary_cell_only = true;
  config.report_channel1_only = true;
  if (auto saved = radio_quality_->CreateOrUpdateMonitorConfig(config); !saved) {
    return Wrap("创建配置失败", saved.error());
  }
  if (auto started = radio_quality_->StartMonitoring(device->id); !started) {
    return Wrap("启动监控失败", started.error());
  }
  return Success(request, DataObject({
                              {"device_id", Number(device->id)},
                              {"message", Quoted(text::Format("节点%s监控已启动", node_id))},
                              {"monitor_interval", Number(interval)},
                              {"nodeid", Quoted(node_id)},
                              {"status", Quoted("running")},
                          }));
}

// Stops the running monitor first and then marks the stored configuration disabled. If the stop
// fails, the configuration is left as it was.
Result<model::AdapterResponse> AdapterService::HandleStopRadioMonitoring(
    const AdapterRequest& request) const {
  if (radio_quality_ == nullptr) return Fail("质量监控服务未初始化");
  const std::string& node_id = request.message.device_id;
  auto device = devices_.GetDeviceByNodeID(node_id);
  if (!device) return Fail(text::Format("设备不存在: %s", node_id));
  if (auto stopped = radio_quality_->StopMonitoring(device->id); !stopped) {
    return Wrap("停止监控失败", stopped.error());
  }
  // Changing the configuration just read keeps its interval and targets. This step is best effort:
  // a failed read skips it and a failed save is ignored, so the reply still says "stopped".
  if (auto config = radio_quality_->GetMonitorConfig(device->id)) {
    config->enabled = false;
    (void)radio_quality_->CreateOrUpdateMonitorConfig(*config);
  }
  return Success(request, DataObject({
                              {"message", Quoted(text::Format("节点%s监控已停止", node_id))},
                              {"nodeid", Quoted(node_id)},
                              {"status", Quoted("stopped")},
                          }));
}

Result<model::AdapterResponse> AdapterService::HandleSetRadioMonitorTargets(
    const AdapterRequest& request) const {
  if (radio_quality_ == nullptr) return Fail("质量监控服务未初始化");
  const std::string& node_id = request.message.device_id;
  auto device = devices_.GetDeviceByNodeID(node_id);
  if (!device) return Fail(text::Format("设备不存在: %s", node_id));
  // A missing or non-text parameter becomes an empty list, which replaces the stored targets just
  // as an explicit empty string does.
  const std::string targets = TextParameter(request.parameters, "target_node_ids").value_or("");
  // A configuration must be readable here, since this operation changes one field of it and
  // creates none. Saving the whole object read back preserves the interval and the enabled flag.
  auto config = radio_quality_->GetMonitorConfig(device->id);
  if (!config) return Wrap("获取配置失败，请先启动监控", config.error());
  config->target_node_ids = targets;
  platform::Log("准备保存被监控节点配置: target_node_ids=%s", targets);
  if (auto saved = radio_quality_->CreateOrUpdateMonitorConfig(*config); !saved) {
    return Wrap("更新目标节点失败", saved.error());
  }
  platform::Log("✅ 被监控节点配置已保存: monitor_node_id=%d, target_node_ids=%s", device->id,
                targets);
  // The reply echoes the list exactly as received, blanks included, while the count ignores blank
  // pieces: " a, " is returned unchanged with a target_count of 1.
  return Success(
      request,
      DataObject({
          {"message", Quoted(text::Format("节点%s的被监控节点列表已更新为: %s", node_id, targets))},
          {"nodeid", Quoted(node_id)},
          {"target_count", Number(CountTargets(targets))},
          {"target_node_ids", Quoted(targets)},
      }));
}

// Combines the monitor's live state with the stored configuration: "active" comes from the first,
// "enabled" from the second, so the two can differ.
Result<model::AdapterResponse> AdapterService::HandleGetRadioMonitorStatus(
    const AdapterRequest& request) const {
  if (radio_quality_ == nullptr) return Fail("质量监控服务未初始化");
  const std::string& node_id = request.message.device_id;
  auto device = devices_.GetDeviceByNodeID(node_id);
  if (!device) return Fail(text::Format("设备不存在: %s", node_id));
  const bool active = radio_quality_->IsMonitoringActive(device->id);
  // These values are the answer when no configuration can be read. That case is not an error: the
  // reply shows the interval 5, the same default HandleStartRadioMonitoring uses, and reports
  // inactive whatever the monitor said.
  model::RadioQualityMonitorConfig shown;
  shown.monitor_interval = 5;
  bool shown_active = false;
  if (auto config = radio_quality_->GetMonitorConfig(device->id)) {
    shown = *config;
    shown_active = active;
  }
  return Success(request, DataObject({
                              {"active", Boolean(shown_active)},
                              {"device_id", Number(device->id)},
                              {"enabled", Boolean(shown.enabled)},
                              {"monitor_interval", Number(shown.monitor_interval)},
                              {"nodeid", Quoted(node_id)},
                              {"target_node_ids", Quoted(shown.target_node_ids)},
                          }));
}

// Has two ways to select reports: with a numeric target_node_id it asks for that target's reports
// of the last 24 hours, otherwise for the device's recent ones up to the limit. The limit plays no
// part in the first way.
Result<model::AdapterResponse> AdapterService::HandleGetRadioQualityReports(
    const AdapterRequest& request) const {
  if (radio_quality_ == nullptr) return Fail("质量监控服务未初始化");
  const std::string& node_id = request.message.device_id;
  auto device = devices_.GetDeviceByNodeID(node_id);
  if (!device) return Fail(text::Format("设备不存在: %s", node_id));
  const std::int64_t limit = IntegerParameter(request.parameters, "limit").value_or(10);
  const auto target = IntegerParameter(request.parameters, "target_node_id");

  Result<std::vector<model::RadioQualityReport>> reports;
  if (target) {
    // The clock is read once so that both ends of the window derive from the same instant and lie
    // exactly 24 hours apart.
    const platform::Time now = clock_.Now();
    reports = radio_quality_->GetReportsByTargetNode(
        device->id, static_cast<std::uint64_t>(*target), now.Add(-std::chrono::hours(24)), now);
  } else {
    reports = radio_quality_->GetRecentReports(device->id, limit);
  }
  if (!reports) return Wrap("获取报告失败", reports.error());
  std::map<std::string, text::RawJson> data = {
      {"count", Number(reports->size())},
      {"nodeid", Quoted(node_id)},
      {"reports", RecordList(*reports)},
  };
  // The key appears in the reply just when the request was narrowed to a target, and the
  // conversion matches the one used for the query, so the reply names the id that was looked up.
  if (target) data.emplace("target_node_id", Number(static_cast<std::uint64_t>(*target)));
  return Success(request, DataObject(data));
}

// Unlike the reports operation, this one passes the node id straight to the monitor without
// looking up the device, so an unknown node does not get the "device does not exist" refusal here.
Result<model::AdapterResponse> AdapterService::HandleGetRadioQualityAlerts(
    const AdapterRequest& request) const {
  if (radio_quality_ == nullptr) return Fail("质量监控服务未初始化");
  const std::string& node_id = request.message.device_id;
  const std::int64_t limit = IntegerParameter(request.parameters, "limit").value_or(50);
  const std::string status = TextParameter(request.parameters, "status").value_or("");
  // Read as text here, whereas the reports operation reads the same parameter as a number. A
  // number sent to this operation counts as absent and selects the listing without a target.
  const auto target = TextParameter(request.parameters, "target_node_id");
  auto alarms = target ? radio_quality_->GetAlarmsByTargetNode(node_id, *target, status, limit)
                       : radio_quality_->GetAlarms(node_id, status, limit);
  if (!alarms) return Wrap("获取告警失败", alarms.error());
  return Success(request, DataObject({
                              {"alarms", RecordList(*alarms)},
                              {"count", Number(alarms->size())},
                          }));
}

Result<model::AdapterResponse> AdapterService::HandleGetRadioAlertStatistics(
    const AdapterRequest& request) const {
  if (radio_quality_ == nullptr) return Fail("质量监控服务未初始化");
  auto statistics = radio_quality_->GetAlarmStatistics(request.message.device_id);
  if (!statistics) return Wrap("获取统计失败", statistics.error());
  // The statistics arrive as a finished JSON text and become "data" as they are, so DataObject and
  // its key ordering are not involved.
  return Success(request, text::RawJson{AlarmStatisticsJson(*statistics)});
}

Result<model::AdapterResponse> AdapterService::HandleSetAlarmRetention(
    const AdapterRequest& request) const {
  if (alarm_retention_ == nullptr) return Fail("告警保留服务未初始化");
  // The days come from the message's own field and not from its parameters, so the default and
  // truncation rules of IntegerParameter do not apply.
  const std::int64_t days = request.message.retention_days;
  platform::Log("收到设置保留时间请求，retention_days: %d", days);
  // Zero and negative values are refused before the retention service is called, so a refused
  // request leaves its setting untouched.
  if (days <= 0) {
    platform::Log("保留天数无效: %d", days);
    return Fail("保留天数必须大于0");
  }
  if (auto saved = alarm_retention_->SetRetentionConfig(days); !saved) {
    return Wrap("设置保留时间失败", saved.error());
  }
  return Success(request);
}

Result<model::AdapterResponse> AdapterService::HandleGetAlarmRetention(
    const AdapterRequest& request) const {
  if (alarm_retention_ == nullptr) return Fail("告警保留服务未初始化");
  auto config = alarm_retention_->GetRetentionConfig();
  if (!config) return Wrap("获取配置失败", config.error());
  model::AdapterResponse response = Success(request);
  // The value travels in the response's own retention_days field, mirroring the request, and not
  // inside "data".
  response.retention_days = config->retention_days;
  return response;
}

// Runs the cleanup within the request and takes no period from the message; the success reply
// carries no data about what was removed.
Result<model::AdapterResponse> AdapterService::HandleCleanupExpiredAlarms(
    const AdapterRequest& request) const {
  if (alarm_retention_ == nullptr) return Fail("告警保留服务未初始化");
  if (auto cleaned = alarm_retention_->CleanupExpiredAlarms(); !cleaned) {
    return Wrap("清理过期记录失败", cleaned.error());
  }
  return Success(request);
}

// Nothing in the message narrows this call: a device_id or retention_days sent along is not read.
Result<model::AdapterResponse> AdapterService::HandleClearAllAlarms(
    const AdapterRequest& request) const {
  if (alarm_retention_ == nullptr) return Fail("告警保留服务未初始化");
  if (auto cleared = alarm_retention_->ClearAllAlarms(); !cleared) {
    return Wrap("清空所有告警记录失败", cleared.error());
  }
  return Success(request);
}

}  // namespace velmora::service
