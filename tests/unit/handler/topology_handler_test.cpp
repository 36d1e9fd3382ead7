/*
 * Exercises the topology routes and the device route that replaces a device's links, by calling
 * handler methods on a temporary database. Each fixture builds services over one pool and the
 * handler over the services. The tests send a request, compare the reply's status and text, and
 * then read the store past the handler to see what was really written. SQL triggers make chosen
 * statements fail, which shows both the error reply and that the earlier rows are still there.
 */
#include "internal/handler/topology_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/db/record.h"
#include "internal/handler/device_handler.h"
#include "internal/model/device.h"
#include "internal/model/topology.h"
#include "internal/text/value.h"
#include "tests/support/device_handler_services.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_database.h"

namespace velmora::handler {
namespace {

using TopologyRoute = http::Response (TopologyHandler::*)(const http::Request&) const;

// An empty id adds no path parameter at all, so passing "" tests an absent id, not an empty one.
// Routes without an id use the same form.
http::Request TopologyRequest(std::string_view id, std::string_view body = {}) {
  http::Request request;
  if (!id.empty()) request.path_params = {{"id", std::string(id)}};
  request.body = std::string(body);
  return request;
}

class TopologyHandlerTest : public ::testing::Test {
 protected:
  http::Response Call(TopologyRoute member, const http::Request& request) const {
    return (handler_.*member)(request);
  }

  // Reads through the service and not the handler, so a mistake in the handler's own writing of
  // lists can't hide what is stored. On failure it records the error and returns empty data, which
  // lets the caller go on.
  model::TopologyData Stored() const {
    auto data = topology_.GetTopologyData();
    EXPECT_TRUE(data);
    return data ? *data : model::TopologyData{};
  }

  void Exec(const std::string& sql) {
    auto conn = db_.pool().Acquire();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((**conn).ExecScript(sql));
  }

  // Each member is built from the one before it, so the order of the three has to stay.
  test::TempDatabase db_;
  service::TopologyService topology_{db_.pool()};
  TopologyHandler handler_{topology_};
};

TEST_F(TopologyHandlerTest, BadPathIDsAreRefusedBeforeTheBody) {
  const struct {
    TopologyRoute member;
    std::string_view text;
  } kRoutes[] = {
      {&TopologyHandler::UpdateNodePosition, "Invalid node ID"},
      {&TopologyHandler::UpdateNodeSignalStrength, "Invalid node ID"},
      {&TopologyHandler::UpdateNodeSNR, "Invalid node ID"},
      {&TopologyHandler::RemoveNode, "Invalid node ID"},
      {&TopologyHandler::UpdateLinkSignalStrength, "Invalid link ID"},
      {&TopologyHandler::UpdateLinkSNR, "Invalid link ID"},
      {&TopologyHandler::RemoveLink, "Invalid link ID"},
  };
  for (const auto& route : kRoutes) {
    for (const std::string_view id : {"abc", "-1", "4294967296", ""}) {
      SCOPED_TRACE(std::string(route.text) + " " + std::string(id));
      // The body isn't JSON, yet the reply must be about the id: this pins the order of the two
      // checks for all seven routes and four ids.
      const http::Response response = Call(route.member, TopologyRequest(id, "not json"));
      EXPECT_EQ(response.status, 400);
      EXPECT_EQ(response.body, text::JsonObject().Add("error", route.text).str());
    }
  }
}

TEST_F(TopologyHandlerTest, EveryBodyValueIsRequiredAndZeroIsRefused) {
  // Zero counts as missing here, so {"x": 0, "y": 12.5} is refused although both keys are there,
  // while negative numbers pass. A number in quotes is refused as well. The "SNR" case shows that
  // a key matches in another letter case.
  const struct {
    TopologyRoute member;
    std::string_view body;
    int status;
  } kCases[] = {
      {&TopologyHandler::UpdateNodePosition, R"({"x": 0, "y": 12.5})", 400},
      {&TopologyHandler::UpdateNodePosition, R"({"x": 1})", 400},
      {&TopologyHandler::UpdateNodePosition, R"({"x": "1", "y": 2})", 400},
      {&TopologyHandler::UpdateNodePosition, "", 400},
      {&TopologyHandler::UpdateNodePosition, R"({"x": -1, "y": 2})", 200},
      {&TopologyHandler::UpdateNodeSignalStrength, R"({"strength": 0})", 400},
      {&TopologyHandler::UpdateNodeSignalStrength, R"({})", 400},
      {&TopologyHandler::UpdateNodeSignalStrength, R"({"strength": -0.5})", 200},
      {&TopologyHandler::UpdateNodeSNR, R"({"snr": 0})", 400},
      {&TopologyHandler::UpdateNodeSNR, R"({"SNR": -3})", 200},
      {&TopologyHandler::UpdateLinkSignalStrength, R"({"strength": 0})", 400},
      {&TopologyHandler::UpdateLinkSignalStrength, R"({"strength": 0.5})", 200},
      {&TopologyHandler::UpdateLinkSNR, R"({"snr": 0})", 400},
      {&TopologyHandler::UpdateLinkSNR, R"({"snr": 12})", 200},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.body);
    const http::Response response = Call(c.member, TopologyRequest("42", c.body));
    EXPECT_EQ(response.status, c.status) << response.body;
    if (c.status == 400) {
      // Only the presence of an error is checked here; the exact texts have their own test below.
      auto error = text::ParseJson(response.body);
      ASSERT_TRUE(error && error->Find("error")) << response.body;
    }
  }
  // No node or link 42 exists: the updates answered success and stored nothing.
  EXPECT_TRUE(Stored().nodes.empty());
  EXPECT_TRUE(Stored().links.empty());
  // An update that matches no row still answers its success text, so a client can't learn from it
  // whether the node exists.
  EXPECT_EQ(Call(&TopologyHandler::UpdateNodePosition, TopologyRequest("42", R"({"x": -1, "y": 2})")).body,
            R"({"message":"Node position updated successfully"})");
}

TEST_F(TopologyHandlerTest, RefusalsNameTheRecordAndEveryFailingField) {
  // In the first case x is zero and y is absent. Both fail, and the reply lists X and then Y,
  // parted by a newline. A body of blanks alone reads like an empty one: both give "EOF".
  const struct {
    TopologyRoute member;
    std::string_view body;
    std::string_view error;
  } kCases[] = {
      {&TopologyHandler::UpdateNodePosition, R"({"x": 0})",
       "Key: 'TopologyPositionRequest.X' Error:Field validation for 'X' failed on the "
       "'required' tag\nKey: 'TopologyPositionRequest.Y' Error:Field validation for 'Y' "
       "failed on the 'required' tag"},
      {&TopologyHandler::UpdateNodeSignalStrength, R"({"strength": 0})",
       "Key: 'SignalStrengthRequest.Strength' Error:Field validation for 'Strength' failed on "
       "the 'required' tag"},
      {&TopologyHandler::UpdateLinkSNR, R"({"snr": 0})",
       "Key: 'SNRRequest.SNR' Error:Field validation for 'SNR' failed on the 'required' tag"},
      {&TopologyHandler::UpdateNodeSNR, "  ", "EOF"},
      {&TopologyHandler::AddNode, "", "EOF"},
      {&TopologyHandler::AddLink, "", "EOF"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.body);
    const http::Response response = Call(c.member, TopologyRequest("7", c.body));
    EXPECT_EQ(response.status, 400);
    // The expected text is built as JSON because the newline between two failures must appear
    // escaped in the reply.
    EXPECT_EQ(response.body, text::JsonObject().Add("error", c.error).str());
  }
}

TEST_F(TopologyHandlerTest, UpdatesStoreNegativeValuesAndAnswerTheirMessages) {
  // The service writes the new row's id back into the record passed to it, and the paths below are
  // made from those ids.
  model::TopologyNode node;
  ASSERT_TRUE(topology_.AddNode(node));
  model::TopologyLink link;
  ASSERT_TRUE(topology_.AddLink(link));
  const std::string node_id = std::to_string(node.id), link_id = std::to_string(link.id);
  // Each route changes one part of the same node or link, with a value of its own. A route that
  // wrote to the wrong column, or reset the others, would show up in the final read.
  const struct {
    TopologyRoute member;
    std::string id;
    std::string_view body;
    std::string_view message;
  } kCases[] = {
      {&TopologyHandler::UpdateNodePosition, node_id, R"({"x": -1, "y": -2})",
       "Node position updated successfully"},
      {&TopologyHandler::UpdateNodeSignalStrength, node_id, R"({"strength": -0.5})",
       "Node signal strength updated successfully"},
      {&TopologyHandler::UpdateNodeSNR, node_id, R"({"snr": -3})", "Node SNR updated successfully"},
      {&TopologyHandler::UpdateLinkSignalStrength, link_id, R"({"strength": -0.25})",
       "Link signal strength updated successfully"},
      {&TopologyHandler::UpdateLinkSNR, link_id, R"({"snr": -7})", "Link SNR updated successfully"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.message);
    const http::Response response = Call(c.member, TopologyRequest(c.id, c.body));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, text::JsonObject().Add("message", c.message).str());
  }
  const model::TopologyData data = Stored();
  ASSERT_EQ(data.nodes.size(), 1u);
  EXPECT_EQ(data.nodes[0].x, -1);
  EXPECT_EQ(data.nodes[0].y, -2);
  // Halves and quarters have exact binary forms, so comparing for equality is sound after the trip
  // through JSON and the database.
  EXPECT_EQ(data.nodes[0].signal_strength, -0.5);
  EXPECT_EQ(data.nodes[0].snr, -3);
  ASSERT_EQ(data.links.size(), 1u);
  EXPECT_EQ(data.links[0].signal_strength, -0.25);
  EXPECT_EQ(data.links[0].snr, -7);
}

TEST_F(TopologyHandlerTest, AddAnswersTheStoredRecordWith201) {
  // An empty object is a good body when adding, unlike the update routes: missing fields take
  // their zero values and the store supplies the id and the creation time.
  http::Response response = Call(&TopologyHandler::AddNode, TopologyRequest("", "{}"));
  ASSERT_EQ(response.status, 201) << response.body;
  auto node = text::ParseJson(response.body);
  ASSERT_TRUE(node && node->is_object());
  EXPECT_EQ(node->Find("id")->as_number(), 1);
  EXPECT_EQ(node->Find("device_id")->as_number(), 0);
  EXPECT_EQ(node->Find("name")->as_string(), "");
  EXPECT_EQ(node->Find("type")->as_string(), "");
  EXPECT_EQ(node->Find("status")->as_string(), "");
  EXPECT_EQ(node->Find("x")->as_number(), 0);
  EXPECT_EQ(node->Find("y")->as_number(), 0);
  EXPECT_NE(node->Find("created_at")->as_string(), "0001-01-01T00:00:00Z");

  // Id 1 is taken by the node just added, so the insert itself fails and the answer is 500. A name
  // of the wrong type is caught while reading the body and gives 400.
  response = Call(&TopologyHandler::AddNode, TopologyRequest("", R"({"id": 1, "name": "again"})"));
  EXPECT_EQ(response.status, 500);
  response = Call(&TopologyHandler::AddNode, TopologyRequest("", R"({"name": 5})"));
  EXPECT_EQ(response.status, 400);

  // No nodes 77 and 78 exist; a link is stored without checking its ends.
  response = Call(&TopologyHandler::AddLink, TopologyRequest("", R"({"source_id": 77, "target_id": 78})"));
  ASSERT_EQ(response.status, 201) << response.body;
  const model::TopologyData data = Stored();
  ASSERT_EQ(data.links.size(), 1u);
  EXPECT_EQ(data.links[0].source_id, 77u);
  EXPECT_EQ(data.links[0].target_id, 78u);
  EXPECT_EQ(Call(&TopologyHandler::AddLink, TopologyRequest("", "[1]")).status, 400);
}

TEST_F(TopologyHandlerTest, RemoveAnswersItsMessageAndAStoreFailureIs500) {
  model::TopologyNode a, b;
  ASSERT_TRUE(topology_.AddNode(a));
  ASSERT_TRUE(topology_.AddNode(b));
  model::TopologyLink link{.source_id = a.id, .target_id = b.id};
  ASSERT_TRUE(topology_.AddLink(link));
  EXPECT_EQ(Call(&TopologyHandler::RemoveLink, TopologyRequest(std::to_string(link.id))).body,
            R"({"message":"Link removed successfully"})");
  // Removing a link leaves the nodes at both ends in place.
  EXPECT_EQ(Stored().nodes.size(), 2u);

  // The first link is gone by now, so another is needed to see what removing a node does to the
  // links on it.
  model::TopologyLink again{.source_id = a.id, .target_id = b.id};
  ASSERT_TRUE(topology_.AddLink(again));
  // The trigger aborts every delete from the node table, and its message comes back as the error
  // text.
  Exec("CREATE TRIGGER keep_nodes BEFORE DELETE ON topology_nodes "
       "BEGIN SELECT RAISE(ABORT, 'nodes stay'); END;");
  http::Response response = Call(&TopologyHandler::RemoveNode, TopologyRequest(std::to_string(a.id)));
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, R"({"error":"nodes stay"})");
  // The link is still there after the failed removal: node and links go together or not at all.
  // Deleting the links and keeping that change when the node's delete fails would break this.
  EXPECT_EQ(Stored().links.size(), 1u);
  Exec("DROP TRIGGER keep_nodes;");
  // The same request succeeds once the trigger is dropped, which shows that the failure left
  // nothing behind. It now takes the link along with node a and keeps node b.
  response = Call(&TopologyHandler::RemoveNode, TopologyRequest(std::to_string(a.id)));
  EXPECT_EQ(response.body, R"({"message":"Node removed successfully"})");
  EXPECT_TRUE(Stored().links.empty());
  EXPECT_EQ(Stored().nodes.size(), 1u);
}

TEST_F(TopologyHandlerTest, EmptyTablesAndGraphAnswerEmptyLists) {
  // Empty lists must be written as [] and not null, with nodes ahead of links.
  EXPECT_EQ(Call(&TopologyHandler::GetTopology, TopologyRequest("")).body, R"({"nodes":[],"links":[]})");
  EXPECT_EQ(Call(&TopologyHandler::GetTopologyGraph, TopologyRequest("")).body,
            R"({"nodes":[],"links":[]})");
}

// Fixture for reporting a device's neighbors. Reports go through the device handler, but devices
// are inserted and links read straight from the database, so neither depends on the route under
// test.
class LinkReportRouteTest : public ::testing::Test {
 protected:
  http::Response Report(std::string_view id, std::string_view body) const {
    return handler_.ReportLinks(TopologyRequest(id, body));
  }

  // Gives the targets in the order the query returns them, with no order asked for. The tests
  // expect one target at most; comparing several would need a sort.
  std::vector<std::uint64_t> Targets(std::uint64_t source) const {
    auto links = db::Find<model::DeviceLink>(
        db_.pool(), db::Filter{.where = "`source_device_id` = ?",
                               .params = {static_cast<std::int64_t>(source)}});
    std::vector<std::uint64_t> targets;
    for (const auto& link : *links) targets.push_back(link.target_device_id);
    return targets;
  }

  std::uint64_t AddDevice(std::string node_id) {
    model::Device device;
    device.node_id = std::move(node_id);
    device.ip = "127.0.0.31";
    // The insert fills in device.id, which is returned for use in the path and in the expected
    // targets.
    EXPECT_TRUE(db::Insert(db_.pool(), device));
    return device.id;
  }

  // Mutable because Targets is const and still needs the pool.
  mutable test::TempDatabase db_;
  test::FakeClock clock_;
  service::DeviceTurns turns_;
  // Both services and the service set take the same turns_ object, which is declared ahead of them
  // so that it is constructed first and destroyed last.
  service::DeviceService device_service_{db_.pool(), clock_, turns_};
  service::DeviceCommService device_comm_service_{db_.pool(), turns_, {.clock = &clock_}};
  test::DeviceHandlerServiceSet services_{db_.pool(), device_service_, device_comm_service_, turns_,
                                         clock_};
  DeviceHandler handler_{services_.Services()};
};

TEST_F(LinkReportRouteTest, AnswersItsTextsAndReplacesTheLinks) {
  const std::uint64_t a = AddDevice("A");
  const std::uint64_t b = AddDevice("B");
  const std::string as = std::to_string(a);
  const std::string ok = R"({"message":"Device links updated successfully"})";
  // Neighbors are given by node_id text, not by row id. B named twice gives one link, and "nope",
  // which no device has, is passed over without an error.
  EXPECT_EQ(Report(as, R"({"neighbors": ["B", "B", "nope"]})").body, ok);
  EXPECT_EQ(Targets(a), (std::vector<std::uint64_t>{b}));
  for (const std::string_view empty : {"{}", R"({"neighbors": []})", R"({"neighbors": null})"}) {
    SCOPED_TRACE(empty);
    // The link to B is put back before each empty form, so each of them has to clear it by itself.
    // A missing list, an empty one and null all mean no neighbors.
    ASSERT_EQ(Report(as, R"({"neighbors": ["B"]})").status, 200);
    EXPECT_EQ(Report(as, empty).body, ok);
    EXPECT_TRUE(Targets(a).empty());
  }

  http::Response response = Report("abc", R"({"neighbors": []})");
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(response.body, R"({"error":"Invalid source device ID"})");
  EXPECT_EQ(Report(as, "").body, R"({"error":"Invalid request body: EOF"})");
  // Covers a list of the wrong type, an element of the wrong type, JSON cut short and no body. All
  // share the prefix, but only the empty body's full text is pinned, above.
  for (const std::string_view bad : {R"({"neighbors": "x"})", R"({"neighbors": [1]})", "{", ""}) {
    SCOPED_TRACE(bad);
    response = Report(as, bad);
    EXPECT_EQ(response.status, 400);
    EXPECT_TRUE(response.body.starts_with(R"({"error":"Invalid request body: )")) << response.body;
  }
}

TEST_F(LinkReportRouteTest, StoreFailureIs500AndKeepsThePreviousLinks) {
  const std::uint64_t a = AddDevice("A");
  const std::uint64_t b = AddDevice("B");
  // C has to exist, since an unknown neighbor would be skipped and the insert that is meant to
  // fail would never run.
  AddDevice("C");
  ASSERT_EQ(Report(std::to_string(a), R"({"neighbors": ["B"]})").status, 200);
  {
    // The inner block ends the life of conn before the next report, so the test doesn't hold on to
    // a connection while the handler asks the same pool for one.
    auto conn = db_.pool().Acquire();
    ASSERT_TRUE((**conn).ExecScript("CREATE TRIGGER refuse_links BEFORE INSERT ON device_links "
                                    "BEGIN SELECT RAISE(ABORT, 'no new links'); END;"));
  }
  const http::Response response = Report(std::to_string(a), R"({"neighbors": ["C"]})");
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, R"({"error":"Failed to update device links: no new links"})");
  // The link to B is still there and none to C was added, so the replacement is undone as a whole
  // when one insert fails.
  EXPECT_EQ(Targets(a), (std::vector<std::uint64_t>{b}));
}

}  // namespace
}  // namespace velmora::handler
