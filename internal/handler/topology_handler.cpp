/*
 * Answers the topology's HTTP requests by calling the topology service and turning the results
 * into JSON. The updates and removals by path id run through two templates that fix the order of
 * the checks, so a handler supplies only its texts and a lambda with its service call. The adds
 * bind the body straight into a model record and send that record back. The reads send their text
 * in pieces: the full listing is paged from the service while the reply goes out, whereas a graph
 * is obtained first and then cut up.
 */
#include "internal/handler/topology_handler.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/handler/bind_body.h"
#include "internal/handler/list_reply.h"
#include "internal/handler/path_id.h"
#include "internal/record/record_json.h"
#include "internal/record/schema.h"
#include "internal/text/format.h"
#include "internal/text/json.h"

namespace velmora::handler {
namespace {

// Both coordinates are required, so a position with x = 0 and y = 5 is refused as if x were
// absent.
struct PositionRequest {
  double x = 0;
  double y = 0;
  struct Schema;
};
struct PositionRequest::Schema {
  using R = PositionRequest;
  static constexpr std::string_view kRecord = "TopologyPositionRequest";
  static constexpr auto kFields = record::Fields<R>(
      VELMORA_KEY(&R::x, record::kRequired),
      VELMORA_KEY(&R::y, record::kRequired));
};

// Used for nodes and for links alike; the handlers differ only in the service call and the texts.
struct StrengthRequest {
  double strength = 0;
  struct Schema;
};
struct StrengthRequest::Schema {
  using R = StrengthRequest;
  static constexpr std::string_view kRecord = "SignalStrengthRequest";
  static constexpr auto kFields = record::Fields<R>(VELMORA_KEY(&R::strength, record::kRequired));
};

struct SNRRequest {
  double snr = 0;
  struct Schema;
};
struct SNRRequest::Schema {
  using R = SNRRequest;
  static constexpr std::string_view kRecord = "SNRRequest";
  static constexpr auto kFields =
      record::Fields<R>(VELMORA_KEY(&R::snr, record::kRequired).Name("SNR"));
};

constexpr std::string_view kInvalidNodeID = "Invalid node ID";
constexpr std::string_view kInvalidLinkID = "Invalid link ID";

http::Response TopologyMessage(std::string_view message) {
  return http::Json(200, text::JsonObject().Add("message", message).str());
}

// A service error becomes a 500 with the error's own message, whatever its code. Anything that
// should answer 400 therefore has to be caught before the service is called.
http::Response StoreFailure(const Error& error) { return http::JsonError(500, error.message); }

// Reads the path id, binds the body, then calls `apply` with both; the first
// failure answers.
template <class Body, class Apply>
http::Response UpdateByPathID(const http::Request& request, std::string_view invalid_id,
                              std::string_view success, Apply apply) {
  const auto id = PathID(request);
  if (!id) return http::JsonError(400, invalid_id);
  Body body;
  // A set optional is the finished refusal and goes out as it is; otherwise `body` is filled and
  // `apply` may read it. Callers must name Body themselves, since no argument lets it be deduced.
  if (auto refused = RefuseUnboundBody(request.body, body)) return *refused;
  if (Result<> done = apply(*id, body); !done) return StoreFailure(done.error());
  return TopologyMessage(success);
}

// The sequence of UpdateByPathID without the binding step: a body sent with the request is not
// looked at.
template <class Apply>
http::Response RemoveByPathID(const http::Request& request, std::string_view invalid_id,
                              std::string_view success, Apply apply) {
  const auto id = PathID(request);
  if (!id) return http::JsonError(400, invalid_id);
  if (Result<> done = apply(*id); !done) return StoreFailure(done.error());
  return TopologyMessage(success);
}

// A graph's text goes out in pieces of about this size as it is written.
constexpr std::size_t kGraphPieceBytes = 256 * 1024;

// The lambda runs after this function has returned, so it has to own the graph. A captured
// unique_ptr would make it impossible to copy; with the shared_ptr, copies work on one graph, and
// each Next call carries on from the one before.
http::Response GraphReply(std::unique_ptr<service::GraphJson> graph) {
  std::shared_ptr<service::GraphJson> shared = std::move(graph);
  return http::JsonPieces(200, [shared](std::string& piece) {
    return shared->Next(piece, kGraphPieceBytes);
  });
}

}  // namespace

// The page lambdas hold `this` and run while the reply is being sent, so the handler and its
// service must outlive the reply.
http::Response TopologyHandler::GetTopology(const http::Request&) const {
  // Thousands of nodes and links are megabytes: written page by page as sent.
  auto nodes = RecordPages(
      [this](std::string& out, db::PageCursor& cursor) {
        return topology_service_.AppendTopologyNodesJsonPage(out, cursor);
      },
      R"(],"links":[)");
  auto links = RecordPages(
      [this](std::string& out, db::PageCursor& cursor) {
        return topology_service_.AppendTopologyLinksJsonPage(out, cursor);
      },
      "]}");
  // The pagers and the flag live inside the lambda, which is mutable because calls move them on.
  // The texts join into one object: the opening here, the nodes, the text that closes them and
  // opens the links, the links, and the final brackets. With no records that makes
  // {"nodes":[],"links":[]}.
  return ListPieces(R"({"nodes":[)", [nodes = std::move(nodes), links = std::move(links),
                                       in_links = false](std::string& out) mutable -> Result<bool> {
    if (!in_links) {
      auto more = nodes(out);
      if (!more) return more;
      // The end of the nodes is not the end of the reply, so this call still returns true and the
      // next one starts on the links. With two pages of nodes and one of links, the calls return
      // true, true, false.
      in_links = !*more;
      return true;
    }
    return links(out);
  });
}

http::Response TopologyHandler::GetTopologyGraph(const http::Request&) const {
  // Obtained before the reply is begun, so a failure here can still be answered with a 500.
  auto graph = topology_service_.GetTopologyGraphJson();
  if (!graph) return StoreFailure(graph.error());
  return GraphReply(std::move(*graph));
}

http::Response TopologyHandler::GetTopologyGraphByGroup(const http::Request& request) const {
  // This route's parameter has its own name, so the default that PathID uses for the other routes
  // would not find it.
  const auto group_id = PathID(request, "groupId");
  if (!group_id) return http::JsonError(400, "Invalid group ID");
  auto graph = topology_service_.GetTopologyGraphByGroupJson(*group_id);
  if (!graph) return StoreFailure(graph.error());
  return GraphReply(std::move(*graph));
}

http::Response TopologyHandler::UpdateNodePosition(const http::Request& request) const {
  return UpdateByPathID<PositionRequest>(
      request, kInvalidNodeID, "Node position updated successfully",
      [this](std::uint32_t id, const PositionRequest& body) {
        return topology_service_.UpdateNodePosition(id, body.x, body.y);
      });
}

http::Response TopologyHandler::UpdateNodeSignalStrength(const http::Request& request) const {
  return UpdateByPathID<StrengthRequest>(
      request, kInvalidNodeID, "Node signal strength updated successfully",
      [this](std::uint32_t id, const StrengthRequest& body) {
        return topology_service_.UpdateNodeSignalStrength(id, body.strength);
      });
}

http::Response TopologyHandler::UpdateNodeSNR(const http::Request& request) const {
  return UpdateByPathID<SNRRequest>(request, kInvalidNodeID, "Node SNR updated successfully",
                                    [this](std::uint32_t id, const SNRRequest& body) {
                                      return topology_service_.UpdateNodeSNR(id, body.snr);
                                    });
}

http::Response TopologyHandler::UpdateLinkSignalStrength(const http::Request& request) const {
  return UpdateByPathID<StrengthRequest>(
      request, kInvalidLinkID, "Link signal strength updated successfully",
      [this](std::uint32_t id, const StrengthRequest& body) {
        return topology_service_.UpdateLinkSignalStrength(id, body.strength);
      });
}

http::Response TopologyHandler::UpdateLinkSNR(const http::Request& request) const {
  return UpdateByPathID<SNRRequest>(request, kInvalidLinkID, "Link SNR updated successfully",
                                    [this](std::uint32_t id, const SNRRequest& body) {
                                      return topology_service_.UpdateLinkSNR(id, body.snr);
                                    });
}

http::Response TopologyHandler::AddNode(const http::Request& request) const {
  model::TopologyNode node;
  // There is no request type in between: the body fills the model record itself. The reply is
  // written from that same object, and only after the service has accepted it.
  if (auto refused = RefuseUnboundBody(request.body, node)) return *refused;
  if (auto added = topology_service_.AddNode(node); !added) return StoreFailure(added.error());
  return http::Json(201, record::ToJson(node));
}

http::Response TopologyHandler::AddLink(const http::Request& request) const {
  model::TopologyLink link;
  if (auto refused = RefuseUnboundBody(request.body, link)) return *refused;
  if (auto added = topology_service_.AddLink(link); !added) return StoreFailure(added.error());
  return http::Json(201, record::ToJson(link));
}

http::Response TopologyHandler::RemoveNode(const http::Request& request) const {
  return RemoveByPathID(request, kInvalidNodeID, "Node removed successfully",
                        [this](std::uint32_t id) { return topology_service_.RemoveNode(id); });
}

http::Response TopologyHandler::RemoveLink(const http::Request& request) const {
  return RemoveByPathID(request, kInvalidLinkID, "Link removed successfully",
                        [this](std::uint32_t id) { return topology_service_.RemoveLink(id); });
}

}  // namespace velmora::handler
