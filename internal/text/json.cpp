#include "internal/text/json.h"

#include <array>
#include <charconv>
#include <cmath>

namespace velmora::text {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// What a byte asks of the string writer: 0 copied as it is, 1 an ASCII byte
// with an escape, 2 the lead or trail of a multi-byte sequence to check.
constexpr std::array<unsigned char, 256> kByteClass = [] {
  std::array<unsigned char, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 1;
  table['"'] = table['\\'] = table['<'] = table['>'] = table['&'] = 1;
  for (int c = 0x80; c < 0x100; ++c) table[c] = 2;
  return table;
}();

// Length of the valid UTF-8 sequence at `at`, or 0 when the bytes there are
// not one (overlong forms, surrogates and code points past U+10FFFF included).
std::size_t Utf8Length(const unsigned char* s, std::size_t size, std::size_t at) {
  const unsigned char c = s[at];
  std::size_t length;
  std::uint32_t rune;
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
  if (at + length > size) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((s[at + i] & 0xC0) != 0x80) return 0;
    rune = (rune << 6) | (s[at + i] & 0x3F);
  }
  if (length == 3 && (rune < 0x800 || (rune >= 0xD800 && rune <= 0xDFFF))) return 0;
  if (length == 4 && (rune < 0x10000 || rune > 0x10FFFF)) return 0;
  return length;
}

void AppendAsciiEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out.append("\\\"", 2); return;
    case '\\': out.append("\\\\", 2); return;
    case '\n': out.append("\\n", 2); return;
    case '\r': out.append("\\r", 2); return;
    case '\t': out.append("\\t", 2); return;
    default: {
      const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(escape, 6);
    }
  }
}

constexpr double kPowersOfTen[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6};

// Readings mostly have a few decimals ("-61.5", "10.25"). When value is
// m / 10^k for an integer m of at most 15 digits and k <= 6, that decimal is
// its shortest form: decimals of up to 15 significant digits map to distinct
// doubles, so no other decimal as short reads back as value. The check
// m / 10^k == value is exact, both sides being correctly rounded. Writing
// the digits directly spares the general shortest-form search. False, with
// nothing written, for any other value.
bool AppendShortDecimal(std::string& out, double value) {
  for (int k = 1; k <= 6; ++k) {
    const double scaled = std::round(value * kPowersOfTen[k]);
    if (std::fabs(scaled) >= 1e15) return false;
    if (scaled / kPowersOfTen[k] != value) continue;
    const bool negative = scaled < 0;
    auto digits = static_cast<std::uint64_t>(negative ? -scaled : scaled);
    const auto unit = static_cast<std::uint64_t>(kPowersOfTen[k]);
    char buffer[32];
    char* p = buffer;
    if (negative) *p++ = '-';
    p = std::to_chars(p, buffer + sizeof buffer, digits / unit).ptr;
    *p++ = '.';
    std::uint64_t fraction = digits % unit;
    for (int i = k - 1; i >= 0; --i) {
      p[i] = static_cast<char>('0' + fraction % 10);
      fraction /= 10;
    }
    p += k;
    out.append(buffer, static_cast<std::size_t>(p - buffer));
    return true;
  }
  return false;
}

}  // namespace

void AppendJsonQuoted(std::string& out, std::string_view value) {
  const auto* s = reinterpret_cast<const unsigned char*>(value.data());
  const std::size_t size = value.size();
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  std::size_t i = 0;
  while (i < size) {
    const unsigned char kind = kByteClass[s[i]];
    if (kind == 0) {
      ++i;
      continue;
    }
    if (kind == 2) {
      const std::size_t length = Utf8Length(s, size, i);
      // U+2028 and U+2029 end lines in JavaScript.
      const bool line_end =
          length == 3 && s[i] == 0xE2 && s[i + 1] == 0x80 && (s[i + 2] & 0xFE) == 0xA8;
      if (length != 0 && !line_end) {
        i += length;
        continue;
      }
      out.append(value.data() + run, i - run);
      if (length == 0) {
        out.append("\\ufffd", 6);
        ++i;
      } else {
        out.append(s[i + 2] == 0xA8 ? "\\u2028" : "\\u2029", 6);
        i += 3;
      }
      run = i;
      continue;
    }
    out.append(value.data() + run, i - run);
    AppendAsciiEscape(out, s[i]);
    run = ++i;
  }
  out.append(value.data() + run, size - run);
  out.push_back('"');
}

void AppendJsonStringContent(std::string& out, std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || c == '"' || c == '\\') {
      AppendAsciiEscape(out, byte);
    } else {
      out.push_back(c);
    }
  }
}

std::string JsonQuote(std::string_view value) {
  std::string out;
  AppendJsonQuoted(out, value);
  return out;
}

void AppendJsonNumber(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out.append("null", 4);
    return;
  }
  if (value == 0) {
    if (std::signbit(value)) {
      out.append("-0", 2);
    } else {
      out.push_back('0');
    }
    return;
  }
  const double magnitude = std::fabs(value);
  // Whole numbers below 2^53 are exact as integers, and their shortest form
  // is their integer digits.
  if (magnitude < 9007199254740992.0) {
    const auto whole = static_cast<std::int64_t>(value);
    if (static_cast<double>(whole) == value) {
      AppendJsonInteger(out, whole);
      return;
    }
  }
  if (magnitude >= 1e-6 && magnitude < 1e15 && AppendShortDecimal(out, value)) return;
  // The longest shortest form is about 25 characters ("-0.0000012345678901234567").
  char buffer[64];
  if (magnitude < 1e-6 || magnitude >= 1e21) {
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    (void)ec;  // cannot fail in this space
    std::size_t n = end - buffer;
    // A two-digit negative exponent loses its leading zero: 1e-07 is 1e-7.
    if (n >= 4 && buffer[n - 4] == 'e' && buffer[n - 3] == '-' && buffer[n - 2] == '0') {
      buffer[n - 2] = buffer[n - 1];
      --n;
    }
    out.append(buffer, n);
    return;
  }
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  (void)ec;
  out.append(buffer, static_cast<std::size_t>(end - buffer));
}

void AppendJsonInteger(std::string& out, std::int64_t value) {
  char buffer[24];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;
  out.append(buffer, static_cast<std::size_t>(end - buffer));
}

void AppendJsonInteger(std::string& out, std::uint64_t value) {
  char buffer[24];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;
  out.append(buffer, static_cast<std::size_t>(end - buffer));
}

std::string& JsonObject::BeginMember(std::string_view key) {
  if (buffer_.size() > 1) buffer_.push_back(',');
  AppendJsonQuoted(buffer_, key);
  buffer_.push_back(':');
  return buffer_;
}

JsonObject& JsonObject::AddRaw(std::string_view key, std::string_view json) {
  BeginMember(key).append(json);
  return *this;
}

JsonObject& JsonObject::Add(std::string_view key, std::string_view value) {
  AppendJsonQuoted(BeginMember(key), value);
  return *this;
}

JsonObject& JsonObject::Add(std::string_view key, bool value) {
  return AddRaw(key, value ? "true" : "false");
}

JsonObject& JsonObject::Add(std::string_view key, const JsonObject& value) {
  BeginMember(key).append(value.buffer_).push_back('}');
  return *this;
}

JsonObject& JsonObject::Add(std::string_view key, const JsonArray& value) {
  BeginMember(key).append(value.buffer_).push_back(']');
  return *this;
}

JsonArray& JsonArray::PushRaw(std::string_view json) {
  BeginItem().append(json);
  return *this;
}

JsonArray& JsonArray::Push(std::string_view value) {
  AppendJsonQuoted(BeginItem(), value);
  return *this;
}

JsonArray& JsonArray::Push(const JsonObject& value) {
  BeginItem().append(value.buffer_).push_back('}');
  return *this;
}

JsonArray& JsonArray::Push(const JsonArray& value) {
  BeginItem().append(value.buffer_).push_back(']');
  return *this;
}

}  // namespace velmora::text
