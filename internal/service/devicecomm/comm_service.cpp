/*
 * Sends AT commands to a device while holding its turn, and records the exchanges with secrets
 * masked. Calls by id load the device row first; raw texts then go through SendLogged, while named
 * commands are rendered from the catalogue, sent, logged and, for settings, read back. Both paths
 * meet in Send, which takes a turn unless the caller passes one it already holds, as the
 * flight-mode wrap does for its three sends. A device found deleted while its row is written turns
 * even a successful exchange into a failure. Logins take a turn of the service kind, and status
 * checks are handed to a checker.
 */
#include "internal/service/devicecomm/comm_service.h"

#include "internal/db/record.h"
#include "internal/service/devicecomm/at_transport.h"
#include "internal/service/devicecomm/board_type.h"
#include "internal/service/devicecomm/device_rows.h"
#include "internal/service/devicecomm/ping_status.h"
#include "internal/service/devicecomm/key_mask.h"
#include "internal/text/format.h"

namespace velmora::service {
namespace {

// Services keep a pointer to this clock when their options name none, so it needs static lifetime.
const platform::SystemClock kSystemClock;
// As long as the login exchange itself may take.
constexpr std::chrono::milliseconds kLoginTurnWait = std::chrono::seconds(10);

// The two letters must share one case: "AT" and "at" pass, "At" does not. What follows them is not
// examined.
bool HasATPrefix(std::string_view command) {
  return command.size() >= 2 && (command.starts_with("AT") || command.starts_with("at"));
}

// The text of a parameter value as it appears in a rendered AT text.
std::string RenderedText(const text::Value& value) {
  // MaskedForLog searches for this exact text, so numbers must be written here as they are in the
  // rendered command; another notation would find no match and leave the secret in the log.
  if (value.is_number()) return text::FloatText(value.as_number());
  return text::PlainText(value);
}

// A rendered AT text for the logs: key texts masked by form, and the values
// of every parameter whose name says it holds a key or a password.
std::string MaskedForLog(std::string_view command, const text::Value::Object& params) {
  // Masking by form comes first, then each secret value is replaced wherever it occurs. The second
  // pass also covers replies and error texts that echo a value outside any known command form.
  std::string masked = MaskATText(command);
  for (const auto& [name, value] : params) {
    if (!IsSecretName(name) || value.is_null()) continue;
    const std::string secret = RenderedText(value);
    if (secret.empty()) continue;
    masked = text::ReplaceAll(masked, secret, kMasked);
  }
  return masked;
}

}  // namespace

// Reports the first failure in the order of sending, but a deleted device outranks them all. If
// both the command and "AT+CFUN=1" failed, the command's failure is told; if the command succeeded
// and only the last send failed, the result is still a failure and the command's reply is dropped.
Result<std::string> FlightModeOutcome::Reply(const FlightModeTexts& texts) const {
  const auto failed = [](std::string_view format, const Error& cause) {
    // The cause's code survives the rewording, so callers can still tell a busy device from a
    // timeout.
    return Fail(text::Format(format, cause), cause.code);
  };
  if (deleted) return Fail(*deleted);
  if (!off) return failed(texts.off_failed, off.error());
  // SendInFlightMode sets `command` whenever `off` succeeded, so this guards outcomes built in
  // another way against reading an empty optional.
  if (!command) return Fail("the command was not sent");
  if (!*command) return failed(texts.command_failed, command->error());
  if (on && !*on) return failed(texts.on_failed, on->error());
  return **command;
}

// Members are initialised in the order the class declares them: `clock_` reads `options_`, not the
// moved-from parameter, and `cookie_manager_` takes `*clock_`. Moving `clock_` below
// `cookie_manager_` in the class would hand over an unset pointer.
DeviceCommService::DeviceCommService(db::Pool& db, DeviceTurns& turns, DeviceCommOptions options)
    : db_(db),
      turns_(turns),
      options_(std::move(options)),
      clock_(options_.clock ? options_.clock : &kSystemClock),
      board_config_(BoardConfigOptions{.config_dir = options_.board_config_dir}),
      cookie_manager_(*clock_),
      fpga_(db, {.turns = &turns}) {}

// Tells two cases apart: an error of the store passes through unchanged, while a lookup that
// worked but found no row becomes kNotFound.
Result<model::Device> DeviceCommService::GetDeviceByID(std::uint64_t device_id) {
  auto found = db::FindByID<model::Device>(db_, device_id);
  if (!found) return std::unexpected(found.error());
  if (!*found) return Fail("record not found", ErrorCode::kNotFound);
  return std::move(**found);
}

Result<DeviceTurns::Turn> DeviceCommService::TakeTurn(const model::Device& device,
                                                      std::chrono::milliseconds timeout) {
  // The turn is asked for by the checked address, not by the device id, so two rows with the same
  // address compete for the same turn.
  auto address = CheckDeviceIP(device.ip);
  if (!address) return Fail(address.error());
  return turns_.Take(*address, timeout);
}

Result<std::string> DeviceCommService::Send(const model::Device& device, std::string_view command,
                                            std::chrono::milliseconds timeout,
                                            const DeviceTurns::Turn* held) {
  // Lives until the function returns, so a turn taken here covers the whole request. With `held`
  // set none is taken, and the caller must already hold this same device's turn; asking again
  // would wait on itself.
  std::optional<DeviceTurns::Turn> own;
  if (held == nullptr) {
    // `timeout` limits this wait and is then given in full to the request: with the default 30
    // seconds, a call may wait that long before its exchange even starts.
    auto turn = TakeTurn(device, timeout);
    if (!turn) return Fail(turn.error());
    own.emplace(std::move(*turn));
  }
  // The transport follows the stored board type. A "board_type" parameter of a named command
  // changes the catalogue, not this choice.
  return SendHTTPRequestToDevice(device.ip, device.board_type,
                                 ATCommandRequest{.command = std::string(command), .timeout = timeout});
}

// Masks by form only. Callers whose parameters hold secrets must pass texts that went through
// MaskedForLog, since the values are not known here.
Result<> DeviceCommService::LogCommandExecution(std::uint64_t device_id, std::string_view command,
                                                std::string_view response, std::string_view error) {
  model::CommandLog row;
  row.device_id = device_id;
  row.command = MaskATText(command);
  row.at_command = row.command;
  // A non-empty error takes the place of the response; the row has no separate field filled for
  // it.
  row.response = MaskATText(error.empty() ? response : error);
  // Taken when the row is written, thus after the exchange and any wait for the turn.
  row.executed_at = clock_->Now();
  // Any other failed insert leaves the send's outcome as it was.
  if (auto logged = InsertForDevice(db_, row); !logged && IsDeviceDeleted(logged.error())) {
    return logged;
  }
  return {};
}

Result<std::string> DeviceCommService::SendATCommand(std::uint64_t device_id,
                                                     std::string_view command) {
  auto device = GetDeviceByID(device_id);
  if (!device) return Wrap("failed to get device", device.error());
  return SendATCommand(*device, command);
}

Result<std::string> DeviceCommService::SendATCommand(const model::Device& device,
                                                     std::string_view command) {
  return SendLogged(device, command, nullptr);
}

Result<std::string> DeviceCommService::SendLogged(const model::Device& device,
                                                  std::string_view command,
                                                  const DeviceTurns::Turn* held) {
  const std::uint64_t device_id = device.id;
  // Checked before the turn is taken, so a malformed text neither waits, reaches the board nor
  // leaves a row.
  if (!HasATPrefix(command)) {
    return Fail(text::Format("invalid AT command format: %s", command), ErrorCode::kInvalid);
  }
  auto reply = Send(device, command, options_.send_timeout, held);
  if (!reply) {
    // A refusal for a busy device sent nothing: no exchange to record.
    if (reply.error().code != ErrorCode::kBusy) {
      if (auto logged =
              LogCommandExecution(device_id, command, "", text::Format("Error: %v", reply.error()));
          !logged) {
        // The deletion replaces the send error, since the device the caller asked about no longer
        // exists.
        return Fail(logged.error());
      }
    }
    return Wrap("failed to send AT command to device", reply.error());
  }
  // The board has already carried out the command here; a failure returned from this point does
  // not mean that nothing was sent.
  if (auto logged = LogCommandExecution(device_id, command, *reply, ""); !logged) {
    return Fail(logged.error());
  }
  return reply;
}

FlightModeOutcome DeviceCommService::SendInFlightMode(const model::Device& device,
                                                      std::string_view command,
                                                      const FlightModeOptions& options) {
  const bool one_row = options.rows == FlightModeOptions::Rows::kOneRow;
  // Held until all three are sent and recorded.
  auto turn = TakeTurn(device, options_.send_timeout);
  if (!turn) {
    // As "AT+CFUN=0" sent on its own would have failed.
    const Error& cause = turn.error();
    // No row is written and the cause stays bare, because Reply adds the caller's own wording.
    if (one_row) return {.off = Fail(cause)};
    // Follows SendLogged's failure path, including the busy case that leaves no row, so both ways
    // of failing look the same to callers and in the log.
    if (cause.code != ErrorCode::kBusy) {
      if (auto logged =
              LogCommandExecution(device.id, "AT+CFUN=0", "", text::Format("Error: %v", cause));
          !logged) {
        return {.off = Fail(logged.error())};
      }
    }
    return {.off = Wrap("failed to send AT command to device", cause)};
  }
  // Passes the held turn to every send; without it Send would ask for a turn this function already
  // holds.
  const auto send = [&](std::string_view text) -> Result<std::string> {
    auto reply = one_row ? Send(device, text, options_.send_timeout, &*turn)
                         : SendLogged(device, text, &*turn);
    // A refused reply becomes an error whose message is the reply itself. With kEachSend its row
    // is already written by then and shows the plain reply, not an error. A refusal of "AT+CFUN=0"
    // ends the wrap like a failed send.
    if (reply && options.refused && options.refused(*reply)) return Fail(*reply);
    return reply;
  };

  FlightModeOutcome outcome{.off = send("AT+CFUN=0")};
  if (!outcome.off) {
    // The board took it; only the device's row is gone: its radio comes back
    // on, and nothing more is sent or recorded.
    if (IsDeviceDeleted(outcome.off.error())) {
      (void)Send(device, "AT+CFUN=1", options_.send_timeout, &*turn);
    }
    return outcome;
  }
  // Keep these two sends together: returning early when the command fails would leave the board's
  // radio off. With kEachSend a deletion noticed here appears as the error of that send; `deleted`
  // is filled only by the single-row branch below.
  outcome.command = send(command);
  outcome.on = send("AT+CFUN=1");
  // The single row is written only for a command that succeeded. If "AT+CFUN=1" then failed, a
  // warning row goes in first, so such a wrap leaves two rows.
  if (one_row && *outcome.command) {
    if (!*outcome.on) {
      if (auto logged = LogCommandExecution(
              device.id, "AT+CFUN=1", "",
              text::Format("Warning: Failed to send AT+CFUN=1: %v", outcome.on->error()));
          !logged) {
        outcome.deleted = logged.error();
        return outcome;
      }
    }
    if (auto logged = LogCommandExecution(
            device.id, text::Format("AT+CFUN=0; %s; AT+CFUN=1", options.logged_command),
            **outcome.command, "");
        !logged) {
      outcome.deleted = logged.error();
    }
  }
  return outcome;
}

Result<std::string> DeviceCommService::SendATCommandByName(std::uint64_t device_id,
                                                           std::string_view command_name,
                                                           const text::Value::Object& params) {
  auto device = GetDeviceByID(device_id);
  if (!device) return Wrap("failed to get device", device.error());
  return SendATCommandByName(*device, command_name, params);
}

// Runs in a fixed order: choose the catalogue, render, mask for the log, send, record, read back.
// The log gets masked texts, while the caller receives the board's reply unmasked.
Result<std::string> DeviceCommService::SendATCommandByName(const model::Device& device,
                                                           std::string_view command_name,
                                                           const text::Value::Object& params) {
  const std::uint64_t device_id = device.id;
  std::string board_type = device.board_type;
  // An empty or non-text override is ignored and the stored type stays in force. The choice also
  // steers the flight-mode test, the error wording and the read-back below.
  if (const auto it = params.find("board_type");
      it != params.end() && it->second.is_string() && !it->second.as_string().empty()) {
    board_type = it->second.as_string();
  }
  auto command = board_config_.FormatATCommand(board_type, command_name, params);
  if (!command) return Wrap("failed to format AT command", command.error());
  const std::string logged = MaskedForLog(*command, params);

  // The star forms must match exactly, the mesh forms loosely: "2.0 Mesh" takes this branch, "2.0
  // Star" goes on to the plain send. The rendered text must also begin with "AT^DAPI=". This
  // branch returns directly, so the key is not read back with a "get_" query.
  if ((IsBoardOrShort2_0StarOr2W600(board_type) || Contains2_0AndMeshAnyCase(board_type)) &&
      command_name == "set_encryption_key" && command->starts_with("AT^DAPI=")) {
    // The key was taken, but a radio left in flight mode must not pass as success.
    return SendInFlightMode(device, *command,
                            {.rows = FlightModeOptions::Rows::kOneRow, .logged_command = logged})
        .Reply({.off_failed = "failed to send AT+CFUN=0: %v",
                .command_failed = "failed to send AT^DAPI: %v",
                .on_failed = "failed to send AT+CFUN=1, the radio may still be off: %v"});
  }

  // Calls Send rather than SendLogged, which would log the command without masking the parameter
  // values.
  auto reply = Send(device, *command, options_.send_timeout);
  if (!reply) {
    const Error& cause = reply.error();
    if (cause.code != ErrorCode::kBusy) {
      // The error text is masked as well, since it may quote the command or the reply.
      if (auto written = LogCommandExecution(
              device_id, logged, "", MaskedForLog(text::Format("Error: %v", cause), params));
          !written) {
        return Fail(written.error());
      }
    }
    // Returned without the "Failed to execute" prefix, so the caller sees the cause's own message.
    if (cause.code == ErrorCode::kCommandFailed) return Fail(cause);
    if (Contains1_0AndStarAnyCase(board_type)) {
      // For 1.0 star boards a refused connection is reported as a timeout, with the same message
      // and code. Causes not named here fall through to the general wrapping, as they do for other
      // boards.
      if (cause.code == ErrorCode::kTimeout || cause.code == ErrorCode::kRefused) {
        return Fail("Device response timeout. Please check device status and try again.",
                    ErrorCode::kTimeout);
      }
      if (cause.code == ErrorCode::kUnreachable) {
        return Fail("Network connection failed. Please check network connectivity.",
                    ErrorCode::kUnavailable);
      }
    }
    return Wrap("Failed to execute AT command", cause);
  }
  if (auto written = LogCommandExecution(device_id, logged, MaskedForLog(*reply, params), "");
      !written) {
    return Fail(written.error());
  }

  if (command_name.starts_with("set_")) {
    // Cuts the four characters of "set_": "set_encryption_key" becomes "get_encryption_key".
    const std::string query = "get_" + std::string(command_name.substr(4));
    // The turn of the setting has ended by now and the query takes its own, so another caller's
    // command can reach the board in between and the value read back may be that one's.
    auto verified = VerifySetting(device, query, board_type, params);
    if (verified) return text::Format("%s\nVerification: %s", *reply, *verified);
    // A failed read-back leaves the reply as it was, unless the device is gone.
    if (IsDeviceDeleted(verified.error())) return Fail(verified.error());
  }
  return reply;
}

Result<std::string> DeviceCommService::VerifySetting(const model::Device& device,
                                                     std::string_view query_name,
                                                     std::string_view board_type,
                                                     const text::Value::Object& params) {
  // Rendered without parameters, so the query holds no secret values and can be logged as it is. A
  // catalogue that cannot render it fails here, before anything is sent.
  auto command = board_config_.FormatATCommand(board_type, query_name);
  if (!command) return Wrap("failed to format query command", command.error());
  auto reply = Send(device, *command, options_.verify_timeout);
  // A failed query returns before the log call and leaves no row.
  if (!reply) return Wrap("verification query failed", reply.error());
  // The reply is masked with the setting's parameters because the board may echo the value just
  // set.
  if (auto logged = LogCommandExecution(device.id, *command, MaskedForLog(*reply, params), "");
      !logged) {
    return Fail(logged.error());
  }
  return reply;
}

Result<std::string> DeviceCommService::GetAvailableCommands(std::uint64_t device_id) {
  auto device = GetDeviceByID(device_id);
  if (!device) return Wrap("failed to get device", device.error());
  auto commands = board_config_.GetAvailableCommands(device->board_type);
  if (!commands) return Wrap("failed to get available commands", commands.error());
  return CommandTableJson(**commands);
}

Result<std::string> DeviceCommService::GetDeviceStatus(std::uint64_t device_id) {
  // The checker is built anew for each call from the service's pool, clock and echo route, so it
  // carries nothing over from one check to the next.
  return status_checker().GetDeviceStatus(device_id);
}

void DeviceCommService::GetDeviceStatusAsync(std::uint64_t device_id,
                                             std::function<void(Result<std::string>)> done,
                                             DeviceStatusChecker::Post post) {
  status_checker().GetDeviceStatusAsync(device_id, std::move(done), std::move(post));
}

Result<> DeviceCommService::LoginDevice(std::uint64_t device_id, std::string_view username,
                                        std::string_view password) {
  auto device = GetDeviceByID(device_id);
  if (!device) return std::unexpected(device.error());
  // The board's service turn, so that logins to a board that does not answer
  // wait without a worker each. An address the login refuses takes none.
  std::optional<DeviceTurns::Turn> turn;
  if (auto address = CheckDeviceIP(device->ip)) {
    auto taken = turns_.Take(*address, kLoginTurnWait, TurnKind::kService);
    if (!taken) return std::unexpected(taken.error());
    // Moved into the variable outside this block, so the turn lasts until the login below has
    // returned instead of ending with the block.
    turn.emplace(std::move(*taken));
  }
  return cookie_manager_.LoginDevice(device->ip, username, password);
}

}  // namespace velmora::service
