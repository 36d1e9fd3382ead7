#include "internal/service/devicecomm/ping_status.h"

#include <array>
#include <utility>

#include "internal/db/record.h"
#include "internal/model/device.h"
#include "internal/platform/http_client.h"
#include "internal/platform/ping.h"
#include "internal/platform/tcp.h"
#include "internal/text/format.h"

namespace velmora::service {
namespace {

// "TTL=" and "time<" are what the Windows ping writes; Linux writes the TTL
// in lower case.
constexpr std::array<std::string_view, 4> kReplyMarkers = {"TTL=", "ttl=", "time=", "time<"};

bool ShowsReply(std::string_view output) {
  for (const auto marker : kReplyMarkers) {
    if (text::Contains(output, marker)) return true;
  }
  return false;
}

std::string HostPart(std::string_view ip) {
  if (text::Contains(ip, ":")) return "[" + std::string(ip) + "]";
  return std::string(ip);
}

}  // namespace

bool IsPlainIPv4(std::string_view text) {
  int parts = 0;
  std::size_t at = 0;
  while (true) {
    std::size_t end = at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    const std::size_t digits = end - at;
    if (digits == 0 || digits > 3) return false;
    if (digits > 1 && text[at] == '0') return false;
    int value = 0;
    for (std::size_t i = at; i < end; ++i) value = value * 10 + (text[i] - '0');
    if (value > 255) return false;
    ++parts;
    if (end == text.size()) return parts == 4;
    if (text[end] != '.' || parts == 4) return false;
    at = end + 1;
  }
}

PingOutcome JudgePingRun(const Result<platform::ProcessResult>& run) {
  if (!run) return {"Offline", text::Format("ping failed: %v", run.error())};
  if (run->killed) return {"Offline", "ping failed: killed at the deadline"};
  if (run->exit_status != 0) {
    return {"Offline", text::Format("ping failed: exit status %d", run->exit_status)};
  }
  if (!ShowsReply(run->output)) return {"Offline", "no reply in the ping output"};
  return {"Online", ""};
}

PingOutcome CheckDeviceStatusICMP(std::string_view ip, std::chrono::milliseconds deadline) {
  if (!IsPlainIPv4(ip)) return {"Offline", "not a plain IPv4 address"};
  return JudgePingRun(platform::RunPing(ip, deadline));
}

Result<std::string> DeviceStatusChecker::GetDeviceStatus(std::uint64_t device_id) const {
  auto device = db::FindByID<model::Device>(db_, device_id);
  if (!device) return std::unexpected(device.error());
  if (!*device) return Fail("record not found", ErrorCode::kNotFound);

  // The reason is for diagnosis only; the status alone is stored and returned.
  std::string status = CheckDeviceStatusICMP((*device)->ip, options_.ping_deadline).status;
  StoreStatus(device_id, status);
  return status;
}

void DeviceStatusChecker::GetDeviceStatusAsync(
    std::uint64_t device_id, platform::ProcessReactor& reactor,
    std::function<void(Result<std::string>)> done, Post post) const {
  auto device = db::FindByID<model::Device>(db_, device_id);
  if (!device) return done(std::unexpected(device.error()));
  if (!*device) return done(Fail("record not found", ErrorCode::kNotFound));
  if (!IsPlainIPv4((*device)->ip)) {
    StoreStatus(device_id, "Offline");
    return done(std::string("Offline"));
  }
  platform::RunPingAsync(
      reactor, (*device)->ip, options_.ping_deadline,
      [checker = *this, device_id, done = std::move(done), post = std::move(post)](
          Result<platform::ProcessResult> run) {
        auto finish = [checker, device_id, done, status = JudgePingRun(run).status] {
          checker.StoreStatus(device_id, status);
          done(status);
        };
        if (post) {
          post(std::move(finish));
        } else {
          finish();
        }
      });
}

void DeviceStatusChecker::StoreStatus(std::uint64_t device_id, std::string_view status) const {
  const std::string now = platform::StoredText(clock_.Now());
  // A failed write, or a row deleted meanwhile, does not change the answer.
  (void)db::UpdateByID<model::Device>(
      db_, device_id, {{"status", std::string(status)}, {"last_seen", now}, {"updated_at", now}});
}

bool IsDeviceReachable(std::string_view ip, std::string_view port,
                       std::chrono::milliseconds timeout) {
  if (const auto port_number = text::ParseUint32(port); port_number && *port_number <= 65535) {
    auto connection = platform::TcpConnection::Dial(
        ip, static_cast<std::uint16_t>(*port_number), {.timeout = timeout});
    if (connection) return true;
  }
  const platform::HttpClient client({.timeout = timeout});
  const std::string host = HostPart(ip);
  const std::string with_port = host + ":" + std::string(port);
  for (const std::string& authority : {host, with_port}) {
    for (const std::string_view path : {"/", "/boafrm/formAtcmdProcess", "/atservice.fcgi"}) {
      if (client.Get("http://" + authority + std::string(path))) return true;
    }
  }
  return false;
}

}  // namespace velmora::service
