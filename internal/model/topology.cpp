#include "internal/model/topology.h"

#include "internal/record/record_json.h"
#include "internal/text/json.h"

namespace velmora::model {

std::string ToJson(const TopologyData& data) {
  return text::JsonObject()
      .AddRaw("nodes", text::ToJson(data.nodes))
      .AddRaw("links", text::ToJson(data.links))
      .str();
}

std::string ToJson(const GraphData& data) {
  return text::JsonObject()
      .AddRaw("nodes", text::ToJson(data.nodes))
      .AddRaw("links", text::ToJson(data.links))
      .str();
}

}  // namespace velmora::model
