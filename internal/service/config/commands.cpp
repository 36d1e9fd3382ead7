/*
 * Decides which commands read a given kind of configuration, under which category a command's
 * result is stored, and how parsed values become storable text. The first two work by matching
 * parts of command names against fixed lists. Selection filters the caller's catalogue of names,
 * so it cannot return a command the catalogue lacks. Conversion accepts either parser values or
 * JSON members and yields one entry of key, text and type for each. The functions keep no state
 * and can be used in whatever order the caller needs.
 */
#include "internal/service/config/commands.h"

#include <algorithm>
#include <initializer_list>
#include <type_traits>
#include <variant>

#include "internal/service/devicecomm/board_type.h"
#include "internal/text/format.h"

namespace velmora::service {
namespace {

// Matches substrings, not whole words: "device_info" also matches "get_auto_org_net_device_info".
// Several selections below need exclusions for this reason.
bool ContainsAny(std::string_view name, std::span<const std::string_view> parts) {
  return std::any_of(parts.begin(), parts.end(),
                     [&](std::string_view part) { return text::Contains(name, part); });
}

// Lets callers write the parts in braces. The span only borrows the list, which lives until the
// end of the calling expression, so it must not be kept.
bool ContainsAny(std::string_view name, std::initializer_list<std::string_view> parts) {
  return ContainsAny(name, std::span<const std::string_view>(parts.begin(), parts.size()));
}

bool IsQueryName(std::string_view name) { return name.starts_with("get_"); }

// Appends, in catalogue order, the query names that `select` accepts.
template <class Select>
void AddQueries(std::vector<std::string>& out, std::span<const std::string> names, Select select) {
  for (const std::string& name : names) {
    // The prefix is tested before `select`, so a name such as "set_network_config" is dropped
    // whatever the selection says.
    if (IsQueryName(name) && select(std::string_view(name))) out.push_back(name);
  }
}

// Appends each of `wanted` that the catalogue has, in the order of `wanted`.
template <class Names>
void AddPresent(std::vector<std::string>& out, std::span<const std::string> names,
                const Names& wanted) {
  // Names must match exactly and need no "get_" prefix, unlike in AddQueries. Those missing from
  // the catalogue are skipped silently.
  for (const std::string_view name : wanted) {
    if (std::find(names.begin(), names.end(), name) != names.end()) out.emplace_back(name);
  }
}

std::string JoinItems(const std::vector<std::string>& items) {
  return text::Join(std::span<const std::string>(items), ", ");
}

// Only a list gets the array type; numbers and booleans are stored as text under the string type.
// The integer 15 becomes "15", true becomes "true", and the items "a" and "b" become "a, b".
StoredConfigValue StoredForm(const std::string& key, const ParsedValue& value) {
  return std::visit(
      [&](const auto& item) -> StoredConfigValue {
        using T = std::decay_t<decltype(item)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return {key, item, kConfigTypeString};
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return {key, std::to_string(item), kConfigTypeString};
        } else if constexpr (std::is_same_v<T, bool>) {
          return {key, item ? "true" : "false", kConfigTypeString};
        } else {
          return {key, JoinItems(item), kConfigTypeArray};
        }
      },
      value);
}

// The JSON counterpart of the overload above: an array is joined item by item, and every other
// kind of value becomes plain text under the string type.
StoredConfigValue StoredForm(const std::string& key, const text::Value& value) {
  if (!value.is_array()) return {key, text::PlainText(value), kConfigTypeString};
  std::vector<std::string> items;
  items.reserve(value.as_array().size());
  for (const text::Value& item : value.as_array()) items.push_back(text::PlainText(item));
  return {key, JoinItems(items), kConfigTypeArray};
}

// `parts` only borrows its array, so a rule must point at parts that outlive it; the table below
// uses static arrays.
struct CategoryRule {
  std::span<const std::string_view> parts;
  std::optional<std::string_view> category;  // absent: not stored
};

}  // namespace

// Maps a configuration type to the names from `names` that should be queried for it. Some types
// select by parts of the name and follow catalogue order; others list exact names and follow the
// order of that list. The result is empty when nothing in the catalogue fits.
std::vector<std::string> GetCommandsForConfigType(std::string_view config_type,
                                                  std::span<const std::string> names,
                                                  std::string_view board_type) {
  const bool mesh = Contains2_0AndMeshAnyCase(board_type);
  std::vector<std::string> out;
  // Each call appends. Where a branch calls it twice, the second group follows the whole first
  // group, even if the catalogue has those names earlier.
  const auto add = [&](auto select) { AddQueries(out, names, select); };

  if (config_type == "network") {
    add([](std::string_view n) {
      // "get_network_config" is picked by "net". "get_access_state" comes in through the first
      // list, as the second test turns away names with "access". "get_network_nodes_ip" contains
      // "net" but is excluded.
      const bool picked = ContainsAny(n, {"device_type", "access_state"}) ||
                          (text::Contains(n, "net") && !ContainsAny(n, {"access", "network_nodes_ip"}));
      return picked && !text::Contains(n, "radio_params_store");
    });
  } else if (config_type == "basic") {
    add([](std::string_view n) {
      return ContainsAny(n, {"network_config", "access_password", "access_state"});
    });
    if (mesh) add([](std::string_view n) { return text::Contains(n, "device_info"); });
  } else if (config_type == "radio") {
    add([](std::string_view n) {
      // "get_radio_params_store" matches "radio_params", so the "store" test is what keeps it out.
      return ContainsAny(n, {"radio_params", "band_config", "auto_org_net_device_info",
                             "frequency_hopping", "ca_mimo_capability"}) &&
             !text::Contains(n, "store");
    });
  } else if (config_type == "device_type") {
    AddPresent(out, names, std::array<std::string_view, 1>{"get_device_type"});
  } else if (config_type == "tdd") {
    AddPresent(out, names, std::array<std::string_view, 1>{"get_tdd_config"});
  } else if (config_type == "up_down") {
    // Exact names are used here because two of them do not start with "get_" and AddQueries would
    // drop them. They come out in the order written: status, test, then configuration.
    AddPresent(out, names,
               std::array<std::string_view, 3>{"check_device_status", "test_tdd_config",
                                               "get_tdd_config"});
  } else if (config_type == "encryption") {
    add([](std::string_view n) { return text::Contains(n, "encryption_algorithm"); });
    if (mesh) add([](std::string_view n) { return text::Contains(n, "access_password"); });
  } else if (config_type == "security") {
    add([](std::string_view n) {
      // Exclusions win over matches: a name with "encryption_algorithm" that also contains "key"
      // is left out.
      return ContainsAny(n, {"encryption_algorithm", "access_password"}) &&
             !ContainsAny(n, {"key", "set_config", "slave_max_tx_power", "elog_function",
                              "radio_param_report", "ca_mimo_capability"});
    });
  } else if (config_type == "system") {
    if (mesh) {
      add([](std::string_view n) {
        // The second test is needed because "auto_org_net_device_info" itself contains
        // "device_info".
        return text::Contains(n, "device_info") && !text::Contains(n, "auto_org_net_device_info");
      });
    } else {
      add([](std::string_view n) {
        return ContainsAny(n, {"device_info", "device_type", "reboot_device",
                               "restore_factory_settings"}) &&
               !ContainsAny(n, {"elog_function", "aplog_function", "ue_type", "temperature"});
      });
    }
  } else if (config_type == "network_settings") {
    add([](std::string_view n) { return text::Contains(n, "network_config"); });
  } else if (config_type == "network_status") {
    add([](std::string_view n) { return ContainsAny(n, {"access_state", "radio_params"}); });
  } else if (config_type == "wireless") {
    // The order comes from kWirelessCommandOrder, not from the catalogue.
    AddPresent(out, names, kWirelessCommandOrder);
  } else if (config_type == "debug") {
    add([](std::string_view n) { return text::Contains(n, "elog_function"); });
  } else if (config_type == "ca_mimo") {
    add([](std::string_view n) { return text::Contains(n, "ca_mimo_capability"); });
  } else if (config_type == "routing") {
    add([](std::string_view n) {
      return ContainsAny(n, {"route", "master_node"}) && !text::Contains(n, "network_nodes_ip");
    });
  } else if (config_type == "uart") {
    add([](std::string_view n) { return text::Contains(n, "uart_baud_rate"); });
  } else {
    // Everything but the diagnostic, one-off and role-specific queries.
    add([](std::string_view n) {
      // A type that no branch above recognises ends here too, so it gets this broad set rather
      // than an empty list. A new query joins the set by itself unless its name contains one of
      // these parts.
      return !ContainsAny(
          n, {"elog_function", "aplog_function", "radio_param_report", "continuous_tx",
              "lock_frequency", "network_nodes_ip", "ue_type", "uart_baud_rate",
              "route_info_report", "master_node_info", "accessible_nodes", "phone_functionality",
              "temperature", "slave_max_tx_power", "radio_params_store", "ca_flag",
              "ca_mimo_capability", "ip_address"});
    });
  }
  return out;
}

// Two outcomes must be kept apart: no value means the result is not to be stored, while "debug" is
// the category for names that no rule covers. The views returned refer to string literals, so they
// stay valid after the call.
std::optional<std::string_view> ConfigCategoryForCommand(std::string_view command_name) {
  // The first rule that matches decides, so the order of the rules matters
  // ("access_password" must reach "security" before "access" reaches "system").
  static constexpr std::string_view kRadio[] = {"radio", "band_config", "building_chain"};
  static constexpr std::string_view kSecurity[] = {"encryption", "security", "access_password"};
  static constexpr std::string_view kDeviceType[] = {"device_type"};
  static constexpr std::string_view kDeviceInfo[] = {"device_info"};
  static constexpr std::string_view kAccess[] = {"access"};
  static constexpr std::string_view kRadioExtras[] = {"hopping", "ca_flag", "fixed_tx_power"};
  static constexpr std::string_view kNetSetting[] = {"network_config", "net_setting", "ip_address"};
  static constexpr std::string_view kTDD[] = {"tdd"};
  static constexpr std::string_view kMaintenance[] = {"reboot_device", "restore_factory_settings"};
  // This list is tried last, so it only affects names that no earlier rule claims. Adding a part
  // that occurs together with "radio" or "access" would have no effect on such names.
  static constexpr std::string_view kNotStored[] = {
      "network_nodes_ip", "elog_function",     "aplog_function",   "continuous_tx",
      "lock_frequency",   "ue_type",           "uart_baud_rate",   "route_info_report",
      "master_node_info", "phone_functionality", "slave_max_tx_power"};
  static constexpr CategoryRule kRules[] = {
      {kRadio, "wireless"},         {kSecurity, "security"},   {kDeviceType, "device_type"},
      {kDeviceInfo, "system"},      {kAccess, "system"},       {kRadioExtras, "wireless"},
      {kNetSetting, "net_setting"}, {kTDD, "up_down"},         {kMaintenance, "system"},
      {kNotStored, std::nullopt},
  };
  for (const CategoryRule& rule : kRules) {
    // "get_auto_org_net_device_info" stops at the device_info rule and gives "system".
    // "get_ue_type" passes the first nine rules, matches the tenth and gives no value.
    if (ContainsAny(command_name, rule.parts)) return rule.category;
  }
  return "debug";
}

// Gives one entry per value, in the order in which `values` is iterated, and drops none.
std::vector<StoredConfigValue> ToStoredConfigValues(const ParsedValues& values) {
  std::vector<StoredConfigValue> out;
  out.reserve(values.size());
  for (const auto& [key, value] : values) out.push_back(StoredForm(key, value));
  return out;
}

// The same conversion for the members of a JSON object; only the StoredForm overload differs.
std::vector<StoredConfigValue> ToStoredConfigValues(const text::Value::Object& values) {
  std::vector<StoredConfigValue> out;
  out.reserve(values.size());
  for (const auto& [key, value] : values) out.push_back(StoredForm(key, value));
  return out;
}

}  // namespace velmora::service
