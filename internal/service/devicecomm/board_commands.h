// AT texts the device routes send beside the catalogue: a raw command, in
// flight mode on the boards that need it, the link key, the debug switch and
// the catalogue command that reboots each board type.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/model/device.h"
#include "internal/service/devicecomm/comm_service.h"

namespace velmora::service {

// Whether a raw command goes between "AT+CFUN=0" and "AT+CFUN=1" on this board.
bool NeedsFlightModeWrap(std::string_view board_type, std::string_view command);

// Sends a raw command, wrapped in flight mode where the board needs it. The
// radio goes back on whatever became of the command; a failure to switch it
// off or on reads "Failed to enter flight mode: ..." or "Failed to exit
// flight mode: ...", and a text not of the AT form is refused before the
// radio goes off.
Result<std::string> SendRawATCommand(DeviceCommService& comm, const model::Device& device,
                                     std::string_view command);

// The checks of a link key in order: the refusal's text, or nothing for a
// key that may be sent (the empty key included).
std::optional<std::string_view> KeyError(std::string_view key);

// The link key between double quotes, sent as it stands: "AT^DAPI=\"%s\"".
std::string QuotedKeyCommand(std::string_view key);

// The command that sets the link key: quoted "AT^DAPI" on the 1.0 star and
// exact 2.0 star types, "AT^KEY" on every other board.
std::string KeyCommand(std::string_view board_type, std::string_view key);

// The debug switch command.
std::string_view DebugSwitchCommand(bool enabled);

// The catalogue command that reboots a board of this exact type; none for
// other types.
struct RebootCommand {
  std::string_view board_type;
  std::string_view command_name;
  bool with_value;  // sent with {"value": 1}
};
std::optional<RebootCommand> RebootCommandFor(std::string_view board_type);

}  // namespace velmora::service
