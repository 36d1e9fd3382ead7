#include <string>
#include <unordered_map>
#include <unordered_set>

#include "internal/db/record.h"
#include "internal/service/topology/service.h"
#include "internal/text/format.h"

namespace velmora::service {
namespace {

constexpr std::size_t kGraphLookupChunk = 500;

std::string GraphPlaceholders(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += i == 0 ? "?" : ",?";
  return out;
}

model::GraphNode NodeOf(const model::Device& device) {
  return model::GraphNode{
      .id = std::to_string(device.id),
      .node_id = device.node_id,
      .name = device.name,
      .type = device.type,
      .status = device.status,
      .ip = device.ip,
      .board_type = device.board_type,
      .signal_strength = device.signal_strength,
      .snr = device.snr,
  };
}

// One direction of a stored link, with the radio values of its start device;
// the far end's values are never shown.
model::GraphLink EdgeOf(const model::DeviceLink& link, const model::Device& from,
                        const model::Device& to, bool forward) {
  return model::GraphLink{
      .id = text::Format("link_%d_%d_%d_%d", link.id, from.id, to.id, forward ? 1 : 2),
      .source = std::to_string(from.id),
      .target = std::to_string(to.id),
      .signal_strength = link.signal_strength,
      .snr = link.snr,
      .direction = forward ? "source_to_target" : "target_to_source",
      .rssi1 = from.rssi1,
      .rssi2 = 0,
      .snr1 = from.snr1,
      .snr2 = 0,
      .noise_level1 = from.noise_level1,
      .noise_level2 = "",
      .airtime = from.airtime,
      .data_rate = from.data_rate,
      .distance = from.distance,
  };
}

// The live device rows of the given ids, read afresh.
Result<std::unordered_map<std::uint64_t, model::Device>> DeviceRows(
    db::Tx& tx, const std::unordered_set<std::uint64_t>& ids) {
  const std::vector<std::uint64_t> wanted(ids.begin(), ids.end());
  std::unordered_map<std::uint64_t, model::Device> rows;
  for (std::size_t start = 0; start < wanted.size(); start += kGraphLookupChunk) {
    const std::size_t count = std::min(kGraphLookupChunk, wanted.size() - start);
    db::Filter filter{.where = "`id` IN (" + GraphPlaceholders(count) + ")"};
    for (std::size_t i = start; i < start + count; ++i) {
      filter.params.emplace_back(static_cast<std::int64_t>(wanted[i]));
    }
    auto devices = db::Find<model::Device>(tx, filter);
    if (!devices) return std::unexpected(devices.error());
    for (model::Device& device : *devices) rows.emplace(device.id, std::move(device));
  }
  return rows;
}

}  // namespace

Result<model::GraphData> TopologyService::GetTopologyGraph() const {
  auto online = db::Find<model::Device>(
      db_, db::Filter{.where = "`status` = ?", .params = {std::string("Online")}});
  if (!online) return std::unexpected(online.error());
  return BuildGraphData(*online);
}

Result<model::GraphData> TopologyService::GetTopologyGraphByGroup(std::uint64_t group_id) const {
  // A subquery rather than a join, so a device listed twice in a group is one node.
  auto online = db::Find<model::Device>(
      db_, db::Filter{.where = "`status` = ? AND `id` IN "
                               "(SELECT `device_id` FROM `group_members` WHERE `group_id` = ?)",
                      .params = {std::string("Online"), static_cast<std::int64_t>(group_id)}});
  if (!online) return std::unexpected(online.error());
  return BuildGraphData(*online);
}

Result<model::GraphData> TopologyService::BuildGraphData(
    const std::vector<model::Device>& devices) const {
  model::GraphData graph;
  graph.nodes.reserve(devices.size());
  std::unordered_set<std::uint64_t> members;
  for (const model::Device& device : devices) {
    graph.nodes.push_back(NodeOf(device));
    members.insert(device.id);
  }
  if (members.empty()) return graph;

  // One snapshot for the links and the end devices, so the edges agree with
  // each other even while reports replace links.
  auto tx = db::Tx::Begin(db_, db::Tx::Mode::kDeferred);
  if (!tx) return std::unexpected(tx.error());
  auto links = db::Find<model::DeviceLink>(*tx);
  if (!links) return std::unexpected(links.error());

  std::unordered_set<std::uint64_t> ends;
  std::vector<const model::DeviceLink*> drawn;
  for (const model::DeviceLink& link : *links) {
    if (!members.contains(link.source_device_id) || !members.contains(link.target_device_id)) {
      continue;
    }
    drawn.push_back(&link);
    ends.insert(link.source_device_id);
    ends.insert(link.target_device_id);
  }
  auto rows = DeviceRows(*tx, ends);
  // A failed read of the end devices only leaves their links out.
  if (!rows) return graph;

  graph.links.reserve(drawn.size() * 2);
  for (const model::DeviceLink* link : drawn) {
    const auto source = rows->find(link->source_device_id);
    const auto target = rows->find(link->target_device_id);
    if (source == rows->end() || target == rows->end()) continue;
    graph.links.push_back(EdgeOf(*link, source->second, target->second, true));
    graph.links.push_back(EdgeOf(*link, target->second, source->second, false));
  }
  return graph;
}

}  // namespace velmora::service
