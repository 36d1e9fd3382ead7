// The write side of ConfigService: merging new values with the old view,
// turning a key map into a typed record, and storing each category.
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "internal/db/record.h"
#include "internal/platform/log.h"
#include "internal/record/bind.h"
#include "internal/service/config/service.h"
#include "internal/service/devicecomm/key_mask.h"
#include "internal/text/format.h"
#include "internal/text/json.h"

namespace velmora::service {
namespace {

using Object = text::Value::Object;
using KeySet = std::set<std::string, std::less<>>;

db::Filter DeviceRow(std::uint64_t device_id) {
  return {.where = "`device_id` = ?", .params = {static_cast<std::int64_t>(device_id)}};
}

// A save changes only the rows of the device it names, so the caller cannot
// pick the row or the device through the body.
Object WithoutRowKeys(const Object& values) {
  Object kept;
  for (const auto& [key, value] : values) {
    if (text::EqualFold(key, "id") || text::EqualFold(key, "device_id")) continue;
    kept.emplace(key, value);
  }
  return kept;
}

// The old view as a key map with the caller's values over it. `old_only`
// receives the keys that come from the old view alone. Keys that differ only
// in letter case would fill the same field, so of each such family the
// caller's last key (in key order) is kept and the old ones are dropped.
Object Merge(const ConfigView& old_view, const Object& values, KeySet& old_only) {
  // Each family of the caller's keys, by its lower-case form, to the key kept.
  std::map<std::string, std::string_view, std::less<>> kept;
  for (const auto& [key, value] : values) kept.insert_or_assign(text::ToLower(key), key);
  Object merged;
  for (auto& [key, value] : ToKeyMap(old_view)) {
    if (kept.contains(text::ToLower(key))) continue;
    old_only.insert(key);
    merged.emplace_hint(merged.end(), key, std::move(value));
  }
  for (const auto& [family, key] : kept) {
    merged.insert_or_assign(std::string(key), values.find(key)->second);
  }
  return merged;
}

// Values that go into AT texts must not be able to end or split the command.
bool SafeForATText(std::string_view value) {
  return value.find_first_of("\";\r\n") == std::string_view::npos;
}

Error UnsafeValue(std::string_view name) {
  return Error{text::Format("%s must not contain a double quote, \";\", CR or LF", name),
               ErrorCode::kInvalid};
}

// A value written as a bare field of its command, where a comma too would
// start another field.
bool SafeForUnquotedATField(std::string_view value) {
  return SafeForATText(value) && value.find(',') == std::string_view::npos;
}

Error UnsafeUnquotedValue(std::string_view name) {
  return Error{
      text::Format("%s must not contain a double quote, \",\", \";\", CR or LF", name),
      ErrorCode::kInvalid};
}

// An old value fitted to the kind of the field it would fill: kept when it
// fits, converted when its text reads as that kind, otherwise absent.
template <class V>
std::optional<text::Value> FitToField(const text::Value& value) {
  if (value.is_null()) return value;
  if constexpr (std::is_same_v<V, std::string>) {
    if (value.is_string()) return value;
  } else if constexpr (std::is_same_v<V, bool>) {
    if (value.is_bool()) return value;
    if (value.is_string() && value.as_string() == "true") return text::Value(true);
    if (value.is_string() && value.as_string() == "false") return text::Value(false);
  } else if constexpr (std::is_same_v<V, std::int64_t>) {
    if (value.is_number()) {
      const double number = value.as_number();
      if (std::trunc(number) == number && number >= -9.2e18 && number <= 9.2e18) return value;
    } else if (value.is_string()) {
      if (auto parsed = text::ParseInt64(value.as_string())) {
        return text::Value(static_cast<double>(*parsed));
      }
    }
  } else if constexpr (std::is_same_v<V, std::uint64_t>) {
    if (value.is_number()) {
      const double number = value.as_number();
      if (std::trunc(number) == number && number >= 0 && number <= 1.8e19) return value;
    } else if (value.is_string()) {
      if (auto parsed = text::ParseUint64(value.as_string())) {
        return text::Value(static_cast<double>(*parsed));
      }
    }
  } else if constexpr (std::is_same_v<V, double>) {
    if (value.is_number()) return value;
    if (value.is_string()) {
      if (auto parsed = text::ParseDouble(value.as_string())) return text::Value(*parsed);
    }
  } else if constexpr (std::is_same_v<V, platform::Time>) {
    if (value.is_string() && platform::ParseJsonTime(value.as_string())) return value;
  } else {
    return value;
  }
  return std::nullopt;
}

// Fits each of `keys` of `map` to the record field its name selects (as the
// binder matches: exactly, else without regard to letter case).
template <class T>
void FitOldValues(Object& map, const KeySet& keys) {
  for (const auto& key : keys) {
    const auto entry = map.find(key);
    if (entry == map.end()) continue;
    const record::Field<T>* field = nullptr;
    for (const auto& candidate : record::Schema<T>::kFields) {
      if (candidate.json == key) {
        field = &candidate;
        break;
      }
    }
    if (field == nullptr) {
      for (const auto& candidate : record::Schema<T>::kFields) {
        if (!candidate.json.empty() && text::EqualFold(candidate.json, key)) {
          field = &candidate;
          break;
        }
      }
    }
    if (field == nullptr) continue;  // no field takes it: the binder ignores it
    const auto fitted = std::visit(
        [&](auto member) {
          using V = std::remove_cvref_t<decltype(std::declval<T&>().*member)>;
          return FitToField<V>(entry->second);
        },
        field->member);
    if (fitted) {
      entry->second = *fitted;
    } else {
      map.erase(entry);
    }
  }
}

std::string_view TypeName(const text::Value& value) {
  switch (value.kind()) {
    case text::Value::Kind::kNull: return "<nil>";
    case text::Value::Kind::kBool: return "bool";
    case text::Value::Kind::kNumber: return "float64";
    case text::Value::Kind::kString: return "string";
    case text::Value::Kind::kArray: return "[]interface {}";
    case text::Value::Kind::kObject: return "map[string]interface {}";
  }
  return "";
}

// The algorithm code of a number, a numeric text or a name.
Result<std::int64_t> AlgorithmCode(const text::Value& value) {
  if (value.is_number()) {
    const double number = std::trunc(value.as_number());
    if (number < -9.2e18 || number > 9.2e18) {
      return Fail(text::Format("invalid encryption_algorithm value: %v", value.as_number()));
    }
    return static_cast<std::int64_t>(number);
  }
  if (value.is_string()) {
    const std::string& name = value.as_string();
    if (auto code = text::ParseInt64(name)) return *code;
    const std::string lower = text::ToLower(name);
    if (lower == "none") return 0;
    if (lower == "snow" || lower == "snow3g") return 1;
    if (lower == "aes") return 2;
    if (lower == "zuc") return 3;
    return Fail(text::Format("invalid encryption_algorithm value: %s", name));
  }
  return Fail(text::Format("invalid type for encryption_algorithm: %s", TypeName(value)));
}

std::vector<std::string> TextItems(const text::Value::Array& items) {
  std::vector<std::string> texts;
  for (const auto& item : items) {
    if (item.is_string()) texts.push_back(item.as_string());
  }
  return texts;
}

// The binder's reading of the key map into `target`, after the record's own
// preparations (algorithm code, band lists). `fit` names the keys that come
// from an old view only.
template <class T>
Result<> MapToStruct(Object map, T& target, const KeySet& fit = {}) {
  if constexpr (std::is_same_v<T, model::SecurityConfig>) {
    if (const auto found = map.find("encryption_algorithm"); found != map.end()) {
      auto code = AlgorithmCode(found->second);
      if (!code) return std::unexpected(code.error());
      found->second = text::Value(static_cast<double>(*code));
    }
  }
  if constexpr (std::is_same_v<T, model::WirelessConfig>) {
    if (const auto found = map.find("frequency_band"); found != map.end()) {
      if (found->second.is_array()) target.SetFrequencyBandArray(TextItems(found->second.as_array()));
      map.erase(found);
    }
    if (const auto found = map.find("primary_frequency_band");
        found != map.end() && found->second.is_array()) {
      target.SetPrimaryFrequencyBandArray(TextItems(found->second.as_array()));
      map.erase(found);
    }
    if (const auto found = map.find("secondary_frequency_band");
        found != map.end() && found->second.is_array()) {
      target.SetSecondaryFrequencyBandArray(TextItems(found->second.as_array()));
      map.erase(found);
    }
  }
  FitOldValues<T>(map, fit);
  if (auto bound = record::BindValue(text::Value(std::move(map)), target); !bound) {
    // By text, so without the binder's kInvalid: a value that does not fit the record fails
    // the save (500), where kInvalid would make it the caller's refused input (400).
    return Fail(text::Format("failed to unmarshal JSON to struct: %v", bound.error()));
  }
  return {};
}

// Replaces the device's row keyed by its device id, or inserts it.
template <class T>
Result<> SaveByDevice(db::Pool& db, T& record) {
  return db::InTransaction(db, [&](db::Tx& tx) -> Result<> {
    auto saved = db::Save(tx, record);
    if (!saved) return std::unexpected(saved.error());
    if (*saved > 0) return {};
    return db::Insert(tx, record);
  });
}

// The column a key of a wireless update names: its column name or its JSON
// key, in any letter case. -1 when the record has no such field.
int WirelessColumn(std::string_view key) {
  const auto& fields = record::Schema<model::WirelessConfig>::kFields;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (text::EqualFold(fields[i].column, key) || text::EqualFold(fields[i].json, key)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// The stored value of one update member for its field; refuses a value of
// another kind. Null writes the field's zero value.
template <class V>
Result<db::Value> ColumnValue(std::string_view key, const text::Value& value) {
  auto mismatch = [&](std::string_view expected) {
    return Fail(text::Format("invalid value for %s: expected %s", key, expected));
  };
  if constexpr (std::is_same_v<V, std::string>) {
    if (value.is_null()) return db::Value(std::string());
    if (!value.is_string()) return mismatch("a string");
    return db::Value(value.as_string());
  } else if constexpr (std::is_same_v<V, bool>) {
    if (value.is_null()) return db::Value(std::int64_t{0});
    if (!value.is_bool()) return mismatch("a boolean");
    return db::Value(std::int64_t{value.as_bool() ? 1 : 0});
  } else if constexpr (std::is_same_v<V, std::int64_t>) {
    if (value.is_null()) return db::Value(std::int64_t{0});
    if (!value.is_number() || std::trunc(value.as_number()) != value.as_number() ||
        std::abs(value.as_number()) > 9.2e18) {
      return mismatch("an integer");
    }
    return db::Value(static_cast<std::int64_t>(value.as_number()));
  } else {
    return mismatch("a settable value");
  }
}

bool IsBandKey(std::string_view key) {
  return key == "frequency_band" || key == "primary_frequency_band" ||
         key == "secondary_frequency_band";
}

// The update of an existing wireless row from the caller's values alone. The
// text form of the update is what the log line shows.
Result<db::ColumnValues> WirelessUpdate(const Object& values, BandLists lists, Object& logged) {
  const auto& fields = record::Schema<model::WirelessConfig>::kFields;
  db::ColumnValues columns;
  for (const auto& [key, value] : values) {
    text::Value item = value;
    if (IsBandKey(key) && value.is_array()) {
      const auto bands = TextItems(value.as_array());
      // A decoded body's list without a text element leaves the JSON text
      // null; the device routes' own lists of texts keep their array, "[]"
      // for an empty one, as a new row stores it.
      if (bands.empty() && (lists == BandLists::kDecodedJson || !value.as_array().empty())) {
        item = text::Value("null");
      } else {
        text::JsonArray list;
        for (const auto& band : bands) list.Push(band);
        item = text::Value(list.str());
      }
    }
    logged.insert_or_assign(key, item);
    const int index = WirelessColumn(key);
    if (index < 0) return Fail(text::Format("unknown wireless setting %q", key));
    const auto& field = fields[index];
    if (field.flags & record::kPrimaryKey) return Fail(text::Format("unknown wireless setting %q", key));
    auto stored = std::visit(
        [&](auto member) {
          using V = std::remove_cvref_t<decltype(std::declval<model::WirelessConfig&>().*member)>;
          return ColumnValue<V>(key, item);
        },
        field.member);
    if (!stored) return std::unexpected(stored.error());
    columns.emplace_back(std::string(field.column), std::move(*stored));
  }
  return columns;
}

// The text a wireless setting takes where a configuration sync stored its
// key: a list as its JSON text, so that an empty one reads back as a list.
std::string SyncedSettingText(const text::Value& value) {
  if (!value.is_array()) return ConfigValueText(value);
  text::JsonArray list;
  for (const auto& band : TextItems(value.as_array())) list.Push(band);
  return list.str();
}

// A band list of the row as a synced value: the row's JSON list, or an empty
// text where the row holds none (both read as null in the view).
std::string SyncedBandText(const std::string& row_text) {
  return row_text == "null" ? std::string() : row_text;
}

// The key a configuration sync stores a wireless field under: the field's
// JSON name, whatever letter case or column name the caller wrote.
std::string SyncedWirelessKey(std::string_view key) {
  const int index = WirelessColumn(key);
  if (index < 0) return std::string(key);
  const auto& field = record::Schema<model::WirelessConfig>::kFields[index];
  return std::string(field.json.empty() ? field.column : field.json);
}

// The values a configuration sync stored for the keys of `values` take the
// written ones, with the time of this write, so that whatever wrote a key
// last is what the wireless view shows; a key without a stored value gets
// none. Band lists take the text the row now holds (`row`). Of several rows
// of one key, the first stored is written, as the sync writes it.
Result<> RefreshSyncedWirelessValues(db::Tx& tx, std::uint64_t device_id, const Object& values,
                                     const model::WirelessConfig& row) {
  auto rows = db::Find<model::DeviceConfig>(
      tx, {.where = "`device_id` = ? AND `category` = ?",
           .params = {static_cast<std::int64_t>(device_id), std::string("wireless")}});
  if (!rows) return std::unexpected(rows.error());
  for (const auto& [given_key, value] : values) {
    const std::string key = SyncedWirelessKey(given_key);
    model::DeviceConfig* first = nullptr;
    for (model::DeviceConfig& synced : *rows) {
      if (synced.key == key && (first == nullptr || synced.id < first->id)) first = &synced;
    }
    if (first == nullptr) continue;
    if (key == "frequency_band") {
      first->value = SyncedBandText(row.frequency_band);
    } else if (key == "primary_frequency_band") {
      first->value = SyncedBandText(row.primary_frequency_band);
    } else if (key == "secondary_frequency_band") {
      first->value = SyncedBandText(row.secondary_frequency_band);
    } else {
      first->value = SyncedSettingText(value);
    }
    first->type = "string";
    if (auto saved = db::Save(tx, *first); !saved) return std::unexpected(saved.error());
  }
  return {};
}

}  // namespace

std::string ConfigValueText(const text::Value& value) {
  switch (value.kind()) {
    case text::Value::Kind::kNumber: return text::Format("%f", value.as_number());
    case text::Value::Kind::kBool: return value.as_bool() ? "true" : "false";
    case text::Value::Kind::kString: return value.as_string();
    default: return {};
  }
}

Result<> ConfigService::SaveDeviceConfigs(std::uint64_t device_id, std::string_view category,
                                          const text::Value::Object& values, BandLists lists) {
  const Object own = WithoutRowKeys(values);
  if (category == "debug") return SaveDebugConfig(device_id, own);
  if (category == "system") return SaveSystemConfig(device_id, own);
  if (category == "up_down") return SaveUpDownConfig(device_id, own);
  if (category == "security") return SaveSecurityConfig(device_id, own);
  if (category == "wireless") return SaveWirelessConfig(device_id, nullptr, own, lists);
  if (category == "net_setting") return SaveNetSettingConfig(device_id, own);
  if (category == "device_type") return SaveDeviceTypeConfig(device_id, own);
  return Fail(text::Format("unsupported config category: %s", category));
}

Result<> ConfigService::SaveDeviceConfigs(const model::Device& device, std::string_view category,
                                          const text::Value::Object& values, BandLists lists) {
  if (category != "wireless") return SaveDeviceConfigs(device.id, category, values, lists);
  return SaveWirelessConfig(device.id, &device, WithoutRowKeys(values), lists);
}

Result<> ConfigService::SaveWirelessSetting(const model::Device& device, const Object& values) {
  return SaveWirelessConfig(device.id, &device, WithoutRowKeys(values), BandLists::kTextLists);
}

Result<> ConfigService::SaveDebugConfig(std::uint64_t device_id, const Object& values) {
  auto old_view = GetDeviceConfigs(device_id, "debug");
  if (!old_view) return Wrap("failed to get old debug config", old_view.error());
  KeySet old_only;
  Object merged = Merge(*old_view, values, old_only);

  model::DebugConfig record;
  if (auto mapped = MapToStruct(std::move(merged), record, old_only); !mapped) {
    return Wrap("invalid debug configuration", mapped.error());
  }
  record.device_id = device_id;
  // Only the device's own record is replaced; values read from stored rows
  // make a new record.
  const auto* old_record = std::get_if<model::DebugConfig>(&*old_view);
  record.id = old_record != nullptr ? old_record->id : 0;

  auto stored = db::InTransaction(db_, [&](db::Tx& tx) -> Result<> {
    if (record.id != 0) {
      auto saved = db::Save(tx, record);
      if (!saved) return std::unexpected(saved.error());
      if (*saved > 0) return {};
      record.id = 0;
    }
    return db::Insert(tx, record);
  });
  if (!stored) return Wrap("failed to save debug configuration", stored.error());
  return {};
}

Result<> ConfigService::SaveSystemConfig(std::uint64_t device_id, const Object& values) {
  model::SystemConfig record;
  if (auto mapped = MapToStruct(values, record); !mapped) {
    return Wrap("invalid system configuration", mapped.error());
  }
  record.device_id = device_id;
  if (auto stored = SaveByDevice(db_, record); !stored) {
    return Wrap("failed to save system configuration", stored.error());
  }
  return {};
}

Result<> ConfigService::SaveUpDownConfig(std::uint64_t device_id, const Object& values) {
  model::UpDownConfig record;
  if (auto mapped = MapToStruct(values, record); !mapped) {
    return Wrap("invalid up-down configuration", mapped.error());
  }
  record.device_id = device_id;
  // One row per device: the device's first row is replaced when it has one.
  auto stored = db::InTransaction(db_, [&](db::Tx& tx) -> Result<> {
    auto existing = db::First<model::UpDownConfig>(tx, DeviceRow(device_id));
    if (!existing) return std::unexpected(existing.error());
    if (*existing) {
      record.id = (*existing)->id;
      record.created_at = (*existing)->created_at;
      auto saved = db::Save(tx, record);
      if (!saved) return std::unexpected(saved.error());
      return {};
    }
    record.id = 0;
    return db::Insert(tx, record);
  });
  if (!stored) {
    return Wrap("failed to save up-down configuration", stored.error());
  }
  PushUpDownSetting(device_id, record.setting);
  return {};
}

Result<> ConfigService::SaveSecurityConfig(std::uint64_t device_id, const Object& values) {
  // The key must not end or split the pushed command; only some boards take
  // it unquoted, where a comma would split it too. A device that cannot be
  // read here is not pushed to either.
  std::optional<bool> bare_key;
  const auto refused_key = [&](std::string_view key) -> std::optional<Error> {
    if (!SafeForATText(key)) return UnsafeValue("encryption_key");
    if (SafeForUnquotedATField(key)) return std::nullopt;
    if (!bare_key) {
      auto device = device_service_.GetDeviceByID(device_id);
      bare_key = device && PushesKeyUnquoted(device->board_type);
    }
    if (*bare_key) return UnsafeUnquotedValue("encryption_key");
    return std::nullopt;
  };
  // The body's own key first, so that a refused save leaves nothing behind,
  // not even the default row the read of the old view makes.
  for (const auto& [key, value] : values) {
    if (!text::EqualFold(key, "encryption_key") || !value.is_string()) continue;
    if (auto refused = refused_key(value.as_string())) return std::unexpected(*refused);
  }
  auto old_view = GetDeviceConfigs(device_id, "security");
  if (!old_view) {
    return Wrap("failed to get old security config", old_view.error());
  }
  KeySet old_only;
  Object merged = Merge(*old_view, values, old_only);

  model::SecurityConfig record;
  if (auto mapped = MapToStruct(std::move(merged), record, old_only); !mapped) {
    return Wrap("failed to map security config", mapped.error());
  }
  record.device_id = device_id;
  if (auto refused = refused_key(record.encryption_key)) return std::unexpected(*refused);

  auto tx = db::Tx::Begin(db_);
  if (!tx) return Wrap("failed to start transaction", tx.error());
  // Both values are written, zero ones included, so the store holds what is pushed.
  auto updated = db::Update<model::SecurityConfig>(
      *tx, DeviceRow(device_id),
      {{"encryption_algorithm", record.encryption_algorithm},
       {"encryption_key", record.encryption_key}});
  if (!updated) return Wrap("failed to update security config", updated.error());
  if (*updated == 0) {
    if (auto inserted = db::Insert(*tx, record); !inserted) {
      return Wrap("failed to create security config", inserted.error());
    }
  }
  if (auto committed = tx->Commit(); !committed) {
    return Wrap("failed to commit transaction", committed.error());
  }
  return PushSecurityConfig(device_id, record);
}

Result<> ConfigService::SaveWirelessConfig(std::uint64_t device_id, const model::Device* device,
                                           const Object& values, BandLists lists) {
  platform::Log("Saving wireless config for device %d: %s", device_id, MaskedKeyMapText(values));
  auto old_view = device ? GetDeviceConfigs(*device, "wireless")
                         : GetDeviceConfigs(device_id, "wireless");
  if (!old_view) {
    return Wrap("failed to get old wireless config", old_view.error());
  }
  platform::Log("Old wireless config: %s", MaskedKeyMapText(ToKeyMap(*old_view)));
  KeySet old_only;
  Object merged = Merge(*old_view, values, old_only);
  platform::Log("Merged wireless config: %s", MaskedKeyMapText(merged));

  model::WirelessConfig record;
  if (auto mapped = MapToStruct(std::move(merged), record, old_only); !mapped) {
    return Wrap("invalid wireless configuration", mapped.error());
  }
  record.device_id = device_id;

  enum class Outcome { kCreated, kUpdated };
  Result<Outcome> done = db::InTransaction(db_, [&](db::Tx& tx) -> Result<Outcome> {
    auto existing = db::First<model::WirelessConfig>(tx, DeviceRow(device_id));
    if (!existing) {
      return Wrap("failed to check existing wireless config", existing.error());
    }
    if (!*existing) {
      platform::Log("Creating new wireless config for device %d", device_id);
      if (auto inserted = db::Insert(tx, record); !inserted) {
        return Wrap("failed to create wireless configuration", inserted.error());
      }
      if (auto refreshed = RefreshSyncedWirelessValues(tx, device_id, values, record);
          !refreshed) {
        return Wrap("failed to create wireless configuration", refreshed.error());
      }
      return Outcome::kCreated;
    }
    platform::Log("Updating existing wireless config for device %d", device_id);
    Object logged;
    auto columns = WirelessUpdate(values, lists, logged);
    platform::Log("Update data: %s", MaskedKeyMapText(logged));
    if (!columns) {
      return Wrap("failed to update wireless configuration", columns.error());
    }
    if (columns->empty()) return Outcome::kUpdated;
    auto updated = db::Update<model::WirelessConfig>(tx, DeviceRow(device_id), *columns);
    if (!updated) {
      return Wrap("failed to update wireless configuration", updated.error());
    }
    auto written = db::First<model::WirelessConfig>(tx, DeviceRow(device_id));
    if (!written) return Wrap("failed to update wireless configuration", written.error());
    if (!*written) return Fail("failed to update wireless configuration: the row is gone");
    if (auto refreshed = RefreshSyncedWirelessValues(tx, device_id, values, **written);
        !refreshed) {
      return Wrap("failed to update wireless configuration", refreshed.error());
    }
    return Outcome::kUpdated;
  });
  if (!done) return Fail(std::move(done.error()));
  return {};
}

Result<> ConfigService::SaveNetSettingConfig(std::uint64_t device_id, const Object& values) {
  model::NetworkConfig record;
  if (auto mapped = MapToStruct(values, record); !mapped) {
    return Wrap("invalid network setting configuration", mapped.error());
  }
  record.device_id = device_id;
  if (!SafeForATText(record.ip)) return std::unexpected(UnsafeValue("ip"));
  if (!SafeForATText(record.subnet_mask)) return std::unexpected(UnsafeValue("subnet_mask"));
  if (!SafeForATText(record.gateway)) return std::unexpected(UnsafeValue("gateway"));
  if (auto stored = SaveByDevice(db_, record); !stored) {
    return Wrap("failed to save network setting configuration", stored.error());
  }
  PushNetworkSetting(device_id, record);
  return {};
}

Result<> ConfigService::SaveDeviceTypeConfig(std::uint64_t device_id, const Object& values) {
  platform::Log("Saving device type config for device %d: %s", device_id,
                MaskedKeyMapText(values));
  const auto device_type = values.find("device_type");
  // Every board takes the device type as a bare field of AT^DDTC.
  if (device_type != values.end() &&
      !SafeForUnquotedATField(ConfigValueText(device_type->second))) {
    return std::unexpected(UnsafeUnquotedValue("device_type"));
  }

  // The device's rows are read once and written in one transaction: the
  // lookup of each key is in memory, so a save costs its own size and the
  // rows already stored, never their product.
  auto written = db::InTransaction(db_, [&](db::Tx& tx) -> Result<> {
    // Only the id and the key of each row: the whole records are not needed.
    std::map<std::string, std::uint64_t, std::less<>> row_of_key;
    const db::Value params[] = {static_cast<std::int64_t>(device_id), std::string("device_type")};
    auto read = tx.conn().Query(
        "SELECT `id`, `key` FROM `device_configs` WHERE `device_id` = ? AND `category` = ? "
        "ORDER BY `id`",
        params, [&](const db::Row& row) {
          // The first row of a key is the one that takes its value.
          row_of_key.try_emplace(row.Text(1), static_cast<std::uint64_t>(row.Int(0)));
        });
    if (!read) {
      return Wrap("failed to check existing device type config", read.error());
    }
    for (const auto& [key, value] : values) {
      const std::string stored_text = ConfigValueText(value);
      if (const auto found = row_of_key.find(key); found != row_of_key.end()) {
        auto updated =
            db::UpdateByID<model::DeviceConfig>(tx, found->second, {{"value", stored_text}});
        if (!updated) {
          return Wrap("failed to update device type config", updated.error());
        }
        continue;
      }
      model::DeviceConfig row;
      row.device_id = device_id;
      row.category = "device_type";
      row.key = key;
      row.value = stored_text;
      row.type = "string";
      if (auto inserted = db::Insert(tx, row); !inserted) {
        return Wrap("failed to create device type config", inserted.error());
      }
      row_of_key.emplace(key, row.id);
    }
    return {};
  });
  if (!written) return Fail(std::move(written.error()));

  if (device_type != values.end()) PushDeviceType(device_id, ConfigValueText(device_type->second));
  return {};
}

}  // namespace velmora::service
