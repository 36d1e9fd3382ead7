// Binding a JSON request body to a declared record: a member is matched to a
// field by its JSON key exactly or, failing that, without regard to letter
// case; members no field takes are ignored; null leaves a field as it is,
// and a body of null binds like an empty object.
// "Required" fields refuse a missing or zero value; a minimum refuses a
// smaller number. Error texts never quote the body, which may hold a key.
#pragma once

#include <string_view>

#include "internal/model/schema.h"
#include "internal/platform/result.h"
#include "internal/text/record_json.h"
#include "internal/text/value.h"

namespace velmora::text {

namespace bind_detail {
const Value* FindMember(const Value::Object& object, std::string_view key);
Result<> Assign(const Value& from, std::string_view key, std::string& to);
Result<> Assign(const Value& from, std::string_view key, std::int64_t& to);
Result<> Assign(const Value& from, std::string_view key, std::uint64_t& to);
Result<> Assign(const Value& from, std::string_view key, double& to);
Result<> Assign(const Value& from, std::string_view key, bool& to);
Result<> Assign(const Value& from, std::string_view key, platform::Time& to);
Result<> Assign(const Value& from, std::string_view key, std::optional<platform::Time>& to);
Result<> Assign(const Value& from, std::string_view key, std::vector<std::string>& to);
Result<> Assign(const Value& from, std::string_view key, std::map<std::string, std::string>& to);
Result<> Assign(const Value& from, std::string_view key, RawJson& to);
Result<> Assign(const Value& from, std::string_view key, std::optional<std::uint64_t>& to);
Error Required(std::string_view key);
Error BelowMinimum(std::string_view key, double minimum);
Error NotAnObject();
}  // namespace bind_detail

template <model::Declared T>
Result<> BindValue(const Value& body, T& out) {
  // JSON null binds like an empty object: nothing is set, required fields refuse.
  static const Value::Object kNothing;
  if (!body.is_object() && !body.is_null()) return std::unexpected(bind_detail::NotAnObject());
  const auto& object = body.is_null() ? kNothing : body.as_object();
  for (const auto& field : model::Schema<T>::kFields) {
    if (field.json.empty()) continue;
    const Value* member = bind_detail::FindMember(object, field.json);
    Result<> done = std::visit(
        [&](auto pointer) -> Result<> {
          auto& value = out.*pointer;
          if (member != nullptr && !member->is_null()) {
            if (auto assigned = bind_detail::Assign(*member, field.json, value); !assigned) {
              return assigned;
            }
          }
          if ((field.flags & model::kRequired) && record_json_detail::IsEmpty(value)) {
            return std::unexpected(bind_detail::Required(field.json));
          }
          if constexpr (std::is_arithmetic_v<std::remove_cvref_t<decltype(value)>>) {
            if (field.minimum && member != nullptr && static_cast<double>(value) < *field.minimum) {
              return std::unexpected(bind_detail::BelowMinimum(field.json, *field.minimum));
            }
          }
          return {};
        },
        field.member);
    if (!done) return done;
  }
  return {};
}

template <model::Declared T>
Result<> BindJson(std::string_view body, T& out) {
  auto parsed = ParseJson(body);
  if (!parsed) return std::unexpected(parsed.error());
  return BindValue(*parsed, out);
}

}  // namespace velmora::text
