// The one service through which the system talks to a radio board: AT texts
// sent over the transport the device's board type needs, commands rendered
// from the board's catalogue, every exchange written to the command log, and
// the device web login. Each instance has its own catalogue cache and logins.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/db/connection.h"
#include "internal/model/device.h"
#include "internal/platform/time.h"
#include "internal/service/devicecomm/board_config.h"
#include "internal/service/devicecomm/cookie_manager.h"
#include "internal/service/devicecomm/device_turns.h"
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
  // How its status checks reach devices (start-up's); none: the `ping`
  // program, and each check writes its own row.
  EchoRoute echo_route = {};
};

// How a flight-mode wrap ("AT+CFUN=0", the command, "AT+CFUN=1") is sent
// and recorded; each path names what its behaviour needs.
struct FlightModeOptions {
  enum class Rows {
    kEachSend,  // each send as SendATCommand sends it, with its own command-log row
    kOneRow,    // bare sends, and one row "AT+CFUN=0; %s; AT+CFUN=1" for the wrap
  };
  Rows rows = Rows::kEachSend;
  // kOneRow: the command as its row shows it (keys masked).
  std::string_view logged_command = {};
  // A reply that counts as a failure of its send, beside a send that fails.
  std::function<bool(std::string_view reply)> refused = nullptr;
};

// The words of a wrap's failures, "%v" standing for the cause.
struct FlightModeTexts {
  std::string_view off_failed = "%v";
  std::string_view command_failed = "%v";
  std::string_view on_failed = "%v";
};

// What became of each send of a wrap. A failed "AT+CFUN=0" ends the wrap:
// the command and "AT+CFUN=1" are then not sent. Once it went through,
// "AT+CFUN=1" follows whatever became of the command.
struct FlightModeOutcome {
  Result<std::string> off;
  std::optional<Result<std::string>> command{};  // unset: not sent
  std::optional<Result<std::string>> on{};       // unset: not sent
  // Set when a row of the wrap was refused because the device was deleted
  // meanwhile: the wrap's outcome is then that failure.
  std::optional<Error> deleted{};

  // The command's reply, or the first failure (the radio switched off, the
  // command, the radio switched on) in the words of `texts`.
  Result<std::string> Reply(const FlightModeTexts& texts) const;
};

class DeviceCommService {
 public:
  // `turns` are the process's, shared by every instance.
  DeviceCommService(db::Pool& db, DeviceTurns& turns, DeviceCommOptions options = {});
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
  // Sends `command` between "AT+CFUN=0" and "AT+CFUN=1" while holding the
  // device's turn for all three, so no other command reaches the board while
  // its radio is off. Each send has the send time-out; the turn is waited for
  // as long. A device whose turn cannot be had fails as its "AT+CFUN=0".
  FlightModeOutcome SendInFlightMode(const model::Device& device, std::string_view command,
                                     const FlightModeOptions& options = {});
  // The device's catalogue as the command listing shows it (JSON text).
  Result<std::string> GetAvailableCommands(std::uint64_t device_id);
  [[nodiscard]] Result<> LoginDevice(std::uint64_t device_id, std::string_view username,
                                     std::string_view password);
  // Pings the device once and stores "Online" or "Offline" with the check time.
  Result<std::string> GetDeviceStatus(std::uint64_t device_id);
  // The same check without a thread waiting for it (see DeviceStatusChecker).
  void GetDeviceStatusAsync(std::uint64_t device_id,
                            std::function<void(Result<std::string>)> done,
                            DeviceStatusChecker::Post post = nullptr);
  // Control of FPGA boards over their own HTTP service.
  const FPGAService& fpga() const { return fpga_; }

  BoardConfigManager& board_config() { return board_config_; }
  CookieManager& cookie_manager() { return cookie_manager_; }
  db::Pool& db() { return db_; }
  DeviceTurns& turns() { return turns_; }
  const platform::Clock& clock() const { return *clock_; }
  DeviceStatusChecker status_checker() const {
    return DeviceStatusChecker(db_, *clock_, options_.echo_route);
  }

  // The device row; the store's error unchanged ("record not found").
  Result<model::Device> GetDeviceByID(std::uint64_t device_id);

 private:
  // The device's turn, waited for at most `timeout`; an address the transport
  // would refuse is refused here the same way.
  Result<DeviceTurns::Turn> TakeTurn(const model::Device& device,
                                     std::chrono::milliseconds timeout);
  // One exchange within the device's turn: `held`, else its own.
  Result<std::string> Send(const model::Device& device, std::string_view command,
                           std::chrono::milliseconds timeout,
                           const DeviceTurns::Turn* held = nullptr);
  // SendATCommand's exchange with its command-log row.
  Result<std::string> SendLogged(const model::Device& device, std::string_view command,
                                 const DeviceTurns::Turn* held);
  // The read-back of a setting; `params` are the setting's, whose secrets
  // the device may echo and the command log must not keep.
  Result<std::string> VerifySetting(const model::Device& device, std::string_view query_name,
                                    std::string_view board_type, const text::Value::Object& params);
  // Writes one command-log row while the device exists; a failed insert is
  // ignored, but a device deleted meanwhile fails with DeviceDeleted().
  [[nodiscard]] Result<> LogCommandExecution(std::uint64_t device_id, std::string_view command,
                                             std::string_view response, std::string_view error);

  db::Pool& db_;
  DeviceTurns& turns_;
  DeviceCommOptions options_;
  const platform::Clock* clock_;
  BoardConfigManager board_config_;
  CookieManager cookie_manager_;
  FPGAService fpga_;
};

}  // namespace velmora::service
