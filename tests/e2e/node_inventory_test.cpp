// The node inventory against the running server.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/db/connection.h"
#include "internal/text/format.h"
#include "internal/text/json.h"
#include "internal/text/value.h"
#include "tests/support/api_client.h"
#include "tests/support/json_access.h"
#include "tests/support/server_process.h"

namespace velmora::node_e2e {
namespace {

using test::Member;
using test::Text;

// Builds the complete expected error body, with the line breaks in multi-field validation messages
// escaped as JSON requires.
std::string Error(std::string_view text) { return text::JsonObject().Add("error", text).str(); }

// Fills every optional field with a non-empty text, so that the later update which clears them has
// something visible to clear. Only the identifier and the name vary.
std::string NodeBody(std::string_view node_id, std::string_view name) {
  return text::JsonObject()
      .Add("node_id", node_id)
      .Add("name", name)
      .Add("type", "relay")
      .Add("ip", "127.0.0.70")
      .Add("location", "roof")
      .Add("description", "north mast")
      .str();
}

// Starts a new server and logs in for each test, so tests begin with no nodes and can rely on
// exact counts and ids. Within a test the steps build on each other, and the order of the requests
// matters.
class NodeEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start()) << server_.Stderr();
    ASSERT_TRUE(api_.RegisterAndLogin());
  }

  // Returns the raw body, so a comparison covers all three counters at once.
  std::string Stats() const { return api_.Get("/api/nodes/stats").body; }

  test::ServerProcess server_;
  test::ApiClient api_;
};

TEST_F(NodeEndToEndTest, CreateReadUpdateStatusAndDelete) {
  const test::ApiReply untyped =
      api_.Post("/api/nodes", R"({"node_id": "n-1", "name": "first"})");
  EXPECT_EQ(untyped.status, 400);
  EXPECT_EQ(untyped.body, Error("Key: 'CreateNodeRequest.Type' Error:Field validation for 'Type' "
                                "failed on the 'required' tag"));
  // Every missing field is reported, one per line, in the order NodeID, Name, Type.
  EXPECT_EQ(api_.Post("/api/nodes", "{}").body,
            Error("Key: 'CreateNodeRequest.NodeID' Error:Field validation for 'NodeID' failed on "
                  "the 'required' tag\n"
                  "Key: 'CreateNodeRequest.Name' Error:Field validation for 'Name' failed on the "
                  "'required' tag\n"
                  "Key: 'CreateNodeRequest.Type' Error:Field validation for 'Type' failed on the "
                  "'required' tag"));
  // Sends no body at all, which is a different failure from the empty object above.
  EXPECT_EQ(api_.Send("POST", "/api/nodes").body, Error("EOF"));
  // An empty table must give an empty array, not null. It also shows that the refused requests
  // stored nothing.
  EXPECT_EQ(api_.Get("/api/nodes").body, R"({"nodes":[]})");

  const test::ApiReply created = api_.Post("/api/nodes", NodeBody("n-1", "first"));
  ASSERT_EQ(created.status, 200) << created.body;
  // Kept in a variable because `node` refers into it and is used for several checks.
  const text::Value reply = created.Json();
  EXPECT_EQ(Text(reply, "message"), "Node created successfully");
  const text::Value& node = Member(reply, "node");
  const auto id = static_cast<std::uint64_t>(Member(node, "ID").as_number());
  EXPECT_EQ(Text(node, "status"), "Offline");
  EXPECT_EQ(Text(node, "last_seen"), "0001-01-01T00:00:00Z");
  EXPECT_EQ(Member(node, "signal_strength"), text::Value(0));
  EXPECT_EQ(Text(node, "config"), "");
  // "CreatedAt" and "created_at" are separate members of the same object: the first stays at the
  // zero time, the second holds the real one.
  EXPECT_EQ(Text(node, "CreatedAt"), "0001-01-01T00:00:00Z");
  EXPECT_NE(Text(node, "created_at"), "0001-01-01T00:00:00Z");
  EXPECT_EQ(Member(node, "DeletedAt"), text::Value());
  // Reading the node back must give exactly what the creation returned, member for member.
  EXPECT_EQ(Member(api_.Get(text::Format("/api/nodes/%d", id)).Json(), "node"), node);

  EXPECT_EQ(api_.Post("/api/nodes", NodeBody("n-1", "again")).body,
            Error("Node ID already exists"));
  ASSERT_EQ(api_.Post("/api/nodes", NodeBody("n-2", "second")).status, 200);
  // Both nodes start as "Offline" with a capital letter, so they count in the total but not under
  // "offline".
  EXPECT_EQ(Stats(), R"({"stats":{"offline":0,"online":0,"total":2}})");
  EXPECT_EQ(api_.Get("/api/nodes/overview").body,
            R"({"overview":{"offline":0,"online":0,"total":2}})");

  // Only the exact lower-case texts are counted.
  const std::string status_ok = R"({"message":"Node status updated successfully"})";
  EXPECT_EQ(api_.Put(text::Format("/api/nodes/%d/status", id), R"({"status": "offline"})").body,
            status_ok);
  EXPECT_EQ(Stats(), R"({"stats":{"offline":1,"online":0,"total":2}})");
  EXPECT_EQ(api_.Put(text::Format("/api/nodes/%d/status", id), R"({"status": "Online"})").body,
            status_ok);
  // Writing "Online" takes the node out of "offline" without adding it to "online", so the total
  // of 2 is again the only non-zero number.
  EXPECT_EQ(Stats(), R"({"stats":{"offline":0,"online":0,"total":2}})");
  EXPECT_EQ(api_.Put(text::Format("/api/nodes/%d/status", id), R"({"status": ""})").status, 400);

  // An update with only a name clears the other four.
  const test::ApiReply updated = api_.Put(text::Format("/api/nodes/%d", id), R"({"name": "renamed"})");
  ASSERT_EQ(updated.status, 200) << updated.body;
  const text::Value updated_json = updated.Json();
  const text::Value& renamed = Member(updated_json, "node");
  EXPECT_EQ(Text(updated_json, "message"), "Node updated successfully");
  EXPECT_EQ(Text(renamed, "name"), "renamed");
  for (const char* key : {"type", "ip", "location", "description"}) {
    EXPECT_EQ(Text(renamed, key), "") << key;
  }
  // The identifier and the status are outside the reach of this update and must survive it.
  EXPECT_EQ(Text(renamed, "node_id"), "n-1");
  EXPECT_EQ(Text(renamed, "status"), "Online");
  EXPECT_EQ(Text(Member(api_.Get(text::Format("/api/nodes/%d", id)).Json(), "node"), "ip"), "");

  // Unknown and bad ids.
  const std::string not_found = Error("Node not found");
  EXPECT_EQ(api_.Get("/api/nodes/999").body, not_found);
  EXPECT_EQ(api_.Put("/api/nodes/999", R"({"name": "x"})").body, not_found);
  EXPECT_EQ(api_.Delete("/api/nodes/999").body, not_found);
  // The status route answers an unknown id as it does a stored one, unlike the three routes above.
  EXPECT_EQ(api_.Put("/api/nodes/999/status", R"({"status": "online"})").body, status_ok);
  // Covers text, a negative number and 4294967296, which is 2^32 and so one more than an unsigned
  // 32-bit id can hold. They are refused as invalid and not reported as missing.
  for (const char* bad : {"abc", "-1", "4294967296"}) {
    EXPECT_EQ(api_.Get(text::Format("/api/nodes/%s", bad)).body, Error("Invalid node ID")) << bad;
  }

  // Deletion hides the node; its identifier stays taken.
  EXPECT_EQ(api_.Delete(text::Format("/api/nodes/%d", id)).body,
            R"({"message":"Node deleted successfully"})");
  EXPECT_EQ(api_.Get(text::Format("/api/nodes/%d", id)).body, not_found);
  const text::Value listed = api_.Get("/api/nodes").Json();
  ASSERT_EQ(Member(listed, "nodes").as_array().size(), 1u);
  EXPECT_EQ(Text(Member(listed, "nodes").as_array()[0], "node_id"), "n-2");
  // The deleted node also leaves the total, which falls from 2 to 1.
  EXPECT_EQ(Stats(), R"({"stats":{"offline":0,"online":0,"total":1}})");
  const test::ApiReply reused = api_.Post("/api/nodes", NodeBody("n-1", "reused"));
  EXPECT_EQ(reused.status, 500) << reused.body;
}

TEST_F(NodeEndToEndTest, TwentyThousandNodesAskedForSixteenTimesAtOnceComeWholeEveryTime) {
  constexpr int kNodes = 20000;
  {
    auto pool = db::Pool::Open({.path = (server_.dir() / "velmora.db").string()});
    ASSERT_TRUE(pool) << pool.error().message;
    auto conn = (*pool)->Acquire();
    ASSERT_TRUE(conn);
    // One recursive statement counts from 1 to 20000 and inserts a row per step, bypassing the
    // API. The names contain <, > and &, so the last check can show that they survive JSON
    // encoding.
    ASSERT_TRUE((**conn).ExecScript(text::Format(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %d) "
        "INSERT INTO nodes (created_at, updated_at, node_id, name, type, ip, status, location, "
        "config, description) SELECT '2026-12-16 10:00:00+08:00', '2026-12-16 10:00:00+08:00', "
        "'node-' || i, 'node <' || i || '> & co', 'relay', '127.0.0.70', 'online', 'roof', '', "
        "'north mast' FROM n;",
        kNodes)));
  }
  // Ids in the fresh table follow the insert order, so this removes node-2 and leaves a gap near
  // the front of the list.
  ASSERT_EQ(api_.Delete("/api/nodes/2").status, 200);

  // Sized before the threads start, so the references they hold stay valid, and each thread writes
  // only its own element.
  std::vector<test::ApiReply> replies(16);
  {
    // A std::jthread joins when it is destroyed, so all sixteen replies are complete once this
    // block ends.
    std::vector<std::jthread> readers;
    for (auto& reply : replies) {
      readers.emplace_back([this, &reply] { reply = api_.Get("/api/nodes"); });
    }
  }
  for (const test::ApiReply& reply : replies) {
    ASSERT_EQ(reply.status, 200);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two complete bodies of this
    // size.
    EXPECT_TRUE(reply.body == replies.front().body);
  }
  const text::Value listed = replies.front().Json();
  const text::Value& nodes = Member(listed, "nodes");
  ASSERT_TRUE(nodes.is_array()) << replies.front().body.substr(0, 200);
  // 20000 rows minus the deleted one leaves 19999.
  ASSERT_EQ(nodes.as_array().size(), kNodes - 1u);
  EXPECT_EQ(Text(nodes.as_array().front(), "node_id"), "node-1");
  // The second entry is node-3, so the deleted node is skipped and the order of the rest is kept.
  EXPECT_EQ(Text(nodes.as_array()[1], "node_id"), "node-3");
  EXPECT_EQ(Text(nodes.as_array().back(), "node_id"), "node-20000");
  EXPECT_EQ(Text(nodes.as_array().back(), "name"), "node <20000> & co");
}

}  // namespace
}  // namespace velmora::node_e2e
