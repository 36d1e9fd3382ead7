// The ping status checks of one device and of all devices.
#include "internal/handler/device_handler.h"
#include "internal/handler/path_id.h"
#include "internal/platform/time.h"
#include "internal/text/json.h"

namespace velmora::handler {
namespace {

// The record's keys in their order; "error" only when the check failed.
std::string StatusRecordJson(const service::DeviceStatusRecord& record) {
  text::JsonObject object;
  object.Add("device_id", record.device_id)
      .Add("ip", record.ip)
      .Add("name", record.name)
      .Add("status", record.status)
      .Add("last_seen", platform::JsonText(record.last_seen));
  // An empty error text is the mark of a check that worked, so the key's presence alone tells a
  // client that the check failed.
  if (!record.error.empty()) object.Add("error", record.error);
  return object.str();
}

}  // namespace

http::Response DeviceHandler::CheckDeviceStatus(const http::Request& request) const {
  const auto id = PathID(request);
  if (!id) return InvalidDeviceID();
  // Needed for more than the 404: the check below takes only the id and returns only a status, so
  // the reply's address comes from this record.
  const auto device = FindDevice(*id);
  if (!device) return DeviceNotFound();
  auto status = status_checks_.CheckDeviceStatus(*id);
  if (!status) return http::JsonError(500, status.error().message);
  // Read after the check has returned, so the stamp is the time of this check, whatever status it
  // found, and not a stored value.
  const platform::Time checked = device_comm_service_.clock().Now();
  return http::Json(200, text::JsonObject()
                             .Add("device_id", device->id)
                             .Add("ip", device->ip)
                             .Add("last_seen", platform::JsonText(checked))
                             .Add("status", *status)
                             .str());
}

http::Response DeviceHandler::CheckAllDevicesStatus(const http::Request&) const {
  auto sweep = status_checks_.CheckAllDevicesStatus();
  // Reached only when the sweep as a whole fails; one device's failed check travels in that
  // record's "error" and leaves the reply at 200.
  if (!sweep) return http::JsonError(500, sweep.error().message);
  text::JsonArray records;
  for (const service::DeviceStatusRecord& record : sweep->records) {
    // The record is already JSON text, so it is added raw; added as a string it would be quoted.
    records.PushRaw(StatusRecordJson(record));
  }
  // The counts are the sweep's own and are not recounted from the records here.
  return http::Json(200, text::JsonObject()
                             .Add("checked_at", platform::JsonText(sweep->checked_at))
                             .Add("devices", records)
                             .Add("offline", sweep->offline)
                             .Add("online", sweep->online)
                             .Add("total", sweep->total)
                             .Add("unknown", sweep->unknown)
                             .str());
}

}  // namespace velmora::handler
