// The HTTP face of single devices and of the device list: the inventory, AT
// commands, configuration sync, reboot, device login and key, health
// information, FPGA boards and the ping status checks. Every route
// shares the rules below: ":id" is an unsigned 32-bit decimal (else 400
// "Invalid device ID"), a failed lookup is 404 "Device not found", a body that
// does not bind is 400 with the binding's text, and activity-journal entries
// are written only after success, their own failure ignored. The definitions
// live in one file per area (device_inventory_handler.cpp, device_at_handler.cpp, ...), with the
// shared rules in device_handler.cpp and device_handler_rules.h.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/http/body_store.h"
#include "internal/http/message.h"
#include "internal/model/device.h"
#include "internal/record/bind.h"
#include "internal/record/schema.h"
#include "internal/service/config/wireless.h"
#include "internal/service/device/inventory.h"
#include "internal/service/device/status_checks.h"
#include "internal/service/devicecomm/comm_service.h"
#include "internal/service/devicecomm/fpga.h"
#include "internal/service/monitoring/debug_switches.h"
#include "internal/service/monitoring/drpr_monitor.h"
#include "internal/service/monitoring/status_monitor.h"
#include "internal/service/topology/service.h"
#include "internal/text/value.h"

namespace velmora::handler {

// The services of DeviceHandler: the route table's own instances (the device
// logins and the catalogue cache belong to `device_comm`), and start-up's
// status and DRPR monitors, the process's single instances.
struct DeviceHandlerServices {
  service::DeviceService& devices;
  service::DeviceCommService& device_comm;
  service::WirelessService& wireless;
  service::DebugSwitchService& debug_switches;
  service::DeviceStatusMonitorService& status_monitor;
  service::DRPRMonitorService& drpr_monitor;
  service::TopologyService& topology;  // neighbour-link reports
  service::StatusCheckService& status_checks;
};

struct DeviceHandlerOptions {
  // Where the FPGA discovery datagram goes; the route table gives the
  // broadcast address, tests a loopback responder.
  service::FPGADiscoveryTarget fpga_discovery = {};
  // The health service's port and time-out for the whole exchange.
  std::uint16_t health_port = 35677;
  std::chrono::milliseconds health_timeout = std::chrono::seconds(10);
};

class DeviceHandler {
 public:
  explicit DeviceHandler(const DeviceHandlerServices& services, DeviceHandlerOptions options = {});
  ~DeviceHandler();
  DeviceHandler(const DeviceHandler&) = delete;
  DeviceHandler& operator=(const DeviceHandler&) = delete;

  // Inventory.
  http::Response CreateDevice(const http::Request& request) const;
  http::Response GetDevices(const http::Request& request) const;
  http::Response GetDevice(const http::Request& request) const;
  http::Response UpdateDevice(const http::Request& request) const;
  http::Response DeleteDevice(const http::Request& request) const;
  http::Response UpdateDeviceStatus(const http::Request& request) const;
  http::Response GetDeviceLogs(const http::Request& request) const;
  http::Response GetDeviceStats(const http::Request& request) const;

  // AT commands: raw text (wrapped in "AT+CFUN=0"/"AT+CFUN=1" where the
  // board needs it), by catalogue name, and the catalogue listing.
  http::Response SendATCommand(const http::Request& request) const;
  http::Response SendATCommandByName(const http::Request& request) const;
  http::Response GetAvailableCommands(const http::Request& request) const;

  // Upkeep: configuration sync (whole and by ":type"), reboot, device web
  // login, and the link key (the read route never reveals one).
  http::Response SyncDeviceConfig(const http::Request& request) const;
  http::Response SyncDeviceConfigByType(const http::Request& request) const;
  http::Response RebootDevice(const http::Request& request) const;
  http::Response LoginDevice(const http::Request& request) const;
  http::Response GetKey(const http::Request& request) const;
  http::Response SetKey(const http::Request& request) const;

  // Monitors and debug switches: DRPR reporting on or off, its latest batch
  // and state, the DRPR web hook, the debug switch, and status monitoring
  // (start, stop, state).
  http::Response SetDrprReporting(const http::Request& request) const;
  http::Response GetDRPRMessages(const http::Request& request) const;
  http::Response GetDRPRMonitoringStatus(const http::Request& request) const;
  http::Response HandleDRPRWebhook(const http::Request& request) const;
  http::Response SetDebugSwitch(const http::Request& request) const;
  http::Response StartDeviceStatusMonitoring(const http::Request& request) const;
  http::Response StopDeviceStatusMonitoring(const http::Request& request) const;
  http::Response GetDeviceStatusMonitoringStatus(const http::Request& request) const;

  // Neighbour-link report: replaces the device's measured links with links to
  // the listed node ids. The device is not looked up and no journal entry is
  // written.
  http::Response ReportLinks(const http::Request& request) const;

  // Wireless settings: the view, and the band, bandwidth, building-chain and
  // frequency-hopping settings, each stored only once the device took it. A
  // body that does not bind answers the fixed "Invalid request body".
  http::Response GetWirelessConfig(const http::Request& request) const;
  http::Response SetFrequencyBand(const http::Request& request) const;
  http::Response SetBandwidth(const http::Request& request) const;
  http::Response SetBuildingChain(const http::Request& request) const;
  http::Response SetFrequencyHopping(const http::Request& request) const;

  // The device's own health service, passed through as it answers.
  http::Response GetDeviceHealthInfo(const http::Request& request) const;

  // FPGA boards: configuration, file upload, update and discovery. None looks
  // the device up; every failure is 502 with the operation's text.
  http::Response UpdateFPGAConfig(const http::Request& request) const;
  http::Response UploadFPGAFile(const http::Request& request) const;
  http::Response TriggerFPGAUpdate(const http::Request& request) const;
  http::Response DiscoverFPGA(const http::Request& request) const;

  // Ping status of one device, and of every device at once.
  http::Response CheckDeviceStatus(const http::Request& request) const;
  http::Response CheckAllDevicesStatus(const http::Request& request) const;

  // The discovery time-out of a "timeout_ms" text: 2000 ms unless it is a
  // decimal integer above 0, and at most 60000 ms.
  static std::chrono::milliseconds DiscoveryTimeout(std::string_view text);

 private:
  static http::Response InvalidDeviceID();
  static http::Response DeviceNotFound();
  // The device for routes that look it up; absent on any failure of the lookup.
  std::optional<model::Device> FindDevice(std::uint64_t id) const;

  // The steps of the wireless settings: the device looked up, the body bound
  // (else the fixed refusal), `apply(device, body)` (its failure answered
  // by the error's code), then `done` as the message. Defined with them.
  template <class Body, class Apply>
  http::Response ApplyWirelessSetting(const http::Request& request, std::string_view done,
                                      Apply apply) const;

  service::DeviceService& device_service_;
  service::DeviceCommService& device_comm_service_;
  service::WirelessService& wireless_;
  service::DebugSwitchService& debug_switches_;
  service::DeviceStatusMonitorService& status_monitor_;
  service::DRPRMonitorService& drpr_monitor_;
  service::TopologyService& topology_service_;
  service::StatusCheckService& status_checks_;
  DeviceHandlerOptions options_;
  // The texts of device lists sent, for the next lists; thread-safe.
  std::shared_ptr<http::BodyStore> list_texts_ = std::make_shared<http::BodyStore>();
};

}  // namespace velmora::handler
