#include "internal/service/devicecomm/cookie_manager.h"

#include <mutex>
#include <utility>

#include "internal/platform/http_client.h"
#include "internal/service/devicecomm/at_transport.h"
#include "internal/service/devicecomm/reply_limit.h"
#include "internal/text/format.h"

namespace velmora::service {

Result<> CookieManager::LoginDevice(std::string_view device_ip, std::string_view username,
                                    std::string_view password) {
  // The address goes into the URL, so only a plain IPv4 address is accepted.
  auto ip = CheckDeviceIP(device_ip);
  if (!ip) return Wrap("failed to create login request", ip.error());
  const std::string url = text::Format("http://%s/login", *ip);
  // Fields in name order, as the device's own form posts them.
  const platform::FormFields form = {
      {"password", std::string(password)},
      {"submit", "Login"},
      {"username", std::string(username)},
  };
  const platform::HttpHeaders headers = {
      {"Content-Type", "application/x-www-form-urlencoded"},
      {"User-Agent", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36"},
      {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"},
      {"Accept-Language", "en-US,en;q=0.5"},
      {"Accept-Encoding", "gzip, deflate"},
      {"Connection", "keep-alive"},
      {"Upgrade-Insecure-Requests", "1"},
  };
  // A 200 needs only its status and cookies: its page is never read. A
  // refusal's page goes into the error, so it is read within the bound.
  platform::HttpClientOptions bounded = BoundedDeviceClient(options_.timeout);
  bounded.skip_body_of_200 = true;
  const platform::HttpClient client(bounded);
  auto response = client.PostForm(url, form, headers);
  if (!response) return Wrap("failed to send login request", response.error());
  if (response->headers_over_limit) {
    return Wrap("failed to send login request", DeviceHeaderTooLarge());
  }
  if (response->status != 200 && response->body_over_limit) {
    return Wrap(text::Format("login failed with status %d", response->status),
                DeviceReplyTooLarge());
  }
  if (response->status != 200) {
    return Fail(text::Format("login failed with status %d: %s", response->status, response->body));
  }
  SetSession(*ip, DeviceSession{.ip = *ip,
                                .cookies = response->SetCookies(),
                                .last_login = clock_.Now(),
                                .session_valid = true});
  return {};
}

void CookieManager::SetSession(std::string_view device_ip, DeviceSession session) {
  std::unique_lock lock(mu_);
  sessions_.insert_or_assign(std::string(device_ip), std::move(session));
}

std::optional<DeviceSession> CookieManager::GetSession(std::string_view device_ip) const {
  std::shared_lock lock(mu_);
  const auto found = sessions_.find(device_ip);
  if (found == sessions_.end()) return std::nullopt;
  return found->second;
}

}  // namespace velmora::service
