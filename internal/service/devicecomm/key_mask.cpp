#include "internal/service/devicecomm/key_mask.h"

#include "internal/text/format.h"

namespace velmora::service {
namespace {

// Devices take AT texts in any letter case, so markers (given in lower case)
// are searched for in a lower-case copy of the text: same length, so the
// positions found there hold in the text itself.

// Replaces, after every `marker`, the run of characters up to one of `stops`
// (or the end) by `replacement`.
std::string MaskAfter(std::string_view text, std::string_view marker, std::string_view stops,
                      std::string_view replacement) {
  const std::string lower = text::ToLower(text);
  std::string out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = lower.find(marker, from);
    if (at == std::string_view::npos) break;
    const std::size_t start = at + marker.size();
    std::size_t end = text.find_first_of(stops, start);
    if (end == std::string_view::npos) end = text.size();
    out.append(text.substr(from, start - from));
    out.append(replacement);
    from = end;
  }
  out.append(text.substr(from));
  return out;
}

// The sixth comma-separated field after every "AT+CONFIG=": only when five
// commas follow within the same command.
std::string MaskConfigKeyField(std::string_view text) {
  constexpr std::string_view kMarker = "at+config=";
  const std::string lower = text::ToLower(text);
  std::string out;
  std::size_t from = 0;
  std::size_t search = 0;
  for (;;) {
    const std::size_t at = lower.find(kMarker, search);
    if (at == std::string_view::npos) break;
    std::size_t position = at + kMarker.size();
    int commas = 0;
    while (commas < 5) {
      const std::size_t next = text.find_first_of(",;\r\n", position);
      if (next == std::string_view::npos || text[next] != ',') break;
      ++commas;
      position = next + 1;
    }
    if (commas < 5) {
      search = at + kMarker.size();
      continue;
    }
    std::size_t end = text.find_first_of(",;\r\n", position);
    if (end == std::string_view::npos) end = text.size();
    out.append(text.substr(from, position - from));
    out.append(kMasked);
    from = end;
    search = end;
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace

std::string MaskATText(std::string_view text) {
  std::string masked = MaskAfter(text, "at^dapi=", ";\r\n", kMasked);
  masked = MaskAfter(masked, "at^key=", ";\r\n", kMasked);
  masked = MaskConfigKeyField(masked);
  return MaskAfter(masked, "^dapi:", "\r\n", " ***masked***");
}

bool IsSecretName(std::string_view name) {
  const std::string lower = text::ToLower(name);
  return text::Contains(lower, "key") || text::Contains(lower, "password");
}

text::Value MaskSecrets(const text::Value& value) {
  if (value.is_array()) {
    text::Value::Array items;
    items.reserve(value.as_array().size());
    for (const auto& item : value.as_array()) items.push_back(MaskSecrets(item));
    return text::Value(std::move(items));
  }
  if (!value.is_object()) return value;
  text::Value::Object members;
  for (const auto& [name, member] : value.as_object()) {
    members.emplace(name, IsSecretName(name) ? text::Value(kMasked) : MaskSecrets(member));
  }
  return text::Value(std::move(members));
}

std::string MaskedKeyMapText(const text::Value::Object& entries) {
  return text::PlainText(MaskSecrets(text::Value(entries)));
}

}  // namespace velmora::service
