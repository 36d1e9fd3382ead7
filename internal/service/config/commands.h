// What a configuration sync sends and where its readings are kept: the query
// commands of each configuration type, the stored category of a command's
// values, and the stored text form of each value.
#pragma once

#include <array>
#include <concepts>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/service/config/parser.h"
#include "internal/text/value.h"

namespace velmora::service {

// The configuration types a 2.0 mesh board is synced by, in this order.
inline constexpr std::array<std::string_view, 7> kMeshSyncConfigTypes = {
    "network", "basic", "wireless", "encryption", "up_down", "debug", "system"};

// The commands of the "wireless" type, in sending order.
inline constexpr std::array<std::string_view, 6> kWirelessCommandOrder = {
    "get_ca_mimo_capability", "get_band_config",        "get_frequency_hopping",
    "get_radio_params",       "get_radio_params_store", "get_sub_band_range"};

// The command names of a board's catalogue that belong to `config_type`
// (compared exactly; an unknown type selects the default set), in sending
// order. `catalogue_names` are the catalogue's command names in the order the
// catalogue is walked; a name may come out twice when two rules pick it.
std::vector<std::string> GetCommandsForConfigType(std::string_view config_type,
                                                  std::span<const std::string> catalogue_names,
                                                  std::string_view board_type);

// The same over a catalogue's command table (name to command definition).
template <class Commands>
  requires requires(const Commands& commands) {
    { commands.begin()->first } -> std::convertible_to<std::string_view>;
  }
std::vector<std::string> GetCommandsForConfigType(std::string_view config_type,
                                                  const Commands& commands,
                                                  std::string_view board_type) {
  std::vector<std::string> names;
  names.reserve(commands.size());
  for (const auto& entry : commands) names.emplace_back(entry.first);
  return GetCommandsForConfigType(config_type, std::span<const std::string>(names), board_type);
}

// The category that a command's values are stored in ("wireless", "security",
// "device_type", "system", "net_setting", "up_down" or "debug"); absent for
// the commands whose readings are not stored.
std::optional<std::string_view> ConfigCategoryForCommand(std::string_view command_name);

inline constexpr std::string_view kConfigTypeString = "string";
inline constexpr std::string_view kConfigTypeArray = "array";

// One value in its stored form: a list is its items joined with ", " and has
// the type "array"; every other value is its plain text with the type "string".
struct StoredConfigValue {
  std::string key;
  std::string value;
  std::string_view type;  // kConfigTypeString or kConfigTypeArray

  friend bool operator==(const StoredConfigValue&, const StoredConfigValue&) = default;
};

// The stored forms of parsed values, in key order.
std::vector<StoredConfigValue> ToStoredConfigValues(const ParsedValues& values);
// The stored forms of the members of a JSON object (the FPGA board's documents).
std::vector<StoredConfigValue> ToStoredConfigValues(const text::Value::Object& values);

}  // namespace velmora::service
