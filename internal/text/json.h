// Writing JSON the way the system's replies look: strings with `<`, `>` and `&`
// escaped as \u003c, \u003e, \u0026 and invalid UTF-8 replaced by U+FFFD;
// numbers in the shortest form (5.0 is 5); objects built member by member in
// the order they are added.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/text/format.h"

namespace velmora::text {

// A JSON text that is inserted as it stands.
struct RawJson {
  std::string text;
};

std::string JsonQuote(std::string_view value);
// Appends the quoted form of `value` to `out`.
void AppendJsonQuoted(std::string& out, std::string_view value);

class JsonArray;

class JsonObject {
 public:
  JsonObject() : buffer_("{") {}

  JsonObject& Add(std::string_view key, std::string_view value);
  JsonObject& Add(std::string_view key, const std::string& value) {
    return Add(key, std::string_view(value));
  }
  JsonObject& Add(std::string_view key, const char* value) {
    return Add(key, std::string_view(value));
  }
  JsonObject& Add(std::string_view key, bool value);
  template <std::signed_integral T>
  JsonObject& Add(std::string_view key, T value) {
    return AddRaw(key, std::to_string(static_cast<std::int64_t>(value)));
  }
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  JsonObject& Add(std::string_view key, T value) {
    return AddRaw(key, std::to_string(static_cast<std::uint64_t>(value)));
  }
  JsonObject& Add(std::string_view key, double value) { return AddRaw(key, JsonNumber(value)); }
  JsonObject& Add(std::string_view key, const RawJson& value) { return AddRaw(key, value.text); }
  JsonObject& Add(std::string_view key, const JsonObject& value);
  JsonObject& Add(std::string_view key, const JsonArray& value);
  JsonObject& AddNull(std::string_view key) { return AddRaw(key, "null"); }
  // `json` must be a complete JSON text.
  JsonObject& AddRaw(std::string_view key, std::string_view json);

  bool empty() const { return buffer_.size() == 1; }
  std::string str() const { return buffer_ + "}"; }

 private:
  std::string buffer_;
};

class JsonArray {
 public:
  JsonArray() : buffer_("[") {}

  JsonArray& Push(std::string_view value);
  JsonArray& Push(const std::string& value) { return Push(std::string_view(value)); }
  JsonArray& Push(const char* value) { return Push(std::string_view(value)); }
  JsonArray& Push(bool value) { return PushRaw(value ? "true" : "false"); }
  template <std::signed_integral T>
  JsonArray& Push(T value) {
    return PushRaw(std::to_string(static_cast<std::int64_t>(value)));
  }
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  JsonArray& Push(T value) {
    return PushRaw(std::to_string(static_cast<std::uint64_t>(value)));
  }
  JsonArray& Push(double value) { return PushRaw(JsonNumber(value)); }
  JsonArray& Push(const RawJson& value) { return PushRaw(value.text); }
  JsonArray& Push(const JsonObject& value) { return PushRaw(value.str()); }
  JsonArray& Push(const JsonArray& value) { return PushRaw(value.str()); }
  JsonArray& PushRaw(std::string_view json);

  bool empty() const { return buffer_.size() == 1; }
  std::string str() const { return buffer_ + "]"; }

 private:
  std::string buffer_;
};

}  // namespace velmora::text
