// Writing JSON the way the system's replies look: strings with `<`, `>` and `&`
// escaped as \u003c, \u003e, \u0026 and invalid UTF-8 replaced by U+FFFD;
// numbers in the shortest form (5.0 is 5); objects built member by member in
// the order they are added. Everything appends to one growing buffer: numbers
// go through std::to_chars on the stack, strings are copied in runs of bytes
// that need no escape.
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
// The text as the content of a JSON string (no quotes around it) with only
// what JSON requires escaped: quotes, backslashes and control characters.
// Every other byte stays as it is: no HTML-sensitive escapes, no repair of
// bytes that are not UTF-8. For peers that read exactly that (AT services).
void AppendJsonStringContent(std::string& out, std::string_view value);
// Appends a JSON number: the shortest digits that read back as `value`, no
// trailing ".0", the exponent form only below 1e-6 or from 1e21, "-0" for
// negative zero, and null for a value that is not finite.
void AppendJsonNumber(std::string& out, double value);
void AppendJsonInteger(std::string& out, std::int64_t value);
void AppendJsonInteger(std::string& out, std::uint64_t value);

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
    AppendJsonInteger(BeginMember(key), static_cast<std::int64_t>(value));
    return *this;
  }
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  JsonObject& Add(std::string_view key, T value) {
    AppendJsonInteger(BeginMember(key), static_cast<std::uint64_t>(value));
    return *this;
  }
  JsonObject& Add(std::string_view key, double value) {
    AppendJsonNumber(BeginMember(key), value);
    return *this;
  }
  JsonObject& Add(std::string_view key, const RawJson& value) { return AddRaw(key, value.text); }
  JsonObject& Add(std::string_view key, const JsonObject& value);
  JsonObject& Add(std::string_view key, const JsonArray& value);
  JsonObject& AddNull(std::string_view key) { return AddRaw(key, "null"); }
  // `json` must be a complete JSON text.
  JsonObject& AddRaw(std::string_view key, std::string_view json);

  bool empty() const { return buffer_.size() == 1; }
  std::string str() const& { return buffer_ + "}"; }
  // Closes the object in place and hands its text over.
  std::string str() && {
    buffer_.push_back('}');
    return std::move(buffer_);
  }

 private:
  // Writes the separator, the key and the colon; the value goes after them.
  std::string& BeginMember(std::string_view key);
  friend class JsonArray;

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
    AppendJsonInteger(BeginItem(), static_cast<std::int64_t>(value));
    return *this;
  }
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  JsonArray& Push(T value) {
    AppendJsonInteger(BeginItem(), static_cast<std::uint64_t>(value));
    return *this;
  }
  JsonArray& Push(double value) {
    AppendJsonNumber(BeginItem(), value);
    return *this;
  }
  JsonArray& Push(const RawJson& value) { return PushRaw(value.text); }
  JsonArray& Push(const JsonObject& value);
  JsonArray& Push(const JsonArray& value);
  JsonArray& PushRaw(std::string_view json);

  bool empty() const { return buffer_.size() == 1; }
  std::string str() const& { return buffer_ + "]"; }
  std::string str() && {
    buffer_.push_back(']');
    return std::move(buffer_);
  }

 private:
  std::string& BeginItem() {
    if (buffer_.size() > 1) buffer_.push_back(',');
    return buffer_;
  }
  friend class JsonObject;

  std::string buffer_;
};

}  // namespace velmora::text
