#include "internal/service/config/store.h"

#include <string>
#include <vector>

#include "internal/db/record.h"
#include "internal/model/config.h"
#include "internal/text/format.h"

namespace velmora::service {
namespace {

Result<> StoreConfigValues(db::Pool& db, std::uint64_t device_id, std::string_view command_name,
                           const std::vector<StoredConfigValue>& values, DeviceCheck check) {
  const auto category = ConfigCategoryForCommand(command_name);
  if (!category) return {};
  for (const StoredConfigValue& value : values) {
    if (auto saved = SaveConfigValue(db, device_id, *category, value, check); !saved) return saved;
  }
  return {};
}

}  // namespace

Result<> SaveConfigValue(db::Pool& db, std::uint64_t device_id, std::string_view category,
                         const StoredConfigValue& value, DeviceCheck check) {
  // The write lock is taken before the look-up: a second writer of the same
  // key waits here and then finds the row the first one made, and a deletion
  // of the device comes wholly before or after.
  auto tx = db::Tx::Begin(db);
  if (!tx) return Fail(text::Format("failed to check existing config %s: %v", value.key, tx.error()));
  if (check == DeviceCheck::kMustExist) {
    if (auto live = RequireDevice(*tx, device_id); !live) {
      if (IsDeviceDeleted(live.error())) return live;
      return Fail(text::Format("failed to check existing config %s: %v", value.key, live.error()));
    }
  }

  auto existing = db::First<model::DeviceConfig>(
      *tx, db::Filter{.where = "`device_id` = ? AND `category` = ? AND `key` = ?",
                      .params = {static_cast<std::int64_t>(device_id), std::string(category),
                                 value.key}});
  if (!existing) {
    return Fail(text::Format("failed to check existing config %s: %v", value.key, existing.error()));
  }

  if (!*existing) {
    model::DeviceConfig row;
    row.device_id = device_id;
    row.category = std::string(category);
    row.key = value.key;
    row.value = value.value;
    row.type = std::string(value.type);
    if (auto inserted = db::Insert(*tx, row); !inserted) {
      return Fail(text::Format("failed to create config %s: %v", value.key, inserted.error()));
    }
    if (auto committed = tx->Commit(); !committed) {
      return Fail(text::Format("failed to create config %s: %v", value.key, committed.error()));
    }
    return {};
  }

  model::DeviceConfig& row = **existing;
  row.value = value.value;
  row.type = std::string(value.type);
  if (auto saved = db::Save(*tx, row); !saved) {
    return Fail(text::Format("failed to update config %s: %v", value.key, saved.error()));
  }
  if (auto committed = tx->Commit(); !committed) {
    return Fail(text::Format("failed to update config %s: %v", value.key, committed.error()));
  }
  return {};
}

Result<> SaveConfigToDatabase(db::Pool& db, std::uint64_t device_id, std::string_view command_name,
                              const ParsedValues& values, DeviceCheck check) {
  return StoreConfigValues(db, device_id, command_name, ToStoredConfigValues(values), check);
}

Result<> SaveConfigToDatabase(db::Pool& db, std::uint64_t device_id, std::string_view command_name,
                              const text::Value::Object& values, DeviceCheck check) {
  return StoreConfigValues(db, device_id, command_name, ToStoredConfigValues(values), check);
}

}  // namespace velmora::service
