// The HTTP face of device configuration: category views and saves, the
// validation, the category and template lists and the configuration overview.
// Path parameters: "id" (the device, at most 32 bits) and "category".
#pragma once

#include "internal/http/message.h"
#include "internal/service/config/service.h"

namespace velmora::handler {

class ConfigHandler {
 public:
  explicit ConfigHandler(service::ConfigService& configs) : configs_(configs) {}

  http::Response GetConfigCategories(const http::Request& request) const;
  http::Response GetConfigTemplate(const http::Request& request) const;
  // The general category routes: the bare view, and the save of any category.
  http::Response GetDeviceConfigs(const http::Request& request) const;
  http::Response SaveDeviceConfigs(const http::Request& request) const;
  http::Response ValidateConfig(const http::Request& request) const;
  http::Response GetDeviceConfigOverview(const http::Request& request) const;

  // The fixed category routes answer {"config": view}; "net_state" and
  // "net_setting" both serve the category "net_setting".
  http::Response GetNetworkConfig(const http::Request& request) const;
  http::Response UpdateNetworkConfig(const http::Request& request) const;
  http::Response GetSecurityConfig(const http::Request& request) const;
  http::Response UpdateSecurityConfig(const http::Request& request) const;
  // The record form is sent with its band lists as lists.
  http::Response GetWirelessConfig(const http::Request& request) const;
  http::Response UpdateWirelessConfig(const http::Request& request) const;
  http::Response GetSystemConfig(const http::Request& request) const;
  http::Response UpdateSystemConfig(const http::Request& request) const;
  http::Response GetUpDownConfig(const http::Request& request) const;
  http::Response UpdateUpDownConfig(const http::Request& request) const;
  http::Response GetDebugConfig(const http::Request& request) const;
  http::Response UpdateDebugConfig(const http::Request& request) const;
  http::Response GetDeviceTypeConfig(const http::Request& request) const;
  http::Response UpdateDeviceTypeConfig(const http::Request& request) const;

 private:
  http::Response GetWrapped(const http::Request& request, std::string_view category) const;
  http::Response Update(const http::Request& request, std::string_view category,
                        std::string_view success) const;

  service::ConfigService& configs_;
};

}  // namespace velmora::handler
