// The push of saved settings to the device as AT commands. A command counts as
// done when it is sent without error; its reply text is not read. Failures
// are logged (device keys masked) and never undo what was stored.
#include "internal/platform/log.h"
#include "internal/service/devicecomm/board_commands.h"
#include "internal/service/devicecomm/board_type.h"
#include "internal/service/config/service.h"
#include "internal/service/devicecomm/key_mask.h"
#include "internal/text/format.h"

namespace velmora::service {
namespace {

// Error texts can quote what was sent; keys never reach the log.
std::string Masked(const Error& error) { return MaskATText(error.message); }

}  // namespace

// Log formats for one flight-mode wrap, so that each caller's lines name its own command. A caller
// that leaves command_sent empty gets no line on success; the other three go to the log as they
// stand and have to be set.
struct ConfigService::WrapTexts {
  std::string_view off_failed = {};      // "%v"
  std::string_view command_sent = {};    // "%s" with the command; empty: not logged
  std::string_view command_failed = {};  // "%v"
  std::string_view on_failed = {};       // "%v"
};

// Returns nothing, so a caller learns of a failure from the log alone.
void ConfigService::SendInFlightMode(const model::Device& device, std::string_view command,
                                     const WrapTexts& texts) {
  // Every failure of the wrap is logged, not only the first.
  const FlightModeOutcome wrap = device_comm_.SendInFlightMode(device, command);
  // The return has to come before the steps below: wrap.command and wrap.on are dereferenced there
  // without a check of their own.
  if (!wrap.off) {
    platform::Log(texts.off_failed, Masked(wrap.off.error()));
    return;
  }
  if (!*wrap.command) {
    platform::Log(texts.command_failed, Masked(wrap.command->error()));
  } else if (!texts.command_sent.empty()) {
    platform::Log(texts.command_sent, MaskATText(command));
  }
  // Checked whether or not the command failed, so one call can log two failures.
  if (!*wrap.on) platform::Log(texts.on_failed, Masked(wrap.on->error()));
}

void ConfigService::PushUpDownSetting(std::uint64_t device_id, std::string_view setting) {
  // An empty setting ends quietly, while an unknown word is logged; neither sends anything. The
  // row is already stored by then and stays.
  if (setting.empty()) return;
  std::string_view command;
  if (setting == "uplink") {
    command = "AT^DTC=1";
  } else if (setting == "downlink") {
    command = "AT^DTC=2";
  } else if (setting == "bidirectional") {
    command = "AT^DTC=3";
  } else {
    platform::Log("Unknown up-down setting: %s", setting);
    return;
  }
  if (auto sent = device_comm_.SendATCommand(device_id, command); !sent) {
    platform::Log("Error sending AT command for up-down config: %v", Masked(sent.error()));
  } else {
    platform::Log("Successfully sent AT command for up-down config: %s", command);
  }
}

// SaveSecurityConfig uses the same test to refuse a key with a comma, so the two uses must stay in
// step: on such a board the key "a,b" would arrive as two fields of AT+CONFIG.
bool ConfigService::PushesKeyUnquoted(std::string_view board_type) {
  return !IsBoardFPGA(board_type) && !Contains1_0AndStarAnyCase(board_type) &&
         !Contains2_0(board_type);
}

// Runs after the row is committed. Only a failed device lookup is returned as an error; a failed
// send is logged and the result is still success.
Result<> ConfigService::PushSecurityConfig(std::uint64_t device_id,
                                           const model::SecurityConfig& stored) {
  auto device = device_service_.GetDeviceByID(device_id);
  if (!device) {
    platform::Log("Failed to get device info: %v", device.error());
    return Wrap("failed to get device info", device.error());
  }
  const std::string& board_type = device->board_type;
  if (IsBoardFPGA(board_type)) {
    platform::Log("FPGA device detected, skipping AT commands for security config");
    return {};
  }

  // The stored code, also for an algorithm saved by name.
  const std::int64_t algorithm = stored.encryption_algorithm;
  const std::string& key = stored.encryption_key;
  // A failure here does not stop the key from being sent below.
  if (auto sent = device_comm_.SendATCommand(device_id, text::Format("AT^DCIAC=%d", algorithm));
      !sent) {
    platform::Log("Failed to send AT^DCIAC: %v", Masked(sent.error()));
  }

  const std::string key_command = QuotedKeyCommand(key);
  if (Contains1_0AndStarAnyCase(board_type)) {
    // Without a key there is nothing to wrap, so flight mode is left alone; the algorithm has
    // already gone out above.
    if (key.empty()) return {};
    SendInFlightMode(*device, key_command,
                     {.off_failed = "Failed to send AT+CFUN=0: %v",
                      .command_failed = "Failed to send AT^DAPI: %v",
                      .on_failed = "Failed to send AT+CFUN=1: %v"});
  } else if (PushesKeyUnquoted(board_type)) {
    // Algorithm 2 with key "k1" gives AT+CONFIG=0,0,0,0,2,k1. This branch also sends when the key
    // is empty, and the text then ends in the comma.
    const std::string command = text::Format("AT+CONFIG=0,0,0,0,%d,%s", algorithm, key);
    if (auto sent = device_comm_.SendATCommand(device_id, command); !sent) {
      platform::Log("Failed to send AT+CONFIG: %v", Masked(sent.error()));
    }
  } else if (!key.empty()) {
    // Only boards that Contains2_0 matches get here, as FPGA, 1.0 star and unquoted-key boards
    // were handled above.
    if (auto sent = device_comm_.SendATCommand(device_id, key_command); !sent) {
      platform::Log("Failed to send AT^DAPI: %v", Masked(sent.error()));
    }
  }
  return {};
}

void ConfigService::PushNetworkSetting(std::uint64_t device_id,
                                       const model::NetworkConfig& stored) {
  // The address is the one required field: without it a stored mask or gateway is not sent either.
  if (stored.ip.empty()) return;
  std::string command;
  // The leading number follows the count of quoted fields: 2 for the address alone, 3 with the
  // mask, 4 with the gateway too. A gateway without a mask is left out. SaveNetSettingConfig has
  // already refused quotes, semicolons and line breaks, which these quoted fields rely on.
  if (stored.subnet_mask.empty()) {
    command = text::Format("AT^NETIFCFG=2,\"%s\"", stored.ip);
  } else if (stored.gateway.empty()) {
    command = text::Format("AT^NETIFCFG=3,\"%s\",\"%s\"", stored.ip, stored.subnet_mask);
  } else {
    command = text::Format("AT^NETIFCFG=4,\"%s\",\"%s\",\"%s\"", stored.ip, stored.subnet_mask,
                           stored.gateway);
  }
  if (auto sent = device_comm_.SendATCommand(device_id, command); !sent) {
    platform::Log("Error sending AT command for network setting: %v", Masked(sent.error()));
  }
}

// The type is written unquoted, so it relies on SaveDeviceTypeConfig having refused commas,
// quotes, semicolons and line breaks.
void ConfigService::PushDeviceType(std::uint64_t device_id, std::string_view device_type) {
  const std::string command = text::Format("AT^DDTC=%s", device_type);
  auto device = device_service_.GetDeviceByID(device_id);
  if (device && Contains1_0AndStarAnyCase(device->board_type)) {
    SendInFlightMode(*device, command,
                     {.off_failed = "Failed to send AT+CFUN=0 for device type: %v",
                      .command_sent = "Successfully sent AT^DDTC command: %s",
                      .command_failed = "Error sending AT^DDTC command: %v",
                      .on_failed = "Failed to send AT+CFUN=1 for device type: %v"});
    return;
  }
  // Same wrap as for 1.0 star boards; only the flight-mode log texts differ.
  if (device && Contains2_0AndStarAnyCase(device->board_type)) {
    SendInFlightMode(*device, command,
                     {.off_failed = "Failed to send AT+CFUN=0 for 2.0 star device type: %v",
                      .command_sent = "Successfully sent AT^DDTC command: %s",
                      .command_failed = "Error sending AT^DDTC command: %v",
                      .on_failed = "Failed to send AT+CFUN=1 for 2.0 star device type: %v"});
    return;
  }
  // Also reached when the device lookup failed: the command is then sent without a wrap, where
  // PushSecurityConfig would stop.
  if (auto sent = device_comm_.SendATCommand(device_id, command); !sent) {
    platform::Log("Error sending AT command for device type: %v", Masked(sent.error()));
  } else {
    platform::Log("Successfully sent AT^DDTC command: %s", command);
  }
}

}  // namespace velmora::service
