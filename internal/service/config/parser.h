// The reader of AT query replies: turns one device reply into named
// configuration values (the parsed values), keyed by fixed lower-case names.
// A reply it cannot read is kept whole under "raw_response".
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora::service {

// A text, a signed 64-bit integer, a boolean or a list of texts.
using ParsedValue = std::variant<std::string, std::int64_t, bool, std::vector<std::string>>;
using ParsedValues = std::map<std::string, ParsedValue>;

inline constexpr std::string_view kRawResponseKey = "raw_response";

// Parses the reply to the catalogue query `command_name` (compared exactly).
// `board_type` is the device's stored board type; some replies are read per
// board. Never fails: an unreadable reply gives "raw_response", a reply with
// too few fields may give an empty map. The only side effect is one line on
// standard output for a single-value "get_frequency_hopping" on 1.0 star boards.
ParsedValues ParseATResponseToConfig(std::string_view command_name, std::string_view response,
                                     std::string_view board_type);

}  // namespace velmora::service
