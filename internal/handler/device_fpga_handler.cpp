// Health information, fetched from the device's own service, and the FPGA
// board routes over the device communication service.
#include <algorithm>
#include <cstring>
#include <utility>

#include "internal/handler/device_handler.h"
#include "internal/handler/device_handler_rules.h"
#include "internal/handler/path_id.h"
#include "internal/http/multipart.h"
#include "internal/platform/http_client.h"
#include "internal/service/devicecomm/ping_status.h"
#include "internal/text/format.h"
#include "internal/text/json.h"
#include "internal/text/value.h"

namespace velmora::handler {
namespace {

// The health reply is read whole into memory and copied into the answer.
constexpr std::size_t kMaxHealthBodyBytes = std::size_t{1} << 20;
constexpr std::int64_t kDefaultDiscoveryMs = 2000;
// One request holds a worker and a socket for the whole wait.
constexpr std::int64_t kMaxDiscoveryMs = 60000;

http::Response HealthFailure(std::string_view cause) {
  return http::JsonError(500, "Failed to get health info: " + std::string(cause));
}

http::Response FPGAFailure(const Error& error) { return http::JsonError(502, error.message); }

http::Response FPGAResult(std::string_view result) {
  return http::Json(200, text::JsonObject().Add("result", result).str());
}

// The configuration body as a key map, refused the way bound records are: an
// empty body is "EOF", one that is not JSON the reader's message. JSON null
// stands for an empty object.
Result<text::Value::Object> FPGAConfigBody(std::string_view body) {
  if (text::Trim(body).empty()) return Fail("EOF", ErrorCode::kInvalid);
  auto value = text::ParseJsonWithReason(body);
  if (!value) return std::unexpected(value.error());
  if (value->is_null()) return text::Value::Object{};
  if (!value->is_object()) return Fail("request body must be a JSON object", ErrorCode::kInvalid);
  return std::move(value->as_object());
}

}  // namespace

std::chrono::milliseconds DeviceHandler::DiscoveryTimeout(std::string_view text) {
  const auto value = text::ParseInt64(text);
  if (!value || *value <= 0) return std::chrono::milliseconds(kDefaultDiscoveryMs);
  return std::chrono::milliseconds(std::min(*value, kMaxDiscoveryMs));
}

http::Response DeviceHandler::GetDeviceHealthInfo(const http::Request& request) const {
  const auto id = PathID(request);
  if (!id) return InvalidDeviceID();
  const auto device = FindDevice(*id);
  if (!device) return DeviceNotFound();
  if (device->ip.empty()) return http::JsonError(400, "Device IP not available");
  // The stored text goes into the URL: anything but a bare address could
  // carry a path, a user or a host of its own.
  if (!service::IsPlainIPv4(device->ip)) {
    return HealthFailure(text::Format(
        "device IP address %q is not a dotted-quad IPv4 address", device->ip));
  }

  // The board's service turn: requests to a board that does not answer wait
  // for it without holding a worker each, and past its bounds are refused.
  auto turn = device_comm_service_.turns().Take(device->ip, options_.health_timeout,
                                                service::TurnKind::kService);
  if (!turn) return HealthFailure(turn.error().message);
  const std::string url =
      text::Format("http://%s:%d/getHealthInfo", device->ip, options_.health_port);
  // Only a failure up to the answer's header block is a failure to get the
  // health information; the status decides before the body is read.
  const platform::HttpClient client({.timeout = options_.health_timeout,
                                     .max_body_bytes = kMaxHealthBodyBytes,
                                     .status_before_body = true});
  auto reply = client.Get(url);
  if (!reply) return HealthFailure(reply.error().message);
  if (reply->status != 200) {
    return http::JsonError(502, text::Format("Device returned status: %d", reply->status));
  }
  if (reply->body_over_limit || reply->body_failed) {
    return http::JsonError(500, "Failed to read response body");
  }
  auto parsed = text::ParseJson(reply->body);
  if (!parsed || !(parsed->is_object() || parsed->is_null())) {
    return http::JsonError(500, "Failed to parse JSON response");
  }
  // Written out again: keys sorted, numbers as doubles in their shortest form.
  return http::Json(200, text::ToJson(*parsed));
}

http::Response DeviceHandler::UpdateFPGAConfig(const http::Request& request) const {
  const auto id = PathID(request);
  if (!id) return InvalidDeviceID();
  auto config = FPGAConfigBody(request.body);
  if (!config) return http::JsonError(400, config.error().message);
  if (auto done = device_comm_service_.fpga().UpdateFPGAConfig(*id, *config); !done) {
    return FPGAFailure(done.error());
  }
  return DeviceMessage("FPGA config updated");
}

http::Response DeviceHandler::UploadFPGAFile(const http::Request& request) const {
  const auto id = PathID(request);
  if (!id) return InvalidDeviceID();
  auto parts = http::ParseMultipart(request, "file");
  if (!parts) return http::JsonError(400, "file is required");
  const http::MultipartPart* file = http::FindFilePart(*parts, "file");
  if (file == nullptr) return http::JsonError(400, "file is required");

  // The content goes to the board piece by piece, straight from the stored body.
  http::PartReader reader(request, *file);
  const service::FPGAFileSource source = [&reader](char* buffer, std::size_t capacity) {
    return reader.Read(buffer, capacity);
  };
  auto reply = device_comm_service_.fpga().UploadFPGAFile(
      *id, "file", http::FileBaseName(file->file_name), source);
  if (!reply) return FPGAFailure(reply.error());
  return FPGAResult(*reply);
}

http::Response DeviceHandler::TriggerFPGAUpdate(const http::Request& request) const {
  const auto id = PathID(request);
  if (!id) return InvalidDeviceID();
  auto reply = device_comm_service_.fpga().TriggerFPGAUpdate(*id);
  if (!reply) return FPGAFailure(reply.error());
  return FPGAResult(*reply);
}

http::Response DeviceHandler::DiscoverFPGA(const http::Request& request) const {
  const auto timeout = DiscoveryTimeout(request.Query("timeout_ms"));
  auto boards = device_comm_service_.fpga().DiscoverFPGA(timeout, options_.fpga_discovery);
  // Refused for the number running, not failed: the client may try again.
  if (!boards && boards.error().code == ErrorCode::kBusy) {
    return http::JsonError(503, boards.error().message);
  }
  if (!boards) return FPGAFailure(boards.error());
  text::JsonArray devices;
  for (const auto& board : *boards) {
    text::JsonObject entry;  // the map keeps its keys sorted
    for (const auto& [key, value] : board) entry.Add(key, value);
    devices.Push(entry);
  }
  return http::Json(200, text::JsonObject().Add("devices", devices).str());
}

}  // namespace velmora::handler
