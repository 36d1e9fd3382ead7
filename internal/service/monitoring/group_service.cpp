/*
 * Creates, changes, deletes and lists device groups and the rows that tie devices to them. Where a
 * write depends on a check, or two deletes belong together, both run in one transaction; the lists
 * are built from separate reads on the pool. Member rows refer to the id of a group, not to its
 * own group_id column, although the member column is also called group_id. The filters for member
 * rows and for devices outside a group are built in small helpers, so the functions that share one
 * agree on the rows they mean.
 */
#include "internal/service/monitoring/group_service.h"

#include <optional>
#include <string>
#include <utility>

#include "internal/platform/time.h"
#include "internal/text/format.h"

namespace velmora::service {
namespace {

// Takes Group::id, not Group::group_id. The cast is there because ids are unsigned in the records
// but are bound as signed 64-bit parameters.
db::Filter MembersOf(std::uint64_t group_id) {
  return db::Filter{.where = "`group_id` = ?", .params = {static_cast<std::int64_t>(group_id)}};
}

// Used by both the duplicate check and the removal, so the pair that blocks an insert is the pair
// a removal deletes.
db::Filter MemberPair(std::uint64_t group_id, std::uint64_t device_id) {
  return db::Filter{.where = "`group_id` = ? AND `device_id` = ?",
                    .params = {static_cast<std::int64_t>(group_id),
                               static_cast<std::int64_t>(device_id)}};
}

}  // namespace

Result<> GroupService::CreateGroup(model::Group& group) const {
  return db::InTransaction(db_, [&](db::Tx& tx) -> Result<> {
    // The result has two layers: the outer one fails when the query fails, the inner one is empty
    // when no row matches. They are tested in that order, because the inner one exists only after
    // a success.
    auto existing = db::First<model::Group>(
        tx, db::Filter{.where = "`group_id` = ?", .params = {group.group_id}});
    if (!existing) return std::unexpected(existing.error());
    if (*existing) return Fail(text::Format("分组ID %s 已存在", group.group_id), ErrorCode::kConflict);
    return db::Insert(tx, group);
  });
}

Result<std::vector<model::Group>> GroupService::GetGroups() const {
  return db::Find<model::Group>(db_);
}

Result<std::vector<model::GroupWithDeviceCount>> GroupService::GetGroupsWithDeviceCount() const {
  auto groups = GetGroups();
  if (!groups) return std::unexpected(groups.error());
  std::vector<model::GroupWithDeviceCount> counted;
  counted.reserve(groups->size());
  for (model::Group& group : *groups) {
    // One count query per group. It has to come before the next line, which moves the group away.
    auto count = db::Count<model::GroupMember>(db_, MembersOf(group.id));
    counted.push_back({.group = std::move(group), .device_count = count ? *count : 0});
  }
  return counted;
}

// An error means the query failed, an empty inner value that no row was found; only the second
// becomes kNotFound.
Result<model::Group> GroupService::GetGroupByID(std::uint64_t id) const {
  auto found = db::FindByID<model::Group>(db_, id);
  if (!found) return std::unexpected(found.error());
  if (!*found) return Fail("record not found", ErrorCode::kNotFound);
  return std::move(**found);
}

Result<> GroupService::UpdateGroup(std::uint64_t id, const db::ColumnValues& updates) const {
  auto updated = db::UpdateByID<model::Group>(db_, id, updates);
  if (!updated) return std::unexpected(updated.error());
  return {};
}

Result<> GroupService::UpdateGroupFields(std::uint64_t id, GroupFieldChanges changes) const {
  db::ColumnValues updates;
  if (!changes.name.empty()) updates.emplace_back("name", std::move(changes.name));
  if (!changes.description.empty()) {
    updates.emplace_back("description", std::move(changes.description));
  }
  // The list may be empty at this point and is passed on all the same, so that the update time is
  // still set.
  return UpdateGroup(id, updates);
}

Result<> GroupService::DeleteGroup(std::uint64_t id) const {
  return db::InTransaction(db_, [&](db::Tx& tx) -> Result<> {
    // Member rows go first, so that no step leaves rows naming a group already gone. An error from
    // either delete leaves the transaction with a failure and undoes both.
    if (auto members = db::HardDelete<model::GroupMember>(tx, MembersOf(id)); !members) {
      return std::unexpected(members.error());
    }
    if (auto group = db::HardDelete<model::Group>(tx, db::ByID<model::Group>(id)); !group) {
      return std::unexpected(group.error());
    }
    return {};
  });
}

Result<> GroupService::AddGroupMember(std::uint64_t group_id, std::uint64_t device_id) const {
  return db::InTransaction(db_, [&](db::Tx& tx) -> Result<> {
    // The pair is looked up before the device, so a member row whose device has since been deleted
    // is answered with the conflict, not with the missing device.
    auto existing = db::First<model::GroupMember>(tx, MemberPair(group_id, device_id));
    if (!existing) return std::unexpected(existing.error());
    if (*existing) return Fail("设备已在该分组中", ErrorCode::kConflict);
    auto device = db::FindByID<model::Device>(tx, device_id);
    if (!device || !*device) return Fail("设备不存在", ErrorCode::kNotFound);
    model::GroupMember member;
    member.group_id = group_id;
    member.device_id = device_id;
    return db::Insert(tx, member);
  });
}

Result<> GroupService::RemoveGroupMember(std::uint64_t group_id, std::uint64_t device_id) const {
  auto removed = db::HardDelete<model::GroupMember>(db_, MemberPair(group_id, device_id));
  if (!removed) return std::unexpected(removed.error());
  return {};
}

// Reads the member rows first and then looks up one device for each.
Result<std::vector<model::GroupMemberWithDevice>> GroupService::GetGroupMembers(
    std::uint64_t group_id) const {
  auto members = db::Find<model::GroupMember>(db_, MembersOf(group_id));
  if (!members) return std::unexpected(members.error());
  std::vector<model::GroupMemberWithDevice> shown;
  for (const model::GroupMember& member : *members) {
    auto device = db::FindByID<model::Device>(db_, member.device_id);
    // Skipping the row keeps one missing device from failing the list. The list can therefore be
    // shorter than device_count: three member rows with one deleted device count as 3 and show 2.
    if (!device || !*device) continue;
    shown.push_back({.id = member.id,
                     .group_id = member.group_id,
                     .device_id = member.device_id,
                     .created_at = platform::DateTimeText(member.created_at.InLocalZone()),
                     .device = std::move(**device)});
  }
  return shown;
}

Result<model::GroupWithMembers> GroupService::GetGroupWithMembers(std::uint64_t group_id) const {
  // The group is read first, so an unknown id ends in kNotFound instead of an empty member list.
  auto group = GetGroupByID(group_id);
  if (!group) return std::unexpected(group.error());
  auto members = GetGroupMembers(group_id);
  if (!members) return std::unexpected(members.error());
  return model::GroupWithMembers{.group = std::move(*group), .members = std::move(*members)};
}

namespace {

// With devices 1, 2, 5 and 7 and member rows for 2 and 5, this selects 1 and 7; a group without
// members excludes nothing. It relies on device_id not being NULL: in SQL a single NULL in the
// subquery would keep NOT IN from matching any row.
db::Filter NotMembersOf(std::uint64_t group_id) {
  return {.where = "`id` NOT IN (SELECT `device_id` FROM `group_members` WHERE `group_id` = ?)",
          .params = {static_cast<std::int64_t>(group_id)}};
}

}  // namespace

Result<std::vector<model::Device>> GroupService::GetAvailableDevices(std::uint64_t group_id) const {
  return db::Find<model::Device>(db_, NotMembersOf(group_id));
}

// Uses the filter of GetAvailableDevices, so the paged and the whole list select alike. The cursor
// carries the position between calls, so pass the same one with the same group until it is done.
Result<> GroupService::AppendAvailableDevicesJsonPage(std::uint64_t group_id, std::string& out,
                                                      db::PageCursor& cursor) const {
  return db::AppendJsonRowsPage<model::Device>(db_, out, cursor, NotMembersOf(group_id));
}

}  // namespace velmora::service
