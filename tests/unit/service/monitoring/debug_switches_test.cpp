/*
 * Drives the debug and DRPR switches through the real device, communication, config and monitor
 * services, with a fake board answering on a loopback address. A switch acts first, on the board
 * or on the monitor, and is stored and journaled only if that worked. The tests therefore check
 * three things after each step: the returned reply or error, the stored settings and the journal.
 * Refused, unreachable and deleted devices must leave no trace of a switch.
 */
#include "internal/service/monitoring/debug_switches.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "internal/db/record.h"
#include "internal/model/config_types.h"
#include "internal/platform/scheduler.h"
#include "internal/text/format.h"
#include "tests/fakes/fake_board.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_database.h"

namespace velmora::service {
namespace {

using namespace std::chrono_literals;

class DebugSwitchServiceTest : public ::testing::Test {
 protected:
  std::uint64_t AddDevice(std::string_view ip) {
    model::Device device;
    // The counter keeps node_id different for each device of a test.
    device.node_id = text::Format("debug-%d", ++added_);
    device.name = "mesh";
    device.board_type = "board_2.0_mesh";
    device.ip = std::string(ip);
    EXPECT_TRUE(devices_.CreateDevice(device));
    return device.id;
  }

  model::Device Stored(std::uint64_t id) const {
    auto device = devices_.GetDeviceByID(id);
    EXPECT_TRUE(device) << device.error().message;
    return device ? *device : model::Device{};
  }

  // The journal as "type/message".
  std::vector<std::string> Journal(std::uint64_t id) const {
    std::vector<std::string> entries;
    auto logs = devices_.GetDeviceLogs(id, -1);
    EXPECT_TRUE(logs);
    if (logs) {
      for (const auto& entry : *logs) entries.push_back(entry.type + "/" + entry.message);
    }
    return entries;
  }

  // A failed query fails the test here, while a device without settings just gives nullopt, which
  // callers can check for.
  std::optional<model::DebugConfig> Settings(std::uint64_t id) {
    auto row = db::First<model::DebugConfig>(
        db_.pool(), {.where = "device_id = ?", .params = {static_cast<std::int64_t>(id)}});
    EXPECT_TRUE(row);
    return row ? *row : std::nullopt;
  }

  // The order of these members matters: later ones are built from earlier ones. The device,
  // communication and config services share one DeviceTurns, and the switches use the same monitor
  // that the tests query.
  test::TempDatabase db_;
  test::FakeClock clock_{platform::Time::FromUnix(1714554303, 250000000, 0)};
  const platform::SystemSteadyClock steady_;
  DeviceTurns turns_;
  DeviceService devices_{db_.pool(), clock_, turns_};
  DeviceCommService comm_{db_.pool(), turns_, {.send_timeout = 3s, .clock = &clock_}};
  ConfigService config_{db_.pool(), turns_};
  // The scheduler runs on the real steady clock, although the services' wall clock is a fake that
  // stands still.
  platform::Scheduler scheduler_{steady_};
  DRPRMonitorService drpr_{db_.pool(), devices_, comm_, scheduler_, clock_};
  DebugSwitchService switches_{devices_, comm_, config_, drpr_};
  int added_ = 0;
};

TEST_F(DebugSwitchServiceTest, ADebugSwitchIsStoredAndJournaledOnlyWhenTheBoardTookIt) {
  test::FakeBoard board("127.0.29.1");
  board.SetReply("AT^DEBUG=1", "OK");
  board.SetReply("AT^DEBUG=0", "ERROR");
  const std::uint64_t device = AddDevice(board.ip());
  const std::uint64_t silent = AddDevice("127.0.29.2");  // nothing listens there

  // The rows run in order and build on each other: the refused switch-off comes after the accepted
  // switch-on, so the settings can show that "active" was not overwritten.
  const struct {
    std::uint64_t device;
    bool enabled;
    std::optional<std::string> reply;  // absent: the switch fails
    std::string error_start;
  } kCases[] = {
      {device, true, "OK", ""},
      {device, false, std::nullopt, "Failed to send AT command: ERROR"},
      {silent, true, std::nullopt, "Failed to send AT command: "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(text::Format("device %d enabled %v", c.device, c.enabled));
    auto reply = switches_.SetDebugSwitch(Stored(c.device), c.enabled);
    if (c.reply) {
      ASSERT_TRUE(reply) << reply.error().message;
      EXPECT_EQ(*reply, *c.reply);
    } else {
      ASSERT_FALSE(reply);
      // Only the start is compared, because the rest of the silent device's error comes from the
      // failed connection.
      EXPECT_TRUE(reply.error().message.starts_with(c.error_start)) << reply.error().message;
    }
  }
  const auto settings = Settings(device);
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->debug_switch, "active");
  EXPECT_EQ(Journal(device),
            (std::vector<std::string>{
                "debug_switch/Debug switch active, AT command: AT^DEBUG=1, Result: OK"}));
  // A first switch that fails does not even create a settings row.
  EXPECT_FALSE(Settings(silent));
  EXPECT_TRUE(Journal(silent).empty());
}

TEST_F(DebugSwitchServiceTest, DRPRReportingSwitchesTheMonitorAndRecordsEachSwitchThatTook) {
  test::FakeBoard board("127.0.29.3");
  board.SetReply("AT^DRPR=2", "OK");
  const std::uint64_t device = AddDevice(board.ip());
  const std::string not_active =
      text::Format("Failed to stop DRPR monitoring: DRPR monitoring not active for device %d", device);
  const std::string already =
      text::Format("Failed to start DRPR monitoring: DRPR monitoring already active for device %d",
                   device);

  // Stopping a monitor that was never started is an error, and it must not be journaled.
  auto refused = switches_.SetDrprReporting(Stored(device), false, 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, not_active);
  // The type -3 is out of range and is replaced by 1, as the journal entry below shows.
  ASSERT_TRUE(switches_.SetDrprReporting(Stored(device), true, -3));
  EXPECT_TRUE(drpr_.IsDRPRMonitoringActive(device));
  EXPECT_EQ(Settings(device)->drpr_reporting, "active");
  // A second start is refused but leaves the running monitor alone, so the stop after it succeeds.
  refused = switches_.SetDrprReporting(Stored(device), true, 10);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, already);
  ASSERT_TRUE(switches_.SetDrprReporting(Stored(device), false, 0));
  EXPECT_FALSE(drpr_.IsDRPRMonitoringActive(device));
  EXPECT_EQ(Settings(device)->drpr_reporting, "inactive");
  // Four calls, two entries: the refused stop and the refused second start are missing.
  EXPECT_EQ(Journal(device), (std::vector<std::string>{
                                 "drpr_reporting/DRPR reporting active, DdtcType: 1, Result: ",
                                 "drpr_reporting/DRPR reporting inactive, DdtcType: 0, Result: "}));
}

TEST_F(DebugSwitchServiceTest, ASwitchOfADeviceDeletedMeanwhileFailsWithoutAJournalEntry) {
  test::FakeBoard board("127.0.29.4");
  board.SetReply("AT^DEBUG=1", "OK");
  const std::uint64_t id = AddDevice(board.ip());
  // Taken before the deletion, as a caller would still hold it; the device can no longer be looked
  // up afterwards.
  const model::Device device = Stored(id);
  ASSERT_TRUE(devices_.DeleteDevice(id));

  auto reply = switches_.SetDebugSwitch(device, true);
  ASSERT_FALSE(reply);
  // The board would answer OK, so the error has to come from the missing device and be
  // recognizable as such.
  EXPECT_TRUE(IsDeviceDeleted(reply.error())) << reply.error().message;
  EXPECT_TRUE(Journal(id).empty());
}

}  // namespace
}  // namespace velmora::service
