/*
 * Reads and writes device rows and the rows that hang on them, and hands AT commands on to a
 * DeviceCommService built for the call. Small filter builders hold the SQL conditions and
 * OneDevice turns a missing row into a not-found error, so the pool and transaction forms of a
 * lookup or check share one body. Database failures go back to the caller unchanged in most
 * methods; AddJournalEntry drops nearly all of them, and the board-type check puts its own text in
 * front. Times come from the injected clock, and methods share no state beyond the collaborators
 * they were constructed with.
 */
#include "internal/service/device/inventory.h"

#include <chrono>
#include <source_location>
#include <utility>

#include "internal/db/instant.h"
#include "internal/db/record.h"
#include "internal/model/config.h"
#include "internal/model/monitoring.h"
#include "internal/text/format.h"

namespace velmora::service {
namespace {

// The text for lookups by node id and by address; GetDeviceByID passes its own wording instead.
constexpr std::string_view kRecordNotFound = "record not found";
// Subtracted from the current time in MarkInactiveDevicesOffline to get the oldest last_seen that
// still counts as alive.
constexpr auto kSilentAfter = std::chrono::minutes(30);

// Sets neither order nor limit, which suits the deletes; a caller that lists rows, such as
// GetDeviceLogs, adds its own.
db::Filter ByDeviceID(std::uint64_t device_id) {
  return {.where = "`device_id` = ?", .params = {static_cast<std::int64_t>(device_id)}};
}

// `where` names the caller in the statement log.
Result<model::Device> OneDevice(db::Handle db, const db::Filter& filter, std::string_view not_found,
                                std::source_location where = std::source_location::current()) {
  // The result has two layers: the outer one fails when the query itself fails, the inner one is
  // empty when the query ran but matched nothing. Only the second becomes kNotFound, so a caller
  // can tell a broken database from an absent device.
  auto row = db::First<model::Device>(std::move(db), filter, where);
  if (!row) return std::unexpected(row.error());
  if (!*row) return Fail(std::string(not_found), ErrorCode::kNotFound);
  return std::move(**row);
}

}  // namespace

Result<std::vector<model::Device>> DeviceService::GetDevices() const {
  return db::Find<model::Device>(db_, {.order = "`id`"});
}

Result<> DeviceService::AppendDevicesJsonPage(std::string& out, db::PageCursor& cursor) const {
  return db::AppendJsonRowsPage<model::Device>(db_, out, cursor);
}

Result<model::Device> DeviceService::GetDeviceByID(std::uint64_t id) const {
  return OneDevice(db_, {.where = "`id` = ?", .params = {static_cast<std::int64_t>(id)}},
                   "device not found");
}

namespace {

db::Filter ByNodeID(std::string_view node_id) {
  return {.where = "`node_id` = ?", .params = {std::string(node_id)}};
}

// Several rows may match one address; the order makes OneDevice, which takes the first row, pick
// the same device each time.
db::Filter ByIP(std::string_view ip) {
  return {.where = "`ip` = ?", .params = {std::string(ip)}, .order = "`id`"};
}

db::Filter ByBoardType(std::string_view board_type) {
  return {.where = "`board_type` = ?", .params = {std::string(board_type)}, .order = "`id`"};
}

// Compares the candidate with every stored device of the board type and stops at the first clash.
// With N1 at address A stored, N1 at B and N2 at A are both refused, while N1 at A (the same
// device) and N2 at B (an unrelated one) pass. A board type with no devices passes too.
Result<> BoardTypeConsistency(db::Handle db, std::string_view board_type, std::string_view node_id,
                              std::string_view ip_address) {
  auto devices = db::Find<model::Device>(std::move(db), ByBoardType(board_type));
  if (!devices) return Wrap("查询板子类型设备失败", devices.error());
  for (const auto& device : *devices) {
    const bool same_node = device.node_id == node_id;
    const bool same_ip = device.ip == ip_address;
    // True when exactly one of the two matches; both or neither is consistent.
    if (same_node != same_ip) {
      return Fail(text::Format(
                      "板子类型一致性冲突: 板子类型 %s 已存在设备 (NodeID: %s, IP: %s)，"
                      "不能添加新设备 (NodeID: %s, IP: %s)",
                      board_type, device.node_id, device.ip, node_id, ip_address),
                  ErrorCode::kConflict);
    }
  }
  return {};
}

}  // namespace

Result<model::Device> DeviceService::GetDeviceByNodeID(std::string_view node_id) const {
  return OneDevice(db_, ByNodeID(node_id), kRecordNotFound);
}

// Reads through the caller's transaction, so rows it has written but not yet committed are seen as
// well.
Result<model::Device> DeviceService::GetDeviceByNodeID(db::Tx& tx,
                                                       std::string_view node_id) const {
  return OneDevice(tx, ByNodeID(node_id), kRecordNotFound);
}

Result<model::Device> DeviceService::GetDeviceByIP(std::string_view ip) const {
  return OneDevice(db_, ByIP(ip), kRecordNotFound);
}

Result<model::Device> DeviceService::GetDeviceByIP(db::Tx& tx, std::string_view ip) const {
  return OneDevice(tx, ByIP(ip), kRecordNotFound);
}

Result<std::vector<model::Device>> DeviceService::GetDevicesByBoardType(
    std::string_view board_type) const {
  return db::Find<model::Device>(db_, ByBoardType(board_type));
}

Result<> DeviceService::CheckBoardTypeConsistency(std::string_view board_type,
                                                  std::string_view node_id,
                                                  std::string_view ip_address) const {
  return BoardTypeConsistency(db_, board_type, node_id, ip_address);
}

Result<> DeviceService::CheckBoardTypeConsistency(db::Tx& tx, std::string_view board_type,
                                                  std::string_view node_id,
                                                  std::string_view ip_address) const {
  return BoardTypeConsistency(tx, board_type, node_id, ip_address);
}

Result<> DeviceService::CreateDevice(model::Device& device) const {
  // Read once, so that a device arriving with both times zero gets identical creation and update
  // times. A time already set by the caller is kept.
  const platform::Time now = clock_.Now();
  if (device.created_at.IsZero()) device.created_at = now;
  if (device.updated_at.IsZero()) device.updated_at = now;
  return db::Insert(db_, device);
}

Result<> DeviceService::UpdateDevice(model::Device& device) const {
  auto saved = db::Save(db_, device);
  if (!saved) return std::unexpected(saved.error());
  // The row vanished since the caller read it: say so rather than re-create it.
  if (*saved == 0) return Fail("device not found", ErrorCode::kNotFound);
  return {};
}

Result<> DeviceService::UpdateDeviceFields(model::Device& device,
                                           DeviceFieldChanges changes) const {
  if (!changes.node_id.empty()) {
    // A match with the device's own id is no conflict, so sending the unchanged node id back is
    // accepted.
    auto owner = GetDeviceByNodeID(changes.node_id);
    if (owner && owner->id != device.id) {
      return Fail("Node ID already exists", ErrorCode::kConflict);
    }
  }
  db::ColumnValues columns;
  // Moves the new text into the device first and then copies it from there into the column list;
  // `value` must not be read after the move. The device is therefore already changed when the
  // write runs, and after a failed write the caller's copy differs from the stored row.
  const auto take = [&](std::string_view column, std::string& value, std::string& field) {
    if (value.empty()) return;
    field = std::move(value);
    columns.emplace_back(std::string(column), field);
  };
  take("node_id", changes.node_id, device.node_id);
  take("name", changes.name, device.name);
  take("type", changes.type, device.type);
  take("ip", changes.ip, device.ip);
  take("location", changes.location, device.location);
  take("description", changes.description, device.description);
  // Added whatever the changes are, so the column list is never empty: a change of the name alone
  // writes `name` and `updated_at`, no change at all just `updated_at`.
  device.updated_at = clock_.Now();
  columns.emplace_back("updated_at", platform::StoredText(device.updated_at));
  // A row deleted since the caller read it is left deleted.
  auto updated = db::UpdateByID<model::Device>(db_, device.id, columns);
  if (!updated) return std::unexpected(updated.error());
  return {};
}

Result<> DeviceService::DeleteDevice(std::uint64_t id) const {
  // An error returned from the body abandons the whole transaction, so each step must pass its
  // failure on. The dependants go first and the device row last, so that no step leaves a
  // dependant pointing at a removed device.
  return db::InTransaction(db_, [&](db::Tx& tx) -> Result<> {
    if (auto done = db::HardDelete<model::DeviceLog>(tx, ByDeviceID(id)); !done) {
      return std::unexpected(done.error());
    }
    if (auto done = db::HardDelete<model::CommandLog>(tx, ByDeviceID(id)); !done) {
      return std::unexpected(done.error());
    }
    if (auto done = db::HardDelete<model::DeviceConfig>(tx, ByDeviceID(id)); !done) {
      return std::unexpected(done.error());
    }
    if (auto done = db::HardDelete<model::MonitorData>(tx, ByDeviceID(id)); !done) {
      return std::unexpected(done.error());
    }
    // Older files may lack the mappings table; nothing to delete there then.
    if (auto done = db::HardDelete<model::ATCommandMapping>(tx, ByDeviceID(id));
        !done && done.error().code != ErrorCode::kNoTable) {
      return std::unexpected(done.error());
    }
    // The number of rows removed is not looked at, so an id without a device still succeeds.
    if (auto done = db::HardDelete<model::Device>(
            tx, {.where = "`id` = ?", .params = {static_cast<std::int64_t>(id)}});
        !done) {
      return std::unexpected(done.error());
    }
    return {};
  });
}

Result<> DeviceService::UpdateDeviceStatus(std::uint64_t id, std::string_view status) const {
  // The lookup is what makes an absent id fail with "device not found"; the update below does not
  // examine how many rows it touched.
  auto device = GetDeviceByID(id);
  if (!device) return std::unexpected(device.error());
  auto updated = db::UpdateByID<model::Device>(
      db_, id,
      {{"status", std::string(status)}, {"updated_at", platform::StoredText(clock_.Now())}});
  if (!updated) return std::unexpected(updated.error());
  return {};
}

Result<> DeviceService::MarkInactiveDevicesOffline() const {
  const platform::Time now = clock_.Now();
  // At 12:00 the threshold is 11:30. The comparison is strict, so a device last seen at exactly
  // 11:30 stays "Online" and one seen a second earlier goes "Offline".
  const platform::Time threshold = now.Add(-kSilentAfter);
  // Compared as instants, whatever the stored offset; a time that cannot be
  // read counts as never seen, as it does when a row is read.
  const std::string seen = db::InstantOf("last_seen");
  // In SQL a comparison with NULL is not true, hence the two separate IS NULL tests: one for a
  // column without a value, one for a value that does not convert to an instant. The parameters
  // follow the order of the placeholders, status before threshold. `seen` is an SQL expression
  // built from a fixed column name, so it is spliced into the text and not bound.
  auto updated = db::Update<model::Device>(
      db_,
      {.where = "`status` = ? AND (`last_seen` IS NULL OR " + seen + " IS NULL OR " + seen +
                " < ?)",
       .params = {std::string("Online"), db::JulianDayOf(threshold)}},
      {{"status", std::string("Offline")}, {"updated_at", platform::StoredText(now)}});
  if (!updated) return std::unexpected(updated.error());
  return {};
}

// Three separate counts; online and offline need not add up to the total, since a device with
// another status counts in the total alone. Five devices with three "Online", one "Offline" and
// one "Unknown" give 5, 3 and 1.
Result<std::map<std::string, std::int64_t>> DeviceService::GetDeviceStats() const {
  auto total = db::Count<model::Device>(db_);
  if (!total) return std::unexpected(total.error());
  auto online = db::Count<model::Device>(
      db_, {.where = "`status` = ?", .params = {std::string("Online")}});
  if (!online) return std::unexpected(online.error());
  auto offline = db::Count<model::Device>(
      db_, {.where = "`status` = ?", .params = {std::string("Offline")}});
  if (!offline) return std::unexpected(offline.error());
  return std::map<std::string, std::int64_t>{
      {"total", *total}, {"online", *online}, {"offline", *offline}};
}

Result<> DeviceService::CreateDeviceLog(model::DeviceLog& entry, DeviceCheck check) const {
  if (entry.created_at.IsZero()) entry.created_at = clock_.Now();
  if (check == DeviceCheck::kMustExist) return InsertForDevice(db_, entry);
  return db::Insert(db_, entry);
}

// Leaves the creation time to CreateDeviceLog. The kMustExist check is what lets a deleted device
// be told apart from other insert failures, which end in success here.
Result<> DeviceService::AddJournalEntry(std::uint64_t device_id, std::string_view type,
                                       std::string message) const {
  model::DeviceLog entry;
  entry.device_id = device_id;
  entry.type = std::string(type);
  entry.message = std::move(message);
  auto written = CreateDeviceLog(entry, DeviceCheck::kMustExist);
  if (!written && IsDeviceDeleted(written.error())) return written;
  return {};
}

Result<std::vector<model::DeviceLog>> DeviceService::GetDeviceLogs(std::uint64_t device_id,
                                                                   std::int64_t limit) const {
  db::Filter filter = ByDeviceID(device_id);
  filter.order = "`id`";
  // Any negative limit is folded into -1, so -5 and -1 ask for the same thing; 0 is passed on as
  // it is.
  filter.limit = limit < 0 ? -1 : limit;
  return db::Find<model::DeviceLog>(db_, filter);
}

Result<> DeviceService::AppendDeviceLogsJsonPage(std::uint64_t device_id, std::int64_t rows,
                                                 std::string& out, db::PageCursor& cursor) const {
  return db::AppendJsonRowsPage<model::DeviceLog>(db_, out, cursor, ByDeviceID(device_id), rows);
}

// The id is handed on without a lookup here, so the error for an unknown device is the one
// DeviceCommService gives.
Result<std::string> DeviceService::SendATCommand(std::uint64_t device_id,
                                                 std::string_view command) const {
  DeviceCommService comm(db_, turns_, comm_options_);
  return comm.SendATCommand(device_id, command);
}

Result<std::string> DeviceService::SendATCommandByName(std::uint64_t device_id,
                                                       std::string_view command_name,
                                                       const text::Value::Object& params) const {
  DeviceCommService comm(db_, turns_, comm_options_);
  return comm.SendATCommandByName(device_id, command_name, params);
}

// Uses the row as the caller read it; nothing is read again here, so a change stored since then is
// not picked up by this method.
Result<std::string> DeviceService::SendATCommand(const model::Device& device,
                                                 std::string_view command) const {
  DeviceCommService comm(db_, turns_, comm_options_);
  return comm.SendATCommand(device, command);
}

Result<std::string> DeviceService::SendATCommandByName(const model::Device& device,
                                                       std::string_view command_name,
                                                       const text::Value::Object& params) const {
  DeviceCommService comm(db_, turns_, comm_options_);
  return comm.SendATCommandByName(device, command_name, params);
}

}  // namespace velmora::service
