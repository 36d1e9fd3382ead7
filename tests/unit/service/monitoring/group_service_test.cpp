/*
 * Checks how group members are listed, counted and refused, with rows written partly through the
 * service and partly straight into the database. Direct writes allow states the service would not
 * produce by itself, such as a joining time with a chosen offset or a membership whose device row
 * is gone.
 */
#include "internal/service/monitoring/group_service.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "internal/db/record.h"
#include "tests/support/temp_database.h"

namespace velmora::service {
namespace {

// Runs a test in a fixed local zone, restoring the process's zone afterwards.
class GroupZoneGuard {
 public:
  // The old value is copied before it is replaced, because the pointer from getenv may not survive
  // setenv. The new zone counts only after tzset.
  explicit GroupZoneGuard(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~GroupZoneGuard() {
    // Empty text stands for a process that had no zone set, so the variable is removed instead of
    // being set to nothing.
    if (old_.empty()) {
      unsetenv("TZ");
    } else {
      setenv("TZ", old_.c_str(), 1);
    }
    tzset();
  }

 private:
  std::string old_;
};

class GroupServiceTest : public ::testing::Test {
 protected:
  std::uint64_t AddDevice(std::string node_id) {
    model::Device device;
    device.node_id = std::move(node_id);
    device.name = "device";
    device.type = "radio";
    device.ip = "127.0.0.1";
    EXPECT_TRUE(db::Insert(db_.pool(), device));
    return device.id;
  }

  test::TempDatabase db_;
  GroupService groups_{db_.pool()};
};

// A member's joining time is shown in the server's zone, whatever zone it was
// written in, without fraction or offset.
TEST_F(GroupServiceTest, MemberTimeReadsInTheLocalZone) {
  // In this notation the sign is reversed: CST-8 is eight hours ahead of UTC, so 14:07:09.987 is
  // shown as 22:07:09.
  GroupZoneGuard zone("CST-8");
  const std::uint64_t device = AddDevice("z-1");
  model::GroupMember member;
  member.group_id = 3;
  member.device_id = device;
  member.created_at = platform::Time::FromUnix(1741183629, 987000000, 0);  // 2025-03-05 14:07:09.987Z
  ASSERT_TRUE(db::Insert(db_.pool(), member));

  auto members = groups_.GetGroupMembers(3);
  ASSERT_TRUE(members) << members.error().message;
  ASSERT_EQ(members->size(), 1u);
  EXPECT_EQ((*members)[0].created_at, "2025-03-05 22:07:09");
  EXPECT_EQ((*members)[0].device.node_id, "z-1");
}

TEST_F(GroupServiceTest, MembersWithoutADeviceCountButAreNotListed) {
  model::Group group;
  group.group_id = "G";
  group.name = "g";
  ASSERT_TRUE(groups_.CreateGroup(group));
  const std::uint64_t kept = AddDevice("kept");
  const std::uint64_t gone = AddDevice("gone");
  ASSERT_TRUE(groups_.AddGroupMember(group.id, kept));
  ASSERT_TRUE(groups_.AddGroupMember(group.id, gone));
  // Removes the device row itself and leaves its membership behind: the count still says 2, while
  // the member list joins on devices and shows 1.
  ASSERT_TRUE(db::HardDelete<model::Device>(db_.pool(), db::ByID<model::Device>(gone)));

  auto counted = groups_.GetGroupsWithDeviceCount();
  ASSERT_TRUE(counted);
  ASSERT_EQ(counted->size(), 1u);
  EXPECT_EQ((*counted)[0].device_count, 2);
  auto with_members = groups_.GetGroupWithMembers(group.id);
  ASSERT_TRUE(with_members);
  ASSERT_EQ(with_members->members.size(), 1u);
  EXPECT_EQ(with_members->members[0].device_id, kept);
  // Empty for two different reasons: one device is already a member, the other no longer exists.
  auto available = groups_.GetAvailableDevices(group.id);
  ASSERT_TRUE(available);
  EXPECT_TRUE(available->empty());
  // The leftover membership is enough to refuse the device again.
  auto refused = groups_.AddGroupMember(group.id, gone);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "设备已在该分组中");
}

}  // namespace
}  // namespace velmora::service
