// The read side of ConfigService: the category views, the wireless views, the
// template and overview reads, and the JSON form of a view.
#include <algorithm>
#include <set>
#include <utility>

#include "internal/db/record.h"
#include "internal/platform/log.h"
#include "internal/record/record_json.h"
#include "internal/service/config/service.h"
#include "internal/service/devicecomm/board_type.h"
#include "internal/text/format.h"
#include "internal/text/json.h"

namespace velmora::service {
namespace {

// The built-in addresses of the "uart" and "net_setting" views.
constexpr std::string_view kDefaultUartIP = "192.168.1.10";
constexpr std::string_view kDefaultNetworkIP = "192.168.1.100";

// The id is bound as a signed 64-bit parameter. The filter sets no order, so db::First with it
// suits tables that hold one record per device.
db::Filter ByDevice(std::uint64_t device_id) {
  return {.where = "`device_id` = ?", .params = {static_cast<std::int64_t>(device_id)}};
}

// The device's rows of a category in storage order; a failed query reads as
// no rows (the caller may want its error for a log line).
Result<std::vector<model::DeviceConfig>> ReadCategoryRows(db::Pool& db, std::uint64_t device_id,
                                                          std::string_view category) {
  return db::Find<model::DeviceConfig>(
      db, {.where = "`device_id` = ? AND `category` = ?",
           .params = {static_cast<std::int64_t>(device_id), std::string(category)}});
}

// Newest value of each key: rows by update time (as instants), newest first;
// of rows with equal times the first stored wins.
std::map<std::string, std::string, std::less<>> NewestPerKey(
    std::vector<model::DeviceConfig> rows) {
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.updated_at > b.updated_at; });
  std::map<std::string, std::string, std::less<>> kept;
  // emplace leaves a key that is already there alone, so after the sort the newest row stays: with
  // "ip" stored at 10:00 and again at 11:00, the 11:00 value is met first and the older one is
  // dropped.
  for (auto& row : rows) kept.emplace(std::move(row.key), std::move(row.value));
  return kept;
}

// A failed query and a category without rows both give an empty map, so callers go on to their
// record or built-in values in either case. A caller that needs the error uses ReadCategoryRows
// itself.
std::map<std::string, std::string, std::less<>> ReadNewestFirst(db::Pool& db,
                                                                std::uint64_t device_id,
                                                                std::string_view category) {
  auto rows = ReadCategoryRows(db, device_id, category);
  if (!rows) return {};
  return NewestPerKey(std::move(*rows));
}

// Texts of the stored keys, some under other view names. A row stored under
// the view name itself wins over a translated one.
ConfigMap TranslatedTexts(const std::map<std::string, std::string, std::less<>>& kept,
                          std::span<const std::pair<std::string_view, std::string_view>> names) {
  ConfigMap view;
  auto translated = [&](std::string_view key) -> std::optional<std::string_view> {
    for (const auto& [from, to] : names) {
      if (from == key) return to;
    }
    return std::nullopt;
  };
  // Translated names go in first and the direct ones overwrite them below. A single pass in key
  // order would get this wrong: "uartIP0" sorts before "uart_ip_0", so the translated row would
  // replace the direct one.
  for (const auto& [key, value] : kept) {
    if (auto to = translated(key)) view.insert_or_assign(std::string(*to), value);
  }
  for (const auto& [key, value] : kept) {
    if (!translated(key)) view.insert_or_assign(key, value);
  }
  return view;
}

ConfigMap Texts(const std::map<std::string, std::string, std::less<>>& kept) {
  ConfigMap view;
  for (const auto& [key, value] : kept) view.emplace(key, value);
  return view;
}

// The view names on the right are the ones GetUartConfig uses for its built-in values, so a reader
// finds the same keys whether or not rows are stored. A new name has to be added in both places.
constexpr std::pair<std::string_view, std::string_view> kUartNames[] = {
    {"uart_ip_0", "uartIP0"},
    {"uart_ip_1", "uartIP1"},
    {"uart_ip_2", "uartIP2"},
    {"uart_port_0", "uartPort0"},
    {"uart_port_1", "uartPort1"},
    {"uart_port_2", "uartPort2"},
    {"uart_mode_0", "uartMode0"},
    {"uart_mode_1", "uartMode1"},
    {"uart_mode_2", "uartMode2"},
    {"uart_baudrate_0", "uartBaudrate0"},
    {"uart_baudrate_1", "uartBaudrate1"},
    {"uart_baudrate_2", "uartBaudrate2"},
    {"uart_debug_port", "uartDebugPort"},
};

// The names on the right match the keys GetNetSettingConfig returns when it has no rows. Other
// stored keys pass through under their own names.
constexpr std::pair<std::string_view, std::string_view> kNetSettingNames[] = {
    {"interface_4_master_ip", "ip"},
    {"interface_4_subnet_mask", "subnet_mask"},
    {"interface_4_gateway", "gateway"},
};

// Text that isn't a number reads as 0, so the caller can't tell it from a stored "0".
std::int64_t IntegerOrZero(std::string_view text) { return text::ParseInt64(text).value_or(0); }

// A number outside 0 to 3 stays visible in the text: 7 gives "Unknown(7)".
std::string TddDescription(std::int64_t tdd) {
  switch (tdd) {
    case 0: return "2D3U";
    case 1: return "3D2U";
    case 2: return "4D1U";
    case 3: return "1D4U";
    default: return text::Format("Unknown(%d)", tdd);
  }
}

// Built for the reply and not stored by GetSystemConfig, so a later read builds it again until
// rows or a record exist. Fields not assigned here keep the model's initial values.
model::SystemConfig DefaultSystemConfig(std::uint64_t device_id) {
  model::SystemConfig config;
  config.device_id = device_id;
  config.timezone = "Asia/Shanghai";
  config.language = "en_US";
  config.auto_update = true;
  config.update_schedule = "daily";
  config.log_level = "info";
  config.log_retention = 30;
  config.backup_enabled = true;
  config.backup_schedule = "daily";
  config.backup_retention = 30;
  config.remote_access_port = 22;
  config.snmp_community = "corvid";
  config.temperature_unit = "celsius";
  config.led_control = true;
  config.led_brightness = 50;
  return config;
}

// How a stored FPGA setting becomes a wireless view value.
enum class FPGARule { kText, kFlagYesTrueOne, kFlagTrueOne, kBandList, kTextAndFlag };

// One row per stored key. The same view key may appear in several rows, since a setting can be
// stored under a spaced name or an underscored one.
struct FPGAKey {
  std::string_view stored;
  std::string_view view;
  std::string_view second_view;  // also filled, with the same value; empty: none
  FPGARule rule;
};

// "Low Delay" and "enable_low_delay" both fill enableLowDelay, but only the spaced names also take
// "Yes" as true. Changing a setting therefore usually means changing two rows, each with its own
// flag rule.
constexpr FPGAKey kFPGAKeys[] = {
    {"Span", "span", "", FPGARule::kText},
    {"Low Delay", "enableLowDelay", "", FPGARule::kFlagYesTrueOne},
    {"Enable FEC", "enableFEC", "", FPGARule::kFlagYesTrueOne},
    {"Beam Forming", "enableBeamForming", "", FPGARule::kFlagYesTrueOne},
    {"Default Freq", "freqDefault", "", FPGARule::kText},
    {"RSSI Control", "enableRssiCtrl", "", FPGARule::kFlagYesTrueOne},
    {"Frequency Mode", "freqMode", "", FPGARule::kText},
    {"Range Adaptive", "enableRangeAdaptive", "", FPGARule::kFlagYesTrueOne},
    {"Burst Aggregation", "enableBurstAggregation", "", FPGARule::kFlagYesTrueOne},
    {"Link SNR Threshold", "linkSnrThreshold", "", FPGARule::kText},
    {"Power Attenuation 1", "pwAtten1", "", FPGARule::kText},
    {"Power Attenuation 2", "pwAtten2", "", FPGARule::kText},
    {"Adaptive Freq Hopping", "adaptiveFreqHopping", "", FPGARule::kFlagYesTrueOne},
    {"Heterogeneous Network", "enableHeterogeneousNetwork", "", FPGARule::kFlagYesTrueOne},
    {"Smart Freq Switch Speed", "smartFreqModeSwitchSpeedLevel", "", FPGARule::kText},
    {"snr", "snr", "", FPGARule::kText},
    {"power", "power", "", FPGARule::kText},
    {"hop_mode", "hopMode", "", FPGARule::kText},
    {"bandwidth", "bandwidth", "span", FPGARule::kText},
    {"freq_mode", "freqMode", "", FPGARule::kText},
    {"frequency", "freq", "frequency", FPGARule::kText},
    {"pw_atten1", "pwAtten1", "", FPGARule::kText},
    {"pw_atten2", "pwAtten2", "", FPGARule::kText},
    {"rf_disable", "rfDisable", "", FPGARule::kText},
    {"stdma_mode", "stdmaMode", "", FPGARule::kText},
    {"hop_pattern", "hopPattern", "", FPGARule::kText},
    {"noise_level", "noiseLevel", "", FPGARule::kText},
    {"freq_default", "freqDefault", "", FPGARule::kText},
    {"hop_interval", "hopInterval", "", FPGARule::kText},
    {"link_quality", "linkQuality", "", FPGARule::kText},
    {"frequency_band", "frequency_band", "", FPGARule::kBandList},
    {"operating_freq", "operatingFreq", "", FPGARule::kText},
    {"signal_strength", "signalStrength", "", FPGARule::kText},
    {"enable_low_delay", "enableLowDelay", "", FPGARule::kFlagTrueOne},
    {"enable_rssi_ctrl", "enableRssiCtrl", "", FPGARule::kFlagTrueOne},
    {"advanced_features", "advancedFeatures", "", FPGARule::kText},
    {"frequency_hopping", "frequencyHopping", "frequency_hopping", FPGARule::kTextAndFlag},
    {"enable_beam_forming", "enableBeamForming", "", FPGARule::kFlagTrueOne},
    {"enable_range_adaptive", "enableRangeAdaptive", "", FPGARule::kFlagTrueOne},
    {"primary_frequency_bands", "primaryFrequencyBand", "primary_frequency_bands",
     FPGARule::kBandList},
    {"enable_burst_aggregation", "enableBurstAggregation", "", FPGARule::kFlagTrueOne},
    {"secondary_frequency_bands", "secondaryFrequencyBand", "secondary_frequency_bands",
     FPGARule::kBandList},
    {"enable_heterogeneous_network", "enableHeterogeneousNetwork", "", FPGARule::kFlagTrueOne},
    {"smart_freq_mode_switch_speed_level", "smartFreqModeSwitchSpeedLevel", "", FPGARule::kText},
};

// The match is exact, including case and spaces. Null means the key isn't listed, and
// GetFPGAWirelessConfig then shows it under its stored name; a result points into the static table
// and stays valid.
const FPGAKey* FindFPGAKey(std::string_view stored) {
  for (const auto& key : kFPGAKeys) {
    if (key.stored == stored) return &key;
  }
  return nullptr;
}

// A JSON array of texts (or null) as it stands; otherwise the text split at
// its commas, each part trimmed.
BandList ReadBandText(std::string_view stored) {
  // Parsing as JSON comes first because an array text contains commas too: ["800M","1.4G"] must
  // give two bands without brackets or quotes. A plain 800 also parses, as a number, but isn't an
  // array and so goes on to the comma split as the single band "800".
  if (auto parsed = text::ParseJson(stored)) {
    // nullopt is kept apart from an empty list: it is written as null, the empty list as [].
    if (parsed->is_null()) return std::nullopt;
    if (parsed->is_array()) {
      std::vector<std::string> bands;
      bool all_texts = true;
      for (const auto& item : parsed->as_array()) {
        if (!item.is_string()) {
          all_texts = false;
          break;
        }
        bands.push_back(item.as_string());
      }
      if (all_texts) return bands;
    }
  }
  std::vector<std::string> bands;
  for (const auto& part : text::Split(stored, ",")) bands.emplace_back(text::Trim(part));
  return bands;
}

// The view for an FPGA board with no "net_setting" rows. Some kinds differ from the stored case:
// snr is the number 0 here, but a stored snr is shown as text through its kText rule, so readers
// must take both.
ConfigMap DefaultFPGAWirelessView() {
  ConfigMap view;
  for (std::string_view key : {"freq", "bandwidth", "power", "freqMode", "freqDefault", "span",
                               "hopMode", "hopPattern", "pwAtten1", "pwAtten2",
                               "smartFreqModeSwitchSpeedLevel"}) {
    view.emplace(std::string(key), std::string());
  }
  for (std::string_view key : {"linkQuality", "signalStrength", "noiseLevel", "snr",
                               "operatingFreq", "hopInterval", "rfDisable", "stdmaMode"}) {
    // The explicit std::int64_t picks the integer alternative of ConfigValue, so these are written
    // as bare 0 and not as "0".
    view.emplace(std::string(key), std::int64_t{0});
  }
  view.emplace("linkSnrThreshold", std::int64_t{-10});
  for (std::string_view key :
       {"frequencyHopping", "enableHeterogeneousNetwork", "enableFEC", "enableLowDelay",
        "enableBurstAggregation", "enableBeamForming", "enableRssiCtrl", "enableRangeAdaptive",
        "adaptiveFreqHopping"}) {
    view.emplace(std::string(key), false);
  }
  // A BandList holding an empty vector is written as []; a default-made one would hold nothing and
  // be written as null.
  view.emplace("primaryFrequencyBand", BandList(std::vector<std::string>{}));
  view.emplace("secondaryFrequencyBand", BandList(std::vector<std::string>{}));
  view.emplace("advancedFeatures", text::Value(text::Value::Object{}));
  return view;
}

// std::visit calls the overload for the kind a ConfigValue holds, so a kind added to ConfigValue
// needs one here. Text is quoted even when it looks like a number: the text 1024 is written as
// "1024", the integer as 1024.
struct ValueJsonWriter {
  std::string operator()(const std::string& value) const { return text::JsonQuote(value); }
  std::string operator()(std::int64_t value) const { return std::to_string(value); }
  std::string operator()(bool value) const { return value ? "true" : "false"; }
  std::string operator()(const BandList& value) const {
    if (!value) return "null";
    text::JsonArray list;
    for (const auto& band : *value) list.Push(band);
    return list.str();
  }
  std::string operator()(const text::Value& value) const { return text::ToJson(value); }
};

}  // namespace

std::string ToJson(const ConfigValue& value) { return std::visit(ValueJsonWriter{}, value); }

// A map view is put together here, with AddRaw because each value is already JSON and would
// otherwise be quoted again. The record alternatives go to record::ToJson.
std::string ToJson(const ConfigView& view) {
  if (const auto* map = std::get_if<ConfigMap>(&view)) {
    text::JsonObject object;
    for (const auto& [key, value] : *map) object.AddRaw(key, ToJson(value));
    return object.str();
  }
  return std::visit(
      [](const auto& record) -> std::string {
        // The visitor has to compile for the map alternative too, though a map has returned above
        // and never gets here.
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(record)>, ConfigMap>) {
          return {};
        } else {
          return record::ToJson(record);
        }
      },
      view);
}

// Goes through the JSON text so that map views and record views come out in the same form, under
// the keys a reader of ToJson sees. Text that doesn't parse to an object gives an empty map.
text::Value::Object ToKeyMap(const ConfigView& view) {
  auto parsed = text::ParseJson(ToJson(view));
  if (!parsed || !parsed->is_object()) return {};
  return std::move(parsed->as_object());
}

// A null clock in the options selects the service's own system_clock_. Both members are given the
// same turns object, and options.comm is passed to each of them, so it must not be moved into the
// first.
ConfigService::ConfigService(db::Pool& db, DeviceTurns& turns, ConfigServiceOptions options)
    : db_(db),
      device_service_(db, options.comm.clock ? *options.comm.clock : system_clock_, turns,
                      options.comm),
      device_comm_(db, turns, options.comm) {}

// Categories come back in the order their first template row was read, each once; the set only
// remembers what was seen.
Result<std::vector<std::string>> ConfigService::GetConfigCategories() const {
  auto templates = db::Find<model::ConfigTemplate>(db_);
  if (!templates) return std::unexpected(templates.error());
  std::vector<std::string> categories;
  std::set<std::string, std::less<>> seen;
  for (auto& row : *templates) {
    // The insert has to copy the category before the move empties it. The move runs only for a
    // category seen for the first time.
    if (seen.insert(row.category).second) categories.push_back(std::move(row.category));
  }
  return categories;
}

// Three outcomes are kept apart: a failed query returns its own error, no matching row returns
// kNotFound, and otherwise the first row is moved out.
Result<model::ConfigTemplate> ConfigService::GetConfigTemplate(std::string_view category) const {
  auto row = db::First<model::ConfigTemplate>(
      db_, {.where = "`category` = ?", .params = {std::string(category)}});
  if (!row) return std::unexpected(row.error());
  if (!*row) return Fail("record not found", ErrorCode::kNotFound);
  return std::move(**row);
}

// Loads the device row and hands over to the overload below. A failed read and a missing device
// share the "failed to get device" prefix, but the missing one carries kNotFound.
Result<ConfigView> ConfigService::GetDeviceConfigs(std::uint64_t device_id,
                                                   std::string_view category) const {
  auto device = db::FindByID<model::Device>(db_, device_id);
  if (!device) return Wrap("failed to get device", device.error());
  if (!*device) return Fail("failed to get device: record not found", ErrorCode::kNotFound);
  return GetDeviceConfigs(**device, category);
}

// Takes the whole row because "security" and "wireless" depend on the board type; the other views
// need only the id. It serves "uart" and "device_type" as well, which ValidateConfig refuses as
// unsupported.
Result<ConfigView> ConfigService::GetDeviceConfigs(const model::Device& device,
                                                   std::string_view category) const {
  const std::uint64_t device_id = device.id;
  if (category == "uart") return GetUartConfig(device_id);
  if (category == "debug") return GetDebugConfig(device_id);
  if (category == "system") return GetSystemConfig(device_id);
  if (category == "up_down") return GetUpDownConfig(device_id);
  if (category == "security") return GetSecurityConfig(device);
  if (category == "wireless") {
    if (IsBoardFPGA(device.board_type)) return GetFPGAWirelessConfig(device_id, category);
    return GetStandardWirelessConfig(device_id, category);
  }
  if (category == "device_type") return GetDeviceTypeConfig(device_id);
  if (category == "net_setting") return GetNetSettingConfig(device_id);
  return Fail(text::Format("unknown config category: %s", category));
}

// One stored row is enough to suppress the built-in values: a device with only "uart_ip_0" stored
// shows uartIP0 and nothing else. A failed query isn't reported and yields the built-in view.
ConfigView ConfigService::GetUartConfig(std::uint64_t device_id) const {
  const auto kept = ReadNewestFirst(db_, device_id, "uart");
  if (!kept.empty()) return TranslatedTexts(kept, kUartNames);
  ConfigMap view;
  for (int i = 0; i < 3; ++i) {
    view.emplace(text::Format("uartMode%d", i), std::string("1"));
    // The three ports are numbered upwards from 1024: 1024, 1025 and 1026.
    view.emplace(text::Format("uartPort%d", i), std::to_string(1024 + i));
    view.emplace(text::Format("uartBaudrate%d", i), std::string("115200"));
    view.emplace(text::Format("uartIP%d", i), std::string(kDefaultUartIP));
  }
  view.emplace("uartDebugPort", std::string("1024"));
  return view;
}

// Tries the stored rows, then the debug record, and creates that record if there is none, so this
// read can write. The result is a map in the first case and a model record in the others.
Result<ConfigView> ConfigService::GetDebugConfig(std::uint64_t device_id) const {
  if (auto rows = ReadCategoryRows(db_, device_id, "debug"); rows && !rows->empty()) {
    ConfigMap view;
    // Rows are taken in storage order and later ones overwrite, so of two rows with the same key
    // the last stored shows, whatever their update times.
    for (auto& row : *rows) view.insert_or_assign(std::move(row.key), std::move(row.value));
    return view;
  }
  // Looked up outside the transaction first, so a device that already has its record is served
  // without taking the write lock.
  auto record = db::First<model::DebugConfig>(db_, ByDevice(device_id));
  if (!record) return std::unexpected(record.error());
  if (*record) return std::move(**record);

  // Created under a write lock, so two first reads leave one record.
  return db::InTransaction(db_, [&](db::Tx& tx) -> Result<ConfigView> {
    // Another reader may have inserted the record after the lookup above and before this
    // transaction got the lock, so the answer has to be asked for again here.
    auto again = db::First<model::DebugConfig>(tx, ByDevice(device_id));
    if (!again) return std::unexpected(again.error());
    if (*again) return std::move(**again);
    model::DebugConfig created;
    created.device_id = device_id;
    created.debug_switch = "inactive";
    created.drpr_reporting = "inactive";
    created.active_escalation_check = "inactive";
    if (auto inserted = db::Insert(tx, created); !inserted) {
      return Wrap("failed to create default debug config", inserted.error());
    }
    return created;
  });
}

// Stored rows win over the system record, and the built-in values come last. Unlike the debug
// view, nothing is created when both are missing.
Result<ConfigView> ConfigService::GetSystemConfig(std::uint64_t device_id) const {
  const auto kept = ReadNewestFirst(db_, device_id, "system");
  if (!kept.empty()) {
    ConfigMap view;
    // "device_version" is shown twice, under its own name and as "version". The loop below
    // overwrites, so a row stored as "version" replaces this copy.
    if (const auto version = kept.find("device_version"); version != kept.end()) {
      view.emplace("version", version->second);
    }
    for (const auto& [key, value] : kept) view.insert_or_assign(key, value);
    return view;
  }
  auto record = db::First<model::SystemConfig>(db_, ByDevice(device_id));
  if (!record) return std::unexpected(record.error());
  if (*record) return std::move(**record);
  return DefaultSystemConfig(device_id);
}

// A failed row query falls through to the record, but a failed record query is returned as an
// error.
Result<ConfigView> ConfigService::GetUpDownConfig(std::uint64_t device_id) const {
  if (auto rows = ReadCategoryRows(db_, device_id, "up_down"); rows && !rows->empty()) {
    ConfigMap view;
    for (const auto& row : *rows) {
      if (row.key == "tdd_config") {
        // A stored "1" gives tdd 1 with "3D2U" as both tdd_description and current_setting. Text
        // that isn't a number is shown as it stands in tdd and current_setting, and no description
        // is derived.
        if (const auto tdd = text::ParseInt64(row.value)) {
          view.insert_or_assign("tdd", *tdd);
          view.insert_or_assign("tdd_description", TddDescription(*tdd));
          view.insert_or_assign("current_setting", TddDescription(*tdd));
        } else {
          view.insert_or_assign("tdd", row.value);
          view.insert_or_assign("current_setting", row.value);
        }
      } else if (row.key == "tdd_description") {
        view.insert_or_assign("tdd_description", row.value);
        view.insert_or_assign("current_setting", row.value);
      } else {
        view.insert_or_assign(row.key, row.value);
      }
    }
    // Without a tdd value the other rows are dropped and the reply is just an empty
    // current_setting.
    if (view.contains("tdd")) return view;
    return ConfigMap{{"current_setting", std::string()}};
  }
  auto record = db::First<model::UpDownConfig>(db_, ByDevice(device_id));
  if (!record) return std::unexpected(record.error());
  return ConfigMap{{"current_setting", *record ? (*record)->current_setting : std::string()}};
}

// Sources are tried in order: "net_setting" rows for FPGA boards, "security" rows, then the
// security record, which is created if missing. An FPGA board without "net_setting" rows takes the
// same path as other boards from there on.
Result<ConfigView> ConfigService::GetSecurityConfig(const model::Device& device) const {
  if (IsBoardFPGA(device.board_type)) {
    const auto kept = ReadNewestFirst(db_, device.id, "net_setting");
    if (!kept.empty()) {
      ConfigMap view;
      for (const auto& [key, value] : kept) {
        // Shown as a number while the other rows stay text: "2" becomes 2, and text that doesn't
        // parse becomes 0.
        if (key == "dataEncryptionMode") {
          view.emplace(key, IntegerOrZero(value));
        } else {
          view.emplace(key, value);
        }
      }
      return view;
    }
  }

  const auto kept = ReadNewestFirst(db_, device.id, "security");
  if (!kept.empty()) {
    ConfigMap view;
    for (const auto& [key, value] : kept) {
      if (key == "encryption_algorithm") {
        view.emplace(key, IntegerOrZero(value));
      } else {
        view.emplace(key, value);
      }
    }
    // 2.0 boards use the link key as their access password.
    if (Contains2_0(device.board_type) && !view.contains("access_password")) {
      // An access_password stored as a row is left alone by the test above. An empty key isn't
      // copied, so the view then has no access_password at all.
      if (const auto key = view.find("encryption_key"); key != view.end()) {
        const auto* text = std::get_if<std::string>(&key->second);
        if (text != nullptr && !text->empty()) view.emplace("access_password", *text);
      }
    }
    return view;
  }

  // Shared by the three places that end in a record, so an existing and a newly created one look
  // alike. Here access_password repeats the key for any board type, even when it is empty.
  auto record_view = [](const model::SecurityConfig& record) -> ConfigView {
    return ConfigMap{{"encryption_algorithm", record.encryption_algorithm},
                     {"encryption_key", record.encryption_key},
                     {"access_password", record.encryption_key}};
  };
  auto record = db::First<model::SecurityConfig>(db_, ByDevice(device.id));
  if (!record) return Wrap("failed to fetch security config", record.error());
  if (*record) return record_view(**record);

  // Created under a write lock: a second first read finds the new record.
  return db::InTransaction(db_, [&](db::Tx& tx) -> Result<ConfigView> {
    auto again = db::First<model::SecurityConfig>(tx, ByDevice(device.id));
    if (!again) return Wrap("failed to fetch security config", again.error());
    if (*again) return record_view(**again);
    // Only the device id is set; the algorithm and key in the reply are the model's initial
    // values.
    model::SecurityConfig created;
    created.device_id = device.id;
    if (auto inserted = db::Insert(tx, created); !inserted) {
      return Wrap("failed to create default security config", inserted.error());
    }
    return record_view(created);
  });
}

// Stored rows replace the built-in values as a whole: keys missing from the rows aren't filled in.
ConfigView ConfigService::GetDeviceTypeConfig(std::uint64_t device_id) const {
  const auto kept = ReadNewestFirst(db_, device_id, "device_type");
  if (!kept.empty()) return Texts(kept);
  return ConfigMap{{"device_type", std::string("0")},
                   {"working_type", std::string()},
                   {"current_type", std::string("0")}};
}

// This view can't fail: an error in either query leads on to the next source and in the end to the
// built-in address. The rows are read with ReadCategoryRows so that the log line can carry the
// error, which ReadNewestFirst drops.
ConfigView ConfigService::GetNetSettingConfig(std::uint64_t device_id) const {
  auto rows = ReadCategoryRows(db_, device_id, "net_setting");
  platform::Log("DeviceConfig query for device %d, category %s: found %d records, err: %v",
                device_id, "net_setting", rows ? rows->size() : std::size_t{0},
                rows ? std::string("<nil>") : rows.error().message);
  if (rows && !rows->empty()) return TranslatedTexts(NewestPerKey(std::move(*rows)), kNetSettingNames);

  auto record = db::First<model::NetworkConfig>(db_, ByDevice(device_id));
  // Tests first for a failed query and then for a missing record; both go on to the built-in
  // values.
  if (record && *record) {
    return ConfigMap{{"ip", (*record)->ip},
                     {"subnet_mask", (*record)->subnet_mask},
                     {"gateway", (*record)->gateway}};
  }
  return ConfigMap{{"ip", std::string(kDefaultNetworkIP)},
                   {"subnet_mask", std::string()},
                   {"gateway", std::string()}};
}

// The category is ignored because an FPGA board's wireless settings are read from its
// "net_setting" rows. Stored rows aren't merged with the default view, so only what they fill is
// shown.
ConfigView ConfigService::GetFPGAWirelessConfig(std::uint64_t device_id,
                                                std::string_view /*category*/) const {
  const auto kept = ReadNewestFirst(db_, device_id, "net_setting");
  if (kept.empty()) return DefaultFPGAWirelessView();

  // Keys are taken in sorted order, so of two stored keys that fill one view
  // key the later in that order shows.
  ConfigMap view;
  // For example, "Span" and "bandwidth" both fill span. Capitals sort before small letters, so the
  // bandwidth value is put later and is the one shown.
  for (const auto& [key, value] : kept) {
    const FPGAKey* mapped = FindFPGAKey(key);
    if (mapped == nullptr) {
      view.insert_or_assign(key, value);
      continue;
    }
    auto put = [&](std::string_view name, ConfigValue item) {
      // The second view key gets a copy and must be filled first, because the next line moves the
      // item away.
      if (!mapped->second_view.empty()) view.insert_or_assign(std::string(mapped->second_view), item);
      view.insert_or_assign(std::string(name), std::move(item));
    };
    switch (mapped->rule) {
      case FPGARule::kText:
        put(mapped->view, value);
        break;
      case FPGARule::kFlagYesTrueOne:
        // The comparison is exact: "Yes" counts as true, while "yes" and other texts give false.
        put(mapped->view, value == "Yes" || value == "true" || value == "1");
        break;
      case FPGARule::kFlagTrueOne:
        put(mapped->view, value == "true" || value == "1");
        break;
      case FPGARule::kBandList:
        // An empty stored text leaves the band keys out of the view altogether.
        if (!value.empty()) put(mapped->view, ReadBandText(value));
        break;
      case FPGARule::kTextAndFlag:
        // put can't serve here, since it gives both keys the same value: a stored "1" must become
        // true under frequencyHopping and stay the text "1" under frequency_hopping.
        view.insert_or_assign(std::string(mapped->view), value == "true" || value == "1");
        view.insert_or_assign(std::string(mapped->second_view), value);
        break;
    }
  }
  return view;
}

// Stored rows come first, then the wireless record. If neither exists, a record is built for this
// reply only, with bandwidth "1.4M" and no bands; nothing is written.
Result<ConfigView> ConfigService::GetStandardWirelessConfig(std::uint64_t device_id,
                                                            std::string_view category) const {
  const auto kept = ReadNewestFirst(db_, device_id, category);
  if (!kept.empty()) return Texts(kept);
  auto record = db::First<model::WirelessConfig>(db_, ByDevice(device_id));
  if (!record) return std::unexpected(record.error());
  if (*record) return std::move(**record);
  model::WirelessConfig built;
  built.device_id = device_id;
  built.bandwidth = "1.4M";
  built.SetFrequencyBandArray({});
  return built;
}

// Returns an empty optional where GetStandardWirelessConfig would build a record, so a caller can
// tell a stored record from a built-in one.
Result<std::optional<model::WirelessConfig>> ConfigService::GetStoredWirelessConfig(
    std::uint64_t device_id) const {
  return db::First<model::WirelessConfig>(db_, ByDevice(device_id));
}

// Reads model::Config rows, not the DeviceConfig rows behind the category views, so the two can
// differ. A device without rows gives an empty overview and no error.
Result<ConfigOverview> ConfigService::GetDeviceConfigOverview(std::uint64_t device_id) const {
  auto rows = db::Find<model::Config>(db_, ByDevice(device_id));
  if (!rows) return std::unexpected(rows.error());
  ConfigOverview overview;
  // The category entry is made on first use. If a key repeats within a category, the row read last
  // wins.
  for (auto& row : *rows) overview[row.category].insert_or_assign(row.key, std::move(row.value));
  return overview;
}

}  // namespace velmora::service
