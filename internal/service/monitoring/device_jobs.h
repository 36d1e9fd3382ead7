// The scheduler job of each device a monitor polls: at most one per device.
// Safe to use from many threads; no lock is held beyond a call.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>

#include "internal/platform/scheduler.h"

namespace velmora::service {

class DeviceJobs {
 public:
  bool Contains(std::uint64_t device_id) const {
    std::shared_lock lock(mu_);
    return jobs_.contains(device_id);
  }

  // The job `create()` makes, kept as the device's; nothing is created when
  // the device has a job already. `create` runs under the lock, so that two
  // adds of one device make one job.
  template <class Create>
  std::optional<platform::JobID> AddIfAbsent(std::uint64_t device_id, Create create) {
    std::unique_lock lock(mu_);
    if (jobs_.contains(device_id)) return std::nullopt;
    const platform::JobID job = create();
    jobs_.emplace(device_id, job);
    return job;
  }

  // Stops the device's job on `scheduler` and forgets it; false when the
  // device has none.
  bool StopAndRemove(std::uint64_t device_id, platform::Scheduler& scheduler) {
    std::unique_lock lock(mu_);
    const auto found = jobs_.find(device_id);
    if (found == jobs_.end()) return false;
    scheduler.Stop(found->second);
    jobs_.erase(found);
    return true;
  }

 private:
  mutable std::shared_mutex mu_;  // guards jobs_
  std::unordered_map<std::uint64_t, platform::JobID> jobs_;
};

}  // namespace velmora::service
