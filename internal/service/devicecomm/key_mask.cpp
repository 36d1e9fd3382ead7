#include "internal/service/devicecomm/key_mask.h"

#include <utility>
#include <vector>

#include "internal/text/format.h"

namespace velmora::service {
namespace {

// Devices take AT texts in any letter case, so markers (given in lower case)
// are searched for in a lower-case copy of the text: same length, so the
// positions found there hold in the text itself.

// The end of the run that starts at `from`: the first of `stops` outside
// double quotes, or the end. A quoted part runs to its closing quote whatever
// it holds (stops, line breaks, quotes escaped with a backslash), or to the
// end when it is never closed: a key is never cut at a character of its own.
std::size_t RunEnd(std::string_view text, std::size_t from, std::string_view stops) {
  bool quoted = false;
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (stops.find(c) != std::string_view::npos) {
      return i;
    }
  }
  return text.size();
}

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
    const std::size_t end = RunEnd(text, start, stops);
    out.append(text.substr(from, start - from));
    out.append(replacement);
    from = end;
  }
  out.append(text.substr(from));
  return out;
}

// The end of the comma-separated field that starts at `from`: the next ",",
// ";", CR or LF outside double quotes (a quoted part as in RunEnd).
std::size_t FieldEnd(std::string_view text, std::size_t from) {
  return RunEnd(text, from, ",;\r\n");
}

// After every `marker` (lower case), the sixth comma-separated field when
// there is one and the last field always: "AT+CONFIG=" sets carry the key in
// the sixth field, shorter forms in the last one, and the "+CONFIG:" answer
// echoes it last. Blanks before a field stay.
std::string MaskConfigFields(std::string_view text, std::string_view marker) {
  const std::string lower = text::ToLower(text);
  std::string out;
  std::size_t from = 0;
  std::size_t search = 0;
  for (;;) {
    const std::size_t at = lower.find(marker, search);
    if (at == std::string_view::npos) break;
    std::vector<std::pair<std::size_t, std::size_t>> fields;  // begin, end
    std::size_t position = at + marker.size();
    for (;;) {
      const std::size_t end = FieldEnd(text, position);
      fields.emplace_back(position, end);
      if (end == text.size() || text[end] != ',') break;
      position = end + 1;
    }
    const auto mask = [&](std::size_t index) {
      std::size_t begin = fields[index].first;
      while (begin < fields[index].second && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
      out.append(text.substr(from, begin - from));
      out.append(kMasked);
      from = fields[index].second;
    };
    if (fields.size() > 6) mask(5);
    mask(fields.size() - 1);
    search = fields.back().second;
  }
  out.append(text.substr(from));
  return out;
}

// The rest of every "^DAPI:" line. When that rest is blank the key stands on
// the next line, as the reply readers take it, unless that line is "OK".
std::string MaskAccessPasswordReplies(std::string_view text) {
  constexpr std::string_view kMarker = "^dapi:";
  const std::string lower = text::ToLower(text);
  std::string out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = lower.find(kMarker, from);
    if (at == std::string_view::npos) break;
    const std::size_t start = at + kMarker.size();
    const std::size_t end = RunEnd(text, start, "\r\n");
    out.append(text.substr(from, start - from));
    from = end;
    if (!text::Trim(text.substr(start, end - start)).empty() || end == text.size()) {
      out.append(" ***masked***");
      continue;
    }
    std::size_t next = text.find_first_not_of("\r\n \t", end);
    if (next == std::string_view::npos) {
      out.append(" ***masked***");
      continue;
    }
    const std::size_t next_end = RunEnd(text, next, "\r\n");
    const std::string_view line = text::Trim(text.substr(next, next_end - next));
    if (line == "OK" || lower.compare(next, kMarker.size(), kMarker) == 0) {
      out.append(" ***masked***");
      continue;
    }
    out.append(" ***masked***");
    out.append(text.substr(end, next - end));
    out.append(kMasked);
    from = next_end;
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace

std::string MaskATText(std::string_view text) {
  std::string masked = MaskAfter(text, "at^dapi=", ";\r\n", kMasked);
  masked = MaskAfter(masked, "at^key=", ";\r\n", kMasked);
  masked = MaskConfigFields(masked, "at+config=");
  masked = MaskConfigFields(masked, "+config:");
  return MaskAccessPasswordReplies(masked);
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
