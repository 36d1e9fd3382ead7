// The HTTP face of the users' own profiles, all behind the bearer-token
// check: the user is always the one the check stored in the request.
#pragma once

#include "internal/http/message.h"
#include "internal/service/auth/user_service.h"

namespace velmora::handler {

class UserHandler {
 public:
  explicit UserHandler(const service::UserService& users) : users_(users) {}

  http::Response GetProfile(const http::Request& request) const;
  http::Response UpdateProfile(const http::Request& request) const;
  http::Response ChangePassword(const http::Request& request) const;
  // Stores the client's file name (its last path element) as the avatar; the
  // picture itself is not kept.
  http::Response UploadAvatar(const http::Request& request) const;

 private:
  const service::UserService& users_;
};

}  // namespace velmora::handler
