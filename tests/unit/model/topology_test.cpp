/*
 * Compares the JSON of graph nodes, links and their containers with exact text, without a
 * database. Fields left out of the initializers show their defaults, and the full graph is put
 * together from the texts of its parts.
 */
#include "internal/model/topology.h"

#include <gtest/gtest.h>

#include "internal/record/record_json.h"

namespace velmora::model {
namespace {

TEST(TopologyJsonTest, ListsAreAlwaysWritten) {
  const GraphNode node{.id = "3", .node_id = "n3", .name = "Radio", .status = "Online"};
  // `source` and `target` name the `id` of a node, here "3", and not its `node_id` "n3".
  const GraphLink link{.id = "link_7_3_5_1", .source = "3", .target = "5",
                       .direction = "source_to_target"};
  const std::string node_json =
      R"({"id":"3","nodeId":"n3","name":"Radio","type":"","status":"Online","ip":"",)"
      R"("board_type":"","signal_strength":0,"snr":0})";
  // An unset parent_id is left out, while a parent_id of 0 is written, so 0 doesn't mean "no
  // parent". Empty lists are written as [], unlike the members of a group, which become null.
  const struct {
    std::string name;
    std::string json;
    std::string expected;
  } kCases[] = {
      {"empty graph", ToJson(GraphData{}), R"({"nodes":[],"links":[]})"},
      {"empty topology", ToJson(TopologyData{}), R"({"nodes":[],"links":[]})"},
      {"node without parent", record::ToJson(node), node_json},
      {"node with parent", record::ToJson(GraphNode{.id = "3", .parent_id = 0}),
       R"({"id":"3","nodeId":"","name":"","type":"","status":"","ip":"","board_type":"",)"
       R"("signal_strength":0,"snr":0,"parent_id":0})"},
      {"graph", ToJson(GraphData{.nodes = {node}, .links = {link}}),
       R"({"nodes":[)" + node_json + R"(],"links":[)" + record::ToJson(link) + "]}"},
      {"link",
       record::ToJson(link),
       R"({"id":"link_7_3_5_1","source":"3","target":"5","signal_strength":0,"snr":0,)"
       R"("direction":"source_to_target","rssi1":0,"rssi2":0,"snr1":0,"snr2":0,)"
       R"("noise_level1":"","noise_level2":"","airtime":0,"data_rate":0,"distance":0})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.json, c.expected);
  }
}

}  // namespace
}  // namespace velmora::model
