/*
 * Checks the built-in alert rules, the defaults that inserting fills in, and the JSON of alarms
 * and monitoring configurations. Only the defaults need a database, since they are compared both
 * in the caller's object and in the stored row. The JSON tests work on records that were never
 * inserted.
 */
#include "internal/model/monitoring.h"

#include <gtest/gtest.h>

#include "internal/db/record.h"
#include "internal/record/record_json.h"
#include "tests/unit/model/model_database.h"

namespace velmora::model {
namespace {

TEST(AlertRulesTest, GetDefaultAlertRulesGivesAFreshCopyOfTheSixRules) {
  // A "range" rule uses the two numbers after the operator as its bounds and leaves the third at
  // 0, as -103 and -85 show. A comparison does the reverse: ">=" has only -44. For "<" the 0 is
  // itself the limit.
  const std::vector<AlertRule> kRules = {
      {"rsrp", ">=", 0, 0, -44, "distance_too_close", "Distance too close", 1},
      {"rsrp", "range", -103, -85, 0, "signal_weak", "Signal relatively weak", 3},
      {"rsrp", "range", -124, -104, 0, "signal_very_weak", "Signal extremely weak", 2},
      {"snr", "range", 0, 6, 0, "snr_moderate", "Signal quality moderate", 3},
      {"snr", "<", 0, 0, 0, "snr_very_poor", "Signal quality very poor", 2},
      {"combined_rsrp_snr", "combined", 0, 0, 0, "wireless_interference",
       "Wireless environment interference", 1},
  };
  auto rules = GetDefaultAlertRules();
  EXPECT_EQ(rules, kRules);
  // Changes one rule and drops another in the returned list. The next call must still give all
  // six, so callers may edit their copy freely.
  rules[0].threshold_value = -50;
  rules.pop_back();
  EXPECT_EQ(GetDefaultAlertRules(), kRules);
}

class MonitoringRecordTest : public ModelDatabaseTest {};

TEST_F(MonitoringRecordTest, InsertTakesTheDeclaredDefaults) {
  RadioQualityMonitorConfig config;
  config.monitor_node_id = 3;
  ASSERT_TRUE(db::Insert(pool(), config));
  // The defaults show up in the object as well as in the row, so the caller can go on with
  // `config` without reading it back.
  EXPECT_EQ(config.monitor_interval, 5);
  EXPECT_TRUE(config.report_primary_cell_only);
  EXPECT_TRUE(config.report_channel1_only);
  EXPECT_FALSE(config.enabled);
  EXPECT_EQ(Rows("SELECT enabled, monitor_interval, report_primary_cell_only, "
                 "report_channel1_only FROM radio_quality_monitor_configs"),
            (std::vector<std::vector<std::string>>{{"0", "5", "1", "1"}}));

  RadioQualityAlarm alarm;
  alarm.monitor_node_id = 3;
  alarm.target_node_ip = "127.0.0.3";
  alarm.alarm_time = platform::Time::Now();
  ASSERT_TRUE(db::Insert(pool(), alarm));
  // An alarm that was not pushed has NULL as its push time, so "not yet" is distinct from any real
  // time.
  EXPECT_EQ(Rows("SELECT status, is_pushed, pushed_at FROM radio_quality_alarms"),
            (std::vector<std::vector<std::string>>{{"active", "0", "NULL"}}));

  // No field is set at all: a record made only of defaults can be inserted.
  AlarmRetentionConfig retention;
  ASSERT_TRUE(db::Insert(pool(), retention));
  EXPECT_EQ(retention.retention_days, 100);
  EXPECT_EQ(Scalar("SELECT retention_days FROM alarm_retention_configs"), "100");
}

// The id is written as "alarm_id". The monitoring node, the push flag and the status are filled in
// here to show that they stay out of the JSON.
TEST(MonitoringJsonTest, RadioQualityAlarmShowsSixFields) {
  RadioQualityAlarm alarm;
  alarm.id = 5;
  alarm.monitor_node_id = 3;
  alarm.target_node_id = "n4";
  alarm.target_node_ip = "127.0.0.4";
  alarm.alarm_reason = "Signal relatively weak";
  alarm.alarm_level = 3;
  alarm.alarm_time = platform::Time::Local(2024, 5, 1, 9, 5, 3);
  alarm.is_pushed = true;
  alarm.status = "active";
  EXPECT_EQ(record::ToJson(alarm),
            "{\"alarm_id\":5,\"target_node_id\":\"n4\",\"target_node_ip\":\"127.0.0.4\","
            "\"alarm_reason\":\"Signal relatively weak\",\"alarm_level\":3,\"alarm_time\":\"" +
                platform::JsonText(alarm.alarm_time) + "\"}");
}

TEST(MonitoringJsonTest, OwnDeletionRecordsShowTheBaseTimesUnset) {
  MonitorConfig config;
  config.id = 2;
  config.device_id = 7;
  // This field is text that happens to hold JSON, so it is written as the string "{}" and not as a
  // nested object.
  config.alert_thresholds = "{}";
  config.created_at = platform::Time::Local(2024, 5, 1, 9, 5, 3);
  config.updated_at = config.created_at;
  // A set deletion time leaves no trace: DeletedAt stays null and no key of its own appears, so
  // the JSON can't tell a reader that the record is deleted.
  config.deleted_at = config.created_at;
  const std::string t = "\"" + platform::JsonText(config.created_at) + "\"";
  EXPECT_EQ(record::ToJson(config),
            "{\"ID\":2,\"CreatedAt\":\"0001-01-01T00:00:00Z\",\"UpdatedAt\":"
            "\"0001-01-01T00:00:00Z\",\"DeletedAt\":null,\"device_id\":7,"
            "\"enable_monitoring\":false,\"monitor_interval\":0,\"retention_period\":0,"
            "\"alert_thresholds\":\"{}\",\"created_at\":" + t + ",\"updated_at\":" + t + "}");
}

}  // namespace
}  // namespace velmora::model
