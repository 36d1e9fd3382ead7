/*
 * Handles registration, login, user deletion and token validation over HTTP. Each method checks
 * its input, calls the account service where it needs one and maps the service's error codes to a
 * status and a fixed text. Registration and login end in the same token reply, so a new user is
 * logged in at once. Token validation relies wholly on what the request already holds about the
 * user.
 */
#include "internal/handler/auth_handler.h"

#include <string>

#include "internal/platform/log.h"
#include "internal/record/bind.h"
#include "internal/text/json.h"
#include "internal/text/value.h"

namespace velmora::handler {
namespace {

// POST /api/auth/register; both texts may be absent (the handler refuses empty ones).
struct RegisterRequest {
  std::string username = {};
  std::string password = {};
  struct Schema;
};
// Defined after the record, so that R is complete where its member pointers are taken. Neither key
// is required, which leaves a missing name or password to the handler's own check and message.
struct RegisterRequest::Schema {
  using R = RegisterRequest;
  static constexpr auto kFields = record::Fields<R>(
      VELMORA_KEY(&R::username),
      VELMORA_KEY(&R::password));
};

// POST /api/auth/login
struct LoginRequest {
  std::string username = {};
  std::string password = {};
  struct Schema;
};
// Both keys are required here, so an absent one is refused by the binder and its text goes into
// the 400 reply.
struct LoginRequest::Schema {
  using R = LoginRequest;
  static constexpr auto kFields = record::Fields<R>(
      VELMORA_KEY(&R::username, record::kRequired),
      VELMORA_KEY(&R::password, record::kRequired));
};

// The public view of an account: only the id and the name are passed in, so the password cannot
// reach a reply.
text::JsonObject UserSummary(std::uint64_t id, std::string_view username) {
  return text::JsonObject().Add("id", id).Add("username", username);
}

http::Response TokenReply(const std::string& token, const model::User& user) {
  return http::Json(200, text::JsonObject()
                             .Add("token", token)
                             .Add("user", UserSummary(user.id, user.username))
                             .str());
}

// Registration reads its body by itself: JSON null stands for an empty body
// object, anything but an object (or a member of another type) is refused.
Result<RegisterRequest> DecodeRegistration(std::string_view body) {
  auto value = text::ParseJson(body);
  if (!value) return std::unexpected(value.error());
  RegisterRequest decoded;
  // Both texts stay empty, so a body of null ends in the reply that username and password are
  // required, not in the one for invalid data.
  if (value->is_null()) return decoded;
  if (auto bound = record::BindValue(*value, decoded); !bound) return std::unexpected(bound.error());
  return decoded;
}

}  // namespace

http::Response AuthHandler::Register(const http::Request& request) const {
  auto body = DecodeRegistration(request.body);
  if (!body) {
    // The parser's or binder's detail goes to the log only; the client gets a fixed text.
    platform::Log("Failed to parse request body: %v", body.error());
    return http::JsonError(400, "Invalid request data");
  }
  if (body->username.empty() || body->password.empty()) {
    return http::JsonError(400, "Username and password are required");
  }

  model::User user;
  // The body's texts are moved out, so from here on the name has to be read from user.
  user.username = std::move(body->username);
  user.password = std::move(body->password);
  // The id used for the token and the reply is read from this object after the call, so Register
  // has to have set it by then.
  if (auto registered = auth_.Register(user); !registered) {
    // A taken name is the one failure reported as the caller's fault; all others answer 500
    // without their cause.
    if (registered.error().code == ErrorCode::kConflict) {
      return http::JsonError(400, "Username already exists");
    }
    return http::JsonError(500, "Registration failed");
  }

  // Registration has already succeeded at this point. A failure here therefore gets a text of its
  // own, telling the client that the account exists although no token came back.
  auto token = auth_.GenerateToken(user.id, user.username, service::kLoginTokenValidity);
  if (!token) {
    platform::Log("Token generation error: %v", token.error());
    return http::JsonError(500, "Registration successful but failed to generate token");
  }
  platform::Log("Registration successful for user: %s", user.username);
  return TokenReply(*token, user);
}

http::Response AuthHandler::Login(const http::Request& request) const {
  LoginRequest body;
  if (auto bound = record::BindJson(request.body, body); !bound) {
    platform::Log("Login request error: %v", bound.error());
    return http::JsonError(400, bound.error().message);
  }

  platform::Log("Login attempt for user: %s", body.username);
  // The name is still needed for the log lines below, so the body must not be moved into this
  // call.
  auto login = auth_.Login(body.username, body.password);
  if (!login) {
    // Each branch answers 401 and differs only in its text. Any code other than kNotFound and
    // kDenied, an internal failure included, ends in the general reply at the bottom.
    const ErrorCode why = login.error().code;
    platform::Log("Login failed for user %s: %v", body.username, login.error());
    if (why == ErrorCode::kNotFound) {
      platform::Log("User not found: %s", body.username);
      return http::JsonError(401, "User not found. Please register first.");
    }
    if (why == ErrorCode::kDenied) {
      platform::Log("Invalid password for user: %s", body.username);
      return http::JsonError(401, "Invalid password");
    }
    platform::Log("Unknown login error for user %s: %v", body.username, login.error());
    return http::JsonError(401, "Invalid credentials");
  }
  platform::Log("Login successful for user: %s", body.username);
  return TokenReply(login->token, login->user);
}

http::Response AuthHandler::DeleteUser(const http::Request& request) const {
  const std::string_view username = request.PathParam("username");
  if (username.empty()) return http::JsonError(400, "Username is required");
  // The error code is not examined: whatever the service reports as a failure becomes a 500.
  if (auto deleted = auth_.DeleteUser(username); !deleted) {
    return http::JsonError(500, "Failed to delete user");
  }
  return http::Json(200, text::JsonObject().Add("message", "User deleted successfully").str());
}

http::Response AuthHandler::ValidateToken(const http::Request& request) const {
  // Without a user in the request there is nothing to confirm. This test must come before the
  // reply, which dereferences the id.
  if (!request.user_id) return http::JsonError(401, "User not found in context");
  return http::Json(200, text::JsonObject()
                             .Add("valid", true)
                             .Add("user", UserSummary(*request.user_id, request.username))
                             .str());
}

}  // namespace velmora::handler
