#include "internal/text/json.h"

namespace velmora::text {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence at `at`, or 0 when the bytes there are
// not one (overlong forms, surrogates and code points past U+10FFFF included).
std::size_t Utf8Length(std::string_view s, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = byte(at);
  std::size_t length;
  std::uint32_t rune;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
    rune = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    rune = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    rune = c & 0x07;
  } else {
    return 0;
  }
  if (at + length > s.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    rune = (rune << 6) | (byte(at + i) & 0x3F);
  }
  if (length == 3 && (rune < 0x800 || (rune >= 0xD800 && rune <= 0xDFFF))) return 0;
  if (length == 4 && (rune < 0x10000 || rune > 0x10FFFF)) return 0;
  return length;
}

}  // namespace

void AppendJsonQuoted(std::string& out, std::string_view value) {
  out.push_back('"');
  for (std::size_t i = 0; i < value.size();) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<':
        case '>':
        case '&':
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    const std::size_t length = Utf8Length(value, i);
    if (length == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 end lines in JavaScript.
    if (length == 3 && c == 0xE2 && static_cast<unsigned char>(value[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(value[i + 2]) & 0xFE) == 0xA8) {
      out += static_cast<unsigned char>(value[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    } else {
      out.append(value.substr(i, length));
    }
    i += length;
  }
  out.push_back('"');
}

std::string JsonQuote(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  AppendJsonQuoted(out, value);
  return out;
}

JsonObject& JsonObject::AddRaw(std::string_view key, std::string_view json) {
  if (buffer_.size() > 1) buffer_.push_back(',');
  AppendJsonQuoted(buffer_, key);
  buffer_.push_back(':');
  buffer_.append(json);
  return *this;
}

JsonObject& JsonObject::Add(std::string_view key, std::string_view value) {
  if (buffer_.size() > 1) buffer_.push_back(',');
  AppendJsonQuoted(buffer_, key);
  buffer_.push_back(':');
  AppendJsonQuoted(buffer_, value);
  return *this;
}

JsonObject& JsonObject::Add(std::string_view key, bool value) {
  return AddRaw(key, value ? "true" : "false");
}

JsonObject& JsonObject::Add(std::string_view key, const JsonObject& value) {
  return AddRaw(key, value.str());
}

JsonObject& JsonObject::Add(std::string_view key, const JsonArray& value) {
  return AddRaw(key, value.str());
}

JsonArray& JsonArray::PushRaw(std::string_view json) {
  if (buffer_.size() > 1) buffer_.push_back(',');
  buffer_.append(json);
  return *this;
}

JsonArray& JsonArray::Push(std::string_view value) {
  if (buffer_.size() > 1) buffer_.push_back(',');
  AppendJsonQuoted(buffer_, value);
  return *this;
}

}  // namespace velmora::text
