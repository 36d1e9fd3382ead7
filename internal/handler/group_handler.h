// The HTTP face of device groups. Path parameters are unsigned 32-bit
// decimals: ":id" else 400 "无效的分组ID", ":deviceId" else 400 "无效的设备ID".
// Each route reads its path first, then its body, then calls the service.
#pragma once

#include "internal/http/message.h"
#include "internal/service/monitoring/group_service.h"

namespace velmora::handler {

class GroupHandler {
 public:
  explicit GroupHandler(service::GroupService& group_service) : group_service_(group_service) {}

  http::Response CreateGroup(const http::Request& request) const;
  http::Response GetGroups(const http::Request& request) const;
  http::Response GetGroupsWithDeviceCount(const http::Request& request) const;
  http::Response GetGroup(const http::Request& request) const;
  http::Response GetGroupWithMembers(const http::Request& request) const;
  http::Response UpdateGroup(const http::Request& request) const;
  http::Response DeleteGroup(const http::Request& request) const;
  http::Response AddGroupMember(const http::Request& request) const;
  http::Response RemoveGroupMember(const http::Request& request) const;
  http::Response GetAvailableDevices(const http::Request& request) const;

 private:
  service::GroupService& group_service_;
};

}  // namespace velmora::handler
