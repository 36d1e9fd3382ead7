// Small pieces the radio operations of the adapter gateway share: the reading
// of their parameters. The board families they branch on are in board_type.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/service/devicecomm/board_type.h"
#include "internal/text/value.h"

namespace velmora::service {

// The text of parameter `key`, when it is one.
std::optional<std::string> RadioTextParam(const text::Value::Object& parameters,
                                         std::string_view key);
// The boolean of parameter `key`, when it is one.
std::optional<bool> RadioBoolParam(const text::Value::Object& parameters, std::string_view key);

// A JSON number with its fraction dropped, held within 64 signed bits.
std::int64_t TruncatedNumber(double value);

}  // namespace velmora::service
