/*
 * Creates, lists, reads, changes and deletes device records, and serves their journal and
 * statistics. A request body is bound into a local record whose Schema names its JSON keys, then
 * checked, then handed to the device service, whose error text becomes the reply when a step
 * fails. The device list, and the journal for any limit but zero, are sent in pieces: a callback
 * appends one page of rows per call and a cursor keeps the place between calls. Those callbacks
 * hold the handler's pointer, so the handler must outlive the replies it starts.
 */
#include "internal/handler/device_handler.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "internal/db/record.h"
#include "internal/handler/device_handler_rules.h"
#include "internal/handler/list_reply.h"
#include "internal/handler/path_id.h"
#include "internal/platform/log.h"
#include "internal/record/record_json.h"
#include "internal/service/config/sync.h"
#include "internal/service/devicecomm/at_transport.h"
#include "internal/service/devicecomm/board_type.h"
#include "internal/service/devicecomm/key_mask.h"
#include "internal/text/format.h"
#include "internal/text/json.h"

namespace velmora::handler {
namespace {

struct CreateDeviceRequest {
  std::string node_id = {};
  std::string name = {};
  std::string type = {};
  std::string board_type = {};
  std::string ip = {};
  std::string location = {};
  std::string description = {};
  struct Schema;
};
// Binding fails without the four required keys. The other three may be absent and then stay empty,
// which is why an empty address passes CreateDevice without a check.
struct CreateDeviceRequest::Schema {
  using R = CreateDeviceRequest;
  static constexpr std::string_view kRecord = "CreateDeviceRequest";
  static constexpr auto kFields = record::Fields<R>(
      VELMORA_KEY(&R::node_id, record::kRequired),
      VELMORA_KEY(&R::name, record::kRequired),
      VELMORA_KEY(&R::type, record::kRequired),
      VELMORA_KEY(&R::board_type, record::kRequired),
      VELMORA_KEY(&R::ip),
      VELMORA_KEY(&R::location),
      VELMORA_KEY(&R::description));
};

struct UpdateDeviceRequest {
  std::string node_id = {};
  std::string name = {};
  std::string type = {};
  std::string ip = {};
  std::string location = {};
  std::string description = {};
  struct Schema;
};
// No key is required, and an absent one stays empty, so the service cannot tell an absent key from
// an empty text. The board type is not among the keys: this route does not pass one on.
struct UpdateDeviceRequest::Schema {
  using R = UpdateDeviceRequest;
  static constexpr std::string_view kRecord = "UpdateDeviceRequest";
  static constexpr auto kFields = record::Fields<R>(
      VELMORA_KEY(&R::node_id),
      VELMORA_KEY(&R::name),
      VELMORA_KEY(&R::type),
      VELMORA_KEY(&R::ip),
      VELMORA_KEY(&R::location),
      VELMORA_KEY(&R::description));
};

struct StatusRequest {
  std::string status = {};
  struct Schema;
};
struct StatusRequest::Schema {
  using R = StatusRequest;
  static constexpr std::string_view kRecord = "DeviceStatusRequest";
  static constexpr auto kFields = record::Fields<R>(VELMORA_KEY(&R::status, record::kRequired));
};

constexpr std::string_view kNodeIDExists = "Node ID already exists";
// Stands in for a limit that is not a number. GetDeviceLogs spells the same value as the text "50"
// for an absent limit, so the two must be changed together.
constexpr std::int64_t kDefaultLogLimit = 50;

}  // namespace

http::Response DeviceHandler::CreateDevice(const http::Request& request) const {
  CreateDeviceRequest body;
  if (auto error = BindBody(request.body, body)) {
    return http::JsonError(400, *error);
  }
  // Empty means that no address was given, which is accepted; any other text must pass the address
  // check before it is stored.
  if (!body.ip.empty()) {
    if (auto error = IPAddressError(body.ip)) return http::JsonError(400, *error);
  }
  // Advisory: the unique index on node_id is the guarantee.
  if (device_service_.GetDeviceByNodeID(body.node_id)) return http::JsonError(400, kNodeIDExists);

  // The body's texts are moved out here, so nothing below may read the body again; the checks on
  // its address and node id have to come first.
  model::Device device;
  device.node_id = std::move(body.node_id);
  device.name = std::move(body.name);
  device.type = std::move(body.type);
  device.board_type = std::move(body.board_type);
  device.ip = std::move(body.ip);
  device.location = std::move(body.location);
  device.description = std::move(body.description);
  // The starting status is fixed here, since the request has no key for it.
  device.status = "Offline";
  // The device is handed over before it has an id of its own from this method; the journal entry
  // and the reply read device.id afterwards, so they must stay behind this call.
  if (auto created = device_service_.CreateDevice(device); !created) {
    return http::JsonError(500, created.error().message);
  }
  (void)device_service_.AddJournalEntry(device.id, "create", "Device created");
  return http::Json(200, text::JsonObject()
                             .Add("device", record::AsJson(device))
                             .Add("message", "Device created successfully")
                             .str());
}

http::Response DeviceHandler::GetDevices(const http::Request&) const {
  // Written from the rows page by page as it is sent: a list of thousands of
  // devices is megabytes, and many may be asked for at once. A short list is
  // one piece, written into the room of an earlier one.
  return ListPieces(R"({"devices":[)",
                    RecordPages(
                        [this](std::string& out, db::PageCursor& cursor) {
                          // Runs while the reply is being sent, after GetDevices has returned, so
                          // it may capture the handler but no local of this method. RecordPages
                          // owns the cursor and adds the closing text after the last page.
                          return device_service_.AppendDevicesJsonPage(out, cursor);
                        },
                        "]}"),
                    list_texts_);
}

http::Response DeviceHandler::GetDevice(const http::Request& request) const {
  const auto id = PathID(request);
  if (!id) return InvalidDeviceID();
  const auto device = FindDevice(*id);
  if (!device) return DeviceNotFound();
  return http::Json(200, text::JsonObject().Add("device", record::AsJson(*device)).str());
}

http::Response DeviceHandler::UpdateDevice(const http::Request& request) const {
  const auto id = PathID(request);
  if (!id) return InvalidDeviceID();
  UpdateDeviceRequest body;
  if (auto error = BindBody(request.body, body)) {
    return http::JsonError(400, *error);
  }
  if (!body.ip.empty()) {
    if (auto error = IPAddressError(body.ip)) return http::JsonError(400, *error);
  }
  // Not const, unlike in GetDevice: the service is given this very record, and the reply below
  // renders it after the call.
  auto device = FindDevice(*id);
  if (!device) return DeviceNotFound();

  if (auto updated = device_service_.UpdateDeviceFields(
          *device, {.node_id = std::move(body.node_id),
                    .name = std::move(body.name),
                    .type = std::move(body.type),
                    .ip = std::move(body.ip),
                    .location = std::move(body.location),
                    .description = std::move(body.description)});
      !updated) {
    // A conflict is something the caller can mend by sending other values, hence 400; every other
    // failure is 500.
    const int status = updated.error().code == ErrorCode::kConflict ? 400 : 500;
    return http::JsonError(status, updated.error().message);
  }
  (void)device_service_.AddJournalEntry(device->id, "update", "Device updated");
  return http::Json(200, text::JsonObject()
                             .Add("device", record::AsJson(*device))
                             .Add("message", "Device updated successfully")
                             .str());
}

http::Response DeviceHandler::DeleteDevice(const http::Request& request) const {
  const auto id = PathID(request);
  if (!id) return InvalidDeviceID();
  // The lookup serves only to tell an unknown id (404) from a delete that failed (500). No journal
  // entry follows the delete.
  if (!FindDevice(*id)) return DeviceNotFound();
  if (auto deleted = device_service_.DeleteDevice(*id); !deleted) {
    return http::JsonError(500, deleted.error().message);
  }
  return DeviceMessage("Device deleted successfully");
}

http::Response DeviceHandler::UpdateDeviceStatus(const http::Request& request) const {
  const auto id = PathID(request);
  if (!id) return InvalidDeviceID();
  StatusRequest body;
  if (auto error = BindBody(request.body, body)) return http::JsonError(400, *error);
  const std::string& status = body.status;
  // No lookup of its own: a missing device is the service's "device not found".
  if (auto updated = device_service_.UpdateDeviceStatus(*id, status); !updated) {
    // Every failure ends here as 500, so an unknown id gets that status and not the 404 of the
    // routes that call FindDevice.
    return http::JsonError(500, updated.error().message);
  }
  return DeviceMessage("Device status updated successfully");
}

http::Response DeviceHandler::GetDeviceLogs(const http::Request& request) const {
  const auto id = PathID(request);
  if (!id) return InvalidDeviceID();
  // An absent limit and an unreadable one both come to 50: no parameter gives "50", and "abc"
  // fails to parse and takes the default. "0" and "-1" parse and keep their own meanings below.
  const std::string limit_text = request.HasQuery("limit") ? request.Query("limit") : "50";
  const std::int64_t limit = text::ParseInt64(limit_text).value_or(kDefaultLogLimit);
  // Zero is left to the service and answered in one go, because in the paged path a count of 0
  // means that nothing is left to send.
  if (limit == 0) {
    auto logs = device_service_.GetDeviceLogs(*id, limit);
    if (!logs) return http::JsonError(500, logs.error().message);
    return http::Json(200, text::JsonObject().Add("logs", record::AsJson(*logs)).str());
  }
  // A negative limit asks for the whole journal, thousands of entries: it is
  // written page by page as it is sent.
  return ListPieces(
      R"({"logs":[)",
      [this, device_id = *id, left = limit, cursor = db::PageCursor{}](
          std::string& out) mutable -> Result<bool> {
        // Each page asks for the smaller of a full page and what is left. Were a page 50 rows, a
        // limit of 120 would ask for 50, 50 and 20. A negative count asks for full pages
        // throughout.
        const std::int64_t rows = left < 0 ? db::kPageRows : std::min(left, db::kPageRows);
        auto page = device_service_.AppendDeviceLogsJsonPage(device_id, rows, out, cursor);
        if (!page) return std::unexpected(page.error());
        // Lowered by the rows asked for, not by those delivered: a journal shorter than the limit
        // is ended by cursor.done instead. A negative count is never lowered, so for it the cursor
        // alone ends the list.
        if (left > 0) left -= rows;
        if (left != 0 && !cursor.done) return true;
        // The closing text goes into the same piece as the last rows, and false says that no piece
        // follows. A page that added no rows is closed in the same way.
        out += "]}";
        return false;
      });
}

http::Response DeviceHandler::GetDeviceStats(const http::Request&) const {
  auto stats = device_service_.GetDeviceStats();
  if (!stats) return http::JsonError(500, stats.error().message);
  text::JsonObject counts;
  // Names and order come from the service's result, so a statistic added there appears in the
  // reply without a change here.
  for (const auto& [name, count] : *stats) counts.Add(name, count);
  return http::Json(200, text::JsonObject().Add("stats", counts).str());
}

}  // namespace velmora::handler
