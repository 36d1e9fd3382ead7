// Bearer tokens: compact JSON Web Tokens signed with an HMAC under the server's
// signing key. Minting writes exactly "exp", "user_id" and "username" under
// HS256; the check accepts only HS256, HS384 and HS512, whatever else a token's
// header names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "internal/base/result.h"
#include "internal/platform/time.h"

namespace velmora::service {

enum class TokenAlgorithm { kHS256, kHS384, kHS512 };

// The claims a token check reads. Times are seconds since 1970-01-01 UTC.
struct Claims {
  std::uint64_t user_id = 0;  // 0 when absent
  std::string username;       // empty when absent
  std::optional<double> expires_at;  // "exp"
  std::optional<double> not_before;  // "nbf"
  std::optional<double> issued_at;   // "iat"
};

// base64url of `header_json`, ".", base64url of `claims_json`, ".", and the
// base64url signature of the first two segments. The JSON texts are taken as
// given. Fails with "key is invalid" on an empty key.
Result<std::string> SignToken(std::string_view header_json, std::string_view claims_json,
                              TokenAlgorithm algorithm, std::string_view key);

// The system's own token: header {"alg":"HS256","typ":"JWT"}, claims
// {"exp":expires_unix,"user_id":user_id,"username":username}.
Result<std::string> MintToken(std::uint64_t user_id, std::string_view username,
                              std::int64_t expires_unix, std::string_view key);

// Verifies structure, method, signature and the time claims against `now`
// ("exp" must lie after it; "nbf" and "iat" must not). The error text is the
// reason for the log; it never holds the token or the key.
Result<Claims> ParseToken(std::string_view token, std::string_view key, const platform::Time& now);

// Tokens whose structure, method and signature were verified under one key,
// by their exact text, so that a token sent again and again (the simulator's,
// three times per device every pass) is decoded and its signature computed
// once. Only a text identical to a verified one is taken from here; its time
// claims are checked against `now` on every use, so it expires as it would
// uncached. At most `capacity` tokens are kept; when full, all are dropped.
class VerifiedTokens {
 public:
  explicit VerifiedTokens(std::string key, std::size_t capacity = 1024)
      : key_(std::move(key)), capacity_(capacity) {}

  // What ParseToken(token, key, now) answers.
  Result<Claims> Check(std::string_view token, const platform::Time& now);

  // Signatures computed so far: one per distinct token while it is kept.
  std::size_t Verifications() const;

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>{}(text);
    }
  };

  const std::string key_;
  const std::size_t capacity_;
  mutable std::shared_mutex mu_;  // guards everything below
  std::unordered_map<std::string, Claims, TextHash, std::equal_to<>> verified_;
  std::size_t verifications_ = 0;
};

}  // namespace velmora::service
