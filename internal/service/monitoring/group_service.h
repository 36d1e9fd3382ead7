// Device groups and their member rows. A member row names a group by its
// numeric id and a device by its id; deleted devices keep their rows, which
// still count as members but are left out of member lists.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/base/result.h"
#include "internal/db/connection.h"
#include "internal/db/record.h"
#include "internal/db/record_pages.h"
#include "internal/model/device.h"
#include "internal/model/group.h"

namespace velmora::service {

// The fields a group update may change; an empty text keeps the stored
// value, so a description cannot be cleared this way.
struct GroupFieldChanges {
  std::string name = {};
  std::string description = {};
};

class GroupService {
 public:
  explicit GroupService(db::Pool& db) : db_(db) {}

  // Inserts the group unless a live group has its group_id ("分组ID %s 已存在");
  // check and insert are one transaction.
  [[nodiscard]] Result<> CreateGroup(model::Group& group) const;
  Result<std::vector<model::Group>> GetGroups() const;
  // A failed count gives 0.
  Result<std::vector<model::GroupWithDeviceCount>> GetGroupsWithDeviceCount() const;
  // kNotFound when no live group has the id.
  Result<model::Group> GetGroupByID(std::uint64_t id) const;
  // Sets the given columns (checked against the record) and the update time.
  [[nodiscard]] Result<> UpdateGroup(std::uint64_t id, const db::ColumnValues& updates) const;
  // Sets the non-empty fields of `changes` and the update time; with none, only
  // the update time. An id without a live group changes nothing and succeeds.
  [[nodiscard]] Result<> UpdateGroupFields(std::uint64_t id, GroupFieldChanges changes) const;
  // Deletes the member rows and the group for good, all or nothing.
  [[nodiscard]] Result<> DeleteGroup(std::uint64_t id) const;
  // Refuses a member pair that exists ("设备已在该分组中") and a device that
  // does not ("设备不存在"); checks and insert are one transaction. The
  // group itself is not checked.
  [[nodiscard]] Result<> AddGroupMember(std::uint64_t group_id, std::uint64_t device_id) const;
  [[nodiscard]] Result<> RemoveGroupMember(std::uint64_t group_id, std::uint64_t device_id) const;
  // The members that still have a device, in storage order.
  Result<std::vector<model::GroupMemberWithDevice>> GetGroupMembers(std::uint64_t group_id) const;
  Result<model::GroupWithMembers> GetGroupWithMembers(std::uint64_t group_id) const;
  // Every live device that is not a member of the group.
  Result<std::vector<model::Device>> GetAvailableDevices(std::uint64_t group_id) const;
  // The JSON of the next page of the same devices, in storage (id) order; the
  // cursor says where the list stands.
  [[nodiscard]] Result<> AppendAvailableDevicesJsonPage(std::uint64_t group_id, std::string& out,
                                                        db::PageCursor& cursor) const;

 private:
  db::Pool& db_;
};

}  // namespace velmora::service
