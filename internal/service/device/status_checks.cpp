#include "internal/service/device/status_checks.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <latch>
#include <mutex>
#include <utility>

#include "internal/platform/log.h"
#include "internal/platform/thread_pool.h"

namespace velmora::service {
namespace {

// What the checks of one sweep share: the records in the order the checks
// end, and the count of checks still to end.
struct SweepState {
  explicit SweepState(std::size_t count) : pending(static_cast<std::ptrdiff_t>(count)) {
    records.reserve(count);  // so that adding a record never allocates
  }
  std::mutex mu;  // guards records
  std::vector<DeviceStatusRecord> records;
  std::latch pending;
};

// One device's check. Whoever claims it first (the pool's run, or the
// sweep when the pool would not take it) ends it, exactly once.
struct SweepCheck {
  std::uint64_t device_id = 0;
  std::string ip;
  std::string name;
  std::atomic<bool> claimed{false};
};

std::shared_ptr<SweepCheck> SweepCheckOf(const model::Device& device) {
  auto check = std::make_shared<SweepCheck>();
  check->device_id = device.id;
  check->ip = device.ip;
  check->name = device.name;
  return check;
}

void EndSweepCheck(SweepState& sweep, const SweepCheck& check, std::string status,
                   std::string error, const platform::Time& ended) {
  {
    const std::lock_guard lock(sweep.mu);
    sweep.records.push_back({check.device_id, check.ip, check.name, std::move(status), ended,
                             std::move(error)});
  }
  sweep.pending.count_down();
}

}  // namespace

StatusCheckService::StatusCheckService(DeviceService& devices, DeviceCommService& device_comm,
                                       StatusCheckOptions options)
    : devices_(devices),
      device_comm_(device_comm),
      // Owned here, shared by every request's sweep: a check by the `ping`
      // program holds its thread until its report, so the cap bounds the
      // children (and their pipes) alive at once.
      ping_waits_(std::make_unique<platform::ThreadPool>(platform::ThreadPoolOptions{
          .min_threads = 0,
          .max_threads = std::max<std::size_t>(options.max_running_checks, 1),
          .idle_timeout = std::chrono::seconds(10)})) {}

// The pool runs what is still queued, then joins its threads.
StatusCheckService::~StatusCheckService() = default;

Result<std::string> StatusCheckService::CheckOne(std::uint64_t device_id) const {
  return device_comm_.GetDeviceStatus(device_id);
}

Result<std::string> StatusCheckService::CheckDeviceStatus(std::uint64_t device_id) const {
  return CheckOne(device_id);
}

Result<DeviceStatusSweep> StatusCheckService::CheckAllDevicesStatus() const {
  if (auto marked = devices_.MarkInactiveDevicesOffline(); !marked) {
    platform::Log("Warning: Failed to mark inactive devices offline: %v", marked.error());
  }
  auto devices = devices_.GetDevices();
  if (!devices) return std::unexpected(devices.error());

  const platform::Clock& clock = device_comm_.clock();
  // Shared with the checks, which may outlive this call only when the pool
  // refused one of them after queueing it.
  auto sweep = std::make_shared<SweepState>(devices->size());
  const DeviceStatusChecker checker = device_comm_.status_checker();
  if (checker.EchoEngineServes()) {
    // The engine paces the requests itself and holds no thread per check; a
    // check's wait starts when its request is sent.
    for (const model::Device& device : *devices) {
      checker.CheckLoadedDeviceAsync(
          device, [sweep, check = SweepCheckOf(device), &clock](std::string status) {
            EndSweepCheck(*sweep, *check, std::move(status), "", clock.Now());
          });
    }
  } else {
    // Each check's report is waited for by a pool thread; the pool caps how
    // many `ping` children run at once, and a run's deadline starts when it
    // starts.
    for (const model::Device& device : *devices) {
      auto check = SweepCheckOf(device);
      auto run = [this, sweep, check, &clock] {
        if (check->claimed.exchange(true)) return;
        std::string status = "Unknown";
        std::string error;
        try {
          auto checked = CheckOne(check->device_id);
          if (checked) {
            status = std::move(*checked);
          } else {
            error = std::move(checked.error().message);
          }
        } catch (const std::exception& failure) {
          error = std::string("status check failed: ") + failure.what();
        } catch (...) {
          error = "status check failed";
        }
        EndSweepCheck(*sweep, *check, std::move(status), std::move(error), clock.Now());
      };
      if (auto submitted = ping_waits_->Submit(std::move(run)); !submitted) {
        // No thread could be started for it: the device is not checked.
        if (!check->claimed.exchange(true)) {
          EndSweepCheck(*sweep, *check, "Unknown",
                        "status check not started: " + submitted.error().message, clock.Now());
        }
      }
    }
  }
  sweep->pending.wait();

  DeviceStatusSweep result;
  {
    const std::lock_guard lock(sweep->mu);
    result.records = std::move(sweep->records);
  }
  for (const DeviceStatusRecord& record : result.records) {
    if (record.status == "Online") {
      ++result.online;
    } else if (record.status == "Offline") {
      ++result.offline;
    } else {
      ++result.unknown;
    }
  }
  result.total = static_cast<std::int64_t>(devices->size());
  result.checked_at = clock.Now();
  return result;
}

}  // namespace velmora::service
