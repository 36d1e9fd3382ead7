// The users' own profiles: reading a user's row or profile and writing chosen
// fields of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "internal/base/result.h"
#include "internal/db/connection.h"
#include "internal/model/user.h"

namespace velmora::service {

// The fields a profile operation changes; absent ones are left as stored.
struct UserChanges {
  std::optional<std::string> email = {};
  std::optional<std::string> full_name = {};
  std::optional<std::string> phone = {};
  std::optional<std::string> avatar = {};
  std::optional<std::string> password = {};  // a bcrypt hash, never a plain password
};

class UserService {
 public:
  explicit UserService(db::Pool& db) : db_(db) {}

  // The live row; "record not found" (kNotFound) when there is none.
  Result<model::User> GetUser(std::uint64_t id) const;
  // The profile of the live row; errors as GetUser.
  Result<model::UserProfile> GetUserProfile(std::uint64_t id) const;
  // Writes the given fields and the update time, nothing else of the row.
  // "record not found" (kNotFound) when no live row has that id.
  [[nodiscard]] Result<> UpdateUser(std::uint64_t id, const UserChanges& changes) const;

 private:
  db::Pool& db_;
};

}  // namespace velmora::service
