/*
 * Hashes a password with bcrypt and checks a password against a stored hash, both through the
 * crypt library. The two operations share one input check, so a password that could not be hashed
 * can never match. Hashing draws a salt and runs crypt with it. Comparing first checks the shape
 * of the stored text, then runs crypt with that text as the setting and compares the two results.
 * No state is kept between calls.
 */
#include "internal/service/auth/password.h"

#include <crypt.h>

#include <memory>

#include "internal/text/format.h"

namespace velmora::service {
namespace {

bool IsBcryptDigit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '/';
}

// "$2a$10$" and 53 characters of salt and digest. Anything else is refused
// before crypt sees it, which would otherwise pick another method by prefix.
bool LooksLikeBcrypt(std::string_view hash) {
  // The length is tested first because the indexing below relies on it: 7 characters of prefix and
  // 53 of salt and digest make 60.
  if (hash.size() != 60 || hash.substr(0, 2) != "$2" || hash[3] != '$' || hash[6] != '$') {
    return false;
  }
  if (hash[2] != 'a' && hash[2] != 'b' && hash[2] != 'y') return false;
  if (hash[4] < '0' || hash[4] > '9' || hash[5] < '0' || hash[5] > '9') return false;
  for (const char c : hash.substr(7)) {
    if (!IsBcryptDigit(c)) return false;
  }
  return true;
}

// The limit counts bytes, not characters, so 40 two-byte UTF-8 letters (80 bytes) are refused.
Result<> CheckPasswordInput(std::string_view password) {
  if (password.size() > kMaxPasswordBytes) {
    return Fail(text::Format("password length exceeds %d bytes", kMaxPasswordBytes),
                ErrorCode::kInvalid);
  }
  if (password.find('\0') != std::string_view::npos) {
    return Fail("password contains a NUL byte", ErrorCode::kInvalid);
  }
  return {};
}

// Differences are gathered without an early exit, so the time taken does not show where the texts
// first differ.
bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char differ = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return differ == 0;
}

}  // namespace

Result<std::string> HashPassword(std::string_view password) {
  if (auto checked = CheckPasswordInput(password); !checked)
    return std::unexpected(checked.error());
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  // Null random bytes: libxcrypt draws the salt from the system's random source.
  if (crypt_gensalt_rn("$2a$", kPasswordCost, nullptr, 0, salt, sizeof salt) == nullptr) {
    return Fail("failed to generate a bcrypt salt");
  }
  // crypt_data is large, so it lives on the heap; the result points into it and must be copied out
  // before it is freed.
  auto data = std::make_unique<crypt_data>();
  const std::string phrase(password);
  const char* hashed = crypt_rn(phrase.c_str(), salt, data.get(), sizeof(crypt_data));
  if (hashed == nullptr || hashed[0] == '*') return Fail("failed to hash the password");
  return std::string(hashed);
}

Result<> ComparePassword(std::string_view hash, std::string_view password) {
  if (!LooksLikeBcrypt(hash)) return Fail("stored text is not a bcrypt hash", ErrorCode::kInvalid);
  if (auto checked = CheckPasswordInput(password); !checked) {
    // An unusable password gets the same error as a wrong one.
    return Fail("password does not match the hash", ErrorCode::kInvalid);
  }
  auto data = std::make_unique<crypt_data>();
  const std::string phrase(password);
  const std::string setting(hash);
  // Salt and cost are read from the stored hash, so hashes made at another cost still verify.
  const char* hashed = crypt_rn(phrase.c_str(), setting.c_str(), data.get(), sizeof(crypt_data));
  if (hashed == nullptr || hashed[0] == '*') return Fail("stored text is not a bcrypt hash");
  if (!SameText(hashed, hash)) return Fail("password does not match the hash", ErrorCode::kInvalid);
  return {};
}

}  // namespace velmora::service
