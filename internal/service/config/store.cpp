#include "internal/service/config/store.h"

#include <string>
#include <vector>

#include "internal/db/record.h"
#include "internal/model/config.h"
#include "internal/text/format.h"

namespace velmora::service {
namespace {

enum class Written { kCreated, kUpdated };

// The look-up and the write of one value on the transaction's connection.
// The look-up is served by the index on device, category and key.
Result<Written> WriteConfigValue(db::Tx& tx, std::uint64_t device_id, std::string_view category,
                                 const StoredConfigValue& value) {
  auto existing = db::First<model::DeviceConfig>(
      tx, db::Filter{.where = "`device_id` = ? AND `category` = ? AND `key` = ?",
                     .params = {static_cast<std::int64_t>(device_id), std::string(category),
                                value.key}});
  if (!existing) {
    return Wrap(text::Format("failed to check existing config %s", value.key), existing.error());
  }

  if (!*existing) {
    model::DeviceConfig row;
    row.device_id = device_id;
    row.category = std::string(category);
    row.key = value.key;
    row.value = value.value;
    row.type = std::string(value.type);
    if (auto inserted = db::Insert(tx, row); !inserted) {
      return Wrap(text::Format("failed to create config %s", value.key), inserted.error());
    }
    return Written::kCreated;
  }

  model::DeviceConfig& row = **existing;
  row.value = value.value;
  row.type = std::string(value.type);
  if (auto saved = db::Save(tx, row); !saved) {
    return Wrap(text::Format("failed to update config %s", value.key), saved.error());
  }
  return Written::kUpdated;
}

// The write lock is taken before the first look-up: a second writer of the
// same key waits and then finds the row the first one made, and a deletion
// of the device comes wholly before or after. `first_key` names the value
// that a failure to begin stands for.
Result<db::Tx> BeginConfigWrite(db::Pool& db, std::uint64_t device_id, std::string_view first_key,
                                DeviceCheck check) {
  auto tx = db::Tx::Begin(db);
  if (!tx) return Wrap(text::Format("failed to check existing config %s", first_key), tx.error());
  if (check == DeviceCheck::kMustExist) {
    if (auto live = RequireDevice(*tx, device_id); !live) {
      if (IsDeviceDeleted(live.error())) return std::unexpected(live.error());
      return Wrap(text::Format("failed to check existing config %s", first_key), live.error());
    }
  }
  return std::move(*tx);
}

Result<> CommitConfigWrite(db::Tx& tx, std::string_view key, Written written) {
  if (auto committed = tx.Commit(); !committed) {
    return Wrap(text::Format(written == Written::kCreated ? "failed to create config %s"
                                                          : "failed to update config %s",
                             key),
                committed.error());
  }
  return {};
}

Result<> StoreConfigValues(db::Pool& db, std::uint64_t device_id, std::string_view command_name,
                           const std::vector<StoredConfigValue>& values, DeviceCheck check) {
  const auto category = ConfigCategoryForCommand(command_name);
  if (!category) return {};
  for (const StoredConfigValue& value : values) {
    if (auto saved = SaveConfigValue(db, device_id, *category, value, check); !saved) return saved;
  }
  return {};
}

// A whole answer in one transaction: its cost is one commit and one indexed
// look-up and write per member, so a pass takes time in proportion to the
// answer; a failure stores none of it.
Result<> StoreConfigPass(db::Pool& db, std::uint64_t device_id, std::string_view command_name,
                         const std::vector<StoredConfigValue>& values, DeviceCheck check) {
  const auto category = ConfigCategoryForCommand(command_name);
  if (!category || values.empty()) return {};
  auto tx = BeginConfigWrite(db, device_id, values.front().key, check);
  if (!tx) return std::unexpected(tx.error());
  Written last = Written::kCreated;
  for (const StoredConfigValue& value : values) {
    auto written = WriteConfigValue(*tx, device_id, *category, value);
    if (!written) return std::unexpected(written.error());
    last = *written;
  }
  return CommitConfigWrite(*tx, values.back().key, last);
}

}  // namespace

Result<> SaveConfigValue(db::Pool& db, std::uint64_t device_id, std::string_view category,
                         const StoredConfigValue& value, DeviceCheck check) {
  auto tx = BeginConfigWrite(db, device_id, value.key, check);
  if (!tx) return std::unexpected(tx.error());
  auto written = WriteConfigValue(*tx, device_id, category, value);
  if (!written) return std::unexpected(written.error());
  return CommitConfigWrite(*tx, value.key, *written);
}

Result<> SaveConfigToDatabase(db::Pool& db, std::uint64_t device_id, std::string_view command_name,
                              const ParsedValues& values, DeviceCheck check) {
  return StoreConfigValues(db, device_id, command_name, ToStoredConfigValues(values), check);
}

Result<> SaveConfigToDatabase(db::Pool& db, std::uint64_t device_id, std::string_view command_name,
                              const text::Value::Object& values, DeviceCheck check) {
  return StoreConfigPass(db, device_id, command_name, ToStoredConfigValues(values), check);
}

}  // namespace velmora::service
