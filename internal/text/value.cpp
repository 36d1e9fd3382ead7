/*
 * Turns JSON text into Value trees and Value trees back into text. For reading, the parser's
 * events drive a builder that keeps the open containers on a stack: a finished value goes into the
 * innermost one, and a value finished with the stack empty is the root. Writing walks the tree
 * recursively, as compact JSON or in the plain form. An integer member that must keep all its
 * digits takes a separate path, which parses the text once under the builder's depth limit and
 * then again into the library's own tree.
 */
#include "internal/text/value.h"

#include <nlohmann/json.hpp>

#include "internal/text/format.h"
#include "internal/text/json.h"

namespace velmora::text {
namespace {

// Builds a Value straight from the parser's events with a stack of its own,
// so neither the depth of the document nor its size recurses here, and no
// intermediate document is held beside the result.
class ValueBuilder {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  bool null() { return Put(Value()); }
  bool boolean(bool value) { return Put(Value(value)); }
  // Integers written with a minus sign arrive here and keep only the double: -9007199254740993
  // becomes -9007199254740992.
  bool number_integer(number_integer_t value) { return Put(Value(static_cast<double>(value))); }
  bool number_unsigned(number_unsigned_t value) { return Put(Value::ExactUnsigned(value)); }
  // The reader reports a number as a float exactly when it was written with
  // a fraction or an exponent (or lies beyond 64 bits).
  bool number_float(number_float_t value, const string_t&) {
    return Put(Value::WrittenAsFraction(value));
  }
  bool string(string_t& value) { return Put(Value(std::move(value))); }
  bool binary(binary_t&) { return false; }
  bool start_object(std::size_t) { return Open(Value(Value::Object())); }
  bool key(string_t& key) {
    // The name waits in the innermost open object until Put takes it. A container opened as its
    // value gets an entry of its own, so inner names cannot overwrite it.
    open_.back().key = std::move(key);
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) { return Open(Value(Value::Array())); }
  bool end_array() { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& error) {
    Refuse(error.what());
    return false;
  }

  // Keeps the reader's message: "[json.exception.parse_error.101] parse error
  // at line 1, column 2: syntax error while parsing object key - invalid
  // literal; last read: '{o'; expected string literal" loses the bracketed tag
  // and all from "; last read", which quotes the input.
  void Refuse(std::string message) {
    if (message.starts_with("[json.exception.")) {
      if (const std::size_t end = message.find("] "); end != std::string::npos) {
        message.erase(0, end + 2);
      }
    }
    if (const std::size_t quoted = message.find("; last read: "); quoted != std::string::npos) {
      message.erase(quoted);
    }
    reason_ = std::move(message);
  }
  const std::string& reason() const { return reason_; }

  Value Take() { return std::move(root_); }

 private:
  struct Container {
    Value value;
    std::string key;  // the member name waiting for its value (objects)
  };

  bool Open(Value container) {
    // The check comes before the push: level 512 still opens, level 513 is refused. Returning
    // false stops the parser without a parse_error event, so the reason set here is the one
    // reported.
    if (open_.size() >= kMaxJsonDepth) {
      reason_ = Format("syntax error: nesting deeper than %d levels", kMaxJsonDepth);
      return false;
    }
    open_.push_back({std::move(container), {}});
    return true;
  }

  bool Close() {
    // The container leaves the stack before Put runs, so that it lands in its parent and not in
    // itself. For {"a":[1]} the array goes into the object under "a", then the object finds the
    // stack empty and becomes the root.
    Value done = std::move(open_.back().value);
    open_.pop_back();
    return Put(std::move(done));
  }

  bool Put(Value value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return true;
    }
    Container& parent = open_.back();
    if (parent.value.is_array()) {
      parent.value.as_array().push_back(std::move(value));
    } else {
      // A repeated name replaces the earlier value: {"a":1,"a":2} keeps 2.
      parent.value.as_object().insert_or_assign(std::move(parent.key), std::move(value));
      parent.key.clear();
    }
    return true;
  }

  std::vector<Container> open_;
  Value root_;
  // Stays the reason when an event handler stops the parse without giving one, as binary does.
  std::string reason_ = "invalid JSON";
};

// Recurses once per nesting level. Parsed values stay within kMaxJsonDepth; for a tree put
// together in code, the caller has to keep the depth reasonable.
void Write(std::string& out, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kNull: out += "null"; break;
    case Value::Kind::kBool: out += value.as_bool() ? "true" : "false"; break;
    // Writes the rounded double and not exact_unsigned(): a parsed 9007199254740993 comes out as
    // 9007199254740992.
    case Value::Kind::kNumber: out += JsonNumber(value.as_number()); break;
    case Value::Kind::kString: AppendJsonQuoted(out, value.as_string()); break;
    case Value::Kind::kArray: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : value.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        Write(out, item);
      }
      out.push_back(']');
      break;
    }
    case Value::Kind::kObject: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : value.as_object()) {
        if (!first) out.push_back(',');
        first = false;
        AppendJsonQuoted(out, key);
        out.push_back(':');
        Write(out, item);
      }
      out.push_back('}');
      break;
    }
  }
}

}  // namespace

Value Value::ExactUnsigned(std::uint64_t value) {
  Value number(static_cast<double>(value));
  number.exact_unsigned_ = value;
  return number;
}

// The map's transparent comparison looks the key up without copying it into a string. The result
// points into this Value and is valid only while that member exists.
const Value* Value::Find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const auto& members = as_object();
  const auto it = members.find(key);
  return it == members.end() ? nullptr : &it->second;
}

Result<Value> ParseJson(std::string_view json) {
  auto parsed = ParseJsonWithReason(json);
  // The detailed reason is dropped here, so callers of this form see one fixed text.
  if (!parsed) return Fail("invalid JSON", ErrorCode::kInvalid);
  return parsed;
}

Result<Value> ParseJsonWithReason(std::string_view json) {
  ValueBuilder builder;
  bool parsed = false;
  try {
    // The last two arguments refuse anything but white space after the value, and refuse comments.
    parsed = nlohmann::json::sax_parse(json.begin(), json.end(), &builder,
                                       nlohmann::json::input_format_t::json, true, false);
  } catch (const nlohmann::json::exception& error) {
    builder.Refuse(error.what());
    parsed = false;
  }
  if (!parsed) return Fail(builder.reason(), ErrorCode::kInvalid);
  return builder.Take();
}

std::optional<std::int64_t> ExactIntegerMember(std::string_view json, std::string_view key) {
  // The guarded reader goes first, so that no text it refuses (nesting too
  // deep) reaches the tree reader below.
  if (!ParseJson(json)) return std::nullopt;
  // A second parse is needed because a Value holds numbers as doubles; the library's tree keeps
  // 9007199254740993 exact.
  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(json.begin(), json.end(), nullptr, true, false);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  if (!parsed.is_object()) return std::nullopt;
  const nlohmann::json* member = nullptr;
  if (const auto it = parsed.find(std::string(key)); it != parsed.end()) {
    member = &*it;
  } else {
    // Reached only without an exact match. The tree iterates in sorted key order, so for "id" in
    // {"Id":2,"ID":1} the member "ID" is found first and gives 1.
    for (auto it = parsed.begin(); it != parsed.end() && member == nullptr; ++it) {
      if (EqualFold(it.key(), key)) member = &it.value();
    }
  }
  if (member == nullptr) return std::nullopt;
  // Tested first because is_number_integer() is also true for unsigned numbers. Above INT64_MAX
  // the result is absent, not a wrapped negative number. A literal such as 5.0 is a float and
  // matches neither test.
  if (member->is_number_unsigned()) {
    const auto number = member->get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (member->is_number_integer()) return member->get<std::int64_t>();
  return std::nullopt;
}

std::string ToJson(const Value& value) {
  std::string out;
  Write(out, value);
  return out;
}

// The form cannot be read back, since texts go in unquoted: ["a b"] and ["a","b"] both give [a b].
// An object {"k":1,"a":true} gives map[a:true k:1], in key order.
std::string PlainText(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kNull: return "<nil>";
    case Value::Kind::kBool: return value.as_bool() ? "true" : "false";
    case Value::Kind::kNumber: return FloatText(value.as_number());
    case Value::Kind::kString: return value.as_string();
    case Value::Kind::kArray: {
      std::string out = "[";
      bool first = true;
      for (const auto& item : value.as_array()) {
        if (!first) out.push_back(' ');
        first = false;
        out += PlainText(item);
      }
      return out + "]";
    }
    case Value::Kind::kObject: {
      std::string out = "map[";
      bool first = true;
      for (const auto& [key, item] : value.as_object()) {
        if (!first) out.push_back(' ');
        first = false;
        out += key + ":" + PlainText(item);
      }
      return out + "]";
    }
  }
  // Each Kind returns inside the switch; this only gives the path after it a value.
  return {};
}

}  // namespace velmora::text
