// The HTTP face of user accounts: registration, login, deletion and the
// token validation route.
#pragma once

#include "internal/http/message.h"
#include "internal/service/auth/account.h"

namespace velmora::handler {

class AuthHandler {
 public:
  explicit AuthHandler(const service::AuthService& auth) : auth_(auth) {}

  http::Response Register(const http::Request& request) const;
  http::Response Login(const http::Request& request) const;
  // Path parameter "username"; behind the bearer-token check.
  http::Response DeleteUser(const http::Request& request) const;
  // Behind the bearer-token check: answers the user it stored in the request.
  http::Response ValidateToken(const http::Request& request) const;

 private:
  const service::AuthService& auth_;
};

}  // namespace velmora::handler
