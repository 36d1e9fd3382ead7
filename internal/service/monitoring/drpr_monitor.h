// DRPR reporting of single devices: while switched on for a device, a job
// sends it "AT^DRPR=2" at a fixed period; every report (polled, or pushed
// through the web hook) becomes stored rows and the radio values of the device
// and of its live links. One instance per process.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/db/connection.h"
#include "internal/db/record_pages.h"
#include "internal/platform/scheduler.h"
#include "internal/platform/time.h"
#include "internal/service/device/inventory.h"
#include "internal/service/devicecomm/comm_service.h"
#include "internal/service/monitoring/device_jobs.h"
#include "internal/service/monitoring/drpr_report.h"

namespace velmora::service {

class DRPRMonitorService {
 public:
  DRPRMonitorService(db::Pool& db, DeviceService& device_service,
                     DeviceCommService& device_comm_service, platform::Scheduler& scheduler,
                     const platform::Clock& clock);
  // Stops every poller and waits for every poll in progress.
  ~DRPRMonitorService();
  DRPRMonitorService(const DRPRMonitorService&) = delete;
  DRPRMonitorService& operator=(const DRPRMonitorService&) = delete;

  // Polls once on the caller's thread before it returns; the job's own polls
  // follow every period (1 to 60 s, else 5 s) and never overlap that first one.
  [[nodiscard]] Result<> StartDRPRMonitoring(std::uint64_t device_id, std::int64_t interval_seconds);
  [[nodiscard]] Result<> StopDRPRMonitoring(std::uint64_t device_id);
  bool IsDRPRMonitoringActive(std::uint64_t device_id) const;

  // Stores every parseable line of `message` under one timestamp. Fails when
  // the text holds no report line, when none parses, and when none could be
  // stored.
  [[nodiscard]] Result<> ProcessDRPRMessage(std::uint64_t device_id, std::string_view message);
  // The device's newest report (lines within 1 s of the newest), ordered by
  // cell and port index; `limit` is only logged.
  Result<std::vector<DRPRMessage>> GetDRPRMessages(std::uint64_t device_id, std::int64_t limit);
  // The same report, with the same log lines, as a list written page by page:
  // a report pushed through the web hook may hold thousands of lines.
  Result<db::OrderedIDs> ListDRPRMessages(std::uint64_t device_id, std::int64_t limit);
  // Appends the JSON of the list's next page of messages.
  [[nodiscard]] Result<> AppendDRPRMessagesJsonPage(std::string& out, db::OrderedIDs& list) const;

 private:
  void FetchDRPRData(std::uint64_t device_id);
  [[nodiscard]] Result<> FetchDRPRViaAT(std::uint64_t device_id);
  // The writes of one report share the caller's transaction.
  [[nodiscard]] Result<> SaveDRPRMessage(db::Tx& tx, const DRPRMessage& message);
  [[nodiscard]] Result<> UpdateDeviceSNRData(db::Tx& tx, const DRPRMessage& message);
  [[nodiscard]] Result<> UpdateDeviceLinksSNR(db::Tx& tx, std::uint64_t device_id, double snr);

  db::Pool& db_;
  DeviceService& device_service_;
  DeviceCommService& device_comm_service_;
  platform::Scheduler& scheduler_;
  const platform::Clock& clock_;
  DeviceJobs jobs_;
};

}  // namespace velmora::service
