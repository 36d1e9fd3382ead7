// Status monitoring: one job per monitored device pings it every 30 s (the
// first time at once) and stores "Online" or "Offline" with the time of the
// check. One instance per process; start-up monitors every device.
#pragma once

#include <chrono>
#include <cstdint>

#include "internal/base/result.h"
#include "internal/platform/scheduler.h"
#include "internal/service/device/inventory.h"
#include "internal/service/devicecomm/comm_service.h"
#include "internal/service/monitoring/device_jobs.h"

namespace velmora::service {

struct DeviceStatusMonitorOptions {
  std::chrono::nanoseconds period = std::chrono::seconds(30);
};

class DeviceStatusMonitorService {
 public:
  // A check holds no thread while it waits for its device (the command
  // service's route waits for it); what follows it goes back to
  // `scheduler`'s ping pool.
  DeviceStatusMonitorService(DeviceService& device_service, DeviceCommService& device_comm_service,
                             platform::Scheduler& scheduler,
                             DeviceStatusMonitorOptions options = {});
  // Stops every poller and waits for every poll in progress.
  ~DeviceStatusMonitorService();
  DeviceStatusMonitorService(const DeviceStatusMonitorService&) = delete;
  DeviceStatusMonitorService& operator=(const DeviceStatusMonitorService&) = delete;

  [[nodiscard]] Result<> StartDeviceStatusMonitoring(std::uint64_t device_id);
  [[nodiscard]] Result<> StopDeviceStatusMonitoring(std::uint64_t device_id);
  bool IsDeviceStatusMonitoringActive(std::uint64_t device_id) const;
  // Starts every device not yet monitored; a failure of one is logged.
  [[nodiscard]] Result<> StartGlobalDeviceStatusMonitoring();

 private:
  void FetchDeviceStatus(std::uint64_t device_id, platform::RunDone done);

  DeviceService& device_service_;
  DeviceCommService& device_comm_service_;
  platform::Scheduler& scheduler_;
  DeviceStatusMonitorOptions options_;
  DeviceJobs jobs_;
};

}  // namespace velmora::service
