/*
 * Checks how the text of a DRPR reply becomes radio-quality reports, which reports the filter
 * keeps, and how stored reports are queried. The tests call the monitor's methods directly,
 * without a board or a scheduler tick. A reply is split into lines, a line into comma-separated
 * fields read by position, and the target's IP is looked up among the device rows. The filter then
 * applies the cell, channel and target-list settings, looking devices up by IP again. Reports for
 * the filter and query tests are built by hand.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/service/monitoring/radio_quality_fixture.h"

namespace velmora::service {
namespace {

using test::DRPRLine;

// The defaults switch both filters on, as the settings of an unsaved node do. Parsing tests pass
// their own node number, so the fixed 1 here does not decide the number in a report.
model::RadioQualityMonitorConfig FilterSettings(std::string targets = {}, bool primary_only = true,
                                          bool channel1_only = true) {
  model::RadioQualityMonitorConfig config;
  config.monitor_node_id = 1;
  config.target_node_ids = std::move(targets);
  config.report_primary_cell_only = primary_only;
  config.report_channel1_only = channel1_only;
  return config;
}

class RadioQualityReportsTest : public test::RadioQualityTest {};

TEST_F(RadioQualityReportsTest, LinesThatDoNotParseAreSkippedWithTheirReason) {
  // The first case is one field short of the 13 required; the others each spoil one number, at
  // positions 0, 1, 2 and 6. Their expected text stops where the number reader's own reason
  // begins.
  const struct {
    std::string line;
    std::string logged;  // the reason logged for the bad line
  } kCases[] = {
      {"^DRPR: 0,1450,7,0,SN,127.0.0.3,1,-50,100,-40,3,12",
       "Failed to parse DRPR line: invalid DRPR format: expected at least 13 fields, got 12"},
      {"^DRPR: a,1450,7,0,SN,127.0.0.3,1,-50,100,-40,3,12,23",
       "Failed to parse DRPR line: failed to parse cell_index: "},
      {"^DRPR: 0,x,7,0,SN,127.0.0.3,1,-50,100,-40,3,12,23",
       "Failed to parse DRPR line: failed to parse earfcn: "},
      {"^DRPR: 0,1450,?,0,SN,127.0.0.3,1,-50,100,-40,3,12,23",
       "Failed to parse DRPR line: failed to parse cell_id: "},
      {"^DRPR: 0,1450,7,0,SN,127.0.0.3,one,-50,100,-40,3,12,23",
       "Failed to parse DRPR line: failed to parse index: "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    // A good line follows the bad one, so the single report that comes back shows that parsing
    // went on after the failure.
    const std::string reply = c.line + "\r\n" + DRPRLine(0, 1, "127.0.0.4", "-60", "9") + "\r\nOK";
    ::testing::internal::CaptureStderr();
    auto reports = monitor_->ParseDRPRToRadioQualityReports(1, reply, FilterSettings());
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(reports);
    ASSERT_EQ(reports->size(), 1u);
    EXPECT_EQ((*reports)[0].target_node_ip, "127.0.0.4");
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
  }
}

TEST_F(RadioQualityReportsTest, ALetterAtPositionZeroGivesTheNumberReadersReason) {
  // Parsing one line returns the error to the caller, whereas parsing a whole reply logs it and
  // moves on. That allows the full message to be compared here.
  auto report = monitor_->ParseSingleDRPRLine(
      1, "^DRPR: Z,1450,7,0,SN,127.0.0.3,1,-50,100,-40,3,12,23", "raw", clock_.Now(), FilterSettings());
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().message, R"(failed to parse cell_index: parsing "Z": invalid syntax)");
}

TEST_F(RadioQualityReportsTest, FieldsAreReadByPosition) {
  const std::uint64_t target = AddDevice("T1", "127.0.0.3");
  // Holds 27 fields with blanks and quotes around some. Positions 3, 15, 17, 19, 22 and 25 are
  // read into none of the members checked below, so a reader that is off by one place would show
  // up as a wrong value.
  const std::string full =
      "^DRPRI: 0, 1450, 7, 9, \"SN77\", \"127.0.0.3\", 1, -51, 98, -40.5, 3.5, 15, 23,"
      "1000, 2, 99, 11, 98, 12, 97, 13, 2, 96, 30, 1, 95, 2000";
  auto report = monitor_->ParseSingleDRPRLine(5, full, "whole reply", clock_.Now(), FilterSettings());
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->monitor_node_id, 5u);
  EXPECT_EQ(report->cell_index, 0);
  EXPECT_EQ(report->earfcn, 1450);
  EXPECT_EQ(report->cell_id, 7);
  EXPECT_EQ(report->target_node_sn, "SN77");
  EXPECT_EQ(report->target_node_ip, "127.0.0.3");  // read without its quotes
  // The line carries no device id; this one comes from the device row with the same IP.
  EXPECT_EQ(report->target_node_id, target);
  EXPECT_EQ(report->channel_index, 1);
  // RSSI, RSRP, SNR and transmit power stay text as received, so -40.5 keeps its fraction, while
  // path loss and distance become whole numbers.
  EXPECT_EQ(report->rssi, "-51");
  EXPECT_EQ(report->pathloss, 98);
  EXPECT_EQ(report->rsrp, "-40.5");
  EXPECT_EQ(report->snr, "3.5");
  EXPECT_EQ(report->distance, 15);
  EXPECT_EQ(report->tx_power, "23");
  EXPECT_EQ(report->rx_throughput, 1000);
  EXPECT_EQ(report->rx_error_rate, 2);
  EXPECT_EQ(report->tx_mcs, 11);
  EXPECT_EQ(report->rx_mcs, 12);
  EXPECT_EQ(report->wide_cqi, 13);
  EXPECT_EQ(report->ri, 2);
  EXPECT_EQ(report->max_snr, "30");
  EXPECT_EQ(report->min_snr, "1");
  EXPECT_EQ(report->tx_throughput, 2000);
  // No field of the line supplies this value.
  EXPECT_EQ(report->rsrq, "0");
  // The text passed as the third argument is kept, not the line that was parsed.
  EXPECT_EQ(report->raw_message, "whole reply");
}

TEST_F(RadioQualityReportsTest, ThirteenFieldsLeaveTheRestEmptyAndABadPathlossReadsZero) {
  ::testing::internal::CaptureStderr();
  // Thirteen fields are the fewest accepted. The words at positions 8 and 11 are not numbers and
  // read as 0, unlike a bad cell index, which refuses the whole line.
  auto report = monitor_->ParseSingleDRPRLine(
      5, "^DRPR: 1,1450,7,0,SN,127.0.0.99,2,-51,high,-90,8,far,23", "raw", clock_.Now(),
      FilterSettings());
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(report) << report.error().message;
  EXPECT_EQ(report->pathloss, 0);
  EXPECT_EQ(report->distance, 0);
  // An IP that no device row has leaves the id at 0 and logs a warning; the report is still
  // returned.
  EXPECT_EQ(report->target_node_id, 0u);
  EXPECT_NE(log.find("Warning: Could not find device with IP 127.0.0.99"), std::string::npos);
  for (const std::int64_t value :
       {report->rx_throughput, report->rx_error_rate, report->tx_mcs, report->rx_mcs,
        report->wide_cqi, report->ri, report->tx_throughput}) {
    EXPECT_EQ(value, 0);
  }
  // The missing text fields stay empty, whereas the missing numbers above are 0.
  EXPECT_EQ(report->max_snr, "");
  EXPECT_EQ(report->min_snr, "");
}

TEST_F(RadioQualityReportsTest, EveryReportOfAReplyCarriesItsTimeAndTheWholeReply) {
  // The command echo, the blank line and the final OK are passed over without an error. The
  // substr(7) drops the seven characters of "^DRPR: " so that the second line can carry the other
  // prefix.
  const std::string reply = "AT^DRPR=2\r\n" + DRPRLine(0, 1, "127.0.0.3", "-40", "3") + "\r\n" +
                            "^DRPRI: " + DRPRLine(1, 1, "127.0.0.4", "-41", "4").substr(7) +
                            "\r\n\r\nOK\r\n";
  auto reports = monitor_->ParseDRPRToRadioQualityReports(9, reply, FilterSettings());
  ASSERT_TRUE(reports);
  ASSERT_EQ(reports->size(), 2u);
  // The fake clock stands still during the call, so both reports can be compared with its present
  // time.
  EXPECT_EQ((*reports)[0].timestamp, clock_.Now());
  EXPECT_EQ((*reports)[1].timestamp, clock_.Now());
  EXPECT_EQ((*reports)[0].raw_message, reply);
  EXPECT_EQ((*reports)[1].raw_message, reply);
  EXPECT_EQ((*reports)[1].cell_index, 1);
}

TEST_F(RadioQualityReportsTest, AReplyWithoutReportLinesFails) {
  // The last reply does hold the prefix, but in the middle of a line; a report line has to begin
  // with it.
  for (const std::string reply : {"OK", "", "+CME ERROR: 3 ^DRPR: 0,1,2"}) {
    SCOPED_TRACE(reply);
    auto reports = monitor_->ParseDRPRToRadioQualityReports(1, reply, FilterSettings());
    ASSERT_FALSE(reports);
    EXPECT_EQ(reports.error().message, "no DRPR/DRPRI lines found");
  }
  // A reply whose lines all fail yields no report and no error.
  auto reports = monitor_->ParseDRPRToRadioQualityReports(1, "^DRPR: 1,2,3", FilterSettings());
  ASSERT_TRUE(reports);
  EXPECT_TRUE(reports->empty());
}

TEST_F(RadioQualityReportsTest, TheFilterKeepsPrimaryCellAndChannelOneUnlessSwitchedOff) {
  std::vector<model::RadioQualityReport> reports(4);
  // As cell and channel the four reports are 0/1, 1/1, 0/2 and 2/0. Both filters keep only the
  // first, the channel filter alone keeps the first two, the cell filter alone the first and
  // third, and no filter keeps all four.
  reports[0].cell_index = 0, reports[0].channel_index = 1;
  reports[1].cell_index = 1, reports[1].channel_index = 1;
  reports[2].cell_index = 0, reports[2].channel_index = 2;
  reports[3].cell_index = 2, reports[3].channel_index = 0;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(monitor_->FilterTargetNodes(reports, FilterSettings()).size(), 1u);
  EXPECT_EQ(monitor_->FilterTargetNodes(reports, FilterSettings("", false, true)).size(), 2u);
  EXPECT_EQ(monitor_->FilterTargetNodes(reports, FilterSettings("", true, false)).size(), 2u);
  EXPECT_EQ(monitor_->FilterTargetNodes(reports, FilterSettings("", false, false)).size(), 4u);
  const std::string log = ::testing::internal::GetCapturedStderr();
  // With no target list set, the log says that the alarms of all nodes will be processed.
  EXPECT_NE(log.find("未设置被监控节点列表，将处理所有节点的告警"), std::string::npos);
}

TEST_F(RadioQualityReportsTest, TheTargetListMatchesTheDeviceFoundByIP) {
  AddDevice("A", "127.0.0.3");
  AddDevice("B", "127.0.0.4");
  AddDevice("C", "127.0.0.5");
  std::vector<model::RadioQualityReport> reports(4);
  const char* ips[] = {"127.0.0.3", "127.0.0.5", "127.0.0.77", "127.0.0.4"};
  for (int i = 0; i < 4; ++i) {
    // Channel 1, with the cell index left at its initial value, passes both default filters, so
    // only the target list decides. The target id is left unset, because the filter finds the
    // device through the IP.
    reports[i].channel_index = 1;
    reports[i].target_node_ip = ips[i];
  }
  ::testing::internal::CaptureStderr();
  // The list is cut at commas, blanks are trimmed and empty entries dropped, which leaves A and B.
  // The second report belongs to C, which is not listed, and the third has no device row, so the
  // first and fourth remain, in their old order.
  const auto kept = monitor_->FilterTargetNodes(reports, FilterSettings(" A , B ,,"));
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].target_node_ip, "127.0.0.3");
  EXPECT_EQ(kept[1].target_node_ip, "127.0.0.4");
  // The first line repeats the setting untrimmed, hence the two spaces after its colon; the second
  // shows the list after trimming.
  for (const std::string line : {
           "配置的被监控节点列表(NodeID):  A , B ,,",
           "解析后的被监控NodeID列表: [A B]",
           "✅ 节点 A (IP:127.0.0.3) 在被监控列表中，将处理告警",
           "跳过节点 C (IP:127.0.0.5)：不在被监控列表 [A B] 中",
           "跳过节点 IP:127.0.0.77：无法查找到设备记录",
       }) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  // Only commas and blanks: an empty list, which keeps every target.
  ::testing::internal::CaptureStderr();
  // All four stay, even the IP without a device row, which an actual list would have dropped.
  EXPECT_EQ(monitor_->FilterTargetNodes(reports, FilterSettings(" , ,")).size(), 4u);
  ::testing::internal::GetCapturedStderr();
}

TEST_F(RadioQualityReportsTest, ReportQueriesAnswerEmptyLists) {
  // A limit of zero or below is accepted and does not cause an error.
  for (const std::int64_t limit : {0, -5, 10}) {
    auto recent = monitor_->GetRecentReports(1, limit);
    ASSERT_TRUE(recent);
    EXPECT_TRUE(recent->empty());
  }
  // The window covers the last 24 hours for target 2, and having no match is a success with an
  // empty list.
  auto window = monitor_->GetReportsByTargetNode(1, 2, clock_.Now().Add(-std::chrono::hours(24)),
                                                 clock_.Now());
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->empty());
}

TEST_F(RadioQualityReportsTest, RecentReportsAreNewestFirstAndLimited) {
  // No step of the system stores reports; rows written here stand for an
  // edited file.
  for (int i = 0; i < 12; ++i) {
    model::RadioQualityReport report;
    report.monitor_node_id = 1;
    // Rows are written oldest first, one minute apart, so returning them in insert order would put
    // the wrong report in front.
    report.timestamp = clock_.Now().Add(std::chrono::minutes(i));
    ASSERT_TRUE(db::Insert(db_.pool(), report));
  }
  // A limit of 0 falls back to 10, so of the twelve rows those of minutes 11 down to 2 come back.
  auto recent = monitor_->GetRecentReports(1, 0);
  ASSERT_TRUE(recent);
  ASSERT_EQ(recent->size(), 10u);
  EXPECT_EQ(recent->front().timestamp, clock_.Now().Add(std::chrono::minutes(11)));
}

}  // namespace
}  // namespace velmora::service
