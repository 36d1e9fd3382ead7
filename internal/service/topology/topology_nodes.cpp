#include "internal/db/record.h"
#include "internal/service/topology/service.h"

namespace velmora::service {
namespace {

template <class T>
Result<> SetColumns(db::Pool& db, std::uint64_t id, const db::ColumnValues& columns) {
  // Most of these name a row that does not exist (the simulator sends one
  // per device, by device id): a read answers those without the writer's
  // turn. A row that appears or goes right after it is the same as an
  // update made just before.
  auto present = db::Count<T>(db, db::ByID<T>(id));
  if (!present) return std::unexpected(present.error());
  if (*present == 0) return {};
  auto updated = db::UpdateByID<T>(db, id, columns);
  if (!updated) return std::unexpected(updated.error());
  return {};
}

}  // namespace

Result<model::TopologyData> TopologyService::GetTopologyData() const {
  model::TopologyData data;
  auto nodes = db::Find<model::TopologyNode>(db_);
  if (!nodes) return std::unexpected(nodes.error());
  data.nodes = std::move(*nodes);
  auto links = db::Find<model::TopologyLink>(db_);
  if (!links) return std::unexpected(links.error());
  data.links = std::move(*links);
  return data;
}

Result<> TopologyService::AppendTopologyNodesJsonPage(std::string& out,
                                                      db::PageCursor& cursor) const {
  return db::AppendJsonRowsPage<model::TopologyNode>(db_, out, cursor);
}

Result<> TopologyService::AppendTopologyLinksJsonPage(std::string& out,
                                                      db::PageCursor& cursor) const {
  return db::AppendJsonRowsPage<model::TopologyLink>(db_, out, cursor);
}

Result<> TopologyService::UpdateNodePosition(std::uint64_t node_id, double x, double y) const {
  return SetColumns<model::TopologyNode>(db_, node_id, {{"x", x}, {"y", y}});
}

Result<> TopologyService::UpdateNodeSignalStrength(std::uint64_t node_id, double strength) const {
  return SetColumns<model::TopologyNode>(db_, node_id, {{"signal_strength", strength}});
}

Result<> TopologyService::UpdateNodeSNR(std::uint64_t node_id, double snr) const {
  return SetColumns<model::TopologyNode>(db_, node_id, {{"snr", snr}});
}

Result<> TopologyService::UpdateLinkSignalStrength(std::uint64_t link_id, double strength) const {
  return SetColumns<model::TopologyLink>(db_, link_id, {{"signal_strength", strength}});
}

Result<> TopologyService::UpdateLinkSNR(std::uint64_t link_id, double snr) const {
  return SetColumns<model::TopologyLink>(db_, link_id, {{"snr", snr}});
}

Result<> TopologyService::AddNode(model::TopologyNode& node) const { return db::Insert(db_, node); }

Result<> TopologyService::AddLink(model::TopologyLink& link) const { return db::Insert(db_, link); }

Result<> TopologyService::RemoveNode(std::uint64_t node_id) const {
  // One transaction: a failed node deletion must not leave the node without
  // the links it had.
  return db::InTransaction(db_, [&](db::Tx& tx) -> Result<> {
    const auto id = static_cast<std::int64_t>(node_id);
    auto links = db::Delete<model::TopologyLink>(
        tx, db::Filter{.where = "`source_id` = ? OR `target_id` = ?", .params = {id, id}});
    if (!links) return std::unexpected(links.error());
    auto node = db::DeleteByID<model::TopologyNode>(tx, node_id);
    if (!node) return std::unexpected(node.error());
    return {};
  });
}

Result<> TopologyService::RemoveLink(std::uint64_t link_id) const {
  auto removed = db::DeleteByID<model::TopologyLink>(db_, link_id);
  if (!removed) return std::unexpected(removed.error());
  return {};
}

}  // namespace velmora::service
