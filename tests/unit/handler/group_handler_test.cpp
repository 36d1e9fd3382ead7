/*
 * Calls the group handler's methods directly, with no server between, and checks the status and
 * exact body of each reply against a fresh database in each test. Requests are built by hand, with
 * the path parameters already filled in. One table of member pointers puts seven operations
 * through the same refusal, and the update test then asks the store itself, through the same pool,
 * whether a success reply wrote a group.
 */
#include "internal/handler/group_handler.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/db/record.h"
#include "internal/text/json.h"
#include "tests/support/temp_database.h"

namespace velmora::handler {
namespace {

using GroupOperation = http::Response (GroupHandler::*)(const http::Request&) const;

http::Request GroupRequest(std::string_view id, std::string_view device_id, std::string body) {
  http::Request request;
  request.body = std::move(body);
  request.path_params.emplace_back("id", std::string(id));
  request.path_params.emplace_back("deviceId", std::string(device_id));
  return request;
}

std::string GroupError(std::string_view text) {
  return text::JsonObject().Add("error", text).str();
}

// Path parameters are read before the body and before any store access.
TEST(GroupHandlerTest, RefusesBadPathParametersFirst) {
  test::TempDatabase db;
  service::GroupService groups(db.pool());
  const GroupHandler handler(groups);
  const std::string bad_group = GroupError("无效的分组ID");
  // The ids cover text, a sign, 4294967296 (2^32, one past 32 bits), empty, a fraction and a
  // leading space. With "not json" as body, a reply about the id shows that the body was not
  // judged first. With "abc" for both parameters, it shows that the group is checked before the
  // device.
  const struct {
    GroupOperation operation;
    std::string_view id;
    std::string_view device_id;
    std::string_view body;
  } kCases[] = {
      {&GroupHandler::GetGroup, "abc", "1", ""},
      {&GroupHandler::GetGroupWithMembers, "-1", "1", ""},
      {&GroupHandler::UpdateGroup, "4294967296", "1", "not json"},
      {&GroupHandler::DeleteGroup, "", "1", ""},
      {&GroupHandler::AddGroupMember, "1.5", "1", "not json"},
      {&GroupHandler::RemoveGroupMember, "abc", "abc", ""},
      {&GroupHandler::GetAvailableDevices, " 1", "1", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.id);
    const http::Response response =
        (handler.*c.operation)(GroupRequest(c.id, c.device_id, std::string(c.body)));
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.body, bad_group);
  }
  // A group id that reads lets the check get as far as the device id.
  const http::Response bad_device = handler.RemoveGroupMember(GroupRequest("1", "abc", ""));
  EXPECT_EQ(bad_device.status, 400);
  EXPECT_EQ(bad_device.body, GroupError("无效的设备ID"));
}

TEST(GroupHandlerTest, UpdateOfAnUnknownGroupSucceedsAndChangesNothing) {
  test::TempDatabase db;
  service::GroupService groups(db.pool());
  const GroupHandler handler(groups);
  const http::Response response = handler.UpdateGroup(GroupRequest("42", "", R"({"name":"x"})"));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, R"({"message":"分组更新成功"})");
  // The reply is the same success text either way, so only a count shows that no group was
  // created.
  auto count = db::Count<model::Group>(db.pool());
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 0);
}

}  // namespace
}  // namespace velmora::handler
