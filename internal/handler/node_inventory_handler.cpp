/*
 * Answers the node inventory routes: it creates, reads, updates and deletes nodes, sets their
 * status and reports counts. Bodies are bound into local request records that hold only what a
 * client may set, and the handler copies them into the stored node. Update and delete look the
 * node up first, which lets them answer 404 for a missing one and 500 for other failures. The full
 * list is streamed page by page, while the other replies are built whole.
 */
#include "internal/handler/node_inventory_handler.h"

#include <optional>
#include <string>
#include <utility>

#include "internal/handler/bind_body.h"
#include "internal/handler/list_reply.h"
#include "internal/handler/path_id.h"
#include "internal/record/record_json.h"
#include "internal/text/format.h"
#include "internal/text/json.h"

namespace velmora::handler {
namespace {

// Status and times are not members, so a client cannot choose them; CreateNode fills them in
// itself.
struct CreateNodeRequest {
  std::string node_id = {};
  std::string name = {};
  std::string type = {};
  std::string ip = {};
  std::string location = {};
  std::string description = {};
  struct Schema;
};
struct CreateNodeRequest::Schema {
  using R = CreateNodeRequest;
  static constexpr std::string_view kRecord = "CreateNodeRequest";
  static constexpr auto kFields = record::Fields<R>(
      VELMORA_KEY(&R::node_id, record::kRequired),
      VELMORA_KEY(&R::name, record::kRequired),
      VELMORA_KEY(&R::type, record::kRequired),
      VELMORA_KEY(&R::ip),
      VELMORA_KEY(&R::location),
      VELMORA_KEY(&R::description));
};

// Leaves out node_id and status: the first is not changed by an update, the second has its own
// route. No field is required, and a left-out one arrives as an empty string.
struct UpdateNodeRequest {
  std::string name = {};
  std::string type = {};
  std::string ip = {};
  std::string location = {};
  std::string description = {};
  struct Schema;
};
struct UpdateNodeRequest::Schema {
  using R = UpdateNodeRequest;
  static constexpr std::string_view kRecord = "UpdateNodeRequest";
  static constexpr auto kFields = record::Fields<R>(
      VELMORA_KEY(&R::name),
      VELMORA_KEY(&R::type),
      VELMORA_KEY(&R::ip),
      VELMORA_KEY(&R::location),
      VELMORA_KEY(&R::description));
};

// The text is passed on as given; no list of permitted states is applied in this handler.
struct NodeStatusRequest {
  std::string status = {};
  struct Schema;
};
struct NodeStatusRequest::Schema {
  using R = NodeStatusRequest;
  static constexpr std::string_view kRecord = "NodeStatusRequest";
  static constexpr auto kFields = record::Fields<R>(VELMORA_KEY(&R::status, record::kRequired));
};

http::Response InvalidNodeID() { return http::JsonError(400, "Invalid node ID"); }

// A missing node is 404; any other failure of the lookup is the store's 500.
http::Response NodeLookupFailure(const Error& error) {
  if (error.code == ErrorCode::kNotFound) return http::JsonError(404, "Node not found");
  return http::JsonError(500, error.message);
}

http::Response NodeMessage(std::string_view message) {
  return http::Json(200, text::JsonObject().Add("message", message).str());
}

}  // namespace

http::Response NodeHandler::CreateNode(const http::Request& request) const {
  CreateNodeRequest body;
  if (auto refused = RefuseUnboundBody(request.body, body)) return *refused;
  // Advisory only: a failed lookup goes on to the insert, where the unique
  // index on node_id is the guarantee.
  if (node_service_.GetNodeByNodeID(body.node_id)) {
    return http::JsonError(400, "Node ID already exists");
  }
  // One reading of the clock serves both times, so a new node has equal created_at and updated_at.
  const platform::Time now = clock_.Now();
  model::Node node;
  node.node_id = std::move(body.node_id);
  node.name = std::move(body.name);
  node.type = std::move(body.type);
  node.ip = std::move(body.ip);
  node.location = std::move(body.location);
  node.description = std::move(body.description);
  // A new node starts in this state whatever the client sends; the status route changes it later.
  node.status = "Offline";
  node.created_at = now;
  node.updated_at = now;
  // When two requests with the same node_id both pass the lookup, the unique index stops the later
  // insert, and that request is answered here with 500 instead of the 400 above.
  if (auto created = node_service_.CreateNode(node); !created) {
    return http::JsonError(500, created.error().message);
  }
  return http::Json(200, text::JsonObject()
                             .Add("message", "Node created successfully")
                             .Add("node", record::AsJson(node))
                             .str());
}

http::Response NodeHandler::GetNodes(const http::Request&) const {
  // Written page by page as it is sent: a list of thousands of nodes is
  // megabytes, and many may be asked for at once.
  return ListPieces(R"({"nodes":[)", RecordPages(
                                         [this](std::string& out, db::PageCursor& cursor) {
                                           // The cursor lives in the closure made by RecordPages,
                                           // so each request walks the list from the start on its
                                           // own. The captured handler must outlive the reply, as
                                           // pages are read while it is sent.
                                           return node_service_.AppendNodesJsonPage(out, cursor);
                                         },
                                         "]}"));
}

http::Response NodeHandler::GetNode(const http::Request& request) const {
  const auto id = PathID(request);
  if (!id) return InvalidNodeID();
  auto node = node_service_.GetNode(*id);
  if (!node) return NodeLookupFailure(node.error());
  return http::Json(200, text::JsonObject().Add("node", record::AsJson(*node)).str());
}

http::Response NodeHandler::UpdateNode(const http::Request& request) const {
  const auto id = PathID(request);
  if (!id) return InvalidNodeID();
  UpdateNodeRequest body;
  // The body is bound before the node is looked up, so a malformed body is answered 400 even when
  // the node does not exist.
  if (auto refused = RefuseUnboundBody(request.body, body)) return *refused;
  auto node = node_service_.GetNode(*id);
  if (!node) return NodeLookupFailure(node.error());
  // Every field is overwritten, empty ones included: an update names the node whole.
  node->name = std::move(body.name);
  node->type = std::move(body.type);
  node->ip = std::move(body.ip);
  node->location = std::move(body.location);
  node->description = std::move(body.description);
  // What goes back is the loaded record with five fields replaced, so node_id, status and
  // created_at keep the values read above. Building a fresh node here would blank them.
  if (auto saved = node_service_.UpdateNode(*node); !saved) {
    return http::JsonError(500, saved.error().message);
  }
  return http::Json(200, text::JsonObject()
                             .Add("message", "Node updated successfully")
                             .Add("node", record::AsJson(*node))
                             .str());
}

http::Response NodeHandler::DeleteNode(const http::Request& request) const {
  const auto id = PathID(request);
  if (!id) return InvalidNodeID();
  // The lookup only decides between 404 and going on; the node it returns is dropped and the
  // delete works by id.
  if (auto node = node_service_.GetNode(*id); !node) return NodeLookupFailure(node.error());
  if (auto deleted = node_service_.DeleteNode(*id); !deleted) {
    return http::JsonError(500, deleted.error().message);
  }
  return NodeMessage("Node deleted successfully");
}

http::Response NodeHandler::UpdateNodeStatus(const http::Request& request) const {
  const auto id = PathID(request);
  if (!id) return InvalidNodeID();
  NodeStatusRequest body;
  if (auto refused = RefuseUnboundBody(request.body, body)) return *refused;
  // The node is not loaded here, so the reply is a bare message and not the changed node.
  if (auto updated = node_service_.UpdateNodeStatus(*id, body.status); !updated) {
    return http::JsonError(500, updated.error().message);
  }
  return NodeMessage("Node status updated successfully");
}

// Gives the same counts as GetNodeOverview; only the key around them differs.
http::Response NodeHandler::GetNodeStats(const http::Request&) const { return NodeCounts("stats"); }

http::Response NodeHandler::GetNodeOverview(const http::Request&) const {
  return NodeCounts("overview");
}

// Fetches the statistics once and nests them under the caller's key. Counts a=3 and b=1 under
// "stats" become {"stats":{"a":3,"b":1}}.
http::Response NodeHandler::NodeCounts(std::string_view key) const {
  auto stats = node_service_.GetNodeStats();
  if (!stats) return http::JsonError(500, stats.error().message);
  text::JsonObject counts;
  // The names come from the service, so a count added there shows up on both routes without a
  // change here.
  for (const auto& [name, count] : *stats) counts.Add(name, count);
  return http::Json(200, text::JsonObject().Add(key, counts).str());
}

}  // namespace velmora::handler
