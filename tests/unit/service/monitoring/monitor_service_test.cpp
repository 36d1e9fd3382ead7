/*
 * Exercises the monitoring service on samples, threshold configurations and alerts. Samples are
 * selected by instant; thresholds are kept as JSON text and read only when a sample is checked,
 * and each breach becomes an alert that can be queried and given a new status. A configuration row
 * is made on the first lookup or save for a device, so callers need not create it beforehand.
 */
#include "internal/service/monitoring/monitor_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "internal/db/record.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_database.h"

namespace velmora::service {
namespace {

using namespace std::chrono_literals;

class MonitorServiceTest : public ::testing::Test {
 protected:
  // Stores the sample and returns it; the type serves as a label by which the window test
  // recognises its rows.
  model::MonitorData Sample(std::uint64_t device_id, const platform::Time& created_at,
                            std::string type = {}) {
    model::MonitorData sample;
    sample.device_id = device_id;
    sample.type = std::move(type);
    sample.created_at = created_at;
    EXPECT_TRUE(service_.AddMonitorData(sample));
    return sample;
  }

  // Gives -1 when the count fails, which differs from a true count of zero.
  std::int64_t ConfigRows(std::uint64_t device_id) {
    auto rows = db::Count<model::MonitorConfig>(
        db_.pool(), db::Filter{.where = "`device_id` = ?",
                               .params = {static_cast<std::int64_t>(device_id)}});
    return rows ? *rows : -1;
  }

  test::TempDatabase db_;
  test::FakeClock clock_;
  MonitorService service_{db_.pool(), clock_};
};

// The window is matched on instants to the nanosecond, whatever offset a
// time was written with.
TEST_F(MonitorServiceTest, WindowIncludesBothEndsExactly) {
  const platform::Time start = platform::Time::FromUnix(1750000000, 123456789, 0);
  const platform::Time end = start.Add(10min);
  // The same instant as the end, written eight hours ahead; a comparison by text would misplace
  // it.
  const platform::Time end_elsewhere =
      platform::Time::FromUnix(end.unix_seconds(), end.nanos(), 8 * 3600);
  // One nanosecond outside on either side must be enough to exclude a sample, while both ends
  // themselves belong to the window.
  Sample(1, start.Add(-1ns), "before");
  Sample(1, start, "start");
  Sample(1, end_elsewhere, "end");
  Sample(1, end.Add(1ns), "after");
  Sample(2, start.Add(1min), "other device");

  auto samples = service_.GetMonitorData(1, start, end);
  ASSERT_TRUE(samples) << samples.error().message;
  ASSERT_EQ(samples->size(), 2u);
  // The result runs from newest to oldest, so the sample at the end of the window comes first.
  EXPECT_EQ((*samples)[0].type, "end");
  EXPECT_EQ((*samples)[1].type, "start");
}

TEST_F(MonitorServiceTest, ThresholdsThatAreNoObjectOfNumbersFailTheCheck) {
  // JSON null and an empty object are valid and raise nothing. In the eighth case only cpu_usage
  // counts: 81 exceeds 80, while disk_usage and the upper-case key are ignored. In the last, 81
  // and 95 are too high and a signal quality of 10 is below 60, giving three alerts.
  const struct {
    std::string_view thresholds;
    bool ok;
    std::size_t alerts;
  } kCases[] = {
      {"", false, 0},
      {"not json", false, 0},
      {"[80]", false, 0},
      {R"({"cpu_usage":"80"})", false, 0},
      {R"({"cpu_usage":{"max":80}})", false, 0},
      {"null", true, 0},
      {"{}", true, 0},
      {R"({"cpu_usage":80,"disk_usage":1,"CPU_USAGE":1})", true, 1},
      {R"({"cpu_usage":80,"memory_usage":90,"signal_quality":60})", true, 3},
  };
  std::uint64_t device_id = 100;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.thresholds);
    // A new device for each case keeps the alerts of earlier cases out of the count.
    ++device_id;
    auto config = service_.GetMonitorConfig(device_id);
    ASSERT_TRUE(config);
    config->alert_thresholds = std::string(c.thresholds);
    ASSERT_TRUE(service_.UpdateMonitorConfig(*config));
    model::MonitorData sample = Sample(device_id, {});
    // These readings are set after the sample was stored, so the check works on the object passed
    // in, not on the saved row.
    sample.cpu_usage = 81;
    sample.memory_usage = 95;
    sample.signal_quality = 10;
    sample.disk_usage = 99;
    EXPECT_EQ(service_.CheckThresholds(sample).has_value(), c.ok);
    auto alerts = service_.GetAlerts(device_id, "");
    ASSERT_TRUE(alerts);
    EXPECT_EQ(alerts->size(), c.alerts);
  }
}

TEST_F(MonitorServiceTest, ConcurrentFirstLookupsLeaveOneRow) {
  std::vector<std::thread> callers;
  std::vector<std::uint64_t> ids(16, 0);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // Each caller writes only its own slot, so the ids need no lock. A failed lookup leaves 0,
    // which the comparisons after the join would reveal.
    callers.emplace_back([&, i] {
      auto config = service_.GetMonitorConfig(7);
      if (config) ids[i] = config->id;
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(ConfigRows(7), 1);
  for (const std::uint64_t id : ids) EXPECT_EQ(id, ids[0]);
  EXPECT_NE(ids[0], 0u);
}

TEST_F(MonitorServiceTest, SaveWithoutARowMakesOneAndIgnoresTheGivenID) {
  auto other = service_.GetMonitorConfig(1);
  ASSERT_TRUE(other);
  model::MonitorConfig config;
  // Uses the id of another device's row: the save must go by device, create a new row and write
  // its id back, or it would overwrite the configuration of device 1.
  config.id = other->id;
  config.device_id = 2;
  config.alert_thresholds = R"({"cpu_usage":5})";
  ASSERT_TRUE(service_.UpdateMonitorConfig(config));
  EXPECT_NE(config.id, other->id);
  auto stored = service_.GetMonitorConfig(2);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->id, config.id);
  EXPECT_EQ(stored->alert_thresholds, R"({"cpu_usage":5})");
  EXPECT_FALSE(stored->enable_monitoring);
  auto untouched = service_.GetMonitorConfig(1);
  ASSERT_TRUE(untouched);
  EXPECT_EQ(untouched->alert_thresholds, "{}");
  EXPECT_EQ(untouched->device_id, 1u);
}

TEST_F(MonitorServiceTest, ResolvedStampsTheTimeAndLaterTextsKeepIt) {
  model::MonitorAlert alert;
  alert.device_id = 1;
  alert.type = "high_cpu";
  alert.status = "active";
  ASSERT_TRUE(service_.AddAlert(alert));
  const platform::Time resolved = platform::Time::FromUnix(1760000000, 5, 0);
  clock_.Set(resolved);
  ASSERT_TRUE(service_.UpdateAlertStatus(alert.id, "resolved"));
  clock_.Advance(1h);
  ASSERT_TRUE(service_.UpdateAlertStatus(alert.id, "acknowledged"));
  // An id without an alert is no error, and the list below still holds just the one alert.
  ASSERT_TRUE(service_.UpdateAlertStatus(alert.id + 1, "resolved"));
  auto alerts = service_.GetAlerts(1, "");
  ASSERT_TRUE(alerts);
  ASSERT_EQ(alerts->size(), 1u);
  EXPECT_EQ((*alerts)[0].status, "acknowledged");
  // Moving on to another status keeps the time of resolution, while the update time follows the
  // clock, one hour later.
  ASSERT_TRUE((*alerts)[0].resolved_at);
  EXPECT_EQ(*(*alerts)[0].resolved_at, resolved);
  EXPECT_EQ((*alerts)[0].updated_at, resolved.Add(1h));
}

}  // namespace
}  // namespace velmora::service
