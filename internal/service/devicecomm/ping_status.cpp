#include "internal/service/devicecomm/ping_status.h"

#include <array>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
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

// Writes the check's row, through the grouped writes when there are, then
// calls `stored`. A row written by the check itself is written where `post`
// runs it (here without one).
void StoreStatus(db::Pool& db, const platform::Clock& clock, StatusWriter* writer,
                 std::uint64_t device_id, std::string status,
                 std::function<void(std::string status)> stored,
                 const DeviceStatusChecker::Post& post) {
  if (writer != nullptr) {
    writer->Store(device_id, status, platform::StoredText(clock.Now()),
                  [stored = std::move(stored), status] { stored(status); });
    return;
  }
  auto write = [&db, &clock, device_id, status = std::move(status),
                stored = std::move(stored)] {
    const std::string now = platform::StoredText(clock.Now());
    // A failed write, or a row deleted meanwhile, does not change the answer.
    (void)db::UpdateByID<model::Device>(
        db, device_id, {{"status", status}, {"last_seen", now}, {"updated_at", now}});
    stored(status);
  };
  if (post) return post(std::move(write));
  write();
}

// A check's report, waited for by the thread that asked for it. What the
// check posts (its row write, then the report) runs on that thread, unless
// the wait is over by then: it then runs where it was posted.
class ReportWait {
 public:
  void Post(std::function<void()> task) {
    {
      const std::lock_guard lock(mu_);
      if (!abandoned_) {
        posted_.push_back(std::move(task));
        changed_.notify_one();
        return;
      }
    }
    task();
  }

  // The probe's judgement, known before its row is written.
  void Judged(std::string status) {
    const std::lock_guard lock(mu_);
    judged_ = std::move(status);
    changed_.notify_one();
  }

  void Report(Result<std::string> status) {
    const std::lock_guard lock(mu_);
    report_ = std::move(status);
    changed_.notify_one();
  }

  // The report; past `deadline` the probe's judgement, once there is one,
  // while its row waits to be written. The probe itself ends at its own
  // bound (the ping is killed, the echo given up), so the judgement comes.
  Result<std::string> Wait(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu_);
    while (true) {
      if (report_) return std::move(*report_);
      if (!posted_.empty()) {
        std::function<void()> task = std::move(posted_.front());
        posted_.pop_front();
        lock.unlock();
        task();
        lock.lock();
        continue;
      }
      if (std::chrono::steady_clock::now() >= deadline && judged_) {
        abandoned_ = true;
        return std::move(*judged_);
      }
      if (judged_) {
        changed_.wait_until(lock, deadline);
      } else {
        changed_.wait(lock);
      }
    }
  }

 private:
  std::mutex mu_;  // guards the members below
  std::condition_variable changed_;
  std::deque<std::function<void()>> posted_;
  std::optional<std::string> judged_;
  std::optional<Result<std::string>> report_;
  bool abandoned_ = false;
};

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

void CheckDeviceStatusICMP(platform::ProcessReactor& reactor, std::string_view ip,
                           std::chrono::milliseconds deadline,
                           std::function<void(PingOutcome)> done) {
  if (!IsPlainIPv4(ip)) return done({"Offline", "not a plain IPv4 address"});
  platform::RunPingAsync(reactor, ip, deadline,
                         [done = std::move(done)](Result<platform::ProcessResult> run) {
                           done(JudgePingRun(run));
                         });
}

struct EchoRoute::Shared {
  std::unique_ptr<platform::IcmpEcho> echo;
  StatusWriter* writer = nullptr;
  std::once_flag reactor_made;
  // Ends first: its children are killed and no callback of theirs runs.
  std::unique_ptr<platform::ProcessReactor> reactor;
};

EchoRoute::EchoRoute() : EchoRoute(nullptr, nullptr) {}

EchoRoute::EchoRoute(std::unique_ptr<platform::IcmpEcho> echo, StatusWriter* writer)
    : shared_(std::make_shared<Shared>()) {
  shared_->echo = std::move(echo);
  shared_->writer = writer;
}

platform::IcmpEcho* EchoRoute::echo() const { return shared_->echo.get(); }

StatusWriter* EchoRoute::writer() const { return shared_->writer; }

platform::ProcessReactor& EchoRoute::reactor() const {
  std::call_once(shared_->reactor_made,
                 [&] { shared_->reactor = std::make_unique<platform::ProcessReactor>(); });
  return *shared_->reactor;
}

void DeviceStatusChecker::Probe(std::string_view ip,
                                std::function<void(std::string status)> judged) const {
  if (platform::IcmpEcho* echo = route_.echo(); echo != nullptr) {
    const auto address = platform::ParsePlainIPv4(ip);
    if (!address) return judged("Offline");  // nothing is sent to such an address
    return echo->Check(*address, options_.echo_wait,
                       [judged = std::move(judged)](bool answered) {
                         judged(answered ? "Online" : "Offline");
                       });
  }
  // The reason is for diagnosis only; the status alone is stored and returned.
  CheckDeviceStatusICMP(route_.reactor(), ip, options_.ping_deadline,
                        [judged = std::move(judged)](PingOutcome outcome) {
                          judged(std::move(outcome.status));
                        });
}

void DeviceStatusChecker::Check(const model::Device& device,
                                std::function<void(const std::string& status)> judged,
                                std::function<void(std::string status)> done, Post post) const {
  // The callback holds what the write needs, not the route: the last copy of
  // the route must never end on the thread of its own reactor or engine.
  Probe(device.ip, [&db = db_, &clock = clock_, writer = route_.writer(), device_id = device.id,
                    judged = std::move(judged), done = std::move(done),
                    post = std::move(post)](std::string status) mutable {
    if (judged) judged(status);
    StoreStatus(db, clock, writer, device_id, std::move(status), std::move(done), post);
  });
}

void DeviceStatusChecker::CheckLoadedDeviceAsync(const model::Device& device,
                                                 std::function<void(std::string status)> done,
                                                 Post post) const {
  Check(device, nullptr, std::move(done), std::move(post));
}

Result<model::Device> DeviceStatusChecker::LoadDevice(std::uint64_t device_id) const {
  auto device = db::FindByID<model::Device>(db_, device_id);
  if (!device) return std::unexpected(device.error());
  if (!*device) return Fail("record not found", ErrorCode::kNotFound);
  return std::move(**device);
}

void DeviceStatusChecker::GetDeviceStatusAsync(std::uint64_t device_id,
                                               std::function<void(Result<std::string>)> done,
                                               Post post) const {
  auto device = LoadDevice(device_id);
  if (!device) return done(std::unexpected(device.error()));
  CheckLoadedDeviceAsync(
      *device, [done = std::move(done)](std::string status) { done(std::move(status)); },
      std::move(post));
}

std::chrono::milliseconds DeviceStatusChecker::Bound() const {
  return (route_.echo() != nullptr ? options_.echo_wait : options_.ping_deadline) +
         options_.report_grace;
}

Result<std::string> DeviceStatusChecker::GetDeviceStatus(std::uint64_t device_id) const {
  auto device = LoadDevice(device_id);
  if (!device) return std::unexpected(device.error());
  const auto deadline = std::chrono::steady_clock::now() + Bound();
  auto wait = std::make_shared<ReportWait>();
  Check(
      *device, [wait](const std::string& status) { wait->Judged(status); },
      [wait](std::string status) { wait->Report(std::move(status)); },
      [wait](std::function<void()> task) { wait->Post(std::move(task)); });
  return wait->Wait(deadline);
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
