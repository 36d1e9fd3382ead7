/*
 * Answers the device-group routes by turning each request into one call on the group service and
 * its result into a JSON reply. Ids and bodies are checked first, so a refused request returns its
 * 400 before the service is touched. Request bodies are bound into small local records through
 * their Schema, and the handler keeps nothing between calls but the service reference. Replies are
 * built whole, except the list of available devices, which is written in pieces by callbacks that
 * outlive the handler call.
 */
#include "internal/handler/group_handler.h"

#include <string>
#include <utility>

#include "internal/handler/bind_body.h"
#include "internal/handler/list_reply.h"
#include "internal/handler/path_id.h"
#include "internal/record/record_json.h"
#include "internal/text/format.h"
#include "internal/text/json.h"

namespace velmora::handler {
namespace {

// Lists what a client may set on a new group. The Schema is only declared inside and defined once
// the struct is closed, so that R is a complete type where its member pointers are taken.
struct CreateGroupRequest {
  std::string group_id = {};
  std::string name = {};
  std::string description = {};
  struct Schema;
};
struct CreateGroupRequest::Schema {
  using R = CreateGroupRequest;
  static constexpr std::string_view kRecord = "CreateGroupRequest";
  // Only description may be left out; it then keeps its empty initial value.
  static constexpr auto kFields = record::Fields<R>(
      VELMORA_KEY(&R::group_id, record::kRequired),
      VELMORA_KEY(&R::name, record::kRequired),
      VELMORA_KEY(&R::description));
};

// Has no group_id, so this route cannot rename the identifier. With neither field required, a
// left-out name and an empty one both reach the handler as an empty string.
struct UpdateGroupRequest {
  std::string name = {};
  std::string description = {};
  struct Schema;
};
struct UpdateGroupRequest::Schema {
  using R = UpdateGroupRequest;
  static constexpr std::string_view kRecord = "UpdateGroupRequest";
  static constexpr auto kFields = record::Fields<R>(
      VELMORA_KEY(&R::name),
      VELMORA_KEY(&R::description));
};

// A record smaller than the binder's largest member type trips a false g++ 12
// bounds warning, hence the alignment.
struct alignas(64) AddMemberRequest {
  // Wider than the 32-bit ids read from paths: 4294967296 fits here, while PathID refuses it as an
  // overflow.
  std::uint64_t device_id = 0;
  struct Schema;
};
struct AddMemberRequest::Schema {
  using R = AddMemberRequest;
  static constexpr std::string_view kRecord = "AddMemberRequest";
  static constexpr auto kFields = record::Fields<R>(VELMORA_KEY(&R::device_id, record::kRequired));
};

http::Response InvalidGroupID() { return http::JsonError(400, "无效的分组ID"); }
http::Response GroupNotFound() { return http::JsonError(404, "分组不存在"); }
// An empty list is answered with 404 and a message, not with 200 and an empty array; both group
// lists share this reply.
http::Response NoGroupsFound() {
  return http::Json(404, text::JsonObject().Add("message", "No groups found").str());
}

http::Response GroupMessage(int status, std::string_view message) {
  return http::Json(status, text::JsonObject().Add("message", message).str());
}

}  // namespace

http::Response GroupHandler::CreateGroup(const http::Request& request) const {
  CreateGroupRequest body;
  // The binder either fills the body or hands back the finished refusal, which is returned
  // unchanged.
  if (auto refused = RefuseUnboundBody(request.body, body)) return *refused;
  model::Group group;
  group.group_id = std::move(body.group_id);
  group.name = std::move(body.name);
  group.description = std::move(body.description);
  // A failure of the service is answered 400 here, while update and delete answer 500.
  if (auto created = group_service_.CreateGroup(group); !created) {
    return http::JsonError(400, created.error().message);
  }
  return http::Json(201, text::JsonObject()
                             .Add("group", record::AsJson(group))
                             .Add("message", "分组创建成功")
                             .str());
}

http::Response GroupHandler::GetGroups(const http::Request&) const {
  auto groups = group_service_.GetGroups();
  // The failure has to be ruled out before the list is dereferenced for the empty test.
  if (!groups) return http::JsonError(500, groups.error().message);
  if (groups->empty()) return NoGroupsFound();
  return http::Json(200, text::JsonObject().Add("groups", record::AsJson(*groups)).str());
}

http::Response GroupHandler::GetGroupsWithDeviceCount(const http::Request&) const {
  auto groups = group_service_.GetGroupsWithDeviceCount();
  if (!groups) return http::JsonError(500, groups.error().message);
  if (groups->empty()) return NoGroupsFound();
  // ToJson already yields finished JSON text, so it goes in raw; adding it as a string value would
  // quote it.
  return http::Json(200, text::JsonObject().AddRaw("groups", model::ToJson(*groups)).str());
}

http::Response GroupHandler::GetGroup(const http::Request& request) const {
  const auto id = PathID(request);
  if (!id) return InvalidGroupID();
  auto group = group_service_.GetGroupByID(*id);
  if (!group) return GroupNotFound();
  return http::Json(200, text::JsonObject().Add("group", record::AsJson(*group)).str());
}

http::Response GroupHandler::GetGroupWithMembers(const http::Request& request) const {
  const auto id = PathID(request);
  if (!id) return InvalidGroupID();
  auto group = group_service_.GetGroupWithMembers(*id);
  if (!group) return GroupNotFound();
  // The group is the whole reply here, not nested under a "group" key as in GetGroup.
  return http::Json(200, model::ToJson(*group));
}

http::Response GroupHandler::UpdateGroup(const http::Request& request) const {
  const auto id = PathID(request);
  if (!id) return InvalidGroupID();
  UpdateGroupRequest body;
  if (auto refused = RefuseUnboundBody(request.body, body)) return *refused;
  // Both fields are handed over even when the body named only one; the other then arrives empty,
  // and what that means is up to the service.
  if (auto updated = group_service_.UpdateGroupFields(
          *id, {.name = std::move(body.name), .description = std::move(body.description)});
      !updated) {
    return http::JsonError(500, updated.error().message);
  }
  return GroupMessage(200, "分组更新成功");
}

http::Response GroupHandler::DeleteGroup(const http::Request& request) const {
  const auto id = PathID(request);
  if (!id) return InvalidGroupID();
  // No lookup comes first, so the outcome for an id without a group is whatever the service
  // reports.
  if (auto deleted = group_service_.DeleteGroup(*id); !deleted) {
    return http::JsonError(500, deleted.error().message);
  }
  return GroupMessage(200, "分组删除成功");
}

http::Response GroupHandler::AddGroupMember(const http::Request& request) const {
  const auto id = PathID(request);
  if (!id) return InvalidGroupID();
  AddMemberRequest body;
  if (auto refused = RefuseUnboundBody(request.body, body)) return *refused;
  if (auto added = group_service_.AddGroupMember(*id, body.device_id); !added) {
    return http::JsonError(400, added.error().message);
  }
  return GroupMessage(200, "成员添加成功");
}

http::Response GroupHandler::RemoveGroupMember(const http::Request& request) const {
  const auto id = PathID(request);
  if (!id) return InvalidGroupID();
  // The group id is checked before this one, so a path with both ids bad gets the group's refusal.
  const auto device_id = PathID(request, "deviceId");
  if (!device_id) return http::JsonError(400, "无效的设备ID");
  if (auto removed = group_service_.RemoveGroupMember(*id, *device_id); !removed) {
    return http::JsonError(500, removed.error().message);
  }
  return GroupMessage(200, "成员移除成功");
}

http::Response GroupHandler::GetAvailableDevices(const http::Request& request) const {
  const auto id = PathID(request);
  if (!id) return InvalidGroupID();
  // Every device of the fleet but the members: written page by page as sent.
  return ListPieces(R"({"devices":[)",
                    RecordPages(
                        [this, group_id = *id](std::string& out, db::PageCursor& cursor) {
                          // Runs while the reply is being sent, after the handler has returned.
                          // That is why the group id is captured by value, and why this handler
                          // and its service must outlive the reply. The cursor carries the
                          // position from one page to the next.
                          return group_service_.AppendAvailableDevicesJsonPage(group_id, out,
                                                                               cursor);
                        },
                        "]}"));
}

}  // namespace velmora::handler
