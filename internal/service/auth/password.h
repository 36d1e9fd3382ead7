// Password hashing with bcrypt (cost 10, a fresh salt per hash). bcrypt reads
// at most 72 bytes, so longer passwords are refused rather than cut short.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace velmora::service {

inline constexpr std::size_t kMaxPasswordBytes = 72;
inline constexpr int kPasswordCost = 10;

// The bcrypt hash in its standard text form ("$2a$10$..."). Fails for a
// password over 72 bytes or one holding a NUL byte (which would end it early).
Result<std::string> HashPassword(std::string_view password);

// Succeeds when `password` matches `hash`; fails when it does not or when
// `hash` is no bcrypt hash. Error texts never hold either value.
[[nodiscard]] Result<> ComparePassword(std::string_view hash, std::string_view password);

}  // namespace velmora::service
