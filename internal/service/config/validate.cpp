// Validation of an offered configuration: kind, range and choice checks by
// category, the first failing check deciding. Nothing is read or stored.
#include <cmath>
#include <span>

#include "internal/platform/log.h"
#include "internal/service/config/service.h"
#include "internal/service/devicecomm/key_mask.h"
#include "internal/text/format.h"

namespace velmora::service {
namespace {

// kPresent is the one check that fails on an absent key. kRange, kChoice and kAddress read the
// value as a number or text without looking at its kind, so a table must put the kNumber or kText
// row of the same key above them.
enum class Check { kPresent, kText, kBoolean, kNumber, kList, kRange, kChoice, kAddress };

// A table is tried from top to bottom and stops at its first failure, so row order decides which
// message a configuration with several faults gets. The bounds are inclusive and read by kRange
// alone; choices are read by kChoice alone.
struct Rule {
  std::string_view key;
  Check check;
  // Used as a format only for kPresent and kAddress. Other failures return it as written, so a
  // "%s" there would reach the caller unfilled.
  std::string_view failure;  // the refusal text ("%s": the key or the offered text)
  double low = 0;
  double high = 0;
  std::span<const std::string_view> choices = {};
};

// Compared exactly and with case, so "OpenVPN" is refused. The refusal text in kSecurityRules
// spells these names out again and has to change along with them.
constexpr std::string_view kVpnTypes[] = {"openvpn", "ipsec", "l2tp", "pptp"};
constexpr std::string_view kLogLevels[] = {"debug", "info", "warning", "error"};

constexpr Rule kDebugRules[] = {
    {"debug_switch", Check::kText, "invalid type for debug_switch: expected string"},
    {"active_escalation_check", Check::kText,
     "invalid type for active_escalation_check: expected string"},
};

constexpr Rule kSystemRules[] = {
    {"timezone", Check::kText, "invalid type for timezone: expected string"},
    {"language", Check::kText, "invalid type for language: expected string"},
    {"auto_update", Check::kBoolean, "invalid type for auto_update: expected boolean"},
    {"log_level", Check::kText, "invalid type for log_level: expected string"},
};

// The only table with a required key. A null device_id counts as present and is then refused by
// the kNumber row; an absent one stops at the first row with "missing required field: device_id".
constexpr Rule kSecurityRules[] = {
    {"device_id", Check::kPresent, "missing required field: %s"},
    {"device_id", Check::kNumber, "invalid type for device_id: expected number"},
    {"firewall_enabled", Check::kBoolean, "invalid type for firewall_enabled: expected boolean"},
    {"ssh_enabled", Check::kBoolean, "invalid type for ssh_enabled: expected boolean"},
    {"ssh_port", Check::kNumber, "invalid type for ssh_port: expected number"},
    {"ssh_port", Check::kRange, "invalid ssh_port: must be between 1 and 65535", 1, 65535},
    {"ssh_key_auth", Check::kBoolean, "invalid type for ssh_key_auth: expected boolean"},
    {"ssh_password_auth", Check::kBoolean, "invalid type for ssh_password_auth: expected boolean"},
    {"vpn_enabled", Check::kBoolean, "invalid type for vpn_enabled: expected boolean"},
    {"vpn_type", Check::kText, "invalid type for vpn_type: expected string"},
    {"vpn_type", Check::kChoice, "invalid vpn_type: must be one of openvpn, ipsec, l2tp, pptp", 0,
     0, kVpnTypes},
    {"vpn_config", Check::kText, "invalid type for vpn_config: expected string"},
    {"access_control_list", Check::kText,
     "invalid type for access_control_list: expected string"},
    {"security_log_level", Check::kText, "invalid type for security_log_level: expected string"},
    {"security_log_level", Check::kChoice,
     "invalid security_log_level: must be one of debug, info, warning, error", 0, 0, kLogLevels},
    {"security_alerts", Check::kBoolean, "invalid type for security_alerts: expected boolean"},
    {"security_updates", Check::kBoolean, "invalid type for security_updates: expected boolean"},
    {"security_scan_period", Check::kNumber,
     "invalid type for security_scan_period: expected number"},
    {"security_scan_period", Check::kRange,
     "invalid security_scan_period: must be between 1 and 365", 1, 365},
};

constexpr Rule kWirelessRules[] = {
    {"frequency_band", Check::kList, "invalid type for frequency_band: expected array"},
    {"bandwidth", Check::kText, "invalid type for bandwidth: expected string"},
    {"building_chain", Check::kText, "invalid type for building_chain: expected string"},
    {"frequency_hopping", Check::kBoolean, "invalid type for frequency_hopping: expected boolean"},
};

constexpr Rule kNetSettingRules[] = {
    {"ip", Check::kText, "invalid type for ip: expected string"},
    {"ip", Check::kAddress, "invalid IP address format: %s"},
};

// An empty span and nullopt mean different things: "up_down" is known but has no rules, so its
// configuration passes whatever else it holds, while nullopt makes ValidateConfig refuse the
// category.
std::optional<std::span<const Rule>> RulesOf(std::string_view category) {
  if (category == "debug") return kDebugRules;
  if (category == "system") return kSystemRules;
  if (category == "up_down") return std::span<const Rule>();
  if (category == "security") return kSecurityRules;
  if (category == "wireless") return kWirelessRules;
  if (category == "net_setting") return kNetSettingRules;
  return std::nullopt;
}

// True when the rule passes. Every check but presence passes for an absent
// key; the range, choice and address checks follow a kind check of their key.
bool Passes(const Rule& rule, const text::Value* value) {
  // Decided before the null test below, which would otherwise let a missing required key pass.
  if (rule.check == Check::kPresent) return value != nullptr;
  if (value == nullptr) return true;
  switch (rule.check) {
    case Check::kText: return value->is_string();
    case Check::kBoolean: return value->is_bool();
    case Check::kNumber: return value->is_number();
    case Check::kList: return value->is_array();
    case Check::kRange: {
      // The fraction is dropped before comparing: for ssh_port 65535.9 counts as 65535 and passes,
      // 0.9 counts as 0 and fails.
      const double whole = std::trunc(value->as_number());
      return whole >= rule.low && whole <= rule.high;
    }
    case Check::kChoice:
      for (std::string_view choice : rule.choices) {
        if (value->as_string() == choice) return true;
      }
      return false;
    case Check::kAddress: return IsValidIP(value->as_string());
    case Check::kPresent: break;
  }
  return true;
}

}  // namespace

bool IsValidIP(std::string_view text) {
  const auto parts = text::Split(text, ".");
  if (parts.size() != 4) return false;
  for (const auto& part : parts) {
    const auto number = text::ParseInt64(part);
    if (!number || *number < 0 || *number > 255) return false;
  }
  return true;
}

// The offered configuration is printed before anything is checked, so refused ones show up in the
// output too.
Result<> ConfigService::ValidateConfig(const text::Value::Object& config) const {
  platform::PrintLine(
      platform::EscapeControls(text::Format("Validating config: %s", MaskedKeyMapText(config))));
  const auto category = config.find("category");
  if (category == config.end() || !category->second.is_string()) {
    return Fail("missing required field: category", ErrorCode::kInvalid);
  }
  const std::string& name = category->second.as_string();
  const auto rules = RulesOf(name);
  if (!rules) return Fail(text::Format("unsupported config category: %s", name), ErrorCode::kInvalid);

  for (const Rule& rule : *rules) {
    // Lookup goes from rule to configuration, so keys that no rule names are accepted without a
    // word.
    const auto found = config.find(rule.key);
    const text::Value* value = found == config.end() ? nullptr : &found->second;
    if (Passes(rule, value)) continue;
    if (rule.check == Check::kPresent) {
      return Fail(text::Format(rule.failure, rule.key), ErrorCode::kInvalid);
    }
    // The value can't be null here: kAddress passes an absent key, and the kText row above it has
    // already returned for a value that isn't text.
    if (rule.check == Check::kAddress) {
      return Fail(text::Format(rule.failure, value->as_string()), ErrorCode::kInvalid);
    }
    return Fail(std::string(rule.failure), ErrorCode::kInvalid);
  }
  return {};
}

}  // namespace velmora::service
