// A free-form JSON value as request bodies bring it: null, boolean, number
// (a double; a plain non-negative integer also keeps its exact value), text,
// array, or object with its keys in sorted order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "internal/base/result.h"

namespace velmora::text {

class Value {
 public:
  using Array = std::vector<Value>;
  using Object = std::map<std::string, Value, std::less<>>;
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool value) : data_(value) {}
  Value(double value) : data_(value) {}
  Value(int value) : Value(static_cast<std::int64_t>(value)) {}
  Value(std::int64_t value) : data_(static_cast<double>(value)) {
    if (value >= 0) exact_unsigned_ = static_cast<std::uint64_t>(value);
  }
  Value(std::string value) : data_(std::move(value)) {}
  Value(std::string_view value) : data_(std::string(value)) {}
  Value(const char* value) : data_(std::string(value)) {}
  Value(Array value) : data_(std::move(value)) {}
  Value(Object value) : data_(std::move(value)) {}

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::kNull; }
  bool is_bool() const { return kind() == Kind::kBool; }
  bool is_number() const { return kind() == Kind::kNumber; }
  bool is_string() const { return kind() == Kind::kString; }
  bool is_array() const { return kind() == Kind::kArray; }
  bool is_object() const { return kind() == Kind::kObject; }

  // The accessors expect the matching kind (check first).
  bool as_bool() const { return std::get<bool>(data_); }
  double as_number() const { return std::get<double>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }

  // A number written as a plain non-negative integer (digits only: no sign,
  // fraction or exponent) that fits 64 bits, read exactly, while
  // as_number() holds it rounded to a double. Absent for any other value.
  static Value ExactUnsigned(std::uint64_t value);
  std::optional<std::uint64_t> exact_unsigned() const { return exact_unsigned_; }
  // A number written with a fraction or an exponent (10.0, 1e1), as a
  // request may bring it: no integer field takes it, whatever its value.
  static Value WrittenAsFraction(double value) {
    Value number(value);
    number.written_as_fraction_ = true;
    return number;
  }
  bool is_written_as_fraction() const { return written_as_fraction_; }

  // A member of an object; null when this is no object or has no such key.
  const Value* Find(std::string_view key) const;

  // Equal values: the exact form of a number takes no part.
  friend bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

 private:
  std::variant<std::monostate, bool, double, std::string, Array, Object> data_;
  std::optional<std::uint64_t> exact_unsigned_;
  bool written_as_fraction_ = false;
};

// The deepest nesting of arrays and objects a JSON text may have.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Parses one JSON text (surrounding white space allowed). A text nested deeper
// than kMaxJsonDepth is refused like a malformed one, before anything is
// built. The error text never quotes the input, which may hold a key.
Result<Value> ParseJson(std::string_view json);
// The same, but a refusal carries the JSON reader's own message (where the
// text broke off and why), still without quoting the input.
Result<Value> ParseJsonWithReason(std::string_view json);
// The integer member `key` (matched exactly, else without regard to letter
// case) of a JSON object text, read exactly: a Value's double keeps only 53
// bits. Absent when the text is no object or the member is missing, no
// integer, or outside 64 signed bits.
std::optional<std::int64_t> ExactIntegerMember(std::string_view json, std::string_view key);
// Compact JSON: object keys sorted, numbers in their shortest form.
std::string ToJson(const Value& value);
// The plain text form used in log lines and AT texts: texts without quotes,
// numbers as %v prints them, arrays as "[a b]", objects as "map[k:v]".
std::string PlainText(const Value& value);

}  // namespace velmora::text
