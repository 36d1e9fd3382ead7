/*
 * Exercises the retention service on a temporary database with a clock the tests set. A saved
 * number of days and the clock's time give a cut-off; a cleanup deletes the alerts and radio
 * quality alarms older than that, and a clear deletes both kinds whatever their age. The tests
 * store rows around the cut-off, run one operation with its log captured, then compare the ids
 * left and the logged totals. Zone changes, racing saves, huge day counts and refused deletions
 * are covered as well.
 */
#include "internal/service/monitoring/alarm_retention.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/db/record.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_database.h"

namespace velmora::service {
namespace {

using std::chrono::hours;

// A fixed span of 24 hours, not a calendar day; the two differ when summer time starts or ends.
constexpr hours kRetentionTestDay(24);

// Sets the process's zone for one test and puts the old one back.
class RetentionZoneScope {
 public:
  explicit RetentionZoneScope(const char* zone) {
    // The old value is copied before setenv, which may invalidate the pointer that getenv
    // returned.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    // Makes the C library read TZ again, so that local times follow the new zone.
    tzset();
  }
  ~RetentionZoneScope() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      // A process that had no TZ gets it removed again instead of keeping the test's zone.
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Empty when TZ was not set at construction.
  std::optional<std::string> old_;
};

class AlarmRetentionTest : public ::testing::Test {
 protected:
  AlarmRetentionTest() : retention_(db_.pool(), clock_) {}

  // Only the creation time matters to the tests; the other fields are filler. The returned id is
  // the one Insert put into the record.
  std::uint64_t StoreAlert(const platform::Time& created) {
    model::MonitorAlert alert;
    alert.device_id = 1;
    alert.type = "rsrp";
    alert.level = "warning";
    alert.message = "m";
    alert.status = "active";
    alert.created_at = created;
    EXPECT_TRUE(db::Insert(db_.pool(), alert));
    return alert.id;
  }

  // The counterpart for the second table, where the age is taken from alarm_time and not from a
  // creation time.
  std::uint64_t StoreAlarm(const platform::Time& when) {
    model::RadioQualityAlarm alarm;
    alarm.monitor_node_id = 1;
    alarm.target_node_ip = "127.0.0.3";
    alarm.alarm_reason = "r";
    alarm.alarm_level = 1;
    alarm.alarm_time = when;
    EXPECT_TRUE(db::Insert(db_.pool(), alarm));
    return alarm.id;
  }

  // Sorted by id, so the result can be compared with a list written in the order of insertion.
  std::vector<std::uint64_t> AlertIDs() {
    std::vector<std::uint64_t> ids;
    auto rows = db::Find<model::MonitorAlert>(db_.pool(), {.order = "`id`"});
    EXPECT_TRUE(rows);
    if (rows) for (const auto& row : *rows) ids.push_back(row.id);
    return ids;
  }

  std::vector<std::uint64_t> AlarmIDs() {
    std::vector<std::uint64_t> ids;
    auto rows = db::Find<model::RadioQualityAlarm>(db_.pool(), {.order = "`id`"});
    EXPECT_TRUE(rows);
    if (rows) for (const auto& row : *rows) ids.push_back(row.id);
    return ids;
  }

  // A failed ASSERT leaves only this helper; the calling test goes on.
  void Exec(const std::string& sql) {
    db::Handle handle(db_.pool());
    ASSERT_TRUE(handle.conn()->Exec(sql));
  }

  // Runs one operation of the service and keeps its stderr output in log_, replacing that of the
  // previous call. Captures cannot be nested, so a test must end its own capture before calling
  // this.
  Result<> Quietly(Result<> (AlarmRetentionService::*operation)()) {
    ::testing::internal::CaptureStderr();
    auto result = (retention_.*operation)();
    log_ = ::testing::internal::GetCapturedStderr();
    return result;
  }

  // The service is built from the database and the clock, so both have to be declared before it.
  test::TempDatabase db_;
  test::FakeClock clock_{platform::Time::Local(2024, 6, 15, 10, 30, 0, 250000000)};
  AlarmRetentionService retention_;
  std::string log_;
};

TEST_F(AlarmRetentionTest, AnEmptyTableReadsOneHundredDaysAndStoresNothing) {
  auto config = retention_.GetRetentionConfig();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->retention_days, 100);
  EXPECT_EQ(config->description, "告警记录保留时间（默认配置）");
  // An id of 0 marks the default as a value made up for the caller, not a stored row.
  EXPECT_EQ(config->id, 0u);
  EXPECT_EQ(*db::Count<model::AlarmRetentionConfig>(db_.pool()), 0);
}

TEST_F(AlarmRetentionTest, TheFirstSaveInsertsAndLaterSavesUpdateTheSameRow) {
  // Refused values must not leave a row behind: the save of 30 below still logs "Created".
  for (const std::int64_t days : {0, -5}) {
    auto refused = retention_.SetRetentionConfig(days);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "retention days must be greater than 0");
  }
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(retention_.SetRetentionConfig(30));
  ASSERT_TRUE(retention_.SetRetentionConfig(45));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Created global retention config: 30 days"), std::string::npos);
  EXPECT_NE(log.find("Updated global retention config: 45 days"), std::string::npos);
  auto rows = db::Find<model::AlarmRetentionConfig>(db_.pool());
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].retention_days, 45);
  EXPECT_EQ((*rows)[0].description, "告警记录保留时间（全局配置）");
  EXPECT_EQ(retention_.GetRetentionConfig()->retention_days, 45);
}

TEST_F(AlarmRetentionTest, RacingFirstSavesLeaveOneRow) {
  ::testing::internal::CaptureStderr();
  {
    // The threads join at the end of this block, so the count below sees all eight saves. Which
    // value wins is open, hence only the number of rows is checked.
    std::vector<std::jthread> savers;
    for (int i = 1; i <= 8; ++i) {
      savers.emplace_back([this, i] { EXPECT_TRUE(retention_.SetRetentionConfig(i)); });
    }
  }
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(*db::Count<model::AlarmRetentionConfig>(db_.pool()), 1);
}

TEST_F(AlarmRetentionTest, CleanupDeletesWhatIsOlderThanTheCutOff) {
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(retention_.SetRetentionConfig(30));
  ::testing::internal::GetCapturedStderr();
  const platform::Time now = clock_.Now();
  const platform::Time cut_off = *AlarmRetentionService::CutOff(now, 30);
  const platform::Time old_time = now.Add(-31 * kRetentionTestDay);
  const platform::Time recent = now.Add(-29 * kRetentionTestDay);
  StoreAlert(old_time);
  const std::uint64_t kept_alert = StoreAlert(recent);
  StoreAlarm(old_time);
  const std::uint64_t kept_alarm = StoreAlarm(recent);
  // The comparison is strict: a row exactly at the cut-off stays, one a microsecond older goes.
  const std::uint64_t at_cut_off = StoreAlarm(cut_off);
  StoreAlarm(cut_off.Add(-std::chrono::microseconds(1)));
  // The same instants written with another offset than the local one.
  const std::uint64_t recent_elsewhere =
      StoreAlarm(platform::Time::FromUnix(recent.unix_seconds(), 0, -11 * 3600));
  StoreAlarm(platform::Time::FromUnix(old_time.unix_seconds(), 0, 14 * 3600));

  ASSERT_TRUE(Quietly(&AlarmRetentionService::CleanupExpiredAlarms));
  EXPECT_EQ(AlertIDs(), std::vector<std::uint64_t>{kept_alert});
  // Three alarms are gone: the 31-day-old one, the one a microsecond past the cut-off and the old
  // one written at +14 hours. With the one alert that makes the logged total of 4.
  EXPECT_EQ(AlarmIDs(), (std::vector<std::uint64_t>{kept_alarm, at_cut_off, recent_elsewhere}));
  for (const std::string line :
       {"Starting cleanup of expired alarm records...", "Cleaned up 1 expired monitor alert records",
        "Cleaned up 3 expired radio quality alarm records",
        "Cleanup completed. Total deleted records: 4"}) {
    EXPECT_NE(log_.find(line), std::string::npos) << line << "\n" << log_;
  }
  ASSERT_TRUE(Quietly(&AlarmRetentionService::CleanupExpiredAlarms));
  EXPECT_NE(log_.find("Cleanup completed. Total deleted records: 0"), std::string::npos);
}

TEST_F(AlarmRetentionTest, TheCutOffKeepsTheWallClockTimeAcrossSummerTime) {
  // Has to come before the table, because Time::Local reads its arguments in the process's zone.
  // The fixture's clock was set under the previous zone and is set again further down.
  RetentionZoneScope berlin("Europe/Berlin");
  const struct {
    platform::Time now;
    platform::Time expected;
    // The time that really passes between the two. Noon on 10 April is 10:00 UTC and noon on 11
    // March is 11:00 UTC, which makes 719 hours instead of 720; the autumn case makes 721.
    hours span;
  } kCases[] = {
      // Into summer time: the 30 calendar days are one hour short.
      {platform::Time::Local(2024, 4, 10, 12, 0, 0), platform::Time::Local(2024, 3, 11, 12, 0, 0),
       30 * kRetentionTestDay - hours(1)},
      // Out of it: one hour long.
      {platform::Time::Local(2024, 11, 10, 12, 0, 0), platform::Time::Local(2024, 10, 11, 12, 0, 0),
       30 * kRetentionTestDay + hours(1)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(platform::StoredText(c.now));
    const auto cut_off = AlarmRetentionService::CutOff(c.now, 30);
    ASSERT_TRUE(cut_off);
    EXPECT_EQ(*cut_off, c.expected);
    EXPECT_EQ(platform::DateTimeText(cut_off->InLocalZone()).substr(11), "12:00:00");
    EXPECT_EQ(c.now.Since(*cut_off), c.span);
  }
  // End to end with the injected clock.
  clock_.Set(platform::Time::Local(2024, 4, 10, 12, 0, 0));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(retention_.SetRetentionConfig(30));
  ::testing::internal::GetCapturedStderr();
  const std::uint64_t at_cut_off = StoreAlarm(platform::Time::Local(2024, 3, 11, 12, 0, 0));
  // Stepping back 720 hours would put the cut-off at 11:00 local time and keep this row; with the
  // calendar step to 12:00 it is a second too old.
  StoreAlarm(platform::Time::Local(2024, 3, 11, 11, 59, 59));
  ASSERT_TRUE(Quietly(&AlarmRetentionService::CleanupExpiredAlarms));
  EXPECT_EQ(AlarmIDs(), std::vector<std::uint64_t>{at_cut_off});
}

TEST_F(AlarmRetentionTest, DaysReachingBeforeTheYearOneDeleteNothing) {
  const std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
  EXPECT_FALSE(AlarmRetentionService::CutOff(clock_.Now(), kMost));
  // 800000 days are about 2190 years, which reaches before the year one from 2024; 700000 are
  // about 1916 and still give a date.
  EXPECT_FALSE(AlarmRetentionService::CutOff(clock_.Now(), 800000));
  EXPECT_TRUE(AlarmRetentionService::CutOff(clock_.Now(), 700000));
  ::testing::internal::CaptureStderr();
  // Saving accepts any positive number. Only the cleanup finds that there is no cut-off, and it
  // then succeeds with nothing deleted.
  ASSERT_TRUE(retention_.SetRetentionConfig(kMost));
  ::testing::internal::GetCapturedStderr();
  StoreAlarm(platform::Time::FromUnix(platform::Time::kZeroSeconds + 86400, 0, 0));
  StoreAlert(clock_.Now().Add(-1000 * kRetentionTestDay));
  ASSERT_TRUE(Quietly(&AlarmRetentionService::CleanupExpiredAlarms));
  EXPECT_EQ(AlarmIDs().size(), 1u);
  EXPECT_EQ(AlertIDs().size(), 1u);
  EXPECT_NE(log_.find("Cleanup completed. Total deleted records: 0"), std::string::npos);
}

TEST_F(AlarmRetentionTest, AFailedDeletionFailsTheCleanupAfterBothRan) {
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(retention_.SetRetentionConfig(30));
  ::testing::internal::GetCapturedStderr();
  StoreAlert(clock_.Now().Add(-40 * kRetentionTestDay));
  StoreAlarm(clock_.Now().Add(-40 * kRetentionTestDay));
  // The trigger makes SQLite abort deletions from this one table, so the alert deletion can
  // succeed while the alarm deletion fails.
  Exec("CREATE TRIGGER keep_alarms BEFORE DELETE ON radio_quality_alarms "
       "BEGIN SELECT RAISE(ABORT, 'deletion refused'); END");
  auto cleaned = Quietly(&AlarmRetentionService::CleanupExpiredAlarms);
  ASSERT_FALSE(cleaned);
  EXPECT_TRUE(cleaned.error().message.starts_with("failed to delete expired radio quality alarms: "))
      << cleaned.error().message;
  // The alert stays deleted although the cleanup failed: the second deletion's error does not roll
  // back the first, and the logged total counts it.
  EXPECT_TRUE(AlertIDs().empty());
  EXPECT_EQ(AlarmIDs().size(), 1u);
  EXPECT_NE(log_.find("Failed to delete expired radio quality alarms: "), std::string::npos);
  EXPECT_NE(log_.find("Cleanup completed. Total deleted records: 1"), std::string::npos);

  auto cleared = Quietly(&AlarmRetentionService::ClearAllAlarms);
  ASSERT_FALSE(cleared);
  EXPECT_TRUE(cleared.error().message.starts_with("failed to delete all radio quality alarms: "));
  // Now the other way round: the alarms can be deleted again and the alerts' table is missing.
  // AlertIDs would fail from here on.
  Exec("DROP TRIGGER keep_alarms");
  Exec("DROP TABLE monitor_alerts");
  cleaned = Quietly(&AlarmRetentionService::CleanupExpiredAlarms);
  ASSERT_FALSE(cleaned);
  EXPECT_TRUE(cleaned.error().message.starts_with("failed to delete expired monitor alerts: "));
  EXPECT_TRUE(AlarmIDs().empty());  // the second deletion still ran
}

TEST_F(AlarmRetentionTest, ClearDeletesEveryAlarmOfBothKinds) {
  StoreAlert(clock_.Now());
  // The ages differ widely and no retention is saved, since a clear looks at neither.
  StoreAlert(clock_.Now().Add(-500 * kRetentionTestDay));
  StoreAlarm(clock_.Now());
  ASSERT_TRUE(Quietly(&AlarmRetentionService::ClearAllAlarms));
  EXPECT_TRUE(AlertIDs().empty());
  EXPECT_TRUE(AlarmIDs().empty());
  for (const std::string line :
       {"Starting to clear all alarm records...", "Cleared 2 monitor alert records",
        "Cleared 1 radio quality alarm records", "Clear all alarms completed. Total deleted records: 3"}) {
    EXPECT_NE(log_.find(line), std::string::npos) << line << "\n" << log_;
  }
}

}  // namespace
}  // namespace velmora::service
