/*
 * Keeps the user accounts in the database and issues the tokens that prove a login. Registration
 * and login both look the user up by name; the first stores a hash in place of the password, the
 * second compares against it. A successful login ends in a signed token, which validation later
 * reads with the same secret and clock.
 */
#include "internal/service/auth/account.h"

#include "internal/db/record.h"
#include "internal/platform/log.h"
#include "internal/service/auth/password.h"

namespace velmora::service {
namespace {

// The name is bound to the placeholder, not pasted into the SQL text, so quotes in it cannot
// change the condition.
db::Filter ByUsername(std::string_view username) {
  return db::Filter{.where = "`username` = ?", .params = {std::string(username)}};
}

}  // namespace

// The token carries an absolute expiry in Unix seconds: issued at 1000 with a validity of 3600
// seconds, it holds 4600.
Result<std::string> AuthService::GenerateToken(std::uint64_t user_id, std::string_view username,
                                               std::chrono::seconds validity) const {
  const std::int64_t expires = clock_.Now().Add(validity).unix_seconds();
  auto token = MintToken(user_id, username, expires, settings_.jwt_secret);
  if (!token) return Wrap("failed to sign token", token.error());
  return token;
}

Result<Claims> AuthService::ValidateToken(std::string_view token) const {
  return ParseToken(token, settings_.jwt_secret, clock_.Now());
}

// `user` is both input and output. It arrives with the plain password and leaves as the stored
// row. If the insert or the read-back fails, it already holds the hash, so passing the same object
// in again would hash the hash.
Result<> AuthService::Register(model::User& user) const {
  platform::Log("Attempting to register user: %s", user.username);
  auto existing = db::First<model::User>(db_, ByUsername(user.username));
  // Two levels: a failed query is an error, while a successful query with an empty result means
  // the name is free.
  if (!existing) {
    platform::Log("Database error while checking username: %v", existing.error());
    return std::unexpected(existing.error());
  }
  if (*existing) {
    platform::Log("Username already exists: %s", user.username);
    return Fail(std::string(kUsernameExists), ErrorCode::kConflict);
  }

  platform::Log("Username is available, hashing password for: %s", user.username);
  auto hash = HashPassword(user.password);
  if (!hash) {
    platform::Log("Failed to hash password: %v", hash.error());
    return std::unexpected(hash.error());
  }
  user.password = std::move(*hash);

  // A name that a soft-deleted row still holds, or that a simultaneous
  // registration took first, fails here on the unique index.
  platform::Log("Creating user in database: %s", user.username);
  if (auto inserted = db::Insert(db_, user); !inserted) {
    platform::Log("Failed to create user: %v", inserted.error());
    // The index's refusal is a store failure to the caller, not kConflict:
    // only a name a live user holds reads as taken.
    return Fail(inserted.error().message);
  }

  platform::Log("User created successfully, refreshing user data: %s", user.username);
  // Reads the row back by the id the insert left in `user`. The row already exists at this point,
  // so a failure here does not undo the registration, and a second attempt meets the name as
  // taken.
  auto stored = db::FindByID<model::User>(db_, user.id);
  if (!stored || !*stored) {
    const Error error = stored ? Error{"record not found", ErrorCode::kNotFound} : stored.error();
    platform::Log("Failed to refresh user data: %v", error);
    return Fail(error);
  }
  user = std::move(**stored);
  platform::Log("User registration completed successfully: ID=%d, Username=%s", user.id,
                user.username);
  return {};
}

Result<LoginResult> AuthService::Login(std::string_view username,
                                       std::string_view password) const {
  platform::Log("Attempting login for user: %s", username);
  auto found = db::First<model::User>(db_, ByUsername(username));
  if (!found) {
    platform::Log("Database error while finding user: %v", found.error());
    return std::unexpected(found.error());
  }
  if (!*found) {
    platform::Log("User not found: %s", username);
    return Fail(std::string(kUserNotFound), ErrorCode::kNotFound);
  }
  model::User user = std::move(**found);
  platform::Log("User found in database: ID=%d, Username=%s", user.id, user.username);
  platform::Log("User found, verifying password for: %s", user.username);

  // Every comparison failure is answered as a wrong password; the underlying error appears only in
  // the log.
  if (auto matched = ComparePassword(user.password, password); !matched) {
    platform::Log("Invalid password for user: %s, error: %v", user.username, matched.error());
    platform::Log("Password comparison failed: %v", matched.error());
    return Fail(std::string(kInvalidPassword), ErrorCode::kDenied);
  }
  platform::Log("Password verified for user: %s", user.username);

  // Only the stamp and the update time are written, so a concurrent profile
  // or password change of the same user is never undone.
  const platform::Time now = clock_.Now();
  auto stamped = db::UpdateByID<model::User>(
      db_, user.id, {{"last_login_at", db::record_detail::ToValue(now)}});
  // A failed stamp does not stop the login. The returned user then keeps the earlier
  // last_login_at, matching what was read from the database.
  if (!stamped) {
    platform::Log("Failed to update last login time: %v", stamped.error());
  } else {
    user.last_login_at = now;
  }

  // Comes after the stamp, so a login that fails here may already have updated last_login_at.
  auto token = GenerateToken(user.id, user.username, kLoginTokenValidity);
  if (!token) {
    platform::Log("Failed to generate token for user %s: %v", user.username, token.error());
    return std::unexpected(token.error());
  }
  platform::Log("Login successful for user: %s", user.username);
  // Moves `user` into the result, so the token and the log line that need its name must come
  // before.
  return LoginResult{.token = std::move(*token), .user = std::move(user)};
}

// Passes on only a failed delete; it makes no check of its own that a row matched the name.
Result<> AuthService::DeleteUser(std::string_view username) const {
  auto deleted = db::Delete<model::User>(db_, ByUsername(username));
  if (!deleted) return std::unexpected(deleted.error());
  return {};
}

}  // namespace velmora::service
