// The read-back queries of the adapter gateway: one exchange with the device,
// its reply read into a short label whatever the device's status; and the
// listing of the devices of one board type.
#include <array>
#include <string>

#include "internal/platform/log.h"
#include "internal/service/adapter/board.h"
#include "internal/service/adapter/radio.h"
#include "internal/service/adapter/reply_parsers.h"
#include "internal/service/adapter/service.h"
#include "internal/text/format.h"
#include "internal/text/json.h"

namespace velmora::service {
namespace {

// The exact names HandleQueryNodesByBoardType accepts. They are compared as written, without
// MapBoardType, so a spelling such as "2.0 Mesh" is refused there even though the other queries
// normalise it.
constexpr std::array<std::string_view, 6> kListedBoardTypes = {
    "board_1.0_star", "board_1.0_mesh", "board_2.0_star",
    "board_2.0_star_2w_600", "board_2.0_mesh", "board_fpga"};

// The board type a catalogue query reads its reply as: a "board_type"
// parameter wins over the stored one.
std::string QueryBoardType(const model::Device& device, const text::Value::Object& parameters) {
  // A parameter that is missing, empty or not a string falls back to the stored type. Either way
  // the result goes through MapBoardType, because the family tests and the parsers expect the
  // normalised name.
  if (auto given = RadioTextParam(parameters, "board_type"); given && !given->empty()) {
    platform::Log("使用参数指定的板子类型: %s (原类型: %s)", *given, device.board_type);
    return MapBoardType(*given);
  }
  return MapBoardType(device.board_type);
}

// The one-member data object of the label queries, such as {"bandwidth":"medium"}.
text::RawJson OneMember(std::string_view key, std::string_view value) {
  return text::RawJson{text::JsonObject().Add(key, value).str()};
}

}  // namespace

// Shared path of the band, bandwidth and power queries. A lookup error is passed on unchanged and
// a failed exchange is wrapped with `failure`. Once a reply is in, the answer is a success even if
// `parse` can only say "unknown", so callers must look at the label.
Result<model::AdapterResponse> AdapterService::QueryOneSetting(
    const AdapterRequest& request, std::string_view command, std::string_view failure,
    std::string_view key,
    std::string (*parse)(std::string_view reply, std::string_view board_type)) const {
  auto device = GetDeviceByNodeID(request.message.device_id);
  if (!device) return std::unexpected(device.error());
  const std::string board_type = MapBoardType(device->board_type);
  // Takes the device itself, not `board_type`: SendRadioCommand tests the stored type to decide
  // whether the reply has to be unwrapped from quotes.
  auto reply = SendRadioCommand(*device, command);
  if (!reply) return Wrap(failure, reply.error());
  return Success(request, OneMember(key, parse(*reply, board_type)));
}

Result<model::AdapterResponse> AdapterService::HandleQueryFrequencyBand(
    const AdapterRequest& request) const {
  return QueryOneSetting(request, "AT^DAOCNDI?", "查询频段失败", "frequency_band",
                         &ParseFrequencyBandFromResponse);
}

Result<model::AdapterResponse> AdapterService::HandleQueryBandwidth(
    const AdapterRequest& request) const {
  return QueryOneSetting(request, "AT^DRPS?", "查询频宽失败", "bandwidth",
                         &ParseBandwidthFromResponse);
}

Result<model::AdapterResponse> AdapterService::HandleQueryTxPower(
    const AdapterRequest& request) const {
  // Same command as the bandwidth query. That one reads the second value of the "^DRPS:" reply,
  // this one the third.
  return QueryOneSetting(request, "AT^DRPS?", "查询发射功率失败", "tx_power",
                         &ParseTxPowerFromResponse);
}

// Two board types are at work here: the one from QueryBoardType picks the command name and the
// parser, while the stored one picks the catalogue. They differ only when the request carries its
// own "board_type".
Result<model::AdapterResponse> AdapterService::HandleQueryFrequencyHopping(
    const AdapterRequest& request) const {
  auto device = GetDeviceByNodeID(request.message.device_id);
  if (!device) return std::unexpected(device.error());
  const std::string board_type = QueryBoardType(*device, request.parameters);
  Result<std::string> reply;
  // Rendered from the catalogue of the stored board, whatever the reply is read as.
  const std::string stored = MapBoardType(device->board_type);
  if (IsAnyBoard2_0(board_type)) {
    reply = SendNamedCommand(*device, stored, "get_frequency_hopping", {});
  } else if (IsAnyBoard1_0(board_type)) {
    reply = SendNamedCommand(*device, stored, "get_network_config", {{"type", "hopping"}});
  } else {
    // Returned before anything is sent, so a type of neither family costs no exchange with the
    // device.
    return Fail(text::Format("不支持的板子类型: %s", board_type));
  }
  if (!reply) return Wrap("查询跳频机制失败", reply.error());
  const FrequencyHoppingState state = ParseFrequencyHoppingFromResponse(*reply, board_type);
  text::JsonObject data;
  // "enabled" is always present, "mode" and "n" only when the parser set them. Read as a 2W600
  // board, "^DFHC: 1" gives {"enabled":true,"n":1}; read as a 1.0 mesh board, "hopping" gives
  // "enabled" and "mode".
  data.Add("enabled", state.enabled);
  if (state.mode) data.Add("mode", *state.mode);
  if (state.n) data.Add("n", *state.n);
  return Success(request, text::RawJson{data.str()});
}

// Follows the hopping query's split between chosen and stored type, but ParseAlgorithmFromResponse
// ignores the board type, so here the choice only decides which command is sent.
Result<model::AdapterResponse> AdapterService::HandleQueryAlgorithm(
    const AdapterRequest& request) const {
  auto device = GetDeviceByNodeID(request.message.device_id);
  if (!device) return std::unexpected(device.error());
  const std::string board_type = QueryBoardType(*device, request.parameters);
  const std::string stored = MapBoardType(device->board_type);
  Result<std::string> reply;
  if (IsAnyBoard2_0(board_type)) {
    reply = SendNamedCommand(*device, stored, "get_encryption_algorithm", {});
  } else if (IsAnyBoard1_0(board_type)) {
    reply = SendNamedCommand(*device, stored, "get_security_config", {{"type", "encryption"}});
  } else {
    return Fail(text::Format("不支持的板子类型: %s", board_type));
  }
  if (!reply) return Wrap("查询算法失败", reply.error());
  return Success(request, OneMember("algorithm", ParseAlgorithmFromResponse(*reply, board_type)));
}

Result<model::AdapterResponse> AdapterService::HandleQueryKey(const AdapterRequest& request) const {
  auto device = GetDeviceByNodeID(request.message.device_id);
  if (!device) return std::unexpected(device.error());
  const std::string board_type = QueryBoardType(*device, request.parameters);
  const std::string stored = MapBoardType(device->board_type);
  Result<std::string> reply;
  if (IsAnyBoard2_0(board_type)) {
    reply = SendNamedCommand(*device, stored, "get_access_password", {});
  } else if (IsAnyBoard1_0(board_type)) {
    // This command carries a "mask" parameter, which the 2.0 one does not. ParseKeyFromResponse
    // turns a reply that shows masking into one fixed label.
    reply = SendNamedCommand(*device, stored, "get_security_config",
                             {{"type", "key"}, {"mask", true}});
  } else {
    return Fail(text::Format("不支持的板子类型: %s", board_type));
  }
  if (!reply) return Wrap("查询密钥失败", reply.error());
  // The caller asked for the key: it is answered, and logged nowhere.
  return Success(request, OneMember("key", ParseKeyFromResponse(*reply, board_type)));
}

// Answers from the device service alone, with no radio command. The checked name is passed on as
// the caller wrote it, not normalised.
Result<model::AdapterResponse> AdapterService::HandleQueryNodesByBoardType(
    const AdapterRequest& request) const {
  const auto board_type = RadioTextParam(request.parameters, "board_type");
  if (!board_type) return Fail("板子类型参数无效");
  bool known = false;
  for (const std::string_view listed : kListedBoardTypes) known = known || listed == *board_type;
  if (!known) return Fail(text::Format("不支持的板子类型: %s", *board_type));

  auto devices = devices_.GetDevicesByBoardType(*board_type);
  if (!devices) return Wrap("查询设备失败", devices.error());
  text::JsonObject data;
  data.Add("board_type", *board_type);
  if (devices->empty()) {
    // With no device of the type, "nodes" is null, not an empty array, and "total" is 0. Clients
    // have to accept both shapes.
    data.AddNull("nodes");
  } else {
    text::JsonArray nodes;
    for (const model::Device& device : *devices) {
      nodes.Push(text::JsonObject()
                     .Add("node_id", device.node_id)
                     .Add("ip", device.ip)
                     .Add("status", device.status));
    }
    data.Add("nodes", nodes);
  }
  data.Add("total", devices->size());
  return Success(request, text::RawJson{data.str()});
}

}  // namespace velmora::service
