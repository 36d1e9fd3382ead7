// The HTTP face of single devices and of the device list: the inventory, AT
// commands, configuration sync, reboot, device login and key. Every route
// shares the rules below: ":id" is an unsigned 32-bit decimal (else 400
// "Invalid device ID"), a failed lookup is 404 "Device not found", a body that
// does not bind is 400 with the binding's text, and activity-journal entries
// are written only after success, their own failure ignored.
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
#include "internal/service/device.h"
#include "internal/service/device_comm.h"
#include "internal/text/bind.h"
#include "internal/text/value.h"

namespace velmora::handler {

// One required text field of a request body, under the name binding errors give it.
template <class T>
struct RequiredText {
  std::string T::*member;
  std::string_view field;  // e.g. "NodeID"
};

namespace device_binding {
// The body as the binder reads it: an empty body fails with "EOF", JSON null
// reads as an empty object, malformed JSON fails with the reader's text.
Result<text::Value> ParseBody(std::string_view body);
// "Key: '<record>.<field>' Error:Field validation for '<field>' failed on the
// 'required' tag", one line per field; a record without a name gives "Key: '<field>'".
std::string RequiredFieldsError(std::string_view record,
                                const std::vector<std::string_view>& fields);
}  // namespace device_binding

// Binds a request body to `out`; the error text to answer with 400, or nothing.
// `record` names the body's record in the required-field text (empty for the
// small unnamed bodies). The text never quotes the body.
template <model::Declared T>
std::optional<std::string> BindDeviceBody(std::string_view body, T& out, std::string_view record,
                                          std::initializer_list<RequiredText<T>> required = {}) {
  auto value = device_binding::ParseBody(body);
  if (!value) return value.error().message;
  if (auto bound = text::BindValue(*value, out); !bound) return bound.error().message;
  std::vector<std::string_view> missing;
  for (const auto& field : required) {
    if ((out.*field.member).empty()) missing.push_back(field.field);
  }
  if (missing.empty()) return std::nullopt;
  return device_binding::RequiredFieldsError(record, missing);
}

// The same for a body of one text member under `key`, bound without a record
// type; `required_field` names it when it must not be empty.
std::optional<std::string> BindDeviceTextBody(std::string_view body, std::string_view key,
                                              std::string& out,
                                              std::string_view required_field = {});

class DeviceHandler {
 public:
  // Both services are the route table's own instances; the device logins and
  // the catalogue cache belong to `device_comm_service`.
  DeviceHandler(service::DeviceService& device_service,
                service::DeviceCommService& device_comm_service)
      : device_service_(device_service), device_comm_service_(device_comm_service) {}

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

 private:
  // ":id" read as an unsigned decimal of at most 32 bits.
  static std::optional<std::uint32_t> DeviceID(const http::Request& request);
  static http::Response InvalidDeviceID();
  static http::Response DeviceNotFound();
  // The device for routes that look it up; absent on any failure of the lookup.
  std::optional<model::Device> FindDevice(std::uint64_t id) const;
  // Adds an activity-journal entry; a failed insert is dropped.
  void WriteJournal(std::uint64_t device_id, std::string_view type, std::string message) const;

  service::DeviceService& device_service_;
  service::DeviceCommService& device_comm_service_;
};

}  // namespace velmora::handler
