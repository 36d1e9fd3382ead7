// The two debug switches of a device: DRPR reporting (the DRPR monitor
// started or stopped) and the board's own debug switch ("AT^DEBUG"). A switch
// that took is stored as the device's "debug" setting and recorded in its
// activity journal; one that failed leaves neither. Every error text is the
// one the system answers with.
#pragma once

#include <cstdint>
#include <string>

#include "internal/base/result.h"
#include "internal/model/device.h"
#include "internal/service/config/service.h"
#include "internal/service/device/inventory.h"
#include "internal/service/devicecomm/comm_service.h"
#include "internal/service/monitoring/drpr_monitor.h"

namespace velmora::service {

class DebugSwitchService {
 public:
  // `devices` keeps the journal, `device_comm` sends the debug switch,
  // `config` stores the settings, `drpr_monitor` is the process's one DRPR
  // monitor.
  DebugSwitchService(DeviceService& devices, DeviceCommService& device_comm,
                     ConfigService& config, DRPRMonitorService& drpr_monitor)
      : devices_(devices),
        device_comm_(device_comm),
        config_(config),
        drpr_monitor_(drpr_monitor) {}

  // Starts DRPR monitoring of the device every `interval` seconds (5 unless
  // above 0), or stops it. A failure of the setting's store is printed and
  // passed over: the monitor already switched.
  [[nodiscard]] Result<> SetDrprReporting(const model::Device& device, bool enabled,
                                          std::int64_t interval) const;
  // Sends "AT^DEBUG=1" or "AT^DEBUG=0"; the device's reply. A reply in which
  // the board refuses the command fails like a failed send. A failure of the
  // setting's store is passed over.
  Result<std::string> SetDebugSwitch(const model::Device& device, bool enabled) const;

 private:
  DeviceService& devices_;
  DeviceCommService& device_comm_;
  ConfigService& config_;
  DRPRMonitorService& drpr_monitor_;
};

}  // namespace velmora::service
