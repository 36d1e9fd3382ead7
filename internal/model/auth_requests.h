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
  static constexpr auto kFields = Fields<R>(
      VELMORA_KEY(&R::username, "text"),
      VELMORA_KEY(&R::password, "text"));
};

template <>
struct record::Schema<model::LoginRequest> {
  using R = model::LoginRequest;
  static constexpr auto kFields = Fields<R>(
      VELMORA_KEY(&R::username, "text", kRequired),
      VELMORA_KEY(&R::password, "text", kRequired));
};

template <>
struct record::Schema<model::ProfileChangeRequest> {
  using R = model::ProfileChangeRequest;
  static constexpr auto kFields = Fields<R>(
      VELMORA_KEY(&R::email, "text"),
      Key{&R::full_name, "fullName", "text"},
      VELMORA_KEY(&R::phone, "text"));
};

template <>
struct record::Schema<model::PasswordChangeRequest> {
  using R = model::PasswordChangeRequest;
  static constexpr auto kFields = Fields<R>(
      Key{&R::current_password, "currentPassword", "text", kRequired},
      Key{&R::new_password, "newPassword", "text", kRequired});
};

template <>
struct record::Schema<model::UserProfile> {
  using R = model::UserProfile;
  static constexpr auto kFields = Fields<R>(
      VELMORA_KEY(&R::id, "integer"),
      VELMORA_KEY(&R::username, "text"),
      VELMORA_KEY(&R::email, "text"),
      Key{&R::full_name, "fullName", "text"},
      VELMORA_KEY(&R::avatar, "text"),
      VELMORA_KEY(&R::phone, "text"),
      VELMORA_KEY(&R::role, "text"));
};

}  // namespace velmora

