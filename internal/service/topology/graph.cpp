#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "internal/db/record.h"
#include "internal/service/topology/service.h"
#include "internal/text/json.h"

namespace velmora::service {

// What a graph is made of, read once per request: the node devices in their
// order, the rows its edges take their values from, and the drawn links with
// both ends resolved. The permit bounds how many of these exist at once.
struct GraphRows {
  struct Drawn {
    std::uint64_t id;
    const model::Device* source;
    const model::Device* target;
    double signal_strength;
    double snr;
  };

  std::vector<model::Device> nodes;
  // The end rows when they were read apart from the nodes; else empty and the
  // nodes serve as ends.
  std::vector<model::Device> ends;
  std::vector<Drawn> drawn;
  std::unique_ptr<GraphPermit> permit;
};

namespace {

constexpr std::size_t kGraphLookupChunk = 500;

std::string GraphPlaceholders(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += i == 0 ? "?" : ",?";
  return out;
}

// The live device rows of the given ids, read afresh.
Result<std::vector<model::Device>> DeviceRows(db::Tx& tx,
                                              const std::unordered_set<std::uint64_t>& ids) {
  const std::vector<std::uint64_t> wanted(ids.begin(), ids.end());
  std::vector<model::Device> rows;
  for (std::size_t start = 0; start < wanted.size(); start += kGraphLookupChunk) {
    const std::size_t count = std::min(kGraphLookupChunk, wanted.size() - start);
    db::Filter filter{.where = "`id` IN (" + GraphPlaceholders(count) + ")"};
    for (std::size_t i = start; i < start + count; ++i) {
      filter.params.emplace_back(static_cast<std::int64_t>(wanted[i]));
    }
    auto devices = db::Find<model::Device>(tx, filter);
    if (!devices) return std::unexpected(devices.error());
    for (model::Device& device : *devices) rows.push_back(std::move(device));
  }
  return rows;
}

// The live links in storage order with only the columns an edge shows; a
// link is kept when both ends are members and both end rows are known.
Result<> ReadDrawnLinks(db::Tx& tx, const std::unordered_set<std::uint64_t>& members,
                        const std::unordered_map<std::uint64_t, const model::Device*>& ends,
                        std::vector<GraphRows::Drawn>& drawn) {
  constexpr std::string_view kSql =
      "SELECT `id`,`source_device_id`,`target_device_id`,`signal_strength`,`snr` "
      "FROM `device_links` WHERE `deleted_at` IS NULL";
  auto rows = tx.conn().Query(kSql, {}, [&](const db::Row& row) {
    const auto source_id = static_cast<std::uint64_t>(row.Int(1));
    const auto target_id = static_cast<std::uint64_t>(row.Int(2));
    if (!members.contains(source_id) || !members.contains(target_id)) return;
    const auto source = ends.find(source_id);
    const auto target = ends.find(target_id);
    if (source == ends.end() || target == ends.end()) return;
    drawn.push_back({static_cast<std::uint64_t>(row.Int(0)), source->second, target->second,
                     row.IsNull(3) ? 0.0 : row.Double(3), row.IsNull(4) ? 0.0 : row.Double(4)});
  });
  if (!rows) return std::unexpected(rows.error());
  return {};
}

// Reads, in one snapshot, the devices of `filter` as the nodes and ends, and
// the links among them.
Result<std::unique_ptr<GraphRows>> ReadGraph(db::Pool& pool, const db::Filter& filter,
                                             std::unique_ptr<GraphPermit> permit) {
  auto rows = std::make_unique<GraphRows>();
  rows->permit = std::move(permit);
  auto tx = db::Tx::Begin(pool, db::Tx::Mode::kDeferred);
  if (!tx) return std::unexpected(tx.error());
  auto devices = db::Find<model::Device>(*tx, filter);
  if (!devices) return std::unexpected(devices.error());
  rows->nodes = std::move(*devices);
  if (rows->nodes.empty()) return rows;
  std::unordered_set<std::uint64_t> members;
  std::unordered_map<std::uint64_t, const model::Device*> ends;
  members.reserve(rows->nodes.size());
  ends.reserve(rows->nodes.size());
  for (const model::Device& device : rows->nodes) {
    members.insert(device.id);
    ends.emplace(device.id, &device);
  }
  if (auto read = ReadDrawnLinks(*tx, members, ends, rows->drawn); !read) {
    return std::unexpected(read.error());
  }
  return rows;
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

std::string EdgeID(std::uint64_t link, std::uint64_t from, std::uint64_t to, bool forward) {
  std::string id = "link_";
  text::AppendJsonInteger(id, link);
  id.push_back('_');
  text::AppendJsonInteger(id, from);
  id.push_back('_');
  text::AppendJsonInteger(id, to);
  id += forward ? "_1" : "_2";
  return id;
}

// One direction of a stored link, with the radio values of its start device;
// the far end's values are never shown.
model::GraphLink EdgeOf(const GraphRows::Drawn& link, bool forward) {
  const model::Device& from = forward ? *link.source : *link.target;
  const model::Device& to = forward ? *link.target : *link.source;
  return model::GraphLink{
      .id = EdgeID(link.id, from.id, to.id, forward),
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

model::GraphData ToGraphData(const GraphRows& rows) {
  model::GraphData graph;
  graph.nodes.reserve(rows.nodes.size());
  for (const model::Device& device : rows.nodes) graph.nodes.push_back(NodeOf(device));
  graph.links.reserve(rows.drawn.size() * 2);
  for (const GraphRows::Drawn& link : rows.drawn) {
    graph.links.push_back(EdgeOf(link, true));
    graph.links.push_back(EdgeOf(link, false));
  }
  return graph;
}

void AppendDecimalText(std::string& out, std::uint64_t value) {
  out.push_back('"');
  text::AppendJsonInteger(out, value);
  out.push_back('"');
}

// The members of GraphNode in their declared order (model/topology.h), from
// the device itself; parent_id is never set, so never written.
void AppendNode(std::string& out, const model::Device& device) {
  out += R"({"id":)";
  AppendDecimalText(out, device.id);
  out += R"(,"nodeId":)";
  text::AppendJsonQuoted(out, device.node_id);
  out += R"(,"name":)";
  text::AppendJsonQuoted(out, device.name);
  out += R"(,"type":)";
  text::AppendJsonQuoted(out, device.type);
  out += R"(,"status":)";
  text::AppendJsonQuoted(out, device.status);
  out += R"(,"ip":)";
  text::AppendJsonQuoted(out, device.ip);
  out += R"(,"board_type":)";
  text::AppendJsonQuoted(out, device.board_type);
  out += R"(,"signal_strength":)";
  text::AppendJsonNumber(out, device.signal_strength);
  out += R"(,"snr":)";
  text::AppendJsonNumber(out, device.snr);
  out.push_back('}');
}

// The members of GraphLink in their declared order.
void AppendEdge(std::string& out, const GraphRows::Drawn& link, bool forward) {
  const model::Device& from = forward ? *link.source : *link.target;
  const model::Device& to = forward ? *link.target : *link.source;
  out += R"({"id":"link_)";
  text::AppendJsonInteger(out, link.id);
  out.push_back('_');
  text::AppendJsonInteger(out, from.id);
  out.push_back('_');
  text::AppendJsonInteger(out, to.id);
  out += forward ? R"(_1","source":)" : R"(_2","source":)";
  AppendDecimalText(out, from.id);
  out += R"(,"target":)";
  AppendDecimalText(out, to.id);
  out += R"(,"signal_strength":)";
  text::AppendJsonNumber(out, link.signal_strength);
  out += R"(,"snr":)";
  text::AppendJsonNumber(out, link.snr);
  out += forward ? R"(,"direction":"source_to_target","rssi1":)"
                 : R"(,"direction":"target_to_source","rssi1":)";
  text::AppendJsonNumber(out, from.rssi1);
  out += R"(,"rssi2":0,"snr1":)";
  text::AppendJsonNumber(out, from.snr1);
  out += R"(,"snr2":0,"noise_level1":)";
  text::AppendJsonQuoted(out, from.noise_level1);
  out += R"(,"noise_level2":"","airtime":)";
  text::AppendJsonInteger(out, from.airtime);
  out += R"(,"data_rate":)";
  text::AppendJsonNumber(out, from.data_rate);
  out += R"(,"distance":)";
  text::AppendJsonInteger(out, from.distance);
  out.push_back('}');
}

}  // namespace

GraphPermit::GraphPermit(std::shared_ptr<std::counting_semaphore<>> gate) : gate_(std::move(gate)) {
  gate_->acquire();
}

GraphPermit::~GraphPermit() { gate_->release(); }

GraphJson::GraphJson(std::unique_ptr<GraphRows> rows) : rows_(std::move(rows)) {}

GraphJson::~GraphJson() = default;

bool GraphJson::Next(std::string& out, std::size_t budget) {
  const std::size_t stop = out.size() + budget;
  // Each call writes at least one record, so any budget makes progress.
  bool wrote = false;
  const auto full = [&] { return wrote && out.size() >= stop; };
  if (phase_ == Phase::kStart) {
    out += R"({"nodes":[)";
    phase_ = Phase::kNodes;
  }
  if (phase_ == Phase::kNodes) {
    for (; at_ < rows_->nodes.size() && !full(); ++at_, wrote = true) {
      if (at_ > 0) out.push_back(',');
      AppendNode(out, rows_->nodes[at_]);
    }
    if (at_ < rows_->nodes.size()) return true;
    out += R"(],"links":[)";
    phase_ = Phase::kLinks;
    at_ = 0;
  }
  if (phase_ == Phase::kLinks) {
    for (; at_ < rows_->drawn.size() && !full(); ++at_, wrote = true) {
      if (at_ > 0) out.push_back(',');
      AppendEdge(out, rows_->drawn[at_], true);
      out.push_back(',');
      AppendEdge(out, rows_->drawn[at_], false);
    }
    if (at_ < rows_->drawn.size()) return true;
    out += "]}";
    phase_ = Phase::kDone;
    // What the text was made from is not needed any more, nor the permit.
    rows_.reset();
  }
  return false;
}

TopologyService::TopologyService(db::Pool& db, TopologyOptions options)
    : db_(db),
      graph_gate_(std::make_shared<std::counting_semaphore<>>(
          static_cast<std::ptrdiff_t>(std::max<std::size_t>(1, options.max_graph_builds)))) {}

Result<std::unique_ptr<GraphRows>> TopologyService::ReadOnlineGraph(
    std::optional<std::uint64_t> group_id) const {
  auto permit = std::make_unique<GraphPermit>(graph_gate_);
  if (!group_id) {
    return ReadGraph(db_, db::Filter{.where = "`status` = ?", .params = {std::string("Online")}},
                     std::move(permit));
  }
  // A subquery rather than a join, so a device listed twice in a group is one node.
  return ReadGraph(db_,
                   db::Filter{.where = "`status` = ? AND `id` IN "
                                       "(SELECT `device_id` FROM `group_members` WHERE `group_id` = ?)",
                              .params = {std::string("Online"), static_cast<std::int64_t>(*group_id)}},
                   std::move(permit));
}

Result<model::GraphData> TopologyService::GetTopologyGraph() const {
  auto rows = ReadOnlineGraph(std::nullopt);
  if (!rows) return std::unexpected(rows.error());
  return ToGraphData(**rows);
}

Result<model::GraphData> TopologyService::GetTopologyGraphByGroup(std::uint64_t group_id) const {
  auto rows = ReadOnlineGraph(group_id);
  if (!rows) return std::unexpected(rows.error());
  return ToGraphData(**rows);
}

Result<std::unique_ptr<GraphJson>> TopologyService::GetTopologyGraphJson() const {
  auto rows = ReadOnlineGraph(std::nullopt);
  if (!rows) return std::unexpected(rows.error());
  return std::make_unique<GraphJson>(std::move(*rows));
}

Result<std::unique_ptr<GraphJson>> TopologyService::GetTopologyGraphByGroupJson(
    std::uint64_t group_id) const {
  auto rows = ReadOnlineGraph(group_id);
  if (!rows) return std::unexpected(rows.error());
  return std::make_unique<GraphJson>(std::move(*rows));
}

Result<model::GraphData> TopologyService::BuildGraphData(
    const std::vector<model::Device>& devices) const {
  GraphRows rows;
  rows.permit = std::make_unique<GraphPermit>(graph_gate_);
  rows.nodes = devices;
  std::unordered_set<std::uint64_t> members;
  for (const model::Device& device : devices) members.insert(device.id);
  if (members.empty()) return ToGraphData(rows);

  // One snapshot for the links and the end devices, so the edges agree with
  // each other even while reports replace links. The end rows are read afresh:
  // the given devices may be older than the table.
  auto tx = db::Tx::Begin(db_, db::Tx::Mode::kDeferred);
  if (!tx) return std::unexpected(tx.error());
  auto ends = DeviceRows(*tx, members);
  std::unordered_map<std::uint64_t, const model::Device*> lookup;
  if (ends) {
    rows.ends = std::move(*ends);
    for (const model::Device& device : rows.ends) lookup.emplace(device.id, &device);
  }
  // A failed read of the end devices only leaves the links out; a failed read
  // of the links fails the graph.
  if (auto read = ReadDrawnLinks(*tx, members, lookup, rows.drawn); !read) {
    return std::unexpected(read.error());
  }
  return ToGraphData(rows);
}

}  // namespace velmora::service
