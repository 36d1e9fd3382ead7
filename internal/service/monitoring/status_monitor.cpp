/*
 * Keeps one repeating scheduler job per monitored device in jobs_, keyed by device id. Each run
 * reads the device again, asks for its status asynchronously and signals its end through the
 * handle the scheduler passed in, so no thread waits for the answer. Starting adds a job and
 * stopping removes it, while the global start goes through the device list and uses the single
 * start for each device not yet monitored. Jobs and follow-up tasks carry this object as their
 * owner, which the destructor uses to stop them together.
 */
#include "internal/service/monitoring/status_monitor.h"

#include <memory>
#include <utility>

#include "internal/platform/log.h"
#include "internal/text/format.h"

namespace velmora::service {

// Both services and the scheduler are held by reference and must outlive this object; the
// destructor still calls the scheduler.
DeviceStatusMonitorService::DeviceStatusMonitorService(DeviceService& device_service,
                                                       DeviceCommService& device_comm_service,
                                                       platform::Scheduler& scheduler,
                                                       DeviceStatusMonitorOptions options)
    : device_service_(device_service),
      device_comm_service_(device_comm_service),
      scheduler_(scheduler),
      options_(options) {}

// A poll in progress, also of a device no longer monitored, uses this object
// until it ends.
DeviceStatusMonitorService::~DeviceStatusMonitorService() { scheduler_.StopAllAndWait(this); }

Result<> DeviceStatusMonitorService::StartDeviceStatusMonitoring(std::uint64_t device_id) {
  // The device is read before the lock (no lock is held across a database
  // read); the check under the lock keeps two starts of one device to one
  // poller.
  if (IsDeviceStatusMonitoringActive(device_id)) {
    return Fail(text::Format("device status monitoring already active for device %d", device_id));
  }
  auto device = device_service_.GetDeviceByID(device_id);
  // An unknown device is refused here, before any job exists for it.
  if (!device) return Wrap("failed to get device", device.error());
  const auto job = jobs_.AddIfAbsent(device_id, [&] {
    platform::Log("Starting device status monitoring for device %d (%s)", device_id, device->ip);
    return scheduler_.Create({.period = options_.period,
                              .kind = platform::WorkKind::kPing,
                              .run = [this, device_id](platform::RunDone done) {
                                FetchDeviceStatus(device_id, std::move(done));
                              },
                              .owner = this});
  });
  // Reached when another start of the same device got in after the first check; the caller sees
  // the same error either way.
  if (!job) {
    return Fail(text::Format("device status monitoring already active for device %d", device_id));
  }
  return {};
}

Result<> DeviceStatusMonitorService::StopDeviceStatusMonitoring(std::uint64_t device_id) {
  // Stopping a device that has no job is an error, so a second stop in a row fails.
  if (!jobs_.StopAndRemove(device_id, scheduler_)) {
    return Fail(text::Format("device status monitoring not active for device %d", device_id));
  }
  platform::Log("Stopped device status monitoring for device %d", device_id);
  return {};
}

bool DeviceStatusMonitorService::IsDeviceStatusMonitoringActive(std::uint64_t device_id) const {
  return jobs_.Contains(device_id);
}

Result<> DeviceStatusMonitorService::StartGlobalDeviceStatusMonitoring() {
  auto devices = device_service_.GetDevices();
  if (!devices) return Wrap("failed to get devices", devices.error());
  for (const auto& device : *devices) {
    // Skipping these lets the call be repeated without logging an error for devices already being
    // monitored.
    if (IsDeviceStatusMonitoringActive(device.id)) continue;
    if (auto started = StartDeviceStatusMonitoring(device.id); !started) {
      platform::Log("Failed to start monitoring for device %d: %v", device.id, started.error());
    }
  }
  platform::Log("Started global device status monitoring for %d devices", devices->size());
  return {};
}

void DeviceStatusMonitorService::FetchDeviceStatus(std::uint64_t device_id,
                                                   platform::RunDone done) {
  auto device = device_service_.GetDeviceByID(device_id);
  if (!device) {
    platform::Log("Failed to get device %d: %v", device_id, device.error());
    return;
  }
  // The run lasts until the ping's outcome is stored and logged; the ping
  // itself holds no thread meanwhile.
  auto run = std::make_shared<platform::RunDone>(std::move(done));
  // The callback can run after this method has returned, so it holds its own copies of the id and
  // address and shares the run handle.
  device_comm_service_.GetDeviceStatusAsync(
      device_id,
      [device_id, ip = device->ip, run](Result<std::string> status) {
        if (!status) {
          platform::Log("Failed to check device %d status: %v", device_id, status.error());
        } else {
          platform::Log("Device %d (%s) status: %s", device_id, ip, *status);
        }
        // Comes after both branches, so a failed check ends the run just as a successful one does.
        run->Finish();
      },
      [this](std::function<void()> task) {
        // Hands the follow-up work to the scheduler without delay and under this owner, so it is
        // stopped or waited for together with the jobs.
        scheduler_.RunOnce(this, std::chrono::nanoseconds::zero(), platform::WorkKind::kPing,
                           std::move(task));
      });
}

}  // namespace velmora::service
