/*
 * Binds the topology paths of the given group to members of one handler, which is held by
 * reference and must outlive the router.
 */
#include "internal/router/topology_routes.h"

#include "internal/router/route_binding.h"

namespace velmora::router {

void AddTopologyRoutes(http::RouteGroup& api, handler::TopologyHandler& handler) {
  using H = handler::TopologyHandler;
  api.GET("/topology", Bind(&H::GetTopology, handler));
  api.GET("/topology/graph", Bind(&H::GetTopologyGraph, handler));
  api.GET("/topology/graph/group/:groupId", Bind(&H::GetTopologyGraphByGroup, handler));
  // Each updatable value has its own path below the id. `:id` stands under "nodes" in these three
  // routes and under "links" in the next two, which have no position.
  api.PUT("/topology/nodes/:id/position", Bind(&H::UpdateNodePosition, handler));
  api.PUT("/topology/nodes/:id/signal", Bind(&H::UpdateNodeSignalStrength, handler));
  api.PUT("/topology/nodes/:id/snr", Bind(&H::UpdateNodeSNR, handler));
  api.PUT("/topology/links/:id/signal", Bind(&H::UpdateLinkSignalStrength, handler));
  api.PUT("/topology/links/:id/snr", Bind(&H::UpdateLinkSNR, handler));
  api.POST("/topology/nodes", Bind(&H::AddNode, handler));
  api.POST("/topology/links", Bind(&H::AddLink, handler));
  api.DELETE("/topology/nodes/:id", Bind(&H::RemoveNode, handler));
  api.DELETE("/topology/links/:id", Bind(&H::RemoveLink, handler));
}

}  // namespace velmora::router
