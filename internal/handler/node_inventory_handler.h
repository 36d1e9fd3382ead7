// The HTTP face of the node inventory. ":id" is an unsigned 32-bit decimal
// (else 400 "Invalid node ID"); a node that is not there is 404 "Node not
// found" on read, update and delete, while the status route answers 200.
#pragma once

#include "internal/http/message.h"
#include "internal/platform/time.h"
#include "internal/service/monitoring/node_inventory_service.h"

namespace velmora::handler {

class NodeHandler {
 public:
  NodeHandler(service::NodeService& node_service, const platform::Clock& clock)
      : node_service_(node_service), clock_(clock) {}

  http::Response CreateNode(const http::Request& request) const;
  http::Response GetNodes(const http::Request& request) const;
  http::Response GetNode(const http::Request& request) const;
  http::Response UpdateNode(const http::Request& request) const;
  http::Response DeleteNode(const http::Request& request) const;
  http::Response UpdateNodeStatus(const http::Request& request) const;
  http::Response GetNodeStats(const http::Request& request) const;
  http::Response GetNodeOverview(const http::Request& request) const;

 private:
  // The statistics under `key`.
  http::Response NodeCounts(std::string_view key) const;

  service::NodeService& node_service_;
  const platform::Clock& clock_;
};

}  // namespace velmora::handler
