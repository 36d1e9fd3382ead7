// Time windows against the running server over times stored at every valid
// zone offset: monitor samples, their summary, radio-quality reports, the
// newest DRPR batch and the alarm clean-up all compare instants, also where
// the offset lies past 14:59.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "internal/db/connection.h"
#include "internal/db/record.h"
#include "internal/model/device.h"
#include "internal/model/monitoring.h"
#include "internal/platform/time.h"
#include "internal/text/format.h"
#include "internal/text/json.h"
#include "internal/text/value.h"
#include "tests/support/api_client.h"
#include "tests/support/json_access.h"
#include "tests/support/served_database.h"
#include "tests/support/server_process.h"

namespace velmora::time_window_e2e {
namespace {

using namespace std::chrono_literals;
using test::Member;
using test::Text;

constexpr std::int32_t kHour = 3600;

// The instant stays the same and only its written form moves: 12:00Z at 23 hours reads 11:00+23:00
// on the next day.
platform::Time At(const platform::Time& instant, std::int32_t offset_seconds) {
  return platform::Time::FromUnix(instant.unix_seconds(), instant.nanos(), offset_seconds);
}

// A query value: "+" would read as a blank.
std::string QueryTime(const platform::Time& time) {
  std::string out;
  for (const char c : platform::JsonText(time)) {
    // Only the sign of positive offsets needs escaping; the "-" of a negative one passes through a
    // query unchanged.
    if (c == '+') {
      out += "%2B";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

double Number(const text::Value& value, std::string_view key) {
  const text::Value& member = Member(value, key);
  // The values expected in these tests are zero or more, so -1 for a missing or non-numeric member
  // cannot match by accident.
  return member.is_number() ? member.as_number() : -1;
}

const text::Value::Array& List(const text::Value& value) {
  // Static, because the function returns a reference that must outlive the call. For a real array
  // the reference points into `value`, which the caller has to keep alive.
  static const text::Value::Array kEmpty;
  return value.is_array() ? value.as_array() : kEmpty;
}

// The instants a list of records holds under `key`, in list order.
std::vector<std::string> TimesOf(const text::Value& list, std::string_view key) {
  std::vector<std::string> times;
  for (const auto& item : List(list)) times.push_back(Text(item, key));
  return times;
}

class TimeWindowTest : public test::ServedDatabaseTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(ServedDatabaseTest::SetUp());
    device_ = InsertDevice(
        test::RadioDeviceRow("time-window-1", "board_2.0_mesh", "127.0.32.1", "Offline"));
    ASSERT_NE(device_, 0u);
    // Whole seconds: the texts compared below are the ones sent.
    const platform::Time now = platform::Time::Now();
    // Built at offset 0, so each offset used in a test comes from an explicit At() call.
    now_ = platform::Time::FromUnix(now.unix_seconds(), 0, 0);
  }

  // Within the window [now - 2 h, now], written at offsets SQLite's own date
  // functions read (+14:00) and do not (+15:00, +23:00, -23:00); newest last.
  std::vector<platform::Time> InWindow() const {
    // With now at 12:00Z the texts read 01:00+14:00, 02:10+15:00 and 10:20+23:00 on the next day,
    // then 12:30-23:00 on the day before. The newest instant has the earliest local date, so
    // ordering by text would misplace it.
    return {At(now_.Add(-60min), 14 * kHour), At(now_.Add(-50min), 15 * kHour),
            At(now_.Add(-40min), 23 * kHour), At(now_.Add(-30min), -23 * kHour)};
  }
  // Just outside, on both sides.
  std::vector<platform::Time> OutsideWindow() const {
    // One minute before the start and one minute after the end. The offsets are chosen against the
    // instants: the too-early time has the later local date, the too-late time the earlier one.
    return {At(now_.Add(-121min), 23 * kHour), At(now_.Add(1min), -23 * kHour)};
  }
  std::string WindowQuery() const {
    // Start and end use opposite offsets as well. Read as plain local times, the start would lie
    // 36 hours after the end (23 - 2 + 15), so a comparison by text would find an empty window.
    return "start_time=" + QueryTime(At(now_.Add(-2h), 23 * kHour)) +
           "&end_time=" + QueryTime(At(now_, -15 * kHour));
  }
  static std::vector<std::string> NewestFirst(const std::vector<platform::Time>& times) {
    std::vector<std::string> texts;
    // Walks backwards, so the argument must run from oldest to newest, as InWindow() does.
    for (auto it = times.rbegin(); it != times.rend(); ++it) texts.push_back(platform::JsonText(*it));
    return texts;
  }

  std::uint64_t device_ = 0;
  platform::Time now_;
};

TEST_F(TimeWindowTest, MonitorSamplesAtEveryOffsetAreListedAndSummarized) {
  const std::string path = text::Format("/api/devices/%d/monitor", device_);
  std::vector<platform::Time> all = InWindow();
  // The outside times go last, so the order of insertion differs from the order of instants and
  // cannot produce the expected lists.
  for (const platform::Time& time : OutsideWindow()) all.push_back(time);
  // Numbers the samples as they are sent: 1 to 4 inside the window from oldest to newest, then 5
  // and 6 outside it.
  double cpu = 0;
  for (const platform::Time& time : all) {
    const std::string stamp = platform::JsonText(time);
    const test::ApiReply added = api_.Post(
        path, text::JsonObject()
                  .Add("type", "radio")
                  .Add("ip", "127.0.32.1")
                  .Add("created_at", stamp)
                  .Add("timestamp", stamp)
                  .Add("cpu_usage", cpu += 1)
                  .str());
    ASSERT_EQ(added.status, 201) << added.body;
    // The offset must come back as sent, because the later checks compare texts and not instants.
    ASSERT_EQ(Text(added.Json(), "created_at"), stamp);
  }

  const test::ApiReply listed = api_.Get(path + "?" + WindowQuery());
  ASSERT_EQ(listed.status, 200) << listed.body;
  // Covers selection and order together: two of the six samples are dropped and the rest come
  // newest first.
  EXPECT_EQ(TimesOf(listed.Json(), "created_at"), NewestFirst(InWindow()));

  const test::ApiReply summary = api_.Get("/api/devices/monitor/all?" + WindowQuery());
  ASSERT_EQ(summary.status, 200) << summary.body;
  // Held in a variable because `devices` below refers into it; a temporary would be gone by then.
  const text::Value summary_json = summary.Json();
  const auto& devices = List(Member(summary_json, "devices"));
  // The fixture inserts one device, so the summary must have one entry.
  ASSERT_EQ(devices.size(), 1u) << summary.body;
  EXPECT_TRUE(Member(devices[0], "has_data").is_bool() && Member(devices[0], "has_data").as_bool());
  // The sample one minute ahead of now exists but lies past the end, so it must not count as last
  // seen.
  EXPECT_EQ(Text(devices[0], "last_seen"), platform::JsonText(InWindow().back()));
  // An answer of 6 would mean that the window was ignored and the last stored sample was taken.
  EXPECT_EQ(Number(devices[0], "cpu_usage"), 4);  // the newest in the window
}

TEST_F(TimeWindowTest, RadioQualityReportsAtEveryOffsetAreListedNewestFirst) {
  // No device is inserted for this id; the report rows carry the target's id and address
  // themselves.
  constexpr std::uint64_t kTarget = 77;
  std::vector<platform::Time> all = InWindow();
  for (const platform::Time& time : OutsideWindow()) all.push_back(time);
  for (const platform::Time& time : all) {
    model::RadioQualityReport report;
    report.monitor_node_id = device_;
    report.target_node_id = kTarget;
    report.target_node_ip = "127.0.32.2";
    report.timestamp = time;
    // The same for all rows, so neither the window nor the order can be satisfied by this column.
    report.created_at = now_;
    ASSERT_TRUE(db::Insert(*db_, report));
  }
  const test::ApiReply windowed = api_.Get(
      text::Format("/api/radio-quality/monitor/%d/reports/%d?", device_, kTarget) + WindowQuery());
  ASSERT_EQ(windowed.status, 200) << windowed.body;
  const text::Value reply = windowed.Json();
  // Six reports are stored, and the two outside the window must not be counted.
  EXPECT_EQ(Number(reply, "count"), 4);
  EXPECT_EQ(TimesOf(Member(reply, "reports"), "timestamp"), NewestFirst(InWindow()));

  // The recent list orders by instant: the newest is the one written at +23:00
  // one minute ahead of now, then the newest of the window.
  const test::ApiReply recent =
      api_.Get(text::Format("/api/radio-quality/monitor/%d/reports?limit=2", device_));
  ASSERT_EQ(recent.status, 200) << recent.body;
  // With no window given, the report at now plus one minute, written at -23:00, leads, followed by
  // the one 30 minutes old; the limit cuts off the other four.
  EXPECT_EQ(TimesOf(Member(recent.Json(), "reports"), "timestamp"),
            (std::vector<std::string>{platform::JsonText(OutsideWindow().back()),
                                      platform::JsonText(InWindow().back())}));
}

TEST_F(TimeWindowTest, NewestDRPRBatchIsFoundAtEveryOffset) {
  // An older line at +08:00, and the newest batch of two at +23:00.
  const platform::Time older = At(now_.Add(-10s), 8 * kHour);
  const platform::Time newest = At(now_, 23 * kHour);
  // Rows that share a timestamp form a batch, and the index tells the lines in it apart. The older
  // row has index 0 too, so only its time sets it apart.
  for (const auto& [time, port] : {std::pair{older, 0}, std::pair{newest, 0}, std::pair{newest, 1}}) {
    model::DRPRMessage message;
    message.device_id = device_;
    message.timestamp = time;
    message.index = port;
    message.raw_message = "line";
    ASSERT_TRUE(db::Insert(*db_, message));
  }
  const test::ApiReply listed =
      api_.Get(text::Format("/api/devices/%d/debug/drpr/messages", device_));
  ASSERT_EQ(listed.status, 200) << listed.body;
  const text::Value reply = listed.Json();
  const text::Value& messages = Member(reply, "messages");
  // Two equal times and nothing else: both lines of the newest batch, without the line ten seconds
  // older.
  EXPECT_EQ(TimesOf(messages, "timestamp"),
            std::vector<std::string>(2, platform::JsonText(newest)));
  std::vector<double> ports;
  for (const auto& message : List(messages)) ports.push_back(Number(message, "index"));
  // Within the batch the lines come in index order.
  EXPECT_EQ(ports, (std::vector<double>{0, 1}));
}

TEST_F(TimeWindowTest, AlarmCleanUpComparesInstantsAtEveryOffset) {
  // The retention is 100 days: one day past it goes, one day short of it stays.
  const std::int32_t kOffsets[] = {14 * kHour, 15 * kHour, 23 * kHour, -23 * kHour};
  std::vector<std::uint64_t> kept_alerts, kept_alarms;
  // Four offsets times two ages give eight alerts and eight alarms, of which four each must
  // survive.
  for (const std::int32_t offset : kOffsets) {
    for (const auto age : {std::chrono::hours(24 * 101), std::chrono::hours(24 * 99)}) {
      const platform::Time time = At(now_.Add(-age), offset);
      model::MonitorAlert alert;
      alert.device_id = device_;
      alert.type = "high_cpu";
      alert.level = "warning";
      alert.message = "CPU usage is high";
      alert.status = "active";
      alert.created_at = time;
      alert.updated_at = time;
      ASSERT_TRUE(db::Insert(*db_, alert));
      model::RadioQualityAlarm alarm;
      alarm.monitor_node_id = device_;
      alarm.target_node_ip = "127.0.32.2";
      alarm.alarm_reason = "rsrp";
      // Only this column tells old alarms from fresh ones, since created_at and updated_at are now
      // for all of them. A clean-up going by those would delete none.
      alarm.alarm_time = time;
      alarm.status = "active";
      alarm.created_at = now_;
      alarm.updated_at = now_;
      ASSERT_TRUE(db::Insert(*db_, alarm));
      // True for the 99-day rows only. The ids are known at this point because the insert has
      // filled them in.
      if (age < std::chrono::hours(24 * 100)) {
        kept_alerts.push_back(alert.id);
        kept_alarms.push_back(alarm.id);
      }
    }
  }
  const test::ApiReply cleaned = api_.Post("/api/alarm-retention/cleanup");
  ASSERT_EQ(cleaned.status, 200) << cleaned.body;

  // The pointer's type selects the table; the pointer itself is null and is never read.
  const auto ids_of = [&]<class T>(const T*) {
    std::vector<std::uint64_t> ids;
    auto rows = db::Find<T>(*db_, db::Filter{.order = "`id`"});
    // A failed query leaves the list empty, which cannot equal the four ids expected.
    if (rows) {
      for (const T& row : *rows) ids.push_back(row.id);
    }
    return ids;
  };
  // Ids were collected in insertion order, so the rows are read in id order to match.
  EXPECT_EQ(ids_of(static_cast<const model::MonitorAlert*>(nullptr)), kept_alerts);
  EXPECT_EQ(ids_of(static_cast<const model::RadioQualityAlarm*>(nullptr)), kept_alarms);
}

}  // namespace
}  // namespace velmora::time_window_e2e
