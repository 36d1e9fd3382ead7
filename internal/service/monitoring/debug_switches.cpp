/*
 * Switches a device's two debug features and records the outcome. Both methods keep the same
 * order: the switch itself first, then the stored setting, then the journal entry. A switch that
 * fails returns before anything is recorded, while a setting that cannot be saved does not keep
 * the journal entry from being written.
 */
#include "internal/service/monitoring/debug_switches.h"

#include <string_view>
#include <utility>

#include "internal/platform/log.h"
#include "internal/service/devicecomm/at_reply.h"
#include "internal/service/devicecomm/board_commands.h"
#include "internal/text/format.h"
#include "internal/text/value.h"

namespace velmora::service {
namespace {

constexpr std::int64_t kDefaultDRPRInterval = 5;

std::string_view DebugState(bool enabled) { return enabled ? "active" : "inactive"; }

}  // namespace

Result<> DebugSwitchService::SetDrprReporting(const model::Device& device, bool enabled,
                                              std::int64_t interval) const {
  if (enabled) {
    // Only the lower end is handled here. An interval of 0 becomes 5; one of 90 is passed on as it
    // is, and the monitor's own 1 to 60 range then turns it into 5 seconds.
    const std::int64_t seconds = interval > 0 ? interval : kDefaultDRPRInterval;
    if (auto started = drpr_monitor_.StartDRPRMonitoring(device.id, seconds); !started) {
      return Wrap("Failed to start DRPR monitoring", started.error());
    }
  } else if (auto stopped = drpr_monitor_.StopDRPRMonitoring(device.id); !stopped) {
    return Wrap("Failed to stop DRPR monitoring", stopped.error());
  }

  const std::string_view state = DebugState(enabled);
  if (auto saved =
          config_.SaveDeviceConfigs(device.id, "debug", {{"drpr_reporting", text::Value(state)}});
      !saved) {
    platform::PrintLine(text::Format("Failed to save debug configs: %v", saved.error()));
  }
  // The journal's result is the method's result, so an error here can come back although the
  // monitor has already switched.
  return devices_.AddJournalEntry(device.id, "drpr_reporting",
                      text::Format("DRPR reporting %s, DdtcType: %s, Result: %s", state,
                                   enabled ? "1" : "0", ""));
}

Result<std::string> DebugSwitchService::SetDebugSwitch(const model::Device& device,
                                                       bool enabled) const {
  const std::string_view command = DebugSwitchCommand(enabled);
  auto reply = device_comm_.SendATCommand(device, command);
  // Covers a command that got no reply; a reply that carries the board's refusal is a success at
  // this level and is tested next.
  if (!reply) return Wrap("Failed to send AT command", reply.error());
  // A refused switch is no switch: nothing is stored or journaled for it.
  if (ReportsDeviceError(*reply)) {
    return Fail("Failed to send AT command: " + *reply, ErrorCode::kCommandFailed);
  }

  const std::string_view state = DebugState(enabled);
  (void)config_.SaveDeviceConfigs(device.id, "debug", {{"debug_switch", text::Value(state)}});
  if (auto journal = devices_.AddJournalEntry(
          device.id, "debug_switch",
          text::Format("Debug switch %s, AT command: %s, Result: %s", state, command, *reply));
      !journal) {
    // The board has already switched by now, so this error does not mean that the command failed.
    return std::unexpected(journal.error());
  }
  return std::move(*reply);
}

}  // namespace velmora::service
