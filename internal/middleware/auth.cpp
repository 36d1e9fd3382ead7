#include "internal/middleware/auth.h"

#include <string>

#include "internal/db/record.h"
#include "internal/model/user.h"
#include "internal/platform/log.h"
#include "internal/platform/work_class.h"
#include "internal/service/auth/account.h"
#include "internal/service/auth/token.h"

namespace velmora::middleware {

namespace {

// Only the first "Bearer " goes, wherever it stands, so a bare token is
// taken as well.
std::string TokenOf(std::string_view header) {
  std::string token(header);
  if (const auto at = token.find("Bearer "); at != std::string::npos) token.erase(at, 7);
  return token;
}

}  // namespace

bool AuthMiddleware::HasValidToken(std::string_view authorization) const {
  if (authorization.empty()) return false;
  return tokens_->Check(TokenOf(authorization), clock_->Now()).has_value();
}

http::Response AuthMiddleware::operator()(http::Request& request, const http::Next& next) const {
  const std::string_view header = request.Header("Authorization");
  if (header.empty()) {
    platform::Log("No Authorization header found");
    return http::JsonError(401, "Authorization header is required");
  }
  auto claims = tokens_->Check(TokenOf(header), clock_->Now());
  if (!claims) {
    platform::Log("Token parsing error: %v", claims.error());
    return http::JsonError(401, "Invalid token");
  }

  if (claims->user_id == service::kSimulatorUserID &&
      claims->username == service::kSimulatorUsername) {
    platform::Log("Internal simulator authenticated");
    request.user_id = service::kSimulatorUserID;
    request.username = std::string(service::kSimulatorUsername);
    // The simulator's reports are background work: they take the writer's
    // turn after requests of people and outside systems, and their
    // connections from the background share.
    const platform::WorkClassScope background(platform::WorkClass::kBackground);
    return next(request);
  }
  if (claims->user_id != 0) {
    // Soft-deleted rows are not found, so a deleted user's tokens fail from
    // the next request on. The token's own "username" is not compared.
    auto user = db::FindByID<model::User>(*db_, claims->user_id);
    if (!user || !*user) {
      const Error error = user ? Error{"record not found", ErrorCode::kNotFound} : user.error();
      platform::Log("User not found in database: %v", error);
      return http::JsonError(401, "User not found");
    }
    request.user_id = (*user)->id;
    request.username = std::move((*user)->username);
    return next(request);
  }
  platform::Log("Invalid user ID in token");
  return http::JsonError(401, "Invalid user ID in token");
}

}  // namespace velmora::middleware
