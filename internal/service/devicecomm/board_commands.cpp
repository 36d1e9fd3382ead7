#include "internal/service/devicecomm/board_commands.h"

#include <array>

#include "internal/service/devicecomm/board_type.h"
#include "internal/service/devicecomm/device_rows.h"
#include "internal/text/format.h"

namespace velmora::service {
namespace {

// The form the device communication service accepts; checked before a wrap
// switches the radio off, so that a refused text never leaves it off.
bool HasRawATForm(std::string_view command) {
  return command.size() >= 2 && (command.starts_with("AT") || command.starts_with("at"));
}

}  // namespace

bool NeedsFlightModeWrap(std::string_view board_type, std::string_view command) {
  const std::string upper = text::ToUpper(command);
  if (Is1_0StarDevice(board_type)) {
    constexpr std::array<std::string_view, 5> kWrapped = {"AT^DAPI", "AT^DDTC", "AT^DFHC",
                                                          "AT^DSTC", "AT^DRPC"};
    for (const std::string_view family : kWrapped) {
      if (text::Contains(upper, family)) return true;
    }
    return false;
  }
  if (IsExact2_0StarType(board_type)) return text::Contains(upper, "AT^DDTC=");
  return false;
}

Result<std::string> SendRawATCommand(DeviceCommService& comm, const model::Device& device,
                                     std::string_view command) {
  if (!NeedsFlightModeWrap(device.board_type, command)) return comm.SendATCommand(device, command);
  if (!HasRawATForm(command)) return Fail(text::Format("invalid AT command format: %s", command));
  if (auto off = comm.SendATCommand(device, "AT+CFUN=0"); !off) {
    // The board took it, only its device row is gone: bring the radio back.
    if (IsDeviceDeleted(off.error())) (void)comm.SendATCommand(device, "AT+CFUN=1");
    return Fail("Failed to enter flight mode: " + off.error().message, off.error().code);
  }
  auto reply = comm.SendATCommand(device, command);
  auto on = comm.SendATCommand(device, "AT+CFUN=1");
  if (!reply) return reply;
  if (!on) return Fail("Failed to exit flight mode: " + on.error().message);
  return reply;
}

std::string KeyCommand(std::string_view board_type, std::string_view key) {
  if (Is1_0StarDevice(board_type) || IsExact2_0StarType(board_type)) {
    return text::Format("AT^DAPI=\"%s\"", key);
  }
  return text::Format("AT^KEY=%s", key);
}

std::string_view DebugSwitchCommand(bool enabled) { return enabled ? "AT^DEBUG=1" : "AT^DEBUG=0"; }

}  // namespace velmora::service
