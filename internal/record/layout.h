// A declared record as the code that stores, writes and binds records sees
// it: each field's kind and its place in the record, so that code is written
// once for every record type instead of being compiled again for each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/record/schema.h"

namespace velmora::record {

// The member types a field may have (those of MemberRef).
enum class MemberKind : std::uint8_t {
  kString,
  kInt64,
  kUint64,
  kDouble,
  kBool,
  kTime,
  kOptionalTime,
  kStrings,
  kStringMap,
  kRawJson,
  kOptionalUint64,
};

struct FieldLayout {
  MemberKind kind = MemberKind::kString;
  std::size_t offset = 0;  // of the member from the start of the record
  std::string_view column;
  std::string_view json;
  std::string_view sql_type;
  unsigned flags = 0;
  std::string_view default_value;
  std::optional<double> minimum;
  std::string_view name;
  // Made by FinishLayout: the quoted JSON key with its colon, and for a field
  // without a column the JSON text of its (never changing) value, or nothing
  // when that value is left out.
  std::string key_text;
  std::string unstored_value;
  bool unstored_omitted = false;
};

struct RecordLayout {
  std::vector<FieldLayout> fields;  // in declared order
  bool named = false;               // the record declares kRecord
  std::string_view record_name;
  const void* unset = nullptr;  // a record of the type as default-constructed
};

namespace layout_detail {
template <class V>
constexpr MemberKind KindOf() {
  if constexpr (std::is_same_v<V, std::string>) return MemberKind::kString;
  else if constexpr (std::is_same_v<V, std::int64_t>) return MemberKind::kInt64;
  else if constexpr (std::is_same_v<V, std::uint64_t>) return MemberKind::kUint64;
  else if constexpr (std::is_same_v<V, double>) return MemberKind::kDouble;
  else if constexpr (std::is_same_v<V, bool>) return MemberKind::kBool;
  else if constexpr (std::is_same_v<V, platform::Time>) return MemberKind::kTime;
  else if constexpr (std::is_same_v<V, std::optional<platform::Time>>) {
    return MemberKind::kOptionalTime;
  } else if constexpr (std::is_same_v<V, std::vector<std::string>>) return MemberKind::kStrings;
  else if constexpr (std::is_same_v<V, std::map<std::string, std::string>>) {
    return MemberKind::kStringMap;
  } else if constexpr (std::is_same_v<V, text::RawJson>) return MemberKind::kRawJson;
  else {
    static_assert(std::is_same_v<V, std::optional<std::uint64_t>>);
    return MemberKind::kOptionalUint64;
  }
}

// Fills what follows from the declaration alone: the key texts and the values
// of the fields without a column, read from `layout.unset`.
void FinishLayout(RecordLayout& layout);

template <class T>
concept HasRecordName = requires {
  { Schema<T>::kRecord } -> std::convertible_to<std::string_view>;
};
}  // namespace layout_detail

// The layout of T, made once.
template <Declared T>
const RecordLayout& LayoutOf() {
  static const RecordLayout layout = [] {
    static const T unset{};
    RecordLayout made;
    made.unset = &unset;
    if constexpr (layout_detail::HasRecordName<T>) {
      made.named = true;
      made.record_name = Schema<T>::kRecord;
    }
    const auto* base = reinterpret_cast<const unsigned char*>(&unset);
    for (const auto& field : Schema<T>::kFields) {
      FieldLayout& out = made.fields.emplace_back();
      std::visit(
          [&](auto member) {
            using V = std::remove_cvref_t<decltype(unset.*member)>;
            out.kind = layout_detail::KindOf<V>();
            out.offset = static_cast<std::size_t>(
                reinterpret_cast<const unsigned char*>(&(unset.*member)) - base);
          },
          field.member);
      out.column = field.column;
      out.json = field.json;
      out.sql_type = field.sql_type;
      out.flags = field.flags;
      out.default_value = field.default_value;
      out.minimum = field.minimum;
      out.name = field.name;
    }
    layout_detail::FinishLayout(made);
    return made;
  }();
  return layout;
}

// Calls `f` with the member `field` describes in `record`, as a reference of
// its own type (const when the record is). For the code that works on every
// record type through its layout.
template <class Record, class F>
decltype(auto) WithMember(Record* record, const FieldLayout& field, F&& f) {
  constexpr bool kConst = std::is_const_v<Record>;
  using Byte = std::conditional_t<kConst, const unsigned char, unsigned char>;
  Byte* at = reinterpret_cast<Byte*>(record) + field.offset;
  const auto as = [at]<class V>(std::type_identity<V>) -> auto& {
    return *reinterpret_cast<std::conditional_t<kConst, const V, V>*>(at);
  };
  switch (field.kind) {
    case MemberKind::kString: return f(as(std::type_identity<std::string>{}));
    case MemberKind::kInt64: return f(as(std::type_identity<std::int64_t>{}));
    case MemberKind::kUint64: return f(as(std::type_identity<std::uint64_t>{}));
    case MemberKind::kDouble: return f(as(std::type_identity<double>{}));
    case MemberKind::kBool: return f(as(std::type_identity<bool>{}));
    case MemberKind::kTime: return f(as(std::type_identity<platform::Time>{}));
    case MemberKind::kOptionalTime:
      return f(as(std::type_identity<std::optional<platform::Time>>{}));
    case MemberKind::kStrings: return f(as(std::type_identity<std::vector<std::string>>{}));
    case MemberKind::kStringMap:
      return f(as(std::type_identity<std::map<std::string, std::string>>{}));
    case MemberKind::kRawJson: return f(as(std::type_identity<text::RawJson>{}));
    case MemberKind::kOptionalUint64: break;
  }
  return f(as(std::type_identity<std::optional<std::uint64_t>>{}));
}

}  // namespace velmora::record
