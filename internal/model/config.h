// Configuration records: the generic per-device key/value rows, the
// templates, and the configuration-management tables that the schema step
// creates but no operation writes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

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
  // A value is looked up by device, category and key, the lowest id first
  // (the index holds the rowid after its columns).
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 1> kIndexes = {{
      {"idx_device_configs_device_id_category_key", "`device_id`,`category`,`key`"},
  }};
  static constexpr auto kFields = Fields<C>(
      Column{&C::id, "id", "integer", kPrimaryKey},
      Column{&C::device_id, "device_id", "integer"},
      Column{&C::category, "category", "text"},
      Column{&C::key, "key", "text"},
      Column{&C::value, "value", "text"},
      Column{&C::type, "type", "text"},
      Column{&C::required, "required", "numeric"},
      Column{&C::default_value, "default", "text"},
      Column{&C::options, "options", "text"},
      Column{&C::hint, "hint", "text"},
      Column{&C::created_at, "created_at", "datetime", kCreateTime},
      Column{&C::updated_at, "updated_at", "datetime", kUpdateTime});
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

// The fields of a configuration-management record around its own ones.
template <class T, class... Own>
constexpr auto ManagedFields(const Own&... own) {
  using Column = record::Column<T>;
  return record::Fields<T>(
      Column{&T::id, "id", "integer", record::kPrimaryKey}, own...,
      Column{&T::created_at, "created_at", "datetime", record::kCreateTime},
      Column{&T::updated_at, "updated_at", "datetime", record::kUpdateTime},
      Column{&T::deleted_at, "deleted_at", "datetime",
             record::kIndex | record::kSoftDelete | record::kNoJson});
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
  static constexpr auto kFields = model::ManagedFields<C>(
      Column{&C::category, "category", "text", kIndex},
      Column{&C::name, "name", "text"},
      Column{&C::description, "description", "text"},
      VELMORA_KEY(&C::fields));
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
  static constexpr auto kFields = model::ManagedFields<R>(
      Column{&R::device_id, "device_id", "integer", kIndex},
      Column{&R::category, "category", "text", kIndex},
      Column{&R::key, "key", "text", kIndex},
      Column{&R::value, "value", "text"});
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
