// Small pieces the radio operations of the adapter gateway share: the board
// families they branch on and the reading of their parameters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/text/value.h"

namespace velmora::service {

// Normalised board types.
bool IsRadio2_0Type(std::string_view board_type);
bool IsRadio1_0Type(std::string_view board_type);
bool IsStar2_0Type(std::string_view board_type);
// The stored board type text exactly one of the two 2.0 star names: some
// commands differ for a star board stored under another form of its name.
bool IsStoredStarType(std::string_view stored_board_type);

// The text of parameter `key`, when it is one.
std::optional<std::string> RadioTextParam(const text::Value::Object& parameters,
                                         std::string_view key);
// The boolean of parameter `key`, when it is one.
std::optional<bool> RadioBoolParam(const text::Value::Object& parameters, std::string_view key);

// A JSON number with its fraction dropped, held within 64 signed bits.
std::int64_t TruncatedNumber(double value);

}  // namespace velmora::service
