// Reading members of a parsed JSON reply in tests: a missing member reads as
// null, a member of another kind as a marker text that no reply holds.
#pragma once

#include <string>
#include <string_view>

#include "internal/text/value.h"

namespace velmora::test {

inline const text::Value& Member(const text::Value& value, std::string_view key) {
  static const text::Value kNull;
  const text::Value* member = value.Find(key);
  return member ? *member : kNull;
}

inline std::string Text(const text::Value& value, std::string_view key) {
  const text::Value& member = Member(value, key);
  return member.is_string() ? member.as_string() : std::string("<not a text>");
}

}  // namespace velmora::test
