/*
 * Checks that lists sent in pieces come out as the same text as the records read whole and written
 * at once. The first tests drive ListPieces with made-up pages, to pin the sizes, the split and
 * what a failing page does. The fixtures then fill a temporary database, ask a handler for its
 * list, join the pieces with WholeBody and compare that with text built from the service's own
 * result. Comparison is byte for byte, so row order, key order and escaping all count.
 */
#include "internal/handler/list_reply.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "internal/db/record.h"
#include "internal/handler/group_handler.h"
#include "internal/handler/monitor_handler.h"
#include "internal/handler/node_inventory_handler.h"
#include "internal/handler/topology_handler.h"
#include "internal/model/device.h"
#include "internal/model/topology.h"
#include "internal/model/node_inventory.h"
#include "internal/platform/time.h"
#include "internal/record/record_json.h"
#include "internal/text/format.h"
#include "internal/text/json.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_database.h"

namespace velmora::handler {
namespace {

// A list of `pages` pages of one number each; page `fail_at` fails.
ListPage CountingPages(int pages, int fail_at = -1) {
  // The page number lives in the closure, which is why the lambda is mutable: each call writes one
  // page and moves on. True means more pages follow; false comes with the closing "]}" already
  // written. The failure is tested before anything is appended, so a failing page leaves the text
  // as it was. With the default of -1 no page fails, since counting starts at 0.
  return [pages, fail_at, page = 0](std::string& out) mutable -> Result<bool> {
    if (page == fail_at) return Fail("the store went away");
    if (page > 0) out += ',';
    // Each page the size of half a piece, so that the reply takes several.
    out += '"' + std::string(40 * 1024, static_cast<char>('a' + page % 26)) + '"';
    if (++page < pages) return true;
    out += "]}";
    return false;
  };
}

TEST(ListPiecesTest, AShortListIsOneBodyAndALongOneComesInPieces) {
  http::Response one = ListPieces(R"({"list":[)", CountingPages(1));
  EXPECT_EQ(one.status, 200);
  EXPECT_EQ(one.Header("Content-Type"), http::kJsonContentType);
  EXPECT_FALSE(one.more);
  // 9 characters of opening, one page of 40960 letters, its two quotes and the closing "]}" make
  // 40973.
  EXPECT_EQ(one.body.size(), 9 + 40 * 1024 + 2 + 2u);

  http::Response long_list = ListPieces(R"({"list":[)", CountingPages(40));
  ASSERT_TRUE(long_list.more);
  // The first piece is held before the answer starts, and no more than it.
  EXPECT_LT(long_list.body.size(), 128 * 1024u);
  const std::string whole = http::WholeBody(long_list);
  // Each of the 40 pages brings 40962 characters, 39 commas part them, and the opening and closing
  // add 11: 1638530 in all. A page lost, repeated or joined without its comma would change the
  // sum.
  EXPECT_EQ(whole.size(), 9 + 40 * (40 * 1024 + 2) + 39 + 2u);
  EXPECT_EQ(whole.substr(0, 10), R"({"list":[")");
  EXPECT_EQ(whole.substr(whole.size() - 3), R"("]})");
}

TEST(ListPiecesTest, AFailureOfTheFirstPageAnswers500AndALaterOneCutsTheBody) {
  // Page 0 fails before any answer has started, so the status can still be an error and the
  // opening of the list is dropped.
  const http::Response first = ListPieces(R"({"list":[)", CountingPages(40, 0));
  EXPECT_EQ(first.status, 500);
  EXPECT_EQ(first.body, R"({"error":"the store went away"})");
  EXPECT_FALSE(first.more);

  // Past the first piece the status is sent: the body cannot end whole.
  http::Response later = ListPieces(R"({"list":[)", CountingPages(40, 20));
  // Three pages come to about 120 KiB and a fourth would pass the 128 KiB bound checked above, so
  // page 20 is first asked for while the rest of the body is drawn. The failure then shows as an
  // exception, not as a shorter list that looks complete.
  EXPECT_EQ(later.status, 200);
  ASSERT_TRUE(later.more);
  EXPECT_THROW(http::WholeBody(later), std::runtime_error);
}

class NodeListTest : public ::testing::Test {
 protected:
  void AddNodes(int count) {
    for (int i = 0; i < count; ++i) {
      model::Node node;
      node.node_id = text::Format("n-%d", next_);
      node.name = text::Format("node <%d> & co", next_);
      node.type = "relay";
      node.ip = text::Format("127.0.%d.%d", next_ / 250, next_ % 250 + 1);
      node.status = next_ % 3 ? "online" : "Offline";
      node.signal_strength = next_ * -0.5;
      node.created_at = node.updated_at = clock_.Now();
      ++next_;
      ASSERT_TRUE(service_.CreateNode(node));
    }
  }
  // The list as the records read whole write it.
  std::string RecordsText() {
    // On a failed read the expectation is recorded and an empty list is used, so that the failed
    // result is never dereferenced.
    auto nodes = service_.GetNodes();
    EXPECT_TRUE(nodes);
    return text::JsonObject().Add("nodes", record::AsJson(nodes ? *nodes : std::vector<model::Node>{})).str();
  }

  test::TempDatabase db_;
  test::FakeClock clock_;
  service::NodeService service_{db_.pool()};
  NodeHandler handler_{service_, clock_};
  int next_ = 0;
};

TEST_F(NodeListTest, TheListWrittenPageByPageIsTheTextOfTheRecords) {
  // Around the page size, and with deleted nodes inside and at the ends of pages.
  const struct {
    // Cases build on each other in one database, and the deletions name row ids, not the n-%d
    // numbers. Live nodes after each case are 0, 1, 255, 255, 256, 552 and 952. The fourth case
    // adds row 256 and deletes it again, the fifth brings the list to exactly 256, the smallest
    // size expected to come in pieces. Reordering the cases would move these boundaries.
    int add;
    std::vector<std::uint64_t> deleted;
  } kCases[] = {
      {0, {}}, {1, {}}, {254, {}}, {1, {256}}, {1, {}}, {300, {1, 255, 257, 512}}, {400, {}},
  };
  for (const auto& c : kCases) {
    AddNodes(c.add);
    for (const std::uint64_t id : c.deleted) ASSERT_TRUE(service_.DeleteNode(id));
    SCOPED_TRACE(next_);
    http::Response response = handler_.GetNodes(http::Request{});
    EXPECT_EQ(response.status, 200);
    // A full page of nodes is more than a piece: the reply starts with one.
    EXPECT_EQ(static_cast<bool>(response.more), service_.GetNodes()->size() >= 256);
    EXPECT_LT(response.body.size(), 128 * 1024u);
    EXPECT_EQ(http::WholeBody(response), RecordsText());
  }
}

// Lists over a few pages of rows, against the text of the records read whole.
class PagedListsTest : public ::testing::Test {
 protected:
  void Exec(const std::string& sql) {
    auto conn = db_.pool().Acquire();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((**conn).ExecScript(sql)) << sql;
  }
  // `count` rows of `insert` ... SELECT over i = 1..count.
  void Rows(int count, const std::string& insert_select) {
    // The statement is joined from two parts: the counting table in front, the caller's INSERT ...
    // SELECT after it, then " FROM n;". The caller must therefore stop before its FROM clause.
    // Only the first part goes through Format, so percent signs in the caller's SQL, as in i % 5
    // or printf('-%d minutes'), reach SQLite untouched.
    Exec(text::Format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %d) ",
                      count) +
         insert_select + " FROM n;");
  }
  static http::Request Query(std::string raw_query, std::string_view id = "5") {
    http::Request request;
    request.path_params = {{"id", std::string(id)}};
    request.raw_query = std::move(raw_query);
    return request;
  }

  // Members are constructed in the order declared: the database and clock first, then the services
  // that take them, then the handlers that take the services. The clock starts at noon, +08:00,
  // and the rows below are timed around that instant.
  test::TempDatabase db_;
  test::FakeClock clock_{*platform::ParseJsonTime("2026-12-16T12:00:00+08:00")};
  service::TopologyService topology_{db_.pool()};
  service::MonitorService monitor_{db_.pool(), clock_};
  service::GroupService groups_{db_.pool()};
  TopologyHandler topology_handler_{topology_};
  MonitorHandler monitor_handler_{monitor_};
  GroupHandler group_handler_{groups_};
};

TEST_F(PagedListsTest, TopologyNodesThenLinks) {
  for (const int count : {0, 1, 300, 600}) {
    SCOPED_TRACE(count);
    // The rounds share one database, so both tables are cleared before each count is filled in.
    Exec("DELETE FROM topology_nodes; DELETE FROM topology_links;");
    Rows(count, "INSERT INTO topology_nodes (device_id, name, type, status, x, y, created_at, updated_at) "
                "SELECT i, 'n<' || i || '>', 'relay', 'online', i * 0.5, -i, "
                "'2026-12-16 10:00:00+08:00', '2026-12-16 10:00:01.5+08:00'");
    Rows(count / 2, "INSERT INTO topology_links (source_id, target_id, snr, created_at, updated_at) "
                    "SELECT i, i + 1, i * 0.25, '2026-12-16 10:00:00+08:00', '2026-12-16 10:00:00+08:00'");
    // The expected text comes from one read of both tables, nodes first and then links; the reply
    // has to switch from one list to the other at the same place.
    auto data = topology_.GetTopologyData();
    ASSERT_TRUE(data);
    http::Response response = topology_handler_.GetTopology(http::Request{});
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(http::WholeBody(response), model::ToJson(*data));
  }
}

// Every fifth sample is stored as 03:00Z, which is 11:00+08:00, so these tie while written in
// another offset. The others go back from 11:00 by (i * 37) % 1700 minutes. Row 1 lands on 10:23;
// row 38 goes back 1406 minutes, to 11:34 the day before, ahead of the window's start at 12:00.
// Every seventh row belongs to device 6 and must not appear in the list of device 5.
TEST_F(PagedListsTest, SamplesAndAlertsNewestFirstWithTiesAndTheWindow) {
  // Times repeat (ties go to the higher id), carry other offsets than the
  // clock's, and some lie outside the window of the last day.
  Rows(700, "INSERT INTO monitor_data (created_at, updated_at, device_id, type, ip, timestamp, cpu_usage) "
            "SELECT CASE WHEN i % 5 = 0 THEN '2026-12-16 03:00:00Z' "
            "ELSE datetime('2026-12-16 11:00:00', printf('-%d minutes', (i * 37) % 1700)) || '+08:00' END, "
            "'2026-12-16 11:00:00+08:00', CASE WHEN i % 7 = 0 THEN 6 ELSE 5 END, 'radio', '127.0.0.5', "
            "'2026-12-16 11:00:00+08:00', i % 100");
  // Offsets of (i * 53) % 400 seconds repeat after 400 rows, so rows 1 to 300 each share their
  // time with the row 400 later, and the order of ties decides the text.
  Rows(700, "INSERT INTO monitor_alerts (device_id, type, level, message, value, threshold, status, "
            "created_at, updated_at) "
            "SELECT 5, 'high_cpu', 'warning', 'CPU usage is high', i, 80, "
            "CASE WHEN i % 3 = 0 THEN 'resolved' ELSE 'active' END, "
            "datetime('2026-12-16 11:00:00', printf('-%d seconds', (i * 53) % 400)) || '+08:00', "
            "'2026-12-16 11:00:00+08:00'");
  // The request gives no range, so the reply must match the day that ends at the clock's time.
  const auto window_start = *platform::ParseJsonTime("2026-12-15T12:00:00+08:00");
  const auto window_end = clock_.Now();
  auto samples = monitor_.GetMonitorData(5, window_start, window_end);
  ASSERT_TRUE(samples);
  // Without this floor, a window that let few rows through would make the comparison pass on a
  // short list.
  ASSERT_GT(samples->size(), 300u);
  http::Response sample_list = monitor_handler_.GetMonitorData(Query(""));
  EXPECT_EQ(sample_list.status, 200);
  EXPECT_EQ(http::WholeBody(sample_list), record::ToJson(*samples));

  // An empty status sends no query at all and stands for the unfiltered list; "none" is a status
  // that no stored alert has.
  for (const std::string_view status : {"", "active", "resolved", "none"}) {
    SCOPED_TRACE(status);
    auto alerts = monitor_.GetAlerts(5, status);
    ASSERT_TRUE(alerts);
    http::Response alert_list =
        monitor_handler_.GetAlerts(Query(status.empty() ? "" : "status=" + std::string(status)));
    EXPECT_EQ(alert_list.status, 200);
    EXPECT_EQ(http::WholeBody(alert_list), record::ToJson(*alerts));
  }
}

// Samples go to devices 1, 201 and 401 only, a hundred each, from i % 3 * 200 + 1. Their two times
// disagree on which is newest: for device 1 the latest timestamp is row 300, but the latest
// created_at is row 285, only 45 seconds before 11:00. A reply that picked its sample by another
// column or by storing order would therefore differ.
TEST_F(PagedListsTest, AllDevicesSummaryAndAvailableDevices) {
  Rows(600, "INSERT INTO devices (node_id, name, type, board_type, ip, status, last_seen, created_at, "
            "updated_at) SELECT 'd-' || i, 'device <' || i || '>', 'radio', 'board_fpga', "
            "'127.0.' || (i / 250) || '.' || (i % 250 + 1), 'Online', '2026-12-16 09:00:00+08:00', "
            "'2026-12-16 09:00:00+08:00', '2026-12-16 09:00:00+08:00'");
  // Samples for a few devices, the newest of each not the first stored.
  Rows(300, "INSERT INTO monitor_data (created_at, updated_at, device_id, type, ip, timestamp, cpu_usage) "
            "SELECT datetime('2026-12-16 11:00:00', printf('-%d seconds', (i * 37) % 500)) || '+08:00', "
            "'2026-12-16 11:00:00+08:00', i % 3 * 200 + 1, 'radio', '127.0.0.1', "
            "datetime('2026-12-16 10:00:00', printf('+%d seconds', i)) || '+08:00', i");
  Exec("INSERT INTO groups (group_id, name, created_at, updated_at) VALUES ('g', 'g', "
       "'2026-12-16 09:00:00+08:00', '2026-12-16 09:00:00+08:00');");
  // The group stored just above is row 1, and its members are the even devices 2 to 600. That
  // leaves the 300 odd ones available.
  Rows(300, "INSERT INTO group_members (group_id, device_id, created_at, updated_at) "
            "SELECT 1, i * 2, '2026-12-16 09:00:00+08:00', '2026-12-16 09:00:00+08:00'");

  auto devices = db::Find<model::Device>(db_.pool());
  ASSERT_TRUE(devices);
  // The expected summary is put together one device at a time, and its keys are added in the order
  // the reply writes them, since the comparison is of text.
  std::vector<service::DeviceMonitorSummary> lines;
  for (const model::Device& device : *devices) {
    lines.push_back(
        monitor_.SummarizeDevice(device, clock_.Now().Add(-std::chrono::hours(24)), clock_.Now()));
  }
  const std::string summary = text::JsonObject()
                                  .Add("devices", record::AsJson(lines))
                                  .Add("period", text::JsonObject()
                                                     .Add("end_time", platform::JsonText(clock_.Now()))
                                                     .Add("start_time", platform::JsonText(clock_.Now().Add(
                                                                            -std::chrono::hours(24)))))
                                  .Add("total", lines.size())
                                  .str();
  http::Response summarized = monitor_handler_.GetAllDevicesMonitorData(Query(""));
  EXPECT_EQ(summarized.status, 200);
  EXPECT_EQ(http::WholeBody(summarized), summary);
  // Makes sure that at least one device has samples; otherwise two summaries without data would
  // agree and show little.
  EXPECT_NE(summary.find(R"("has_data":true)"), std::string::npos);

  auto available = groups_.GetAvailableDevices(1);
  ASSERT_TRUE(available);
  ASSERT_EQ(available->size(), 300u);
  http::Response listed = group_handler_.GetAvailableDevices(Query("", "1"));
  EXPECT_EQ(listed.status, 200);
  EXPECT_EQ(http::WholeBody(listed), text::JsonObject().Add("devices", record::AsJson(*available)).str());
}

}  // namespace
}  // namespace velmora::handler
