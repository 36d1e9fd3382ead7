// The typed configuration records of a device: security, network, wireless
// and system settings (one row per device, keyed by the device id), and the
// up/down and debug settings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/db/record.h"
#include "internal/record/schema.h"

namespace velmora::model {

// The row's key is device_id itself, so this record has neither an id nor times of its own. The
// network, wireless and system records below are built the same way.
struct SecurityConfig {
  std::uint64_t device_id = 0;
  // Kept as the number it is given; nothing here ties it to a set of algorithms or checks its
  // range.
  std::int64_t encryption_algorithm = 0;
  std::string encryption_key = {};
};

// The three addresses are plain text. Neither their form nor whether the gateway lies inside the
// subnet is checked here, so a caller that needs valid ones checks them before storing the record.
struct NetworkConfig {
  std::uint64_t device_id = 0;
  std::string ip = {};
  std::string subnet_mask = {};
  std::string gateway = {};
};

// The band lists are kept as compact JSON arrays of strings ("[\"600M\"]");
// an empty text, as a new record has, means an empty list.
struct WirelessConfig {
  std::uint64_t device_id = 0;
  std::string ssid = {};
  std::string password = {};
  std::string security_type = {};
  std::int64_t channel = 0;
  // An integer, unlike the bandwidth text further down; the two are separate columns and nothing
  // here keeps them in step.
  std::int64_t channel_width = 0;
  std::int64_t transmit_power = 0;
  bool hidden_ssid = false;
  bool mac_filtering = false;
  // Plain text without list accessors, unlike the band fields; the record sets no format for it.
  std::string mac_filter_list = {};
  bool wps_enabled = false;
  bool guest_network = false;
  std::string guest_ssid = {};
  std::string guest_password = {};
  bool guest_isolation = false;
  bool band_steering = false;
  bool auto_channel = false;
  bool roaming_enabled = false;
  std::int64_t roaming_threshold = 0;
  // The three band fields hold JSON text, so fill them through the setters. A bare 600M assigned
  // here would not read back as a band: it is no JSON array, and the getter would answer an empty
  // list.
  std::string frequency_band = {};
  std::string primary_frequency_band = {};
  std::string secondary_frequency_band = {};
  std::string bandwidth = {};  // a label such as "1.4M"
  std::string building_chain = {};
  bool frequency_hopping = false;

  // Unreadable text gives an empty list; a non-string element an empty text.
  std::vector<std::string> GetFrequencyBandArray() const;
  // Each getter parses its text afresh and returns a separate list, so changing the result leaves
  // the record as it was until the matching setter is called.
  std::vector<std::string> GetPrimaryFrequencyBandArray() const;
  std::vector<std::string> GetSecondaryFrequencyBandArray() const;
  // Only the field changes; the caller stores the record.
  void SetFrequencyBandArray(const std::vector<std::string>& bands);
  // Replaces the whole list; to add one band, get the list, append to it and set it back.
  void SetPrimaryFrequencyBandArray(const std::vector<std::string>& bands);
  void SetSecondaryFrequencyBandArray(const std::vector<std::string>& bands);
};

// Schedules, levels and units are free text, and the numbers have no unit or range stated here. A
// new record has its switches off, its numbers 0 and its texts empty; these are not recommended
// settings, just the starting values of the members.
struct SystemConfig {
  std::uint64_t device_id = 0;
  std::string timezone = {};
  std::string language = {};
  bool auto_update = false;
  std::string update_schedule = {};
  std::string log_level = {};
  std::int64_t log_retention = 0;
  bool backup_enabled = false;
  std::string backup_schedule = {};
  std::int64_t backup_retention = 0;
  bool remote_access = false;
  // Wider than a port number needs; nothing here holds it to the range 0 to 65535.
  std::int64_t remote_access_port = 0;
  bool remote_access_ssl = false;
  bool snmp_enabled = false;
  std::string snmp_community = {};
  std::string snmp_trap_server = {};
  bool power_management = false;
  std::string power_schedule = {};
  std::string temperature_unit = {};
  bool fan_control = false;
  std::string fan_speed_profile = {};
  bool led_control = false;
  std::int64_t led_brightness = 0;
  // An ordinary stored switch as far as the record goes: setting it changes the field and starts
  // nothing by itself. The same holds for factory_reset.
  bool reset_to_defaults = false;
  bool factory_reset = false;
};

// Has an id of its own, so device_id is an ordinary column and the table accepts several rows for
// one device; code that wants a single row has to see to that itself.
struct UpDownConfig {
  std::uint64_t id = 0;
  std::uint64_t device_id = 0;
  std::string current_setting = {};
  std::string setting = {};
  platform::Time created_at = {};
  platform::Time updated_at = {};
};

// Each switch holds "active" or "inactive".
struct DebugConfig {
  // The row's own key; the device_id below need not be unique.
  std::uint64_t id = 0;
  std::uint64_t device_id = 0;
  // A new record holds empty text here, which is neither of the two values, so set all three
  // switches before storing it. The not-null columns do not catch an omission, because empty text
  // is not null.
  std::string debug_switch = {};
  std::string drpr_reporting = {};
  std::string active_escalation_check = {};
  platform::Time created_at = {};
  platform::Time updated_at = {};
};

}  // namespace velmora::model

namespace velmora {

// The specializations stand in velmora, outside velmora::model, because they must be declared in a
// namespace that encloses the record template. Inside one, names of record such as Column and
// kPrimaryKey are found without a prefix, while the model type needs its own.
template <>
struct record::Schema<model::SecurityConfig> {
  using R = model::SecurityConfig;
  static constexpr std::string_view kTable = "security_configs";
  // Each entry ties a member to its column name and SQL type. Having the device id as primary key
  // is what holds the table to one row per device.
  static constexpr auto kFields = Fields<R>(
      Column{&R::device_id, "device_id", "integer", kPrimaryKey},
      Column{&R::encryption_algorithm, "encryption_algorithm", "integer"},
      Column{&R::encryption_key, "encryption_key", "text"});
};

template <>
struct record::Schema<model::NetworkConfig> {
  using R = model::NetworkConfig;
  static constexpr std::string_view kTable = "network_configs";
  static constexpr auto kFields = Fields<R>(
      Column{&R::device_id, "device_id", "integer", kPrimaryKey},
      Column{&R::ip, "ip", "text"},
      Column{&R::subnet_mask, "subnet_mask", "text"},
      Column{&R::gateway, "gateway", "text"});
};

template <>
struct record::Schema<model::WirelessConfig> {
  using W = model::WirelessConfig;
  static constexpr std::string_view kTable = "wireless_configs";
  // Three columns spell the name as ss_id, and As gives the JSON key instead: the member ssid is
  // column ss_id but key ssid, and hidden_ssid and guest_ssid follow the same pattern. SQL written
  // by hand has to use the column spelling. The switches are numeric columns, and the band lists
  // are text columns because they hold JSON.
  static constexpr auto kFields = Fields<W>(
      Column{&W::device_id, "device_id", "integer", kPrimaryKey},
      Column{&W::ssid, "ss_id", "text"}.As("ssid"),
      Column{&W::password, "password", "text"},
      Column{&W::security_type, "security_type", "text"},
      Column{&W::channel, "channel", "integer"},
      Column{&W::channel_width, "channel_width", "integer"},
      Column{&W::transmit_power, "transmit_power", "integer"},
      Column{&W::hidden_ssid, "hidden_ss_id", "numeric"}.As("hidden_ssid"),
      Column{&W::mac_filtering, "mac_filtering", "numeric"},
      Column{&W::mac_filter_list, "mac_filter_list", "text"},
      Column{&W::wps_enabled, "wps_enabled", "numeric"},
      Column{&W::guest_network, "guest_network", "numeric"},
      Column{&W::guest_ssid, "guest_ss_id", "text"}.As("guest_ssid"),
      Column{&W::guest_password, "guest_password", "text"},
      Column{&W::guest_isolation, "guest_isolation", "numeric"},
      Column{&W::band_steering, "band_steering", "numeric"},
      Column{&W::auto_channel, "auto_channel", "numeric"},
      Column{&W::roaming_enabled, "roaming_enabled", "numeric"},
      Column{&W::roaming_threshold, "roaming_threshold", "integer"},
      Column{&W::frequency_band, "frequency_band", "text"},
      Column{&W::primary_frequency_band, "primary_frequency_band", "text"},
      Column{&W::secondary_frequency_band, "secondary_frequency_band", "text"},
      Column{&W::bandwidth, "bandwidth", "text"},
      Column{&W::building_chain, "building_chain", "text"},
      Column{&W::frequency_hopping, "frequency_hopping", "numeric"});
};

template <>
struct record::Schema<model::SystemConfig> {
  using S = model::SystemConfig;
  static constexpr std::string_view kTable = "system_configs";
  // Member and column names agree throughout, so no As is needed. A column renamed here would no
  // longer match a table created under the old name.
  static constexpr auto kFields = Fields<S>(
      Column{&S::device_id, "device_id", "integer", kPrimaryKey},
      Column{&S::timezone, "timezone", "text"},
      Column{&S::language, "language", "text"},
      Column{&S::auto_update, "auto_update", "numeric"},
      Column{&S::update_schedule, "update_schedule", "text"},
      Column{&S::log_level, "log_level", "text"},
      Column{&S::log_retention, "log_retention", "integer"},
      Column{&S::backup_enabled, "backup_enabled", "numeric"},
      Column{&S::backup_schedule, "backup_schedule", "text"},
      Column{&S::backup_retention, "backup_retention", "integer"},
      Column{&S::remote_access, "remote_access", "numeric"},
      Column{&S::remote_access_port, "remote_access_port", "integer"},
      Column{&S::remote_access_ssl, "remote_access_ssl", "numeric"},
      Column{&S::snmp_enabled, "snmp_enabled", "numeric"},
      Column{&S::snmp_community, "snmp_community", "text"},
      Column{&S::snmp_trap_server, "snmp_trap_server", "text"},
      Column{&S::power_management, "power_management", "numeric"},
      Column{&S::power_schedule, "power_schedule", "text"},
      Column{&S::temperature_unit, "temperature_unit", "text"},
      Column{&S::fan_control, "fan_control", "numeric"},
      Column{&S::fan_speed_profile, "fan_speed_profile", "text"},
      Column{&S::led_control, "led_control", "numeric"},
      Column{&S::led_brightness, "led_brightness", "integer"},
      Column{&S::reset_to_defaults, "reset_to_defaults", "numeric"},
      Column{&S::factory_reset, "factory_reset", "numeric"});
};

template <>
struct record::Schema<model::UpDownConfig> {
  using R = model::UpDownConfig;
  static constexpr std::string_view kTable = "up_down_configs";
  // kNotNull keeps out a null but not empty text, so a record whose two settings were never filled
  // in still meets it.
  static constexpr auto kFields = Fields<R>(
      Column{&R::id, "id", "integer", kPrimaryKey},
      Column{&R::device_id, "device_id", "integer", kNotNull},
      Column{&R::current_setting, "current_setting", "text", kNotNull},
      Column{&R::setting, "setting", "text", kNotNull},
      Column{&R::created_at, "created_at", "datetime", kCreateTime},
      Column{&R::updated_at, "updated_at", "datetime", kUpdateTime});
};

template <>
struct record::Schema<model::DebugConfig> {
  using R = model::DebugConfig;
  static constexpr std::string_view kTable = "debug_configs";
  // The device id is neither unique nor indexed here, as in up_down_configs, so a lookup by device
  // can find more than one row and has to say which it wants.
  static constexpr auto kFields = Fields<R>(
      Column{&R::id, "id", "integer", kPrimaryKey},
      Column{&R::device_id, "device_id", "integer", kNotNull},
      Column{&R::debug_switch, "debug_switch", "text", kNotNull},
      Column{&R::drpr_reporting, "drpr_reporting", "text", kNotNull},
      Column{&R::active_escalation_check, "active_escalation_check", "text", kNotNull},
      Column{&R::created_at, "created_at", "datetime", kCreateTime},
      Column{&R::updated_at, "updated_at", "datetime", kUpdateTime});
};

}  // namespace velmora

// Instantiated once, in config_types.cpp.
VELMORA_RECORD(extern, ::velmora::model::SecurityConfig)
VELMORA_RECORD(extern, ::velmora::model::NetworkConfig)
VELMORA_RECORD(extern, ::velmora::model::WirelessConfig)
VELMORA_RECORD(extern, ::velmora::model::SystemConfig)
VELMORA_RECORD(extern, ::velmora::model::UpDownConfig)
VELMORA_RECORD(extern, ::velmora::model::DebugConfig)
