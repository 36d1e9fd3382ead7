// Login accounts.
#pragma once

#include <string>

#include "internal/db/record.h"
#include "internal/record/schema.h"

namespace velmora::model {

struct User : Model {
  std::string username = {};
  std::string password = {};  // the bcrypt hash; never written to JSON
  std::string email = {};
  std::string full_name = {};
  std::string avatar = {};  // the client's file name of the last avatar upload
  std::string phone = {};
  std::string department = {};
  std::string role = {};
  std::string language = {};
  std::string timezone = {};
  std::string theme = {};
  text::RawJson preferences = {};  // free-form object, JSON only
  platform::Time last_login_at = {};
};

template <>
struct Schema<User> {
  static constexpr std::string_view kTable = "users";
  static constexpr auto kFields = Fields(
      ModelFields<User>(),
      std::to_array<Field<User>>({
          {&User::username, "username", "username", "text", kNotNull | kUnique},
          {&User::password, "password", "", "text", kNotNull | kNoJson},
          {&User::email, "email", "email", "text"},
          {&User::full_name, "full_name", "full_name", "text"},
          {&User::avatar, "avatar", "avatar", "text"},
          {&User::phone, "phone", "phone", "text"},
          {&User::department, "department", "department", "text"},
          {&User::role, "role", "role", "text"},
          {&User::language, "language", "language", "text"},
          {&User::timezone, "timezone", "timezone", "text"},
          {&User::theme, "theme", "theme", "text"},
          {&User::preferences, "", "preferences", ""},
          {&User::last_login_at, "last_login_at", "last_login_at", "datetime"},
      }));
};

}  // namespace velmora::model

// Instantiated once, in user.cpp.
VELMORA_RECORD(extern, ::velmora::model::User)
