#include "internal/simulator/simulator.h"

#include <map>
#include <utility>
#include <vector>

#include "internal/db/record.h"
#include "internal/platform/http_client.h"
#include "internal/platform/log.h"
#include "internal/simulator/neighbors.h"
#include "internal/text/format.h"
#include "internal/text/json.h"

namespace velmora::simulator {

// What the passes and their link reports share; link reports hold it, so it
// outlives a simulator that gives up a pass while reports are still queued.
struct Simulator::Shared {
  // Every request goes to the same server: its connections are kept and used
  // again instead of one new connection per request.
  explicit Shared(std::chrono::milliseconds timeout)
      : client({.timeout = timeout, .keep_connections = true}) {}

  const platform::HttpClient client;
  std::mutex mu;  // guards everything below
  std::condition_variable changed;
  std::string backend_url;
  platform::HttpHeaders headers;
  bool started = false;
  bool stopping = false;
  int passes_running = 0;
};

namespace {

constexpr std::string_view kJsonType = "application/json";

std::int64_t UnixNanos(const platform::Time& time) {
  return time.unix_seconds() * 1000000000 + time.nanos();
}

// One of 0.1, 0.109, ... 0.991, from the clock's nanoseconds.
double SignalStrengthAt(const platform::Time& time) {
  return static_cast<double>(UnixNanos(time) % 100) / 100 * 0.9 + 0.1;
}

// One of 10, 10.2, ... 29.8.
double SNRAt(const platform::Time& time) {
  return static_cast<double>(UnixNanos(time) % 100) / 100 * 20 + 10;
}

std::string LinkReportBody(const std::vector<std::string>* neighbors) {
  if (neighbors == nullptr) return text::JsonObject().AddNull("neighbors").str();
  text::JsonArray list;
  for (const std::string& node_id : *neighbors) list.Push(node_id);
  return text::JsonObject().Add("neighbors", list).str();
}

void ReportLinks(const platform::HttpClient& client, const std::string& backend_url,
                 const platform::HttpHeaders& headers, const Device& device,
                 const std::string& body) {
  const std::string url = text::Format("%s/api/devices/%d/links", backend_url, device.id);
  auto reply = client.Post(url, kJsonType, body, headers);
  if (!reply) {
    platform::Log("[Simulator Agent for %s] ERROR: Failed to send request: %v", device.node_id,
                  reply.error());
    return;
  }
  if (reply->status != 200) {
    platform::Log("[Simulator Agent for %s] FAILED to report links. Status: %s", device.node_id,
                  reply->status_line);
  }
}

void UpdateDeviceSignal(const platform::HttpClient& client, const std::string& backend_url,
                        const platform::HttpHeaders& headers, const Device& device,
                        double strength, double snr) {
  const std::string signal_url =
      text::Format("%s/api/topology/nodes/%d/signal", backend_url, device.id);
  auto signal = client.Put(signal_url, kJsonType,
                           text::JsonObject().Add("strength", strength).str(), headers);
  if (!signal) {
    platform::Log("[Simulator] ERROR: Failed to update signal strength for device %s: %v",
                  device.node_id, signal.error());
  }
  const std::string snr_url = text::Format("%s/api/topology/nodes/%d/snr", backend_url, device.id);
  auto sent = client.Put(snr_url, kJsonType, text::JsonObject().Add("snr", snr).str(), headers);
  if (!sent) {
    platform::Log("[Simulator] ERROR: Failed to update SNR for device %s: %v", device.node_id,
                  sent.error());
  }
}

}  // namespace

Simulator::Simulator(db::Pool& db, platform::Scheduler& scheduler, const platform::Clock& clock,
                     SimulatorOptions options)
    : db_(db),
      scheduler_(scheduler),
      clock_(clock),
      options_(options),
      shared_(std::make_shared<Shared>(options.request_timeout)) {}

Simulator::~Simulator() {
  // First the pass in progress is told to give up, so that the wait below is
  // for its current exchange only, not for the rest of the pass.
  {
    std::lock_guard lock(shared_->mu);
    shared_->stopping = true;
    shared_->changed.notify_all();
  }
  // A pass or link report handed out but not yet begun still calls into this
  // object; those not begun never will.
  scheduler_.StopAllAndWait(this);
  std::unique_lock lock(shared_->mu);
  shared_->changed.wait(lock, [this] { return shared_->passes_running == 0; });
}

void Simulator::Start(std::string backend_url, std::string auth_token) {
  {
    std::lock_guard lock(shared_->mu);
    if (shared_->started) return;
    shared_->started = true;
    shared_->backend_url = std::move(backend_url);
    if (!auth_token.empty()) shared_->headers.push_back({"Authorization", "Bearer " + auth_token});
  }
  platform::Log("Starting Integrated Network Simulator...");
  scheduler_.Create({.period = options_.period,
                     .kind = platform::WorkKind::kSimulator,
                     .run = [this](platform::RunDone) { ReportTopology(); },
                     .first_run = platform::FirstRun::kAfterDelay,
                     .first_delay = options_.first_delay,
                     .owner = this});
}

PassStats Simulator::ReportTopology() {
  const auto began = std::chrono::steady_clock::now();
  PassStats stats;
  std::string backend_url;
  platform::HttpHeaders headers;
  {
    std::lock_guard lock(shared_->mu);
    if (shared_->stopping || !shared_->started) return stats;
    ++shared_->passes_running;
    backend_url = shared_->backend_url;
    headers = shared_->headers;
  }
  RunPass(stats, began, backend_url, headers);
  stats.total = std::chrono::steady_clock::now() - began;
  std::lock_guard lock(shared_->mu);
  --shared_->passes_running;
  shared_->changed.notify_all();
  return stats;
}

void Simulator::RunPass(PassStats& stats, std::chrono::steady_clock::time_point began,
                        const std::string& backend_url, const platform::HttpHeaders& headers) {
  auto devices = db::Find<Device>(db_);
  if (!devices) {
    platform::Log("[Simulator] ERROR: Failed to fetch devices: %v", devices.error());
    return;
  }
  stats.devices = devices->size();
  const auto neighbors = CalculateAllNeighbors(GroupDevices(*devices));

  // The link reports go out at once through the scheduler's simulator pool,
  // which bounds how many run together; every one ends before the first
  // signal value is sent.
  auto remaining = std::make_shared<std::size_t>(devices->size());
  for (const Device& device : *devices) {
    const auto found = neighbors.find(device.id);
    std::string body = LinkReportBody(found == neighbors.end() ? nullptr : &found->second);
    const platform::JobID queued = scheduler_.RunOnce(
        this, std::chrono::nanoseconds::zero(), platform::WorkKind::kSimulator,
        [shared = shared_, remaining, backend_url, headers, device, body = std::move(body)] {
          bool stopping = false;
          {
            std::lock_guard lock(shared->mu);
            stopping = shared->stopping;
          }
          // Reports queued when the simulator stops are not sent.
          if (!stopping) ReportLinks(shared->client, backend_url, headers, device, body);
          std::lock_guard lock(shared->mu);
          // Only the last report wakes the pass, not each one.
          if (--*remaining == 0) shared->changed.notify_all();
        });
    if (queued == 0) {  // the scheduler is shutting down: this report never runs
      std::lock_guard lock(shared_->mu);
      --*remaining;
    }
  }
  {
    std::unique_lock lock(shared_->mu);
    shared_->changed.wait(lock, [&] { return *remaining == 0 || shared_->stopping; });
    if (shared_->stopping) return;
  }
  stats.link_phase = std::chrono::steady_clock::now() - began;

  auto again = db::Find<Device>(db_);
  if (!again) {
    platform::Log("[Simulator] ERROR: Failed to fetch devices for signal update: %v",
                  again.error());
    return;
  }
  for (const Device& device : *again) {
    {
      std::lock_guard lock(shared_->mu);
      if (shared_->stopping) return;
    }
    const double strength = SignalStrengthAt(clock_.Now());
    const double snr = SNRAt(clock_.Now());
    UpdateDeviceSignal(shared_->client, backend_url, headers, device, strength, snr);
  }
}

}  // namespace velmora::simulator
