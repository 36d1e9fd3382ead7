// The pieces the radio operations share, and the service's own steps for
// them: the online device, the judgement of a setting's replies, and the
// rendering of catalogue commands.
#include "internal/service/adapter/radio.h"

#include <cmath>
#include <limits>
#include <utility>

#include "internal/service/adapter/board.h"
#include "internal/service/adapter/service.h"
#include "internal/service/devicecomm/at_reply.h"
#include "internal/service/devicecomm/board_type.h"
#include "internal/text/format.h"

namespace velmora::service {

std::optional<std::string> RadioTextParam(const text::Value::Object& parameters,
                                         std::string_view key) {
  const auto it = parameters.find(key);
  if (it == parameters.end() || !it->second.is_string()) return std::nullopt;
  return it->second.as_string();
}

std::optional<bool> RadioBoolParam(const text::Value::Object& parameters, std::string_view key) {
  const auto it = parameters.find(key);
  if (it == parameters.end() || !it->second.is_bool()) return std::nullopt;
  return it->second.as_bool();
}

std::int64_t TruncatedNumber(double value) {
  // Beyond the 64-bit range a cast is undefined; such values are held at its ends.
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  const double whole = std::trunc(value);
  if (std::isnan(whole)) return 0;
  if (whole >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (whole < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(whole);
}

Result<model::Device> AdapterService::GetOnlineDevice(const AdapterRequest& request) const {
  auto device = GetDeviceByNodeID(request.message.device_id);
  if (!device) return std::unexpected(device.error());
  if (auto online = CheckDeviceOnline(*device); !online) return std::unexpected(online.error());
  return device;
}

model::AdapterResponse AdapterService::JudgeSettingReplies(
    const AdapterRequest& request, std::span<const std::string> replies) const {
  const std::string* refused = nullptr;
  for (const std::string& reply : replies) {
    if (!IsSettingAccepted(reply)) {
      refused = &reply;
      break;
    }
  }
  if (refused == nullptr) return Success(request);
  // The reason comes from the first reply that gives one; without any, the
  // first refused reply answers "unknown error".
  for (const std::string& reply : replies) {
    if (text::Contains(text::ToUpper(reply), "+CME ERROR")) {
      return CreateATErrorResponse(request.message.request_id, reply, request.message.client_id);
    }
  }
  return CreateATErrorResponse(request.message.request_id, *refused, request.message.client_id);
}

Result<std::string> AdapterService::SendNamedCommand(const model::Device& device,
                                                     std::string_view board_type,
                                                     std::string_view name,
                                                     text::Value::Object params) const {
  // The catalogue of the normalised type, so that a device stored as
  // "2.0 Mesh" is rendered from the 2.0 mesh catalogue.
  params.insert_or_assign("board_type", std::string(board_type));
  auto reply = devices_.SendATCommandByName(device, name, params);
  if (!reply || !IsBoardOrShort2_0StarOr2W600(device.board_type)) return reply;
  return UnwrapQuotedReply(*reply);
}

Result<std::string> AdapterService::SendRadioCommand(const model::Device& device,
                                                     std::string_view command) const {
  auto reply = devices_.SendATCommand(device, command);
  if (!reply || !IsBoardOrShort2_0StarOr2W600(device.board_type)) return reply;
  return UnwrapQuotedReply(*reply);
}

}  // namespace velmora::service
