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

template <>
struct Schema<RegisterRequest> {
  static constexpr std::string_view kTable = "";  // JSON only
  static constexpr auto kFields = std::to_array<Field<RegisterRequest>>({
      {&RegisterRequest::username, "", "username", "text"},
      {&RegisterRequest::password, "", "password", "text"},
  });
};

template <>
struct Schema<LoginRequest> {
  static constexpr std::string_view kTable = "";  // JSON only
  static constexpr auto kFields = std::to_array<Field<LoginRequest>>({
      {&LoginRequest::username, "", "username", "text", kRequired},
      {&LoginRequest::password, "", "password", "text", kRequired},
  });
};

template <>
struct Schema<ProfileChangeRequest> {
  static constexpr std::string_view kTable = "";  // JSON only
  static constexpr auto kFields = std::to_array<Field<ProfileChangeRequest>>({
      {&ProfileChangeRequest::email, "", "email", "text"},
      {&ProfileChangeRequest::full_name, "", "fullName", "text"},
      {&ProfileChangeRequest::phone, "", "phone", "text"},
  });
};

template <>
struct Schema<PasswordChangeRequest> {
  static constexpr std::string_view kTable = "";  // JSON only
  static constexpr auto kFields = std::to_array<Field<PasswordChangeRequest>>({
      {&PasswordChangeRequest::current_password, "", "currentPassword", "text", kRequired},
      {&PasswordChangeRequest::new_password, "", "newPassword", "text", kRequired},
  });
};

template <>
struct Schema<UserProfile> {
  static constexpr std::string_view kTable = "";  // JSON only
  static constexpr auto kFields = std::to_array<Field<UserProfile>>({
      {&UserProfile::id, "", "id", "integer"},
      {&UserProfile::username, "", "username", "text"},
      {&UserProfile::email, "", "email", "text"},
      {&UserProfile::full_name, "", "fullName", "text"},
      {&UserProfile::avatar, "", "avatar", "text"},
      {&UserProfile::phone, "", "phone", "text"},
      {&UserProfile::role, "", "role", "text"},
  });
};

}  // namespace velmora::model
