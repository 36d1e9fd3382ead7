// The HTTP face of single devices and of the device list: the inventory, AT
// commands, configuration sync, reboot, device login and key. Every route
// shares the rules below: ":id" is an unsigned 32-bit decimal (else 400
// "Invalid device ID"), a failed lookup is 404 "Device not found", a body that
// does not bind is 400 with the binding's text, and activity-journal entries
// are written only after success, their own failure ignored. The definitions
// live in one file per area (device_inventory.cpp, device_at.cpp, ...), with the
// shared rules in device.cpp and device_rules.h.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/http/message.h"
#include "internal/model/device.h"
#include "internal/model/schema.h"
#include "internal/platform/result.h"
#include "internal/service/config/service.h"
#include "internal/service/device/inventory.h"
#include "internal/service/devicecomm/comm_service.h"
#include "internal/text/bind.h"
#include "internal/text/value.h"

namespace velmora::handler {

class DeviceHandler {
 public:
  // The services are the route table's own instances; the device logins and
  // the catalogue cache belong to `device_comm_service`, which also carries
  // every AT exchange of the wireless settings (`config_service` only reads
  // and stores them).
  DeviceHandler(service::DeviceService& device_service,
                service::DeviceCommService& device_comm_service,
                service::ConfigService& config_service)
      : device_service_(device_service),
        device_comm_service_(device_comm_service),
        config_service_(config_service) {}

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

  // Wireless settings: the view, and the band, bandwidth, building-chain and
  // frequency-hopping settings, each stored only once the device took it. A
  // body that does not bind answers the fixed "Invalid request body".
  http::Response GetWirelessConfig(const http::Request& request) const;
  http::Response SetFrequencyBand(const http::Request& request) const;
  http::Response SetBandwidth(const http::Request& request) const;
  http::Response SetBuildingChain(const http::Request& request) const;
  http::Response SetFrequencyHopping(const http::Request& request) const;

 private:
  // ":id" read as an unsigned decimal of at most 32 bits.
  static std::optional<std::uint32_t> DeviceID(const http::Request& request);
  static http::Response InvalidDeviceID();
  static http::Response DeviceNotFound();
  // The device for routes that look it up; absent on any failure of the lookup.
  std::optional<model::Device> FindDevice(std::uint64_t id) const;
  // Adds an activity-journal entry; a failed insert is dropped.
  void WriteJournal(std::uint64_t device_id, std::string_view type, std::string message) const;

  // The device's mode from "AT^DSONSCAP?": MIMO (any 2.0 board) and CA (sent
  // only to "board_2.0_star"; false for every other board).
  Result<bool> CheckMimoMode(std::uint64_t device_id) const;
  Result<bool> CheckCaMode(std::uint64_t device_id) const;
  // Stores wireless values after an accepted command; a failure is logged, the
  // device already has the setting.
  void SaveWirelessSetting(std::uint64_t device_id, const text::Value::Object& values) const;

  service::DeviceService& device_service_;
  service::DeviceCommService& device_comm_service_;
  service::ConfigService& config_service_;
};

}  // namespace velmora::handler
