// The HTTP face of the topology: the graph of online devices, and the
// topology nodes and links with their positions and signal values. Path ids
// are unsigned decimals of at most 32 bits; the path id is read before the
// body, and the first failure answers.
#pragma once

#include "internal/http/message.h"
#include "internal/service/topology/service.h"

namespace velmora::handler {

class TopologyHandler {
 public:
  explicit TopologyHandler(service::TopologyService& topology_service)
      : topology_service_(topology_service) {}

  http::Response GetTopology(const http::Request& request) const;
  http::Response GetTopologyGraph(const http::Request& request) const;
  // ":groupId" is the group's numeric id (else 400 "Invalid group ID").
  http::Response GetTopologyGraphByGroup(const http::Request& request) const;
  // Every value of these bodies is required, so 0 is refused.
  http::Response UpdateNodePosition(const http::Request& request) const;
  http::Response UpdateNodeSignalStrength(const http::Request& request) const;
  http::Response UpdateNodeSNR(const http::Request& request) const;
  http::Response UpdateLinkSignalStrength(const http::Request& request) const;
  http::Response UpdateLinkSNR(const http::Request& request) const;
  // 201 with the stored record.
  http::Response AddNode(const http::Request& request) const;
  http::Response AddLink(const http::Request& request) const;
  http::Response RemoveNode(const http::Request& request) const;
  http::Response RemoveLink(const http::Request& request) const;

 private:
  service::TopologyService& topology_service_;
};

}  // namespace velmora::handler
