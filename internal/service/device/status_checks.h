// The ping status checks of the device routes: one device, and every device
// at once, each check beside the others, with one record per device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/base/result.h"
#include "internal/platform/thread_pool.h"
#include "internal/platform/time.h"
#include "internal/service/device/inventory.h"
#include "internal/service/devicecomm/comm_service.h"

namespace velmora::service {

// One device's line in the check of all devices.
struct DeviceStatusRecord {
  std::uint64_t device_id = 0;
  std::string ip;
  std::string name;
  std::string status;         // "Online", "Offline", or "Unknown" when the check failed
  platform::Time last_seen;   // when the device's check ended
  std::string error;          // why the check failed; empty otherwise
};

// The check of all devices: the records in the order the checks ended, the
// counts by status ("unknown": neither "Online" nor "Offline") and the time
// the last check ended.
struct DeviceStatusSweep {
  std::vector<DeviceStatusRecord> records;
  std::int64_t total = 0;
  std::int64_t online = 0;
  std::int64_t offline = 0;
  std::int64_t unknown = 0;
  platform::Time checked_at;
};

struct StatusCheckOptions {
  // Checks by the `ping` program running at once, shared by all requests:
  // each is a child process with a pipe, and a thread waiting for its report.
  std::size_t max_running_checks = 256;
};

class StatusCheckService {
 public:
  // The route table's inventory and command service; the clock is the
  // command service's.
  StatusCheckService(DeviceService& devices, DeviceCommService& device_comm,
                     StatusCheckOptions options = {});
  virtual ~StatusCheckService();
  StatusCheckService(const StatusCheckService&) = delete;
  StatusCheckService& operator=(const StatusCheckService&) = delete;

  // Pings the device once and stores "Online" or "Offline" with the check
  // time; fails only when the device cannot be loaded.
  Result<std::string> CheckDeviceStatus(std::uint64_t device_id) const;
  // Marks the devices unseen for 30 minutes "Offline" (a failure is logged
  // and the check goes on), then checks every device at once and waits for
  // all. Fails only when the devices cannot be read; a check that fails or
  // cannot start gives its device the status "Unknown" with the error.
  Result<DeviceStatusSweep> CheckAllDevicesStatus() const;

 protected:
  // One device's check, as CheckDeviceStatus; a test steps in here.
  virtual Result<std::string> CheckOne(std::uint64_t device_id) const;

 private:
  DeviceService& devices_;
  DeviceCommService& device_comm_;
  std::unique_ptr<platform::ThreadPool> ping_waits_;
};

}  // namespace velmora::service
