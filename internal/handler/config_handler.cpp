/*
 * Serves device configuration by category. Reads fetch a view from the configuration service and
 * turn it into JSON; updates decode the body into a key map and pass it on to be saved. GetWrapped
 * and Update hold the common path for both directions, and a route that needs its own logging,
 * check or reply form spells the same steps out. A bad device id is refused before the body is
 * decoded or the service is called.
 */
#include "internal/handler/config_handler.h"

#include <optional>
#include <utility>

#include "internal/handler/path_id.h"
#include "internal/handler/wireless_config_reply.h"
#include "internal/platform/log.h"
#include "internal/record/record_json.h"
#include "internal/service/devicecomm/key_mask.h"
#include "internal/text/json.h"
#include "internal/text/value.h"

namespace velmora::handler {
namespace {

using Object = text::Value::Object;

http::Response InvalidDeviceID() { return http::JsonError(400, "Invalid device ID"); }

// The body as a key map; JSON null stands for an empty object.
Result<Object> DecodeBody(std::string_view body) {
  // The text null gives the same result as {}, while an array such as [] parses but is refused as
  // not being an object.
  auto value = text::ParseJson(body);
  if (!value) return std::unexpected(value.error());
  if (value->is_null()) return Object{};
  if (!value->is_object()) return Fail("request body must be a JSON object", ErrorCode::kInvalid);
  // The parsed value is local to this function, so its map can be moved out instead of copied.
  return std::move(value->as_object());
}

// A save refused for a value that cannot go into an AT text is the caller's
// fault; every other service failure answers 500.
http::Response ServiceError(const Error& error) {
  // Only kInvalid becomes 400. Every other code, kNotFound included, falls under 500.
  return http::JsonError(error.code == ErrorCode::kInvalid ? 400 : 500, error.message);
}

http::Response Message(std::string_view text) {
  return http::Json(200, text::JsonObject().Add("message", text).str());
}

// The argument must already be complete JSON. It goes in raw, since adding it as a plain string
// would quote it and give the client text where it expects an object.
http::Response Wrapped(std::string json) {
  return http::Json(200, text::JsonObject().Add("config", text::RawJson{std::move(json)}).str());
}

// For log lines only: the view is turned into a key map so that the same masking serves both
// stored views and request bodies. Replies are built from the view separately.
std::string LoggedView(const service::ConfigView& view) {
  return service::MaskedKeyMapText(service::ToKeyMap(view));
}

}  // namespace

http::Response ConfigHandler::GetConfigCategories(const http::Request&) const {
  auto categories = configs_.GetConfigCategories();
  if (!categories) return ServiceError(categories.error());
  text::JsonArray list;
  for (const auto& category : *categories) list.Push(category);
  return http::Json(200, list.str());
}

http::Response ConfigHandler::GetConfigTemplate(const http::Request& request) const {
  // The category is passed on as the path gives it; an unknown one is for the service to judge.
  auto found = configs_.GetConfigTemplate(request.PathParam("category"));
  if (!found) return ServiceError(found.error());
  return http::Json(200, record::ToJson(*found));
}

http::Response ConfigHandler::GetDeviceConfigs(const http::Request& request) const {
  const auto id = PathID(request);
  if (!id) return InvalidDeviceID();
  auto view = configs_.GetDeviceConfigs(*id, request.PathParam("category"));
  if (!view) return ServiceError(view.error());
  // This route returns the view bare, whereas the routes fixed to one category put it under a
  // "config" member.
  return http::Json(200, service::ToJson(*view));
}

// The general save route: the category comes from the path, while the other callers of Update pass
// a fixed one.
http::Response ConfigHandler::SaveDeviceConfigs(const http::Request& request) const {
  return Update(request, request.PathParam("category"), "Configurations saved successfully");
}

// Checks a body without a device id and saves nothing. A refusal always answers 400 here, whatever
// its error code, because it does not pass through ServiceError.
http::Response ConfigHandler::ValidateConfig(const http::Request& request) const {
  auto body = DecodeBody(request.body);
  if (!body) return http::JsonError(400, body.error().message);
  if (auto valid = configs_.ValidateConfig(*body); !valid) {
    return http::JsonError(400, valid.error().message);
  }
  return Message("Configuration is valid");
}

http::Response ConfigHandler::GetDeviceConfigOverview(const http::Request& request) const {
  const auto id = PathID(request);
  if (!id) return InvalidDeviceID();
  auto overview = configs_.GetDeviceConfigOverview(*id);
  if (!overview) return ServiceError(overview.error());
  text::JsonObject reply;
  // Builds one object per category and nests it in the reply, so the result reads category, then
  // key, then value. A category without entries still gets its own member.
  for (const auto& [category, entries] : *overview) {
    text::JsonObject values;
    for (const auto& [key, value] : entries) values.Add(key, value);
    reply.Add(category, values);
  }
  return http::Json(200, reply.str());
}

// The common read path of the routes that neither log nor reshape the view.
http::Response ConfigHandler::GetWrapped(const http::Request& request,
                                         std::string_view category) const {
  const auto id = PathID(request);
  if (!id) return InvalidDeviceID();
  auto view = configs_.GetDeviceConfigs(*id, category);
  if (!view) return ServiceError(view.error());
  return Wrapped(service::ToJson(*view));
}

// The common save path. The order decides which error a client sees: with both a bad id and a bad
// body, it is told about the id. The success text is sent only once the save has gone through.
http::Response ConfigHandler::Update(const http::Request& request, std::string_view category,
                                     std::string_view success) const {
  const auto id = PathID(request);
  if (!id) return InvalidDeviceID();
  auto body = DecodeBody(request.body);
  if (!body) return http::JsonError(400, body.error().message);
  if (auto saved = configs_.SaveDeviceConfigs(*id, category, *body); !saved) {
    return ServiceError(saved.error());
  }
  return Message(success);
}

http::Response ConfigHandler::GetNetworkConfig(const http::Request& request) const {
  const auto id = PathID(request);
  if (!id) return InvalidDeviceID();
  // The category is called "net_setting", not "network"; the update route below must use the same
  // name, or it would save to a category that this one does not read.
  auto view = configs_.GetDeviceConfigs(*id, "net_setting");
  if (!view) return ServiceError(view.error());
  // Logged through the masked view, so keys do not end up in the log in plain text.
  platform::Log("GetNetworkConfig for device %d: %s", *id, LoggedView(*view));
  return Wrapped(service::ToJson(*view));
}

// Does not use Update, because the address check has to come between decoding the body and saving
// it.
http::Response ConfigHandler::UpdateNetworkConfig(const http::Request& request) const {
  const auto id = PathID(request);
  if (!id) return InvalidDeviceID();
  auto body = DecodeBody(request.body);
  if (!body) return http::JsonError(400, body.error().message);
  // Tests the address only when the body holds a text under "ip". Without that member, or with a
  // value of another type, the body goes to the service as it is.
  if (const auto ip = body->find("ip");
      ip != body->end() && ip->second.is_string() && !service::IsValidIP(ip->second.as_string())) {
    return http::JsonError(400, "Invalid IP address format");
  }
  if (auto saved = configs_.SaveDeviceConfigs(*id, "net_setting", *body); !saved) {
    return ServiceError(saved.error());
  }
  return Message("Network configuration updated successfully");
}

http::Response ConfigHandler::GetSecurityConfig(const http::Request& request) const {
  const auto id = PathID(request);
  if (!id) return InvalidDeviceID();
  auto view = configs_.GetDeviceConfigs(*id, "security");
  if (!view) {
    // Only the failure is logged. Unlike the network and debug routes, a successful read leaves no
    // copy of the settings in the log, not even a masked one.
    platform::Log("Error getting security config: %v", view.error());
    return ServiceError(view.error());
  }
  return Wrapped(service::ToJson(*view));
}

http::Response ConfigHandler::UpdateSecurityConfig(const http::Request& request) const {
  const auto id = PathID(request);
  if (!id) return InvalidDeviceID();
  auto body = DecodeBody(request.body);
  if (!body) return http::JsonError(400, body.error().message);
  // Same steps as Update, written out so that a failed save is also logged.
  if (auto saved = configs_.SaveDeviceConfigs(*id, "security", *body); !saved) {
    platform::Log("Error updating security config: %v", saved.error());
    return ServiceError(saved.error());
  }
  return Message("Security configuration updated successfully");
}

http::Response ConfigHandler::GetWirelessConfig(const http::Request& request) const {
  const auto id = PathID(request);
  if (!id) return InvalidDeviceID();
  auto view = configs_.GetDeviceConfigs(*id, "wireless");
  if (!view) return ServiceError(view.error());
  // The view is a variant, and get_if gives null when it holds another alternative. A
  // WirelessConfig record gets its own reply form; any other alternative falls through to the
  // general JSON below.
  if (const auto* record = std::get_if<model::WirelessConfig>(&*view)) {
    return Wrapped(WirelessReply(*record));
  }
  return Wrapped(service::ToJson(*view));
}

http::Response ConfigHandler::UpdateWirelessConfig(const http::Request& request) const {
  // Saving needs no special form: the body is handled as a plain key map, as for the other
  // categories.
  return Update(request, "wireless", "Wireless configuration updated successfully");
}

http::Response ConfigHandler::GetSystemConfig(const http::Request& request) const {
  return GetWrapped(request, "system");
}

http::Response ConfigHandler::UpdateSystemConfig(const http::Request& request) const {
  return Update(request, "system", "System configuration updated successfully");
}

http::Response ConfigHandler::GetUpDownConfig(const http::Request& request) const {
  return GetWrapped(request, "up_down");
}

// Same steps as Update, with a log line at each outcome: a body that cannot be decoded, the
// attempt, a failed save and a successful one.
http::Response ConfigHandler::UpdateUpDownConfig(const http::Request& request) const {
  const auto id = PathID(request);
  if (!id) return InvalidDeviceID();
  auto body = DecodeBody(request.body);
  if (!body) {
    platform::Log("Error binding JSON in UpdateUpDownConfig: %v", body.error());
    return http::JsonError(400, body.error().message);
  }
  // Written before the save, so the masked settings are in the log even when the save then fails.
  platform::Log("Updating UP-DOWN config for device %d: %s", *id,
                service::MaskedKeyMapText(*body));
  if (auto saved = configs_.SaveDeviceConfigs(*id, "up_down", *body); !saved) {
    platform::Log("Error updating UP-DOWN config: %v", saved.error());
    return ServiceError(saved.error());
  }
  platform::Log("UP-DOWN config updated successfully for device %d", *id);
  return Message("UP-DOWN configuration updated successfully");
}

http::Response ConfigHandler::GetDebugConfig(const http::Request& request) const {
  const auto id = PathID(request);
  if (!id) return InvalidDeviceID();
  auto view = configs_.GetDeviceConfigs(*id, "debug");
  if (!view) {
    platform::Log("Error getting debug config: %v", view.error());
    return ServiceError(view.error());
  }
  // As in the network route, the log gets the masked text, and the reply is then made from the
  // view itself.
  platform::Log("Debug config for device %d: %s", *id, LoggedView(*view));
  return Wrapped(service::ToJson(*view));
}

http::Response ConfigHandler::UpdateDebugConfig(const http::Request& request) const {
  return Update(request, "debug", "Debug configuration updated successfully");
}

http::Response ConfigHandler::GetDeviceTypeConfig(const http::Request& request) const {
  // The category name here and in the update below must stay the same, so that a read returns what
  // was saved.
  return GetWrapped(request, "device_type");
}

http::Response ConfigHandler::UpdateDeviceTypeConfig(const http::Request& request) const {
  return Update(request, "device_type", "Device type configuration updated successfully");
}

}  // namespace velmora::handler
