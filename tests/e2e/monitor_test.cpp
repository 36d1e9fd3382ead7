// Monitor samples, their settings and alerts, and the all-devices summary,
// against the running server.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/db/connection.h"
#include "internal/db/record.h"
#include "internal/model/monitoring.h"
#include "internal/platform/time.h"
#include "internal/text/format.h"
#include "internal/text/json.h"
#include "internal/text/value.h"
#include "tests/support/api_client.h"
#include "tests/support/json_access.h"
#include "tests/support/server_process.h"

namespace velmora::monitor_e2e {
namespace {

using namespace std::chrono_literals;

using test::Member;
using test::Text;

// Exercises the monitoring routes of a live server and compares the JSON replies with exact
// values, reading the server's database file directly where the number of settings rows matters.
// The fixture starts a server and logs in before each test; the tests then add devices, post
// samples and read back samples, alerts, settings and the summary. Helpers turn a member of the
// wrong type into -1 or an empty list, so a bad reply fails a comparison. Step order matters:
// merely reading settings creates a row, and alerts depend on the thresholds saved before the
// sample.
double Number(const text::Value& value, std::string_view key) {
  const text::Value& member = Member(value, key);
  return member.is_number() ? member.as_number() : -1;
}

// Devices, settings and samples carry their key as "ID", which is the default here; alerts use
// "id", and owners are read through "device_id".
std::uint64_t ID(const text::Value& value, std::string_view key = "ID") {
  return static_cast<std::uint64_t>(Number(value, key));
}

// Returns a reference into the given value, or to a static empty array that outlives the call.
// Callers passing a temporary must copy the array or finish with it within the same statement, as
// the tests do.
const text::Value::Array& List(const text::Value& value) {
  static const text::Value::Array kEmpty;
  return value.is_array() ? value.as_array() : kEmpty;
}

// Builds the whole error body, so tests compare the complete reply and not just a part of it.
std::string Error(std::string_view text) { return text::JsonObject().Add("error", text).str(); }

// Used both for times sent to the server and for times expected back, so the two sides share one
// text form.
std::string TimeText(const platform::Time& time) { return platform::JsonText(time); }

// GoogleTest builds a new fixture for each test, so every test has its own server object and
// client, and the absolute counts below do not depend on test order.
class MonitorEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test talks to a
    // server that did not start.
    ASSERT_TRUE(server_.Start()) << server_.Stderr();
    ASSERT_TRUE(api_.RegisterAndLogin());
  }

  // The name is derived from the node id, mon-d becoming "device mon-d", which the summary test
  // expects to find again.
  std::uint64_t AddDevice(std::string_view node_id, std::string_view ip) {
    const test::ApiReply created = api_.Post(
        "/api/devices", text::JsonObject()
                            .Add("node_id", node_id)
                            .Add("name", text::Format("device %s", node_id))
                            .Add("type", "radio")
                            .Add("board_type", "board_2.0_mesh")
                            .Add("ip", ip)
                            .str());
    EXPECT_EQ(created.status, 200) << created.body;
    // The parsed reply is a temporary that lives until the end of this statement, so the ID has to
    // be read out of it right here.
    return ID(Member(created.Json(), "device"));
  }

  // The rest brings its own leading slash and may carry a query; an empty rest addresses the
  // device itself.
  std::string Path(std::uint64_t id, std::string_view rest) const {
    return text::Format("/api/devices/%d%s", id, rest);
  }

  test::ApiReply PostSample(std::uint64_t id, std::string_view body) const {
    return api_.Post(Path(id, "/monitor"), body);
  }

  // Opens a second pool on the file the running server is using. On failure the test is marked as
  // failed and the caller gets null.
  std::unique_ptr<db::Pool> OpenDatabase() const {
    auto pool = db::Pool::Open(db::PoolOptions{.path = (server_.dir() / "velmora.db").string()});
    // GoogleTest evaluates the streamed message only when the check fails, so error() is not
    // touched on a pool that opened.
    EXPECT_TRUE(pool) << pool.error().message;
    return pool ? std::move(*pool) : nullptr;
  }

  // Counts in the database because the settings route cannot answer this: a GET creates the row
  // when there is none. Returns -1 when the database cannot be opened or counted, which matches no
  // expected count.
  std::int64_t ConfigRows(std::uint64_t device_id) const {
    auto pool = OpenDatabase();
    if (!pool) return -1;
    auto rows = db::Count<model::MonitorConfig>(
        *pool, db::Filter{.where = "`device_id` = ?",
                          .params = {static_cast<std::int64_t>(device_id)}});
    EXPECT_TRUE(rows);
    return rows ? *rows : -1;
  }

  test::ServerProcess server_;
  test::ApiClient api_;
};

// Follows one device from default settings through thresholds to a resolved alert. The later steps
// rely on the samples and alerts left by the earlier ones.
TEST_F(MonitorEndToEndTest, SamplesRaiseAlertsByThresholds) {
  // Settings of an id without a device: the defaults, and a row is left.
  const test::ApiReply unknown = api_.Get(Path(9999, "/monitor/config"));
  ASSERT_EQ(unknown.status, 200) << unknown.body;
  const text::Value defaults = unknown.Json();
  EXPECT_EQ(ID(defaults, "device_id"), 9999u);
  EXPECT_EQ(Member(defaults, "enable_monitoring"), text::Value(true));
  EXPECT_EQ(Number(defaults, "monitor_interval"), 60);
  EXPECT_EQ(Number(defaults, "retention_period"), 100);
  EXPECT_EQ(Text(defaults, "alert_thresholds"), "{}");
  EXPECT_EQ(Member(defaults, "DeletedAt"), text::Value());
  EXPECT_EQ(ConfigRows(9999), 1);

  // The first sample of a fresh device creates its settings with "{}" and raises nothing.
  const std::uint64_t id = AddDevice("mon-1", "127.0.0.60");
  ASSERT_EQ(ConfigRows(id), 0);
  // Bodies that do not decode store nothing.
  EXPECT_EQ(api_.Send("POST", Path(id, "/monitor")).body, Error("EOF"));
  EXPECT_EQ(api_.Send("PUT", Path(id, "/monitor/config")).body, Error("EOF"));
  // Wrong types and broken JSON are checked by status alone, while an empty body has a fixed error
  // text.
  EXPECT_EQ(PostSample(id, R"({"cpu_usage": "high"})").status, 400);
  EXPECT_EQ(api_.Put(Path(id, "/monitor/config"), "{oops").status, 400);
  EXPECT_EQ(api_.Get(Path(id, "/monitor")).body, "[]");
  // Still no row after the refused bodies and the read of the sample list, so the row counted next
  // must come from the first sample.
  ASSERT_EQ(ConfigRows(id), 0);
  const test::ApiReply first = PostSample(id, R"({"cpu_usage": 99, "memory_usage": 99})");
  ASSERT_EQ(first.status, 201) << first.body;
  EXPECT_EQ(ConfigRows(id), 1);
  EXPECT_EQ(Text(api_.Get(Path(id, "/monitor/config")).Json(), "alert_thresholds"), "{}");
  // Usage of 99 raises nothing because the default "{}" names no threshold to compare with.
  EXPECT_EQ(api_.Get(Path(id, "/alerts")).body, "[]");

  // The thresholds are a JSON object held in a string member, hence the escaped quotes. Memory is
  // left out on purpose of the next step: its 99 must then raise no alert.
  const test::ApiReply saved = api_.Put(
      Path(id, "/monitor/config"), R"({"alert_thresholds": "{\"cpu_usage\":80,\"signal_quality\":50}"})");
  ASSERT_EQ(saved.status, 200) << saved.body;

  // CPU 90 is above 80 and signal 40 is below 50, so both raise an alert. The device_id of 77 must
  // lose against the id in the path, which the prefix below checks.
  const test::ApiReply sample = PostSample(
      id, R"({"cpu_usage": 90, "memory_usage": 99, "signal_quality": 40, "device_id": 77})");
  ASSERT_EQ(sample.status, 201) << sample.body;
  const text::Value stored = sample.Json();
  const std::string prefix = text::Format(
      R"({"ID":%d,"CreatedAt":"0001-01-01T00:00:00Z","UpdatedAt":"0001-01-01T00:00:00Z",)"
      R"("DeletedAt":null,"device_id":%d,)",
      ID(stored), id);
  EXPECT_TRUE(sample.body.starts_with(prefix)) << sample.body;
  // The fields in their declared order, the real times last.
  const auto at = [&](std::string_view key) { return sample.body.find(text::Format("\"%s\":", key)); };
  // Keys are searched with quotes and colon, so a match is a member name and not part of a longer
  // one.
  EXPECT_LT(at("signal_quality"), at("created_at"));
  EXPECT_LT(at("created_at"), at("updated_at"));
  EXPECT_EQ(sample.body.find("deleted_at"), std::string::npos);
  EXPECT_EQ(Number(stored, "cpu_usage"), 90);
  EXPECT_NE(Text(stored, "created_at"), "0001-01-01T00:00:00Z");

  // Exactly two alerts, newest first; the check is strict.
  EXPECT_EQ(PostSample(id, R"({"cpu_usage": 80, "signal_quality": 50})").status, 201);
  const test::ApiReply alerts = api_.Get(Path(id, "/alerts"));
  ASSERT_EQ(alerts.status, 200) << alerts.body;
  const text::Value::Array raised = List(alerts.Json());
  // Of three samples, the first came before any thresholds, the second raised both alerts, and the
  // third sat exactly on 80 and 50 and raised none. The size is asserted because the loop below
  // indexes a table of two.
  ASSERT_EQ(raised.size(), 2u) << alerts.body;
  struct Expected {
    std::string_view type;
    double value;
    double threshold;
    std::string_view message;
  };
  // Both alerts stem from one sample. With the newest first, the signal alert at the top means
  // that the CPU alert was raised before it.
  const Expected kExpected[] = {{"low_signal", 40, 50, "Signal quality is low"},
                                {"high_cpu", 90, 80, "CPU usage is high"}};
  for (std::size_t i = 0; i < raised.size(); ++i) {
    SCOPED_TRACE(kExpected[i].type);
    EXPECT_EQ(Text(raised[i], "type"), kExpected[i].type);
    EXPECT_EQ(Number(raised[i], "value"), kExpected[i].value);
    EXPECT_EQ(Number(raised[i], "threshold"), kExpected[i].threshold);
    EXPECT_EQ(Text(raised[i], "message"), kExpected[i].message);
    EXPECT_EQ(Text(raised[i], "level"), "warning");
    EXPECT_EQ(Text(raised[i], "status"), "active");
    EXPECT_EQ(ID(raised[i], "device_id"), id);
    EXPECT_EQ(Member(raised[i], "resolved_at"), text::Value());
  }

  // The status route.
  const std::uint64_t cpu_alert = ID(raised[1], "id");
  const std::string ok = R"({"message":"Alert status updated successfully"})";
  const test::ApiReply resolved =
      api_.Put(text::Format("/api/alerts/%d/status", cpu_alert), R"({"status": "resolved"})");
  EXPECT_EQ(resolved.status, 200);
  EXPECT_EQ(resolved.body, ok);
  // A refused empty status must leave the alert as it was; the list read further down still shows
  // it resolved.
  EXPECT_EQ(api_.Put(text::Format("/api/alerts/%d/status", cpu_alert), R"({"status": ""})").status,
            400);
  EXPECT_EQ(api_.Put("/api/alerts/abc/status", R"({"status": "resolved"})").body,
            Error("Invalid alert ID"));
  // An id that no alert has is answered like a successful update, with the same status and
  // message.
  const test::ApiReply unknown_alert = api_.Put("/api/alerts/99999/status", R"({"status": "x"})");
  EXPECT_EQ(unknown_alert.status, 200);
  EXPECT_EQ(unknown_alert.body, ok);

  const text::Value::Array after = List(api_.Get(Path(id, "/alerts")).Json());
  ASSERT_EQ(after.size(), 2u);
  // Still at index 1, since resolving an alert does not change its place in the list.
  EXPECT_EQ(Text(after[1], "status"), "resolved");
  const auto resolved_at = platform::ParseJsonTime(Text(after[1], "resolved_at"));
  ASSERT_TRUE(resolved_at) << Text(after[1], "resolved_at");
  // A minute leaves room for a slow run and still rules out a zero or old time.
  EXPECT_LT(platform::Time::Now().Since(*resolved_at), 60s);

  const text::Value::Array active = List(api_.Get(Path(id, "/alerts?status=active")).Json());
  // With the CPU alert resolved, the status filter leaves the signal alert alone.
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(Text(active[0], "type"), "low_signal");
}

// Covers the ways a second settings row could appear: a plain save, a save naming another device's
// row, and many first samples at once.
TEST_F(MonitorEndToEndTest, SettingsSavesKeepOneRowPerDevice) {
  const std::uint64_t a = AddDevice("mon-a", "127.0.0.61");
  const std::uint64_t b = AddDevice("mon-b", "127.0.0.62");
  // This first read creates the row, whose ID the later saves must keep.
  const std::uint64_t row_a = ID(api_.Get(Path(a, "/monitor/config")).Json());
  // The whole reply is kept so that a later comparison shows any change to the other device's
  // settings.
  const test::ApiReply b_before = api_.Get(Path(b, "/monitor/config"));
  const std::uint64_t row_b = ID(b_before.Json());
  ASSERT_NE(row_a, row_b);

  // A save without "ID" changes the row in use; absent keys store their zero values.
  const test::ApiReply saved = api_.Put(
      Path(a, "/monitor/config"), R"({"alert_thresholds": "{\"cpu_usage\":10}", "monitor_interval": 5})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(ID(saved.Json()), row_a);
  const text::Value in_use = api_.Get(Path(a, "/monitor/config")).Json();
  EXPECT_EQ(ID(in_use), row_a);
  EXPECT_EQ(Text(in_use, "alert_thresholds"), R"({"cpu_usage":10})");
  EXPECT_EQ(Number(in_use, "monitor_interval"), 5);
  // True by default, but false now because the save left the key out: a save replaces the settings
  // instead of merging into them.
  EXPECT_EQ(Member(in_use, "enable_monitoring"), text::Value(false));
  EXPECT_EQ(ConfigRows(a), 1);

  // Another device's row id in the body never chooses the row.
  const test::ApiReply foreign = api_.Put(
      Path(a, "/monitor/config"),
      text::Format(R"({"ID": %d, "alert_thresholds": "{\"cpu_usage\":20}"})", row_b));
  ASSERT_EQ(foreign.status, 200) << foreign.body;
  // Although the body named the other device's row, the reply carries this device's row and owner.
  EXPECT_EQ(ID(foreign.Json()), row_a);
  EXPECT_EQ(ID(foreign.Json(), "device_id"), a);
  EXPECT_EQ(api_.Get(Path(b, "/monitor/config")).body, b_before.body);
  EXPECT_EQ(ConfigRows(a), 1);
  EXPECT_EQ(ConfigRows(b), 1);

  // Without thresholds the next sample is stored, and its check fails.
  ASSERT_EQ(api_.Put(Path(a, "/monitor/config"), "{}").status, 200);
  const test::ApiReply failed = PostSample(a, R"({"cpu_usage": 50, "type": "after-empty"})");
  // The error concerns the threshold check alone. The list read next holds the sample, so it was
  // stored before the check ran, and a 500 here does not mean that nothing was saved.
  EXPECT_EQ(failed.status, 500) << failed.body;
  EXPECT_TRUE(Member(failed.Json(), "error").is_string()) << failed.body;
  const text::Value::Array listed = List(api_.Get(Path(a, "/monitor")).Json());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(Text(listed[0], "type"), "after-empty");

  // Twenty first samples at once leave one settings row.
  const std::uint64_t c = AddDevice("mon-c", "127.0.0.63");
  std::vector<std::thread> posters;
  // Sized before the threads start, so each one writes its own element and the vector does not
  // move. The index is captured by value because the loop goes on changing it.
  std::vector<int> statuses(20, 0);
  for (int i = 0; i < 20; ++i) {
    posters.emplace_back([&, i] { statuses[i] = PostSample(c, R"({"cpu_usage": 1})").status; });
  }
  for (auto& poster : posters) poster.join();
  for (const int status : statuses) EXPECT_EQ(status, 201);
  // Whichever request creates the settings first, the others must use that row. All twenty samples
  // are still stored, as the next check shows.
  EXPECT_EQ(ConfigRows(c), 1);
  EXPECT_EQ(List(api_.Get(Path(c, "/monitor")).Json()).size(), 20u);
}

// Checks which samples fall into a time window and which one the summary picks. Creation time and
// the sample's own timestamp are set apart to show that they play different roles.
TEST_F(MonitorEndToEndTest, WindowsAndSummary) {
  const text::Value nothing = api_.Get("/api/devices/monitor/all").Json();
  // Without devices the list must be an empty array, not null.
  EXPECT_EQ(text::ToJson(Member(nothing, "devices")), "[]");
  EXPECT_EQ(Number(nothing, "total"), 0);
  const std::uint64_t d = AddDevice("mon-d", "127.0.0.64");
  const std::uint64_t e = AddDevice("mon-e", "127.0.0.65");
  EXPECT_EQ(api_.Get(Path(d, "/monitor")).body, "[]");
  // An id without a device gives an empty list too, not an error.
  EXPECT_EQ(api_.Get(Path(4242, "/monitor")).body, "[]");

  // Read once, so that the offsets below are all measured from the same instant.
  const platform::Time now = platform::Time::Now();
  // The creation time decides the window and the order, while the timestamp is what the summary
  // shows as last_seen.
  const auto post_at = [&](const platform::Time& created, std::string_view type,
                           const platform::Time& timestamp) {
    const test::ApiReply reply = PostSample(
        d, text::JsonObject()
               .Add("type", type)
               .Add("created_at", TimeText(created))
               .Add("timestamp", TimeText(timestamp))
               .Add("cpu_usage", 12.5)
               .Add("signal_quality", 7.0)
               .str());
    EXPECT_EQ(reply.status, 201) << reply.body;
  };
  // A fixed instant well in the past: if the window went by timestamp, none of these samples would
  // be in the last day.
  const platform::Time sent = platform::Time::FromUnix(1700000000, 0, 0);
  post_at(now.Add(-48h), "two-days", sent);
  post_at(now.Add(-1h), "hour-ago", sent);
  // The extra five seconds mark this sample, so last_seen in the summary tells which one was
  // picked.
  post_at(now.Add(-30min), "half-hour-ago", sent.Add(5s));
  post_at(now.Add(1h), "ahead", sent);

  // The last day by default, newest creation first.
  const text::Value::Array day = List(api_.Get(Path(d, "/monitor")).Json());
  // Of the four, the sample of 48 hours ago is too old and the one an hour ahead lies past the
  // end, which leaves two.
  ASSERT_EQ(day.size(), 2u);
  EXPECT_EQ(Text(day[0], "type"), "half-hour-ago");
  EXPECT_EQ(Text(day[1], "type"), "hour-ago");

  // Both ends included, fractional seconds accepted.
  const platform::Time t1 = platform::Time::FromUnix(1750000000, 250000000, 0);
  // The start carries a quarter of a second, so the end 90 seconds later does too, and both limits
  // test fractions.
  const platform::Time t2 = t1.Add(90s);
  post_at(t1, "t1", sent);
  post_at(t2, "t2", sent);
  // One millisecond past the end must already be left out, while the sample exactly on the end is
  // returned.
  post_at(t2.Add(1ms), "after-t2", sent);
  const test::ApiReply window = api_.Get(text::Format(
      "/api/devices/%d/monitor?start_time=%s&end_time=%s", d, TimeText(t1), TimeText(t2)));
  ASSERT_EQ(window.status, 200) << window.body;
  const text::Value::Array inside = List(window.Json());
  ASSERT_EQ(inside.size(), 2u) << window.body;
  EXPECT_EQ(Text(inside[0], "type"), "t2");
  EXPECT_EQ(Text(inside[1], "type"), "t1");

  // Both routes must refuse a bad limit with the same text instead of falling back to the default
  // window.
  for (const std::string_view path :
       {std::string_view("/monitor"), std::string_view("/monitor/all")}) {
    const std::string base = path == "/monitor" ? Path(d, "/monitor") : "/api/devices/monitor/all";
    EXPECT_EQ(api_.Get(base + "?start_time=yesterday").body, Error("Invalid start time"));
    EXPECT_EQ(api_.Get(base + "?end_time=tomorrow").body, Error("Invalid end time"));
  }

  // Every device in the summary; the newest sample's own timestamp as last_seen.
  const std::string e_last_seen = Text(Member(api_.Get(Path(e, "")).Json(), "device"), "last_seen");
  const test::ApiReply all = api_.Get("/api/devices/monitor/all");
  ASSERT_EQ(all.status, 200) << all.body;
  const text::Value summary = all.Json();
  EXPECT_EQ(Number(summary, "total"), 2);
  const auto start = platform::ParseJsonTime(Text(Member(summary, "period"), "start_time"));
  const auto end = platform::ParseJsonTime(Text(Member(summary, "period"), "end_time"));
  ASSERT_TRUE(start && end) << all.body;
  // Exactly 24 hours, so both ends must be derived from one reading of the clock.
  EXPECT_EQ(end->Since(*start), 24h);
  const text::Value::Array lines = List(Member(summary, "devices"));
  ASSERT_EQ(lines.size(), 2u);
  // The device added first comes first, and the one without samples still gets a line of its own.
  EXPECT_EQ(ID(lines[0], "device_id"), d);
  EXPECT_EQ(Text(lines[0], "device_name"), "device mon-d");
  EXPECT_EQ(Text(lines[0], "device_ip"), "127.0.0.64");
  EXPECT_EQ(Member(lines[0], "has_data"), text::Value(true));
  // The half-hour-old sample is the newest inside the period. The one created an hour ahead is
  // newer but lies past the end, and its timestamp would be five seconds less.
  EXPECT_EQ(Text(lines[0], "last_seen"), TimeText(sent.Add(5s)));
  EXPECT_EQ(Number(lines[0], "cpu_usage"), 12.5);
  EXPECT_EQ(Number(lines[0], "signal_quality"), 7);
  EXPECT_EQ(ID(lines[1], "device_id"), e);
  EXPECT_EQ(Member(lines[1], "has_data"), text::Value(false));
  // With no samples, last_seen comes from the device record.
  EXPECT_EQ(Text(lines[1], "last_seen"), e_last_seen);
  for (const char* key : {"cpu_usage", "memory_usage", "network_in", "network_out",
                          "temperature", "signal_quality"}) {
    // Number gives -1 for anything but a number, so 0 here shows that the key holds a real zero
    // and not null.
    EXPECT_EQ(Number(lines[1], key), 0) << key;
  }
}

}  // namespace
}  // namespace velmora::monitor_e2e
