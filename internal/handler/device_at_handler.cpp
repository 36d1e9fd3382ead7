/*
 * Answers the AT command, configuration sync, reboot, login and key routes of a single device by
 * turning each HTTP request into a call on the device communication service. A handler reads the
 * path id first, then checks the body or looks up the device, and talks to the board only once
 * those checks pass. The raw, named, sync and reboot routes add a journal entry after the board
 * call has succeeded and before they answer. The request records at the top describe the JSON
 * bodies, and each one's Schema drives the binding.
 */
#include "internal/handler/device_handler.h"

#include <array>
#include <utility>

#include "internal/db/record.h"
#include "internal/handler/device_handler_rules.h"
#include "internal/handler/path_id.h"
#include "internal/platform/log.h"
#include "internal/record/record_json.h"
#include "internal/service/config/sync.h"
#include "internal/service/devicecomm/at_transport.h"
#include "internal/service/devicecomm/board_commands.h"
#include "internal/service/devicecomm/board_type.h"
#include "internal/service/devicecomm/key_mask.h"
#include "internal/text/format.h"
#include "internal/text/json.h"

namespace velmora::handler {
namespace {

// Schema is only declared inside the struct and defined after it, because its field table takes
// pointers to the members and needs the complete type. The other request records follow the same
// pattern.
struct NamedATRequest {
  std::string command_name = {};
  // Kept as unparsed JSON text, so binding accepts it without judging its shape;
  // SendATCommandByName parses it and insists on an object.
  text::RawJson params = {};
  struct Schema;
};
struct NamedATRequest::Schema {
  using R = NamedATRequest;
  static constexpr std::string_view kRecord = "NamedATCommandRequest";
  // The key is spelled out because the JSON name "commandName" differs from the member's name.
  static constexpr auto kFields = record::Fields<R>(
      record::Key{&R::command_name, "commandName", record::kRequired},
      VELMORA_KEY(&R::params));
};

struct DeviceLoginRequest {
  std::string username = {};
  std::string password = {};
  struct Schema;
};
struct DeviceLoginRequest::Schema {
  using R = DeviceLoginRequest;
  static constexpr std::string_view kRecord = "DeviceLoginRequest";
  static constexpr auto kFields = record::Fields<R>(
      VELMORA_KEY(&R::username, record::kRequired),
      VELMORA_KEY(&R::password, record::kRequired));
};

struct ATCommandRequest {
  std::string command = {};
  struct Schema;
};
struct ATCommandRequest::Schema {
  using R = ATCommandRequest;
  static constexpr std::string_view kRecord = "ATCommandRequest";
  static constexpr auto kFields = record::Fields<R>(VELMORA_KEY(&R::command, record::kRequired));
};

struct KeyRequest {
  std::string key = {};
  struct Schema;
};
struct KeyRequest::Schema {
  using R = KeyRequest;
  static constexpr std::string_view kRecord = "DeviceKeyRequest";
  // Not marked required, unlike the fields of the other records: judging a missing key is left to
  // service::KeyError in SetKey.
  static constexpr auto kFields = record::Fields<R>(VELMORA_KEY(&R::key));
};

// Shared by both sync routes so that they refuse an offline device with the same words.
constexpr std::string_view kOfflineText =
    "Device is offline. Cannot sync configuration from offline device.";

// 200 {"message": message, "response": the device's reply}.
http::Response CommandReply(std::string_view message, std::string_view reply) {
  return http::Json(200,
                    text::JsonObject().Add("message", message).Add("response", reply).str());
}

}  // namespace

// The body is bound before the device is looked up, so a malformed body sent for an unknown device
// answers 400, not 404.
http::Response DeviceHandler::SendATCommand(const http::Request& request) const {
  const auto id = PathID(request);
  if (!id) return InvalidDeviceID();
  ATCommandRequest body;
  if (auto error = BindBody(request.body, body)) {
    // Control characters are escaped so that the error text cannot break up the log line.
    platform::PrintLine(platform::EscapeControls(text::Format("JSON binding error: %v", *error)));
    return http::JsonError(400, *error);
  }
  const std::string& command = body.command;
  const auto device = FindDevice(*id);
  if (!device) return DeviceNotFound();

  auto reply = service::SendRawATCommand(device_comm_service_, *device, command);
  if (!reply) return http::JsonError(500, reply.error().message);
  // The journal takes the masked form of the command, since raw AT text can carry a key. The board
  // has already replied at this point, so a 500 from a failed entry does not mean that the command
  // went unsent.
  if (auto journal = device_service_.AddJournalEntry(device->id, "at_command",
                                  "AT command sent: " + service::MaskATText(command));
      !journal) {
    return http::JsonError(500, journal.error().message);
  }
  return CommandReply("AT command sent successfully", *reply);
}

// Sends a catalogue command: the name and the parameters go to the service, and no AT text is
// built here.
http::Response DeviceHandler::SendATCommandByName(const http::Request& request) const {
  const auto id = PathID(request);
  if (!id) return InvalidDeviceID();
  NamedATRequest body;
  if (auto error = BindBody(request.body, body)) {
    return http::JsonError(400, *error);
  }
  text::Value::Object params;
  // Parameters that are left out or null count as an empty object. With "params": [1] the text
  // parses but is not an object, so the answer is 400 and nothing reaches the device.
  if (!body.params.text.empty() && body.params.text != "null") {
    auto parsed = text::ParseJson(body.params.text);
    if (!parsed || !parsed->is_object()) {
      return http::JsonError(
          400, text::Format("invalid value for field %q: expected an object", "params"));
    }
    params = std::move(parsed->as_object());
  }
  const auto device = FindDevice(*id);
  if (!device) return DeviceNotFound();

  auto reply = device_comm_service_.SendATCommandByName(*device, body.command_name, params);
  if (!reply) return http::JsonError(500, reply.error().message);
  // Only the command name is recorded; parameter values stay out of the journal.
  if (auto journal = device_service_.AddJournalEntry(device->id, "at_command",
                                                     "AT command sent by name: " + body.command_name);
      !journal) {
    return http::JsonError(500, journal.error().message);
  }
  return CommandReply("AT command sent successfully", *reply);
}

http::Response DeviceHandler::GetAvailableCommands(const http::Request& request) const {
  const auto id = PathID(request);
  if (!id) return InvalidDeviceID();
  // No lookup here: an unknown device is the service's failure, answered 500.
  auto commands = device_comm_service_.GetAvailableCommands(*id);
  if (!commands) return http::JsonError(500, commands.error().message);
  // The service's list is already JSON text; RawJson embeds it as it stands instead of quoting it
  // as a string.
  return http::Json(200,
                    text::JsonObject().Add("commands", text::RawJson{std::move(*commands)}).str());
}

http::Response DeviceHandler::SyncDeviceConfig(const http::Request& request) const {
  const auto id = PathID(request);
  if (!id) return InvalidDeviceID();
  const auto device = FindDevice(*id);
  if (!device) return DeviceNotFound();
  // Compares the stored status, without probing the device: exactly "Offline" is refused, and any
  // other value goes on to the sync.
  if (device->status == "Offline") return http::JsonError(400, kOfflineText);

  auto result = service::SyncDeviceConfig(device_comm_service_, *device);
  if (!result) return http::JsonError(500, result.error().message);
  // The two counts are reported, not compared. A result of 3 successes out of 5 commands is
  // journalled as "Success: 3/5" and still answers 200.
  if (auto journal =
          device_service_.AddJournalEntry(device->id, "config_sync",
                       text::Format("Device configuration synchronized from board. Success: %d/%d",
                                    result->success_count, result->total_commands));
      !journal) {
    return http::JsonError(500, journal.error().message);
  }
  return http::Json(200, text::JsonObject()
                             .Add("message", "Device configuration synchronized successfully")
                             .Add("result", text::RawJson{result->ToJson()})
                             .str());
}

// Works like SyncDeviceConfig, narrowed to the type named in the path. The type is checked here
// only for being empty; whether it is a known one is left to the service, whose failure answers
// 500.
http::Response DeviceHandler::SyncDeviceConfigByType(const http::Request& request) const {
  const auto id = PathID(request);
  if (!id) return InvalidDeviceID();
  const std::string config_type(request.PathParam("type"));
  if (config_type.empty()) return http::JsonError(400, "Config type is required");
  const auto device = FindDevice(*id);
  if (!device) return DeviceNotFound();
  if (device->status == "Offline") return http::JsonError(400, kOfflineText);

  auto result = service::SyncDeviceConfigByType(device_comm_service_, *device, config_type);
  if (!result) return http::JsonError(500, result.error().message);
  if (auto journal = device_service_.AddJournalEntry(
          device->id, "config_sync",
          text::Format("Device %s configuration synchronized from board. Success: %d/%d",
                       config_type, result->success_count, result->total_commands));
      !journal) {
    return http::JsonError(500, journal.error().message);
  }
  return http::Json(
      200, text::JsonObject()
               .Add("message",
                    text::Format("Device %s configuration synchronized successfully", config_type))
               .Add("result", text::RawJson{result->ToJson()})
               .str());
}

// The reboot command depends on the board type, so the device record is needed before anything can
// be chosen or sent.
http::Response DeviceHandler::RebootDevice(const http::Request& request) const {
  const auto id = PathID(request);
  if (!id) return InvalidDeviceID();
  const auto device = FindDevice(*id);
  if (!device) return DeviceNotFound();

  const auto reboot = service::RebootCommandFor(device->board_type);
  // A board type without a reboot command is refused here, before the device is contacted.
  if (!reboot) return http::JsonError(400, "Unsupported device type for reboot");
  text::Value::Object params;
  // Some reboot commands take a parameter: those get {"value": 1}, the others an empty object.
  if (reboot->with_value) params.emplace("value", text::Value(1));

  auto reply = device_comm_service_.SendATCommandByName(*device, reboot->command_name, params);
  if (!reply)
    return http::JsonError(500, text::Format("Failed to reboot device: %v", reply.error()));
  if (auto journal = device_service_.AddJournalEntry(device->id, "reboot",
                                                     "Device reboot command sent successfully");
      !journal) {
    return http::JsonError(500, journal.error().message);
  }
  return CommandReply("Device reboot command sent successfully", *reply);
}

// Hands the credentials to the communication service; they are neither journalled nor echoed in
// the answer.
http::Response DeviceHandler::LoginDevice(const http::Request& request) const {
  const auto id = PathID(request);
  if (!id) return InvalidDeviceID();
  DeviceLoginRequest body;
  if (auto error = BindBody(request.body, body)) {
    return http::JsonError(400, *error);
  }
  // No lookup here: an unknown device is the service's failure, answered 500.
  if (auto login = device_comm_service_.LoginDevice(*id, body.username, body.password); !login) {
    return http::JsonError(500, login.error().message);
  }
  return DeviceMessage("Device logged in successfully");
}

// Checks the form of the id only: the device is not looked up or contacted, so an unknown id also
// answers 200.
http::Response DeviceHandler::GetKey(const http::Request& request) const {
  if (!PathID(request)) return InvalidDeviceID();
  return http::Json(200, text::JsonObject().Add("key", "").str());
}

// Looks up the device before it reads the body, so here an unknown device answers 404 even when
// the body is malformed.
http::Response DeviceHandler::SetKey(const http::Request& request) const {
  const auto id = PathID(request);
  if (!id) return InvalidDeviceID();
  const auto device = FindDevice(*id);
  if (!device) return DeviceNotFound();
  KeyRequest body;
  // The binding's own text is dropped for a fixed message, unlike in the other routes here.
  if (BindBody(request.body, body)) return http::JsonError(400, "Invalid request body");
  const std::string& key = body.key;
  // Must stay ahead of the send: a key that fails this check never becomes part of an AT command.
  if (const auto error = service::KeyError(key)) return http::JsonError(400, *error);

  // Sent alone, without a flight-mode wrap; the command log masks the key.
  auto reply =
      device_comm_service_.SendATCommand(*device, service::KeyCommand(device->board_type, key));
  if (!reply) return http::JsonError(500, "Failed to send AT command: " + reply.error().message);
  // A completed exchange is not yet success, because the reply itself can report an error. Both
  // cases answer 500 with the same prefix.
  if (ReportsDeviceError(*reply))
    return http::JsonError(500, "Failed to send AT command: " + *reply);
  return DeviceMessage("Key updated successfully");
}

}  // namespace velmora::handler
