// Login accounts, and the profile the profile routes answer.
#pragma once

#include <cstdint>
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

// The profile of one user as the profile routes answer it.
struct UserProfile {
  std::uint64_t id = 0;
  std::string username = {};
  std::string email = {};
  std::string full_name = {};
  std::string avatar = {};
  std::string phone = {};
  std::string role = {};
};

}  // namespace velmora::model

namespace velmora {

template <>
struct record::Schema<model::User> {
  using R = model::User;
  static constexpr std::string_view kTable = "users";
  static constexpr auto kFields = Fields<R>(
      ModelFields<R>(),
      Column{&R::username, "username", "text", kNotNull | kUnique},
      Column{&R::password, "password", "text", kNotNull | kNoJson},
      Column{&R::email, "email", "text"},
      Column{&R::full_name, "full_name", "text"},
      Column{&R::avatar, "avatar", "text"},
      Column{&R::phone, "phone", "text"},
      Column{&R::department, "department", "text"},
      Column{&R::role, "role", "text"},
      Column{&R::language, "language", "text"},
      Column{&R::timezone, "timezone", "text"},
      Column{&R::theme, "theme", "text"},
      VELMORA_KEY(&R::preferences),
      Column{&R::last_login_at, "last_login_at", "datetime"});
};

template <>
struct record::Schema<model::UserProfile> {
  using R = model::UserProfile;
  static constexpr auto kFields = Fields<R>(
      VELMORA_KEY(&R::id),
      VELMORA_KEY(&R::username),
      VELMORA_KEY(&R::email),
      Key{&R::full_name, "fullName"},
      VELMORA_KEY(&R::avatar),
      VELMORA_KEY(&R::phone),
      VELMORA_KEY(&R::role));
};

}  // namespace velmora

// Instantiated once, in user.cpp.
VELMORA_RECORD(extern, ::velmora::model::User)
