// Logs in to a device's own web interface the way a browser submits its login
// form, and keeps each successful login per device address. The sessions
// belong to this instance only; nothing sends them to a device again.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/platform/time.h"

namespace velmora::service {

struct DeviceSession {
  std::string ip;
  std::vector<std::string> cookies;  // Set-Cookie values of the login reply, as received
  platform::Time last_login;
  bool session_valid = false;
};

struct CookieManagerOptions {
  std::chrono::milliseconds timeout{std::chrono::seconds(10)};  // whole exchange, redirects included
};

class CookieManager {
 public:
  explicit CookieManager(const platform::Clock& clock, CookieManagerOptions options = {})
      : clock_(clock), options_(options) {}

  // POSTs the login form to "/login" on port 80 of the device; success when
  // the final answer is status 200. Neither credential reaches a log or an error.
  [[nodiscard]] Result<> LoginDevice(std::string_view device_ip, std::string_view username,
                                     std::string_view password);
  // Stores the session under the address, replacing an earlier one.
  void SetSession(std::string_view device_ip, DeviceSession session);
  std::optional<DeviceSession> GetSession(std::string_view device_ip) const;

 private:
  const platform::Clock& clock_;
  CookieManagerOptions options_;
  mutable std::shared_mutex mu_;                          // guards sessions_
  std::map<std::string, DeviceSession, std::less<>> sessions_;  // by device IP
};

}  // namespace velmora::service
