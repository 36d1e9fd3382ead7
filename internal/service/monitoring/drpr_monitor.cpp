/*
 * Runs one repeating poll per monitored device. Starting registers a scheduler job and makes its
 * first run at once; each run sends the report command and hands a reply with report lines on to
 * be stored. The job table decides whether a device is being monitored, so starting twice or
 * stopping an idle device is an error.
 */
#include "internal/service/monitoring/drpr_monitor.h"

#include <utility>

#include "internal/platform/log.h"
#include "internal/text/format.h"

namespace velmora::service {
namespace {

constexpr std::string_view kDRPRCommand = "AT^DRPR=2";

std::chrono::seconds DRPRPeriod(std::int64_t interval_seconds) {
  // Values outside the range are replaced, not clamped: 60 stays 60 seconds, but 61 and 0 both
  // become 5.
  if (interval_seconds >= 1 && interval_seconds <= 60) return std::chrono::seconds(interval_seconds);
  return std::chrono::seconds(5);
}

}  // namespace

DRPRMonitorService::DRPRMonitorService(db::Pool& db, DeviceService& device_service,
                                       DeviceCommService& device_comm_service,
                                       platform::Scheduler& scheduler,
                                       const platform::Clock& clock)
    : db_(db),
      device_service_(device_service),
      device_comm_service_(device_comm_service),
      scheduler_(scheduler),
      clock_(clock) {}

// The jobs call back into this object through a captured pointer, so they must have ended before
// its members go. The scheduler finds them by the owner given when they were created.
DRPRMonitorService::~DRPRMonitorService() { scheduler_.StopAllAndWait(this); }

Result<> DRPRMonitorService::StartDRPRMonitoring(std::uint64_t device_id,
                                                 std::int64_t interval_seconds) {
  // Read before the lock: no lock is held across a database read.
  if (IsDRPRMonitoringActive(device_id)) {
    return Fail(text::Format("DRPR monitoring already active for device %d", device_id));
  }
  auto device = device_service_.GetDeviceByID(device_id);
  // Only the existence of the device matters here; each poll works from the id again.
  if (!device) return Wrap("failed to get device", device.error());
  // The job's first run is the poll below, on this thread: a tick due before
  // it ends waits for it, and a stop before it begins cancels it.
  const auto job = jobs_.AddIfAbsent(device_id, [&] {
    return scheduler_.Create({.period = DRPRPeriod(interval_seconds),
                              .kind = platform::WorkKind::kAT,
                              .run = [this, device_id](platform::RunDone) {
                                FetchDRPRData(device_id);
                              },
                              .first_run = platform::FirstRun::kByCaller,
                              .owner = this});
  });
  // Two callers can both pass the check at the top; the one that comes second to the job table
  // ends here, without having created a job.
  if (!job) return Fail(text::Format("DRPR monitoring already active for device %d", device_id));
  // Runs after the job table's lock is released, so the poll does not hold up other devices. A
  // failed poll is logged and the start still succeeds, leaving the job to try again at its next
  // period.
  scheduler_.RunOnCaller(*job);
  return {};
}

Result<> DRPRMonitorService::StopDRPRMonitoring(std::uint64_t device_id) {
  if (!jobs_.StopAndRemove(device_id, scheduler_)) {
    return Fail(text::Format("DRPR monitoring not active for device %d", device_id));
  }
  platform::Log("Stopped DRPR monitoring for device %d", device_id);
  return {};
}

bool DRPRMonitorService::IsDRPRMonitoringActive(std::uint64_t device_id) const {
  return jobs_.Contains(device_id);
}

void DRPRMonitorService::FetchDRPRData(std::uint64_t device_id) {
  if (auto fetched = FetchDRPRViaAT(device_id); !fetched) {
    platform::Log("fetchDRPRData: Failed to fetch DRPR via AT command for device %d: %v", device_id,
                  fetched.error());
  }
}

Result<> DRPRMonitorService::FetchDRPRViaAT(std::uint64_t device_id) {
  auto reply = device_comm_service_.SendATCommand(device_id, kDRPRCommand);
  if (!reply) {
    platform::Log("fetchDRPRViaAT: Failed to send AT^DRPR=2 command to device %d: %v", device_id,
                  reply.error());
    return Wrap("failed to send AT^DRPR=2 command", reply.error());
  }
  // A reply without report lines, such as a bare "OK", counts as a successful poll that stores
  // nothing. The check comes first because ProcessDRPRMessage fails on such text.
  if (!text::Contains(*reply, "^DRPR:") && !text::Contains(*reply, "^DRPRI:")) return {};
  return ProcessDRPRMessage(device_id, *reply);
}

}  // namespace velmora::service
