// Value formatting with the printf-like verbs the system's texts are written
// in: %v %d %s %f %e %g %x %q %t %c and %%, with flags (+ - 0 space #), width and
// precision. Floats under %v take their shortest form ("1e+06" for 1000000);
// %f defaults to six decimals ("2.000000").
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace velmora::text {

class FormatArg {
 public:
  enum class Kind { kString, kSigned, kUnsigned, kFloat, kBool };

  FormatArg(std::string_view value) : kind_(Kind::kString), string_(value) {}
  FormatArg(const std::string& value) : kind_(Kind::kString), string_(value) {}
  FormatArg(const char* value) : kind_(Kind::kString), string_(value) {}
  FormatArg(const Error& error) : kind_(Kind::kString), string_(error.message) {}
  FormatArg(bool value) : kind_(Kind::kBool), unsigned_(value) {}
  template <std::signed_integral T>
  FormatArg(T value) : kind_(Kind::kSigned), signed_(value) {}
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  FormatArg(T value) : kind_(Kind::kUnsigned), unsigned_(value) {}
  template <std::floating_point T>
  FormatArg(T value) : kind_(Kind::kFloat), float_(static_cast<double>(value)) {}

  Kind kind() const { return kind_; }
  std::string_view string() const { return string_; }
  std::int64_t signed_value() const { return signed_; }
  std::uint64_t unsigned_value() const { return unsigned_; }
  double float_value() const { return float_; }

 private:
  Kind kind_;
  std::string_view string_;
  std::int64_t signed_ = 0;
  std::uint64_t unsigned_ = 0;
  double float_ = 0;
};

std::string FormatArgs(std::string_view format, std::span<const FormatArg> args);

template <class... Args>
std::string Format(std::string_view format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return FormatArgs(format, {});
  } else {
    const FormatArg list[] = {FormatArg(args)...};
    return FormatArgs(format, list);
  }
}

// Float texts. `format` is one of 'e', 'E', 'f', 'g', 'G'; precision -1 means
// the shortest text that reads back as the same number.
std::string FormatFloat(double value, char format, int precision);
// The form of %v: shortest digits, exponent form below 1e-4 and from 1e+06.
std::string FloatText(double value);
// The form a JSON number takes: shortest digits, no trailing ".0", exponent form
// only below 1e-6 or from 1e21.
std::string JsonNumber(double value);

// Integer parsing of decimal texts: an optional sign for the signed forms, no
// blanks, no overflow. Absent on any refusal.
std::optional<std::int64_t> ParseInt64(std::string_view text);
// An optional sign, then digits of `base` (2 to 36, letters in either case),
// no prefix, within the signed 64-bit range.
std::optional<std::int64_t> ParseInt64(std::string_view text, int base);
std::optional<std::uint64_t> ParseUint64(std::string_view text);
std::optional<std::uint32_t> ParseUint32(std::string_view text);
std::optional<int> ParseInt(std::string_view text);
// A decimal or exponent float text; "inf" and "nan" forms are refused.
std::optional<double> ParseDouble(std::string_view text);

// White space as the system trims it: ASCII blanks, tabs, CR, LF, VT, FF.
std::string_view Trim(std::string_view text);
std::string_view TrimLeft(std::string_view text);
std::string_view TrimRight(std::string_view text);
std::string ToLower(std::string_view text);
std::string ToUpper(std::string_view text);
bool EqualFold(std::string_view a, std::string_view b);
bool Contains(std::string_view text, std::string_view part);
// Splits on every occurrence of `separator`; an empty text gives one empty part.
std::vector<std::string> Split(std::string_view text, std::string_view separator);
std::string Join(std::span<const std::string> parts, std::string_view separator);
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);
// The text in double quotes with backslash escapes (\" \\ \n \t \r \xNN \uNNNN).
std::string Quote(std::string_view text);

}  // namespace velmora::text
