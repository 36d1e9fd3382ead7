/*
 * Builds signed tokens and checks received ones. Signing encodes the header and claims, computes
 * an HMAC over the encoded text and appends it. Checking runs the other way: it splits the text at
 * its dots, decodes and type-checks the header and claims, recomputes the HMAC, and looks at the
 * times last. The cache in front of that check maps a token's exact text to its claims. A hit
 * skips everything but the time check, and a miss runs the full check outside the lock and stores
 * the claims only when it succeeds.
 */
#include "internal/service/auth/token.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cmath>
#include <mutex>

#include "internal/text/json.h"
#include "internal/text/value.h"

namespace velmora::service {
namespace {

constexpr std::string_view kBase64UrlAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Three bytes become four digits of six bits each. A tail of one byte gives two digits and a tail
// of two gives three, with no padding: "Man" becomes "TWFu", "Ma" becomes "TWE" and "M" becomes
// "TQ".
std::string Base64UrlEncode(std::string_view data) {
  std::string out;
  // The exact output length, 4n/3 rounded up: 2 for one byte, 3 for two, 4 for three.
  out.reserve((data.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    // Each byte goes through unsigned char first; a negative char would otherwise sign-extend and
    // set the bits of its neighbours.
    const auto n = (static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])) << 16) |
                   (static_cast<std::uint32_t>(static_cast<unsigned char>(data[i + 1])) << 8) |
                   static_cast<std::uint32_t>(static_cast<unsigned char>(data[i + 2]));
    out += kBase64UrlAlphabet[(n >> 18) & 63];
    out += kBase64UrlAlphabet[(n >> 12) & 63];
    out += kBase64UrlAlphabet[(n >> 6) & 63];
    out += kBase64UrlAlphabet[n & 63];
  }
  const std::size_t rest = data.size() - i;
  if (rest > 0) {
    std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])) << 16;
    if (rest == 2) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(data[i + 1])) << 8;
    out += kBase64UrlAlphabet[(n >> 18) & 63];
    out += kBase64UrlAlphabet[(n >> 12) & 63];
    if (rest == 2) out += kBase64UrlAlphabet[(n >> 6) & 63];
  }
  return out;
}

int Base64UrlDigit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

// Unpadded base64url only, in its one canonical form (unused low bits zero),
// so that a signature has exactly one accepted spelling.
std::optional<std::string> Base64UrlDecode(std::string_view text) {
  // A single leftover digit carries six bits, too few for a byte, so no encoder produces this
  // length.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    const int digit = Base64UrlDigit(c);
    if (digit < 0) return std::nullopt;
    // Old bits are never cleared. They move up and fall off the top of the unsigned value, and
    // only the low `count` bits are still unread.
    bits = (bits << 6) | static_cast<std::uint32_t>(digit);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  // Two leftover digits leave four unread bits and three leave two. "TQ" decodes to "M" with those
  // bits zero; "TR" would give the same byte but has a bit set, so it is refused.
  if ((bits & ((1u << count) - 1)) != 0) return std::nullopt;
  return out;
}

// Null comes back only for a value outside the enumeration; Hmac turns it into an error.
const EVP_MD* DigestOf(TokenAlgorithm algorithm) {
  switch (algorithm) {
    case TokenAlgorithm::kHS256:
      return EVP_sha256();
    case TokenAlgorithm::kHS384:
      return EVP_sha384();
    case TokenAlgorithm::kHS512:
      return EVP_sha512();
  }
  return nullptr;
}

// The methods this server accepts; a token's "alg" selects among these only.
std::optional<TokenAlgorithm> AlgorithmNamed(std::string_view name) {
  if (name == "HS256") return TokenAlgorithm::kHS256;
  if (name == "HS384") return TokenAlgorithm::kHS384;
  if (name == "HS512") return TokenAlgorithm::kHS512;
  return std::nullopt;
}

// Returns the raw signature bytes (32, 48 or 64 of them), not text. They may include zero bytes,
// so the string is built with an explicit length. An empty key is refused because anyone could
// compute a signature under it.
Result<std::string> Hmac(TokenAlgorithm algorithm, std::string_view key, std::string_view data) {
  if (key.empty()) return Fail("key is invalid", ErrorCode::kInvalid);
  const EVP_MD* digest = DigestOf(algorithm);
  if (digest == nullptr) return Fail("signing method is invalid", ErrorCode::kInvalid);
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int length = 0;
  if (HMAC(digest, key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(),
           &length) == nullptr) {
    return Fail("HMAC computation failed");
  }
  return std::string(reinterpret_cast<const char*>(out.data()), length);
}

// Returning std::unexpected rather than a Result lets callers with different result types use the
// same helper.
std::unexpected<Error> Malformed(std::string_view why) {
  return Fail("token is malformed: " + std::string(why), ErrorCode::kInvalid);
}

std::unexpected<Error> InvalidClaims(std::string_view why) {
  return Fail("token has invalid claims: " + std::string(why), ErrorCode::kInvalid);
}

// A member that is absent or JSON null counts as absent.
const text::Value* Present(const text::Value& object, std::string_view key) {
  const text::Value* member = object.Find(key);
  return member == nullptr || member->is_null() ? nullptr : member;
}

// There are two layers of result: an error means the claim has the wrong type, while an empty
// optional means it is absent. Whether absence is acceptable is left to CheckTimes.
Result<std::optional<double>> TimeClaim(const text::Value& claims, std::string_view key) {
  const text::Value* member = Present(claims, key);
  if (member == nullptr) return std::optional<double>();
  if (!member->is_number()) return InvalidClaims(std::string(key) + " is not a number");
  return std::optional<double>(member->as_number());
}

// Checks the type only. The value is neither compared with anything nor handed on in Claims.
Result<> CheckStringClaim(const text::Value& claims, std::string_view key) {
  const text::Value* member = Present(claims, key);
  if (member != nullptr && !member->is_string()) {
    return InvalidClaims(std::string(key) + " is not a string");
  }
  return {};
}

// Turns decoded JSON into Claims, checking types but not times. Absent members keep their
// defaults, while a present member of the wrong type fails the whole token, even one that Claims
// does not carry, such as "aud".
Result<Claims> ReadClaims(const text::Value& claims) {
  if (!claims.is_object()) return Malformed("claims are not a JSON object");
  Claims out;
  if (const text::Value* id = Present(claims, "user_id")) {
    // Numbers arrive as doubles; only integers that a double holds exactly
    // are taken, so no id is ever rounded into another user's.
    constexpr double kLargestExact = 9007199254740992.0;  // 2^53
    if (!id->is_number() || !(id->as_number() >= 0) || id->as_number() > kLargestExact ||
        std::trunc(id->as_number()) != id->as_number()) {
      return InvalidClaims("user_id is not a non-negative integer");
    }
    // The conversion is defined only because negative, fractional and too large numbers were
    // refused above: 7.0 passes, while -1 and 7.5 do not.
    out.user_id = static_cast<std::uint64_t>(id->as_number());
  }
  if (const text::Value* name = Present(claims, "username")) {
    if (!name->is_string()) return InvalidClaims("username is not a string");
    out.username = name->as_string();
  }
  for (const std::string_view key : {"iss", "sub", "jti"}) {
    if (auto checked = CheckStringClaim(claims, key); !checked)
      return std::unexpected(checked.error());
  }
  if (const text::Value* audience = Present(claims, "aud")) {
    bool fits = audience->is_string();
    if (audience->is_array()) {
      // An empty list passes; one item that is not a string makes the whole list fail.
      fits = true;
      for (const auto& item : audience->as_array()) fits = fits && item.is_string();
    }
    if (!fits) return InvalidClaims("aud is not a string or a list of strings");
  }
  auto exp = TimeClaim(claims, "exp");
  if (!exp) return std::unexpected(exp.error());
  auto nbf = TimeClaim(claims, "nbf");
  if (!nbf) return std::unexpected(nbf.error());
  auto iat = TimeClaim(claims, "iat");
  if (!iat) return std::unexpected(iat.error());
  out.expires_at = *exp;
  out.not_before = *nbf;
  out.issued_at = *iat;
  return out;
}

// "exp" must lie after `now`; "nbf" and "iat" must not.
Result<> CheckTimes(const Claims& claims, const platform::Time& now) {
  // The fraction of a second is kept, since claims may carry one too: 1000 seconds and 500000000
  // nanoseconds give 1000.5.
  const double now_seconds =
      static_cast<double>(now.unix_seconds()) + static_cast<double>(now.nanos()) / 1e9;
  // A token without an expiry would be good for ever: refused.
  if (!claims.expires_at) return InvalidClaims("token has no expiry");
  // There is no leeway. A token with an expiry of 1000 passes at 999.9 and is expired at exactly
  // 1000, whereas "nbf" and "iat" of 1000 are already met at 1000.
  if (!(now_seconds < *claims.expires_at)) {
    return InvalidClaims("token is expired");
  }
  if (claims.not_before && *claims.not_before > now_seconds) {
    return InvalidClaims("token is not valid yet");
  }
  if (claims.issued_at && *claims.issued_at > now_seconds) {
    return InvalidClaims("token used before issued");
  }
  return {};
}

// `what` names the segment in the error text, so the log tells a bad header from bad claims
// without quoting the token.
Result<text::Value> DecodeSegment(std::string_view segment, std::string_view what) {
  auto bytes = Base64UrlDecode(segment);
  if (!bytes) return Malformed(std::string(what) + " is not base64url");
  auto value = text::ParseJson(*bytes);
  if (!value) return Malformed(std::string(what) + " is not JSON");
  return std::move(*value);
}

}  // namespace

Result<std::string> SignToken(std::string_view header_json, std::string_view claims_json,
                              TokenAlgorithm algorithm, std::string_view key) {
  std::string token = Base64UrlEncode(header_json);
  token += '.';
  token += Base64UrlEncode(claims_json);
  // At this point `token` holds the two encoded segments and the dot between them. That text is
  // what gets signed, so the second dot must not be added before this call.
  auto signature = Hmac(algorithm, key, token);
  if (!signature) return std::unexpected(signature.error());
  token += '.';
  token += Base64UrlEncode(*signature);
  return token;
}

Result<std::string> MintToken(std::uint64_t user_id, std::string_view username,
                              std::int64_t expires_unix, std::string_view key) {
  // Members in alphabetical order, as the system's JSON writer puts them.
  const std::string header = text::JsonObject().Add("alg", "HS256").Add("typ", "JWT").str();
  const std::string claims = text::JsonObject()
                                 .Add("exp", expires_unix)
                                 .Add("user_id", user_id)
                                 .Add("username", username)
                                 .str();
  return SignToken(header, claims, TokenAlgorithm::kHS256, key);
}

Result<Claims> ParseToken(std::string_view token, std::string_view key, const platform::Time& now) {
  const std::size_t first_dot = token.find('.');
  // If there is no first dot, npos is passed on as it is; adding 1 to it would wrap to 0 and
  // search from the start again.
  const std::size_t second_dot =
      first_dot == std::string_view::npos ? first_dot : token.find('.', first_dot + 1);
  // Exactly two dots are required. For "a.b.c" they are found at 1 and 3, and the search from 4
  // finds none.
  if (second_dot == std::string_view::npos ||
      token.find('.', second_dot + 1) != std::string_view::npos) {
    return Malformed("token contains an invalid number of segments");
  }
  auto header = DecodeSegment(token.substr(0, first_dot), "header");
  if (!header) return std::unexpected(header.error());
  if (!header->is_object()) return Malformed("header is not a JSON object");
  auto payload = DecodeSegment(token.substr(first_dot + 1, second_dot - first_dot - 1), "claims");
  if (!payload) return std::unexpected(payload.error());
  auto claims = ReadClaims(*payload);
  if (!claims) return std::unexpected(claims.error());

  const text::Value* alg = header->Find("alg");
  // A missing "alg", one that is not a string and an unlisted name such as "none" all end as no
  // algorithm, and the token is refused before any HMAC is computed.
  const auto algorithm =
      alg != nullptr && alg->is_string() ? AlgorithmNamed(alg->as_string()) : std::nullopt;
  if (!algorithm) {
    return Fail("token is unverifiable: signing method is not accepted", ErrorCode::kInvalid);
  }
  auto signature = Base64UrlDecode(token.substr(second_dot + 1));
  if (!signature) return Malformed("signature is not base64url");
  // Computed over the text as received. Encoding the parsed JSON again could change spacing or
  // member order and break valid signatures.
  auto expected = Hmac(*algorithm, key, token.substr(0, second_dot));
  if (!expected) return Wrap("token is unverifiable", expected.error());
  // The sizes must be compared first, because CRYPTO_memcmp reads the same number of bytes from
  // both buffers. It takes the same time wherever they differ.
  if (signature->size() != expected->size() ||
      CRYPTO_memcmp(signature->data(), expected->data(), expected->size()) != 0) {
    return Fail("token signature is invalid", ErrorCode::kInvalid);
  }

  // Times come after the signature, so "token is expired" is reported only for a token that was
  // signed under this key.
  if (auto timely = CheckTimes(*claims, now); !timely) return std::unexpected(timely.error());
  return std::move(*claims);
}

Result<Claims> VerifiedTokens::Check(std::string_view token, const platform::Time& now) {
  {
    // A shared lock lets many threads look up at once. The lookup takes the string_view directly,
    // without building a string, and the claims are copied out while the lock is still held.
    std::shared_lock lock(mu_);
    if (const auto found = verified_.find(token); found != verified_.end()) {
      if (auto timely = CheckTimes(found->second, now); !timely) {
        return std::unexpected(timely.error());
      }
      return found->second;
    }
  }
  // Runs without the lock, so a slow check does not hold up other threads. Two threads may
  // therefore verify the same new token at the same time.
  auto claims = ParseToken(token, key_, now);
  std::lock_guard lock(mu_);
  ++verifications_;
  // Failures are not kept, so a token refused as not yet valid is checked afresh next time and can
  // pass later.
  if (!claims) return claims;
  if (verified_.size() >= capacity_) verified_.clear();
  // If another thread stored the same text meanwhile, emplace leaves that entry alone; the same
  // text under the same key gives the same claims.
  verified_.emplace(std::string(token), *claims);
  return claims;
}

std::size_t VerifiedTokens::Verifications() const {
  std::shared_lock lock(mu_);
  return verifications_;
}

}  // namespace velmora::service
