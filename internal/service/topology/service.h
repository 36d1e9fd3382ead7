// The topology: the measured neighbour links of devices and the graph drawn
// from them, and the topology nodes and links that the front end keeps. It
// holds nothing but the database handle, so any number of instances behave as
// one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "internal/db/connection.h"
#include "internal/model/device.h"
#include "internal/model/topology.h"
#include "internal/platform/result.h"

namespace velmora::service {

class TopologyService {
 public:
  explicit TopologyService(db::Pool& db) : db_(db) {}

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
  // The graph of the given devices: one node each, in the given order, and
  // two edges for every live link whose ends are both among them, in storage
  // order. Edge values come from the devices table as it is now; a link whose
  // end device is no longer there is left out.
  Result<model::GraphData> BuildGraphData(const std::vector<model::Device>& devices) const;

  // Topology nodes and links. Updates and deletions of an id without a row
  // change nothing and succeed.

  // Every node, then every link, in storage order.
  Result<model::TopologyData> GetTopologyData() const;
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
  db::Pool& db_;
};

}  // namespace velmora::service
