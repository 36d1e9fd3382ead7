/*
 * Feeds DRPR reports as text straight into the monitor service and checks what they leave in the
 * database. Each readable line of a report becomes a row, and a line with a usable SNR also
 * updates the device and its live links with signal, noise, rate and distance values. The tests
 * then read the newest batch back, both as a list and as JSON written page by page. Time comes
 * from a fake clock, which matters because rows belong to one batch when they share an instant.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "internal/db/record.h"
#include "internal/model/device.h"
#include "internal/model/monitoring.h"
#include "internal/platform/scheduler.h"
#include "internal/record/record_json.h"
#include "internal/service/monitoring/drpr_monitor.h"
#include "internal/text/format.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_database.h"

namespace velmora::service {
namespace {

using namespace std::chrono_literals;

// A report line from its fields; `fields` beyond the twelve required ones are
// appended as given.
std::string ReportLine(std::vector<std::string> fields, std::string_view prefix = "^DRPR:") {
  // Joins without quoting or trimming, so a case can put quotes, tabs or too few fields into a
  // line unchanged.
  return std::string(prefix) + text::Join(fields, ",");
}

// cell 1, EARFCN 38950, cell id 7, port 0, RSSI -80, path loss 100, RSRP -90,
// the given SNR, distance 150.
std::vector<std::string> TwelveFields(std::string snr = "15", std::string rssi = "-80") {
  // Counting from 0, the RSSI sits at position 7 and the SNR at 10; both stay text so that tests
  // can pass quoted, empty or special values.
  return {"1", "38950", "7", "0", "0", "0", "0", rssi, "100", "-90", snr, "150"};
}

// Extends the twelve fields to positions 12 to 24. The MCS and resource block values are
// parameters because the data rate is worked out from them.
std::vector<std::string> TwentyFiveFields(std::string tx_mcs, std::string tx_rb) {
  auto fields = TwelveFields();
  fields.push_back("23");                                  // 12 tx power
  for (const char* value : {"1000", "2", "3"}) fields.push_back(value);  // 13-15
  fields.push_back(tx_mcs);                                // 16
  fields.push_back(tx_rb);                                 // 17
  for (const char* value : {"5", "6", "11", "2", "0"}) fields.push_back(value);  // 18-22
  fields.push_back("30");                                  // 23 max SNR
  fields.push_back("-2");                                  // 24 min SNR
  return fields;
}

// Reports are handed to the service directly, so the manual steady clock and the scheduler serve
// only to construct it. The helpers read rows back from the database, so tests see what was stored
// and not what a call returned.
class DRPRTest : public ::testing::Test {
 protected:
  // The clock starts at an eight-hour offset, so stored times carry an offset other than UTC.
  DRPRTest()
      : clock_(platform::Time::FromUnix(1714525503, 0, 8 * 3600)),
        devices_(db_.pool(), clock_, turns_),
        comm_(db_.pool(), turns_, DeviceCommOptions{.clock = &clock_}),
        scheduler_(steady_),
        drpr_(db_.pool(), devices_, comm_, scheduler_, clock_) {}

  model::Device AddDevice(std::string node_id) {
    model::Device device;
    device.node_id = node_id;
    device.name = "device " + node_id;
    device.board_type = "board_2.0_mesh";
    device.ip = "127.0.0.1";
    // An SNR of 99 and the level "unset" are marks that no report here produces; finding them
    // later proves that the device was left alone.
    device.snr = 99;
    device.noise_level1 = "unset";
    EXPECT_TRUE(devices_.CreateDevice(device));
    return device;
  }

  model::DeviceLink AddLink(std::uint64_t source, std::uint64_t target) {
    model::DeviceLink link;
    link.source_device_id = source;
    link.target_device_id = target;
    // The same mark as on devices: a link still at 99 was not touched by a report.
    link.snr = 99;
    EXPECT_TRUE(db::Insert(db_.pool(), link));
    return link;
  }

  model::Device Device(std::uint64_t id) {
    auto device = devices_.GetDeviceByID(id);
    EXPECT_TRUE(device);
    // A missing device fails the test but yields an empty model, so the checks that follow can
    // still run without reading an absent value.
    return device ? *device : model::Device{};
  }

  // Deleted links are read as well, since a test has to look at a link after deleting it. The
  // result has two levels: the query may fail, or it may find no row.
  model::DeviceLink Link(std::uint64_t id) {
    auto link = db::First<model::DeviceLink>(
        db_.pool(), {.where = "id = ?", .params = {static_cast<std::int64_t>(id)},
                     .with_deleted = true});
    EXPECT_TRUE(link && *link);
    return (link && *link) ? **link : model::DeviceLink{};
  }

  // Ordering by id gives the rows in the order they were inserted, so the last one belongs to the
  // latest report.
  std::vector<model::DRPRMessage> Rows(std::uint64_t device_id) {
    auto rows = db::Find<model::DRPRMessage>(
        db_.pool(), {.where = "device_id = ?", .params = {static_cast<std::int64_t>(device_id)},
                     .order = "id"});
    EXPECT_TRUE(rows);
    return rows ? *rows : std::vector<model::DRPRMessage>{};
  }

  // A failed assertion here leaves only this helper; the calling test runs on, already marked as
  // failed.
  void Exec(const std::string& sql) {
    auto conn = db_.pool().Acquire();
    ASSERT_TRUE(conn);
    auto done = (**conn).Exec(sql);
    ASSERT_TRUE(done) << done.error().message;
  }

  test::TempDatabase db_;
  test::FakeClock clock_;
  platform::ManualSteadyClock steady_;
  DeviceTurns turns_;
  DeviceService devices_;
  DeviceCommService comm_;
  platform::Scheduler scheduler_;
  DRPRMonitorService drpr_;
};

// Two failures are told apart: a text with no DRPR line at all, and a text whose lines were all
// dropped. For the second the returned error is general, and the reason for each line is found
// only in the log.
TEST_F(DRPRTest, ReportsWithoutUsableLinesFail) {
  const struct {
    std::string report;
    std::string error;
    std::string logged;
  } kCases[] = {
      {"OK", "failed to parse DRPR messages: no DRPR/DRPRI lines found in message",
       "Failed to parse DRPR messages: no DRPR/DRPRI lines found in message"},
      {ReportLine({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}) + "\r\nOK",
       "no DRPR messages found in response",
       "Failed to parse DRPR line: invalid DRPR message format: expected at least 12 fields, got "
       "11, line: ^DRPR:1,2,3,4,5,6,7,8,9,10,11\n"},
      // A tab is not trimmed from a field, so the number does not read.
      {ReportLine({"1", "38950", "\t7", "0", "0", "0", "0", "-80", "100", "-90", "5", "150"}),
       "no DRPR messages found in response", "failed to parse cell_id: "},
      {ReportLine({"1", "38950", "7", "0", "0", "0", "x", "-80", "100", "-90", "5", "150"}),
       "no DRPR messages found in response", "failed to parse index: "},
  };
  const auto device = AddDevice("n1");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.report);
    testing::internal::CaptureStderr();
    auto processed = drpr_.ProcessDRPRMessage(device.id, c.report);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(processed);
    EXPECT_EQ(processed.error().message, c.error);
    // Searches for a part of the log, because other output may surround the expected text.
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
  }
  // One check after all cases is enough, since they share the device and none of them may leave a
  // row.
  EXPECT_TRUE(Rows(device.id).empty());
}

TEST_F(DRPRTest, LinesOfTwelveThirteenAndTwentyFiveFieldsAreStored) {
  const auto device = AddDevice("n1");
  // The RSSI arrives in quotes here to show that they are removed before the value is stored.
  auto twelve = TwelveFields("15", "\"-80\"");
  auto thirteen = TwelveFields();
  thirteen.push_back("23");
  // Mixes both prefixes and all three lengths in one report, so each line has to be read by its
  // own length and none may affect its neighbours.
  const std::string report = ReportLine(twelve) + "\r\n" + ReportLine(thirteen, "^DRPRI:") +
                             "\r\n" + ReportLine(TwentyFiveFields("9", "100")) + "\r\nOK\r\n";
  ASSERT_TRUE(drpr_.ProcessDRPRMessage(device.id, report));
  const auto rows = Rows(device.id);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].rssi, "-80");  // without its quotes
  // Fields that a short line does not have are stored as empty text or 0, and the line is still
  // accepted.
  EXPECT_EQ(rows[0].tx_power, "");
  EXPECT_EQ(rows[0].wide_cqi, 0);
  EXPECT_EQ(rows[0].max_snr, "");
  EXPECT_EQ(rows[1].tx_power, "23");
  // The value 11 stands at position 20 of the long line and nowhere else in it, so a shift by one
  // field would show here.
  EXPECT_EQ(rows[2].wide_cqi, 11);
  EXPECT_EQ(rows[2].max_snr, "30");
  EXPECT_EQ(rows[2].min_snr, "-2");
  for (const auto& row : rows) {
    EXPECT_EQ(row.cell_index, 1);
    EXPECT_EQ(row.earfcn, 38950);
    EXPECT_EQ(row.cell_id, 7);
    EXPECT_EQ(row.pathloss, 100);
    EXPECT_EQ(row.rsrp, "-90");
    EXPECT_EQ(row.snr, "15");
    EXPECT_EQ(row.distance, 150);
    EXPECT_EQ(row.rsrq, "0");
    EXPECT_EQ(row.ul_earfcn, "0");
    EXPECT_EQ(row.raw_message, report);  // the whole report on every line
    EXPECT_EQ(row.timestamp, clock_.Now());
  }
  // The last line with a usable SNR leaves its values.
  const auto updated = Device(device.id);
  // Only the third line carries an MCS of 9 and 100 resource blocks, so this rate shows that the
  // last line had the final word on the device.
  EXPECT_DOUBLE_EQ(updated.data_rate, 0.084);
  EXPECT_EQ(updated.airtime, 6);
  EXPECT_EQ(updated.distance, 150);
}

// The line ends before the MCS and resource block fields, so there is nothing to work a rate out
// from; the rest of the report is still accepted.
TEST_F(DRPRTest, ATwelveFieldLineLeavesTheDataRateAtZero) {
  const auto device = AddDevice("n1");
  ASSERT_TRUE(drpr_.ProcessDRPRMessage(device.id, ReportLine(TwelveFields())));
  EXPECT_EQ(Device(device.id).data_rate, 0);
}

// The boundary values belong to the worse level: 20 is already Yellow, 10 already Orange and 0
// already Red, while 25 is Green.
TEST_F(DRPRTest, SNRGivesTheNoiseLevel) {
  const struct {
    std::string snr;
    std::string level;
  } kCases[] = {{"25", "Green"}, {"20", "Yellow"}, {"15", "Yellow"}, {"10", "Orange"},
                {"5", "Orange"}, {"0", "Red"},     {"-3", "Red"}};
  const auto device = AddDevice("n1");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.snr);
    ASSERT_TRUE(drpr_.ProcessDRPRMessage(device.id, ReportLine(TwelveFields(c.snr))));
    const auto updated = Device(device.id);
    // The line has a single SNR, so the overall value and both numbered ones receive the same
    // number and the same level.
    EXPECT_EQ(updated.noise_level1, c.level);
    EXPECT_EQ(updated.noise_level2, c.level);
    EXPECT_DOUBLE_EQ(updated.snr, std::stod(c.snr));
    EXPECT_DOUBLE_EQ(updated.snr1, std::stod(c.snr));
    EXPECT_DOUBLE_EQ(updated.snr2, std::stod(c.snr));
  }
}

// Storing and updating are separate steps: the row keeps the SNR text exactly as it came, while
// the marks on the device and the link must survive.
TEST_F(DRPRTest, AnUnusableSNRStoresTheRowAndChangesNeitherDeviceNorLinks) {
  const auto device = AddDevice("n1");
  const auto peer = AddDevice("n2");
  const auto link = AddLink(device.id, peer.id);
  for (const char* snr : {"+32767", ""}) {
    SCOPED_TRACE(snr);
    ASSERT_TRUE(drpr_.ProcessDRPRMessage(device.id, ReportLine(TwelveFields(snr))));
    EXPECT_EQ(Rows(device.id).back().snr, snr);
    EXPECT_EQ(Device(device.id).snr, 99);
    EXPECT_EQ(Device(device.id).noise_level1, "unset");
    EXPECT_EQ(Link(link.id).snr, 99);
  }
}

// Both values count as no reading for the device, yet the row keeps the text for later inspection.
// The SNR of 12 is usable, so the device update does take place.
TEST_F(DRPRTest, RSSIThatMeansNoneIsKeptInTheRowAndZeroOnTheDevice) {
  const auto device = AddDevice("n1");
  for (const char* rssi : {"65535", "+32767"}) {
    SCOPED_TRACE(rssi);
    ASSERT_TRUE(drpr_.ProcessDRPRMessage(device.id, ReportLine(TwelveFields("12", rssi))));
    EXPECT_EQ(Rows(device.id).back().rssi, rssi);
    EXPECT_EQ(Device(device.id).rssi1, 0);
    EXPECT_EQ(Device(device.id).rssi2, 0);
  }
  // A real reading afterwards replaces the zero, fraction included, which shows that the special
  // values leave no lasting state.
  ASSERT_TRUE(drpr_.ProcessDRPRMessage(device.id, ReportLine(TwelveFields("12", "-71.5"))));
  EXPECT_DOUBLE_EQ(Device(device.id).rssi1, -71.5);
}

// The device is the source of two links and the target of one, and all three must change. A
// deleted link to it and a live link between two other devices must keep their 99.
TEST_F(DRPRTest, EveryLiveLinkOfTheDeviceTakesItsValues) {
  const auto device = AddDevice("n1");
  const auto a = AddDevice("n2");
  const auto b = AddDevice("n3");
  const auto out1 = AddLink(device.id, a.id);
  const auto out2 = AddLink(device.id, b.id);
  const auto in = AddLink(a.id, device.id);
  const auto gone = AddLink(b.id, device.id);
  const auto other = AddLink(a.id, b.id);
  // Deleted before the report is processed; the row remains in the table, which lets the check
  // below read its old SNR.
  ASSERT_TRUE(db::DeleteByID<model::DeviceLink>(db_.pool(), gone.id));
  ASSERT_TRUE(drpr_.ProcessDRPRMessage(device.id, ReportLine(TwentyFiveFields("9", "100"))));
  for (const auto id : {out1.id, out2.id, in.id}) {
    SCOPED_TRACE(id);
    const auto link = Link(id);
    EXPECT_EQ(link.snr, 15);
    EXPECT_EQ(link.snr1, 15);
    EXPECT_EQ(link.rssi1, -80);
    EXPECT_EQ(link.noise_level1, "Yellow");
    EXPECT_EQ(link.airtime, 6);
    EXPECT_DOUBLE_EQ(link.data_rate, 0.084);
    EXPECT_EQ(link.distance, 150);
  }
  EXPECT_EQ(Link(gone.id).snr, 99);
  EXPECT_EQ(Link(other.id).snr, 99);
}

// The id is not checked against the devices: the update finds nothing to change, and the call
// still succeeds with its row stored.
TEST_F(DRPRTest, AReportForAnIdWithoutDeviceIsStored) {
  ASSERT_TRUE(drpr_.ProcessDRPRMessage(4242, ReportLine(TwelveFields())));
  EXPECT_EQ(Rows(4242).size(), 1u);
}

TEST_F(DRPRTest, AReportOfWhichNoLineCouldBeStoredFails) {
  const auto device = AddDevice("n1");
  // The trigger aborts each insert into the table, so both lines parse but neither can be saved,
  // and the database's own text has to appear in the returned error.
  Exec("CREATE TRIGGER refuse_drpr BEFORE INSERT ON drpr_messages "
       "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
  auto processed = drpr_.ProcessDRPRMessage(
      device.id, ReportLine(TwelveFields()) + "\n" + ReportLine(TwelveFields("3")));
  ASSERT_FALSE(processed);
  EXPECT_TRUE(processed.error().message.starts_with("failed to save DRPR messages: "))
      << processed.error().message;
  EXPECT_NE(processed.error().message.find("refused by test"), std::string::npos);
}

// The batch is the set of rows with the newest timestamp. Its lines arrive as 2/1, 1/1, 2/0 and
// must come back as 1/1, 2/0, 2/1, by cell and then by port.
TEST_F(DRPRTest, TheNewestReportComesBackInCellAndPortOrder) {
  const auto device = AddDevice("n1");
  EXPECT_TRUE(drpr_.GetDRPRMessages(device.id, 50)->empty());
  auto line = [](std::string cell, std::string port) {
    // The port goes to position 6, which is the field stored as the index of the row.
    return ReportLine({cell, "38950", "7", "0", "0", "0", port, "-80", "100", "-90", "5", "150"});
  };
  ASSERT_TRUE(drpr_.ProcessDRPRMessage(device.id, line("1", "0")));
  // Without this step both reports would carry the same instant and be returned together as one
  // batch of four.
  clock_.Advance(3s);
  const std::string report = line("2", "1") + "\n" + line("1", "1") + "\n" + line("2", "0");
  ASSERT_TRUE(drpr_.ProcessDRPRMessage(device.id, report));
  auto messages = drpr_.GetDRPRMessages(device.id, 1);  // the limit does not cut the batch
  ASSERT_TRUE(messages);
  ASSERT_EQ(messages->size(), 3u);
  const std::vector<std::pair<int, int>> expected = {{1, 1}, {2, 0}, {2, 1}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ((*messages)[i].cell_index, expected[i].first);
    EXPECT_EQ((*messages)[i].index, expected[i].second);
    EXPECT_EQ((*messages)[i].raw_message, report);
    EXPECT_EQ((*messages)[i].timestamp, clock_.Now());
    // These are twelve-field lines, so the listed messages have no rate either.
    EXPECT_EQ((*messages)[i].data_rate, 0);
  }
}

// Batches are compared by instant, not by stored text. The rows get cells 1 to 4 in order; cell 1
// lies three seconds back and is left out, while cells 2, 3 and 4 share one instant under two
// offsets.
TEST_F(DRPRTest, RowsOfOneInstantWithTwoOffsetsAreOneBatch) {
  const auto device = AddDevice("n1");
  const platform::Time instant = platform::Time::FromUnix(1714525503, 250000000, 8 * 3600);
  const platform::Time same_in_utc = platform::Time::FromUnix(1714525503, 250000000, 0);
  // A second earlier in UTC text reads later as text than the +08:00 rows.
  const platform::Time earlier_utc = platform::Time::FromUnix(1714525500, 0, 0);
  int cell = 0;
  for (const auto& time : {earlier_utc, instant, same_in_utc, instant}) {
    model::DRPRMessage row;
    row.device_id = device.id;
    row.timestamp = time;
    // Numbering the cells by insertion lets the first returned cell tell which row was dropped.
    row.cell_index = ++cell;
    ASSERT_TRUE(db::Insert(db_.pool(), row));
  }
  auto messages = drpr_.GetDRPRMessages(device.id, 50);
  ASSERT_TRUE(messages);
  ASSERT_EQ(messages->size(), 3u);
  for (const auto& message : *messages) EXPECT_EQ(message.timestamp, instant);
  EXPECT_EQ((*messages)[0].cell_index, 2);
}

TEST_F(DRPRTest, AReportOfManyLinesIsListedWholeInCellAndPortOrderOverSeveralPages) {
  const auto device = AddDevice("n1");
  // 700 lines inserted out of order, with repeated cells and ports: equal
  // lines keep their id order.
  for (int i = 0; i < 700; ++i) {
    model::DRPRMessage row;
    row.device_id = device.id;
    row.timestamp = clock_.Now();
    // Cells run 0, 37, 24, 11 and so on through all fifty values, and the port repeats every three
    // rows. The pair therefore returns every 150 rows: rows 0, 150, 300, 450 and 600 all have cell
    // 0 and port 0.
    row.cell_index = (i * 37) % 50;
    row.index = i % 3;
    // The distance records the insertion number, so it can stand in for the id when equal pairs
    // are compared.
    row.distance = i;
    ASSERT_TRUE(db::Insert(db_.pool(), row));
  }
  auto messages = drpr_.GetDRPRMessages(device.id, 50);
  ASSERT_TRUE(messages);
  ASSERT_EQ(messages->size(), 700u);
  for (std::size_t i = 1; i < messages->size(); ++i) {
    const auto& before = (*messages)[i - 1];
    const auto& after = (*messages)[i];
    SCOPED_TRACE(i);
    ASSERT_LE(before.cell_index, after.cell_index);
    if (before.cell_index == after.cell_index) {
      ASSERT_LE(before.index, after.index);
      if (before.index == after.index) {
        // Strictly smaller, since among equal cell and port the earlier row must come first and no
        // row may appear twice, for instance where two pages meet.
        ASSERT_LT(before.distance, after.distance);
      }
    }
  }

  // The list written page by page is the text of the same messages.
  auto list = drpr_.ListDRPRMessages(device.id, 50);
  ASSERT_TRUE(list);
  std::string text = "[";
  while (!list->Done()) ASSERT_TRUE(drpr_.AppendDRPRMessagesJsonPage(text, *list));
  text += "]";
  EXPECT_EQ(text, record::ToJson(*messages));
}

// Zero or a negative value in either place means no transmission to rate, so the result is exactly
// 0 and not a negative or tiny number.
TEST(DRPRParseTest, DataRateNeedsPositiveMCSAndResourceBlocks) {
  EXPECT_DOUBLE_EQ(CalculateDataRate(9, 100), 0.084);
  EXPECT_EQ(CalculateDataRate(0, 100), 0);
  EXPECT_EQ(CalculateDataRate(9, 0), 0);
  EXPECT_EQ(CalculateDataRate(-1, 100), 0);
}

}  // namespace
}  // namespace velmora::service
