/*
 * Covers radio quality alarms from the rules that raise them to the pulls that hand them out. A
 * report is tested against each rule, every match stores an alarm, and a monitor node later pulls
 * its alarms newest first, which marks them as pushed so that they are not handed out twice.
 * Alarms are either raised through reports or stored directly with chosen times and levels. Log
 * texts are captured and checked too, as they are the only sign of some skipped or failed steps.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "internal/record/record_json.h"
#include "tests/unit/service/monitoring/radio_quality_fixture.h"

namespace velmora::service {
namespace {

// The defaults describe a report that can raise alarms: cell 0 and a target address. Signal values
// stay text, so a test can pass padded or unreadable ones.
model::RadioQualityReport AlarmReport(std::string rsrp, std::string snr, std::string ip = "127.0.0.3",
                                 std::int64_t cell = 0) {
  model::RadioQualityReport report;
  report.monitor_node_id = 1;
  report.cell_index = cell;
  report.channel_index = 1;
  report.target_node_ip = std::move(ip);
  report.rsrp = std::move(rsrp);
  report.snr = std::move(snr);
  return report;
}

// Keeps the order of the alarms, so a comparison also checks the order in which the rules raised
// them.
std::vector<std::string> AlarmReasons(const std::vector<model::RadioQualityAlarm>& alarms) {
  std::vector<std::string> reasons;
  for (const auto& alarm : alarms) reasons.push_back(alarm.alarm_reason);
  return reasons;
}

// Adds direct access to the alarm table, for storing alarms without a report and for breaking the
// table on purpose.
class RadioQualityAlarmsTest : public test::RadioQualityTest {
 protected:
  // Stores an alarm of node `node` directly, `minutes` after the clock's time.
  std::uint64_t StoreAlarm(std::uint64_t node, std::int64_t level, int minutes,
                           std::string target = "T1") {
    model::RadioQualityAlarm alarm;
    alarm.monitor_node_id = node;
    alarm.target_node_id = std::move(target);
    alarm.target_node_ip = "127.0.0.3";
    // The minute offset is part of the reason, so an alarm can be recognised by its text after a
    // pull.
    alarm.alarm_reason = "reason " + std::to_string(minutes);
    alarm.alarm_level = level;
    alarm.alarm_time = clock_.Now().Add(std::chrono::minutes(minutes));
    EXPECT_TRUE(db::Insert(db_.pool(), alarm));
    return alarm.id;
  }

  void Exec(const std::string& sql) {
    db::Handle handle(db_.pool());
    ASSERT_TRUE(handle.conn()->Exec(sql));
  }
};

TEST_F(RadioQualityAlarmsTest, RuleTableOfRsrpAndSnr) {
  // -103.5 falls between the two weak-signal rules and matches neither, while -104 and -103 match
  // one each. An unreadable RSRP fails only the rules that need it, so the SNR of -1 still
  // matches, and blanks around a number are ignored.
  const struct {
    std::string rsrp, snr;
    std::vector<std::string> reasons;
  } kCases[] = {
      {"-103.5", "10", {}},
      {"-104", "10", {"Signal extremely weak"}},
      {"-103", "10", {"Signal relatively weak"}},
      {"-70", "0", {"Signal quality moderate"}},
      {"abc", "-1", {"Signal quality very poor"}},
      {"-40", "3", {"Distance too close", "Signal quality moderate", "Wireless environment interference"}},
      {" -64 ", "4.9", {"Signal quality moderate"}},  // combined test is strict
      {"-124", "6", {"Signal extremely weak", "Signal quality moderate"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.rsrp + "/" + c.snr);
    std::vector<std::string> matched;
    // Rules are tried in their stored order and a report may match several, so the expected
    // reasons are listed in that order.
    for (const auto& rule : monitor_->alert_rules()) {
      if (RadioQualityMonitorService::CheckAlertCondition(AlarmReport(c.rsrp, c.snr), rule)) {
        matched.push_back(rule.alarm_reason);
      }
    }
    EXPECT_EQ(matched, c.reasons);
  }
}

TEST_F(RadioQualityAlarmsTest, ComparisonsAndUnknownRules) {
  const auto report = AlarmReport("-50", "2");
  // Equality decides three cases: an SNR of 2 satisfies <= 2 and == 2 but not != 2. A parameter or
  // an operator that is not known never matches, whatever the threshold.
  const struct {
    std::string parameter, condition;
    double threshold;
    bool matches;
  } kCases[] = {
      {"snr", "<", 3, true},   {"snr", ">", 1, true},   {"snr", "<=", 2, true},
      {"snr", ">=", 2.5, false}, {"snr", "==", 2, true}, {"snr", "!=", 2, false},
      {"rsrp", "<", -49, true}, {"rssi", "<", 100, false}, {"snr", "~", 0, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.parameter + c.condition);
    // Filled by position: the fifth value is the threshold, and the last three are type, reason
    // and level texts or numbers that the comparison does not need.
    model::AlertRule rule{c.parameter, c.condition, 0, 0, c.threshold, "t", "r", 1};
    EXPECT_EQ(RadioQualityMonitorService::CheckAlertCondition(report, rule), c.matches);
  }
}

TEST_F(RadioQualityAlarmsTest, AMatchingReportStoresOneAlarmPerRuleInRuleOrder) {
  // The address equals the one in the report, which is how the alarm gets its target node id.
  AddDevice("T1", "127.0.0.3");
  ::testing::internal::CaptureStderr();
  monitor_->CheckAndCreateAlerts({}, AlarmReport("-40", "3"));
  const std::string log = ::testing::internal::GetCapturedStderr();
  const auto alarms = Alarms();
  EXPECT_EQ(AlarmReasons(alarms), (std::vector<std::string>{"Distance too close", "Signal quality moderate",
                                                       "Wireless environment interference"}));
  ASSERT_EQ(alarms.size(), 3u);
  // Levels in the same rule order as the reasons above: too close 1, moderate 3, interference 1.
  const std::int64_t levels[] = {1, 3, 1};
  for (std::size_t i = 0; i < alarms.size(); ++i) {
    EXPECT_EQ(alarms[i].alarm_level, levels[i]);
    EXPECT_EQ(alarms[i].target_node_id, "T1");
    EXPECT_EQ(alarms[i].monitor_node_id, 1u);
    EXPECT_EQ(alarms[i].status, "active");
    EXPECT_FALSE(alarms[i].is_pushed);
    EXPECT_FALSE(alarms[i].pushed_at.has_value());
    EXPECT_EQ(alarms[i].alarm_time, clock_.Now());
  }
  EXPECT_NE(log.find("Found device for IP 127.0.0.3, NodeID=T1"), std::string::npos);
  const std::string when = platform::DateTimeText(clock_.Now().InLocalZone());
  EXPECT_NE(log.find(text::Format("🚨 创建告警 #%d: 时间=%s, 级别=1, 目标节点ID=T1, IP=127.0.0.3, "
                                  "原因=Distance too close",
                                  alarms[0].id, when)),
            std::string::npos)
      << log;
  // A persisting condition raises its alarms again.
  ::testing::internal::CaptureStderr();
  // No check for an open alarm of the same kind is made, so the same report adds three more rows
  // and the total becomes six.
  monitor_->CheckAndCreateAlerts({}, AlarmReport("-40", "3"));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(Alarms().size(), 6u);
}

TEST_F(RadioQualityAlarmsTest, ReportsThatRaiseNoAlarmOrOneWithoutTarget) {
  ::testing::internal::CaptureStderr();
  // The values would raise three alarms, as in the test before; here first the cell and then the
  // missing address stops them before anything is stored.
  monitor_->CheckAndCreateAlerts({}, AlarmReport("-40", "3", "127.0.0.3", 1));
  monitor_->CheckAndCreateAlerts({}, AlarmReport("-40", "3", ""));
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(Alarms().empty());
  EXPECT_NE(log.find("Skipping alarm check: cell_index=1 (only process cell_index=0)"),
            std::string::npos);
  EXPECT_NE(log.find("Warning: No target IP in report, skipping alarm creation"), std::string::npos);

  ::testing::internal::CaptureStderr();
  // An address without a device does not stop the alarm: it is stored with an empty target id,
  // which the log shows as NULL. These values match exactly one rule.
  monitor_->CheckAndCreateAlerts({}, AlarmReport("-70", "0", "127.0.0.88"));
  log = ::testing::internal::GetCapturedStderr();
  const auto alarms = Alarms();
  ASSERT_EQ(alarms.size(), 1u);
  EXPECT_EQ(alarms[0].target_node_id, "");
  EXPECT_NE(log.find("Warning: Could not find device with IP 127.0.0.88, target_node_id will be NULL"),
            std::string::npos);
  EXPECT_NE(log.find(text::Format("🚨 创建告警 #%d: 时间=%s, 级别=3, 目标节点ID=NULL, IP=127.0.0.88, "
                                  "原因=Signal quality moderate",
                                  alarms[0].id, platform::DateTimeText(clock_.Now().InLocalZone()))),
            std::string::npos)
      << log;
}

TEST_F(RadioQualityAlarmsTest, APullHandsOutNewestFirstOnce) {
  const std::uint64_t node = AddDevice("M", "127.0.0.2");
  const std::uint64_t older = StoreAlarm(node, 1, 0);
  const std::uint64_t newer = StoreAlarm(node, 3, 5);
  // Belongs to the next node id and is the newest of all, so it would come first if the pull did
  // not filter by node.
  StoreAlarm(node + 1, 1, 9);  // another node's
  ::testing::internal::CaptureStderr();
  auto pulled = monitor_->GetAlarms("M", "", 0);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(pulled);
  ASSERT_EQ(pulled->size(), 2u);
  EXPECT_EQ((*pulled)[0].id, newer);
  EXPECT_EQ((*pulled)[1].id, older);
  EXPECT_NE(log.find("✅ 标记 2 条告警为已推送"), std::string::npos);
  // The JSON names the id alarm_id and leaves out status and push state, so clients see only these
  // six fields.
  EXPECT_EQ(record::ToJson((*pulled)[0]),
            text::Format(R"({"alarm_id":%d,"target_node_id":"T1","target_node_ip":"127.0.0.3",)"
                         R"("alarm_reason":"reason 5","alarm_level":3,"alarm_time":"%s"})",
                         newer, platform::JsonText(clock_.Now().Add(std::chrono::minutes(5)))));
  // The first pull marked both rows, so nothing is left although their status has not changed.
  auto again = monitor_->GetAlarms("M", "", 0);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
  const auto stored = Alarms();
  // The marks are in the database, stamped with the clock's time, and the other node's alarm
  // remains unmarked.
  EXPECT_TRUE(stored[0].is_pushed && stored[1].is_pushed);
  EXPECT_EQ(stored[0].pushed_at, clock_.Now());
  EXPECT_FALSE(stored[2].is_pushed);
}

// Alarm times stored at offsets past 14:59, which SQLite's date functions do
// not read, order by their instants like any other.
TEST_F(RadioQualityAlarmsTest, APullOrdersAlarmTimesOfEveryOffsetAsInstants) {
  const std::uint64_t node = AddDevice("M", "127.0.0.2");
  // Read as local times, minute 3 at +23 hours would look newest and minute 4 at -23 hours oldest;
  // only a comparison of instants gives 4, 3, 2, 1, 0. The rows are also inserted out of order, so
  // the ids cannot give the right answer by chance.
  const struct {
    int minutes;
    std::int32_t offset_hours;
  } kAlarms[] = {{0, 8}, {3, 23}, {1, 15}, {4, -23}, {2, 14}};
  std::vector<std::uint64_t> ids(5);
  for (const auto& alarm : kAlarms) {
    const std::uint64_t id = StoreAlarm(node, 1, alarm.minutes);
    const platform::Time time = clock_.Now().Add(std::chrono::minutes(alarm.minutes));
    // Rewrites the stored text with the same instant at another offset, so only the notation
    // changes and not the moment.
    ASSERT_TRUE(db::UpdateByID<model::RadioQualityAlarm>(
        db_.pool(), id,
        {{"alarm_time", platform::StoredText(platform::Time::FromUnix(
                            time.unix_seconds(), time.nanos(), alarm.offset_hours * 3600))}}));
    // Indexed by minute, so a higher index means a later alarm.
    ids[static_cast<std::size_t>(alarm.minutes)] = id;
  }
  // Newest first, and the limit keeps the newest.
  auto pulled = monitor_->GetAlarms("M", "", 3);
  ASSERT_TRUE(pulled);
  std::vector<std::uint64_t> order;
  for (const auto& alarm : *pulled) order.push_back(alarm.id);
  EXPECT_EQ(order, (std::vector<std::uint64_t>{ids[4], ids[3], ids[2]}));
}

TEST_F(RadioQualityAlarmsTest, PullLimitStatusTargetAndUnknownNode) {
  const std::uint64_t node = AddDevice("M", "127.0.0.2");
  // Even numbers go to T2 and odd ones to T1, thirty each.
  for (int i = 0; i < 60; ++i) StoreAlarm(node, 1, i, i % 2 ? "T1" : "T2");
  // No alarm has this status, so the pull hands out nothing and uses up none of the sixty.
  auto other_status = monitor_->GetAlarms("M", "resolved", 0);
  ASSERT_TRUE(other_status);
  EXPECT_TRUE(other_status->empty());
  auto by_target = monitor_->GetAlarmsByTargetNode("M", "T2", "active", 5);
  ASSERT_TRUE(by_target);
  ASSERT_EQ(by_target->size(), 5u);
  for (const auto& alarm : *by_target) EXPECT_EQ(alarm.target_node_id, "T2");
  auto first = monitor_->GetAlarms("M", "active", 0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 50u);
  // A limit of zero or less means 50. After 5 alarms by target and 50 in the default pull, 60 - 55
  // = 5 are left, which also shows that all pulls share the same marks.
  auto rest = monitor_->GetAlarms("M", "", -3);
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->size(), 5u);

  auto unknown = monitor_->GetAlarms("nobody", "", 0);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "monitor node not found: nobody");
  auto unknown_statistics = monitor_->GetAlarmStatistics("nobody");
  ASSERT_FALSE(unknown_statistics);
  EXPECT_EQ(unknown_statistics.error().message, "monitor node not found: nobody");
}

TEST_F(RadioQualityAlarmsTest, TwoPullsAtOnceHandOutEachAlarmOnce) {
  const std::uint64_t node = AddDevice("M", "127.0.0.2");
  for (int i = 0; i < 100; ++i) StoreAlarm(node, 1, i);
  // One list per thread, so the two pulls write to separate places.
  std::vector<model::RadioQualityAlarm> got[2];
  ::testing::internal::CaptureStderr();
  {
    // Both threads are joined at the end of this block, before the lists are read. Each pull could
    // take all hundred alarms, so reading and marking must act as one step to keep them from
    // taking the same rows.
    std::jthread a([&] { got[0] = *monitor_->GetAlarms("M", "", 100); });
    std::jthread b([&] { got[1] = *monitor_->GetAlarms("M", "", 100); });
  }
  ::testing::internal::GetCapturedStderr();
  // The multiset keeps repeats: 100 entries show that none was lost or added, and 100 distinct
  // ones that none was handed out twice.
  std::multiset<std::uint64_t> ids;
  for (const auto& list : got) {
    for (const auto& alarm : list) ids.insert(alarm.id);
  }
  EXPECT_EQ(ids.size(), 100u);
  EXPECT_EQ(std::set<std::uint64_t>(ids.begin(), ids.end()).size(), 100u);
}

TEST_F(RadioQualityAlarmsTest, AFailedMarkHandsTheRowsOutAgainNextTime) {
  const std::uint64_t node = AddDevice("M", "127.0.0.2");
  StoreAlarm(node, 1, 0);
  // Blocks updates but not reads, so the pull finds its alarm and fails only when marking it.
  Exec("CREATE TRIGGER refuse_mark BEFORE UPDATE ON radio_quality_alarms "
       "BEGIN SELECT RAISE(ABORT, 'marking refused'); END");
  ::testing::internal::CaptureStderr();
  auto first = monitor_->GetAlarms("M", "", 0);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(first);
  // The alarm is delivered in spite of the failed mark, and since it stays unmarked it comes again
  // in the next pull: a repeat is accepted, a loss is not.
  EXPECT_EQ(first->size(), 1u);
  EXPECT_NE(log.find("Warning: Failed to mark alarms as pushed: "), std::string::npos) << log;
  Exec("DROP TRIGGER refuse_mark");
  auto second = monitor_->GetAlarms("M", "", 0);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->size(), 1u);
}

TEST_F(RadioQualityAlarmsTest, StatisticsCountByLevel) {
  const std::uint64_t node = AddDevice("M", "127.0.0.2");
  for (int i = 0; i < 4; ++i) StoreAlarm(node, 1, i);
  for (int i = 0; i < 2; ++i) StoreAlarm(node, 3, i);
  // Another node's alarm, of a level that must not appear in the counts below.
  StoreAlarm(node + 1, 2, 0);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(monitor_->GetAlarms("M", "", 2));  // pushed alarms still count
  ::testing::internal::GetCapturedStderr();
  auto statistics = monitor_->GetAlarmStatistics("M");
  ASSERT_TRUE(statistics);
  // Four alarms of level 1 and two of level 3 make six; the two that were just pulled are still
  // counted as active.
  EXPECT_EQ(AlarmStatisticsJson(*statistics), R"({"active":6,"by_level":{"1":4,"3":2},"total":6})");
}

TEST_F(RadioQualityAlarmsTest, AFailingCountFailsTheStatistics) {
  // The node must exist, or the call would end at the node lookup and never reach the count.
  AddDevice("M", "127.0.0.2");
  Exec("DROP TABLE radio_quality_alarms");
  ::testing::internal::CaptureStderr();
  auto statistics = monitor_->GetAlarmStatistics("M");
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(statistics);
  // The error has to name the missing table, so a failed query is reported and not turned into
  // zero counts.
  EXPECT_NE(statistics.error().message.find("radio_quality_alarms"), std::string::npos)
      << statistics.error().message;
}

}  // namespace
}  // namespace velmora::service
