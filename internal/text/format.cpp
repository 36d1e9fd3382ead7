/*
 * Turns typed values into text from printf-like directives, and offers the number parsing and
 * small string helpers that go with it. FormatArgs scans the format once, fills a Spec per
 * directive and hands it with the next argument to FormatOne, which picks the formatter for the
 * argument's kind; each formatter builds a bare body, then the sign, then the padding. Mistakes in
 * a format never fail: they show up in the output as "%!" notes. The parsers work the other way,
 * taking the whole text or returning nothing. The functions share no mutable state, so the order
 * of calls does not matter.
 */
#include "internal/text/format.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "internal/text/json.h"

namespace velmora::text {
namespace {

// One parsed directive. The defaults are those of a bare %v, which PlainText relies on.
struct Spec {
  bool plus = false;
  bool minus = false;
  bool sharp = false;
  bool space = false;
  bool zero = false;
  // For width and precision -1 means "not given", which must stay distinct from 0: "%.0f" asks for
  // no decimals while "%f" gets six.
  int width = -1;
  int precision = -1;
  char verb = 'v';
};

// Infinity carries its sign even when positive; FormatFloatArg takes the plus off again unless the
// flag asks for it.
std::string NonFinite(double value) {
  if (std::isnan(value)) return "NaN";
  return value > 0 ? "+Inf" : "-Inf";
}

// Shortest scientific digits of a finite, non-zero magnitude: "d.ddd" digits
// without the point, and the decimal exponent of the first digit.
void ShortestDigits(double magnitude, std::string& digits, int& exponent) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, magnitude,
                                 std::chars_format::scientific);
  (void)ec;
  // For 1234.5 the text is "1.2345e+03", which gives the digits "12345" and the exponent 3.
  std::string_view text(buffer, end - buffer);
  const auto e = text.find('e');
  digits.clear();
  for (char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  exponent = 0;
  // from_chars refuses a leading '+', so it is stepped over; a '-' is left for it to read.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                  exponent);
}

// A negative precision selects the shortest digits that read back as the same double, not a
// default count. The six decimals of a plain %f are filled in by FormatFloatArg.
std::string ToCharsFixed(double value, int precision) {
  char buffer[400];
  auto result = precision < 0
                    ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
                    : std::to_chars(buffer, buffer + sizeof buffer, value,
                                    std::chars_format::fixed, precision);
  return std::string(buffer, result.ptr);
}

std::string ToCharsScientific(double value, int precision, bool upper) {
  char buffer[400];
  auto result = precision < 0 ? std::to_chars(buffer, buffer + sizeof buffer, value,
                                              std::chars_format::scientific)
                              : std::to_chars(buffer, buffer + sizeof buffer, value,
                                              std::chars_format::scientific, precision);
  std::string out(buffer, result.ptr);
  // to_chars writes a lower-case 'e'. FormatFloat has already turned away NaN and infinities, so
  // the exponent letter is the only one to change.
  if (upper) {
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

// Fills the body up to the width and never cuts a longer one. Minus wins over zero, because zeros
// on the right would change the number, and zeros are used only when the caller says the body is
// numeric.
std::string Pad(std::string body, const Spec& spec, bool numeric) {
  if (spec.width < 0 || static_cast<int>(body.size()) >= spec.width) return body;
  const std::size_t fill = spec.width - body.size();
  if (spec.minus) return body + std::string(fill, ' ');
  if (spec.zero && numeric) {
    // Zeros go between the sign and the digits: "-42" at width 6 becomes "-00042", not "000-42".
    std::size_t sign = (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) ? 1 : 0;
    return body.substr(0, sign) + std::string(fill, '0') + body.substr(sign);
  }
  return std::string(fill, ' ') + body;
}

// Expects a body without a sign. A minus wins over both flags, and plus wins over space.
std::string WithSign(std::string body, bool negative, const Spec& spec) {
  if (negative) return "-" + body;
  if (spec.plus) return "+" + body;
  if (spec.space) return " " + body;
  return body;
}

std::string Unsigned(std::uint64_t value, int base, bool upper) {
  // The loop below would leave zero as an empty text.
  if (value == 0) return "0";
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  while (value > 0) {
    out.push_back(digits[value % base]);
    value /= base;
  }
  // The remainders come out lowest digit first.
  std::reverse(out.begin(), out.end());
  return out;
}

// Appends one code point as UTF-8. Surrogates and values past 0x10FFFF become U+FFFD, so the bytes
// added are well formed. For example 0xE9 takes the two-byte branch: 0xC0 | 3 and 0x80 | 0x29 give
// C3 A9.
void AppendRune(std::string& out, std::uint32_t rune) {
  if (rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) rune = 0xFFFD;
  if (rune < 0x80) {
    out.push_back(static_cast<char>(rune));
  } else if (rune < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (rune >> 6)));
    out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  } else if (rune < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (rune >> 12)));
    out.push_back(static_cast<char>(0x80 | ((rune >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (rune >> 18)));
    out.push_back(static_cast<char>(0x80 | ((rune >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((rune >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (rune & 0x3F)));
  }
}

std::string_view TypeName(const FormatArg& arg) {
  switch (arg.kind()) {
    case FormatArg::Kind::kString: return "string";
    case FormatArg::Kind::kSigned: return "int";
    case FormatArg::Kind::kUnsigned: return "uint";
    case FormatArg::Kind::kFloat: return "float64";
    case FormatArg::Kind::kBool: return "bool";
  }
  return "?";
}

// Declared ahead because the calls form a ring: BadVerb needs PlainText, which runs FormatOne,
// which can itself end in BadVerb. The ring stops because PlainText uses %v, and every kind
// accepts that verb. A new kind must accept it too.
std::string PlainText(const FormatArg& arg);

// Shows a verb the kind does not support together with the value, as in "%!d(string=abc)". Width
// and flags of the directive are not applied.
std::string BadVerb(const FormatArg& arg, char verb) {
  return std::string("%!") + verb + "(" + std::string(TypeName(arg)) + "=" + PlainText(arg) + ")";
}

// Takes sign and magnitude apart so that signed and unsigned values share one path over the full
// 64-bit range. `arg` serves only the bad-verb text.
std::string FormatInteger(bool negative, std::uint64_t magnitude, const Spec& spec,
                          const FormatArg& arg) {
  std::string body;
  switch (spec.verb) {
    case 'v':
    case 'd': body = Unsigned(magnitude, 10, false); break;
    case 'x': body = (spec.sharp ? "0x" : "") + Unsigned(magnitude, 16, false); break;
    case 'X': body = (spec.sharp ? "0X" : "") + Unsigned(magnitude, 16, true); break;
    case 'o': body = (spec.sharp ? "0" : "") + Unsigned(magnitude, 8, false); break;
    case 'b': body = Unsigned(magnitude, 2, false); break;
    case 'c': {
      std::string out;
      // A negative number is no code point, so it prints as the replacement character.
      AppendRune(out, negative ? 0xFFFD : static_cast<std::uint32_t>(magnitude));
      return Pad(out, spec, false);
    }
    default: return BadVerb(arg, spec.verb);
  }
  // Precision is a minimum digit count, and giving one turns zero padding off. "%06.3d" of -7 goes
  // from "7" to "007" to "-007" and is then filled with blanks to "  -007".
  if (spec.precision >= 0 && static_cast<int>(body.size()) < spec.precision) {
    body = std::string(spec.precision - body.size(), '0') + body;
  }
  return Pad(WithSign(body, negative, spec), spec, spec.precision < 0);
}

std::string FormatFloatArg(double value, const Spec& spec, const FormatArg& arg) {
  std::string body;
  switch (spec.verb) {
    case 'v': body = FormatFloat(value, 'g', spec.precision); break;
    case 'f':
    case 'F': body = FormatFloat(value, 'f', spec.precision < 0 ? 6 : spec.precision); break;
    case 'e':
    case 'E':
      body = FormatFloat(value, spec.verb, spec.precision < 0 ? 6 : spec.precision);
      break;
    case 'g':
    case 'G': body = FormatFloat(value, spec.verb, spec.precision); break;
    default: return BadVerb(arg, spec.verb);
  }
  // The sign is read from the text and not from the value, so that -0.0, which is not below zero,
  // keeps its minus. It is then removed, as WithSign puts it back along with the flags.
  const bool negative = !body.empty() && body[0] == '-';
  if (negative) body.erase(0, 1);
  if (!body.empty() && body[0] == '+') body.erase(0, 1);  // "+Inf"
  // NaN and infinities are filled with blanks even under the zero flag.
  return Pad(WithSign(body, negative, spec), spec, std::isfinite(value));
}

std::string FormatString(std::string_view value, const Spec& spec, const FormatArg& arg) {
  switch (spec.verb) {
    case 'v':
    case 's': {
      std::string body(value);
      if (spec.precision >= 0) {
        // Precision counts characters, not bytes.
        std::size_t at = 0;
        int count = 0;
        while (at < body.size() && count < spec.precision) {
          // Steps over a lead byte and then its continuation bytes (10xxxxxx), so a cut never
          // splits a character: "%.2s" of "héllo" keeps three bytes, "hé".
          ++at;
          while (at < body.size() && (static_cast<unsigned char>(body[at]) & 0xC0) == 0x80) ++at;
          ++count;
        }
        body.resize(at);
      }
      return Pad(body, spec, false);
    }
    case 'q': return Pad(Quote(value), spec, false);
    case 'x':
    case 'X': {
      std::string body;
      // Every byte must give two digits, or the output could not be split back into bytes: 0x0A is
      // "0a", not "a".
      for (unsigned char c : value) body += Unsigned(c, 16, spec.verb == 'X').insert(0, c < 16 ? "0" : "");
      return Pad(body, spec, false);
    }
    default: return BadVerb(arg, spec.verb);
  }
}

std::string FormatOne(const FormatArg& arg, const Spec& spec) {
  switch (arg.kind()) {
    case FormatArg::Kind::kString: return FormatString(arg.string(), spec, arg);
    case FormatArg::Kind::kSigned: {
      const std::int64_t v = arg.signed_value();
      // Negating the smallest int64 would overflow. Adding 1 first gives 2^63 - 1 after the
      // negation, and the final 1 is added in unsigned arithmetic, giving 2^63.
      const std::uint64_t magnitude =
          v < 0 ? static_cast<std::uint64_t>(-(v + 1)) + 1 : static_cast<std::uint64_t>(v);
      return FormatInteger(v < 0, magnitude, spec, arg);
    }
    case FormatArg::Kind::kUnsigned: return FormatInteger(false, arg.unsigned_value(), spec, arg);
    case FormatArg::Kind::kFloat: return FormatFloatArg(arg.float_value(), spec, arg);
    case FormatArg::Kind::kBool:
      if (spec.verb != 'v' && spec.verb != 't') return BadVerb(arg, spec.verb);
      // FormatArg keeps a bool in its unsigned slot.
      return Pad(arg.unsigned_value() ? "true" : "false", spec, false);
  }
  return {};
}

std::string PlainText(const FormatArg& arg) { return FormatOne(arg, Spec{}); }

}  // namespace

// Reads each directive in the fixed order flags, width, precision, verb. "%06.2f" of -3.14159 sets
// zero, width 6 and precision 2; the body "-3.14" is one short and becomes "-03.14". Arguments are
// used strictly from left to right.
std::string FormatArgs(std::string_view format, std::span<const FormatArg> args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    if (++i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    Spec spec;
    // Flags may come in any order and repeat. A '0' counts as a flag only before the width starts,
    // so "%05d" pads with zeros while the 0 in "%10d" belongs to the width.
    for (; i < format.size(); ++i) {
      const char flag = format[i];
      if (flag == '+') spec.plus = true;
      else if (flag == '-') spec.minus = true;
      else if (flag == '#') spec.sharp = true;
      else if (flag == ' ') spec.space = true;
      else if (flag == '0') spec.zero = true;
      else break;
    }
    while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i]))) {
      // The max turns the -1 of "not given" into 0 before the first digit is added.
      spec.width = std::max(spec.width, 0) * 10 + (format[i++] - '0');
    }
    if (i < format.size() && format[i] == '.') {
      ++i;
      // A point without digits means precision 0.
      spec.precision = 0;
      while (i < format.size() && std::isdigit(static_cast<unsigned char>(format[i]))) {
        spec.precision = spec.precision * 10 + (format[i++] - '0');
      }
    }
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    spec.verb = format[i];
    // "%%" uses up no argument, so it is handled before the check for a missing one.
    if (spec.verb == '%') {
      out.push_back('%');
      continue;
    }
    if (next >= args.size()) {
      out += std::string("%!") + spec.verb + "(MISSING)";
      continue;
    }
    out += FormatOne(args[next++], spec);
  }
  // Leftover arguments are listed with their types: the format "done" with the argument 3 gives
  // "done%!(EXTRA int=3)".
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (std::size_t k = next; k < args.size(); ++k) {
      if (k > next) out += ", ";
      out += std::string(TypeName(args[k])) + "=" + PlainText(args[k]);
    }
    out += ")";
  }
  return out;
}

// Formats other than e, E, f and F are treated as 'g', with 'G' giving upper case. The result
// carries a minus where needed but no plus on finite values.
std::string FormatFloat(double value, char format, int precision) {
  if (!std::isfinite(value)) return NonFinite(value);
  const bool upper = format == 'E' || format == 'G';
  switch (format) {
    case 'f':
    case 'F': return ToCharsFixed(value, precision);
    case 'e':
    case 'E': return ToCharsScientific(value, precision, upper);
    default: break;
  }
  // 'g' / 'G'
  if (precision >= 0) {
    // With a precision, %g counts significant digits and picks the exponent form by itself: 1234.5
    // at precision 3 is "1.23e+03".
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, upper ? "%.*G" : "%.*g", precision == 0 ? 1 : precision,
                  value);
    return buffer;
  }
  // The sign of a negative zero is kept.
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  std::string digits;
  int exponent = 0;
  ShortestDigits(std::fabs(value), digits, exponent);
  // The exponent of the first digit decides the form: 123456 has 5 and stays as it is, 1000000 has
  // 6 and becomes "1e+06"; 0.0001 stays, 0.00001 becomes "1e-05".
  if (exponent < -4 || exponent >= 6) return ToCharsScientific(value, -1, upper);
  return ToCharsFixed(value, -1);
}

std::string FloatText(double value) { return FormatFloat(value, 'g', -1); }

// Differs from FloatText where JSON does: 1000000 is "1000000" here and "1e+06" there, and NaN or
// an infinity becomes "null".
std::string JsonNumber(double value) {
  std::string out;
  AppendJsonNumber(out, value);
  return out;
}

// Digits only: even a leading '+' is refused, while leading zeros are accepted.
std::optional<std::uint64_t> ParseUint64(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = c - '0';
    // Tests before multiplying, since unsigned overflow would wrap silently. With
    // 1844674407370955161 read so far, a further 5 still fits and a 6 is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::int64_t> ParseInt64(std::string_view text) { return ParseInt64(text, 10); }

std::optional<std::int64_t> ParseInt64(std::string_view text, int base) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // Refuses a lone sign and a second one, such as "+-5".
  if (text.empty() || text[0] == '+' || text[0] == '-') return std::nullopt;
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  // from_chars stops at the first character that is no digit of the base, so the end must be
  // checked too, or "12a" would pass as 12.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
  if (negative) {
    if (magnitude > kMax + 1) return std::nullopt;
    // The magnitude 2^63 does not fit a positive int64, so the smallest value is returned directly
    // instead of by negation.
    return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                                 : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

// Parses at 64 bits and then checks the range, so 4294967296 is refused and not wrapped to 0.
std::optional<std::uint32_t> ParseUint32(std::string_view text) {
  const auto value = ParseUint64(text);
  if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

std::optional<int> ParseInt(std::string_view text) {
  const auto value = ParseInt64(text);
  if (!value || *value > std::numeric_limits<int>::max() ||
      *value < std::numeric_limits<int>::min()) {
    return std::nullopt;
  }
  return static_cast<int>(*value);
}

std::optional<double> ParseDouble(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view body = text;
  // from_chars takes a '-' but no '+', so the plus is removed here; "+-1" must then be refused
  // explicitly.
  if (body[0] == '+') {
    body.remove_prefix(1);
    if (!body.empty() && body[0] == '-') return std::nullopt;
  }
  if (body.empty()) return std::nullopt;
  // from_chars would accept "inf" and "nan". Requiring a digit or a point after the optional minus
  // keeps them out; a lone "-" fails the same test.
  const char first = body[0] == '-' && body.size() > 1 ? body[1] : body[0];
  if (!std::isdigit(static_cast<unsigned char>(first)) && first != '.') return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  // Trailing text is refused, and so is a number outside the range of double, such as "1e999".
  if (ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
  return value;
}

namespace {
// A fixed set, so that trimming does not depend on the C locale as std::isspace does.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
}  // namespace

// The trim functions return a view into the caller's text and copy nothing, so the result must not
// outlive that text. A text of blanks only gives an empty view.
std::string_view TrimLeft(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  return text;
}

std::string_view TrimRight(std::string_view text) {
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view Trim(std::string_view text) { return TrimRight(TrimLeft(text)); }

std::string ToLower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes from 0x80 up have where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string ToUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Compares byte by byte without building lowered copies. The early size check also keeps b[i] in
// range.
bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// An empty part is found in every text.
bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::vector<std::string> Split(std::string_view text, std::string_view separator) {
  std::vector<std::string> parts;
  // find matches an empty separator without moving on, so the loop below would never end. This
  // case gives one part per byte, and no parts for an empty text.
  if (separator.empty()) {
    for (char c : text) parts.emplace_back(1, c);
    return parts;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      // The rest after the last separator is kept even when empty: "a,,b," gives "a", "", "b" and
      // "".
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, at - start));
    start = at + separator.size();
  }
}

// Undoes Split when given the same separator. No parts give an empty text.
std::string Join(std::span<const std::string> parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  // An empty `from` would match forever without advancing.
  if (from.empty()) return std::string(text);
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(from, start);
    if (at == std::string_view::npos) break;
    out.append(text.substr(start, at - start)).append(to);
    // Continues after the match in the source, so inserted text is never searched again: replacing
    // "a" by "aa" in "aaa" ends with six letters. Matches do not overlap: "aa" to "b" in "aaa"
    // gives "ba".
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

std::string Quote(std::string_view text) {
  std::string out = "\"";
  // Read as unsigned so that bytes from 0x80 up do not pass the test for control characters; they
  // are copied as they are, which leaves UTF-8 text readable.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
          out += buffer;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += "\"";
  return out;
}

}  // namespace velmora::text
