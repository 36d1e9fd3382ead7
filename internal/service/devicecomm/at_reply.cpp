/*
 * Reads values out of the text a device sends back to an AT command. A reader finds its marker
 * with TextAfterMarker, trims what follows, cuts it before "OK" and hands back a copy;
 * ReplyFields, WithoutReplyQuotes and the number parsers then take that value apart. The functions
 * share no state. Those that return a string_view point into the caller's text, which must outlive
 * the result.
 */
#include "internal/service/devicecomm/at_reply.h"

#include <limits>

#include "internal/text/format.h"

namespace velmora::service {
namespace {

// Length of the Unicode white-space character (UTF-8) that starts `text`, or 0.
std::size_t LeadingReplySpace(std::string_view text) {
  if (text.empty()) return 0;
  const auto byte = static_cast<unsigned char>(text[0]);
  if (byte == ' ' || (byte >= '\t' && byte <= '\r')) return 1;
  if (text.starts_with("\xC2\x85") || text.starts_with("\xC2\xA0")) return 2;
  if (text.size() < 3) return 0;
  const auto b1 = static_cast<unsigned char>(text[1]);
  const auto b2 = static_cast<unsigned char>(text[2]);
  if (byte == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;  // U+1680
  if (byte == 0xE2 && b1 == 0x80 &&
      ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) {
    return 3;  // U+2000-200A, U+2028, U+2029, U+202F
  }
  if (byte == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
  if (byte == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;  // U+3000
  return 0;
}

// Length of the Unicode white-space character that ends `text`, or 0.
std::size_t TrailingReplySpace(std::string_view text) {
  // The match must fill the whole tail. For "a b" the two-byte tail " b" starts with a blank of
  // length 1, not 2, so the letter is kept.
  for (const std::size_t length : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
    if (text.size() < length) break;
    if (LeadingReplySpace(text.substr(text.size() - length)) == length) return length;
  }
  return 0;
}

std::string_view CutBefore(std::string_view text, std::string_view token) {
  // Without the token, find gives npos and substr keeps the whole text, so cuts can be chained
  // without testing each one.
  return text.substr(0, text.find(token));
}

std::string_view TrimIn(std::string_view text, ReplySpace space) {
  return space == ReplySpace::kUnicode ? TrimReplySpace(text) : text::Trim(text);
}

}  // namespace

std::string UnwrapQuotedReply(std::string_view reply) {
  const std::string_view trimmed = text::Trim(reply);
  // The size test comes first because a lone double quote is both front and back, and removing two
  // characters from it would underflow.
  if (trimmed.size() < 2 || trimmed.front() != '"' || trimmed.back() != '"') {
    return std::string(reply);
  }
  const std::string_view inner = trimmed.substr(1, trimmed.size() - 2);
  std::string out;
  out.reserve(inner.size());
  for (std::size_t i = 0; i < inner.size(); ++i) {
    // A backslash at the very end has no partner to read, so it is copied as it is.
    if (inner[i] != '\\' || i + 1 == inner.size()) {
      out.push_back(inner[i]);
      continue;
    }
    switch (inner[i + 1]) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case 'r': out.push_back('\r'); break;
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      default: out.append(inner.substr(i, 2)); break;  // kept as the device wrote it
    }
    ++i;
  }
  return out;
}

std::optional<std::string_view> TextAfterMarker(std::string_view reply, std::string_view marker) {
  const std::size_t at = reply.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  // Stopping at the next marker keeps repeated answers apart: with marker "^X:", "^X: 1\r\n^X: 2"
  // gives " 1\r\n".
  return CutBefore(reply.substr(at + marker.size()), marker);
}

std::optional<std::string> ReplyValueAfter(std::string_view reply, std::string_view marker,
                                           ReplySpace space) {
  const auto after = TextAfterMarker(reply, marker);
  if (!after) return std::nullopt;
  // Trimming comes before the line cut, since a value that starts on the line below its marker
  // would otherwise be cut to nothing at the first break.
  std::string_view value = TrimIn(*after, space);
  value = CutBefore(CutBefore(CutBefore(value, "\r"), "\n"), "OK");
  return std::string(TrimIn(value, space));
}

std::optional<std::string> JoinedReplyValueAfter(std::string_view reply, std::string_view marker) {
  const auto after = TextAfterMarker(reply, marker);
  if (!after) return std::nullopt;
  std::string joined;
  for (const char c : text::Trim(*after)) {
    // Breaks go before the cut at "OK", so "1,2\r\n,3\r\nOK" is first joined to "1,2,3OK" and then
    // gives "1,2,3".
    if (c != '\r' && c != '\n') joined.push_back(c);
  }
  return std::string(text::Trim(CutBefore(joined, "OK")));
}

std::string_view TrimReplySpace(std::string_view text) {
  while (const std::size_t length = LeadingReplySpace(text)) text.remove_prefix(length);
  while (const std::size_t length = TrailingReplySpace(text)) text.remove_suffix(length);
  return text;
}

std::vector<std::string> ReplyFields(std::string_view value, ReplySpace space) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  // The piece after the last comma is stored before the loop ends, so empty fields keep their
  // positions: "1,,2," gives "1", "", "2", "", and an empty value gives one empty field.
  while (true) {
    const std::size_t comma = value.find(',', start);
    const std::string_view piece =
        value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    fields.emplace_back(TrimIn(piece, space));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return fields;
}

std::string_view WithoutReplyQuotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

std::optional<std::int64_t> ParseReplyInteger(std::string_view text) {
  return text::ParseInt64(text);
}

std::optional<std::int64_t> ParseReplyHex(std::string_view text) {
  return text::ParseInt64(text, 16);
}

bool ReportsDeviceError(std::string_view reply) {
  const std::string_view trimmed = text::Trim(reply);
  if (trimmed.starts_with("device command failed:")) return true;
  // Escapes passed on as text become real breaks first. The quoted text "\r\n+CME ERROR: 100\r\n"
  // then splits into lines, one of which starts with the refusal, while the outer quotes fall on
  // lines of their own.
  const std::string lines = text::ReplaceAll(text::ReplaceAll(trimmed, "\\r", "\r"), "\\n", "\n");
  for (const std::string& raw : text::Split(text::ReplaceAll(lines, "\r", "\n"), "\n")) {
    std::string_view line = text::Trim(raw);
    if (line.starts_with('"')) line.remove_prefix(1);
    if (line.ends_with('"')) line.remove_suffix(1);
    line = text::Trim(line);
    if (line == "ERROR" || line.starts_with("+CME ERROR")) return true;
  }
  return false;
}

bool ReportsWirelessRefusal(std::string_view reply) {
  // The second test adds refusals without the word ERROR, such as "device command failed: FAIL".
  return text::Contains(reply, "ERROR") || ReportsDeviceError(reply);
}

}  // namespace velmora::service
