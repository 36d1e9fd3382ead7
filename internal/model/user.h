// Login accounts.
#pragma once

#include <string>

#include "internal/db/record.h"
#include "internal/record/schema.h"

namespace velmora::model {

struct User : record::Model {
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

}  // namespace velmora::model

namespace velmora {

template <>
struct record::Schema<model::User> {
  using R = model::User;
  static constexpr std::string_view kTable = "users";
  static constexpr auto kFields = Fields(
      ModelFields<R>(),
      std::to_array<Field<R>>({
          {&R::username, "username", "username", "text", kNotNull | kUnique},
          {&R::password, "password", "", "text", kNotNull | kNoJson},
          {&R::email, "email", "email", "text"},
          {&R::full_name, "full_name", "full_name", "text"},
          {&R::avatar, "avatar", "avatar", "text"},
          {&R::phone, "phone", "phone", "text"},
          {&R::department, "department", "department", "text"},
          {&R::role, "role", "role", "text"},
          {&R::language, "language", "language", "text"},
          {&R::timezone, "timezone", "timezone", "text"},
          {&R::theme, "theme", "theme", "text"},
          {&R::preferences, "", "preferences", ""},
          {&R::last_login_at, "last_login_at", "last_login_at", "datetime"},
      }));
};

}  // namespace velmora

// Instantiated once, in user.cpp.
VELMORA_RECORD(extern, ::velmora::model::User)
