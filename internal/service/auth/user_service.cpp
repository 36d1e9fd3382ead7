/*
 * Reads and updates single user rows by id through the database pool. The profile read goes
 * through the row read and copies out chosen fields, so the password hash does not leave with it.
 * A missing row becomes a kNotFound error in both reading and writing.
 */
#include "internal/service/auth/user_service.h"

#include "internal/db/record.h"

namespace velmora::service {

Result<model::User> UserService::GetUser(std::uint64_t id) const {
  auto row = db::FindByID<model::User>(db_, id);
  if (!row) return std::unexpected(row.error());
  // Two levels are tested: the outer one is a failed query, the inner one a query that found no
  // row.
  if (!*row) return Fail("record not found", ErrorCode::kNotFound);
  return std::move(**row);
}

Result<model::UserProfile> UserService::GetUserProfile(std::uint64_t id) const {
  auto user = GetUser(id);
  if (!user) return std::unexpected(user.error());
  return model::UserProfile{
      .id = user->id,
      .username = user->username,
      .email = user->email,
      .full_name = user->full_name,
      .avatar = user->avatar,
      .phone = user->phone,
      .role = user->role,
  };
}

Result<> UserService::UpdateUser(std::uint64_t id, const UserChanges& changes) const {
  db::ColumnValues columns;
  const auto add = [&](std::string_view column, const std::optional<std::string>& value) {
    // Presence decides, not content: an empty string is written.
    if (value) columns.emplace_back(std::string(column), *value);
  };
  add("email", changes.email);
  add("full_name", changes.full_name);
  add("phone", changes.phone);
  add("avatar", changes.avatar);
  add("password", changes.password);
  // With nothing to write, the call succeeds without touching the database, so an unknown id is
  // not reported here.
  if (columns.empty()) return {};
  auto changed = db::UpdateByID<model::User>(db_, id, columns);
  if (!changed) return std::unexpected(changed.error());
  if (*changed == 0) return Fail("record not found", ErrorCode::kNotFound);
  return {};
}

}  // namespace velmora::service
