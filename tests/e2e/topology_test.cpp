// The topology against the running server: neighbour-link reports and the
// graph, topology nodes and links, and the built-in simulator's passes. The
// simulator passes every 30 seconds from 5 seconds after start; assertions on
// links run in the gap after its first pass.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "internal/db/connection.h"
#include "internal/db/record.h"
#include "internal/db/schema_step.h"
#include "internal/model/all_tables.h"
#include "internal/model/device.h"
#include "internal/model/topology.h"
#include "internal/text/format.h"
#include "internal/text/json.h"
#include "internal/text/value.h"
#include "tests/support/api_client.h"
#include "tests/support/served_database.h"
#include "tests/support/server_process.h"

namespace velmora::topology_e2e {
namespace {

// Logged once for each authenticated simulator request, so the number of these lines tells how far
// a pass has come.
constexpr std::string_view kSimulatorLine = "Internal simulator authenticated";

std::size_t Occurrences(const std::string& text, std::string_view part) {
  std::size_t count = 0;
  // Continues one character after each match, so overlapping matches count as well.
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The server's database file: before the start, created with every table
// for seeding; while it runs, opened as it is.
std::unique_ptr<db::Pool> OpenTopologyFile(const test::ServerProcess& server,
                                           bool create_tables = false) {
  auto pool = db::Pool::Open({.path = (server.dir() / "velmora.db").string()});
  EXPECT_TRUE(pool) << pool.error().message;
  // The expectation above records a failure but does not stop the function. Callers must check for
  // null before using the pool.
  if (!pool) return nullptr;
  if (create_tables) {
    EXPECT_TRUE(db::MigrateSchema(**pool, model::AllTables()));
  }
  return std::move(*pool);
}

model::Device SeedDevice(db::Pool& pool, std::string node_id, std::string board_type,
                         std::string ip, std::string status, double radio = 0) {
  model::Device device = test::RadioDeviceRow(node_id, board_type, ip, status);
  // The radio fields all derive from one number, so a device can be recognized in the graph: radio
  // 10 gives snr 11, rssi1 -70, snr1 12, data_rate 10.5 and distance 110.
  device.snr = radio + 1;
  device.rssi1 = radio - 80;
  device.snr1 = radio + 2;
  device.noise_level1 = "Green";
  device.airtime = 6;
  device.data_rate = radio + 0.5;
  device.distance = static_cast<std::int64_t>(radio) + 100;
  EXPECT_TRUE(db::Insert(pool, device));
  // Returned after the insert, so the copy carries the id of the stored row.
  return device;
}

std::int64_t CountLinkRows(db::Pool& pool) {
  auto conn = pool.Acquire();
  EXPECT_TRUE(conn);
  std::int64_t count = -1;
  // Plain SQL without a condition counts every row of the table, including any that a model query
  // might leave out. If the query fails, the count stays -1.
  EXPECT_TRUE((**conn).Query("SELECT count(*) FROM device_links", {},
                             [&](const db::Row& row) { count = row.Int(0); }));
  return count;
}

std::vector<model::DeviceLink> LiveLinksOf(db::Pool& pool, std::uint64_t source) {
  auto links = db::Find<model::DeviceLink>(
      pool, db::Filter{.where = "`source_device_id` = ?",
                       .params = {static_cast<std::int64_t>(source)}});
  EXPECT_TRUE(links);
  // A failed query has already marked the test as failed; the empty list only lets the caller go
  // on without reading a missing result.
  return links ? *links : std::vector<model::DeviceLink>{};
}

std::string TextOf(const text::Value& value, std::string_view key) {
  const text::Value* member = value.Find(key);
  // The marker keeps a missing key apart from an empty string, which one test expects as a node's
  // name.
  return member && member->is_string() ? member->as_string() : "<none>";
}

double NumberOf(const text::Value& value, std::string_view key) {
  const text::Value* member = value.Find(key);
  // Far from any value the tests expect, so a missing key does not pass as 0.
  return member && member->is_number() ? member->as_number() : -12345;
}

// "source>target" of every edge of the graph, in order.
std::vector<std::string> Edges(const test::ApiClient& api) {
  std::vector<std::string> edges;
  const text::Value graph = api.Get("/api/topology/graph").Json();
  const text::Value* links = graph.Find("links");
  // A marker entry rather than an empty list, so a broken reply is not taken for a graph without
  // edges.
  if (!links || !links->is_array()) return {"<no links list>"};
  for (const auto& edge : links->as_array()) {
    edges.push_back(TextOf(edge, "source") + ">" + TextOf(edge, "target"));
  }
  return edges;
}

// The server is not started in a SetUp, because most tests must seed the database file first.
class TopologyEndToEndTest : public ::testing::Test {
 protected:
  // Starts the server and waits for the simulator's first pass over the
  // `devices` seeded devices to end (three authenticated requests each).
  void StartAndWaitForFirstPass(std::size_t devices) {
    ASSERT_TRUE(server_.Start()) << server_.Stderr();
    ASSERT_TRUE(api_.RegisterAndLogin());
    // For 7 devices this waits for 21 lines. The 20 seconds cover the simulator's initial delay of
    // 5, and once the wait ends the test has the gap before the next pass for its assertions.
    ASSERT_TRUE(server_.WaitForStderr(kSimulatorLine, 3 * devices, std::chrono::seconds(20)))
        << server_.Stderr();
  }

  std::string LinksPath(std::uint64_t id) const { return text::Format("/api/devices/%d/links", id); }

  test::ServerProcess server_;
  test::ApiClient api_;
};

TEST_F(TopologyEndToEndTest, SimulatorFillsTheGraphAndTheTopologyNode) {
  std::vector<model::Device> mesh, star;
  model::Device fpga;
  {
    // The inner block closes this pool before the server starts on the same file.
    auto pool = OpenTopologyFile(server_, true);
    ASSERT_TRUE(pool);
    for (int i = 1; i <= 3; ++i) {
      mesh.push_back(SeedDevice(*pool, "N" + std::to_string(i), "board_2.0_mesh",
                                "127.0.0." + std::to_string(60 + i), "Online"));
    }
    for (const std::string_view name : {"H1", "S1", "S2"}) {
      // star.size() is read before the push, so H1, S1 and S2 get the addresses ending in 64, 65
      // and 66. H1 must stay first: the expected edges take star[0] as the hub.
      star.push_back(SeedDevice(*pool, std::string(name), "board_1.0_star",
                                "127.0.0." + std::to_string(64 + star.size()), "Online"));
    }
    fpga = SeedDevice(*pool, "F", "board_fpga", "127.0.0.70", "Online");
    model::TopologyNode node;
    node.id = 1;
    node.name = "first";
    ASSERT_TRUE(db::Insert(*pool, node));
  }
  StartAndWaitForFirstPass(7);

  const auto id = [](const model::Device& device) { return std::to_string(device.id); };
  // A multiset, because the same edge can appear more than once and the repeats have to match too.
  std::multiset<std::string> want;
  for (const auto& a : mesh) {
    for (const auto& b : mesh) {
      // The loops visit each pair in both orders, and each visit adds both directions: 6 ordered
      // pairs times 2 make 12 edges, with each direction present twice.
      if (a.id != b.id) want.insert({id(a) + ">" + id(b), id(b) + ">" + id(a)});
    }
  }
  for (std::size_t i = 1; i < star.size(); ++i) {
    const std::string hub = id(star[0]), spoke = id(star[i]);
    // Hub and spoke hold a link to each other and each link is drawn both ways, so a spoke adds 4
    // edges and two spokes add 8. Spokes have no edges between them.
    want.insert({hub + ">" + spoke, spoke + ">" + hub, spoke + ">" + hub, hub + ">" + spoke});
  }
  const std::vector<std::string> edges = Edges(api_);
  EXPECT_EQ(std::multiset<std::string>(edges.begin(), edges.end()), want);
  EXPECT_EQ(edges.size(), 20u);  // 12 mesh edges, 8 star edges, none at F

  const text::Value topology = api_.Get("/api/topology").Json();
  const text::Value* nodes = topology.Find("nodes");
  ASSERT_TRUE(nodes && nodes->is_array() && nodes->as_array().size() == 1)
      << api_.Get("/api/topology").body;
  const text::Value& node = nodes->as_array()[0];
  // A node the pass had not touched would still read 0 and fail both lower bounds.
  EXPECT_GE(NumberOf(node, "signal_strength"), 0.1);
  // The small margin absorbs floating-point rounding at the upper end.
  EXPECT_LE(NumberOf(node, "signal_strength"), 0.991 + 1e-9);
  EXPECT_GE(NumberOf(node, "snr"), 10);
  EXPECT_LE(NumberOf(node, "snr"), 29.8 + 1e-9);

  const std::string log = server_.Stderr();
  EXPECT_NE(log.find("Starting Integrated Network Simulator..."), std::string::npos);
  // Exactly one pass of 3 requests for 7 devices. The count is exact, so this must run before the
  // second pass adds its lines.
  EXPECT_EQ(Occurrences(log, kSimulatorLine), 21u) << log;
  // Every signed token begins with the encoded header {"alg":...: none is logged.
  EXPECT_EQ(log.find("eyJ"), std::string::npos) << log;
  EXPECT_EQ(server_.Stdout().find("eyJ"), std::string::npos);
}

TEST_F(TopologyEndToEndTest, LinkReportsReplaceLinksAndDrawTheGraph) {
  model::Device a, b;
  {
    auto pool = OpenTopologyFile(server_, true);
    ASSERT_TRUE(pool);
    // The first test shows that the simulator draws no links at a board_fpga device, so the links
    // seen here come from the reports alone. The radio values 10 and 20 keep the two ends
    // distinguishable.
    a = SeedDevice(*pool, "A", "board_fpga", "127.0.0.71", "Offline", 10);
    b = SeedDevice(*pool, "B", "board_fpga", "127.0.0.72", "Offline", 20);
  }
  StartAndWaitForFirstPass(2);
  auto pool = OpenTopologyFile(server_);
  ASSERT_TRUE(pool);
  const std::string as = std::to_string(a.id), bs = std::to_string(b.id);
  // The devices become Online only after the pass has ended; until then the graph would not draw
  // their links.
  for (const std::string& id : {as, bs}) {
    ASSERT_EQ(api_.Put("/api/devices/" + id + "/status", R"({"status":"Online"})").status, 200);
  }

  test::ApiReply reply = api_.Post(LinksPath(a.id), R"({"neighbors": ["B", "B", "nope"]})");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"message":"Device links updated successfully"})");
  auto links = LiveLinksOf(*pool, a.id);
  // The repeated name yields one link and the unknown one is skipped, without failing the report.
  ASSERT_EQ(links.size(), 1u);
  const std::string l = std::to_string(links[0].id);
  // Ends in the middle of the address: the text that follows adds the last digit, 1 for A and 2
  // for B.
  const std::string node_tail = R"(","type":"radio","status":"Online","ip":"127.0.0.7)";
  // One stored link is drawn as two edges whose ids end in _1 and _2. Each edge takes rssi1, snr1,
  // data_rate and distance from its own source, -70 and 110 for A but -60 and 120 for B, while snr
  // is 11 on both. The whole body is compared, so key order counts too.
  const std::string want =
      R"({"nodes":[{"id":")" + as + R"(","nodeId":"A","name":"A)" + node_tail +
      R"(1","board_type":"board_fpga","signal_strength":0,"snr":11},)"
      R"({"id":")" + bs + R"(","nodeId":"B","name":"B)" + node_tail +
      R"(2","board_type":"board_fpga","signal_strength":0,"snr":21}],)"
      R"("links":[{"id":"link_)" + l + "_" + as + "_" + bs + R"(_1","source":")" + as +
      R"(","target":")" + bs + R"(","signal_strength":0,"snr":11,"direction":"source_to_target",)"
      R"("rssi1":-70,"rssi2":0,"snr1":12,"snr2":0,"noise_level1":"Green","noise_level2":"",)"
      R"("airtime":6,"data_rate":10.5,"distance":110},)"
      R"({"id":"link_)" + l + "_" + bs + "_" + as + R"(_2","source":")" + bs + R"(","target":")" +
      as + R"(","signal_strength":0,"snr":11,"direction":"target_to_source",)"
      R"("rssi1":-60,"rssi2":0,"snr1":22,"snr2":0,"noise_level1":"Green","noise_level2":"",)"
      R"("airtime":6,"data_rate":20.5,"distance":120}]})";
  EXPECT_EQ(api_.Get("/api/topology/graph").body, want);

  // A repeated report leaves the same live links, and no dead rows behind.
  ASSERT_EQ(api_.Post(LinksPath(a.id), R"({"neighbors": ["B"]})").status, 200);
  ASSERT_EQ(api_.Post(LinksPath(b.id), R"({"neighbors": ["A"]})").status, 200);
  ASSERT_EQ(api_.Post(LinksPath(b.id), R"({"neighbors": ["A"]})").status, 200);
  EXPECT_EQ(LiveLinksOf(*pool, a.id).size(), 1u);
  EXPECT_EQ(LiveLinksOf(*pool, b.id).size(), 1u);
  // One row for each direction reported. Five reports have been sent by now, so rows left over
  // from replaced links would raise this count.
  EXPECT_EQ(CountLinkRows(*pool), 2);
  // Two stored links, each drawn in both directions.
  EXPECT_EQ(Edges(api_).size(), 4u);

  for (const std::string_view empty : {"{}", R"({"neighbors": []})"}) {
    SCOPED_TRACE(empty);
    // Puts a link back before each round; otherwise the second form would have nothing to remove
    // and would pass regardless.
    ASSERT_EQ(api_.Post(LinksPath(a.id), R"({"neighbors": ["B"]})").status, 200);
    ASSERT_EQ(api_.Post(LinksPath(a.id), empty).status, 200);
    EXPECT_TRUE(LiveLinksOf(*pool, a.id).empty());
  }

  // A device may name itself. Its link is drawn twice like any other, and B's earlier link to A is
  // still there.
  ASSERT_EQ(api_.Post(LinksPath(a.id), R"({"neighbors": ["A"]})").status, 200);
  EXPECT_EQ(Edges(api_), (std::vector<std::string>{bs + ">" + as, as + ">" + bs,
                                                   as + ">" + as, as + ">" + as}));

  reply = api_.Post("/api/devices/abc/links", R"({"neighbors": []})");
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body, R"({"error":"Invalid source device ID"})");
  reply = api_.Post(LinksPath(a.id), R"({"neighbors": "x"})");
  EXPECT_EQ(reply.status, 400);
  EXPECT_TRUE(reply.body.starts_with(R"({"error":"Invalid request body: )")) << reply.body;

  {
    auto conn = pool->Acquire();
    // Makes every insert of a link fail, so the next report breaks off after its request has been
    // accepted.
    ASSERT_TRUE((**conn).ExecScript("CREATE TRIGGER refuse_links BEFORE INSERT ON device_links "
                                    "BEGIN SELECT RAISE(ABORT, 'no new links'); END;"));
  }
  reply = api_.Post(LinksPath(a.id), R"({"neighbors": ["B"]})");
  EXPECT_EQ(reply.status, 500);
  EXPECT_TRUE(reply.body.starts_with(R"({"error":"Failed to update device links: )"))
      << reply.body;
  links = LiveLinksOf(*pool, a.id);
  // The link from A to itself survives the failed report: removing the old links and adding the
  // new ones must succeed or fail as one.
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].target_device_id, a.id);
  {
    auto conn = pool->Acquire();
    ASSERT_TRUE((**conn).ExecScript("DROP TRIGGER refuse_links;"));
  }

  // Only links between "Online" devices are drawn.
  for (const std::string_view status : {"Offline", "online"}) {
    SCOPED_TRACE(status);
    const std::string body = text::JsonObject().Add("status", status).str();
    ASSERT_EQ(api_.Put("/api/devices/" + bs + "/status", body).status, 200);
    EXPECT_EQ(Edges(api_), (std::vector<std::string>{as + ">" + as, as + ">" + as}));
  }
  // B goes back to Online first, so that the edges vanishing next can only be due to the deletion.
  ASSERT_EQ(api_.Put("/api/devices/" + bs + "/status", R"({"status":"Online"})").status, 200);
  ASSERT_EQ(api_.Delete("/api/devices/" + bs).status, 200);
  EXPECT_EQ(Edges(api_), (std::vector<std::string>{as + ">" + as, as + ">" + as}));
  ASSERT_EQ(api_.Put("/api/devices/" + as + "/status", R"({"status":"Offline"})").status, 200);
  // With B deleted and A Offline no nodes remain either, and both lists are written as [] rather
  // than null.
  EXPECT_EQ(api_.Get("/api/topology/graph").body, R"({"nodes":[],"links":[]})");
}

TEST_F(TopologyEndToEndTest, TwoHundredReportsAtOnceEachKeepTheirOwnLinks) {
  constexpr int kDevices = 200;
  std::vector<model::Device> devices;
  {
    auto pool = OpenTopologyFile(server_, true);
    ASSERT_TRUE(pool);
    for (int i = 0; i < kDevices; ++i) {
      devices.push_back(SeedDevice(*pool, text::Format("bulk-%d", i), "board_fpga",
                                   text::Format("127.0.1.%d", i + 1), "Online"));
    }
  }
  StartAndWaitForFirstPass(kDevices);

  std::atomic<int> succeeded = 0;
  std::vector<std::thread> reporters;
  for (int i = 0; i < kDevices; ++i) {
    reporters.emplace_back([&, i] {
      test::ApiClient api;
      // Each thread has its own client but reuses the one login, so the load falls on the link
      // reports and not on 200 registrations.
      api.set_token(api_.token());
      // The devices form a ring: bulk-0 names bulk-1 and bulk-2, and bulk-199 wraps round to
      // bulk-0 and bulk-1. Each report therefore has its own expected targets, and mixed-up
      // reports would show.
      const std::string body = text::Format(R"({"neighbors": ["bulk-%d", "bulk-%d"]})",
                                            (i + 1) % kDevices, (i + 2) % kDevices);
      if (api.Post(LinksPath(devices[i].id), body).status == 200) ++succeeded;
    });
  }
  // The threads refer to local variables of this test, so they must all end before the results are
  // read.
  for (auto& reporter : reporters) reporter.join();
  EXPECT_EQ(succeeded, kDevices);

  auto pool = OpenTopologyFile(server_);
  ASSERT_TRUE(pool);
  for (int i = 0; i < kDevices; ++i) {
    SCOPED_TRACE(i);
    std::vector<std::uint64_t> targets;
    for (const auto& link : LiveLinksOf(*pool, devices[i].id)) {
      targets.push_back(link.target_device_id);
    }
    EXPECT_EQ(targets, (std::vector<std::uint64_t>{devices[(i + 1) % kDevices].id,
                                                   devices[(i + 2) % kDevices].id}));
  }
  // 400 rows: two for each device, none lost and none doubled.
  EXPECT_EQ(CountLinkRows(*pool), 2 * kDevices);
  // SQLite's message when a writer cannot get the lock; simultaneous reports must not run into it.
  EXPECT_EQ(server_.Stderr().find("database is locked"), std::string::npos);
}

TEST_F(TopologyEndToEndTest, TopologyNodesAndLinksOverHttp) {
  // Nothing is seeded, so there is no simulator pass to wait for.
  ASSERT_TRUE(server_.Start()) << server_.Stderr();
  ASSERT_TRUE(api_.RegisterAndLogin());
  EXPECT_EQ(api_.Get("/api/topology").body, R"({"nodes":[],"links":[]})");

  // A coordinate of 0 is refused just like the missing one in the next request.
  EXPECT_EQ(api_.Put("/api/topology/nodes/42/position", R"({"x": 0, "y": 12.5})").status, 400);
  EXPECT_EQ(api_.Put("/api/topology/nodes/42/position", R"({"x": 1})").status, 400);
  test::ApiReply reply = api_.Put("/api/topology/nodes/42/position", R"({"x": -1, "y": 2})");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"message":"Node position updated successfully"})");
  // Moving node 42 was answered with 200 although no such node exists, and it must not have
  // created one.
  EXPECT_EQ(api_.Get("/api/topology").body, R"({"nodes":[],"links":[]})");
  // Not a number, negative, and 2^32, which is one more than an unsigned 32-bit id can hold.
  for (const std::string_view id : {"abc", "-1", "4294967296"}) {
    SCOPED_TRACE(id);
    reply = api_.Put("/api/topology/nodes/" + std::string(id) + "/signal", R"({"strength": 1})");
    EXPECT_EQ(reply.body, R"({"error":"Invalid node ID"})");
    reply = api_.Delete("/api/topology/links/" + std::string(id));
    EXPECT_EQ(reply.body, R"({"error":"Invalid link ID"})");
  }

  reply = api_.Post("/api/topology/nodes", "{}");
  ASSERT_EQ(reply.status, 201) << reply.body;
  const text::Value first = reply.Json();
  EXPECT_EQ(TextOf(first, "name"), "");
  EXPECT_EQ(NumberOf(first, "device_id"), 0);
  EXPECT_EQ(NumberOf(first, "x"), 0);
  EXPECT_EQ(NumberOf(first, "y"), 0);
  const std::string a = text::Format("%d", static_cast<int>(NumberOf(first, "id")));
  // The id is already taken, so the insert fails and the existing node is not overwritten.
  EXPECT_EQ(api_.Post("/api/topology/nodes", R"({"id": )" + a + "}").status, 500);
  const std::string b = text::Format(
      "%d", static_cast<int>(NumberOf(api_.Post("/api/topology/nodes", "{}").Json(), "id")));

  // Zero is refused for both values, while the negative ones below are accepted: the check is for
  // zero, not for a range.
  EXPECT_EQ(api_.Put("/api/topology/nodes/" + a + "/signal", R"({"strength": 0})").status, 400);
  EXPECT_EQ(api_.Put("/api/topology/nodes/" + a + "/snr", R"({"snr": 0})").status, 400);
  EXPECT_EQ(api_.Put("/api/topology/nodes/" + a + "/signal", R"({"strength": -0.5})").status, 200);
  EXPECT_EQ(api_.Put("/api/topology/nodes/" + a + "/snr", R"({"snr": -2})").status, 200);

  const auto add_link = [&](const std::string& source, const std::string& target) {
    const test::ApiReply added = api_.Post(
        "/api/topology/links", "{\"source_id\": " + source + ", \"target_id\": " + target + "}");
    // Not a fatal assertion, since those can only be used in functions that return nothing, and
    // this lambda returns the id.
    EXPECT_EQ(added.status, 201) << added.body;
    return text::Format("%d", static_cast<int>(NumberOf(added.Json(), "id")));
  };
  // Two links touch node a, one at each end, so removing a has to look at both columns. The next
  // two do not touch it and must remain.
  add_link(a, b);
  add_link(b, a);
  const std::string kept = add_link(b, b);
  const std::string loose = add_link("900", "901");  // names no node
  // Marks the link with a value that is checked after the node's removal.
  EXPECT_EQ(api_.Put("/api/topology/links/" + kept + "/snr", R"({"snr": -4})").status, 200);

  auto db = OpenTopologyFile(server_);
  ASSERT_TRUE(db);
  {
    auto conn = db->Acquire();
    // Refuses the deletion of the node itself, to see what happens to its links when that step
    // fails.
    ASSERT_TRUE((**conn).ExecScript("CREATE TRIGGER keep_nodes BEFORE DELETE ON topology_nodes "
                                    "BEGIN SELECT RAISE(ABORT, 'nodes stay'); END;"));
  }
  EXPECT_EQ(api_.Delete("/api/topology/nodes/" + a).status, 500);
  auto links = db::Find<model::TopologyLink>(*db);
  ASSERT_TRUE(links);
  // All four links are still there: the failed removal must not leave the node without its links.
  EXPECT_EQ(links->size(), 4u);
  {
    auto conn = db->Acquire();
    ASSERT_TRUE((**conn).ExecScript("DROP TRIGGER keep_nodes;"));
  }
  reply = api_.Delete("/api/topology/nodes/" + a);
  EXPECT_EQ(reply.body, R"({"message":"Node removed successfully"})");
  links = db::Find<model::TopologyLink>(*db);
  ASSERT_TRUE(links);
  std::vector<std::string> left;
  for (const auto& link : *links) left.push_back(std::to_string(link.id));
  // Both links of node a went with it. The link naming nodes 900 and 901, which do not exist, is
  // not cleaned up along the way.
  EXPECT_EQ(left, (std::vector<std::string>{kept, loose}));
  EXPECT_EQ((*links)[0].snr, -4);

  reply = api_.Delete("/api/topology/links/" + kept);
  EXPECT_EQ(reply.body, R"({"message":"Link removed successfully"})");
  auto nodes = db::Find<model::TopologyNode>(*db);
  ASSERT_TRUE(nodes);
  // Removing the link from b to itself leaves node b in place; only a is gone.
  ASSERT_EQ(nodes->size(), 1u);
  EXPECT_EQ(std::to_string((*nodes)[0].id), b);
}

}  // namespace
}  // namespace velmora::topology_e2e
