// Whether a device answers on the network: the ping status, which writes
// "Online" or "Offline" and the time of the check into the device's row, and
// the reachability probe of its web port, which no AT send waits for.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/db/connection.h"
#include "internal/model/device.h"
#include "internal/platform/icmp_echo.h"
#include "internal/platform/process_reactor.h"
#include "internal/platform/time.h"
#include "internal/service/devicecomm/status_writer.h"

namespace velmora::service {

struct DeviceStatusOptions {
  std::chrono::milliseconds ping_deadline{5000};  // the whole ping run, then it is killed
  std::chrono::milliseconds echo_wait{3000};       // for the reply, from the request's send
  // How long past its own bound (the ping's deadline or the echo's wait) a
  // waiting caller waits for the check's row write and report.
  std::chrono::milliseconds report_grace{10000};
};

// How status checks reach devices, chosen once at start-up and shared by the
// services that check: the ICMP echo engine when one could be opened, else
// the `ping` program, whose children the route's own process reactor waits
// on (made at the first ping); and the grouped status writes on the same
// database, or none (each check writes its own row). Copies share one route,
// which ends with its last copy; the writer must outlive it.
class EchoRoute {
 public:
  // The `ping` program; each check writes its own row.
  EchoRoute();
  EchoRoute(std::unique_ptr<platform::IcmpEcho> echo, StatusWriter* writer);

  platform::IcmpEcho* echo() const;  // none: the `ping` program serves
  StatusWriter* writer() const;      // none: each check writes its row itself
  platform::ProcessReactor& reactor() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

class DeviceStatusChecker {
 public:
  DeviceStatusChecker(db::Pool& db, const platform::Clock& clock, EchoRoute route = {},
                      DeviceStatusOptions options = {})
      : db_(db), clock_(clock), route_(std::move(route)), options_(options) {}

  using Post = std::function<void(std::function<void()>)>;
  // Checks the loaded device once the route's way, stores "Online" or
  // "Offline" with the check time in `last_seen`, then hands the status to
  // `done`. No thread waits for the ping or the echo meanwhile. Where each
  // check writes its own row, the write and `done` are handed to `post`,
  // which runs them elsewhere (a pool); without one they run on the
  // reactor's or the engine's thread. With the grouped writes, `done` runs on
  // the writer's thread. An address that is not plain IPv4 is "Offline"
  // without anything sent. `done` must not block.
  void CheckLoadedDeviceAsync(const model::Device& device,
                              std::function<void(std::string status)> done,
                              Post post = nullptr) const;
  // Loads the device, then checks it as above. The only error is a device
  // that cannot be loaded ("record not found" for an unknown id), passed to
  // `done` at once; then no row is written.
  void GetDeviceStatusAsync(std::uint64_t device_id,
                            std::function<void(Result<std::string>)> done,
                            Post post = nullptr) const;
  // The same check waited for: the row is written when it returns (by the
  // calling thread, where each check writes its own). When the row is not
  // written within the check's bound and the report grace, the status the
  // check found is answered and its row is written when the writes allow.
  Result<std::string> GetDeviceStatus(std::uint64_t device_id) const;
  bool EchoEngineServes() const { return route_.echo() != nullptr; }

 private:
  // The ping or the echo of `ip`; `judged` gets "Online" or "Offline".
  void Probe(std::string_view ip, std::function<void(std::string status)> judged) const;
  // Probes, tells `judged` (when given) the status found, stores it, then
  // calls `done`; what the row write waits for is as CheckLoadedDeviceAsync says.
  void Check(const model::Device& device, std::function<void(const std::string& status)> judged,
             std::function<void(std::string status)> done, Post post) const;
  Result<model::Device> LoadDevice(std::uint64_t device_id) const;
  std::chrono::milliseconds Bound() const;

  db::Pool& db_;
  const platform::Clock& clock_;
  EchoRoute route_;
  DeviceStatusOptions options_;
};

// "Online", or "Offline" with the reason the ping did not count.
struct PingOutcome {
  std::string status;
  std::string reason;  // empty when "Online"
};
// Runs the `ping` program (no ICMP socket of this process) on `ip` through
// `reactor`, which calls `done` on its thread with the outcome. An address
// that is not a plain dotted-quad IPv4 address is "Offline" at once without
// running anything, so a stored text can never reach `ping` as an option.
void CheckDeviceStatusICMP(platform::ProcessReactor& reactor, std::string_view ip,
                           std::chrono::milliseconds deadline,
                           std::function<void(PingOutcome)> done);

// Four decimal numbers 0-255 joined by dots, without leading zeros or signs.
bool IsPlainIPv4(std::string_view text);

// A TCP connection to ip:port within `timeout`, or failing that any HTTP
// answer to GET "/", "/boafrm/formAtcmdProcess" or "/atservice.fcgi" on the
// default port and then on `port`, each within `timeout`.
bool IsDeviceReachable(std::string_view ip, std::string_view port,
                       std::chrono::milliseconds timeout);

}  // namespace velmora::service
