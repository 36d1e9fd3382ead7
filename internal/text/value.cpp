#include "internal/text/value.h"

#include <nlohmann/json.hpp>

#include "internal/text/json.h"

namespace velmora::text {
namespace {

Value FromNlohmann(const nlohmann::json& json) {
  switch (json.type()) {
    case nlohmann::json::value_t::null: return Value();
    case nlohmann::json::value_t::boolean: return Value(json.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return Value(static_cast<double>(json.get<std::int64_t>()));
    case nlohmann::json::value_t::number_unsigned:
      return Value(static_cast<double>(json.get<std::uint64_t>()));
    case nlohmann::json::value_t::number_float: return Value(json.get<double>());
    case nlohmann::json::value_t::string: return Value(json.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: {
      Value::Array items;
      items.reserve(json.size());
      for (const auto& item : json) items.push_back(FromNlohmann(item));
      return Value(std::move(items));
    }
    case nlohmann::json::value_t::object: {
      Value::Object members;
      for (auto it = json.begin(); it != json.end(); ++it) {
        members.insert_or_assign(it.key(), FromNlohmann(it.value()));
      }
      return Value(std::move(members));
    }
    default: return Value();
  }
}

void Write(std::string& out, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kNull: out += "null"; break;
    case Value::Kind::kBool: out += value.as_bool() ? "true" : "false"; break;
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

const Value* Value::Find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const auto& members = as_object();
  const auto it = members.find(key);
  return it == members.end() ? nullptr : &it->second;
}

Result<Value> ParseJson(std::string_view json) {
  auto parsed = ParseJsonWithReason(json);
  if (!parsed) return Fail("invalid JSON", ErrorCode::kInvalid);
  return parsed;
}

Result<Value> ParseJsonWithReason(std::string_view json) {
  try {
    // Invalid UTF-8 inside strings is kept as bytes; the writer replaces it.
    auto parsed = nlohmann::json::parse(json.begin(), json.end(), nullptr, true, false);
    return FromNlohmann(parsed);
  } catch (const nlohmann::json::parse_error& error) {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax
    // error while parsing object key - invalid literal; last read: '{o';
    // expected string literal": the bracketed tag goes, and so does all from
    // "; last read", which quotes the input.
    std::string message = error.what();
    if (message.starts_with("[json.exception.")) {
      if (const std::size_t end = message.find("] "); end != std::string::npos) {
        message.erase(0, end + 2);
      }
    }
    if (const std::size_t quoted = message.find("; last read: "); quoted != std::string::npos) {
      message.erase(quoted);
    }
    return Fail(message, ErrorCode::kInvalid);
  } catch (const nlohmann::json::exception&) {
    return Fail("invalid JSON", ErrorCode::kInvalid);
  }
}

std::string ToJson(const Value& value) {
  std::string out;
  Write(out, value);
  return out;
}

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
  return {};
}

}  // namespace velmora::text
