/*
 * Answers the adapter routes as JSON. The health and operations replies are built here and stamped
 * with the service's own clock. A message is parsed first, given a timestamp if it has none, and
 * then handed to the service, whose reply record becomes the body.
 */
#include "internal/handler/adapter_handler.h"

#include <string>

#include "internal/model/adapter.h"
#include "internal/text/json.h"

namespace velmora::handler {
namespace {

// RFC 3339 at whole seconds with the zone offset: the JSON time form without
// its fraction.
std::string WholeSecondsText(const platform::Time& time) {
  // With a fraction, 08:00:05.123+08:00 becomes 08:00:05+08:00: the dot and the digits after it
  // go, and the scan stops at the zone sign. Text without a dot is returned as it is.
  std::string text = platform::JsonText(time);
  const std::size_t dot = text.find('.');
  if (dot == std::string::npos) return text;
  std::size_t end = dot + 1;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  return text.erase(dot, end - dot);
}

}  // namespace

http::Response AdapterHandler::GetHealth(const http::Request&) const {
  return http::Json(200, text::JsonObject()
                             .Add("message", "Adapter service is healthy")
                             .Add("success", true)
                             .Add("timestamp", platform::JsonText(adapter_.clock().Now()))
                             .str());
}

http::Response AdapterHandler::GetSupportedOperations(const http::Request&) const {
  text::JsonArray operations;
  // The list comes from a static function, so it does not depend on the adapter instance; only the
  // timestamp below does.
  for (const auto& listed : service::AdapterService::ListedOperations()) {
    operations.Push(text::JsonObject()
                        .Add("description", listed.description)
                        .Add("operation", listed.operation));
  }
  return http::Json(200, text::JsonObject()
                             .Add("operations", operations)
                             .Add("success", true)
                             .Add("timestamp", platform::JsonText(adapter_.clock().Now()))
                             .str());
}

http::Response AdapterHandler::ProcessMessage(const http::Request& request) const {
  auto message = service::ReadAdapterMessage(request.body);
  if (!message) {
    return http::Json(400, text::JsonObject()
                               .Add("error", "消息格式错误: " + message.error().message)
                               .Add("success", false)
                               .str());
  }
  // Filled in before the service sees the message; a timestamp sent by the caller is kept
  // unchanged.
  if (message->message.timestamp.empty()) {
    message->message.timestamp = WholeSecondsText(adapter_.clock().Now());
  }
  // The message is moved out here and must not be read afterwards. The status is 200 whatever the
  // reply record says, so a client has to look into the body to learn the outcome.
  return http::Json(200, model::ToJson(adapter_.ProcessMessage(std::move(*message))));
}

}  // namespace velmora::handler
