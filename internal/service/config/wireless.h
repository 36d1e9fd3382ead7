// The wireless settings of a single device: the view of what is stored, and
// the band, bandwidth, building-chain and frequency-hopping settings, sent to
// the device and stored once it took them. Every operation takes the device
// row its caller read. A refusal of the request carries the code kInvalid;
// every error text is the one the system answers with.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/model/device.h"
#include "internal/platform/scheduler.h"
#include "internal/service/config/service.h"
#include "internal/service/devicecomm/comm_service.h"
#include "internal/service/devicecomm/radio_settings.h"

namespace velmora::service {

// The bands to allow; `type` "secondary" names the secondary cell, anything
// else the primary one. The per-cell lists count in CA mode only.
struct FrequencyBandSetting {
  std::vector<std::string> bands = {};
  std::string type = {};
  std::vector<std::string> primary_bands = {};
  std::vector<std::string> secondary_bands = {};
};

struct WirelessOptions {
  // Between the two cells' commands of an attached device in CA mode.
  std::chrono::milliseconds cell_pause = kCellCommandPause;
};

class WirelessService {
 public:
  // `device_comm` sends the commands; `config` keeps the settings;
  // `steady_clock` times the pause between two cells.
  WirelessService(DeviceCommService& device_comm, ConfigService& config,
                  const platform::SteadyClock& steady_clock, WirelessOptions options = {});

  // The view as JSON text, each key showing the value written last: by a
  // configuration sync or by one of the settings below. Fails with "Failed to
  // get wireless config" or "Invalid config type" (synced values of an FPGA
  // board).
  Result<std::string> GetWirelessConfig(const model::Device& device) const;
  [[nodiscard]] Result<> SetFrequencyBand(const model::Device& device,
                                          const FrequencyBandSetting& setting) const;
  // `label` is "1.4M", "3M", "5M", "10M" or "20M"; 2.0 boards only.
  [[nodiscard]] Result<> SetBandwidth(const model::Device& device, std::string_view label) const;
  // `frequency_point` is a comma-separated list of "start-end" ranges.
  [[nodiscard]] Result<> SetBuildingChain(const model::Device& device,
                                          std::string_view frequency_point) const;
  [[nodiscard]] Result<> SetFrequencyHopping(const model::Device& device, bool enabled) const;

  // The device's mode from "AT^DSONSCAP?": MIMO (any 2.0 board) and CA (sent
  // only to "board_2.0_star"; false for every other board).
  Result<bool> CheckMimoMode(const model::Device& device) const;
  Result<bool> CheckCaMode(const model::Device& device) const;

 private:
  // Stores values after an accepted command; a failure is logged, the device
  // already has the setting.
  void SaveSetting(const model::Device& device, const text::Value::Object& values) const;

  DeviceCommService& device_comm_;
  ConfigService& config_;
  const platform::SteadyClock& steady_clock_;
  WirelessOptions options_;
};

}  // namespace velmora::service
