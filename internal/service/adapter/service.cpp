/*
 * Carries a client message from validation to the finished response and holds the table of
 * operations it can name. ProcessMessage validates the message, settles the device id, finds the
 * table row and calls its handler through a member pointer. Handlers return either a response or
 * an error, and both leave through AdjustResponseForClient. The constructor fills the key table
 * that ValidateAPIKey reads, and response times come from the injected clock.
 */
#include "internal/service/adapter/service.h"

#include <array>
#include <utility>

#include "internal/platform/log.h"
#include "internal/service/adapter/board.h"
#include "internal/text/format.h"

namespace velmora::service {
namespace {

// Operations that take no "nodeid" in place of "device_id".
constexpr std::array<std::string_view, 5> kNotMapped = {
    "add_device", "set_alarm_retention", "get_alarm_retention", "cleanup_expired_alarms",
    "clear_all_alarms"};

template <std::size_t N>
bool OneOf(const std::array<std::string_view, N>& names, std::string_view name) {
  for (const std::string_view candidate : names) {
    if (candidate == name) return true;
  }
  return false;
}

}  // namespace

// Quotes plain text as a JSON string, so that it can stand where raw JSON is expected.
text::RawJson DataText(std::string_view text) { return text::RawJson{text::JsonQuote(text)}; }

AdapterService::AdapterService(DeviceService& devices, const platform::Clock& clock,
                               const platform::SteadyClock& steady_clock,
                               platform::Scheduler& scheduler, AdapterOptions options)
    : devices_(devices),
      clock_(clock),
      steady_clock_(steady_clock),
      scheduler_(scheduler),
      options_(std::move(options)) {
  // An empty key would let every message without "api_key" pass.
  if (!options_.api_key.empty()) {
    // Read from `options_`, since the parameter `options` has already been moved from. Without a
    // configured key no entry is made here, and ValidateAPIKey refuses any key it does not find.
    // The entry has no expiry, and a message that names a client must name this one.
    api_keys_.emplace(options_.api_key,
                      APIKeyInfo{.key = options_.api_key,
                                 .client_id = "external_client",
                                 .description = "外部客户端 - 第三方系统",
                                 .permissions = {"read", "write"},
                                 .created_at = clock_.Now(),
                                 .expires_at = std::nullopt,
                                 .is_active = true});
  }
}

// Runs before the members are destroyed, while the handlers' state still exists. The scheduler
// must outlive the service.
AdapterService::~AdapterService() { scheduler_.StopAllAndWait(this); }

// Each row holds the name, whether a device id is required, the listed description and the
// handler. An empty description keeps an operation callable but out of ListedOperations. A new row
// needs the array size raised, or it does not compile; an operation that should ignore "nodeid"
// also belongs in kNotMapped.
std::span<const AdapterService::OperationEntry> AdapterService::Operations() {
  using S = AdapterService;
  // Every operation in the order the listing shows them; the unlisted ones last.
  static constexpr std::array<S::OperationEntry, 33> kOperations = {{
      {"add_device", false, "添加设备", &S::HandleAddDevice},
      {"delete_device", true, "删除设备", &S::HandleDeleteDevice},
      {"modify_ip", true, "修改设备IP", &S::HandleModifyIP},
      {"flight_mode", true, "飞行模式设置", &S::HandleFlightMode},
      {"reboot", true, "设备重启", &S::HandleReboot},
      {"frequency_band", true, "频段设置", &S::HandleFrequencyBand},
      {"set_standard_mode", true, "设置标准工作模式", &S::HandleSetStandardMode},
      {"set_frequency_segment", true, "设置分频段（A/B/C/D）", &S::HandleSetFrequencySegment},
      {"bandwidth", true, "频宽设置", &S::HandleBandwidth},
      {"tx_power", true, "发射功率设置", &S::HandleTxPower},
      {"frequency_hopping", true, "跳频机制设置", &S::HandleFrequencyHopping},
      {"algorithm", true, "算法设置", &S::HandleAlgorithm},
      {"key", true, "密钥设置", &S::HandleKey},
      {"send_at", true, "发送通用AT指令", &S::HandleSendAT},
      {"query_frequency_band", true, "查询频段设置", &S::HandleQueryFrequencyBand},
      {"query_bandwidth", true, "查询频宽设置", &S::HandleQueryBandwidth},
      {"query_tx_power", true, "查询发射功率设置", &S::HandleQueryTxPower},
      {"query_frequency_hopping", true, "查询跳频机制设置", &S::HandleQueryFrequencyHopping},
      {"query_algorithm", true, "查询加密算法设置", &S::HandleQueryAlgorithm},
      {"query_key", true, "查询加密密钥设置", &S::HandleQueryKey},
      {"query_nodes_by_board_type", false, "根据板子类型查询节点", &S::HandleQueryNodesByBoardType},
      {"start_radio_monitoring", true, "启动无线质量监控", &S::HandleStartRadioMonitoring},
      {"stop_radio_monitoring", true, "停止无线质量监控", &S::HandleStopRadioMonitoring},
      {"set_radio_monitor_targets", true, "设置被监控节点列表", &S::HandleSetRadioMonitorTargets},
      {"get_radio_monitor_status", true, "获取监控状态", &S::HandleGetRadioMonitorStatus},
      {"get_radio_quality_reports", true, "获取质量报告", &S::HandleGetRadioQualityReports},
      {"get_radio_quality_alerts", true, "获取质量告警", &S::HandleGetRadioQualityAlerts},
      {"get_radio_alert_statistics", true, "获取告警统计", &S::HandleGetRadioAlertStatistics},
      {"reset_frequency_segment", true, "", &S::HandleResetFrequencySegment},
      {"set_alarm_retention", false, "", &S::HandleSetAlarmRetention},
      {"get_alarm_retention", false, "", &S::HandleGetAlarmRetention},
      {"cleanup_expired_alarms", false, "", &S::HandleCleanupExpiredAlarms},
      {"clear_all_alarms", false, "", &S::HandleClearAllAlarms},
  }};
  // The table is static, so the span and the row pointers from FindOperation stay valid for the
  // whole run.
  return kOperations;
}

// Names must match exactly. Null means an unknown operation, and both callers test for it.
const AdapterService::OperationEntry* AdapterService::FindOperation(std::string_view name) {
  for (const auto& entry : Operations()) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

std::vector<AdapterService::ListedOperation> AdapterService::ListedOperations() {
  std::vector<ListedOperation> listed;
  for (const auto& entry : Operations()) {
    if (!entry.description.empty()) listed.push_back({entry.name, entry.description});
  }
  return listed;
}

model::AdapterResponse AdapterService::ProcessMessage(AdapterRequest request) const {
  // A reference into the request, which was taken by value: the device id set below reaches the
  // handler without touching the caller's copy.
  model::AdapterMessage& message = request.message;
  platform::Log("处理客户端消息: %s", MaskedMessageText(request));

  if (auto refusal = ValidateMessage(request)) {
    return CreateErrorResponse(message.request_id, *refusal, message.client_id);
  }
  // When both ids are given, the node id wins. From here on handlers need to read only
  // `device_id`.
  if (!OneOf(kNotMapped, message.operation) && !message.node_id.empty()) {
    message.device_id = message.node_id;
    platform::Log("将NodeID %s 映射到DeviceID", message.node_id);
  }
  const OperationEntry* entry = FindOperation(message.operation);
  // Reached only by messages that passed validation. An unknown operation without any device id
  // was already refused there for the missing id, not for its name.
  if (entry == nullptr) {
    return CreateErrorResponse(message.request_id,
                               text::Format("不支持的操作类型: %s", message.operation),
                               message.client_id);
  }
  // The parentheses around the member access are needed, because a call binds tighter than "->*".
  auto reply = (this->*(entry->handler))(request);
  // An error turns into a response with its message only. A setting the device refused does not
  // come this way: its handler returns a finished response from CreateATErrorResponse.
  if (!reply) return CreateErrorResponse(message.request_id, reply.error().message, message.client_id);
  return AdjustResponseForClient(*reply, message.client_id);
}

// Returns the first complaint, or nothing when the message may proceed. The order of the checks
// decides which text the client sees; the API key comes last.
std::optional<std::string> AdapterService::ValidateMessage(const AdapterRequest& request) const {
  const model::AdapterMessage& message = request.message;
  if (message.type.empty()) return "消息类型不能为空";
  if (message.operation.empty()) return "操作类型不能为空";
  const OperationEntry* entry = FindOperation(message.operation);
  // An unknown operation counts as needing a device, since no row says otherwise.
  const bool device_required = entry == nullptr || entry->device_required;
  if (device_required && message.device_id.empty() && message.node_id.empty()) {
    return "设备操作需要提供device_id或nodeid";
  }
  if (message.request_id.empty()) return "请求ID不能为空";
  if (auto key = ValidateAPIKey(message.api_key, message.client_id); !key) {
    return text::Format("API密钥验证失败: %s", key.error().message);
  }
  return std::nullopt;
}

Result<std::string> AdapterService::ValidateAPIKey(std::string_view key,
                                                   std::string_view client_id) const {
  const auto it = api_keys_.find(key);
  if (it == api_keys_.end()) return Fail("无效的API密钥");
  const APIKeyInfo& info = it->second;
  if (!info.is_active) return Fail("API密钥已停用");
  // Still valid at the very instant of its expiry.
  if (info.expires_at && clock_.Now() > *info.expires_at) return Fail("API密钥已过期");
  // The client id is optional and compared only when given. The result is the id bound to the key,
  // not the one in the message.
  if (!client_id.empty() && client_id != info.client_id) {
    return Fail(text::Format("客户端ID不匹配，期望: %s, 实际: %s", info.client_id, client_id));
  }
  return info.client_id;
}

// Sets no success flag: AdjustResponseForClient copies that flag only when the error text is
// empty.
model::AdapterResponse AdapterService::CreateErrorResponse(std::string_view request_id,
                                                           std::string_view error,
                                                           std::string_view client_id) const {
  model::AdapterResponse response;
  response.request_id = std::string(request_id);
  response.error = std::string(error);
  response.timestamp = clock_.Now();
  return AdjustResponseForClient(response, client_id);
}

model::AdapterResponse AdapterService::CreateATErrorResponse(std::string_view request_id,
                                                             std::string_view reply,
                                                             std::string_view client_id) const {
  std::string reason = ParseATErrorResponse(reply);
  if (reason.empty()) reason = "unknown error";
  model::AdapterResponse response;
  response.request_id = std::string(request_id);
  response.success = false;
  // The reason travels in `data` and `error` stays empty, so a device's refusal can be told from a
  // gateway error. ProcessMessage adjusts this response a second time, which changes nothing.
  response.data = text::RawJson{text::JsonObject().Add("reason", reason).str()};
  response.timestamp = clock_.Now();
  response.client_type = std::string(client_id);
  return AdjustResponseForClient(response, client_id);
}

model::AdapterResponse AdapterService::AdjustResponseForClient(
    const model::AdapterResponse& response, std::string_view client_id) {
  // Built field by field: a new member of AdapterResponse has to be copied here as well, or it
  // never reaches a client.
  model::AdapterResponse adjusted;
  adjusted.request_id = response.request_id;
  adjusted.data = response.data;
  adjusted.error = response.error;
  adjusted.retention_days = response.retention_days;
  adjusted.timestamp = response.timestamp;
  adjusted.node_id = response.node_id;
  if (response.error.empty()) adjusted.success = response.success;
  // An internal client gets no client type, even if the incoming response had one.
  if (client_id != "internal_client") adjusted.client_type = std::string(client_id);
  return adjusted;
}

Result<model::Device> AdapterService::GetDeviceByNodeID(std::string_view node_id) const {
  // An empty id is refused before the lookup. Handlers pass the message's `device_id`, into which
  // ProcessMessage has put the node id if there was one.
  if (node_id.empty()) return Fail("NodeID不能为空");
  auto device = devices_.GetDeviceByNodeID(node_id);
  if (!device) {
    return Wrap(text::Format("设备不存在 (NodeID: %s)", node_id), device.error());
  }
  return std::move(*device);
}

// Leaves the client type unset, since ProcessMessage adds it. Without `data` the response keeps
// its default data.
model::AdapterResponse AdapterService::Success(const AdapterRequest& request,
                                               std::optional<text::RawJson> data) const {
  model::AdapterResponse response;
  response.request_id = request.message.request_id;
  response.success = true;
  if (data) response.data = std::move(*data);
  response.timestamp = clock_.Now();
  return response;
}

}  // namespace velmora::service
