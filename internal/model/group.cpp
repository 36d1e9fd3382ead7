/*
 * Builds the JSON replies for groups from the inside out: each reply writes its own plain keys and
 * splices in the finished JSON of the records and members it holds.
 */
#include "internal/model/group.h"

#include "internal/record/record_json.h"
#include "internal/text/json.h"

namespace velmora::model {

std::string ToJson(const GroupMemberWithDevice& member) {
  return text::JsonObject()
      .Add("id", member.id)
      .Add("group_id", member.group_id)
      .Add("device_id", member.device_id)
      .Add("created_at", member.created_at)
      .AddRaw("device", record::ToJson(member.device))
      .str();
}

std::string ToJson(const GroupWithMembers& group) {
  text::JsonObject out;
  out.AddRaw("group", record::ToJson(group.group));
  if (group.members.empty()) {
    out.AddNull("members");
  } else {
    text::JsonArray members;
    // ToJson returns finished JSON, so it goes in raw; added as an ordinary string it would be
    // quoted and escaped.
    for (const auto& member : group.members) members.PushRaw(ToJson(member));
    out.Add("members", members);
  }
  return out.str();
}

std::string ToJson(const GroupWithDeviceCount& group) {
  return text::JsonObject()
      .AddRaw("group", record::ToJson(group.group))
      .Add("device_count", group.device_count)
      .str();
}

// There is no null case here, unlike a group's members: an empty list still goes through the
// array.
std::string ToJson(const std::vector<GroupWithDeviceCount>& groups) {
  text::JsonArray out;
  for (const auto& group : groups) out.PushRaw(ToJson(group));
  return out.str();
}

}  // namespace velmora::model

// The record operations of the records declared in group.h.
VELMORA_RECORD(, ::velmora::model::Group)
VELMORA_RECORD(, ::velmora::model::GroupMember)
