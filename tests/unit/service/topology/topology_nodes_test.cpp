/*
 * Checks the stored topology, a table of nodes and a table of links that callers fill and change
 * row by row. Tests add rows through the service, change or remove them by id, and read both
 * tables back with GetTopologyData. A link's ends are plain numbers that need not name an existing
 * node. Updating or removing an id that is not there counts as success, while a refused statement
 * comes back as an error and leaves the data as it was.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/db/record.h"
#include "internal/model/topology.h"
#include "internal/service/topology/service.h"
#include "tests/support/temp_database.h"

namespace velmora::service {
namespace {

class TopologyNodesTest : public ::testing::Test {
 protected:
  // The service writes the new id and the creation time into `node`, so the copy returned can be
  // used to address the row.
  model::TopologyNode AddNode(std::string name) {
    model::TopologyNode node;
    node.name = std::move(name);
    EXPECT_TRUE(topology_.AddNode(node));
    return node;
  }

  // Succeeds for ends that name no node, which the removal test relies on.
  model::TopologyLink AddLink(std::uint64_t source, std::uint64_t target) {
    model::TopologyLink link;
    link.source_id = source;
    link.target_id = target;
    EXPECT_TRUE(topology_.AddLink(link));
    return link;
  }

  std::vector<std::uint64_t> LinkIDs() {
    auto data = topology_.GetTopologyData();
    EXPECT_TRUE(data);
    std::vector<std::uint64_t> ids;
    for (const auto& link : data->links) ids.push_back(link.id);
    return ids;
  }

  // Goes around the service; used to install a trigger that makes a later deletion fail.
  void Exec(const std::string& sql) {
    auto conn = db_.pool().Acquire();
    ASSERT_TRUE(conn);
    auto done = (**conn).ExecScript(sql);
    ASSERT_TRUE(done) << done.error().message;
  }

  test::TempDatabase db_;
  TopologyService topology_{db_.pool()};
};

TEST_F(TopologyNodesTest, UpdatesSetTheirColumnAndIgnoreMissingRows) {
  const model::TopologyNode node = AddNode("n");
  const model::TopologyLink link = AddLink(node.id, node.id);
  // The numbers differ from call to call, so a value written to the wrong column would show. All
  // of them are exact in binary, which allows comparing with EXPECT_EQ.
  ASSERT_TRUE(topology_.UpdateNodePosition(node.id, -1, 2.5));
  ASSERT_TRUE(topology_.UpdateNodeSignalStrength(node.id, -0.25));
  ASSERT_TRUE(topology_.UpdateNodeSNR(node.id, 17.5));
  ASSERT_TRUE(topology_.UpdateLinkSignalStrength(link.id, 0.75));
  ASSERT_TRUE(topology_.UpdateLinkSNR(link.id, -3));
  // Each table holds one row, so both ids lie past it. Every update is tried with both, and all
  // must succeed.
  for (const std::uint64_t missing : {node.id + 100, link.id + 100}) {
    EXPECT_TRUE(topology_.UpdateNodePosition(missing, 1, 1));
    EXPECT_TRUE(topology_.UpdateNodeSignalStrength(missing, 1));
    EXPECT_TRUE(topology_.UpdateNodeSNR(missing, 1));
    EXPECT_TRUE(topology_.UpdateLinkSignalStrength(missing, 1));
    EXPECT_TRUE(topology_.UpdateLinkSNR(missing, 1));
  }

  auto data = topology_.GetTopologyData();
  ASSERT_TRUE(data);
  // Still one row in each table, with the first values: the updates of missing ids neither
  // inserted a row nor touched the existing one.
  ASSERT_EQ(data->nodes.size(), 1u);
  ASSERT_EQ(data->links.size(), 1u);
  const model::TopologyNode& stored = data->nodes[0];
  EXPECT_EQ(stored.x, -1);
  EXPECT_EQ(stored.y, 2.5);
  EXPECT_EQ(stored.signal_strength, -0.25);
  EXPECT_EQ(stored.snr, 17.5);
  // Not strictly greater, because the clock may show the same time for the insert and the update.
  EXPECT_GE(stored.updated_at, node.updated_at);
  EXPECT_EQ(data->links[0].signal_strength, 0.75);
  EXPECT_EQ(data->links[0].snr, -3);
}

// An update of a row that is not there is a read: it is answered while
// another writer holds the turn (this thread's own transaction, which a
// write from here would wait for until it fails).
TEST_F(TopologyNodesTest, UpdatesOfMissingRowsDoNotWaitForTheWriter) {
  const model::TopologyNode node = AddNode("n");
  const model::TopologyLink link = AddLink(node.id, node.id);
  // Begun after the rows are added, since adding is a write and would itself have to wait for this
  // transaction.
  auto writer = db::Tx::Begin(db_.pool());
  ASSERT_TRUE(writer);
  for (const std::uint64_t missing : {node.id + 100, link.id + 100}) {
    EXPECT_TRUE(topology_.UpdateNodePosition(missing, 1, 1));
    EXPECT_TRUE(topology_.UpdateNodeSignalStrength(missing, 1));
    EXPECT_TRUE(topology_.UpdateNodeSNR(missing, 1));
    EXPECT_TRUE(topology_.UpdateLinkSignalStrength(missing, 1));
    EXPECT_TRUE(topology_.UpdateLinkSNR(missing, 1));
  }
  ASSERT_TRUE(writer->Commit());
}

TEST_F(TopologyNodesTest, AddKeepsAGivenIDAndRefusesATakenOne) {
  model::TopologyNode node;
  node.id = 42;
  ASSERT_TRUE(topology_.AddNode(node));
  EXPECT_EQ(node.id, 42u);
  EXPECT_FALSE(node.created_at.IsZero());
  model::TopologyNode again;
  again.id = 42;
  EXPECT_FALSE(topology_.AddNode(again));
  const model::TopologyNode next = AddNode("next");
  // The next id follows the highest one in use, so a given id of 42 moves the numbering on to 43.
  EXPECT_EQ(next.id, 43u);
}

TEST_F(TopologyNodesTest, RemoveNodeTakesExactlyTheLinksAtIt) {
  const model::TopologyNode a = AddNode("a");
  const model::TopologyNode b = AddNode("b");
  const model::TopologyNode c = AddNode("c");
  // The node to be removed is the source of one link and the target of the next, so both columns
  // have to be searched.
  AddLink(a.id, b.id);
  AddLink(c.id, a.id);
  const model::TopologyLink kept = AddLink(b.id, c.id);
  // A removal that swept out every link with a missing end would take this one as well. It must
  // stay, since it does not touch the removed node.
  const model::TopologyLink loose = AddLink(900, 901);  // names no node
  ASSERT_TRUE(topology_.RemoveNode(a.id));
  EXPECT_EQ(LinkIDs(), (std::vector<std::uint64_t>{kept.id, loose.id}));
  auto data = topology_.GetTopologyData();
  ASSERT_TRUE(data);
  EXPECT_EQ(data->nodes.size(), 2u);

  ASSERT_TRUE(topology_.RemoveLink(kept.id));
  EXPECT_EQ(LinkIDs(), (std::vector<std::uint64_t>{loose.id}));
  data = topology_.GetTopologyData();
  // Removing a link leaves the nodes at its ends in place.
  EXPECT_EQ(data->nodes.size(), 2u);
  EXPECT_TRUE(topology_.RemoveNode(999));
  EXPECT_TRUE(topology_.RemoveLink(999));
}

TEST_F(TopologyNodesTest, RefusedNodeDeletionKeepsItsLinks) {
  const model::TopologyNode a = AddNode("a");
  const model::TopologyNode b = AddNode("b");
  const model::TopologyLink link = AddLink(a.id, b.id);
  // The trigger makes SQLite abort each deletion of a node but leaves deletions of links alone, so
  // the removal can fail halfway.
  Exec(
      "CREATE TRIGGER keep_nodes BEFORE DELETE ON topology_nodes "
      "BEGIN SELECT RAISE(ABORT, 'nodes stay'); END;");
  auto removed = topology_.RemoveNode(a.id);
  ASSERT_FALSE(removed);
  EXPECT_NE(removed.error().message.find("nodes stay"), std::string::npos);
  // The link is still there because its deletion and that of the node succeed or fail as one.
  EXPECT_EQ(LinkIDs(), (std::vector<std::uint64_t>{link.id}));
}

TEST_F(TopologyNodesTest, EmptyTablesGiveEmptyLists) {
  auto data = topology_.GetTopologyData();
  ASSERT_TRUE(data);
  EXPECT_EQ(model::ToJson(*data), R"({"nodes":[],"links":[]})");
}

}  // namespace
}  // namespace velmora::service
