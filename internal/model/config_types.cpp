/*
 * Converts the band lists of WirelessConfig between the JSON text that is stored and the vectors
 * that callers use. The three getters share one reader and the three setters one writer, so the
 * three fields keep the same format. The record operations of the typed configuration records are
 * instantiated at the end.
 */
#include "internal/model/config_types.h"

#include "internal/text/json.h"
#include "internal/text/value.h"

namespace velmora::model {
namespace {

std::vector<std::string> ReadBandList(const std::string& text) {
  if (text.empty()) return {};
  auto parsed = text::ParseJson(text);
  // Valid JSON that is not an array, such as an object, also counts as no bands.
  if (!parsed || !parsed->is_array()) return {};
  std::vector<std::string> bands;
  bands.reserve(parsed->as_array().size());
  for (const auto& item : parsed->as_array()) {
    // An element that is no string keeps its place as empty text: ["600M", 5] gives two entries,
    // so positions still match the stored array.
    bands.push_back(item.is_string() ? item.as_string() : std::string());
  }
  return bands;
}

std::string BandListText(const std::vector<std::string>& bands) {
  text::JsonArray list;
  for (const auto& band : bands) list.Push(band);
  return list.str();
}

}  // namespace

std::vector<std::string> WirelessConfig::GetFrequencyBandArray() const {
  return ReadBandList(frequency_band);
}
std::vector<std::string> WirelessConfig::GetPrimaryFrequencyBandArray() const {
  return ReadBandList(primary_frequency_band);
}
std::vector<std::string> WirelessConfig::GetSecondaryFrequencyBandArray() const {
  return ReadBandList(secondary_frequency_band);
}
void WirelessConfig::SetFrequencyBandArray(const std::vector<std::string>& bands) {
  frequency_band = BandListText(bands);
}
void WirelessConfig::SetPrimaryFrequencyBandArray(const std::vector<std::string>& bands) {
  primary_frequency_band = BandListText(bands);
}
void WirelessConfig::SetSecondaryFrequencyBandArray(const std::vector<std::string>& bands) {
  secondary_frequency_band = BandListText(bands);
}

}  // namespace velmora::model

// The record operations of the records declared in config_types.h.
VELMORA_RECORD(, ::velmora::model::SecurityConfig)
VELMORA_RECORD(, ::velmora::model::NetworkConfig)
VELMORA_RECORD(, ::velmora::model::WirelessConfig)
VELMORA_RECORD(, ::velmora::model::SystemConfig)
VELMORA_RECORD(, ::velmora::model::UpDownConfig)
VELMORA_RECORD(, ::velmora::model::DebugConfig)
