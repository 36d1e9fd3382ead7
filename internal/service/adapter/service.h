// The adapter gateway: the message interface through which outside systems,
// authenticated by API keys instead of user logins, manage and control
// devices. One instance serves every message; its key table is filled once,
// before the first request, and only read afterwards.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/model/adapter.h"
#include "internal/platform/scheduler.h"
#include "internal/platform/time.h"
#include "internal/service/adapter/adapter_message.h"
#include "internal/service/device/inventory.h"
#include "internal/text/json.h"

namespace velmora::service {

class RadioQualityMonitorService;
class AlarmRetentionService;

// One entry of the key table. The permissions are carried, not checked.
struct APIKeyInfo {
  std::string key;
  std::string client_id;
  std::string description;
  std::vector<std::string> permissions;
  platform::Time created_at;
  std::optional<platform::Time> expires_at;
  bool is_active = false;
};

struct AdapterOptions {
  // The API key of the built-in outside client; empty: every message is refused.
  std::string api_key;
  // How long after add_device the new device's status is probed.
  std::chrono::milliseconds probe_delay = std::chrono::seconds(1);
  // The key sent with every algorithm change on 1.0 mesh boards; empty: such
  // changes are refused. Never logged.
  std::string mesh_placeholder_key;
};

class AdapterService {
 public:
  // The scheduler runs the one-off status probes after add_device;
  // `steady_clock` times the pauses within an operation.
  AdapterService(DeviceService& devices, const platform::Clock& clock,
                 const platform::SteadyClock& steady_clock, platform::Scheduler& scheduler,
                 AdapterOptions options = {});
  // Waits for the probes in progress and drops those not yet begun.
  ~AdapterService();
  AdapterService(const AdapterService&) = delete;
  AdapterService& operator=(const AdapterService&) = delete;

  void SetRadioQualityService(RadioQualityMonitorService& service) { radio_quality_ = &service; }
  void SetAlarmRetentionService(AlarmRetentionService& service) { alarm_retention_ = &service; }

  // The whole message path; always a reply, never a failure.
  model::AdapterResponse ProcessMessage(AdapterRequest request) const;

  // The operations GET "/api/adapter/operations" lists, in table order.
  struct ListedOperation {
    std::string_view operation;
    std::string_view description;
  };
  static std::vector<ListedOperation> ListedOperations();

  Result<std::string> ValidateAPIKey(std::string_view key, std::string_view client_id) const;
  model::AdapterResponse CreateErrorResponse(std::string_view request_id, std::string_view error,
                                             std::string_view client_id) const;
  model::AdapterResponse CreateATErrorResponse(std::string_view request_id, std::string_view reply,
                                               std::string_view client_id) const;
  static model::AdapterResponse AdjustResponseForClient(const model::AdapterResponse& response,
                                                        std::string_view client_id);
  const platform::Clock& clock() const { return clock_; }

  // An operation's method: the reply, or the failure whose text is answered.
  using Operation = Result<model::AdapterResponse> (AdapterService::*)(const AdapterRequest&) const;
  struct OperationEntry {
    std::string_view name;
    // False for the operations that name no device: the message check lets
    // them pass without "device_id" or "nodeid".
    bool device_required;
    std::string_view description;  // empty: not listed
    Operation handler;
  };
  static std::span<const OperationEntry> Operations();
  static const OperationEntry* FindOperation(std::string_view name);

 private:
  // Steps 2 and the key check of the message path; the refusal's text.
  std::optional<std::string> ValidateMessage(const AdapterRequest& request) const;
  Result<model::Device> GetDeviceByNodeID(std::string_view node_id) const;
  // A success reply of this request, with "data" when given.
  model::AdapterResponse Success(const AdapterRequest& request,
                                 std::optional<text::RawJson> data = std::nullopt) const;

  // Inventory.
  Result<model::AdapterResponse> HandleAddDevice(const AdapterRequest& request) const;
  Result<model::AdapterResponse> HandleDeleteDevice(const AdapterRequest& request) const;
  Result<model::AdapterResponse> HandleModifyIP(const AdapterRequest& request) const;
  void ProbeNewDevice(std::uint64_t device_id, const std::string& node_id) const;
  // Device control.
  Result<model::AdapterResponse> HandleFlightMode(const AdapterRequest& request) const;
  Result<model::AdapterResponse> HandleReboot(const AdapterRequest& request) const;
  Result<model::AdapterResponse> HandleSendAT(const AdapterRequest& request) const;
  // Radio settings and read-back queries.
  Result<model::AdapterResponse> HandleFrequencyBand(const AdapterRequest& request) const;
  Result<model::AdapterResponse> HandleSetStandardMode(const AdapterRequest& request) const;
  Result<model::AdapterResponse> HandleSetFrequencySegment(const AdapterRequest& request) const;
  Result<model::AdapterResponse> HandleResetFrequencySegment(const AdapterRequest& request) const;
  Result<model::AdapterResponse> HandleBandwidth(const AdapterRequest& request) const;
  Result<model::AdapterResponse> HandleTxPower(const AdapterRequest& request) const;
  Result<model::AdapterResponse> HandleFrequencyHopping(const AdapterRequest& request) const;
  Result<model::AdapterResponse> HandleAlgorithm(const AdapterRequest& request) const;
  Result<model::AdapterResponse> HandleKey(const AdapterRequest& request) const;
  Result<model::AdapterResponse> HandleQueryFrequencyBand(const AdapterRequest& request) const;
  Result<model::AdapterResponse> HandleQueryBandwidth(const AdapterRequest& request) const;
  Result<model::AdapterResponse> HandleQueryTxPower(const AdapterRequest& request) const;
  Result<model::AdapterResponse> HandleQueryFrequencyHopping(const AdapterRequest& request) const;
  Result<model::AdapterResponse> HandleQueryAlgorithm(const AdapterRequest& request) const;
  Result<model::AdapterResponse> HandleQueryKey(const AdapterRequest& request) const;
  Result<model::AdapterResponse> HandleQueryNodesByBoardType(const AdapterRequest& request) const;
  // A query of one AT command: the reply read by `parse` into the member
  // `key`, or `failure` with the device's error.
  Result<model::AdapterResponse> QueryOneSetting(
      const AdapterRequest& request, std::string_view command, std::string_view failure,
      std::string_view key,
      std::string (*parse)(std::string_view reply, std::string_view board_type)) const;
  // The device a radio setting goes to: resolved, and online.
  Result<model::Device> GetOnlineDevice(const AdapterRequest& request) const;
  // The answer to a setting's replies in sending order: the plain success
  // when the device took every one, else its error reply.
  model::AdapterResponse JudgeSettingReplies(const AdapterRequest& request,
                                             std::span<const std::string> replies) const;
  // One AT text of a radio operation or query, its reply as the device wrote
  // it: a 2.0 star board's quoted message is unwrapped (by the stored board
  // type, which chose the transport).
  Result<std::string> SendRadioCommand(const model::Device& device, std::string_view command) const;
  // A catalogue command rendered from the catalogue of the device's
  // normalised board type; its reply unwrapped as above.
  Result<std::string> SendNamedCommand(const model::Device& device, std::string_view board_type,
                                       std::string_view name, text::Value::Object params) const;
  // Radio-quality monitoring and alarm retention.
  Result<model::AdapterResponse> HandleStartRadioMonitoring(const AdapterRequest& request) const;
  Result<model::AdapterResponse> HandleStopRadioMonitoring(const AdapterRequest& request) const;
  Result<model::AdapterResponse> HandleSetRadioMonitorTargets(const AdapterRequest& request) const;
  Result<model::AdapterResponse> HandleGetRadioMonitorStatus(const AdapterRequest& request) const;
  Result<model::AdapterResponse> HandleGetRadioQualityReports(const AdapterRequest& request) const;
  Result<model::AdapterResponse> HandleGetRadioQualityAlerts(const AdapterRequest& request) const;
  Result<model::AdapterResponse> HandleGetRadioAlertStatistics(const AdapterRequest& request) const;
  Result<model::AdapterResponse> HandleSetAlarmRetention(const AdapterRequest& request) const;
  Result<model::AdapterResponse> HandleGetAlarmRetention(const AdapterRequest& request) const;
  Result<model::AdapterResponse> HandleCleanupExpiredAlarms(const AdapterRequest& request) const;
  Result<model::AdapterResponse> HandleClearAllAlarms(const AdapterRequest& request) const;

  DeviceService& devices_;
  const platform::Clock& clock_;
  const platform::SteadyClock& steady_clock_;
  platform::Scheduler& scheduler_;
  AdapterOptions options_;
  std::map<std::string, APIKeyInfo, std::less<>> api_keys_;  // filled once, then only read
  RadioQualityMonitorService* radio_quality_ = nullptr;
  AlarmRetentionService* alarm_retention_ = nullptr;
};

// A text as the "data" of a reply.
text::RawJson DataText(std::string_view text);

}  // namespace velmora::service
