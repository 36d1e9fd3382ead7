// Reading a top-level member of a JSON object as a signed 64-bit integer
// literal. A free-form Value keeps numbers as doubles, which cannot tell
// 9223372036854775807 from 9223372036854775808 or 30 from 30.0; fields that
// take only whole literals read them here.
#pragma once

#include <cstdint>
#include <string_view>

#include "internal/platform/result.h"

namespace velmora::text {

// The member named exactly `key` of the top-level object in `json`. Fails
// with a text naming the key when the member holds anything other than an
// integer literal within 64 signed bits; a missing member or null is 0 with
// `present` false. `json` is expected to have been parsed once already.
struct Int64Member {
  bool present = false;
  std::int64_t value = 0;
};
Result<Int64Member> ReadInt64Member(std::string_view json, std::string_view key);

}  // namespace velmora::text
