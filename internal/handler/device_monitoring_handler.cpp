// Routes of DeviceHandler that switch and read the monitors of a device and
// its debug switches.
#include <cstdint>
#include <map>
#include <string>

#include "internal/handler/device_handler.h"
#include "internal/handler/device_handler_rules.h"
#include "internal/handler/list_reply.h"
#include "internal/handler/path_id.h"
#include "internal/platform/log.h"
#include "internal/record/record_json.h"
#include "internal/service/devicecomm/board_type.h"
#include "internal/text/format.h"
#include "internal/text/json.h"

namespace velmora::handler {
namespace {

// Neither key is required, so the body {} binds and means off with interval 0. The interval is
// passed on as sent; its range is not judged in this file.
struct DrprReportingRequest {
  bool enabled = false;
  std::int64_t interval = 0;
  struct Schema;
};
struct DrprReportingRequest::Schema {
  using R = DrprReportingRequest;
  static constexpr std::string_view kRecord = "DrprReportingRequest";
  static constexpr auto kFields = record::Fields<R>(
      VELMORA_KEY(&R::enabled),
      VELMORA_KEY(&R::interval));
};

// An absent "enabled" stays false, so the body {} switches debugging off instead of being refused.
struct DebugSwitchRequest {
  bool enabled = false;
  struct Schema;
};
struct DebugSwitchRequest::Schema {
  using R = DebugSwitchRequest;
  static constexpr std::string_view kRecord = "DebugSwitchRequest";
  static constexpr auto kFields = record::Fields<R>(VELMORA_KEY(&R::enabled));
};

// Used when the limit is not a number; the text "50" in GetDRPRMessages covers the absent one, so
// both must change together.
constexpr std::int64_t kDefaultDRPRMessageLimit = 50;

// Both switch routes put this word into their message: enabled gives "Debug switch active
// successfully", disabled gives "Debug switch inactive successfully".
std::string_view SwitchState(bool enabled) { return enabled ? "active" : "inactive"; }

// Gives both switch routes the same reply shape, so a client finds "result" in each, even where
// there is no text to put in it.
http::Response MessageWithResult(std::string_view message, std::string_view result) {
  return http::Json(200, text::JsonObject().Add("message", message).Add("result", result).str());
}

}  // namespace

http::Response DeviceHandler::SetDrprReporting(const http::Request& request) const {
  const auto id = PathID(request);
  if (!id) return InvalidDeviceID();
  DrprReportingRequest body;
  // The body is bound before the device is looked up, so a bad body is 400 even for an unknown
  // device. The wireless setters take these two steps the other way round.
  if (const auto error = BindBody(request.body, body)) return http::JsonError(400, *error);
  const auto device = FindDevice(*id);
  if (!device) return DeviceNotFound();

  // The interval goes along when reporting is switched off as well; what it means then is for the
  // service to decide.
  if (auto switched = debug_switches_.SetDrprReporting(*device, body.enabled, body.interval);
      !switched) {
    return http::JsonError(500, switched.error().message);
  }
  // The service reports only success or failure here, with no text of its own, so the result is
  // left empty.
  return MessageWithResult(
      text::Format("DRPR reporting %s successfully", SwitchState(body.enabled)), "");
}

http::Response DeviceHandler::GetDRPRMessages(const http::Request& request) const {
  const auto id = PathID(request);
  if (!id) {
    // PathID tells only that there is no usable id, not why, so the reason for the log is put
    // together here from the raw path text.
    platform::Log("Invalid device ID in GetDRPRMessages: %v",
                  text::Format("parsing %s: invalid syntax", text::Quote(request.PathParam("id"))));
    return InvalidDeviceID();
  }
  // An absent or unreadable limit becomes 50. Zero and negative numbers parse, so they reach the
  // monitor unchanged.
  const std::string limit_text = request.HasQuery("limit") ? request.Query("limit") : "50";
  const std::int64_t limit = text::ParseInt64(limit_text).value_or(kDefaultDRPRMessageLimit);
  platform::Log("Getting DRPR messages for device %d with limit %d", *id, limit);
  // Fetches the list of ids before the reply begins, so a failure at this point can still be
  // answered with a plain 500. The messages themselves are read later, page by page.
  auto messages = drpr_monitor_.ListDRPRMessages(*id, limit);
  if (!messages) {
    platform::Log("Error getting DRPR messages for device %d: %v", *id, messages.error());
    return http::JsonError(500, messages.error().message);
  }
  // Has to stay ahead of the ListPieces call: the list is moved into the callback there, and its
  // size must not be read from here afterwards.
  platform::Log("Successfully retrieved %d DRPR messages for device %d", messages->ids.size(), *id);
  // Written page by page as it is sent: one report may hold thousands of lines.
  return ListPieces(R"({"messages":[)",
                    [this, list = std::move(*messages)](std::string& out) mutable -> Result<bool> {
                      // The callback owns the list, and each call appends a page and moves the
                      // list on. It must therefore be mutable, and the list has to live as long as
                      // the sending does.
                      if (auto page = drpr_monitor_.AppendDRPRMessagesJsonPage(out, list); !page) {
                        return std::unexpected(page.error());
                      }
                      // Tested after the append, so a list without messages still makes one pass
                      // and comes out closed, as {"messages":[]}.
                      if (!list.Done()) return true;
                      out += "]}";
                      return false;
                    });
}

http::Response DeviceHandler::GetDRPRMonitoringStatus(const http::Request& request) const {
  const auto id = PathID(request);
  if (!id) return InvalidDeviceID();
  // No lookup is made: an id without a device gets the monitor's answer for that id, not a 404.
  return http::Json(
      200, text::JsonObject().Add("is_active", drpr_monitor_.IsDRPRMonitoringActive(*id)).str());
}

http::Response DeviceHandler::HandleDRPRWebhook(const http::Request& request) const {
  const auto id = PathID(request);
  if (!id) return InvalidDeviceID();
  // Any id in range is taken: a report may arrive before its device is added.
  if (auto processed = drpr_monitor_.ProcessDRPRMessage(*id, request.body); !processed) {
    // A report no board sends is refused whole, before anything is stored.
    const int status = processed.error().code == ErrorCode::kInvalid ? 400 : 500;
    return http::JsonError(status, "Failed to process DRPR message: " + processed.error().message);
  }
  return DeviceMessage("DRPR message processed successfully");
}

http::Response DeviceHandler::SetDebugSwitch(const http::Request& request) const {
  const auto id = PathID(request);
  if (!id) return InvalidDeviceID();
  DebugSwitchRequest body;
  if (const auto error = BindBody(request.body, body)) return http::JsonError(400, *error);
  const auto device = FindDevice(*id);
  if (!device) return DeviceNotFound();

  // Success carries a text, unlike SetDrprReporting, and it is passed to the caller unchanged as
  // "result".
  auto reply = debug_switches_.SetDebugSwitch(*device, body.enabled);
  if (!reply) return http::JsonError(500, reply.error().message);
  return MessageWithResult(text::Format("Debug switch %s successfully", SwitchState(body.enabled)),
                           *reply);
}

http::Response DeviceHandler::StartDeviceStatusMonitoring(const http::Request& request) const {
  const auto id = PathID(request);
  if (!id) return InvalidDeviceID();
  const auto device = FindDevice(*id);
  if (!device) return DeviceNotFound();
  // The board type is known only from the stored record, so the lookup must come first. Only
  // starting is limited by board; stopping and reading the state are not.
  if (!service::IsBoardOrShort2_0Mesh(device->board_type)) {
    return http::JsonError(400, "Device status monitoring is only supported for 2.0 mesh devices");
  }
  if (auto started = status_monitor_.StartDeviceStatusMonitoring(*id); !started) {
    return http::JsonError(
        500, "Failed to start device status monitoring: " + started.error().message);
  }
  return http::Json(200, text::JsonObject()
                             .Add("device_id", *id)
                             .Add("device_name", device->name)
                             .Add("message", "Device status monitoring started successfully")
                             .str());
}

http::Response DeviceHandler::StopDeviceStatusMonitoring(const http::Request& request) const {
  const auto id = PathID(request);
  if (!id) return InvalidDeviceID();
  // Neither the device nor its board type is looked at, so monitoring can still be stopped after
  // the device's record is gone or has changed. The reply therefore has no device name, unlike
  // that of the start route.
  if (auto stopped = status_monitor_.StopDeviceStatusMonitoring(*id); !stopped) {
    return http::JsonError(500,
                           "Failed to stop device status monitoring: " + stopped.error().message);
  }
  return http::Json(200, text::JsonObject()
                             .Add("device_id", *id)
                             .Add("message", "Device status monitoring stopped successfully")
                             .str());
}

http::Response DeviceHandler::GetDeviceStatusMonitoringStatus(const http::Request& request) const {
  const auto id = PathID(request);
  if (!id) return InvalidDeviceID();
  // Like the DRPR state, this is answered from the monitor alone, and the id is echoed from the
  // path.
  return http::Json(200, text::JsonObject()
                             .Add("device_id", *id)
                             .Add("is_active", status_monitor_.IsDeviceStatusMonitoringActive(*id))
                             .str());
}

}  // namespace velmora::handler
