// Reading devices' AT replies, shared by the device routes, the configuration
// reader and the adapter gateway: the text after a marker and its value, its
// fields, quotes, signed and hexadecimal numbers, and the unwrap of the quoted
// message that 2.0 star boards hand over through the JSON transport.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::service {

// The reply as the device wrote it. 2.0 star boards may send their message in
// its JSON quotes, which the JSON transport keeps with the escapes inside: a
// reply that, trimmed of white space, starts and ends with a double quote
// loses them, and its escapes \" \\ \r \n \t become the characters; any
// other reply is returned unchanged.
std::string UnwrapQuotedReply(std::string_view reply);

// The text between the first `marker` and its next occurrence (or the end);
// absent when the reply has no marker.
std::optional<std::string_view> TextAfterMarker(std::string_view reply, std::string_view marker);

// Which white space a reading trims: any Unicode white space, which devices
// send around values, or the ASCII blanks only, as the bandwidth steps read.
enum class ReplySpace { kUnicode, kAscii };

// The value after `marker`: the text after it, trimmed, cut to its first line
// and before "OK", trimmed again. Absent when the reply has no marker.
std::optional<std::string> ReplyValueAfter(std::string_view reply, std::string_view marker,
                                           ReplySpace space = ReplySpace::kUnicode);

// The value after `marker` over all its lines: the text after it trimmed of
// ASCII blanks, every line break deleted, cut before "OK", trimmed again.
// Absent when the reply has no marker.
std::optional<std::string> JoinedReplyValueAfter(std::string_view reply, std::string_view marker);

// Unicode white space off both ends.
std::string_view TrimReplySpace(std::string_view text);

// The value split at every comma, each field trimmed of white space.
std::vector<std::string> ReplyFields(std::string_view value,
                                     ReplySpace space = ReplySpace::kUnicode);

// A reply in which the device refuses a command: the form transports'
// "device command failed: ..." text, or a line "ERROR" or "+CME ERROR: n"
// (2.0 boards may pass the lines on quoted, with "\r\n" as text).
bool ReportsDeviceError(std::string_view reply);

// A setting reply the wireless routes take as refused: "ERROR" anywhere
// ("+CME ERROR: n" included), or a refusal as above.
bool ReportsWirelessRefusal(std::string_view reply);

// Every double quote at either end removed.
std::string_view WithoutReplyQuotes(std::string_view text);

// An optional sign and decimal digits within 64 signed bits.
std::optional<std::int64_t> ParseReplyInteger(std::string_view text);
// An optional sign and hexadecimal digits (either case) within 64 signed bits.
std::optional<std::int64_t> ParseReplyHex(std::string_view text);

}  // namespace velmora::service
