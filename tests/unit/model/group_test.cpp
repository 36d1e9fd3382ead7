/*
 * Checks a group's way through the database and the JSON of the views built around it. The view
 * test needs no database: it fills the structs by hand and takes the text of nested records from
 * record::ToJson, so only the wrapping is spelled out.
 */
#include "internal/model/group.h"

#include <gtest/gtest.h>

#include "internal/db/record.h"
#include "internal/record/record_json.h"
#include "tests/unit/model/model_database.h"

namespace velmora::model {
namespace {

class GroupRecordTest : public ModelDatabaseTest {};

TEST_F(GroupRecordTest, TextGroupIdKeepsItsLeadingZeros) {
  Group group;
  group.group_id = "007";
  group.name = "Core";
  group.created_at = platform::Time::Local(2024, 5, 1, 9, 5, 3);
  group.updated_at = group.created_at;
  ASSERT_TRUE(db::Insert(pool(), group));

  auto read = db::FindByID<Group>(pool(), group.id);
  ASSERT_TRUE(read && *read);
  // A column or binding that took the id for a number would give back "7".
  EXPECT_EQ((*read)->group_id, "007");
  const std::string t = "\"" + platform::JsonText(group.created_at) + "\"";
  EXPECT_EQ(record::ToJson(**read), "{\"id\":1,\"group_id\":\"007\",\"name\":\"Core\","
                                  "\"description\":\"\",\"created_at\":" + t +
                                      ",\"updated_at\":" + t + ",\"deleted_at\":null}");
}

TEST(GroupViewsTest, WriteTheirNestedRecords) {
  Group group;
  group.id = 4;
  group.group_id = "G1";
  const std::string group_json = record::ToJson(group);

  GroupMemberWithDevice member;
  member.id = 9;
  // Refers to the numeric `group.id`, not to the text id "G1".
  member.group_id = 4;
  member.device_id = 2;
  // This time is plain text, so it appears in the JSON exactly as given and passes through no time
  // formatter.
  member.created_at = "2024-05-01 09:05:03";
  member.device.id = 2;
  member.device.node_id = "n2";
  const std::string member_json = "{\"id\":9,\"group_id\":4,\"device_id\":2,\"created_at\":"
                                  "\"2024-05-01 09:05:03\",\"device\":" +
                                  record::ToJson(member.device) + "}";

  // A group without members writes null and not an empty list, so readers must accept both null
  // and an array. A count that was never set is written as 0.
  const struct {
    std::string name;
    std::string json;
    std::string expected;
  } kCases[] = {
      {"member", ToJson(member), member_json},
      {"with members", ToJson(GroupWithMembers{.group = group, .members = {member}}),
       "{\"group\":" + group_json + ",\"members\":[" + member_json + "]}"},
      {"without members", ToJson(GroupWithMembers{.group = group}),
       "{\"group\":" + group_json + ",\"members\":null}"},
      {"with count", ToJson(GroupWithDeviceCount{.group = group, .device_count = 3}),
       "{\"group\":" + group_json + ",\"device_count\":3}"},
      {"count list", ToJson(std::vector<GroupWithDeviceCount>{{.group = group}}),
       "[{\"group\":" + group_json + ",\"device_count\":0}]"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.json, c.expected);
  }
}

}  // namespace
}  // namespace velmora::model
