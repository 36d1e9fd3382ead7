// User accounts and bearer tokens: registration, login, deletion, and the
// minting and checking of tokens under the server's signing key.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/db/connection.h"
#include "internal/model/user.h"
#include "internal/platform/settings.h"
#include "internal/platform/time.h"
#include "internal/service/auth/token.h"

namespace velmora::service {

// The built-in simulator's identity: it stands for no stored user.
inline constexpr std::uint64_t kSimulatorUserID = 0;
inline constexpr std::string_view kSimulatorUsername = "internal_simulator";
inline constexpr std::chrono::hours kSimulatorTokenValidity{87600};
inline constexpr std::chrono::hours kLoginTokenValidity{24};

// Error texts, each with the one code that tells it apart: kConflict,
// kNotFound and kDenied.
inline constexpr std::string_view kUsernameExists = "username already exists";
inline constexpr std::string_view kUserNotFound = "user not found";
inline constexpr std::string_view kInvalidPassword = "invalid password";

struct LoginResult {
  std::string token;
  model::User user;  // the stored row, last_login_at stamped
};

class AuthService {
 public:
  // The signing key is settings.jwt_secret; all three must outlive the service.
  AuthService(db::Pool& db, const platform::Settings& settings, const platform::Clock& clock)
      : db_(db), settings_(settings), clock_(clock) {}

  // A token for the user valid from now for `validity` (whole seconds of
  // expiry). Fails with "failed to sign token: <cause>".
  Result<std::string> GenerateToken(std::uint64_t user_id, std::string_view username,
                                    std::chrono::seconds validity) const;
  // The claims of a token that verifies now; the error is the reason.
  Result<Claims> ValidateToken(std::string_view token) const;

  // Stores `user` (its name and plain password; the password is replaced by
  // its hash) and re-reads it. Fails with kUsernameExists (kConflict) for a
  // live user of that name, or with the store's or the hashing's error, never
  // kConflict.
  [[nodiscard]] Result<> Register(model::User& user) const;
  // Fails with kUserNotFound (kNotFound), kInvalidPassword (kDenied), the
  // lookup's store error or the minting error, with neither code. A failed last-login stamp is only logged.
  Result<LoginResult> Login(std::string_view username, std::string_view password) const;
  // Soft-deletes the live users of exactly that name; none is no error.
  [[nodiscard]] Result<> DeleteUser(std::string_view username) const;

 private:
  db::Pool& db_;
  const platform::Settings& settings_;
  const platform::Clock& clock_;
};

}  // namespace velmora::service
