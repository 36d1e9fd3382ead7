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
struct Link : record::Model {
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

}  // namespace velmora::model

namespace velmora {

template <>
struct record::Schema<model::Link> {
  using R = model::Link;
  static constexpr std::string_view kTable = "";  // JSON only
  static constexpr auto kFields = Fields(
      ModelFields<R>(),
      std::to_array<Field<R>>({
          {&R::source_node_id, "", "source_node_id", "text"},
          {&R::target_node_id, "", "target_node_id", "text"},
          {&R::signal_strength, "", "signal_strength", "real"},
          {&R::distance, "", "distance", "real"},
          {&R::status, "", "status", "text"},
          {&R::last_updated, "", "last_updated", "datetime"},
      }));
};

template <>
struct record::Schema<model::Topology> {
  using R = model::Topology;
  static constexpr std::string_view kTable = "topologies";
  static constexpr auto kFields = std::to_array<Field<R>>({
      {&R::id, "id", "ID", "integer", kPrimaryKey | kBaseColumn},
      {&R::created_at, "created_at", "CreatedAt", "datetime", kCreateTime | kBaseColumn},
      {&R::base_updated_at, "", "UpdatedAt", "datetime"},
      {&R::deleted_at, "deleted_at", "DeletedAt", "datetime",
       kIndex | kSoftDelete | kBaseColumn},
      {&R::name, "name", "name", "text", kNotNull},
      {&R::description, "description", "description", "text"},
      {&R::updated_at, "updated_at", "updated_at", "datetime", kUpdateTime | kBaseColumn},
  });
};

template <>
struct record::Schema<model::TopologyNode> {
  using R = model::TopologyNode;
  static constexpr std::string_view kTable = "topology_nodes";
  static constexpr std::string_view kRecord = "R";  // bound by its creation route
  static constexpr auto kFields = std::to_array<Field<R>>({
      {&R::id, "id", "id", "integer", kPrimaryKey},
      {&R::device_id, "device_id", "device_id", "integer", kNotNull},
      {&R::name, "name", "name", "text", kNotNull},
      {&R::type, "type", "type", "text", kNotNull},
      {&R::status, "status", "status", "text", kNotNull},
      {&R::signal_strength, "signal_strength", "signal_strength", "real"},
      {&R::snr, "snr", "snr", "real"},
      {&R::x, "x", "x", "real"},
      {&R::y, "y", "y", "real"},
      {&R::created_at, "created_at", "created_at", "datetime", kCreateTime},
      {&R::updated_at, "updated_at", "updated_at", "datetime", kUpdateTime},
  });
};

template <>
struct record::Schema<model::TopologyLink> {
  using R = model::TopologyLink;
  static constexpr std::string_view kTable = "topology_links";
  static constexpr std::string_view kRecord = "R";  // bound by its creation route
  static constexpr auto kFields = std::to_array<Field<R>>({
      {&R::id, "id", "id", "integer", kPrimaryKey},
      {&R::source_id, "source_id", "source_id", "integer", kNotNull},
      {&R::target_id, "target_id", "target_id", "integer", kNotNull},
      {&R::signal_strength, "signal_strength", "signal_strength", "real"},
      {&R::snr, "snr", "snr", "real"},
      {&R::created_at, "created_at", "created_at", "datetime", kCreateTime},
      {&R::updated_at, "updated_at", "updated_at", "datetime", kUpdateTime},
  });
};

template <>
struct record::Schema<model::GraphNode> {
  using R = model::GraphNode;
  static constexpr std::string_view kTable = "";  // JSON only
  static constexpr auto kFields = std::to_array<Field<R>>({
      {&R::id, "", "id", "text"},
      {&R::node_id, "", "nodeId", "text"},
      {&R::name, "", "name", "text"},
      {&R::type, "", "type", "text"},
      {&R::status, "", "status", "text"},
      {&R::ip, "", "ip", "text"},
      {&R::board_type, "", "board_type", "text"},
      {&R::signal_strength, "", "signal_strength", "real"},
      {&R::snr, "", "snr", "real"},
      {&R::parent_id, "", "parent_id", "integer", kOmitEmpty},
  });
};

template <>
struct record::Schema<model::GraphLink> {
  using R = model::GraphLink;
  static constexpr std::string_view kTable = "";  // JSON only
  static constexpr auto kFields = std::to_array<Field<R>>({
      {&R::id, "", "id", "text"},
      {&R::source, "", "source", "text"},
      {&R::target, "", "target", "text"},
      {&R::signal_strength, "", "signal_strength", "real"},
      {&R::snr, "", "snr", "real"},
      {&R::direction, "", "direction", "text"},
      {&R::rssi1, "", "rssi1", "real"},
      {&R::rssi2, "", "rssi2", "real"},
      {&R::snr1, "", "snr1", "real"},
      {&R::snr2, "", "snr2", "real"},
      {&R::noise_level1, "", "noise_level1", "text"},
      {&R::noise_level2, "", "noise_level2", "text"},
      {&R::airtime, "", "airtime", "integer"},
      {&R::data_rate, "", "data_rate", "real"},
      {&R::distance, "", "distance", "integer"},
  });
};

}  // namespace velmora

// Instantiated once, in topology.cpp.
VELMORA_RECORD(extern, ::velmora::model::Topology)
VELMORA_RECORD(extern, ::velmora::model::TopologyNode)
VELMORA_RECORD(extern, ::velmora::model::TopologyLink)
VELMORA_RECORD_JSON(extern, ::velmora::model::Link)
VELMORA_RECORD_JSON(extern, ::velmora::model::GraphNode)
VELMORA_RECORD_JSON(extern, ::velmora::model::GraphLink)
