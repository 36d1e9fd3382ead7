/*
 * Builds the JSON reply for one wireless configuration record. The three band fields are stored as
 * JSON text, so each passes through LoggedBands, which decodes it with DecodeBands and logs the
 * outcome. A band text that cannot be read does not fail the reply; its field becomes null. The
 * finished reply is parsed once more, only to log it in masked form.
 */
#include "internal/handler/wireless_config_reply.h"

#include <optional>
#include <utility>

#include "internal/platform/log.h"
#include "internal/service/config/service.h"
#include "internal/service/devicecomm/key_mask.h"
#include "internal/text/format.h"
#include "internal/text/json.h"

namespace velmora::handler {
namespace {

// For the log only: the items "a" and "b" give [a b], without quotes.
std::string ListText(const std::vector<std::string>& items) {
  return "[" + text::Join(items, " ") + "]";
}

// A stored band text read as a list of texts. An empty text is not read and
// gives null, as does a text that is no JSON array; a non-text element reads
// as an empty text. `error` tells why the text did not read cleanly.
struct DecodedBands {
  // No value stands for null, which differs from an empty list: the text [] decodes to the latter.
  service::BandList list;
  std::optional<std::string> error;
};

// For ["a",5] the list is "a" and an empty text, and the error names item 1, counted from 0.
DecodedBands DecodeBands(const std::string& stored) {
  if (stored.empty()) return {};
  auto parsed = text::ParseJson(stored);
  if (!parsed) return {std::nullopt, parsed.error().message};
  if (parsed->is_null()) return {};
  if (!parsed->is_array()) return {std::nullopt, "band list is not a JSON array"};
  DecodedBands decoded{std::vector<std::string>{}, std::nullopt};
  const auto& items = parsed->as_array();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].is_string()) {
      decoded.list->push_back(items[i].as_string());
      continue;
    }
    decoded.list->push_back({});
    // Only the first bad element is reported. The loop goes on, so the list keeps the length and
    // positions of the stored array.
    if (!decoded.error) decoded.error = text::Format("band list item %d is not a string", i);
  }
  return decoded;
}

// An error and a list can come together: the error is then logged, and the list is still returned.
service::BandList LoggedBands(const std::string& stored, std::string_view name,
                              std::string_view parsed_name) {
  if (stored.empty()) return std::nullopt;
  DecodedBands decoded = DecodeBands(stored);
  if (decoded.error) {
    platform::Log("Error parsing %s: %v", name, *decoded.error);
  } else {
    // Without an error, a missing list comes from the stored text null; it is logged as [] but
    // returned as null.
    platform::Log("Parsed %s array: %s", parsed_name,
                  decoded.list ? ListText(*decoded.list) : std::string("[]"));
  }
  // The explicit move is needed because a member of a local is not moved by a plain return.
  return std::move(decoded.list);
}

}  // namespace

std::string WirelessReply(const model::WirelessConfig& config) {
  platform::Log("Original FrequencyBand string: %s", config.frequency_band);
  const auto bands = LoggedBands(config.frequency_band, "frequency_band", "frequency_band");
  platform::Log("Original PrimaryFrequencyBand string: %s", config.primary_frequency_band);
  platform::Log("Original SecondaryFrequencyBand string: %s", config.secondary_frequency_band);
  const auto primary =
      LoggedBands(config.primary_frequency_band, "primary frequency band", "primary frequency band");
  const auto secondary = LoggedBands(config.secondary_frequency_band, "secondary frequency band",
                                     "secondary frequency band");

  // The band lists go in with AddRaw because ToJson has already made them JSON; Add would quote
  // them as text.
  const std::string reply =
      text::JsonObject()
          .Add("device_id", config.device_id)
          .Add("ssid", config.ssid)
          .Add("password", config.password)
          .Add("security_type", config.security_type)
          .Add("channel", config.channel)
          .Add("channel_width", config.channel_width)
          .Add("transmit_power", config.transmit_power)
          .Add("hidden_ssid", config.hidden_ssid)
          .Add("mac_filtering", config.mac_filtering)
          .Add("mac_filter_list", config.mac_filter_list)
          .Add("wps_enabled", config.wps_enabled)
          .Add("guest_network", config.guest_network)
          .Add("guest_ssid", config.guest_ssid)
          .Add("guest_password", config.guest_password)
          .Add("guest_isolation", config.guest_isolation)
          .Add("band_steering", config.band_steering)
          .Add("auto_channel", config.auto_channel)
          .Add("roaming_enabled", config.roaming_enabled)
          .Add("roaming_threshold", config.roaming_threshold)
          .AddRaw("frequency_band", service::ToJson(service::ConfigValue(bands)))
          .AddRaw("primary_frequency_band", service::ToJson(service::ConfigValue(primary)))
          .AddRaw("secondary_frequency_band", service::ToJson(service::ConfigValue(secondary)))
          .Add("bandwidth", config.bandwidth)
          .Add("building_chain", config.building_chain)
          .Add("frequency_hopping", config.frequency_hopping)
          .str();
  // The reply contains password and guest_password, so the log line is made by MaskedKeyMapText,
  // which needs a parsed object. If the parse fails, an empty text is logged and the reply is
  // returned all the same.
  auto logged = text::ParseJson(reply);
  platform::Log("Response config: %s",
                logged && logged->is_object() ? service::MaskedKeyMapText(logged->as_object())
                                              : std::string());
  return reply;
}

}  // namespace velmora::handler
