// Every service a DeviceHandler is built with, beyond the inventory and the
// command service that a test configures itself: built over the same database
// and clock, and ended together (the monitors before the scheduler they
// use). Header-only, like the temporary database.
#pragma once

#include "internal/db/connection.h"
#include "internal/handler/device_handler.h"
#include "internal/platform/scheduler.h"
#include "internal/platform/time.h"
#include "internal/service/config/service.h"
#include "internal/service/config/wireless.h"
#include "internal/service/device/inventory.h"
#include "internal/service/device/status_checks.h"
#include "internal/service/devicecomm/comm_service.h"
#include "internal/service/monitoring/debug_switches.h"
#include "internal/service/monitoring/drpr_monitor.h"
#include "internal/service/monitoring/status_monitor.h"
#include "internal/service/topology/service.h"

namespace velmora::test {

struct DeviceHandlerServiceSet {
  DeviceHandlerServiceSet(db::Pool& db, service::DeviceService& devices,
                          service::DeviceCommService& device_comm, service::DeviceTurns& turns,
                          const platform::Clock& clock)
      : devices(devices),
        device_comm(device_comm),
        config(db, turns),
        wireless(device_comm, config, steady_clock),
        drpr_monitor(db, devices, device_comm, scheduler, clock),
        status_monitor(devices, device_comm, scheduler),
        debug_switches(devices, device_comm, config, drpr_monitor),
        topology(db),
        status_checks(devices, device_comm) {}

  // The set as the handler takes it; `checks` in place of the set's own.
  handler::DeviceHandlerServices Services() { return Services(status_checks); }
  handler::DeviceHandlerServices Services(service::StatusCheckService& checks) {
    return {.devices = devices,
            .device_comm = device_comm,
            .wireless = wireless,
            .debug_switches = debug_switches,
            .status_monitor = status_monitor,
            .drpr_monitor = drpr_monitor,
            .topology = topology,
            .status_checks = checks};
  }

  service::DeviceService& devices;
  service::DeviceCommService& device_comm;
  const platform::SystemSteadyClock steady_clock;
  platform::Scheduler scheduler{steady_clock};
  service::ConfigService config;
  service::WirelessService wireless;
  service::DRPRMonitorService drpr_monitor;
  service::DeviceStatusMonitorService status_monitor;
  service::DebugSwitchService debug_switches;
  service::TopologyService topology;
  service::StatusCheckService status_checks;
};

}  // namespace velmora::test
