// The node inventory against the running server.
#include <gtest/gtest.h>

#include <string>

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

std::string Error(std::string_view text) { return text::JsonObject().Add("error", text).str(); }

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

class NodeEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start()) << server_.Stderr();
    ASSERT_TRUE(api_.RegisterAndLogin());
  }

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
  EXPECT_EQ(api_.Post("/api/nodes", "{}").body,
            Error("Key: 'CreateNodeRequest.NodeID' Error:Field validation for 'NodeID' failed on "
                  "the 'required' tag\n"
                  "Key: 'CreateNodeRequest.Name' Error:Field validation for 'Name' failed on the "
                  "'required' tag\n"
                  "Key: 'CreateNodeRequest.Type' Error:Field validation for 'Type' failed on the "
                  "'required' tag"));
  EXPECT_EQ(api_.Send("POST", "/api/nodes").body, Error("EOF"));
  EXPECT_EQ(api_.Get("/api/nodes").body, R"({"nodes":[]})");

  const test::ApiReply created = api_.Post("/api/nodes", NodeBody("n-1", "first"));
  ASSERT_EQ(created.status, 200) << created.body;
  const text::Value reply = created.Json();
  EXPECT_EQ(Text(reply, "message"), "Node created successfully");
  const text::Value& node = Member(reply, "node");
  const auto id = static_cast<std::uint64_t>(Member(node, "ID").as_number());
  EXPECT_EQ(Text(node, "status"), "Offline");
  EXPECT_EQ(Text(node, "last_seen"), "0001-01-01T00:00:00Z");
  EXPECT_EQ(Member(node, "signal_strength"), text::Value(0));
  EXPECT_EQ(Text(node, "config"), "");
  EXPECT_EQ(Text(node, "CreatedAt"), "0001-01-01T00:00:00Z");
  EXPECT_NE(Text(node, "created_at"), "0001-01-01T00:00:00Z");
  EXPECT_EQ(Member(node, "DeletedAt"), text::Value());
  EXPECT_EQ(Member(api_.Get(text::Format("/api/nodes/%d", id)).Json(), "node"), node);

  EXPECT_EQ(api_.Post("/api/nodes", NodeBody("n-1", "again")).body,
            Error("Node ID already exists"));
  ASSERT_EQ(api_.Post("/api/nodes", NodeBody("n-2", "second")).status, 200);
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
  EXPECT_EQ(Text(renamed, "node_id"), "n-1");
  EXPECT_EQ(Text(renamed, "status"), "Online");
  EXPECT_EQ(Text(Member(api_.Get(text::Format("/api/nodes/%d", id)).Json(), "node"), "ip"), "");

  // Unknown and bad ids.
  const std::string not_found = Error("Node not found");
  EXPECT_EQ(api_.Get("/api/nodes/999").body, not_found);
  EXPECT_EQ(api_.Put("/api/nodes/999", R"({"name": "x"})").body, not_found);
  EXPECT_EQ(api_.Delete("/api/nodes/999").body, not_found);
  EXPECT_EQ(api_.Put("/api/nodes/999/status", R"({"status": "online"})").body, status_ok);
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
  EXPECT_EQ(Stats(), R"({"stats":{"offline":0,"online":0,"total":1}})");
  const test::ApiReply reused = api_.Post("/api/nodes", NodeBody("n-1", "reused"));
  EXPECT_EQ(reused.status, 500) << reused.body;
}

}  // namespace
}  // namespace velmora::node_e2e
