// The one service through which the system talks to a radio board: AT texts
// sent over the transport the device's board type needs, commands rendered
// from the board's catalogue, every exchange written to the command log, and
// the device web login. Each instance has its own catalogue cache and logins.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/db/connection.h"
#include "internal/model/device.h"
#include "internal/platform/time.h"
#include "internal/service/devicecomm/board_config.h"
#include "internal/service/devicecomm/cookie_manager.h"
#include "internal/service/devicecomm/fpga.h"
#include "internal/service/devicecomm/ping_status.h"
#include "internal/text/value.h"

namespace velmora::service {

struct DeviceCommOptions {
  std::chrono::milliseconds send_timeout = std::chrono::seconds(30);
  std::chrono::milliseconds verify_timeout = std::chrono::seconds(10);
  std::filesystem::path board_config_dir = std::filesystem::path("config") / "boards";
  // Where the service reads the time; the system clock when unset.
  const platform::Clock* clock = nullptr;
};

class DeviceCommService {
 public:
  explicit DeviceCommService(db::Pool& db, DeviceCommOptions options = {});
  DeviceCommService(const DeviceCommService&) = delete;
  DeviceCommService& operator=(const DeviceCommService&) = delete;

  // Sends an AT text written by the caller, unchanged, as one command. The
  // form with the row is for callers that read it already.
  Result<std::string> SendATCommand(std::uint64_t device_id, std::string_view command);
  Result<std::string> SendATCommand(const model::Device& device, std::string_view command);
  // Renders a catalogue command with `params` (which may also name a
  // "board_type" whose catalogue to use), sends it, and reads a "set_"
  // command's setting back with its "get_" twin.
  Result<std::string> SendATCommandByName(std::uint64_t device_id, std::string_view command_name,
                                          const text::Value::Object& params = {});
  Result<std::string> SendATCommandByName(const model::Device& device,
                                          std::string_view command_name,
                                          const text::Value::Object& params = {});
  // The device's catalogue as the command listing shows it (JSON text).
  Result<std::string> GetAvailableCommands(std::uint64_t device_id);
  [[nodiscard]] Result<> LoginDevice(std::uint64_t device_id, std::string_view username,
                                     std::string_view password);
  // Pings the device once and stores "Online" or "Offline" with the check time.
  Result<std::string> GetDeviceStatus(std::uint64_t device_id);
  // The same check waited on by `reactor` (see DeviceStatusChecker).
  void GetDeviceStatusAsync(std::uint64_t device_id, platform::ProcessReactor& reactor,
                            std::function<void(Result<std::string>)> done,
                            DeviceStatusChecker::Post post = nullptr);
  // Control of FPGA boards over their own HTTP service.
  const FPGAService& fpga() const { return fpga_; }

  BoardConfigManager& board_config() { return board_config_; }
  CookieManager& cookie_manager() { return cookie_manager_; }
  db::Pool& db() { return db_; }
  const platform::Clock& clock() const { return *clock_; }
  DeviceStatusChecker status_checker() const { return DeviceStatusChecker(db_, *clock_); }

  // The device row; the store's error unchanged ("record not found").
  Result<model::Device> GetDeviceByID(std::uint64_t device_id);

 private:
  Result<std::string> Send(const model::Device& device, std::string_view command,
                           std::chrono::milliseconds timeout);
  Result<std::string> SendWithFlightMode(const model::Device& device, std::string_view command,
                                         std::string_view logged_command);
  // The read-back of a setting; `params` are the setting's, whose secrets
  // the device may echo and the command log must not keep.
  Result<std::string> VerifySetting(const model::Device& device, std::string_view query_name,
                                    std::string_view board_type, const text::Value::Object& params);
  // Writes one command-log row while the device exists; a failed insert is
  // ignored, but a device deleted meanwhile fails with DeviceDeleted().
  [[nodiscard]] Result<> LogCommandExecution(std::uint64_t device_id, std::string_view command,
                                             std::string_view response, std::string_view error);

  db::Pool& db_;
  DeviceCommOptions options_;
  const platform::Clock* clock_;
  BoardConfigManager board_config_;
  CookieManager cookie_manager_;
  FPGAService fpga_;
};

}  // namespace velmora::service
