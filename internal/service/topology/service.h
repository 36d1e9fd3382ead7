// The topology: the measured neighbour links of devices and the graph drawn
// from them, and the topology nodes and links that the front end keeps. It
// holds the database handle and the bound on graphs built at once; nothing
// else, so instances differ only in that bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>
#include <vector>

#include "internal/base/result.h"
#include "internal/db/connection.h"
#include "internal/db/record_pages.h"
#include "internal/model/device.h"
#include "internal/model/topology.h"

namespace velmora::service {

struct TopologyOptions {
  // Graphs read and held at once; further requests wait for one to finish.
  std::size_t max_graph_builds = 2;
};

struct GraphRows;

// One of the graph builds a service allows at once, held from the first read
// until the graph's text is written.
class GraphPermit {
 public:
  explicit GraphPermit(std::shared_ptr<std::counting_semaphore<>> gate);  // waits for a turn
  ~GraphPermit();
  GraphPermit(const GraphPermit&) = delete;
  GraphPermit& operator=(const GraphPermit&) = delete;

 private:
  std::shared_ptr<std::counting_semaphore<>> gate_;
};

// A graph read in one snapshot and written as the JSON of GraphData piece by
// piece: it keeps the node devices and a few numbers per drawn link, never
// the whole text.
class GraphJson {
 public:
  explicit GraphJson(std::unique_ptr<GraphRows> rows);
  ~GraphJson();
  GraphJson(const GraphJson&) = delete;
  GraphJson& operator=(const GraphJson&) = delete;

  // Appends the next part of the text to `out`, stopping at the first record
  // boundary past `budget` bytes; false once the text is complete (the last
  // part is then in `out`), after which the rows and the permit are released.
  bool Next(std::string& out, std::size_t budget);

 private:
  enum class Phase { kStart, kNodes, kLinks, kDone };
  std::unique_ptr<GraphRows> rows_;
  Phase phase_ = Phase::kStart;
  std::size_t at_ = 0;
};

class TopologyService {
 public:
  explicit TopologyService(db::Pool& db, TopologyOptions options = {});

  // Device links.

  // Replaces the live links of the source device, all or nothing, by one link
  // to each listed node id that names a live device (unknown texts are
  // skipped, a neighbour listed twice gives one link). Each new link copies
  // the source device's radio values; a source device that does not exist
  // loses its live links and gains none. The replaced rows are deleted for
  // good, so the table holds the devices' live links and nothing piles up.
  [[nodiscard]] Result<> UpdateDeviceLinks(std::uint64_t source_device_id,
                                           const std::vector<std::string>& neighbor_node_ids) const;

  // Device graph.

  // The graph of every live device whose status is exactly "Online".
  Result<model::GraphData> GetTopologyGraph() const;
  // The graph of the members of one group (the group's numeric id) whose
  // status is exactly "Online"; a group without such members, or without a
  // group row, gives an empty graph.
  Result<model::GraphData> GetTopologyGraphByGroup(std::uint64_t group_id) const;
  // The same two graphs, read once (the devices in one query, the links in
  // another, in one snapshot) and written as their JSON text piece by piece.
  Result<std::unique_ptr<GraphJson>> GetTopologyGraphJson() const;
  Result<std::unique_ptr<GraphJson>> GetTopologyGraphByGroupJson(std::uint64_t group_id) const;
  // The graph of the given devices: one node each, in the given order, and
  // two edges for every live link whose ends are both among them, in storage
  // order. Edge values come from the devices table as it is now; a link whose
  // end device is no longer there is left out.
  Result<model::GraphData> BuildGraphData(const std::vector<model::Device>& devices) const;

  // Topology nodes and links. Updates and deletions of an id without a row
  // change nothing and succeed.

  // Every node, then every link, in storage order.
  Result<model::TopologyData> GetTopologyData() const;
  // The JSON of the next page of the nodes, or of the links, as
  // GetTopologyData lists them; the cursor says where the list stands.
  [[nodiscard]] Result<> AppendTopologyNodesJsonPage(std::string& out,
                                                     db::PageCursor& cursor) const;
  [[nodiscard]] Result<> AppendTopologyLinksJsonPage(std::string& out,
                                                     db::PageCursor& cursor) const;
  [[nodiscard]] Result<> UpdateNodePosition(std::uint64_t node_id, double x, double y) const;
  [[nodiscard]] Result<> UpdateNodeSignalStrength(std::uint64_t node_id, double strength) const;
  [[nodiscard]] Result<> UpdateNodeSNR(std::uint64_t node_id, double snr) const;
  [[nodiscard]] Result<> UpdateLinkSignalStrength(std::uint64_t link_id, double strength) const;
  [[nodiscard]] Result<> UpdateLinkSNR(std::uint64_t link_id, double snr) const;
  // Inserts the record as given (a non-zero id is kept, a taken one fails);
  // zero times become now. The record then holds its stored id and times.
  [[nodiscard]] Result<> AddNode(model::TopologyNode& node) const;
  [[nodiscard]] Result<> AddLink(model::TopologyLink& link) const;
  // Deletes the node and every link that starts or ends at it, all or nothing.
  [[nodiscard]] Result<> RemoveNode(std::uint64_t node_id) const;
  [[nodiscard]] Result<> RemoveLink(std::uint64_t link_id) const;

 private:
  // The online devices, of one group when given, with their links.
  Result<std::unique_ptr<GraphRows>> ReadOnlineGraph(std::optional<std::uint64_t> group_id) const;

  db::Pool& db_;
  std::shared_ptr<std::counting_semaphore<>> graph_gate_;
};

}  // namespace velmora::service
