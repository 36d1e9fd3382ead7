// Whether a device answers on the network: the ping status, which writes
// "Online" or "Offline" and the time of the check into the device's row, and
// the reachability probe of its web port, which no AT send waits for.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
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
};

// How status checks reach devices, chosen once at start-up and handed to the
// services that check: the ICMP echo engine when one could be opened (else
// the `ping` program), and the grouped status writes on the same database.
// Both must outlive every checker that is handed them.
struct EchoRoute {
  platform::IcmpEcho* echo = nullptr;  // none: the `ping` program serves
  StatusWriter* writer = nullptr;      // none: each check writes its row itself
};

class DeviceStatusChecker {
 public:
  DeviceStatusChecker(db::Pool& db, const platform::Clock& clock, EchoRoute route = {},
                      DeviceStatusOptions options = {})
      : db_(db), clock_(clock), route_(route), options_(options) {}

  // Pings the device's address once and stores the outcome with the check
  // time in `last_seen`. The only error is a device that cannot be loaded
  // ("record not found" for an unknown id); then no row is written.
  Result<std::string> GetDeviceStatus(std::uint64_t device_id) const;
  // The same check with the ping waited on by `reactor`, so that no thread
  // waits for it. What follows the ping (the row write, then `done`) is handed
  // to `post`, which runs it elsewhere (a pool); without one it runs on the
  // reactor's thread. Without a ping to run, `done` is called at once.
  using Post = std::function<void(std::function<void()>)>;
  void GetDeviceStatusAsync(std::uint64_t device_id, platform::ProcessReactor& reactor,
                            std::function<void(Result<std::string>)> done,
                            Post post = nullptr) const;
  // The check of an already loaded device through the echo engine; only when
  // the route has one. `done` runs once the row is written, on the engine's or
  // the writer's thread, and must not block.
  void CheckLoadedDeviceAsync(const model::Device& device,
                              std::function<void(std::string status)> done) const;
  bool EchoEngineServes() const { return route_.echo != nullptr; }

 private:
  void StoreStatus(std::uint64_t device_id, std::string_view status) const;
  // Sends the echo and stores its outcome; `stored` follows the write.
  void EchoAndStore(std::uint64_t device_id, std::string_view ip,
                    std::function<void(std::string status)> stored, const Post& post) const;

  db::Pool& db_;
  const platform::Clock& clock_;
  EchoRoute route_;
  DeviceStatusOptions options_;
};

// "Online", or "Offline" with the reason the ping did not count. An address
// that is not a plain dotted-quad IPv4 address is "Offline" without running
// anything, so a stored text can never reach `ping` as an option.
struct PingOutcome {
  std::string status;
  std::string reason;  // empty when "Online"
};
PingOutcome CheckDeviceStatusICMP(std::string_view ip, std::chrono::milliseconds deadline);

// Four decimal numbers 0-255 joined by dots, without leading zeros or signs.
bool IsPlainIPv4(std::string_view text);

// A TCP connection to ip:port within `timeout`, or failing that any HTTP
// answer to GET "/", "/boafrm/formAtcmdProcess" or "/atservice.fcgi" on the
// default port and then on `port`, each within `timeout`.
bool IsDeviceReachable(std::string_view ip, std::string_view port,
                       std::chrono::milliseconds timeout);

}  // namespace velmora::service
