// Request bodies of the account and profile routes, and the profile reply:
// JSON-only shapes, never stored.
#pragma once

#include <cstdint>
#include <string>

#include "internal/record/schema.h"

namespace velmora::model {

// POST /api/auth/register; both texts may be absent (the handler refuses empty ones).
struct RegisterRequest {
  std::string username = {};
  std::string password = {};
};

// POST /api/auth/login
struct LoginRequest {
  std::string username = {};
  std::string password = {};
};

// PUT /api/user/profile; an absent member counts as empty text.
struct ProfileChangeRequest {
  std::string email = {};
  std::string full_name = {};
  std::string phone = {};
};

// POST /api/user/change-password
struct PasswordChangeRequest {
  std::string current_password = {};
  std::string new_password = {};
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
struct record::Schema<model::RegisterRequest> {
  using R = model::RegisterRequest;
  static constexpr std::string_view kTable = "";  // JSON only
  static constexpr auto kFields = std::to_array<Field<R>>({
      {&R::username, "", "username", "text"},
      {&R::password, "", "password", "text"},
  });
};

template <>
struct record::Schema<model::LoginRequest> {
  using R = model::LoginRequest;
  static constexpr std::string_view kTable = "";  // JSON only
  static constexpr auto kFields = std::to_array<Field<R>>({
      {&R::username, "", "username", "text", kRequired},
      {&R::password, "", "password", "text", kRequired},
  });
};

template <>
struct record::Schema<model::ProfileChangeRequest> {
  using R = model::ProfileChangeRequest;
  static constexpr std::string_view kTable = "";  // JSON only
  static constexpr auto kFields = std::to_array<Field<R>>({
      {&R::email, "", "email", "text"},
      {&R::full_name, "", "fullName", "text"},
      {&R::phone, "", "phone", "text"},
  });
};

template <>
struct record::Schema<model::PasswordChangeRequest> {
  using R = model::PasswordChangeRequest;
  static constexpr std::string_view kTable = "";  // JSON only
  static constexpr auto kFields = std::to_array<Field<R>>({
      {&R::current_password, "", "currentPassword", "text", kRequired},
      {&R::new_password, "", "newPassword", "text", kRequired},
  });
};

template <>
struct record::Schema<model::UserProfile> {
  using R = model::UserProfile;
  static constexpr std::string_view kTable = "";  // JSON only
  static constexpr auto kFields = std::to_array<Field<R>>({
      {&R::id, "", "id", "integer"},
      {&R::username, "", "username", "text"},
      {&R::email, "", "email", "text"},
      {&R::full_name, "", "fullName", "text"},
      {&R::avatar, "", "avatar", "text"},
      {&R::phone, "", "phone", "text"},
      {&R::role, "", "role", "text"},
  });
};

}  // namespace velmora

