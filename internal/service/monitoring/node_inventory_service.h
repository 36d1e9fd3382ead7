// The node inventory that operators keep beside the devices: plain records
// with a status text that clients set. Deletion is soft, so a deleted node's
// identifier stays taken.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/db/connection.h"
#include "internal/db/record_pages.h"
#include "internal/model/node_inventory.h"

namespace velmora::service {

class NodeService {
 public:
  explicit NodeService(db::Pool& db) : db_(db) {}

  // Inserts the node; its id and zero creation/update times are filled in.
  [[nodiscard]] Result<> CreateNode(model::Node& node) const;
  // Every live node in storage order.
  Result<std::vector<model::Node>> GetNodes() const;
  // The JSON of the next page of the live nodes, in storage (id) order, as
  // GetNodes lists them; the cursor says where the list stands.
  [[nodiscard]] Result<> AppendNodesJsonPage(std::string& out, db::PageCursor& cursor) const;
  // The live node; "node not found" (ErrorCode::kNotFound) when there is none.
  Result<model::Node> GetNode(std::uint64_t id) const;
  Result<model::Node> GetNodeByNodeID(std::string_view node_id) const;
  // Writes every column of the node's row; the update time becomes now.
  [[nodiscard]] Result<> UpdateNode(model::Node& node) const;
  [[nodiscard]] Result<> DeleteNode(std::uint64_t id) const;
  // Sets the status text of the live node with this id; none is no error.
  [[nodiscard]] Result<> UpdateNodeStatus(std::uint64_t id, std::string_view status) const;
  // {"total", "online", "offline"}: the live nodes, and those whose status is
  // exactly "online" / "offline".
  Result<std::map<std::string, std::int64_t>> GetNodeStats() const;

 private:
  db::Pool& db_;
};

}  // namespace velmora::service
