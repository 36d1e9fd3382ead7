// Key masking for logs: device keys inside AT texts and replies, and the
// values of named entries (parameters, key maps, JSON bodies) whose name says
// they hold a key or a password. What is sent and what is answered to the
// operator stay whole; only log copies are masked.
#pragma once

#include <string>
#include <string_view>

#include "internal/text/value.h"

namespace velmora::service {

inline constexpr std::string_view kMasked = "***masked***";

// An AT text (or several joined, or a reply) with the keys replaced: the rest
// of the command after "AT^DAPI=" and "AT^KEY=" (up to ";", CR, LF or the
// end), the sixth field after "AT+CONFIG=", and the rest of a "^DAPI:" line.
// Those stops count only outside double quotes: a quoted key goes whole,
// whatever it holds. The markers are found in any letter case, as devices
// accept them.
std::string MaskATText(std::string_view text);

// The name contains "key" or "password" in any letter case.
bool IsSecretName(std::string_view name);

// The value with every object member whose name is secret, at any depth,
// replaced by the text "***masked***".
text::Value MaskSecrets(const text::Value& value);

// The key-map form of a log line ("map[a:1 key:***masked***]": entries sorted
// by name, values in their plain text form), secret entries masked.
std::string MaskedKeyMapText(const text::Value::Object& entries);

}  // namespace velmora::service
