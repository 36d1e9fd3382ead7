// Device groups: the group, its member rows, and the reply shapes that join
// groups, members and devices.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/db/record.h"
#include "internal/model/device.h"
#include "internal/record/schema.h"

namespace velmora::model {

// A named group of devices. Groups are deleted for good, so deleted_at stays
// empty in practice.
struct Group {
  std::uint64_t id = 0;
  std::string group_id = {};  // the operator's own identifier, kept as text ("007")
  std::string name = {};
  std::string description = {};
  platform::Time created_at = {};
  platform::Time updated_at = {};
  std::optional<platform::Time> deleted_at = {};
};

// One device in one group; group_id is the group's id, not its text identifier.
struct GroupMember {
  std::uint64_t id = 0;
  std::uint64_t group_id = 0;
  std::uint64_t device_id = 0;
  platform::Time created_at = {};
  platform::Time updated_at = {};
};

// Reply shapes (JSON only).
struct GroupMemberWithDevice {
  std::uint64_t id = 0;  // the member row's id
  std::uint64_t group_id = 0;
  std::uint64_t device_id = 0;
  std::string created_at = {};  // local date and time, "2024-05-01 09:05:03"
  Device device = {};
};

struct GroupWithMembers {
  Group group = {};
  std::vector<GroupMemberWithDevice> members = {};  // written as null when empty
};

struct GroupWithDeviceCount {
  Group group = {};
  std::int64_t device_count = 0;
};

std::string ToJson(const GroupMemberWithDevice& member);
std::string ToJson(const GroupWithMembers& group);
std::string ToJson(const GroupWithDeviceCount& group);
std::string ToJson(const std::vector<GroupWithDeviceCount>& groups);

}  // namespace velmora::model

namespace velmora {

template <>
struct record::Schema<model::Group> {
  using R = model::Group;
  static constexpr std::string_view kTable = "groups";
  static constexpr auto kFields = Fields<R>(
      Column{&R::id, "id", "integer", kPrimaryKey},
      Column{&R::group_id, "group_id", "text", kNotNull},
      Column{&R::name, "name", "text", kNotNull},
      Column{&R::description, "description", "text"},
      Column{&R::created_at, "created_at", "datetime", kCreateTime},
      Column{&R::updated_at, "updated_at", "datetime", kUpdateTime},
      Column{&R::deleted_at, "deleted_at", "datetime", kIndex | kSoftDelete});
};

template <>
struct record::Schema<model::GroupMember> {
  using R = model::GroupMember;
  static constexpr std::string_view kTable = "group_members";
  static constexpr std::string_view kConstraints =
      "CONSTRAINT `fk_group_members_device` FOREIGN KEY (`device_id`) REFERENCES `devices`(`id`)";
  static constexpr auto kFields = Fields<R>(
      Column{&R::id, "id", "integer", kPrimaryKey},
      Column{&R::group_id, "group_id", "integer", kNotNull | kIndex},
      Column{&R::device_id, "device_id", "integer", kNotNull | kIndex},
      Column{&R::created_at, "created_at", "datetime", kCreateTime},
      Column{&R::updated_at, "updated_at", "datetime", kUpdateTime});
};

}  // namespace velmora

// Instantiated once, in group.cpp.
VELMORA_RECORD(extern, ::velmora::model::Group)
VELMORA_RECORD(extern, ::velmora::model::GroupMember)
