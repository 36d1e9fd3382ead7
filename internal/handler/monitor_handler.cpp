/*
 * Serves monitor samples, per-device settings, alerts and a summary over all devices. Single
 * records are bound, stamped with the device id from the path and rendered whole. Long lists go
 * through ListPieces instead, with callbacks that own their list position and time window, because
 * they still run after the handler has returned. A failure while the first piece is being built
 * can still be answered with 500, but a later one only cuts the reply off.
 */
#include "internal/handler/monitor_handler.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "internal/handler/bind_body.h"
#include "internal/handler/list_reply.h"
#include "internal/handler/path_id.h"
#include "internal/record/record_json.h"
#include "internal/text/format.h"
#include "internal/text/json.h"
#include "internal/text/value.h"

namespace velmora::handler {
namespace {

// Only the presence of a status is asked for here; which words are acceptable is left to the
// service.
struct AlertStatusRequest {
  std::string status = {};
  struct Schema;
};
struct AlertStatusRequest::Schema {
  using R = AlertStatusRequest;
  static constexpr std::string_view kRecord = "AlertStatusRequest";
  static constexpr auto kFields = record::Fields<R>(VELMORA_KEY(&R::status, record::kRequired));
};

// The settings a body names, matched as the binder matches its members
// (exactly or in any letter case).
service::MonitorSettingsGiven SettingsGiven(std::string_view body) {
  // All flags start out false, so a body that does not parse or is no object names no setting.
  service::MonitorSettingsGiven given{false, false, false, false};
  const auto parsed = text::ParseJson(body);
  if (!parsed || !parsed->is_object()) return given;
  for (const auto& member : parsed->as_object()) {
    const std::string& name = member.first;
    // Or-ing keeps a flag set once a key has matched, whatever keys follow. The body
    // {"Monitor_Interval":60,"x":1} sets monitor_interval at the first key, and the second leaves
    // it true. Only the key counts: a setting given as null is still named.
    given.enable_monitoring |= text::EqualFold(name, "enable_monitoring");
    given.monitor_interval |= text::EqualFold(name, "monitor_interval");
    given.retention_period |= text::EqualFold(name, "retention_period");
    given.alert_thresholds |= text::EqualFold(name, "alert_thresholds");
  }
  return given;
}

http::Response InvalidMonitorDeviceID() { return http::JsonError(400, "Invalid device ID"); }

// The base's times of a record shown in JSON only never carry a value.
template <class Record>
void ClearBaseTimes(Record& record) {
  // Callers run this after binding, so that whatever a body left in these times is gone before the
  // service sees the record.
  record.base_created_at = {};
  record.base_updated_at = {};
  record.base_deleted_at.reset();
}

// A device's samples or alerts, thousands a day: the list's order is held,
// its text is written page by page as it is sent.
template <class Page>
http::Response NewestFirstReply(db::OrderedIDs list, Page page) {
  // The callback owns the list, and is mutable because each page advances it. ListPage is a
  // std::function, so everything captured here must be copyable. Done is tested after the page was
  // appended, which puts the closing bracket behind the last rows in the same call.
  return ListPieces("[", [list = std::move(list), page](std::string& out) mutable -> Result<bool> {
    if (auto read = page(out, list); !read) return std::unexpected(read.error());
    if (!list.Done()) return true;
    out.push_back(']');
    return false;
  });
}

struct Window {
  platform::Time start;
  platform::Time end;
};

// "start_time" defaults to a day before now, "end_time" to now; the reply to
// a text that is no RFC 3339 time, or nothing when the window is read.
std::optional<http::Response> ReadWindow(const http::Request& request, const platform::Clock& clock,
                                         Window& window) {
  // The clock is read once, so the two defaults lie exactly 24 hours apart. With the clock at
  // 10:00 and only a start_time of 08:00 the same day given, the window runs from 08:00 to 10:00.
  const platform::Time now = clock.Now();
  window = {now.Add(-std::chrono::hours(24)), now};
  // An empty value counts as not given and keeps the default.
  if (const std::string start = request.Query("start_time"); !start.empty()) {
    const auto parsed = platform::ParseJsonTime(start);
    if (!parsed) return http::JsonError(400, "Invalid start time");
    window.start = *parsed;
  }
  if (const std::string end = request.Query("end_time"); !end.empty()) {
    const auto parsed = platform::ParseJsonTime(end);
    if (!parsed) return http::JsonError(400, "Invalid end time");
    window.end = *parsed;
  }
  return std::nullopt;
}

}  // namespace

http::Response MonitorHandler::GetMonitorData(const http::Request& request) const {
  const auto id = PathID(request);
  if (!id) return InvalidMonitorDeviceID();
  Window window;
  if (auto refused = ReadWindow(request, monitor_service_.clock(), window)) return *refused;
  // This settles which samples are listed and in what order; their text is only produced page by
  // page below. A failure here can still be answered with 500, since nothing has been sent.
  auto samples = monitor_service_.ListMonitorData(*id, window.start, window.end);
  if (!samples) return http::JsonError(500, samples.error().message);
  return NewestFirstReply(std::move(*samples),
                          [this](std::string& out, db::OrderedIDs& list) {
                            // Called while the reply is going out, so the handler and its service
                            // must still exist then.
                            return monitor_service_.AppendMonitorDataJsonPage(out, list);
                          });
}

http::Response MonitorHandler::AddMonitorData(const http::Request& request) const {
  const auto id = PathID(request);
  if (!id) return InvalidMonitorDeviceID();
  model::MonitorData sample;
  if (auto refused = RefuseUnboundBody(request.body, sample)) return *refused;
  ClearBaseTimes(sample);
  // Set after binding, so the path wins: a body naming device 9 that is posted to device 7 is
  // stored under 7.
  sample.device_id = *id;
  // The sample is stored before its thresholds are checked, and a sample that could not be stored
  // is not checked.
  if (auto added = monitor_service_.AddMonitorData(sample); !added) {
    return http::JsonError(500, added.error().message);
  }
  // The sample stays stored when the check fails; the failure is still answered.
  if (auto checked = monitor_service_.CheckThresholds(sample); !checked) {
    return http::JsonError(500, checked.error().message);
  }
  return http::Json(201, record::ToJson(sample));
}

http::Response MonitorHandler::GetMonitorConfig(const http::Request& request) const {
  const auto id = PathID(request);
  if (!id) return InvalidMonitorDeviceID();
  auto config = monitor_service_.GetMonitorConfig(*id);
  if (!config) return http::JsonError(500, config.error().message);
  return http::Json(200, record::ToJson(*config));
}

http::Response MonitorHandler::UpdateMonitorConfig(const http::Request& request) const {
  const auto id = PathID(request);
  if (!id) return InvalidMonitorDeviceID();
  model::MonitorConfig config;
  if (auto refused = RefuseUnboundBody(request.body, config)) return *refused;
  ClearBaseTimes(config);
  config.device_id = *id;
  // The body is read a second time because the bound record alone does not show which settings
  // were named. For {"monitor_interval":60} only that flag is true and the other three are false,
  // which lets the service tell given settings from left-out ones.
  if (auto saved = monitor_service_.UpdateMonitorConfig(config, SettingsGiven(request.body));
      !saved) {
    return http::JsonError(500, saved.error().message);
  }
  return http::Json(200, record::ToJson(config));
}

http::Response MonitorHandler::GetAlerts(const http::Request& request) const {
  const auto id = PathID(request);
  if (!id) return InvalidMonitorDeviceID();
  // Without a status query the service receives an empty text.
  auto alerts = monitor_service_.ListAlerts(*id, request.Query("status"));
  if (!alerts) return http::JsonError(500, alerts.error().message);
  return NewestFirstReply(std::move(*alerts),
                          [this](std::string& out, db::OrderedIDs& list) {
                            return monitor_service_.AppendAlertsJsonPage(out, list);
                          });
}

http::Response MonitorHandler::UpdateAlertStatus(const http::Request& request) const {
  const auto id = PathID(request);
  // The path id names an alert on this route, not a device, hence a refusal text of its own.
  if (!id) return http::JsonError(400, "Invalid alert ID");
  AlertStatusRequest body;
  if (auto refused = RefuseUnboundBody(request.body, body)) return *refused;
  if (auto updated = monitor_service_.UpdateAlertStatus(*id, body.status); !updated) {
    return http::JsonError(500, updated.error().message);
  }
  return http::Json(200,
                    text::JsonObject().Add("message", "Alert status updated successfully").str());
}

http::Response MonitorHandler::GetAllDevicesMonitorData(const http::Request& request) const {
  // One line per device, thousands of them: written page by page as sent.
  db::PageCursor cursor;
  // Read before the window, so a failing store is answered with 500 even when the times are
  // malformed too. The cursor is copied into the callback afterwards and so continues behind this
  // page.
  auto first = monitor_service_.GetAllDevicesPage(cursor);
  if (!first) return http::JsonError(500, first.error().message);
  Window window;
  if (auto refused = ReadWindow(request, monitor_service_.clock(), window)) return *refused;
  return ListPieces(
      R"({"devices":[)",
      [this, window, cursor, devices = std::move(*first),
       total = std::uint64_t{0}](std::string& out) mutable -> Result<bool> {
        // The first call finds the devices fetched above and skips this. Later calls arrive with
        // an empty vector and fetch the next page, unless the cursor is already done.
        if (devices.empty() && !cursor.done) {
          auto page = monitor_service_.GetAllDevicesPage(cursor);
          if (!page) return std::unexpected(page.error());
          devices = std::move(*page);
        }
        for (const model::Device& device : devices) {
          // The running total doubles as the comma test and spans pages. With pages of two and one
          // devices it is 0 before the first, so no comma, then 1 and 2, and it ends at 3.
          if (total++ > 0) out.push_back(',');
          record::AppendJson(out, monitor_service_.SummarizeDevice(device, window.start, window.end));
        }
        // Emptying the vector is what makes the next call fetch a page; otherwise the same devices
        // would be written again.
        devices.clear();
        if (!cursor.done) return true;
        // The total is known only after the last device, so it closes the text:
        // {"devices":[...],"period":{...},"total":3}.
        out += R"(],"period":)";
        out += text::JsonObject()
                   .Add("end_time", platform::JsonText(window.end))
                   .Add("start_time", platform::JsonText(window.start))
                   .str();
        out += R"(,"total":)";
        text::AppendJsonInteger(out, total);
        out.push_back('}');
        return false;
      });
}

}  // namespace velmora::handler
