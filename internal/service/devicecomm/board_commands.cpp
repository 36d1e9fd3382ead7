/*
 * Builds board-specific AT commands and decides how a raw one is sent. The board type selects the
 * key command, the reboot entry and whether a command must be sent in flight mode.
 * SendRawATCommand applies that last choice, and the other functions only return text or table
 * entries without contacting a device.
 */
#include "internal/service/devicecomm/board_commands.h"

#include <array>

#include "internal/service/devicecomm/board_type.h"
#include "internal/text/format.h"

namespace velmora::service {
namespace {

// The form the device communication service accepts; checked before a wrap
// switches the radio off, so that a refused text never leaves it off.
bool HasRawATForm(std::string_view command) {
  return command.size() >= 2 && (command.starts_with("AT") || command.starts_with("at"));
}

// Looked up by exact board type, unlike the looser tests used elsewhere here, so a type spelled
// differently has no reboot command.
constexpr std::array<RebootCommand, 5> kRebootCommands = {{
    {"board_1.0_mesh", "reboot_device", false},
    {"board_2.0_mesh", "reboot_device", false},
    {"board_1.0_star", "device_restart", true},
    {"board_2.0_star", "set_powerctl", true},
    {"board_2.0_star_2w_600", "set_powerctl", true},
}};

}  // namespace

bool NeedsFlightModeWrap(std::string_view board_type, std::string_view command) {
  const std::string upper = text::ToUpper(command);
  if (Contains1_0AndStarAnyCase(board_type)) {
    // These names have no "=", so on 1.0 star boards queries such as "AT^DAPI?" are wrapped too.
    // On 2.0 star boards only the setting "AT^DDTC=" is.
    constexpr std::array<std::string_view, 5> kWrapped = {"AT^DAPI", "AT^DDTC", "AT^DFHC",
                                                          "AT^DSTC", "AT^DRPC"};
    for (const std::string_view family : kWrapped) {
      if (text::Contains(upper, family)) return true;
    }
    return false;
  }
  if (IsBoard2_0StarOr2W600(board_type)) return text::Contains(upper, "AT^DDTC=");
  return false;
}

Result<std::string> SendRawATCommand(DeviceCommService& comm, const model::Device& device,
                                     std::string_view command) {
  if (!NeedsFlightModeWrap(device.board_type, command)) return comm.SendATCommand(device, command);
  if (!HasRawATForm(command)) return Fail(text::Format("invalid AT command format: %s", command));
  return comm.SendInFlightMode(device, command)
      .Reply({.off_failed = "Failed to enter flight mode: %v",
              .on_failed = "Failed to exit flight mode: %v"});
}

// The key is inserted unescaped. One that passed KeyError holds only hex digits, so it cannot
// close the quotes.
std::string QuotedKeyCommand(std::string_view key) { return text::Format("AT^DAPI=\"%s\"", key); }

std::string KeyCommand(std::string_view board_type, std::string_view key) {
  if (Contains1_0AndStarAnyCase(board_type) || IsBoard2_0StarOr2W600(board_type)) {
    return QuotedKeyCommand(key);
  }
  return text::Format("AT^KEY=%s", key);
}

std::string_view DebugSwitchCommand(bool enabled) { return enabled ? "AT^DEBUG=1" : "AT^DEBUG=0"; }

std::optional<RebootCommand> RebootCommandFor(std::string_view board_type) {
  for (const RebootCommand& entry : kRebootCommands) {
    if (entry.board_type == board_type) return entry;
  }
  return std::nullopt;
}

// No value means the key is acceptable, and an empty key is. Two digits make a byte, so "abc"
// fails as odd and 66 digits, or 33 bytes, as too long.
std::optional<std::string_view> KeyError(std::string_view key) {
  if (key.empty()) return std::nullopt;
  if (key.size() > 64) return "Key must be no more than 32 bytes (64 hex chars)";
  if (key.size() % 2 != 0) return "Key length must be even";
  for (const char c : key) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return "Key must be hex (0-9, a-f, A-F)";
  }
  return std::nullopt;
}

}  // namespace velmora::service
