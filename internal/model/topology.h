// Topology records: the stored topology, its drawn nodes and links, and the
// reply shapes of the topology views and of the device graph.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/db/record.h"
#include "internal/model/node_inventory.h"
#include "internal/record/schema.h"

namespace velmora::model {

// A link between two nodes; it exists only inside a Topology.
struct Link : Model {
  std::string source_node_id = {};
  std::string target_node_id = {};
  double signal_strength = 0;
  double distance = 0;
  std::string status = {};
  platform::Time last_updated = {};
};

// A named topology: common base with its own update time in updated_at (the
// base's "UpdatedAt" stays zero). No operation reads or writes topologies;
// the node and link lists are never stored and no reply carries a topology.
struct Topology {
  std::uint64_t id = 0;
  platform::Time created_at = {};
  platform::Time base_updated_at = {};  // never set
  std::optional<platform::Time> deleted_at = {};
  std::string name = {};
  std::string description = {};
  std::vector<Node> nodes = {};
  std::vector<Link> links = {};
  platform::Time updated_at = {};
};

// A node drawn in the topology view.
struct TopologyNode {
  std::uint64_t id = 0;
  std::uint64_t device_id = 0;
  std::string name = {};
  std::string type = {};
  std::string status = {};
  double signal_strength = 0;
  double snr = 0;
  double x = 0;
  double y = 0;
  platform::Time created_at = {};
  platform::Time updated_at = {};
};

// A link between two topology nodes (their ids).
struct TopologyLink {
  std::uint64_t id = 0;
  std::uint64_t source_id = 0;
  std::uint64_t target_id = 0;
  double signal_strength = 0;
  double snr = 0;
  platform::Time created_at = {};
  platform::Time updated_at = {};
};

// One device as a node of the device graph.
struct GraphNode {
  std::string id = {};       // the device's id in decimal
  std::string node_id = {};  // JSON "nodeId"
  std::string name = {};
  std::string type = {};
  std::string status = {};
  std::string ip = {};
  std::string board_type = {};
  double signal_strength = 0;
  double snr = 0;
  std::optional<std::uint64_t> parent_id = {};  // left out of JSON when absent
};

// One direction of a device link in the device graph.
struct GraphLink {
  std::string id = {};
  std::string source = {};  // decimal device ids
  std::string target = {};
  double signal_strength = 0;
  double snr = 0;
  std::string direction = {};  // "source_to_target" or "target_to_source"
  double rssi1 = 0;
  double rssi2 = 0;
  double snr1 = 0;
  double snr2 = 0;
  std::string noise_level1 = {};
  std::string noise_level2 = {};
  std::int64_t airtime = 0;
  double data_rate = 0;
  std::int64_t distance = 0;
};

// Reply shapes; both lists are always written, [] when empty.
struct TopologyData {
  std::vector<TopologyNode> nodes = {};
  std::vector<TopologyLink> links = {};
};

struct GraphData {
  std::vector<GraphNode> nodes = {};
  std::vector<GraphLink> links = {};
};

std::string ToJson(const TopologyData& data);
std::string ToJson(const GraphData& data);

template <>
struct Schema<Link> {
  static constexpr std::string_view kTable = "";  // JSON only
  static constexpr auto kFields = Fields(
      ModelFields<Link>(),
      std::to_array<Field<Link>>({
          {&Link::source_node_id, "", "source_node_id", "text"},
          {&Link::target_node_id, "", "target_node_id", "text"},
          {&Link::signal_strength, "", "signal_strength", "real"},
          {&Link::distance, "", "distance", "real"},
          {&Link::status, "", "status", "text"},
          {&Link::last_updated, "", "last_updated", "datetime"},
      }));
};

template <>
struct Schema<Topology> {
  static constexpr std::string_view kTable = "topologies";
  static constexpr auto kFields = std::to_array<Field<Topology>>({
      {&Topology::id, "id", "ID", "integer", kPrimaryKey | kBaseColumn},
      {&Topology::created_at, "created_at", "CreatedAt", "datetime", kCreateTime | kBaseColumn},
      {&Topology::base_updated_at, "", "UpdatedAt", "datetime"},
      {&Topology::deleted_at, "deleted_at", "DeletedAt", "datetime",
       kIndex | kSoftDelete | kBaseColumn},
      {&Topology::name, "name", "name", "text", kNotNull},
      {&Topology::description, "description", "description", "text"},
      {&Topology::updated_at, "updated_at", "updated_at", "datetime", kUpdateTime | kBaseColumn},
  });
};

template <>
struct Schema<TopologyNode> {
  static constexpr std::string_view kTable = "topology_nodes";
  static constexpr std::string_view kRecord = "TopologyNode";  // bound by its creation route
  static constexpr auto kFields = std::to_array<Field<TopologyNode>>({
      {&TopologyNode::id, "id", "id", "integer", kPrimaryKey},
      {&TopologyNode::device_id, "device_id", "device_id", "integer", kNotNull},
      {&TopologyNode::name, "name", "name", "text", kNotNull},
      {&TopologyNode::type, "type", "type", "text", kNotNull},
      {&TopologyNode::status, "status", "status", "text", kNotNull},
      {&TopologyNode::signal_strength, "signal_strength", "signal_strength", "real"},
      {&TopologyNode::snr, "snr", "snr", "real"},
      {&TopologyNode::x, "x", "x", "real"},
      {&TopologyNode::y, "y", "y", "real"},
      {&TopologyNode::created_at, "created_at", "created_at", "datetime", kCreateTime},
      {&TopologyNode::updated_at, "updated_at", "updated_at", "datetime", kUpdateTime},
  });
};

template <>
struct Schema<TopologyLink> {
  static constexpr std::string_view kTable = "topology_links";
  static constexpr std::string_view kRecord = "TopologyLink";  // bound by its creation route
  static constexpr auto kFields = std::to_array<Field<TopologyLink>>({
      {&TopologyLink::id, "id", "id", "integer", kPrimaryKey},
      {&TopologyLink::source_id, "source_id", "source_id", "integer", kNotNull},
      {&TopologyLink::target_id, "target_id", "target_id", "integer", kNotNull},
      {&TopologyLink::signal_strength, "signal_strength", "signal_strength", "real"},
      {&TopologyLink::snr, "snr", "snr", "real"},
      {&TopologyLink::created_at, "created_at", "created_at", "datetime", kCreateTime},
      {&TopologyLink::updated_at, "updated_at", "updated_at", "datetime", kUpdateTime},
  });
};

template <>
struct Schema<GraphNode> {
  static constexpr std::string_view kTable = "";  // JSON only
  static constexpr auto kFields = std::to_array<Field<GraphNode>>({
      {&GraphNode::id, "", "id", "text"},
      {&GraphNode::node_id, "", "nodeId", "text"},
      {&GraphNode::name, "", "name", "text"},
      {&GraphNode::type, "", "type", "text"},
      {&GraphNode::status, "", "status", "text"},
      {&GraphNode::ip, "", "ip", "text"},
      {&GraphNode::board_type, "", "board_type", "text"},
      {&GraphNode::signal_strength, "", "signal_strength", "real"},
      {&GraphNode::snr, "", "snr", "real"},
      {&GraphNode::parent_id, "", "parent_id", "integer", kOmitEmpty},
  });
};

template <>
struct Schema<GraphLink> {
  static constexpr std::string_view kTable = "";  // JSON only
  static constexpr auto kFields = std::to_array<Field<GraphLink>>({
      {&GraphLink::id, "", "id", "text"},
      {&GraphLink::source, "", "source", "text"},
      {&GraphLink::target, "", "target", "text"},
      {&GraphLink::signal_strength, "", "signal_strength", "real"},
      {&GraphLink::snr, "", "snr", "real"},
      {&GraphLink::direction, "", "direction", "text"},
      {&GraphLink::rssi1, "", "rssi1", "real"},
      {&GraphLink::rssi2, "", "rssi2", "real"},
      {&GraphLink::snr1, "", "snr1", "real"},
      {&GraphLink::snr2, "", "snr2", "real"},
      {&GraphLink::noise_level1, "", "noise_level1", "text"},
      {&GraphLink::noise_level2, "", "noise_level2", "text"},
      {&GraphLink::airtime, "", "airtime", "integer"},
      {&GraphLink::data_rate, "", "data_rate", "real"},
      {&GraphLink::distance, "", "distance", "integer"},
  });
};

}  // namespace velmora::model

// Instantiated once, in topology.cpp.
VELMORA_RECORD(extern, ::velmora::model::Topology)
VELMORA_RECORD(extern, ::velmora::model::TopologyNode)
VELMORA_RECORD(extern, ::velmora::model::TopologyLink)
VELMORA_RECORD_JSON(extern, ::velmora::model::Link)
VELMORA_RECORD_JSON(extern, ::velmora::model::GraphNode)
VELMORA_RECORD_JSON(extern, ::velmora::model::GraphLink)
