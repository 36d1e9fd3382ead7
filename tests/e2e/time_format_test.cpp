// Times that do not exist, against the running server: every route that reads
// a time answers such a text as it answers any bad time, and stores nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "internal/db/connection.h"
#include "internal/db/record.h"
#include "internal/model/device.h"
#include "internal/model/monitoring.h"
#include "internal/model/topology.h"
#include "internal/text/format.h"
#include "internal/text/json.h"
#include "tests/support/api_client.h"
#include "tests/support/served_database.h"
#include "tests/support/server_process.h"

namespace velmora::time_format_e2e {
namespace {

// Each is well formed but names no instant.
constexpr std::string_view kBadTimes[] = {
    "2024-02-30T10:00:00Z",       // past February's end in a leap year
    "2023-02-29T10:00:00Z",       // not a leap year
    "2024-02-31T10:00:00Z",
    "2024-04-31T10:00:00+08:00",  // April has 30 days
    "2024-05-01T24:00:00Z",
    "2024-05-01T10:60:00Z",
    "2024-05-01T10:00:60Z",
    "2024-05-01T10:00:00+24:00",
    "2024-05-01T10:00:00-08:60",
    "2024-05-01T10:00:00+99:99",
};

// Goes through the JSON writer rather than joining text, so quotes inside the message are escaped
// as the server's reply must have them.
std::string ErrorJson(std::string_view text) { return text::JsonObject().Add("error", text).str(); }

// The prefix is joined before encoding, so route text and binder text end up in one "error"
// string; an empty prefix leaves the binder's text alone.
std::string FieldError(std::string_view prefix, std::string_view key) {
  return ErrorJson(std::string(prefix) +
                   text::Format("invalid value for field %q: expected an RFC 3339 time", key));
}

// The text as a query value: "+" would read as a blank.
std::string QueryValue(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // In a query string a plain "+" decodes to a space, so "+08:00" would arrive damaged and be
    // refused for the wrong reason.
    if (c == '+') {
      out += "%2B";
    } else if (c == ':') {
      out += "%3A";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

class TimeFormatTest : public test::ServedDatabaseTest {
 protected:
  void SetUp() override {
    // A fatal assertion only leaves the function it stands in; the macro makes this SetUp stop too
    // when the base one failed.
    ASSERT_NO_FATAL_FAILURE(ServedDatabaseTest::SetUp());
    device_ = InsertDevice(test::RadioDeviceRow("time-format-1", "board_2.0_mesh", "127.0.31.1"));
    ASSERT_NE(device_, 0u);
  }

  template <class T>
  std::int64_t Rows() const {
    auto count = db::Count<T>(*db_);
    // A failed count gives -1, which no real table size can equal.
    return count ? *count : -1;
  }

  // Sums the tables the tested routes write to, plus the devices, so one number before and after
  // shows an added row.
  std::int64_t StoredRows() const {
    return Rows<model::MonitorData>() + Rows<model::MonitorConfig>() +
           Rows<model::TopologyNode>() + Rows<model::TopologyLink>() +
           Rows<model::RadioQualityMonitorConfig>() + Rows<model::Device>();
  }

  std::uint64_t device_ = 0;
};

TEST_F(TimeFormatTest, QueriesRefuseTimesThatDoNotExist) {
  const std::string monitor = text::Format("/api/devices/%d/monitor", device_);
  // The device serves as both monitor and target here; no report rows are needed, since an empty
  // list still answers 200.
  const std::string reports = text::Format("/api/radio-quality/monitor/%d/reports/%d", device_, device_);
  // Each row sends a single bound, so a refusal can only come from that bound. The error wording
  // differs between the device routes and the radio-quality ones.
  const struct {
    std::string path;
    std::string_view query;
    std::string_view error;
  } kRoutes[] = {
      {monitor, "start_time", "Invalid start time"},
      {monitor, "end_time", "Invalid end time"},
      {"/api/devices/monitor/all", "start_time", "Invalid start time"},
      {"/api/devices/monitor/all", "end_time", "Invalid end time"},
      {reports, "start_time", "Invalid start_time format"},
      {reports, "end_time", "Invalid end_time format"},
  };
  for (const auto& route : kRoutes) {
    // The route's own window reads a real time.
    const test::ApiReply good =
        api_.Get(route.path + "?" + std::string(route.query) + "=" +
                 QueryValue(route.query == "start_time" ? "2024-02-29T10:00:00+23:59"
                                                        : "2030-12-31T23:59:59.5-23:59"));
    // Without this check a route that refuses every time would pass the loop below. The start sent
    // is 2024-02-28T10:01:00Z written at +23:59, the end 2031-01-01T23:58:59.5Z written at -23:59.
    EXPECT_EQ(good.status, 200) << route.path << " " << good.body;
    // Six route rows times ten texts make 60 requests, each of which must be refused.
    for (const std::string_view bad : kBadTimes) {
      SCOPED_TRACE(route.path + " " + std::string(route.query) + "=" + std::string(bad));
      const test::ApiReply reply =
          api_.Get(route.path + "?" + std::string(route.query) + "=" + QueryValue(bad));
      EXPECT_EQ(reply.status, 400);
      EXPECT_EQ(reply.body, ErrorJson(route.error));
    }
  }
}

TEST_F(TimeFormatTest, BodiesWithTimesThatDoNotExistStoreNothing) {
  const std::int64_t before = StoredRows();
  // The device from SetUp guarantees at least one row. If every count failed, the sum would be -6
  // and the comparison at the end would prove nothing.
  ASSERT_GT(before, 0);
  const struct {
    std::string_view method;
    std::string path;
    // A fragment without braces, so that the time can be appended to it.
    std::string other_keys;  // what the route needs besides the time
    std::string_view key;
    std::string_view prefix;      // the route's text before the binder's
  } kRoutes[] = {
      {"POST", text::Format("/api/devices/%d/monitor", device_), R"("type":"radio","ip":"x")",
       "created_at", ""},
      {"POST", text::Format("/api/devices/%d/monitor", device_), R"("type":"radio","ip":"x")",
       "timestamp", ""},
      {"PUT", text::Format("/api/devices/%d/monitor/config", device_), R"("retention_period":5)",
       "updated_at", ""},
      {"POST", "/api/topology/nodes", R"("name":"n","x":1,"y":2)", "created_at", ""},
      {"POST", "/api/topology/links", R"("source_id":1,"target_id":2)", "updated_at", ""},
      {"POST", "/api/radio-quality/monitor/config",
       text::Format(R"("monitor_node_id":%d,"monitor_interval":5)", device_), "created_at",
       "Invalid request: "},
  };
  for (const auto& route : kRoutes) {
    for (const std::string_view bad : kBadTimes) {
      SCOPED_TRACE(std::string(route.method) + " " + route.path + " " + std::string(route.key) +
                   "=" + std::string(bad));
      // For the config route this gives
      // {"retention_period":5,"updated_at":"2024-02-30T10:00:00Z"}: the other keys are valid,
      // which leaves the time as the reason for the 400.
      const std::string body =
          text::Format(R"({%s,"%s":"%s"})", route.other_keys, route.key, bad);
      const test::ApiReply reply = api_.Send(route.method, route.path, body);
      EXPECT_EQ(reply.status, 400);
      // The message must name the very key that held the bad time, so a refusal for another field
      // fails here.
      EXPECT_EQ(reply.body, FieldError(route.prefix, route.key));
    }
  }
  // Checked once after all the requests: a row added by one of them would raise the sum.
  EXPECT_EQ(StoredRows(), before);

  // A real time at the far offsets is taken and kept as written.
  const test::ApiReply taken = api_.Post(
      "/api/topology/nodes", R"({"name":"n","x":1,"y":2,"created_at":"2024-02-29T23:59:59+23:59"})");
  // The instant is 2024-02-29T00:00:59Z, so a server that rewrote times to UTC would return a
  // different text and fail the search below.
  ASSERT_EQ(taken.status, 201) << taken.body;
  EXPECT_NE(taken.body.find(R"("created_at":"2024-02-29T23:59:59+23:59")"), std::string::npos)
      << taken.body;
}

}  // namespace
}  // namespace velmora::time_format_e2e
