/*
 * Lets a user read and change their own profile, password and avatar name. The handlers need
 * request.user_id and answer 401 without it, before they look at the body. A change goes to the
 * user service as a UserChanges with just the fields to write set. Profile and avatar changes then
 * read the profile again for the reply, while a password change answers with a message.
 */
#include "internal/handler/user_handler.h"

#include <string>

#include "internal/handler/bind_body.h"
#include "internal/http/multipart.h"
#include "internal/model/user.h"
#include "internal/record/record_json.h"
#include "internal/service/auth/password.h"
#include "internal/text/json.h"

namespace velmora::handler {
namespace {

// PUT /api/user/profile; an absent member counts as empty text.
struct ProfileChangeRequest {
  // A body of {"phone":"555"} leaves email and full_name empty, and UpdateProfile then writes both
  // as empty. A client has to send all three to keep them.
  std::string email = {};
  std::string full_name = {};
  std::string phone = {};
  struct Schema;
};
struct ProfileChangeRequest::Schema {
  using R = ProfileChangeRequest;
  static constexpr auto kFields = record::Fields<R>(
      VELMORA_KEY(&R::email),
      record::Key{&R::full_name, "fullName"},
      VELMORA_KEY(&R::phone));
};

// POST /api/user/change-password
struct PasswordChangeRequest {
  std::string current_password = {};
  std::string new_password = {};
  struct Schema;
};
struct PasswordChangeRequest::Schema {
  using R = PasswordChangeRequest;
  static constexpr auto kFields = record::Fields<R>(
      record::Key{&R::current_password, "currentPassword", record::kRequired},
      record::Key{&R::new_password, "newPassword", record::kRequired});
};

http::Response NoUser() { return http::JsonError(401, "User not found"); }

// Reads the profile through the service, so after a change the reply shows what is stored. If that
// read fails the answer is 500, although the change before it has already been made.
http::Response ProfileReply(const service::UserService& users, std::uint64_t id) {
  auto profile = users.GetUserProfile(id);
  if (!profile) return http::JsonError(500, profile.error().message);
  return http::Json(200, record::ToJson(*profile));
}

}  // namespace

http::Response UserHandler::GetProfile(const http::Request& request) const {
  if (!request.user_id) return NoUser();
  return ProfileReply(users_, *request.user_id);
}

http::Response UserHandler::UpdateProfile(const http::Request& request) const {
  if (!request.user_id) return NoUser();
  ProfileChangeRequest body;
  if (auto refused = RefuseUnboundBody(request.body, body)) return *refused;
  // All three are always written: an absent member clears its field.
  const service::UserChanges changes{
      .email = std::move(body.email),
      .full_name = std::move(body.full_name),
      .phone = std::move(body.phone),
  };
  if (auto updated = users_.UpdateUser(*request.user_id, changes); !updated) {
    return http::JsonError(500, updated.error().message);
  }
  return ProfileReply(users_, *request.user_id);
}

http::Response UserHandler::ChangePassword(const http::Request& request) const {
  if (!request.user_id) return NoUser();
  PasswordChangeRequest body;
  if (auto refused = RefuseUnboundBody(request.body, body)) return *refused;
  // The simulator's identity has no row, hence no hash, and so never matches.
  std::string stored_hash;
  // A user that is not found goes on with an empty hash and ends in the same 400 as a wrong
  // password; other errors answer 500.
  if (auto user = users_.GetUser(*request.user_id); user) {
    stored_hash = std::move(user->password);
  } else if (user.error().code != ErrorCode::kNotFound) {
    return http::JsonError(500, user.error().message);
  }
  // Checked before the new password is hashed or written, so a wrong current password changes
  // nothing.
  if (!service::ComparePassword(stored_hash, body.current_password)) {
    return http::JsonError(400, "Current password is incorrect");
  }
  auto hash = service::HashPassword(body.new_password);
  if (!hash) return http::JsonError(500, "Failed to hash password");
  // Only the password is set here, so the profile fields are not part of this update.
  if (auto updated = users_.UpdateUser(*request.user_id, {.password = std::move(*hash)});
      !updated) {
    return http::JsonError(500, updated.error().message);
  }
  return http::Json(200,
                    text::JsonObject().Add("message", "Password changed successfully").str());
}

http::Response UserHandler::UploadAvatar(const http::Request& request) const {
  if (!request.user_id) return NoUser();
  auto parts = http::ParseMultipart(request, "avatar");
  // A body that does not parse and one without a file part named "avatar" get the same answer.
  if (!parts) return http::JsonError(400, "No file uploaded");
  const http::MultipartPart* file = http::FindFilePart(*parts, "avatar");
  if (file == nullptr) return http::JsonError(400, "No file uploaded");
  // Only the name is kept; the content is never written anywhere.
  service::UserChanges changes{.avatar = std::string(http::FileBaseName(file->file_name))};
  if (auto updated = users_.UpdateUser(*request.user_id, changes); !updated) {
    return http::JsonError(500, updated.error().message);
  }
  return ProfileReply(users_, *request.user_id);
}

}  // namespace velmora::handler
