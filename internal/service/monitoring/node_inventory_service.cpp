/*
 * Stores and reads node records through the generic record functions, adding little beyond error
 * shaping. The two single-node lookups share one helper, which turns an empty result into a
 * not-found error. Writes pass a database failure on and drop whatever else the record call
 * returns. The service keeps no state besides the pool, so the methods need no order of calls.
 */
#include "internal/service/monitoring/node_inventory_service.h"

#include <optional>
#include <utility>

#include "internal/db/record.h"

namespace velmora::service {
namespace {

// Two layers are unpacked: the outer result fails on a database error, which goes on unchanged,
// while an empty inner optional means the query ran but matched no row.
Result<model::Node> FoundNode(Result<std::optional<model::Node>> found) {
  if (!found) return std::unexpected(found.error());
  if (!*found) return Fail("node not found", ErrorCode::kNotFound);
  return std::move(**found);
}

}  // namespace

Result<> NodeService::CreateNode(model::Node& node) const { return db::Insert(db_, node); }

Result<std::vector<model::Node>> NodeService::GetNodes() const {
  return db::Find<model::Node>(db_);
}

Result<> NodeService::AppendNodesJsonPage(std::string& out, db::PageCursor& cursor) const {
  return db::AppendJsonRowsPage<model::Node>(db_, out, cursor);
}

Result<model::Node> NodeService::GetNode(std::uint64_t id) const {
  return FoundNode(db::FindByID<model::Node>(db_, id));
}

Result<model::Node> NodeService::GetNodeByNodeID(std::string_view node_id) const {
  return FoundNode(db::First<model::Node>(
      db_, db::Filter{.where = "`node_id` = ?", .params = {std::string(node_id)}}));
}

Result<> NodeService::UpdateNode(model::Node& node) const {
  auto saved = db::Save(db_, node);
  if (!saved) return std::unexpected(saved.error());
  return {};
}

Result<> NodeService::DeleteNode(std::uint64_t id) const {
  auto deleted = db::DeleteByID<model::Node>(db_, id);
  if (!deleted) return std::unexpected(deleted.error());
  return {};
}

Result<> NodeService::UpdateNodeStatus(std::uint64_t id, std::string_view status) const {
  auto updated = db::UpdateByID<model::Node>(db_, id, {{"status", std::string(status)}});
  if (!updated) return std::unexpected(updated.error());
  return {};
}

Result<std::map<std::string, std::int64_t>> NodeService::GetNodeStats() const {
  std::map<std::string, std::int64_t> stats;
  auto total = db::Count<model::Node>(db_);
  if (!total) return std::unexpected(total.error());
  stats["total"] = *total;
  // A node with another status counts only in the total: with 5 nodes, 2 "online" and 1 "offline",
  // the map holds 5, 2 and 1. Both keys are set even when their count is zero.
  for (const char* status : {"online", "offline"}) {
    auto count = db::Count<model::Node>(
        db_, db::Filter{.where = "`status` = ?", .params = {std::string(status)}});
    if (!count) return std::unexpected(count.error());
    stats[status] = *count;
  }
  return stats;
}

}  // namespace velmora::service
