/*
 * Checks how a device's neighbour report becomes rows in device_links and how those rows are drawn
 * as a graph. A report replaces the live links of its source in one transaction, and the graph
 * then turns each link between accepted devices into two directed edges. The graph comes either as
 * a whole object or as JSON text fetched piece by piece, and both must give the same bytes. The
 * fixture's helpers go straight to the database, so a test can set up states and count rows,
 * soft-deleted ones included, without going through the service under test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/db/record.h"
#include "internal/model/device.h"
#include "internal/model/topology.h"
#include "internal/service/topology/service.h"
#include "tests/support/temp_database.h"

namespace velmora::service {
namespace {

class TopologyLinksTest : public ::testing::Test {
 protected:
  // Spreads one number over the radio fields so that a test can tell whose value it sees. With
  // radio 10 the device gets snr 11, rssi1 -70, rssi2 -71, snr1 12, snr2 13, data_rate 10.5 and
  // distance 110; with radio 20 each of these is 10 higher.
  model::Device AddDevice(std::string node_id, std::string status = "Online", double radio = 0) {
    model::Device device;
    device.node_id = std::move(node_id);
    device.name = "device " + device.node_id;
    device.type = "radio";
    device.board_type = "board_2.0_mesh";
    device.ip = "127.0.0.20";
    device.status = std::move(status);
    device.snr = radio + 1;
    device.rssi1 = radio - 80;
    device.rssi2 = radio - 81;
    device.snr1 = radio + 2;
    device.snr2 = radio + 3;
    device.noise_level1 = "Green";
    device.noise_level2 = "Yellow";
    device.airtime = 6;
    device.data_rate = radio + 0.5;
    // The cast cuts towards zero: a radio of -1.75 becomes -1 and gives a distance of 99.
    device.distance = static_cast<std::int64_t>(radio) + 100;
    EXPECT_TRUE(db::Insert(db_.pool(), device));
    return device;
  }

  // Returns void because the ASSERT macros need that. A failed one leaves just this helper; the
  // calling test is marked as failed but runs on.
  void Exec(const std::string& sql) {
    auto conn = db_.pool().Acquire();
    ASSERT_TRUE(conn);
    auto done = (**conn).ExecScript(sql);
    ASSERT_TRUE(done) << done.error().message;
  }

  std::int64_t Scalar(const std::string& sql) {
    auto conn = db_.pool().Acquire();
    EXPECT_TRUE(conn);
    // Stays -1 if the query yields no row, which no count(*) can return, so a missing result is
    // not mistaken for zero.
    std::int64_t value = -1;
    auto done = (**conn).Query(sql, {}, [&](const db::Row& row) { value = row.Int(0); });
    EXPECT_TRUE(done) << done.error().message;
    return value;
  }

  // The filter names the source alone, so leaving out soft-deleted rows rests on db::Find. Tests
  // that must see those rows count them with Scalar instead.
  std::vector<model::DeviceLink> LiveLinks(std::uint64_t source) {
    auto links = db::Find<model::DeviceLink>(
        db_.pool(), db::Filter{.where = "`source_device_id` = ?",
                               .params = {static_cast<std::int64_t>(source)}});
    EXPECT_TRUE(links);
    return links ? *links : std::vector<model::DeviceLink>{};
  }

  // Keeps the order in which the rows are found. The tests compare whole vectors, so they also
  // check that links come back in the order of the report.
  std::vector<std::uint64_t> Targets(std::uint64_t source) {
    std::vector<std::uint64_t> targets;
    for (const auto& link : LiveLinks(source)) targets.push_back(link.target_device_id);
    return targets;
  }

  test::TempDatabase db_;
  TopologyService topology_{db_.pool()};
};

TEST_F(TopologyLinksTest, ReportLinksEachKnownNeighbourOnceWithTheSourceRadioValues) {
  const model::Device a = AddDevice("A", "Online", 10);
  const model::Device b = AddDevice("B", "Online", 20);
  // B is named twice and "nope" matches no device, so one link is expected from three names. A and
  // B have different radio values: an snr of 11 can come from A, while B would give 21.
  ASSERT_TRUE(topology_.UpdateDeviceLinks(a.id, {"B", "B", "nope"}));

  const auto links = LiveLinks(a.id);
  ASSERT_EQ(links.size(), 1u);
  const model::DeviceLink& link = links[0];
  EXPECT_EQ(link.target_device_id, b.id);
  EXPECT_EQ(link.signal_strength, 0);
  EXPECT_EQ(link.snr, a.snr);
  EXPECT_EQ(link.rssi1, a.rssi1);
  EXPECT_EQ(link.rssi2, a.rssi2);
  EXPECT_EQ(link.snr1, a.snr1);
  EXPECT_EQ(link.snr2, a.snr2);
  EXPECT_EQ(link.noise_level1, a.noise_level1);
  EXPECT_EQ(link.noise_level2, a.noise_level2);
  EXPECT_EQ(link.airtime, a.airtime);
  EXPECT_EQ(link.data_rate, a.data_rate);
  EXPECT_EQ(link.distance, a.distance);
  EXPECT_EQ(link.status, "active");
}

TEST_F(TopologyLinksTest, ReplacementKeepsOnlyTheLiveLinksInTheTable) {
  const model::Device a = AddDevice("A");
  const model::Device b = AddDevice("B");
  const model::Device c = AddDevice("C");
  ASSERT_TRUE(topology_.UpdateDeviceLinks(a.id, {"B", "C"}));
  const auto first = LiveLinks(a.id);
  ASSERT_TRUE(topology_.UpdateDeviceLinks(a.id, {"B", "C"}));
  const auto second = LiveLinks(a.id);
  EXPECT_EQ(Targets(a.id), (std::vector<std::uint64_t>{b.id, c.id}));
  ASSERT_EQ(second.size(), 2u);
  EXPECT_GT(second[0].id, first[1].id);  // the earlier rows are gone, not kept
  // Plain SQL sees soft-deleted rows as well. A count of 2 after two reports of two names
  // therefore means the first pair was really deleted; marking it as deleted would leave 4.
  EXPECT_EQ(Scalar("SELECT count(*) FROM device_links"), 2);

  ASSERT_TRUE(topology_.UpdateDeviceLinks(a.id, {"C"}));
  EXPECT_EQ(Targets(a.id), (std::vector<std::uint64_t>{c.id}));
  EXPECT_EQ(Scalar("SELECT count(*) FROM device_links"), 1);
}

TEST_F(TopologyLinksTest, EmptyListOrOnlyUnknownNamesRemoveTheLiveLinks) {
  const model::Device a = AddDevice("A");
  AddDevice("B");
  // The second report tests that names match exactly: "b" differs from B in case and "B " by a
  // trailing space, so neither finds the device.
  for (const std::vector<std::string>& report :
       {std::vector<std::string>{}, std::vector<std::string>{"nope", "b", "B "}}) {
    // Each round first makes a live link again. Otherwise the second report would find nothing to
    // remove and the check would pass without proving anything.
    ASSERT_TRUE(topology_.UpdateDeviceLinks(a.id, {"B"}));
    ASSERT_EQ(LiveLinks(a.id).size(), 1u);
    ASSERT_TRUE(topology_.UpdateDeviceLinks(a.id, report));
    EXPECT_TRUE(LiveLinks(a.id).empty());
  }
}

// An empty report on a device without live links changes nothing and is a
// read: it is answered while another writer holds the turn (this thread's
// own transaction, which a write from here would wait for until it fails).
TEST_F(TopologyLinksTest, AnEmptyReportThatChangesNothingDoesNotWaitForTheWriter) {
  const model::Device a = AddDevice("A");
  const model::Device b = AddDevice("B");
  ASSERT_TRUE(topology_.UpdateDeviceLinks(b.id, {"A"}));
  // Done before the transaction below begins, because this statement is itself a write. It marks
  // the one row in the table, B's link to A.
  Exec("UPDATE device_links SET deleted_at = '2026-01-01 00:00:00+00:00'");
  {
    auto writer = db::Tx::Begin(db_.pool());
    ASSERT_TRUE(writer);
    EXPECT_TRUE(topology_.UpdateDeviceLinks(a.id, {}));
    EXPECT_TRUE(topology_.UpdateDeviceLinks(b.id, {}));  // its one link is soft-deleted
    // No device has this id. An empty report for it has nothing to remove either, so it succeeds
    // without a write.
    EXPECT_TRUE(topology_.UpdateDeviceLinks(b.id + 100, {}));
    ASSERT_TRUE(writer->Commit());
  }
  // The soft-deleted row stays as it was.
  EXPECT_EQ(Scalar("SELECT count(*) FROM device_links WHERE deleted_at IS NOT NULL"), 1);
}

TEST_F(TopologyLinksTest, OtherSourcesAndLinksSoftDeletedElsewhereStayAsTheyAre) {
  const model::Device a = AddDevice("A");
  const model::Device b = AddDevice("B");
  ASSERT_TRUE(topology_.UpdateDeviceLinks(b.id, {"A"}));
  // Inserted directly with deleted_at already set, since a replacement by the service removes rows
  // outright and would not leave such a row behind.
  model::DeviceLink old;
  old.source_device_id = a.id;
  old.target_device_id = b.id;
  old.deleted_at = platform::Time::Now();
  ASSERT_TRUE(db::Insert(db_.pool(), old));

  ASSERT_TRUE(topology_.UpdateDeviceLinks(a.id, {"B"}));
  EXPECT_EQ(Targets(b.id), (std::vector<std::uint64_t>{a.id}));
  EXPECT_EQ(Scalar("SELECT count(*) FROM device_links WHERE deleted_at IS NOT NULL"), 1);
  // The three rows are B's link to A, the soft-deleted link from A to B, and the new live link
  // from A to B.
  EXPECT_EQ(Scalar("SELECT count(*) FROM device_links"), 3);
}

TEST_F(TopologyLinksTest, UnknownSourceLosesItsLinksAndGainsNone) {
  const model::Device a = AddDevice("A");
  const model::Device b = AddDevice("B");
  ASSERT_TRUE(topology_.UpdateDeviceLinks(a.id, {"B"}));
  ASSERT_TRUE(db::DeleteByID<model::Device>(db_.pool(), a.id));  // soft: the links stay
  // The source row no longer counts as known, but its old link is still live. The report succeeds,
  // removes that link and adds none, although B itself is a known neighbour.
  ASSERT_TRUE(topology_.UpdateDeviceLinks(a.id, {"B"}));
  EXPECT_TRUE(LiveLinks(a.id).empty());
  ASSERT_TRUE(topology_.UpdateDeviceLinks(4242, {"B"}));
  EXPECT_TRUE(LiveLinks(4242).empty());
  EXPECT_TRUE(LiveLinks(b.id).empty());
}

TEST_F(TopologyLinksTest, RefusedInsertUndoesTheWholeReplacement) {
  const model::Device a = AddDevice("A");
  const model::Device b = AddDevice("B");
  AddDevice("C");
  ASSERT_TRUE(topology_.UpdateDeviceLinks(a.id, {"B"}));
  // The trigger makes SQLite abort each insert into device_links from here on. C is a known
  // device, so the report does get as far as an insert.
  Exec(
      "CREATE TRIGGER refuse_links BEFORE INSERT ON device_links "
      "BEGIN SELECT RAISE(ABORT, 'links refused'); END;");
  auto done = topology_.UpdateDeviceLinks(a.id, {"C"});
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().message.find("links refused"), std::string::npos) << done.error().message;
  // The old link to B must be back, or never gone: removal and insertion share one transaction,
  // and the failed insert rolls back both.
  EXPECT_EQ(Targets(a.id), (std::vector<std::uint64_t>{b.id}));
}

TEST_F(TopologyLinksTest, ConcurrentReportsEachLeaveTheirOwnLinks) {
  constexpr int kDevices = 200;
  constexpr int kReporters = 20;  // each reports for every 20th device
  std::vector<model::Device> devices;
  for (int i = 0; i < kDevices; ++i) devices.push_back(AddDevice("N" + std::to_string(i)));
  std::atomic<int> failures = 0;
  std::vector<std::thread> reporters;
  for (int r = 0; r < kReporters; ++r) {
    reporters.emplace_back([&, r] {
      // Thread r takes devices r, r + 20, r + 40 and so on, ten in all. No two threads report for
      // the same source, so every expected result is fixed whatever the timing.
      for (int i = r; i < kDevices; i += kReporters) {
        // The neighbours form a ring: device 199 reports N0 and N1. For device 198 the report is
        // N199, then N0, so the expected order below is that of the report and not of the ids.
        const std::vector<std::string> neighbors = {"N" + std::to_string((i + 1) % kDevices),
                                                    "N" + std::to_string((i + 2) % kDevices)};
        if (!topology_.UpdateDeviceLinks(devices[i].id, neighbors)) ++failures;
      }
    });
  }
  for (auto& reporter : reporters) reporter.join();
  // The threads just count failures, and the check is made here once all of them are joined.
  EXPECT_EQ(failures, 0);
  for (int i = 0; i < kDevices; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Targets(devices[i].id),
              (std::vector<std::uint64_t>{devices[(i + 1) % kDevices].id,
                                          devices[(i + 2) % kDevices].id}));
  }
  EXPECT_EQ(Scalar("SELECT count(*) FROM device_links"), 2 * kDevices);
}

TEST_F(TopologyLinksTest, GraphDrawsTwoEdgesPerLinkBetweenOnlineDevices) {
  const model::Device a = AddDevice("A", "Online", 10);
  const model::Device b = AddDevice("B", "Online", 20);
  ASSERT_TRUE(topology_.UpdateDeviceLinks(a.id, {"B"}));
  const std::uint64_t link = LiveLinks(a.id).at(0).id;

  auto graph = topology_.GetTopologyGraph();
  ASSERT_TRUE(graph) << graph.error().message;
  const std::string as = std::to_string(a.id), bs = std::to_string(b.id);
  const std::string l = std::to_string(link);
  // Both edges come from one row. The edge id is made of the row id, the start, the end and 1 or
  // 2: row 7 between devices 1 and 2 would give link_7_1_2_1 and link_7_2_1_2. The snr is 11, the
  // value of A, on both edges, while rssi1, snr1, data_rate and distance are those of the device
  // where the edge starts: -70, 12, 10.5 and 110 for A, -60, 22, 20.5 and 120 for B.
  const std::string want =
      R"({"nodes":[{"id":")" + as + R"(","nodeId":"A","name":"device A","type":"radio",)"
      R"("status":"Online","ip":"127.0.0.20","board_type":"board_2.0_mesh",)"
      R"("signal_strength":0,"snr":11},)"
      R"({"id":")" + bs + R"(","nodeId":"B","name":"device B","type":"radio",)"
      R"("status":"Online","ip":"127.0.0.20","board_type":"board_2.0_mesh",)"
      R"("signal_strength":0,"snr":21}],)"
      R"("links":[{"id":"link_)" + l + "_" + as + "_" + bs + R"(_1","source":")" + as +
      R"(","target":")" + bs + R"(","signal_strength":0,"snr":11,"direction":"source_to_target",)"
      R"("rssi1":-70,"rssi2":0,"snr1":12,"snr2":0,"noise_level1":"Green","noise_level2":"",)"
      R"("airtime":6,"data_rate":10.5,"distance":110},)"
      R"({"id":"link_)" + l + "_" + bs + "_" + as + R"(_2","source":")" + bs + R"(","target":")" +
      as + R"(","signal_strength":0,"snr":11,"direction":"target_to_source",)"
      R"("rssi1":-60,"rssi2":0,"snr1":22,"snr2":0,"noise_level1":"Green","noise_level2":"",)"
      R"("airtime":6,"data_rate":20.5,"distance":120}]})";
  EXPECT_EQ(model::ToJson(*graph), want);
}

TEST_F(TopologyLinksTest, GraphLeavesOutLinksToDevicesThatAreNotOnline) {
  const model::Device a = AddDevice("A");
  const model::Device offline = AddDevice("OFF", "Offline");
  // The status must be exactly "Online"; this lower-case spelling keeps the device out of the
  // graph.
  const model::Device lower = AddDevice("LOW", "online");
  const model::Device gone = AddDevice("GONE");
  const model::Device b = AddDevice("B");
  ASSERT_TRUE(topology_.UpdateDeviceLinks(a.id, {"OFF", "LOW", "GONE", "A"}));
  ASSERT_TRUE(topology_.UpdateDeviceLinks(offline.id, {"A"}));
  ASSERT_TRUE(topology_.UpdateDeviceLinks(lower.id, {"A"}));
  // Deleted after the report so that the link row from A to it exists and has to be left out when
  // the graph is built.
  ASSERT_TRUE(db::DeleteByID<model::Device>(db_.pool(), gone.id));

  auto graph = topology_.GetTopologyGraph();
  ASSERT_TRUE(graph);
  std::vector<std::string> nodes;
  for (const auto& node : graph->nodes) nodes.push_back(node.node_id);
  EXPECT_EQ(nodes, (std::vector<std::string>{"A", "B"}));
  // Only the self-link of A is drawn, as two edges that start and end at A.
  ASSERT_EQ(graph->links.size(), 2u);
  for (const auto& edge : graph->links) {
    EXPECT_EQ(edge.source, std::to_string(a.id));
    EXPECT_EQ(edge.target, std::to_string(a.id));
  }
  EXPECT_EQ(graph->links[0].direction, "source_to_target");
  EXPECT_EQ(graph->links[1].direction, "target_to_source");
  (void)b;
}

TEST_F(TopologyLinksTest, GraphWithoutOnlineDevicesHasEmptyLists) {
  AddDevice("A", "Offline");
  auto graph = topology_.GetTopologyGraph();
  ASSERT_TRUE(graph);
  // Empty lists are written as [] and not as null, so a reader of the JSON finds both arrays in
  // any case.
  EXPECT_EQ(model::ToJson(*graph), R"({"nodes":[],"links":[]})");
}

TEST_F(TopologyLinksTest, GraphOfGivenDevicesDrawsOnlyLinksAmongThem) {
  const model::Device a = AddDevice("A");
  const model::Device b = AddDevice("B", "Offline");
  const model::Device c = AddDevice("C");
  ASSERT_TRUE(topology_.UpdateDeviceLinks(a.id, {"B", "C"}));
  ASSERT_TRUE(topology_.UpdateDeviceLinks(b.id, {"A"}));

  // Any set of devices, whatever their status, in the order given.
  auto graph = topology_.BuildGraphData({b, a});
  ASSERT_TRUE(graph);
  ASSERT_EQ(graph->nodes.size(), 2u);
  EXPECT_EQ(graph->nodes[0].node_id, "B");
  EXPECT_EQ(graph->nodes[1].node_id, "A");
  std::vector<std::string> edges;
  for (const auto& edge : graph->links) edges.push_back(edge.source + ">" + edge.target);
  const std::string as = std::to_string(a.id), bs = std::to_string(b.id);
  // Edges follow the link rows and not the order of the devices given: the link from A to B is
  // drawn first, in both directions, then the link from B to A. The link from A to C is missing
  // because C is not in the set.
  EXPECT_EQ(edges, (std::vector<std::string>{as + ">" + bs, bs + ">" + as, bs + ">" + as,
                                             as + ">" + bs}));

  // A member whose row is gone keeps its node but draws no edge.
  ASSERT_TRUE(db::DeleteByID<model::Device>(db_.pool(), b.id));
  // The copy of B held here is older than the deletion, which is why its node is still drawn. Of
  // the three links only A to C has both rows, and it gives the two edges.
  graph = topology_.BuildGraphData({b, a, c});
  ASSERT_TRUE(graph);
  EXPECT_EQ(graph->nodes.size(), 3u);
  ASSERT_EQ(graph->links.size(), 2u);
  EXPECT_EQ(graph->links[0].target, std::to_string(c.id));

  auto empty = topology_.BuildGraphData({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(model::ToJson(*empty), R"({"nodes":[],"links":[]})");
}

// Fetches pieces until Next returns false and joins them. The last piece arrives together with
// that false, so it is appended before the flag is looked at. The bound of 100000 turns a graph
// that never ends into a failed test instead of a hang.
std::string Written(GraphJson& graph, std::size_t budget) {
  std::string text;
  int pieces = 0;
  while (true) {
    std::string piece;
    const bool more = graph.Next(piece, budget);
    text += piece;
    ++pieces;
    if (!more) break;
    EXPECT_LT(pieces, 100000);
    if (pieces >= 100000) break;
  }
  return text;
}

TEST_F(TopologyLinksTest, GraphWrittenInPiecesIsTheTextOfTheGraphAtAnyPieceSize) {
  std::vector<model::Device> devices;
  for (int i = 0; i < 12; ++i) {
    // Every third name has characters that JSON writers may escape and a byte that is not valid
    // UTF-8, so both ways of writing must treat them alike. Devices 4 and 9 are offline, and the
    // radio values include negative numbers and fractions.
    devices.push_back(AddDevice("N" + std::to_string(i) + (i % 3 == 0 ? "<&>\xff" : ""),
                                i % 5 == 4 ? "Offline" : "Online", i * 1.25 - 3));
  }
  for (int i = 0; i < 12; ++i) {
    std::vector<std::string> neighbors;
    for (int j = 0; j < 12; ++j) {
      // Each device names the other 11, and device 7 names itself too. Among the ten online
      // devices that makes 10 * 9 + 1 = 91 links, or 182 edges, well above the 100 asked for
      // below.
      if (j != i || i == 7) neighbors.push_back(devices[j].node_id);
    }
    ASSERT_TRUE(topology_.UpdateDeviceLinks(devices[i].id, neighbors));
  }
  Exec("INSERT INTO groups (group_id, name) VALUES ('G', 'g');");
  // group_members refers to the numeric row id of the group and not to its group_id text 'G', so
  // the id is looked up first.
  const std::int64_t group = Scalar("SELECT id FROM groups WHERE group_id = 'G'");
  for (int i = 0; i < 12; i += 2) {
    Exec("INSERT INTO group_members (group_id, device_id) VALUES (" + std::to_string(group) + ", " +
         std::to_string(devices[i].id) + ");");
  }

  auto whole = topology_.GetTopologyGraph();
  ASSERT_TRUE(whole);
  ASSERT_GT(whole->links.size(), 100u);
  auto group_whole = topology_.GetTopologyGraphByGroup(group);
  ASSERT_TRUE(group_whole);
  ASSERT_GT(group_whole->links.size(), 10u);
  // A budget of 0 or 1 must still move forward on each call, 700 cuts the text at many places, and
  // 1 << 20 is more than the whole text needs.
  for (const std::size_t budget : {std::size_t{0}, std::size_t{1}, std::size_t{700},
                                   std::size_t{1} << 20}) {
    SCOPED_TRACE(budget);
    auto graph = topology_.GetTopologyGraphJson();
    ASSERT_TRUE(graph);
    EXPECT_EQ(Written(**graph, budget), model::ToJson(*whole));
    auto by_group = topology_.GetTopologyGraphByGroupJson(group);
    ASSERT_TRUE(by_group);
    EXPECT_EQ(Written(**by_group, budget), model::ToJson(*group_whole));
  }
  // A group that does not exist gives an empty graph and no error.
  auto none = topology_.GetTopologyGraphByGroupJson(group + 100);
  ASSERT_TRUE(none);
  EXPECT_EQ(Written(**none, 1), R"({"nodes":[],"links":[]})");
}

TEST(TopologyGraphPermitTest, GraphsBeyondTheBoundWaitForOneToBeDropped) {
  test::TempDatabase db;
  TopologyService topology(db.pool(), {.max_graph_builds = 1});
  auto first = topology.GetTopologyGraphJson();
  ASSERT_TRUE(first);
  // Has to run on another thread: with a bound of 1 the call blocks while `first` is held, and
  // only this thread can release it.
  auto second = std::async(std::launch::async, [&] { return topology.GetTopologyGraphJson(); });
  // The second waits while the first is held ...
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  first->reset();
  // ... and goes on once it is dropped.
  ASSERT_EQ(second.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // The graph returned here is a temporary, dropped at the end of this statement. That frees the
  // permit, without which the next call on this thread would block.
  EXPECT_TRUE(second.get());
  // A graph written to its end has given its permit back.
  auto third = topology.GetTopologyGraphJson();
  ASSERT_TRUE(third);
  std::string text;
  // The database is empty, so the text fits into one piece and the first Next already reports the
  // end. `third` stays alive from here on, which shows that finishing, and not just dropping,
  // frees the permit.
  EXPECT_FALSE((*third)->Next(text, 1 << 20));
  auto fourth = std::async(std::launch::async, [&] { return topology.GetTopologyGraphJson(); });
  ASSERT_EQ(fourth.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(fourth.get());
}

}  // namespace
}  // namespace velmora::service
