/*
 * Builds the JSON replies for the topology view and the device graph, and holds the one
 * instantiation of the record operations that topology.h declares extern.
 */
#include "internal/model/topology.h"

#include "internal/record/record_json.h"
#include "internal/text/json.h"

namespace velmora::model {

std::string ToJson(const TopologyData& data) {
  // Each list is already JSON text when it is added, hence AddRaw rather than a string value.
  return text::JsonObject()
      .AddRaw("nodes", record::ToJson(data.nodes))
      .AddRaw("links", record::ToJson(data.links))
      .str();
}

std::string ToJson(const GraphData& data) {
  // Same two keys as above, but the elements follow the GraphNode and GraphLink schemas, so a node
  // without a parent has no parent_id key.
  return text::JsonObject()
      .AddRaw("nodes", record::ToJson(data.nodes))
      .AddRaw("links", record::ToJson(data.links))
      .str();
}

}  // namespace velmora::model

// The record operations of the records declared in topology.h.
VELMORA_RECORD(, ::velmora::model::Topology)
VELMORA_RECORD(, ::velmora::model::TopologyNode)
VELMORA_RECORD(, ::velmora::model::TopologyLink)
VELMORA_RECORD_JSON(, ::velmora::model::Link)
VELMORA_RECORD_JSON(, ::velmora::model::GraphNode)
VELMORA_RECORD_JSON(, ::velmora::model::GraphLink)
