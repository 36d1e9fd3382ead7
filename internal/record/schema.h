// How a record type is declared once: its table and, for each field, the
// member, the stored column, the JSON key, the SQL type, flags and default.
// The record operations (internal/db) and the record JSON and binder
// (internal/record) derive everything else from this one list.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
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
  std::string_view sql_type;  // "integer", "real", "text", "numeric", "datetime", "json", ...
  unsigned flags = 0;
  // Declared default in plain text ("active", "100", "true"): taken on insert
  // by a zero value, and written as the column's DEFAULT.
  std::string_view default_value = {};
  std::optional<double> minimum = {};  // binding refuses a number below it
  // The field's name in the binding refusals of a named record (see
  // internal/record/bind.h); empty: derived from the JSON key.
  std::string_view name = {};
};

// Specialised for each record type with
//   static constexpr std::string_view kTable;   (empty for JSON-only shapes)
//   static constexpr auto kFields = std::to_array<Field<T>>({...});
// and, for a request record whose binding refusals name it,
//   static constexpr std::string_view kRecord;  (e.g. "CreateDeviceRequest")
template <class T>
struct Schema;

template <class T>
concept Declared = requires {
  Schema<T>::kTable;
  Schema<T>::kFields;
};

// Joins field lists, so shared bases are declared once.
template <class T, std::size_t... N>
constexpr auto Fields(const std::array<Field<T>, N>&... parts) {
  std::array<Field<T>, (N + ...)> all{};
  std::size_t at = 0;
  ((std::copy(parts.begin(), parts.end(), all.begin() + at), at += N), ...);
  return all;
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
  return {{
      {&T::id, "id", "ID", "integer", kPrimaryKey | kBaseColumn},
      {&T::created_at, "created_at", "CreatedAt", "datetime", kCreateTime | kBaseColumn},
      {&T::updated_at, "updated_at", "UpdatedAt", "datetime", kUpdateTime | kBaseColumn},
      {&T::deleted_at, "deleted_at", "DeletedAt", "datetime", kIndex | kSoftDelete | kBaseColumn},
  }};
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
  return {{
      {&T::id, "id", "ID", "integer", kPrimaryKey | kBaseColumn},
      {&T::base_created_at, "", "CreatedAt", "datetime"},
      {&T::base_updated_at, "", "UpdatedAt", "datetime"},
      {&T::deleted_at, "deleted_at", "DeletedAt", "datetime", kIndex | kSoftDelete | kBaseColumn},
  }};
}

// The own times that go with OwnTimesModel, stored in the base's place.
template <class T>
constexpr std::array<Field<T>, 2> OwnTimeFields() {
  return {{
      {&T::created_at, "created_at", "created_at", "datetime", kCreateTime | kBaseColumn},
      {&T::updated_at, "updated_at", "updated_at", "datetime", kUpdateTime | kBaseColumn},
  }};
}

}  // namespace velmora::record
