// The device-control operations of the adapter gateway: flight_mode, reboot
// and send_at, with the command chosen by the normalised stored board type.
#include <array>
#include <optional>

#include "internal/platform/log.h"
#include "internal/service/adapter/board.h"
#include "internal/service/adapter/service.h"
#include "internal/service/devicecomm/ping_status.h"
#include "internal/text/format.h"

namespace velmora::service {
namespace {

struct NamedCommand {
  std::string_view name;
  text::Value::Object params;
};

// The catalogue is chosen by the normalised type, so a device stored as
// "2.0 Mesh" gets the 2.0 commands.
NamedCommand ForBoard(NamedCommand command, std::string_view board_type) {
  command.params.emplace("board_type", std::string(board_type));
  return command;
}

std::optional<NamedCommand> FlightModeCommand(std::string_view board_type, bool enable) {
  if (IsAnyBoard2_0(board_type)) {
    return NamedCommand{"set_phone_functionality", {{"fun", enable ? 0 : 1}}};
  }
  if (IsBoard1_0Mesh(board_type)) {
    return NamedCommand{"set_system_config", {{"mode", enable ? "flight_mode" : "normal"}}};
  }
  if (IsBoard1_0Star(board_type)) return NamedCommand{"set_flight_mode", {{"enabled", enable}}};
  return std::nullopt;
}

// The commands of the device route's reboot: the 2.0 star types restart
// through their power control, every other radio board by "reboot_device".
std::optional<NamedCommand> RebootCommand(std::string_view board_type) {
  if (IsBoard2_0StarOr2W600(board_type)) return NamedCommand{"set_powerctl", {{"value", 1}}};
  if (IsBoard2_0Mesh(board_type) || IsAnyBoard1_0(board_type)) {
    return NamedCommand{"reboot_device", {}};
  }
  return std::nullopt;
}

}  // namespace

Result<model::AdapterResponse> AdapterService::HandleFlightMode(const AdapterRequest& request) const {
  auto device = GetDeviceByNodeID(request.message.device_id);
  if (!device) return std::unexpected(device.error());
  const auto it = request.parameters.find("enabled");
  if (it == request.parameters.end() || !it->second.is_bool()) return Fail("飞行模式参数无效");
  const bool enable = it->second.as_bool();

  const std::string board_type = MapBoardType(device->board_type);
  const auto command = FlightModeCommand(board_type, enable);
  if (!command) return Fail(text::Format("不支持的板子类型: %s", board_type));
  const NamedCommand named = ForBoard(*command, board_type);
  auto reply = devices_.SendATCommandByName(device->id, named.name, named.params);
  if (!reply) return Wrap("设置飞行模式失败", reply.error());
  if (!IsSettingAccepted(*reply)) {
    return CreateATErrorResponse(request.message.request_id, *reply, request.message.client_id);
  }

  if (enable) {
    // The status column alone: the exchange may have lasted long enough for
    // others to change the row meanwhile.
    if (auto saved = devices_.UpdateDeviceStatus(device->id, "flight_mode"); !saved) {
      platform::Log("警告：飞行模式AT指令发送成功，但更新设备状态失败: %s", saved.error().message);
    }
  } else {
    // Leaving flight mode: probe once, so the device is not refused as
    // offline until some later check runs.
    (void)devices_.status_checker().GetDeviceStatus(device->id);
  }
  return Success(request, DataText(text::Format("Flight mode %s, response: %s",
                                                enable ? "启用" : "禁用", *reply)));
}

Result<model::AdapterResponse> AdapterService::HandleReboot(const AdapterRequest& request) const {
  auto device = GetDeviceByNodeID(request.message.device_id);
  if (!device) return std::unexpected(device.error());
  const std::string board_type = MapBoardType(device->board_type);
  const auto command = RebootCommand(board_type);
  if (!command) return Fail(text::Format("不支持的板子类型: %s", board_type));
  // A restarting device may cut or garble its answer: the reply is not judged.
  const NamedCommand named = ForBoard(*command, board_type);
  auto reply = devices_.SendATCommandByName(device->id, named.name, named.params);
  if (!reply) return Wrap("发送重启命令失败", reply.error());
  return Success(request, DataText(text::Format(
                              "Device reboot command sent successfully, response: %s", *reply)));
}

Result<model::AdapterResponse> AdapterService::HandleSendAT(const AdapterRequest& request) const {
  auto device = GetDeviceByNodeID(request.message.device_id);
  if (!device) return std::unexpected(device.error());
  const auto it = request.parameters.find("at_command");
  if (it == request.parameters.end() || !it->second.is_string()) return Fail("AT指令参数无效");
  // A pass-through: the caller reads the reply, queries included.
  auto reply = devices_.SendATCommand(device->id, it->second.as_string());
  if (!reply) return Wrap("发送AT指令失败", reply.error());
  return Success(request,
                 DataText(text::Format("AT command sent successfully, response: %s", *reply)));
}

}  // namespace velmora::service
