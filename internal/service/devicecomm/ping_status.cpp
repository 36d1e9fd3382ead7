#include "internal/service/devicecomm/ping_status.h"

#include <array>
#include <future>
#include <memory>
#include <utility>

#include "internal/db/record.h"
#include "internal/model/device.h"
#include "internal/platform/http_client.h"
#include "internal/platform/ping.h"
#include "internal/platform/tcp.h"
#include "internal/service/devicecomm/reply_limit.h"
#include "internal/text/format.h"

namespace velmora::service {
namespace {

// Compared with exact case. "TTL=" and "time<" are what the Windows ping
// writes; a Linux reply, whose TTL is lower case, counts through "time=".
constexpr std::array<std::string_view, 3> kReplyMarkers = {"TTL=", "time=", "time<"};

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

bool IsPlainIPv4(std::string_view text) { return platform::ParsePlainIPv4(text).has_value(); }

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

  if (route_.echo == nullptr) {
    // The reason is for diagnosis only; the status alone is stored and returned.
    std::string status = CheckDeviceStatusICMP((*device)->ip, options_.ping_deadline).status;
    StoreStatus(device_id, status);
    return status;
  }
  std::promise<std::string> stored;
  auto outcome = stored.get_future();
  EchoAndStore(device_id, (*device)->ip,
               [&stored](std::string status) { stored.set_value(std::move(status)); }, nullptr);
  return outcome.get();
}

void DeviceStatusChecker::EchoAndStore(std::uint64_t device_id, std::string_view ip,
                                       std::function<void(std::string status)> stored,
                                       const Post& post) const {
  auto store = [checker = *this, device_id, stored = std::move(stored),
                post](std::string status) mutable {
    if (checker.route_.writer != nullptr) {
      checker.route_.writer->Store(device_id, status, platform::StoredText(checker.clock_.Now()),
                          [stored = std::move(stored), status] { stored(status); });
      return;
    }
    auto finish = [checker, device_id, stored = std::move(stored), status] {
      checker.StoreStatus(device_id, status);
      stored(status);
    };
    if (post) {
      post(std::move(finish));
    } else {
      finish();
    }
  };
  const auto address = platform::ParsePlainIPv4(ip);
  if (!address) return store("Offline");  // nothing is sent to such an address
  route_.echo->Check(*address, options_.echo_wait,
                    [store = std::move(store)](bool answered) mutable {
                      store(answered ? "Online" : "Offline");
                    });
}

void DeviceStatusChecker::CheckLoadedDeviceAsync(
    const model::Device& device, std::function<void(std::string status)> done) const {
  EchoAndStore(device.id, device.ip, std::move(done), nullptr);
}

void DeviceStatusChecker::GetDeviceStatusAsync(
    std::uint64_t device_id, platform::ProcessReactor& reactor,
    std::function<void(Result<std::string>)> done, Post post) const {
  auto device = db::FindByID<model::Device>(db_, device_id);
  if (!device) return done(std::unexpected(device.error()));
  if (!*device) return done(Fail("record not found", ErrorCode::kNotFound));
  if (route_.echo != nullptr) {
    return EchoAndStore(device_id, (*device)->ip,
                        [done = std::move(done)](std::string status) { done(std::move(status)); },
                        post);
  }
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
  if (StatusWriter* writer = route_.writer; writer != nullptr) {
    // Grouped with the other checks' writes; the row is written when this returns.
    std::promise<void> written;
    auto done = written.get_future();
    writer->Store(device_id, std::string(status), now, [&written] { written.set_value(); });
    done.wait();
    return;
  }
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
  // Any answer tells that the device is there; more than the bound is not read.
  const platform::HttpClient client(BoundedDeviceClient(timeout));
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
