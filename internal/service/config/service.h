// A device's settings by category: the read views (stored values first, then
// the typed record, then built-in values), the saves with their push to the
// device as AT commands, the validation of offered settings, and the template
// and overview reads.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "internal/base/result.h"
#include "internal/db/connection.h"
#include "internal/model/config.h"
#include "internal/model/config_types.h"
#include "internal/platform/time.h"
#include "internal/service/device/inventory.h"
#include "internal/service/devicecomm/comm_service.h"
#include "internal/text/value.h"

namespace velmora::service {

// A list of band names; absent is the JSON null.
using BandList = std::optional<std::vector<std::string>>;
// One value of a key-map view: a text, an integer, a boolean, a band list, or
// a free-form value (the empty object of the default FPGA wireless view).
using ConfigValue = std::variant<std::string, std::int64_t, bool, BandList, text::Value>;
// A key-map view; written as a JSON object with sorted keys.
using ConfigMap = std::map<std::string, ConfigValue, std::less<>>;
// What a category read gives: a key map or one of the typed records (written
// with the record's JSON keys in declared order). Callers may test the form.
using ConfigView =
    std::variant<ConfigMap, model::DebugConfig, model::SystemConfig, model::WirelessConfig>;
// Category to key to value text.
using ConfigOverview = std::map<std::string, std::map<std::string, std::string>>;

std::string ToJson(const ConfigValue& value);
std::string ToJson(const ConfigView& view);
// The view written as JSON and read back: a record becomes a key map under its
// JSON keys, with numbers as doubles and times as RFC 3339 texts.
text::Value::Object ToKeyMap(const ConfigView& view);

// The text a saved value is stored and pushed as: a number with six decimals
// ("2.000000"), a boolean as "true"/"false", a text unchanged, anything else
// empty.
std::string ConfigValueText(const text::Value& value);

// Four dot-separated decimal parts (an optional sign, leading zeros allowed),
// each 0 to 255.
bool IsValidIP(std::string_view text);

// The origin of the band lists of a "wireless" save.
enum class BandLists { kDecodedJson, kTextLists };

struct ConfigServiceOptions {
  // For the service's own DeviceCommService and DeviceService (time-outs,
  // board catalogues, clock).
  DeviceCommOptions comm = {};
};

class ConfigService {
 public:
  // Its own device services share the process's `turns`.
  ConfigService(db::Pool& db, DeviceTurns& turns, ConfigServiceOptions options = {});
  ConfigService(const ConfigService&) = delete;
  ConfigService& operator=(const ConfigService&) = delete;

  // Each distinct category of the templates, in no fixed order.
  Result<std::vector<std::string>> GetConfigCategories() const;
  // The lowest-id template of the category; none: "record not found".
  Result<model::ConfigTemplate> GetConfigTemplate(std::string_view category) const;

  // The view of one category ("uart", "debug", "system", "up_down",
  // "security", "wireless", "device_type", "net_setting"; exact case). The
  // device is read first: "failed to get device: record not found" when it is
  // missing. The "debug" and "security" reads store a default record when the
  // device has neither stored values nor a record.
  Result<ConfigView> GetDeviceConfigs(std::uint64_t device_id, std::string_view category) const;
  // The same for a device row the caller has read.
  Result<ConfigView> GetDeviceConfigs(const model::Device& device, std::string_view category) const;
  // The device's rows of `configs` by category and key; the device is not
  // looked up, so an unknown id gives an empty overview.
  Result<ConfigOverview> GetDeviceConfigOverview(std::uint64_t device_id) const;

  // Stores `values` for the category and pushes "up_down", "security",
  // "net_setting" and "device_type" to the device (a failed push is logged
  // and leaves the save successful, except a failed device lookup of the
  // security push). Members "id" and "device_id" of `values` are ignored.
  // Errors carry the code kInvalid only when a value that would go into an
  // AT text holds a double quote, ";", CR or LF; nothing is stored then.
  // `lists` says where band lists come from: a decoded JSON body, whose
  // lists without a text element update a wireless row to the JSON text null,
  // or the device routes' own lists of texts, stored as their array ("[]").
  // A "wireless" save also writes, in the same transaction, the value of each
  // of its keys that a configuration sync stored, so that the newest stored
  // value of a key is the one written last, whichever route wrote it.
  [[nodiscard]] Result<> SaveDeviceConfigs(std::uint64_t device_id, std::string_view category,
                                           const text::Value::Object& values,
                                           BandLists lists = BandLists::kDecodedJson);
  // The same for a device row the caller has read: the wireless save reads
  // its old view from it.
  [[nodiscard]] Result<> SaveDeviceConfigs(const model::Device& device, std::string_view category,
                                           const text::Value::Object& values,
                                           BandLists lists = BandLists::kDecodedJson);
  // A setting of the device routes' wireless settings: stored as the
  // "wireless" save with the routes' own lists stores it.
  [[nodiscard]] Result<> SaveWirelessSetting(const model::Device& device,
                                             const text::Value::Object& values);
  // The device's wireless row; absent when it has none.
  Result<std::optional<model::WirelessConfig>> GetStoredWirelessConfig(
      std::uint64_t device_id) const;

  // Kind, range and choice checks of an offered configuration that names its
  // own "category"; writes "Validating config: ..." to standard output.
  [[nodiscard]] Result<> ValidateConfig(const text::Value::Object& config) const;

  DeviceCommService& device_comm() { return device_comm_; }

 private:
  // Views.
  ConfigView GetUartConfig(std::uint64_t device_id) const;
  Result<ConfigView> GetDebugConfig(std::uint64_t device_id) const;
  Result<ConfigView> GetSystemConfig(std::uint64_t device_id) const;
  Result<ConfigView> GetUpDownConfig(std::uint64_t device_id) const;
  Result<ConfigView> GetSecurityConfig(const model::Device& device) const;
  ConfigView GetDeviceTypeConfig(std::uint64_t device_id) const;
  ConfigView GetNetSettingConfig(std::uint64_t device_id) const;
  // The FPGA board's own settings as wireless values; never fails.
  ConfigView GetFPGAWirelessConfig(std::uint64_t device_id, std::string_view category) const;
  Result<ConfigView> GetStandardWirelessConfig(std::uint64_t device_id,
                                               std::string_view category) const;

  // Saves, by category.
  [[nodiscard]] Result<> SaveDebugConfig(std::uint64_t device_id, const text::Value::Object& values);
  [[nodiscard]] Result<> SaveSystemConfig(std::uint64_t device_id,
                                          const text::Value::Object& values);
  [[nodiscard]] Result<> SaveUpDownConfig(std::uint64_t device_id,
                                          const text::Value::Object& values);
  [[nodiscard]] Result<> SaveSecurityConfig(std::uint64_t device_id,
                                            const text::Value::Object& values);
  // `device` is the row when the caller has it, else it is read by id.
  [[nodiscard]] Result<> SaveWirelessConfig(std::uint64_t device_id, const model::Device* device,
                                            const text::Value::Object& values, BandLists lists);
  [[nodiscard]] Result<> SaveNetSettingConfig(std::uint64_t device_id,
                                              const text::Value::Object& values);
  [[nodiscard]] Result<> SaveDeviceTypeConfig(std::uint64_t device_id,
                                              const text::Value::Object& values);

  // Pushes of the stored values; only the security push can fail the save.
  void PushUpDownSetting(std::uint64_t device_id, std::string_view setting);
  [[nodiscard]] Result<> PushSecurityConfig(std::uint64_t device_id,
                                            const model::SecurityConfig& stored);
  void PushNetworkSetting(std::uint64_t device_id, const model::NetworkConfig& stored);
  void PushDeviceType(std::uint64_t device_id, std::string_view device_type);
  // Whether the security push writes the key as a bare field of its command
  // (AT+CONFIG), where a comma would start another field.
  static bool PushesKeyUnquoted(std::string_view board_type);

  struct WrapTexts;
  // "AT+CFUN=0", the command, "AT+CFUN=1"; nothing more after a failed first step.
  void SendInFlightMode(const model::Device& device, std::string_view command,
                        const WrapTexts& texts);

  db::Pool& db_;
  platform::SystemClock system_clock_;
  DeviceService device_service_;
  DeviceCommService device_comm_;
};

}  // namespace velmora::service
