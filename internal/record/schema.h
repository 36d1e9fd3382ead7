// How a record type is declared once: its table and, for each field, the
// member, the stored column, the JSON key, the SQL type, flags and default.
// The record operations (internal/db) and the record JSON and binder
// (internal/record) derive everything else from this one list.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "internal/platform/time.h"
#include "internal/text/json.h"

namespace velmora::record {

enum FieldFlag : unsigned {
  kPrimaryKey = 1u << 0,   // auto-increment id, never reused
  kNotNull = 1u << 1,
  kUnique = 1u << 2,       // unique index idx_<table>_<column>
  kIndex = 1u << 3,        // index idx_<table>_<column>
  kNoJson = 1u << 4,       // stored, never written to or read from JSON
  kSoftDelete = 1u << 5,   // the deleted_at column: rows with it set are hidden
  kCreateTime = 1u << 6,   // set to now on insert when zero
  kUpdateTime = 1u << 7,   // set to now on insert when zero and on every update
  kRequired = 1u << 8,     // binding refuses a missing or zero value
  kOmitEmpty = 1u << 9,    // left out of JSON when empty/absent
  kBaseColumn = 1u << 10,  // one of the common base columns, placed first in the table
};

template <class T>
using MemberRef =
    std::variant<std::string T::*, std::int64_t T::*, std::uint64_t T::*, double T::*,
                 bool T::*, platform::Time T::*, std::optional<platform::Time> T::*,
                 std::vector<std::string> T::*, std::map<std::string, std::string> T::*,
                 text::RawJson T::*, std::optional<std::uint64_t> T::*>;

template <class T>
struct Field {
  MemberRef<T> member;
  std::string_view column;    // stored column; empty: the field exists in JSON only
  std::string_view json;      // JSON key; empty: not in JSON
  // "integer", "real", "text", "numeric", "datetime", "json", ...; empty for
  // a field in JSON only.
  std::string_view sql_type;
  unsigned flags = 0;
  // Declared default in plain text ("active", "100", "true"): taken on insert
  // by a zero value, and written as the column's DEFAULT.
  std::string_view default_value = {};
  std::optional<double> minimum = {};  // binding refuses a number below it
  // The field's name in the binding refusals of a named record (see
  // internal/record/bind.h); empty: derived from the JSON key.
  std::string_view name = {};

  // Copies of the field under another JSON key, with a binding minimum, with
  // a name for the refusals.
  constexpr Field As(std::string_view key) const {
    Field changed = *this;
    changed.json = key;
    return changed;
  }
  constexpr Field Min(double least) const {
    Field changed = *this;
    changed.minimum = least;
    return changed;
  }
  constexpr Field Name(std::string_view refusal_name) const {
    Field changed = *this;
    changed.name = refusal_name;
    return changed;
  }
};

namespace schema_detail {
// A member of T or of a base of T, as one of T's. The variant is made in place:
// its converting constructor would cost the compiler an overload resolution
// over every alternative, for every record.
template <class T, class V, class Of>
constexpr MemberRef<T> MemberOf(V Of::*member) {
  return MemberRef<T>(std::in_place_type<V T::*>, static_cast<V T::*>(member));
}
}  // namespace schema_detail

// A stored field. Its JSON key is the column's name (none with kNoJson)
// unless As() gives another:
//   Column{&R::node_id, "node_id", "text", kNotNull | kUnique}
//   Column{&R::status, "status", "text", 0, "active"}   (declared default)
//   Column{&R::id, "id", "integer", kPrimaryKey}.As("ID")
// A field of a member that T has from a base is made for T, as the base field
// lists below do with `using Column = record::Column<T>`.
template <class T>
struct Column : Field<T> {
  template <class V, class Of>
    requires std::is_base_of_v<Of, T>
  constexpr Column(V Of::*member, std::string_view column, std::string_view sql_type,
                   unsigned flags = 0, std::string_view default_value = {})
      : Field<T>{schema_detail::MemberOf<T>(member),
                 column,
                 (flags & kNoJson) ? std::string_view() : column,
                 sql_type,
                 flags,
                 default_value} {}
};
template <class T, class V, class... Rest>
Column(V T::*, Rest...) -> Column<T>;

// A field in JSON only, under the given key; it has no column, hence no SQL
// type:
//   Key{&R::command_name, "commandName", kRequired}
// Where the key is the member's own name, VELMORA_KEY names it once.
template <class T>
struct Key : Field<T> {
  template <class V, class Of>
    requires std::is_base_of_v<Of, T>
  constexpr Key(V Of::*member, std::string_view json, unsigned flags = 0,
                std::string_view default_value = {})
      : Field<T>{schema_detail::MemberOf<T>(member), {}, json, {}, flags, default_value} {}
};
template <class T, class V, class... Rest>
Key(V T::*, Rest...) -> Key<T>;

namespace schema_detail {
// "node_id" of "&R::node_id".
constexpr std::string_view MemberName(std::string_view member) {
  const std::size_t colon = member.rfind(':');
  return colon == std::string_view::npos ? member : member.substr(colon + 1);
}
}  // namespace schema_detail

// A field in JSON only whose key is the member's name:
//   VELMORA_KEY(&R::username, kRequired)   (key "username")
#define VELMORA_KEY(member, ...)                                                         \
  ::velmora::record::Key {                                                               \
    member, ::velmora::record::schema_detail::MemberName(#member) __VA_OPT__(, ) __VA_ARGS__ \
  }

// Specialised for each stored record type with
//   static constexpr std::string_view kTable;
//   static constexpr auto kFields = Fields<T>(...);
// and, for a record whose binding refusals name it,
//   static constexpr std::string_view kRecord;  (e.g. "CreateDeviceRequest")
// A request record declares the same members in a nested `Schema` instead,
// beside itself in the handler file that reads it, in that file's namespace:
//   struct StatusRequest {
//     std::string status = {};
//     struct Schema;
//   };
//   struct StatusRequest::Schema {
//     using R = StatusRequest;
//     static constexpr std::string_view kRecord = "StatusRequest";
//     static constexpr auto kFields = record::Fields<R>(VELMORA_KEY(&R::status, record::kRequired));
//   };
template <class T>
struct Schema;

template <class T>
  requires requires { typename T::Schema; }
struct Schema<T> : T::Schema {};

template <class T>
concept Declared = requires { Schema<T>::kFields; };

// A record with a table of its own.
template <class T>
concept Stored = Declared<T> && requires {
  { Schema<T>::kTable } -> std::convertible_to<std::string_view>;
};

namespace schema_detail {
// A part of a field list: one field, or a list of N fields.
template <class P>
struct Part {
  static constexpr bool kList = false;
  static constexpr std::size_t kSize = 1;
};
template <class F, std::size_t N>
struct Part<std::array<F, N>> {
  static constexpr bool kList = true;
  static constexpr std::size_t kSize = N;
};

// Whether P is a field of T or a list of them.
template <class T, class P>
constexpr bool kPartOf = std::is_base_of_v<Field<T>, P>;
template <class T, class F, std::size_t N>
constexpr bool kPartOf<T, std::array<F, N>> = std::is_same_v<F, Field<T>>;

// Field `index` of the parts laid end to end.
template <class T, class P, class... Rest>
constexpr Field<T> NthField(std::size_t index, const P& part, const Rest&... rest) {
  if constexpr (sizeof...(Rest) > 0) {
    if (index >= Part<P>::kSize) return NthField<T>(index - Part<P>::kSize, rest...);
  }
  if constexpr (Part<P>::kList) {
    return part[index];
  } else {
    return part;
  }
}
}  // namespace schema_detail

// The fields of T in declared order, from single fields and from lists of
// shared fields (bases declared once). The array is built in place: filling
// it field by field costs the compiler far more, for every record.
template <class T, class... Parts>
constexpr auto Fields(const Parts&... parts) {
  static_assert((schema_detail::kPartOf<T, Parts> && ...),
                "a field of a member from a base is made as Column<T> or Key<T>");
  if constexpr ((!schema_detail::Part<Parts>::kList && ...)) {
    return std::array<Field<T>, sizeof...(Parts)>{parts...};
  } else {
    constexpr std::size_t kCount = (std::size_t{0} + ... + schema_detail::Part<Parts>::kSize);
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
      return std::array<Field<T>, kCount>{schema_detail::NthField<T>(I, parts...)...};
    }(std::make_index_sequence<kCount>{});
  }
}

// The common base: id, creation and update time, soft deletion.
struct Model {
  std::uint64_t id = 0;
  platform::Time created_at;
  platform::Time updated_at;
  std::optional<platform::Time> deleted_at;
};

template <class T>
constexpr std::array<Field<T>, 4> ModelFields() {
  using Column = record::Column<T>;
  return Fields<T>(
      Column{&T::id, "id", "integer", kPrimaryKey | kBaseColumn}.As("ID"),
      Column{&T::created_at, "created_at", "datetime", kCreateTime | kBaseColumn}.As("CreatedAt"),
      Column{&T::updated_at, "updated_at", "datetime", kUpdateTime | kBaseColumn}.As("UpdatedAt"),
      Column{&T::deleted_at, "deleted_at", "datetime", kIndex | kSoftDelete | kBaseColumn}
          .As("DeletedAt"));
}

// The common base of records that keep their own creation and update times
// under "created_at"/"updated_at": the base's "CreatedAt"/"UpdatedAt" appear in
// JSON only and always hold the zero time.
struct OwnTimesModel {
  std::uint64_t id = 0;
  platform::Time base_created_at;  // never set
  platform::Time base_updated_at;  // never set
  std::optional<platform::Time> deleted_at;
};

template <class T>
constexpr std::array<Field<T>, 4> OwnTimesModelFields() {
  using Column = record::Column<T>;
  using Key = record::Key<T>;
  return Fields<T>(
      Column{&T::id, "id", "integer", kPrimaryKey | kBaseColumn}.As("ID"),
      Key{&T::base_created_at, "CreatedAt"},
      Key{&T::base_updated_at, "UpdatedAt"},
      Column{&T::deleted_at, "deleted_at", "datetime", kIndex | kSoftDelete | kBaseColumn}
          .As("DeletedAt"));
}

// The own times that go with OwnTimesModel, stored in the base's place.
template <class T>
constexpr std::array<Field<T>, 2> OwnTimeFields() {
  using Column = record::Column<T>;
  return Fields<T>(Column{&T::created_at, "created_at", "datetime", kCreateTime | kBaseColumn},
                   Column{&T::updated_at, "updated_at", "datetime", kUpdateTime | kBaseColumn});
}

}  // namespace velmora::record
