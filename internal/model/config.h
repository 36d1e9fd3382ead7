// Configuration records: the generic per-device key/value rows, the
// templates, and the configuration-management tables that the schema step
// creates but no operation writes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>

#include "internal/db/record.h"
#include "internal/db/table.h"
#include "internal/record/schema.h"

namespace velmora::model {

// One configuration value of a device, stored as text; a list is stored
// joined with ", ". Nothing keeps device, category and key unique.
struct DeviceConfig {
  std::uint64_t id = 0;
  std::uint64_t device_id = 0;
  std::string category = {};
  std::string key = {};
  std::string value = {};
  std::string type = {};  // "string" or "array"
  bool required = false;
  std::string default_value = {};  // column "default", quoted in SQL
  std::string options = {};
  std::string hint = {};
  platform::Time created_at = {};
  platform::Time updated_at = {};
};

}  // namespace velmora::model

namespace velmora {

template <>
struct record::Schema<model::DeviceConfig> {
  using C = model::DeviceConfig;
  static constexpr std::string_view kTable = "device_configs";
  static constexpr auto kFields = std::to_array<Field<C>>({
      {&C::id, "id", "id", "integer", kPrimaryKey},
      {&C::device_id, "device_id", "device_id", "integer"},
      {&C::category, "category", "category", "text"},
      {&C::key, "key", "key", "text"},
      {&C::value, "value", "value", "text"},
      {&C::type, "type", "type", "text"},
      {&C::required, "required", "required", "numeric"},
      {&C::default_value, "default", "default", "text"},
      {&C::options, "options", "options", "text"},
      {&C::hint, "hint", "hint", "text"},
      {&C::created_at, "created_at", "created_at", "datetime", kCreateTime},
      {&C::updated_at, "updated_at", "updated_at", "datetime", kUpdateTime},
  });
};

}  // namespace velmora

namespace velmora::model {

// The frame of the configuration-management records: id first, then the
// record's own fields, then the times and the soft-deletion mark (not in JSON).
struct ManagedRecord {
  std::uint64_t id = 0;
  platform::Time created_at = {};
  platform::Time updated_at = {};
  std::optional<platform::Time> deleted_at = {};
};

namespace config_detail {
template <class V>
constexpr std::string_view SqlTypeOf() {
  if constexpr (std::is_same_v<V, std::string>) return "text";
  else if constexpr (std::is_same_v<V, bool>) return "numeric";
  else if constexpr (std::is_same_v<V, platform::Time>) return "datetime";
  else return "integer";
}
}  // namespace config_detail

// A field whose column and JSON key are both `name`, typed by its member.
template <class T, class V>
constexpr record::Field<T> Column(V T::*member, std::string_view name, unsigned flags = 0) {
  return {member, name, name, config_detail::SqlTypeOf<V>(), flags};
}

template <class T, std::size_t N>
constexpr auto ManagedFields(const record::Field<T> (&own)[N]) {
  return record::Fields(
      std::to_array<record::Field<T>>({{&T::id, "id", "id", "integer", record::kPrimaryKey}}),
      std::to_array(own),
      std::to_array<record::Field<T>>({
          {&T::created_at, "created_at", "created_at", "datetime", record::kCreateTime},
          {&T::updated_at, "updated_at", "updated_at", "datetime", record::kUpdateTime},
          {&T::deleted_at, "deleted_at", "", "datetime", record::kIndex | record::kSoftDelete | record::kNoJson},
      }));
}

// A template of a category. `fields` would hold its ConfigField list; no read
// fills it, so it is written as null.
struct ConfigTemplate : ManagedRecord {
  std::string category = {};
  std::string name = {};
  std::string description = {};
  text::RawJson fields = {};
};

}  // namespace velmora::model

namespace velmora {

template <>
struct record::Schema<model::ConfigTemplate> {
  using C = model::ConfigTemplate;
  static constexpr std::string_view kTable = "config_templates";
  static constexpr auto kFields = std::to_array<Field<C>>({
      {&C::id, "id", "id", "integer", kPrimaryKey},
      {&C::category, "category", "category", "text", kIndex},
      {&C::name, "name", "name", "text"},
      {&C::description, "description", "description", "text"},
      {&C::fields, "", "fields", ""},
      {&C::created_at, "created_at", "created_at", "datetime", kCreateTime},
      {&C::updated_at, "updated_at", "updated_at", "datetime", kUpdateTime},
      {&C::deleted_at, "deleted_at", "", "datetime", kIndex | kSoftDelete | kNoJson},
  });
};

}  // namespace velmora

namespace velmora::model {

// Read by the configuration overview only.
struct Config : ManagedRecord {
  std::uint64_t device_id = 0;
  std::string category = {};
  std::string key = {};
  std::string value = {};
};
}  // namespace velmora::model

namespace velmora {

template <>
struct record::Schema<model::Config> {
  using R = model::Config;
  static constexpr std::string_view kTable = "configs";
  static constexpr auto kFields = model::ManagedFields<R>({
      model::Column(&R::device_id, "device_id", kIndex),
      model::Column(&R::category, "category", kIndex),
      model::Column(&R::key, "key", kIndex),
      model::Column(&R::value, "value"),
  });
};

}  // namespace velmora

namespace velmora::model {

// The configuration-management tables that the schema step creates but no
// operation reads or writes. They need no record type: each is declared by its
// columns alone (id, its own columns, the times, the soft-deletion mark), in
// the order the schema step creates them.
std::span<const db::TableInfo> TableOnlyConfigTables();

}  // namespace velmora::model

// Instantiated once, in config.cpp.
VELMORA_RECORD(extern, ::velmora::model::DeviceConfig)
VELMORA_RECORD(extern, ::velmora::model::ConfigTemplate)
VELMORA_RECORD(extern, ::velmora::model::Config)
