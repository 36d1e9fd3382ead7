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
  static constexpr auto kFields = Fields<R>(
      ModelFields<R>(),
      VELMORA_KEY(&R::source_node_id),
      VELMORA_KEY(&R::target_node_id),
      VELMORA_KEY(&R::signal_strength),
      VELMORA_KEY(&R::distance),
      VELMORA_KEY(&R::status),
      VELMORA_KEY(&R::last_updated));
};

template <>
struct record::Schema<model::Topology> {
  using R = model::Topology;
  static constexpr std::string_view kTable = "topologies";
  static constexpr auto kFields = Fields<R>(
      Column{&R::id, "id", "integer", kPrimaryKey | kBaseColumn}.As("ID"),
      Column{&R::created_at, "created_at", "datetime", kCreateTime | kBaseColumn}.As("CreatedAt"),
      Key{&R::base_updated_at, "UpdatedAt"},
      Column{&R::deleted_at, "deleted_at", "datetime", kIndex | kSoftDelete | kBaseColumn}
          .As("DeletedAt"),
      Column{&R::name, "name", "text", kNotNull},
      Column{&R::description, "description", "text"},
      Column{&R::updated_at, "updated_at", "datetime", kUpdateTime | kBaseColumn});
};

template <>
struct record::Schema<model::TopologyNode> {
  using R = model::TopologyNode;
  static constexpr std::string_view kTable = "topology_nodes";
  static constexpr std::string_view kRecord = "TopologyNode";  // bound by its creation route
  static constexpr auto kFields = Fields<R>(
      Column{&R::id, "id", "integer", kPrimaryKey},
      Column{&R::device_id, "device_id", "integer", kNotNull},
      Column{&R::name, "name", "text", kNotNull},
      Column{&R::type, "type", "text", kNotNull},
      Column{&R::status, "status", "text", kNotNull},
      Column{&R::signal_strength, "signal_strength", "real"},
      Column{&R::snr, "snr", "real"},
      Column{&R::x, "x", "real"},
      Column{&R::y, "y", "real"},
      Column{&R::created_at, "created_at", "datetime", kCreateTime},
      Column{&R::updated_at, "updated_at", "datetime", kUpdateTime});
};

template <>
struct record::Schema<model::TopologyLink> {
  using R = model::TopologyLink;
  static constexpr std::string_view kTable = "topology_links";
  static constexpr std::string_view kRecord = "TopologyLink";  // bound by its creation route
  static constexpr auto kFields = Fields<R>(
      Column{&R::id, "id", "integer", kPrimaryKey},
      Column{&R::source_id, "source_id", "integer", kNotNull},
      Column{&R::target_id, "target_id", "integer", kNotNull},
      Column{&R::signal_strength, "signal_strength", "real"},
      Column{&R::snr, "snr", "real"},
      Column{&R::created_at, "created_at", "datetime", kCreateTime},
      Column{&R::updated_at, "updated_at", "datetime", kUpdateTime});
};

template <>
struct record::Schema<model::GraphNode> {
  using R = model::GraphNode;
  static constexpr auto kFields = Fields<R>(
      VELMORA_KEY(&R::id),
      Key{&R::node_id, "nodeId"},
      VELMORA_KEY(&R::name),
      VELMORA_KEY(&R::type),
      VELMORA_KEY(&R::status),
      VELMORA_KEY(&R::ip),
      VELMORA_KEY(&R::board_type),
      VELMORA_KEY(&R::signal_strength),
      VELMORA_KEY(&R::snr),
      VELMORA_KEY(&R::parent_id, kOmitEmpty));
};

template <>
struct record::Schema<model::GraphLink> {
  using R = model::GraphLink;
  static constexpr auto kFields = Fields<R>(
      VELMORA_KEY(&R::id),
      VELMORA_KEY(&R::source),
      VELMORA_KEY(&R::target),
      VELMORA_KEY(&R::signal_strength),
      VELMORA_KEY(&R::snr),
      VELMORA_KEY(&R::direction),
      VELMORA_KEY(&R::rssi1),
      VELMORA_KEY(&R::rssi2),
      VELMORA_KEY(&R::snr1),
      VELMORA_KEY(&R::snr2),
      VELMORA_KEY(&R::noise_level1),
      VELMORA_KEY(&R::noise_level2),
      VELMORA_KEY(&R::airtime),
      VELMORA_KEY(&R::data_rate),
      VELMORA_KEY(&R::distance));
};

}  // namespace velmora

// Instantiated once, in topology.cpp.
VELMORA_RECORD(extern, ::velmora::model::Topology)
VELMORA_RECORD(extern, ::velmora::model::TopologyNode)
VELMORA_RECORD(extern, ::velmora::model::TopologyLink)
VELMORA_RECORD_JSON(extern, ::velmora::model::Link)
VELMORA_RECORD_JSON(extern, ::velmora::model::GraphNode)
VELMORA_RECORD_JSON(extern, ::velmora::model::GraphLink)
