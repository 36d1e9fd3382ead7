// The bearer-token check in front of the protected routes: verifies the token
// of the "Authorization" header (each distinct token's signature computed
// once, its times checked on every request), finds the user it names (afresh
// on every request) and hands the user's id and name to the handlers through
// the request. Refusals answer 401 {"error": text} and stop the chain.
#pragma once

#include <memory>

#include "internal/db/connection.h"
#include "internal/http/path_router.h"
#include "internal/platform/settings.h"
#include "internal/platform/time.h"
#include "internal/service/auth/token.h"

namespace velmora::middleware {

class AuthMiddleware {
 public:
  // The signing key is settings.jwt_secret; all three must outlive every copy.
  AuthMiddleware(db::Pool& db, const platform::Settings& settings, const platform::Clock& clock)
      : db_(&db),
        clock_(&clock),
        tokens_(std::make_shared<service::VerifiedTokens>(settings.jwt_secret)) {}

  // Usable as an http::Middleware.
  http::Response operator()(http::Request& request, const http::Next& next) const;

  // Whether an "Authorization" header value carries a token that is signed
  // with our key and still valid; the user it names is not looked up. For
  // checks made before a request's body is read.
  bool HasValidToken(std::string_view authorization) const;

 private:
  db::Pool* db_;
  const platform::Clock* clock_;
  // Shared by the copies: a token's signature is computed once for them all.
  std::shared_ptr<service::VerifiedTokens> tokens_;
};

}  // namespace velmora::middleware
