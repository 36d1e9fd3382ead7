/*
 * Exposes radio quality monitoring over HTTP: the stored configuration of each monitoring node,
 * the switch that starts or stops its monitoring, and the reports gathered. Whether monitoring is
 * active and whether a configuration is enabled are asked of the service separately. Plain start
 * and stop touch only the first, while enable and disable load the configuration, change its flag,
 * save it and also start or stop monitoring. Replies are built whole, and service failures go out
 * as 500 with a text naming the step that failed.
 */
#include "internal/handler/radio_quality_handler.h"

#include <chrono>
#include <optional>
#include <string>

#include "internal/handler/path_id.h"
#include "internal/record/bind.h"
#include "internal/record/record_json.h"
#include "internal/text/format.h"
#include "internal/text/json.h"

namespace velmora::handler {
namespace {

// Applies when the query gives no usable limit.
constexpr std::int64_t kRadioReportLimit = 10;

http::Response RadioInvalidNodeID() { return http::JsonError(400, "Invalid node_id"); }

// Puts the failed step before the cause, as in "Failed to get config: " followed by the error's
// text.
http::Response RadioFailure(std::string_view context, const Error& error) {
  return http::JsonError(500, text::Format("%s: %v", context, error));
}

http::Response RadioMessage(std::string_view message) {
  return http::Json(200, text::JsonObject().Add("message", message).str());
}

// Renders the object it is given and does not read it back from the service, so callers pass the
// one they have just saved.
http::Response RadioConfigAndMessage(const model::RadioQualityMonitorConfig& config,
                                std::string_view message) {
  return http::Json(
      200, text::JsonObject().Add("config", record::AsJson(config)).Add("message", message).str());
}

// A report window's end: the query's value when given, else `fallback` (now or
// 24 hours ago) written with whole seconds and read back like a given value.
std::optional<platform::Time> RadioWindowTime(const http::Request& request, std::string_view name,
                                         std::chrono::hours back) {
  // Presence decides here, not content: "start_time=" with nothing behind it is parsed, is no time
  // and gets refused, where ReadWindow of the monitor routes would take its default.
  if (request.HasQuery(name)) return platform::ParseJsonTime(request.Query(name));
  const platform::Time fallback = platform::Time::Now().Add(-back);
  // Dropping the fraction gives the default the form of a typed-in time. At 10:15:30.75 with 24
  // hours back it becomes 10:15:30 of the day before. The offset is kept, so the text in the reply
  // shows the same zone as the clock.
  return platform::ParseJsonTime(platform::JsonText(
      platform::Time::FromUnix(fallback.unix_seconds(), 0, fallback.offset_seconds())));
}

}  // namespace

http::Response RadioQualityHandler::CreateOrUpdateMonitorConfig(
    const http::Request& request) const {
  model::RadioQualityMonitorConfig config;
  // Bound directly and not through RefuseUnboundBody, which gives this route its own "Invalid
  // request" text.
  if (auto bound = record::BindJson(request.body, config); !bound) {
    return http::JsonError(400, text::Format("Invalid request: %v", bound.error()));
  }
  // Zero is not accepted as a node id, so a body giving 0 explicitly gets this same answer.
  if (config.monitor_node_id == 0) return http::JsonError(400, "monitor_node_id is required");
  // On this route the interval is required; the service's default of 5 is for
  // its other callers.
  if (config.monitor_interval < 1 || config.monitor_interval > 60) {
    // Both bounds are included: 1 and 60 pass, 0 and 61 end here.
    return http::JsonError(400, "monitor_interval must be between 1 and 60 seconds");
  }
  // This handler only saves. It issues no start or stop, even when the enabled flag in the body
  // has changed.
  if (auto saved = radio_quality_service_.CreateOrUpdateMonitorConfig(config); !saved) {
    return RadioFailure("Failed to save config", saved.error());
  }
  return RadioConfigAndMessage(config, "Monitor config saved successfully");
}

http::Response RadioQualityHandler::GetMonitorConfig(const http::Request& request) const {
  const auto node = PathID(request, "node_id");
  if (!node) return RadioInvalidNodeID();
  auto config = radio_quality_service_.GetMonitorConfig(*node);
  if (!config) return RadioFailure("Failed to get config", config.error());
  return http::Json(200, text::JsonObject().Add("config", record::AsJson(*config)).str());
}

http::Response RadioQualityHandler::StartMonitoring(const http::Request& request) const {
  const auto node = PathID(request, "node_id");
  if (!node) return RadioInvalidNodeID();
  // The enabled flag is neither checked nor set by this handler; EnableMonitoring is the route
  // that does both steps.
  if (auto started = radio_quality_service_.StartMonitoring(*node); !started) {
    return RadioFailure("Failed to start monitoring", started.error());
  }
  return RadioMessage(text::Format("Monitoring started for node %d", *node));
}

http::Response RadioQualityHandler::StopMonitoring(const http::Request& request) const {
  const auto node = PathID(request, "node_id");
  if (!node) return RadioInvalidNodeID();
  if (auto stopped = radio_quality_service_.StopMonitoring(*node); !stopped) {
    return RadioFailure("Failed to stop monitoring", stopped.error());
  }
  return RadioMessage(text::Format("Monitoring stopped for node %d", *node));
}

http::Response RadioQualityHandler::EnableMonitoring(const http::Request& request) const {
  const auto node = PathID(request, "node_id");
  if (!node) return RadioInvalidNodeID();
  // The configuration is loaded first so that saving it back changes the flag alone and keeps the
  // other settings.
  auto config = radio_quality_service_.GetMonitorConfig(*node);
  if (!config) return RadioFailure("Failed to get config", config.error());
  config->enabled = true;
  if (auto saved = radio_quality_service_.CreateOrUpdateMonitorConfig(*config); !saved) {
    return RadioFailure("Failed to update config", saved.error());
  }
  // Starting comes after the save. If it fails, the reply is 500 but the flag has already been
  // saved as enabled, so a client may find the node enabled and not active.
  if (auto started = radio_quality_service_.StartMonitoring(*node); !started) {
    return RadioFailure("Failed to start monitoring", started.error());
  }
  return RadioConfigAndMessage(*config, text::Format("Monitoring enabled and started for node %d", *node));
}

http::Response RadioQualityHandler::DisableMonitoring(const http::Request& request) const {
  const auto node = PathID(request, "node_id");
  if (!node) return RadioInvalidNodeID();
  // Stopping is requested only when monitoring is active, so disabling an idle node goes straight
  // on to its configuration. It comes before the save: when the stop fails, the handler returns
  // with the flag unchanged.
  if (radio_quality_service_.IsMonitoringActive(*node)) {
    if (auto stopped = radio_quality_service_.StopMonitoring(*node); !stopped) {
      return RadioFailure("Failed to stop monitoring", stopped.error());
    }
  }
  // From here on a failure answers 500 although monitoring may already have been stopped above.
  auto config = radio_quality_service_.GetMonitorConfig(*node);
  if (!config) return RadioFailure("Failed to get config", config.error());
  config->enabled = false;
  if (auto saved = radio_quality_service_.CreateOrUpdateMonitorConfig(*config); !saved) {
    return RadioFailure("Failed to update config", saved.error());
  }
  return RadioConfigAndMessage(*config, text::Format("Monitoring disabled for node %d", *node));
}

http::Response RadioQualityHandler::GetMonitoringStatus(const http::Request& request) const {
  const auto node = PathID(request, "node_id");
  if (!node) return RadioInvalidNodeID();
  // Active is the service's answer about the running monitoring, while enabled below is the stored
  // flag. The reply carries both, because either can be changed without the other.
  const bool active = radio_quality_service_.IsMonitoringActive(*node);
  auto config = radio_quality_service_.GetMonitorConfig(*node);
  if (!config) return RadioFailure("Failed to get config", config.error());
  return http::Json(200, text::JsonObject()
                             .Add("active", active)
                             .Add("config", record::AsJson(*config))
                             .Add("enabled", config->enabled)
                             .Add("interval", config->monitor_interval)
                             .Add("node_id", *node)
                             .str());
}

http::Response RadioQualityHandler::GetRecentReports(const http::Request& request) const {
  const auto node = PathID(request, "node_id");
  if (!node) return RadioInvalidNodeID();
  std::int64_t limit = kRadioReportLimit;
  // A limit that is missing, not a number, zero or negative is ignored and not refused. "25" gives
  // 25, while "abc", "0" and "-3" all give 10.
  if (const auto given = text::ParseInt64(request.Query("limit")); given && *given > 0) {
    limit = *given;
  }
  auto reports = radio_quality_service_.GetRecentReports(*node, limit);
  if (!reports) return RadioFailure("Failed to get reports", reports.error());
  return http::Json(200, text::JsonObject()
                             .Add("count", reports->size())
                             .Add("reports", record::AsJson(*reports))
                             .str());
}

http::Response RadioQualityHandler::GetReportsByTargetNode(const http::Request& request) const {
  const auto node = PathID(request, "node_id");
  if (!node) return RadioInvalidNodeID();
  const auto target = PathID(request, "target_id");
  if (!target) return http::JsonError(400, "Invalid target_id");
  // Checked in the order node, target, start, end, and the first bad value decides the reply.
  const auto start = RadioWindowTime(request, "start_time", std::chrono::hours(24));
  if (!start) return http::JsonError(400, "Invalid start_time format");
  // Zero hours back means now. Each default reads the clock for itself, so the two ends can lie
  // slightly more than 24 hours apart when a second passes between the calls.
  const auto end = RadioWindowTime(request, "end_time", std::chrono::hours(0));
  if (!end) return http::JsonError(400, "Invalid end_time format");
  auto reports = radio_quality_service_.GetReportsByTargetNode(*node, *target, *start, *end);
  if (!reports) return RadioFailure("Failed to get reports", reports.error());
  // The window is echoed as it was used, which shows a client the defaults it got.
  return http::Json(200, text::JsonObject()
                             .Add("count", reports->size())
                             .Add("end_time", platform::JsonText(*end))
                             .Add("monitor_node_id", *node)
                             .Add("reports", record::AsJson(*reports))
                             .Add("start_time", platform::JsonText(*start))
                             .Add("target_node_id", *target)
                             .str());
}

http::Response RadioQualityHandler::GetAllMonitorConfigs(const http::Request&) const {
  auto configs = radio_quality_service_.GetAllMonitorConfigs();
  if (!configs) return RadioFailure("Failed to get configs", configs.error());
  // With no configurations the reply holds null and a count of 0, not an empty array; the loop
  // below would produce "[]".
  if (configs->empty()) {
    return http::Json(200, text::JsonObject().AddNull("configs").Add("count", 0).str());
  }
  // Each element: the record's keys, then "active".
  std::string list = "[";
  for (const auto& config : *configs) {
    // The list holds just its opening bracket before the first element, so a length above 1 means
    // a comma is due.
    if (list.size() > 1) list.push_back(',');
    std::string element = record::ToJson(config);
    // Removes the record's closing brace so that one more key fits in: {"a":1} becomes {"a":1 and
    // then {"a":1,"active":true}. The comma added next relies on the record having at least one
    // key.
    element.pop_back();
    element += ",\"active\":";
    // Asked once for each configuration, so the cost of this reply grows with their number.
    element += radio_quality_service_.IsMonitoringActive(config.monitor_node_id) ? "true" : "false";
    element.push_back('}');
    list += element;
  }
  list.push_back(']');
  // The list is already JSON text and is wrapped as RawJson, so that it goes in as an array and
  // not as a quoted string.
  return http::Json(200, text::JsonObject()
                             .Add("configs", text::RawJson{list})
                             .Add("count", configs->size())
                             .str());
}

}  // namespace velmora::handler
