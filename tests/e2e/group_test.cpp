// Device groups and their members against the running server.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/db/connection.h"
#include "internal/db/record.h"
#include "internal/model/group.h"
#include "internal/platform/time.h"
#include "internal/text/format.h"
#include "internal/text/json.h"
#include "internal/text/value.h"
#include "tests/support/api_client.h"
#include "tests/support/json_access.h"
#include "tests/support/server_process.h"

namespace velmora::group_e2e {
namespace {

using test::Member;
using test::Text;

// A member that is not a number reads as 0 instead of failing here, so a reply without the
// expected id shows up only in the caller's later checks.
std::uint64_t Number(const text::Value& value, std::string_view key) {
  const text::Value& member = Member(value, key);
  return member.is_number() ? static_cast<std::uint64_t>(member.as_number()) : 0;
}

// The result refers into the value passed in, or to one static empty array when that value is not
// an array. Callers that pass a temporary reply therefore copy the array within the same
// statement, before the temporary goes away. Null and an empty array look the same through this
// helper.
const text::Value::Array& List(const text::Value& value) {
  static const text::Value::Array kEmpty;
  return value.is_array() ? value.as_array() : kEmpty;
}

// Expected replies are built as complete JSON texts and compared as strings, so an extra member in
// a reply fails the test too.
std::string Error(std::string_view text) { return text::JsonObject().Add("error", text).str(); }
std::string Message(std::string_view text) { return text::JsonObject().Add("message", text).str(); }

// Runs the group routes of a live server through HTTP and looks past them into the server's
// database file where a reply cannot tell what is stored. GoogleTest builds a new fixture for each
// test, so each one starts its own server and logs in anew. The tests rely on starting without
// groups: one expects an empty listing at first, another exactly one group after a race. The
// client is destroyed before the server, as members go in reverse order of declaration.
class GroupEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
    // started server and a logged-in client.
    ASSERT_TRUE(server_.Start()) << server_.Stderr();
    ASSERT_TRUE(api_.RegisterAndLogin());
  }

  std::uint64_t AddDevice(std::string_view node_id, std::string_view ip) {
    const test::ApiReply created = api_.Post(
        "/api/devices", text::JsonObject()
                            .Add("node_id", node_id)
                            .Add("name", text::Format("device %s", node_id))
                            .Add("type", "radio")
                            .Add("board_type", "board_2.0_mesh")
                            .Add("ip", ip)
                            .str());
    // This check does not stop the test: after a refused creation the caller goes on with whatever
    // id the reply yields, 0 if there is none.
    EXPECT_EQ(created.status, 200) << created.body;
    // Devices carry their key as "ID" while groups use "id"; with the wrong spelling Number would
    // not find the id.
    return Number(Member(created.Json(), "device"), "ID");
  }

  // The fixed name "backbone" is part of what the update test expects to find before its first
  // rename.
  std::uint64_t CreateGroup(std::string_view group_id) {
    const test::ApiReply created = api_.Post(
        "/api/groups",
        text::JsonObject().Add("group_id", group_id).Add("name", "backbone").Add("description", "d").str());
    EXPECT_EQ(created.status, 201) << created.body;
    return Number(Member(created.Json(), "group"), "id");
  }

  // The reply is returned unchecked because callers also use this for additions that must be
  // refused, and from several threads at once.
  test::ApiReply AddMember(std::uint64_t group, std::uint64_t device) const {
    return api_.Post(text::Format("/api/groups/%d/members", group),
                     text::Format(R"({"device_id": %d})", device));
  }

  // Opens a second pool on the file the running server uses. The result is null when opening
  // fails, after the failure has been recorded, so callers test it before use.
  std::unique_ptr<db::Pool> OpenDatabase() const {
    auto pool = db::Pool::Open(db::PoolOptions{.path = (server_.dir() / "velmora.db").string()});
    EXPECT_TRUE(pool) << pool.error().message;
    return pool ? std::move(*pool) : nullptr;
  }

  std::int64_t MemberRows(std::uint64_t group) const {
    auto pool = OpenDatabase();
    // Failure gives -1, not 0, so a check that no rows are left cannot pass just because the
    // database could not be read.
    if (!pool) return -1;
    auto rows = db::Count<model::GroupMember>(
        *pool, db::Filter{.where = "`group_id` = ?", .params = {static_cast<std::int64_t>(group)}});
    EXPECT_TRUE(rows);
    return rows ? *rows : -1;
  }

  test::ServerProcess server_;
  test::ApiClient api_;
};

TEST_F(GroupEndToEndTest, GroupsAndMembers) {
  const std::string none = Message("No groups found");
  // With no groups the listing answers 404 and a message, not 200 with an empty array.
  EXPECT_EQ(api_.Get("/api/groups").status, 404);
  EXPECT_EQ(api_.Get("/api/groups").body, none);
  EXPECT_EQ(api_.Get("/api/groups/with-device-count").body, none);

  // An empty name counts as missing under the "required" rule, so it gets the same kind of refusal
  // as an absent field.
  const test::ApiReply unnamed = api_.Post("/api/groups", R"({"group_id": "G1", "name": ""})");
  EXPECT_EQ(unnamed.status, 400);
  EXPECT_EQ(unnamed.body, Error("Key: 'CreateGroupRequest.Name' Error:Field validation for "
                                "'Name' failed on the 'required' tag"));

  EXPECT_EQ(api_.Post("/api/groups", R"({"name": "west"})").body,
            Error("Key: 'CreateGroupRequest.GroupID' Error:Field validation for 'GroupID' failed "
                  "on the 'required' tag"));
  // G1 was also the identifier in the refused request above, so success here shows that the
  // refusal left no group behind.
  const test::ApiReply created = api_.Post("/api/groups", R"({"group_id": "G1", "name": "west"})");
  ASSERT_EQ(created.status, 201) << created.body;
  EXPECT_EQ(Text(created.Json(), "message"), "分组创建成功");
  const text::Value group = Member(created.Json(), "group");
  const std::uint64_t id = Number(group, "id");
  EXPECT_EQ(Text(group, "group_id"), "G1");
  EXPECT_EQ(Member(group, "deleted_at"), text::Value());
  EXPECT_EQ(api_.Post("/api/groups", R"({"group_id": "G1", "name": "again"})").body,
            Error("分组ID G1 已存在"));
  // The whole object is compared, so reading the group must give back each field just as the
  // creation reply showed it.
  EXPECT_EQ(Member(api_.Get(text::Format("/api/groups/%d", id)).Json(), "group"), group);
  const test::ApiReply no_members = api_.Get(text::Format("/api/groups/%d/members", id));
  // A group without members answers null here, not []. The raw body is checked because List would
  // turn both into an empty array.
  EXPECT_TRUE(no_members.body.ends_with(R"(,"members":null})")) << no_members.body;
  EXPECT_EQ(Member(no_members.Json(), "group"), group);

  // Members: duplicates and missing devices are refused.
  const std::uint64_t d1 = AddDevice("grp-1", "127.0.0.71");
  const std::uint64_t d2 = AddDevice("grp-2", "127.0.0.72");
  const std::uint64_t d3 = AddDevice("grp-3", "127.0.0.73");
  // These two readings enclose the additions of d1 and d2, giving bounds for the created_at
  // checked further down.
  const std::string before = platform::DateTimeText(platform::Time::Now().InLocalZone());
  EXPECT_EQ(AddMember(id, d1).body, Message("成员添加成功"));
  EXPECT_EQ(AddMember(id, d2).body, Message("成员添加成功"));
  const std::string after = platform::DateTimeText(platform::Time::Now().InLocalZone());
  EXPECT_EQ(AddMember(id, d1).body, Error("设备已在该分组中"));
  // 9999 passes the body check and fails at the device lookup, whereas the 0 below counts as a
  // missing field and is refused by validation with another message.
  EXPECT_EQ(AddMember(id, 9999).body, Error("设备不存在"));
  EXPECT_EQ(AddMember(id, 0).body, Error("Key: 'AddMemberRequest.DeviceID' Error:Field validation "
                                         "for 'DeviceID' failed on the 'required' tag"));

  const text::Value::Array members =
      List(Member(api_.Get(text::Format("/api/groups/%d/members", id)).Json(), "members"));
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(Number(members[0], "device_id"), d1);
  EXPECT_EQ(Number(members[0], "group_id"), id);
  EXPECT_EQ(Text(Member(members[0], "device"), "node_id"), "grp-1");
  const std::string joined = Text(members[0], "created_at");
  // Nineteen characters are just enough for a date and time to the second, without fraction or
  // zone. With fixed-width fields from year down to second, the string comparisons below order by
  // time.
  EXPECT_EQ(joined.size(), 19u) << joined;
  EXPECT_GE(joined, before);
  EXPECT_LE(joined, after);

  // A member whose device is gone still counts, but is not listed.
  ASSERT_EQ(api_.Delete(text::Format("/api/devices/%d", d2)).status, 200);
  const text::Value counted = api_.Get("/api/groups/with-device-count").Json();
  const text::Value::Array with_count = List(Member(counted, "groups"));
  ASSERT_EQ(with_count.size(), 1u);
  // Both d1 and d2 are counted although d2 was deleted; the member list below holds d1 alone.
  EXPECT_EQ(Number(with_count[0], "device_count"), 2u);
  EXPECT_EQ(Text(Member(with_count[0], "group"), "group_id"), "G1");
  const text::Value::Array left =
      List(Member(api_.Get(text::Format("/api/groups/%d/members", id)).Json(), "members"));
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(Number(left[0], "device_id"), d1);

  const std::string available = text::Format("/api/groups/%d/available-devices", id);
  const text::Value::Array free_devices = List(Member(api_.Get(available).Json(), "devices"));
  // Of the three devices d1 is already a member and d2 is deleted, which leaves d3.
  ASSERT_EQ(free_devices.size(), 1u);
  EXPECT_EQ(Number(free_devices[0], "ID"), d3);
  ASSERT_EQ(AddMember(id, d3).status, 200);
  // An empty result is [] on this route, unlike the null that the members route gives.
  EXPECT_EQ(api_.Get(available).body, R"({"devices":[]})");
  EXPECT_EQ(api_.Delete(text::Format("/api/groups/%d/members/%d", id, d3)).body,
            Message("成员移除成功"));
  EXPECT_EQ(List(Member(api_.Get(available).Json(), "devices")).size(), 1u);

  // An empty name changes only the update time.
  const text::Value stored = Member(api_.Get(text::Format("/api/groups/%d", id)).Json(), "group");
  EXPECT_EQ(api_.Put(text::Format("/api/groups/%d", id), R"({"name": ""})").body,
            Message("分组更新成功"));
  text::Value changed = Member(api_.Get(text::Format("/api/groups/%d", id)).Json(), "group");
  EXPECT_NE(Text(changed, "updated_at"), Text(stored, "updated_at"));
  // Copying the old update time back lets one comparison of the whole object prove that no other
  // field changed.
  changed.as_object()["updated_at"] = Member(stored, "updated_at");
  EXPECT_EQ(changed, stored);
  ASSERT_EQ(api_.Put(text::Format("/api/groups/%d", id), R"({"name": "east"})").status, 200);
  EXPECT_EQ(Text(Member(api_.Get(text::Format("/api/groups/%d", id)).Json(), "group"), "name"),
            "east");
  // The creation request gave no description, so it is stored as empty, and an update with only a
  // name leaves it so.
  EXPECT_EQ(Text(Member(api_.Get(text::Format("/api/groups/%d", id)).Json(), "group"),
                 "description"),
            "");

  // Bad path parameters.
  const std::string bad_group = Error("无效的分组ID");
  EXPECT_EQ(api_.Get("/api/groups/abc").body, bad_group);
  EXPECT_EQ(api_.Get("/api/groups/abc/members").body, bad_group);
  // The body is a valid update, as a later test shows, so the refusal can only come from the path.
  EXPECT_EQ(api_.Put("/api/groups/abc", "{}").body, bad_group);
  EXPECT_EQ(api_.Delete("/api/groups/abc").body, bad_group);
  EXPECT_EQ(api_.Post("/api/groups/abc/members", R"({"device_id": 1})").body, bad_group);
  EXPECT_EQ(api_.Get("/api/groups/abc/available-devices").body, bad_group);
  EXPECT_EQ(api_.Delete("/api/groups/abc/members/1").body, bad_group);
  // Here the group id is good and the device id is not, so the message names the device.
  EXPECT_EQ(api_.Delete(text::Format("/api/groups/%d/members/abc", id)).body,
            Error("无效的设备ID"));

  // Deletion takes the member rows with it; the identifier is free again.
  ASSERT_GT(MemberRows(id), 0);
  EXPECT_EQ(api_.Delete(text::Format("/api/groups/%d", id)).body, Message("分组删除成功"));
  EXPECT_EQ(api_.Get(text::Format("/api/groups/%d", id)).body, Error("分组不存在"));
  EXPECT_EQ(api_.Get(text::Format("/api/groups/%d/members", id)).body, Error("分组不存在"));
  // The members route already answers that the group is missing, so only a direct count can show
  // that its rows are gone.
  EXPECT_EQ(MemberRows(id), 0);
  EXPECT_EQ(api_.Post("/api/groups", R"({"group_id": "G1", "name": "reborn"})").status, 201);
}

// Each update in turn against one group, with the name and description the
// group holds after it; refused bodies change nothing, and an id without a
// group is answered as a success that writes nothing.
TEST_F(GroupEndToEndTest, UpdatesTakeOnlyTheNonEmptyFields) {
  const std::uint64_t id = CreateGroup("U1");
  const std::string path = text::Format("/api/groups/%d", id);
  const std::string done = Message("分组更新成功");
  // The cases share one group and build on each other, so their order matters: the first sets
  // "north side", and the second sends an empty description and must still find "north side".
  // Field names match regardless of case. The id 4294967296 is 2^32, one more than 32 bits can
  // hold, and is refused as invalid, while 9999 is well formed and merely has no group.
  const struct {
    std::string path;
    std::string body;
    int status;
    std::string reply;
    std::string name;  // held by the group afterwards
    std::string description;
  } kCases[] = {
      {path, R"({"description": "north side"})", 200, done, "backbone", "north side"},
      {path, R"({"name": "ring", "description": ""})", 200, done, "ring", "north side"},
      {path, R"({"NAME": "Ring 2", "Description": "south"})", 200, done, "Ring 2", "south"},
      {path, "{}", 200, done, "Ring 2", "south"},
      {path, "", 400, Error("EOF"), "Ring 2", "south"},
      {path, R"({"name": 5})", 400,
       Error(R"(invalid value for field "name": expected a string)"), "Ring 2", "south"},
      {"/api/groups/4294967296", R"({"name": "x"})", 400, Error("无效的分组ID"), "Ring 2", "south"},
      {"/api/groups/9999", R"({"name": "ghost"})", 200, done, "Ring 2", "south"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path + " " + c.body);
    const test::ApiReply reply = api_.Put(c.path, c.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.reply);
    // This reads the group at the outer path, not c.path, so the cases aimed at other ids also
    // prove that this group stayed as it was.
    const text::Value group = Member(api_.Get(path).Json(), "group");
    EXPECT_EQ(Text(group, "name"), c.name);
    EXPECT_EQ(Text(group, "description"), c.description);
  }
  // The successful answer to the update of 9999 must not have created a group there.
  EXPECT_EQ(api_.Get("/api/groups/9999").body, Error("分组不存在"));
}

// Twenty parallel requests race to create one group and then to add one device, and exactly one
// may win each time. Afterwards a deletion is made to fail inside the database to see that the
// members survive it.
TEST_F(GroupEndToEndTest, ChecksHoldUnderConcurrencyAndDeletionIsWhole) {
  std::vector<int> statuses(20, 0);
  std::vector<std::thread> callers;
  for (int i = 0; i < 20; ++i) {
    // The index is captured by value so that each thread writes its own slot; the slots are read
    // only after all threads have been joined.
    callers.emplace_back([&, i] {
      statuses[i] = api_.Post("/api/groups", R"({"group_id": "G2", "name": "race"})").status;
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 201), 1);
  // One 201 and nineteen 400s make up all twenty answers, so no loser may end in a server error.
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 400), 19);
  const text::Value::Array groups = List(Member(api_.Get("/api/groups").Json(), "groups"));
  ASSERT_EQ(groups.size(), 1u);
  const std::uint64_t group = Number(groups[0], "id");

  const std::uint64_t device = AddDevice("race-1", "127.0.0.74");
  // The joined threads are still in the vector, and joining them a second time would throw, so
  // they are removed before the next round.
  callers.clear();
  for (int i = 0; i < 20; ++i) {
    callers.emplace_back([&, i] { statuses[i] = AddMember(group, device).status; });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1);
  // The row count backs up the statuses: a second row would show here even if its request had been
  // answered as refused.
  EXPECT_EQ(MemberRows(group), 1);

  // A refused deletion of the group row leaves its members as they were.
  {
    auto pool = OpenDatabase();
    ASSERT_TRUE(pool);
    auto conn = pool->Acquire();
    ASSERT_TRUE(conn);
    // The trigger is stored in the database file, so it also acts on the server's connections.
    // RAISE(ABORT) undoes only the failing statement, so if member rows were deleted earlier in
    // the same transaction, they come back only when the server rolls it back.
    ASSERT_TRUE((**conn).ExecScript(
        "CREATE TRIGGER refuse_group_delete BEFORE DELETE ON `groups` "
        "BEGIN SELECT RAISE(ABORT, 'group deletion refused'); END;"));
  }
  const test::ApiReply refused = api_.Delete(text::Format("/api/groups/%d", group));
  EXPECT_EQ(refused.status, 500) << refused.body;
  EXPECT_EQ(MemberRows(group), 1);
  EXPECT_EQ(List(Member(api_.Get(text::Format("/api/groups/%d/members", group)).Json(), "members"))
                .size(),
            1u);
}

// Statuses and links are set through the routes right after start-up, well
// before any background pass could rewrite them.
TEST_F(GroupEndToEndTest, GroupGraphDrawsOnlineMembersAndTheirLinks) {
  EXPECT_EQ(api_.Get("/api/topology/graph/group/abc").body, Error("Invalid group ID"));
  const std::string empty = R"({"nodes":[],"links":[]})";
  // An unknown group gives an empty graph, not an error, and so does the group without members
  // below.
  EXPECT_EQ(api_.Get("/api/topology/graph/group/77").body, empty);

  const std::uint64_t a = AddDevice("graph-a", "127.0.0.81");
  const std::uint64_t b = AddDevice("graph-b", "127.0.0.82");
  const std::uint64_t offline = AddDevice("graph-c", "127.0.0.83");
  // This device is online like a and b but never joins the group, so only its missing membership
  // can keep it out of the graph.
  const std::uint64_t outside = AddDevice("graph-d", "127.0.0.84");
  for (const std::uint64_t device : {a, b, outside}) {
    ASSERT_EQ(api_.Put(text::Format("/api/devices/%d/status", device), R"({"status": "Online"})")
                  .status,
              200);
  }
  // The route accepts the lower-case spelling, yet the graph must leave graph-c out: only the
  // exact text "Online" counts as online there.
  ASSERT_EQ(api_.Put(text::Format("/api/devices/%d/status", offline), R"({"status": "online"})")
                .status,
            200);
  const std::uint64_t group = CreateGroup("GG");
  EXPECT_EQ(api_.Get(text::Format("/api/topology/graph/group/%d", group)).body, empty);
  for (const std::uint64_t device : {a, b, offline}) ASSERT_EQ(AddMember(group, device).status, 200);

  // Every device hears every other one.
  const std::string all = R"({"neighbors": ["graph-a", "graph-b", "graph-c", "graph-d"]})";
  // The list sent for each device includes its own name, which is where the self links come from.
  for (const std::uint64_t device : {a, b, offline, outside}) {
    ASSERT_EQ(api_.Post(text::Format("/api/devices/%d/links", device), all).status, 200);
  }

  const test::ApiReply graph = api_.Get(text::Format("/api/topology/graph/group/%d", group));
  ASSERT_EQ(graph.status, 200) << graph.body;
  const text::Value drawn = graph.Json();
  std::vector<std::string> nodes;
  for (const auto& node : List(Member(drawn, "nodes"))) nodes.push_back(Text(node, "nodeId"));
  // Vectors compare in order, so this fixes the order of the nodes as well as which ones are
  // drawn.
  EXPECT_EQ(nodes, (std::vector<std::string>{"graph-a", "graph-b"}));
  std::vector<std::string> edges;
  for (const auto& link : List(Member(drawn, "links"))) {
    edges.push_back(Text(link, "source") + ">" + Text(link, "target"));
  }
  // Links name their ends by device id, while the nodes above were compared by node id. Between a
  // and b there are four reported links, a to a, a to b, b to a and b to b, and each gives two
  // edges, eight in all. With ids 1 and 2 the list reads 1>1, 1>1, 1>2, 2>1, 2>1, 1>2, 2>2, 2>2.
  // Links to graph-c and graph-d must not appear.
  const std::string sa = std::to_string(a);
  const std::string sb = std::to_string(b);
  // Self links and the two links between a and b, each drawn both ways.
  std::vector<std::string> expected = {sa + ">" + sa, sa + ">" + sa, sa + ">" + sb, sb + ">" + sa,
                                       sb + ">" + sa, sa + ">" + sb, sb + ">" + sb, sb + ">" + sb};
  EXPECT_EQ(edges, expected) << graph.body;
}

}  // namespace
}  // namespace velmora::group_e2e
