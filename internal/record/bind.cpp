/*
 * Decodes a JSON body into a record through its layout and checks the required and minimum rules.
 * For a field with a JSON key, FindMember looks up the body's member, WithMember turns the field's
 * offset into a typed reference, and overload resolution picks the Assign for that type. Records
 * with a declared name take BindNamed, which decodes everything first and then gathers a line per
 * failing field; the others are decoded and checked field by field up to the first refusal. A
 * refusal can leave the record partly filled, since fields assigned before it keep their new
 * values.
 */
#include "internal/record/bind.h"

#include <algorithm>
#include <iterator>
#include <cctype>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace velmora::record::bind_detail {
namespace {

Error Mismatch(std::string_view key, std::string_view expected) {
  return Error{text::Format("invalid value for field %q: expected %s", key, expected),
               ErrorCode::kInvalid};
}

}  // namespace

// The exact key wins wherever it stands: if the body holds both "ID" and "id", a field "id" takes
// "id". The scan that ignores case runs only when the exact key is absent. The result points into
// `object` and must not outlive it.
const text::Value* FindMember(const text::Value::Object& object, std::string_view key) {
  if (const auto it = object.find(key); it != object.end()) return &it->second;
  for (const auto& [name, value] : object) {
    if (text::EqualFold(name, key)) return &value;
  }
  return nullptr;
}

Result<> Assign(const text::Value& from, std::string_view key, std::string& to) {
  if (!from.is_string()) return std::unexpected(Mismatch(key, "a string"));
  to = from.as_string();
  return {};
}

Result<> Assign(const text::Value& from, std::string_view key, std::int64_t& to) {
  if (!from.is_number() || from.is_written_as_fraction()) {
    return std::unexpected(Mismatch(key, "an integer"));
  }
  const double number = from.as_number();
  // The bounds are -2^63 and 2^63. The lower one is allowed and the upper one is not, because
  // int64 ends at 2^63 - 1, which a double cannot hold exactly. Converting a double outside this
  // range to an integer would be undefined behaviour.
  if (std::trunc(number) != number || number < -9.223372036854775808e18 ||
      number >= 9.223372036854775808e18) {
    return std::unexpected(Mismatch(key, "an integer"));
  }
  to = static_cast<std::int64_t>(number);
  return {};
}

// Unsigned fields are ids: read from the number as written, never through
// a double (which would take 2^53 + 1 as 2^53 and 1e19 as an integer).
Result<> Assign(const text::Value& from, std::string_view key, std::uint64_t& to) {
  const std::optional<std::uint64_t> number = from.exact_unsigned();
  // The limit itself is accepted: 2^53 binds, 2^53 + 1 is refused.
  if (!from.is_number() || !number || *number > kMaxBodyID) {
    return std::unexpected(Mismatch(key, "an unsigned integer"));
  }
  to = *number;
  return {};
}

Result<> Assign(const text::Value& from, std::string_view key, double& to) {
  if (!from.is_number()) return std::unexpected(Mismatch(key, "a number"));
  to = from.as_number();
  return {};
}

Result<> Assign(const text::Value& from, std::string_view key, bool& to) {
  if (!from.is_bool()) return std::unexpected(Mismatch(key, "a boolean"));
  to = from.as_bool();
  return {};
}

Result<> Assign(const text::Value& from, std::string_view key, platform::Time& to) {
  if (!from.is_string()) return std::unexpected(Mismatch(key, "an RFC 3339 time"));
  const auto time = platform::ParseJsonTime(from.as_string());
  if (!time) return std::unexpected(Mismatch(key, "an RFC 3339 time"));
  to = *time;
  return {};
}

Result<> Assign(const text::Value& from, std::string_view key, std::optional<platform::Time>& to) {
  // Decoding into a local leaves `to` as it was when the text is no valid time.
  platform::Time time;
  if (auto done = Assign(from, key, time); !done) return done;
  to = time;
  return {};
}

Result<> Assign(const text::Value& from, std::string_view key, std::vector<std::string>& to) {
  if (!from.is_array()) return std::unexpected(Mismatch(key, "an array of strings"));
  // Collected aside and moved in at the end, so a wrong item halfway through leaves the field's
  // old list whole.
  std::vector<std::string> items;
  for (const auto& item : from.as_array()) {
    if (!item.is_string()) return std::unexpected(Mismatch(key, "an array of strings"));
    items.push_back(item.as_string());
  }
  to = std::move(items);
  return {};
}

Result<> Assign(const text::Value& from, std::string_view key,
                std::map<std::string, std::string>& to) {
  if (!from.is_object()) return std::unexpected(Mismatch(key, "an object of strings"));
  std::map<std::string, std::string> items;
  for (const auto& [name, item] : from.as_object()) {
    if (!item.is_string()) return std::unexpected(Mismatch(key, "an object of strings"));
    items.emplace(name, item.as_string());
  }
  to = std::move(items);
  return {};
}

Result<> Assign(const text::Value& from, std::string_view, text::RawJson& to) {
  // Takes a value of any JSON type, written out again from its parsed form rather than copied from
  // the body's bytes.
  to.text = ToJson(from);
  return {};
}

Result<> Assign(const text::Value& from, std::string_view key, std::optional<std::uint64_t>& to) {
  std::uint64_t number = 0;
  if (auto done = Assign(from, key, number); !done) return done;
  to = number;
  return {};
}

Error Required(std::string_view key) {
  return Error{text::Format("field %q is required", key), ErrorCode::kInvalid};
}

Error BelowMinimum(std::string_view key, double minimum) {
  return Error{text::Format("field %q must be at least %v", key, minimum), ErrorCode::kInvalid};
}

Error NotAnObject() { return Error{"request body must be a JSON object", ErrorCode::kInvalid}; }

Error EndOfInput() { return Error{"EOF", ErrorCode::kInvalid}; }

bool IsBlank(std::string_view body) {
  return body.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Splits the key into words and joins them capitalized. A capital starts a new word only after a
// character that is not a capital, so a run of capitals stays together: "baseURL" gives "base" and
// "URL", and the name "BaseURL". "node_id" gives "node" and "id"; the second is in the table,
// hence "NodeID".
std::string FieldName(std::string_view declared, std::string_view json) {
  if (!declared.empty()) return std::string(declared);
  static constexpr std::string_view kInitialisms[] = {
      "acl", "api", "ascii", "cpu",  "css",  "dns", "eof",  "guid", "html", "http",
      "https", "id", "ip",  "json", "lhs",  "qps", "ram",  "rhs",  "rpc",  "sla",
      "smtp", "sql", "ssh", "tcp",  "tls",  "ttl", "udp",  "ui",   "uid",  "uuid",
      "uri", "url", "utf8", "vm",   "xml",  "xmpp", "xsrf", "xss"};
  std::vector<std::string> words;
  std::string word;
  const auto flush = [&] {
    if (!word.empty()) words.push_back(std::move(word));
    // A moved-from string has no specified content, so it is emptied before the next word.
    word.clear();
  };
  for (const char c : json) {
    if (c == '_' || c == '-' || c == ' ') {
      flush();
      continue;
    }
    if (c >= 'A' && c <= 'Z' && !word.empty() && !(word.back() >= 'A' && word.back() <= 'Z')) {
      flush();
    }
    word.push_back(c);
  }
  flush();
  std::string name;
  for (const std::string& part : words) {
    const std::string lower = text::ToLower(part);
    if (std::ranges::find(kInitialisms, lower) != std::end(kInitialisms)) {
      name += text::ToUpper(part);
    } else {
      // part[0] exists because flush drops empty words. The cast matters because toupper is
      // undefined for negative char values.
      name += static_cast<char>(std::toupper(static_cast<unsigned char>(part[0])));
      name += part.substr(1);
    }
  }
  return name;
}

void AddRuleLine(std::string& lines, std::string_view record, std::string_view field,
                 std::string_view rule) {
  if (!lines.empty()) lines += '\n';
  lines += text::Format("Key: '%s.%s' Error:Field validation for '%s' failed on the '%s' tag",
                        record, field, field, rule);
}

Error RulesFailed(std::string lines) { return Error{std::move(lines), ErrorCode::kInvalid}; }

namespace {

// A named record: every member is decoded first, and a member of the wrong
// type refuses the body before any rule is looked at; then every failing rule
// gives a line.
Result<> BindNamed(const text::Value& body, void* out, const RecordLayout& layout) {
  static const text::Value::Object kNothing;
  if (!body.is_object() && !body.is_null()) return std::unexpected(NotAnObject());
  const auto& object = body.is_null() ? kNothing : body.as_object();
  // Remembers which members came with a value other than null. The rules run in a second loop,
  // where a field's value alone cannot tell a sent 0 from one left at its default.
  std::vector<bool> present(layout.fields.size());
  for (std::size_t i = 0; i < layout.fields.size(); ++i) {
    const auto& field = layout.fields[i];
    if (field.json.empty()) continue;
    const text::Value* member = FindMember(object, field.json);
    if (member == nullptr || member->is_null()) continue;
    present[i] = true;
    Result<> assigned = WithMember(
        out, field, [&](auto& value) { return Assign(*member, field.json, value); });
    if (!assigned) return assigned;
  }
  std::string lines;
  for (std::size_t i = 0; i < layout.fields.size(); ++i) {
    const auto& field = layout.fields[i];
    if (field.json.empty()) continue;
    const auto broken = [&](const auto& value) -> std::string_view {
      // Looks at the record's value, not at the body: a sent 0, false or "" fails, while a missing
      // member passes if the record already held something. Returning here gives a field one line
      // at most: a required number with minimum 1 that is sent as 0 reports "required" and not
      // "min".
      if ((field.flags & kRequired) && record_json_detail::IsEmpty(value)) return "required";
      if constexpr (std::is_arithmetic_v<std::remove_cvref_t<decltype(value)>>) {
        if (field.minimum && present[i] && static_cast<double>(value) < *field.minimum) {
          return "min";
        }
      }
      return {};
    };
    // The const pointer makes WithMember hand out const references, so checking a rule cannot
    // change the record.
    const std::string_view rule =
        WithMember(static_cast<const void*>(out), field, broken);
    if (!rule.empty()) {
      AddRuleLine(lines, layout.record_name, FieldName(field.name, field.json), rule);
    }
  }
  if (!lines.empty()) return std::unexpected(RulesFailed(std::move(lines)));
  return {};
}

}  // namespace

Result<> BindRecordValue(const text::Value& body, void* out, const RecordLayout& layout) {
  if (layout.named) return BindNamed(body, out, layout);
  // JSON null binds like an empty object: nothing is set, required fields refuse.
  static const text::Value::Object kNothing;
  if (!body.is_object() && !body.is_null()) return std::unexpected(NotAnObject());
  const auto& object = body.is_null() ? kNothing : body.as_object();
  for (const auto& field : layout.fields) {
    if (field.json.empty()) continue;
    const text::Value* member = FindMember(object, field.json);
    Result<> done = WithMember(out, field, [&](auto& value) -> Result<> {
      if (member != nullptr && !member->is_null()) {
        if (auto assigned = Assign(*member, field.json, value); !assigned) return assigned;
      }
      // Runs after the assignment and also when there was none, so a missing member, a null and a
      // sent zero value are refused alike unless the record already held a value.
      if ((field.flags & kRequired) && record_json_detail::IsEmpty(value)) {
        return std::unexpected(Required(field.json));
      }
      if constexpr (std::is_arithmetic_v<std::remove_cvref_t<decltype(value)>>) {
        // A member left out of the body skips the minimum: an optional field with minimum 1 that
        // stands at 0 is then accepted.
        if (field.minimum && member != nullptr && static_cast<double>(value) < *field.minimum) {
          return std::unexpected(BelowMinimum(field.json, *field.minimum));
        }
      }
      return {};
    });
    if (!done) return done;
  }
  return {};
}

Result<> BindRecordJson(std::string_view body, void* out, const RecordLayout& layout) {
  if (layout.named) {
    // Checked before parsing, so that a blank body gets its own text instead of the parser's
    // message.
    if (IsBlank(body)) return std::unexpected(EndOfInput());
    auto parsed = text::ParseJsonWithReason(body);
    if (!parsed) return std::unexpected(parsed.error());
    return BindNamed(*parsed, out, layout);
  }
  auto parsed = text::ParseJson(body);
  if (!parsed) return std::unexpected(parsed.error());
  return BindRecordValue(*parsed, out, layout);
}

}  // namespace velmora::record::bind_detail
