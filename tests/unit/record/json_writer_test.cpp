// The writer that appends into one buffer against the exact forms, and
// against the writer it replaced (kept here as `previous`) over awkward values.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "internal/model/device.h"
#include "internal/platform/time.h"
#include "internal/record/record_json.h"
#include "internal/text/format.h"
#include "internal/text/json.h"
#include "internal/text/value.h"

namespace velmora::text {
namespace {

// The writer as it was before it wrote into one buffer: per-value strings,
// std::to_string for integers, a switch per byte for strings.
namespace previous {

constexpr char kHex[] = "0123456789abcdef";

// Gives the length in bytes of the well-formed UTF-8 sequence that starts at the given position,
// or 0 if there is none. The position must lie inside the text, since its byte is read before any
// bounds check.
std::size_t Utf8Length(std::string_view s, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = byte(at);
  std::size_t length;
  std::uint32_t rune;
  if (c < 0x80) return 1;
  // C0 and C1 could only start an overlong form of an ASCII character. Leaving them out here is
  // why two-byte sequences need no range check further down.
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
  // This must come before the loop, which would otherwise read past the end of a sequence cut
  // short.
  if (at + length > s.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    // Every following byte must have the form 10xxxxxx and adds six bits. For E4 B8 AD the value
    // goes from 4 to 0x138 to 0x4E2D.
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    rune = (rune << 6) | (byte(at + i) & 0x3F);
  }
  // Refuses values that fit in fewer bytes, and surrogates: ED A0 80 decodes to 0xD800 and so
  // gives 0.
  if (length == 3 && (rune < 0x800 || (rune >= 0xD800 && rune <= 0xDFFF))) return 0;
  // F4 is a valid first byte, but F4 90 80 80 decodes to 0x110000, one past the last code point.
  if (length == 4 && (rune < 0x10000 || rune > 0x10FFFF)) return 0;
  return length;
}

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
        // JSON allows these three as they are; escaped, the text can stand inside HTML without
        // opening a tag or an entity.
        case '<':
        case '>':
        case '&':
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
          break;
        default:
          // JSON forbids bare control characters below 0x20. The byte 0x7f is not among them and
          // passes unchanged.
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
      // Only one byte is skipped, and the next is judged afresh. C3 28 therefore gives one
      // replacement and then the plain "(", while ED A0 80 gives three replacements.
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 end in A8 and A9, which differ only in the lowest bit, so the mask 0xFE
    // catches both and leaves A7 and AA alone. Length 3 guarantees that the two bytes read here
    // exist.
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

std::string JsonNumber(double value) {
  // JSON has no form for NaN or the infinities.
  if (!std::isfinite(value)) return "null";
  const double magnitude = std::fabs(value);
  char buffer[400];
  // Outside the range from 1e-6 up to but not including 1e21 the number takes an exponent. Zero
  // has to be excluded, as it would otherwise count as a tiny number.
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string out(buffer, result.ptr);
    const std::size_t n = out.size();
    // to_chars writes at least two digits of exponent, so 1e-07 loses its zero and becomes 1e-7.
    // Positive exponents need no such step, because here they start at 21.
    if (n >= 4 && out[n - 4] == 'e' && out[n - 3] == '-' && out[n - 2] == '0') {
      out.erase(n - 2, 1);
    }
    return out;
  }
  // Comparison treats both zeros as equal, so the sign bit has to be asked for.
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

// Recurses into arrays and objects. Members come out in the order in which as_object yields them,
// and their keys are escaped like any other text.
void Write(std::string& out, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kNull: out += "null"; break;
    case Value::Kind::kBool: out += value.as_bool() ? "true" : "false"; break;
    case Value::Kind::kNumber: out += JsonNumber(value.as_number()); break;
    case Value::Kind::kString: AppendJsonQuoted(out, value.as_string()); break;
    case Value::Kind::kArray: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : value.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        Write(out, item);
      }
      out.push_back(']');
      break;
    }
    case Value::Kind::kObject: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : value.as_object()) {
        if (!first) out.push_back(',');
        first = false;
        AppendJsonQuoted(out, key);
        out.push_back(':');
        Write(out, item);
      }
      out.push_back('}');
      break;
    }
  }
}

std::string Render(const platform::Time& time) {
  // The rendering through snprintf of platform::JsonText.
  return platform::JsonText(time);
}

// Picks the form by the member's type at compile time. A type without a branch would add nothing
// after the colon, so a record that gains a new kind of member needs one here.
template <class V>
void AppendValue(std::string& out, const V& value) {
  if constexpr (std::is_same_v<V, std::string>) {
    AppendJsonQuoted(out, value);
  } else if constexpr (std::is_same_v<V, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_same_v<V, double>) {
    out += JsonNumber(value);
  } else if constexpr (std::is_integral_v<V>) {
    // Integers never pass through a double here, so values above 2^53 keep their last digits.
    out += std::to_string(value);
  } else if constexpr (std::is_same_v<V, platform::Time>) {
    out += "\"" + Render(value) + "\"";
  } else if constexpr (std::is_same_v<V, std::optional<platform::Time>>) {
    out += value ? "\"" + Render(*value) + "\"" : std::string("null");
  }
}

// Walks the fields of the schema in their declared order. Each one holds its member pointer in a
// variant, and the visit turns that into the actual type for AppendValue.
template <record::Declared T>
std::string RecordJson(const T& record) {
  std::string out = "{";
  bool first = true;
  for (const auto& field : record::Schema<T>::kFields) {
    // A field without a JSON key is left out of the output.
    if (field.json.empty()) continue;
    std::visit(
        [&](auto member) {
          // The comma goes before every written field but the first, so a skipped field leaves no
          // stray comma behind.
          if (!first) out.push_back(',');
          first = false;
          AppendJsonQuoted(out, field.json);
          out.push_back(':');
          AppendValue(out, record.*member);
        },
        field.member);
  }
  return out + "}";
}

}  // namespace previous

// The text with a NUL inside states its length, 8, because a string built from the bare literal
// would end at the NUL.
const std::string kAwkwardTexts[] = {
    "",
    "plain",
    "<script>alert('x')</script> & more",
    "quote\" backslash\\ newline\n cr\r tab\t",
    std::string("nul\0byte", 8),
    "\x01\x1f\x7f",
    "bad \xff byte",
    "\xc3\x28",
    "\xed\xa0\x80",          // an encoded surrogate
    "\xc0\xaf",              // an overlong slash
    "\xf4\x90\x80\x80",      // past U+10FFFF
    "\xe4\xb8\xad\xe6",      // a sequence cut short at the end
    "中文 设备 ü é",
    "\xf0\x9f\x93\xa1 antenna",
    "line \xe2\x80\xa8 para \xe2\x80\xa9 end",
    "\xe2\x80\xa7\xe2\x80\xaa",  // the neighbours of U+2028/U+2029
};

// Values lie on both sides of the limits where the exponent form starts, such as 1e20 and 1e21, or
// 1e-6 and 9.99e-7. Signed zeros, the smallest and largest doubles and the values without a JSON
// form are here too.
const double kAwkwardNumbers[] = {
    0.0,
    -0.0,
    1.0,
    -1.0,
    5.0,
    0.1,
    1e6,
    1234567.0,
    9007199254740993.0,  // 2^53+1 (reads as 2^53)
    9007199254740992.0,
    1e20,
    1e21,
    -1e21,
    1.5e300,
    1e-6,
    9.99e-7,
    1e-7,
    -1.25e-9,
    5e-324,
    1e-100,
    std::numeric_limits<double>::max(),
    std::numeric_limits<double>::quiet_NaN(),
    std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(),
    -70.25,
    10.5,
    3.14159265358979,
};

TEST(JsonWriterTest, NumbersTakeTheirExactForms) {
  const struct {
    double value;
    std::string_view want;
  } kCases[] = {
      {5.0, "5"},          {-0.0, "-0"},          {0.0, "0"},
      {1e6, "1000000"},    {1e21, "1e+21"},       {1e20, "100000000000000000000"},
      {1e-7, "1e-7"},      {1e-6, "0.000001"},    {1.25e-10, "1.25e-10"},
      {0.1, "0.1"},        {-70.25, "-70.25"},    {9007199254740993.0, "9007199254740992"},
      {std::nan(""), "null"}, {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    std::string out = "x";
    AppendJsonNumber(out, c.value);
    EXPECT_EQ(out, "x" + std::string(c.want));
    EXPECT_EQ(JsonNumber(c.value), c.want);
  }
  std::string out;
  // The lowest 64-bit integer is built by subtraction, because its digits without the sign do not
  // fit a signed 64-bit literal.
  AppendJsonInteger(out, std::int64_t{-9223372036854775807 - 1});
  out.push_back(' ');
  AppendJsonInteger(out, std::uint64_t{18446744073709551615u});
  out.push_back(' ');
  // As a double this number ends in 992, as the table above shows; the integer writer must keep
  // the 993.
  AppendJsonInteger(out, std::uint64_t{9007199254740993u});
  EXPECT_EQ(out, "-9223372036854775808 18446744073709551615 9007199254740993");
}

TEST(JsonWriterTest, StringsMatchThePreviousWriter) {
  for (const std::string& text : kAwkwardTexts) {
    SCOPED_TRACE(text);
    std::string want;
    previous::AppendJsonQuoted(want, text);
    EXPECT_EQ(JsonQuote(text), want);
    // Appending keeps what the buffer held.
    std::string out = "{\"k\":";
    AppendJsonQuoted(out, text);
    EXPECT_EQ(out, "{\"k\":" + want);
  }
  // Every single byte and every pair of bytes, so no class of byte is missed.
  for (int a = 0; a < 256; ++a) {
    // After an ASCII first byte the second starts afresh, so just 0 and 255 are tried. From 0x80
    // upwards all 256 are, which makes 128 * 2 + 128 * 256 = 33024 texts.
    for (int b = 0; b < 256; b += (a < 0x80 ? 255 : 1)) {
      // The list of characters keeps NUL bytes in the text. The closing z shows that the writer
      // finds its place again after a bad or cut sequence.
      const std::string text = {static_cast<char>(a), static_cast<char>(b), 'z'};
      std::string want;
      previous::AppendJsonQuoted(want, text);
      ASSERT_EQ(JsonQuote(text), want) << a << " " << b;
    }
  }
}

TEST(JsonWriterTest, NumbersMatchThePreviousWriter) {
  for (const double value : kAwkwardNumbers) {
    SCOPED_TRACE(value);
    std::string out;
    AppendJsonNumber(out, value);
    EXPECT_EQ(out, previous::JsonNumber(value));
  }
}

// Readings with a few decimals take a shorter road than the shortest-form
// search; over decimals of every scale and length, sums that are not exact
// decimals, neighbours one step away and raw bit patterns, the text is the same.
TEST(JsonWriterTest, DecimalsMatchThePreviousWriter) {
  std::vector<double> values;
  for (std::int64_t digits : {1LL, 5LL, 25LL, 615LL, 1015LL, 99999LL, 1234567LL, 987654321012LL,
                              99999999999999LL, 999999999999999LL, 1000000000000001LL}) {
    for (double scale : {1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8}) {
      // Digits and scale are both exact doubles, so the quotient is the double closest to the
      // decimal: 1015 / 1e2 is the same value as the literal 10.15.
      values.push_back(static_cast<double>(digits) / scale);
      values.push_back(-static_cast<double>(digits) / scale);
    }
  }
  // The products are often not the closest double to the decimal they suggest: 3 * 0.05 is written
  // as 0.15000000000000002, and must not be shortened to 0.15.
  for (int i = -20000; i <= 20000; ++i) values.push_back(i * 0.05);
  for (int i = 0; i < 2000; ++i) values.push_back(0.1 * i + 0.2);
  for (const double base : {0.1, 1.15, 2.675, -61.5, 54.5, 1e-6, 0.3, 123456.789}) {
    // A neighbour of a short decimal is a different number and needs its long form. A writer that
    // rounds to a few decimals without checking the result would print the base instead.
    values.push_back(std::nextafter(base, 0.0));
    values.push_back(std::nextafter(base, 1e300));
  }
  // The fixed start makes every run test the same values. It must not be zero, since shifts and
  // xors would then yield zero for good.
  std::uint64_t bits = 0x9E3779B97F4A7C15u;
  for (int i = 0; i < 20000; ++i) {
    bits ^= bits << 13;
    bits ^= bits >> 7;
    bits ^= bits << 17;
    double value;
    // Copying the bytes is the defined way to view the bits as a double. The patterns can also
    // give NaN, infinities and subnormal numbers.
    std::memcpy(&value, &bits, sizeof value);
    values.push_back(value);
    // Rounding to three decimals adds values of the short kind. For very large ones the product
    // can overflow to infinity, which is then expected as null.
    values.push_back(std::round(value * 1000) / 1000);
  }
  for (const double value : values) {
    std::string out = "x";
    AppendJsonNumber(out, value);
    // The failure message shows the value in hexadecimal, which tells apart doubles that ordinary
    // output would round to the same digits.
    ASSERT_EQ(out, "x" + previous::JsonNumber(value)) << std::hexfloat << value;
  }
}

// Builds a tree whose keys need escaping as well as its values, with empty arrays and objects both
// as members and inside another array.
Value AwkwardTree() {
  Value::Object inner;
  inner["z<"] = Value(nullptr);
  inner["&y"] = Value(true);
  inner["empty list"] = Value(Value::Array{});
  inner["empty map"] = Value(Value::Object{});
  inner["bad \xff key"] = Value(std::string("bad \xfe value"));
  Value::Array list;
  for (const double n : kAwkwardNumbers) list.emplace_back(n);
  for (const std::string& s : kAwkwardTexts) list.emplace_back(s);
  list.emplace_back(Value::Array{Value(Value::Array{}), Value(Value::Object{})});
  Value::Object root;
  root["nested"] = Value(Value::Object{{"deeper", Value(std::move(inner))}});
  root["list"] = Value(std::move(list));
  root["b"] = Value(false);
  root["1e+06"] = Value(1e6);
  root["-0"] = Value(-0.0);
  root["2^53+1"] = Value(9007199254740993.0);
  return Value(std::move(root));
}

TEST(JsonWriterTest, FreeFormValuesMatchThePreviousWriter) {
  const Value tree = AwkwardTree();
  std::string want;
  previous::Write(want, tree);
  EXPECT_EQ(ToJson(tree), want);
  for (const Value& empty : {Value(Value::Array{}), Value(Value::Object{}), Value()}) {
    std::string old;
    previous::Write(old, empty);
    EXPECT_EQ(ToJson(empty), old);
  }
}

TEST(JsonWriterTest, TimesMatchTheirTextForm) {
  // The last two times lie one second outside the years 1 to 9999, where a year no longer fits the
  // usual four digits or falls below 1.
  const platform::Time kTimes[] = {
      platform::Time(),
      platform::Time::FromUnix(0, 0, 0),
      platform::Time::FromUnix(1714525503, 120000000, 8 * 3600),
      platform::Time::FromUnix(1714525503, 1, -(5 * 3600 + 30 * 60)),
      platform::Time::FromUnix(1714525503, 999999999, 3600),
      platform::Time::FromUnix(253402300799, 0, 0),  // 9999-12-31T23:59:59Z
      platform::Time::FromUnix(253402300800, 0, 0),  // year 10000
      platform::Time::FromUnix(-62135596801, 0, 0),  // year 0
  };
  for (const platform::Time& time : kTimes) {
    const std::string want = platform::JsonText(time);
    SCOPED_TRACE(want);
    std::string out = "x";
    // The appending writer has to agree with JsonText for every time, including those at the
    // edges.
    platform::AppendJsonText(out, time);
    EXPECT_EQ(out, "x" + want);
  }
}

TEST(JsonWriterTest, RecordsMatchThePreviousWriter) {
  model::Device device;
  // This id is 2^53 + 1, so a writer that took it through a double would change its last digit.
  device.id = 9007199254740993u;
  device.node_id = "N<1>&";
  device.name = "bad \xff name";
  device.status = "Online";
  device.ip = "127.0.0.2";
  device.signal_strength = -0.0;
  device.snr = 1e6;
  device.rssi1 = -70.25;
  device.snr1 = 1e-7;
  device.data_rate = 1e21;
  device.airtime = -9223372036854775807 - 1;
  device.distance = 9007199254740993;
  device.noise_level1 = "Green";
  device.config = R"({"a":"<b>"})";
  device.deleted_at = platform::Time::FromUnix(1714525503, 5, 3600);
  device.created_at = platform::Time::FromUnix(1714525503, 120000000, 8 * 3600);
  device.updated_at = platform::Time::FromUnix(1714525504, 0, 0);
  device.last_seen = platform::Time::FromUnix(1714525505, 500000000, -3600);
  EXPECT_EQ(ToJson(device), previous::RecordJson(device));
  // A record with nothing set covers the default value of each field.
  const model::Device empty;
  EXPECT_EQ(ToJson(empty), previous::RecordJson(empty));
  // A list without records must be written as an empty array and not as null.
  EXPECT_EQ(ToJson(std::vector<model::Device>{}), "[]");
}

}  // namespace
}  // namespace velmora::text
