/*
 * Runs the bandwidth operation from JSON request to AT commands against a fake board, and compares
 * the exact commands the board received. The fixture stores one online star board and scripts its
 * replies; each test then adds the ^DACS reply that decides which way the two cells are set. The
 * request runs beside the test body, which moves a manual clock by hand and so controls the pause
 * between the cells without real waiting.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/model/adapter.h"
#include "internal/model/device.h"
#include "internal/platform/scheduler.h"
#include "internal/service/adapter/adapter_message.h"
#include "internal/service/adapter/service.h"
#include "internal/service/devicecomm/radio_settings.h"
#include "internal/text/format.h"
#include "tests/fakes/fake_board.h"
#include "tests/support/clocked_run.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_database.h"

namespace velmora::service {
namespace {

using namespace std::chrono_literals;
using Commands = std::vector<std::string>;

// Used both in the adapter's options and in the request, so the two match.
constexpr std::string_view kKey = "bandwidth-test-key";
// How long a test waits for what another thread does before it fails.
constexpr std::chrono::milliseconds kDeadline = 10s;

Commands Received(const test::FakeBoard& board) {
  Commands commands;
  for (const auto& request : board.Requests()) commands.push_back(request.at_command);
  return commands;
}

// The gateway's bandwidth operation on an online 2.0 star board that answers
// the two cells' parameters; the pause between the cells runs on `steady_`.
class AdapterBandwidthTest : public ::testing::Test {
 protected:
  // The two set commands and the per-cell commands have no scripted reply and get the default OK.
  // The ^DRPS reply lists two cells, which is why a command is expected for each.
  void SetUp() override {
    star_.SetReply("AT^DSONSCAP?", "^DSONSCAP: 1,0\r\nOK");
    star_.SetReply("AT^DRPS?", "^DRPS: (14000,5,\"23\"),(14100,5,\"23\")\r\nOK");
    star_.SetDefaultReply("OK");
    model::Device device;
    device.node_id = "S";
    device.name = "star";
    device.type = "radio";
    device.board_type = "board_2.0_star";
    device.ip = star_.ip();
    device.status = "Online";
    ASSERT_TRUE(devices_.CreateDevice(device));
  }

  static AdapterOptions Options() {
    AdapterOptions options;
    options.api_key = kKey;
    return options;
  }

  // A function that returns a value cannot use ASSERT, so a failed parse is recorded by EXPECT and
  // an empty request is returned instead of reading a missing value.
  static AdapterRequest NarrowBandwidth() {
    auto request = ReadAdapterMessage(text::Format(
        R"({"type":"command","operation":"bandwidth","request_id":"r1","api_key":"%s",)"
        R"("device_id":"S","parameters":{"bandwidth":"narrow"}})",
        kKey));
    EXPECT_TRUE(request) << request.error().message;
    return request.value_or(AdapterRequest{});
  }

  // 2.0 star boards answer "msg" unquoted.
  test::FakeBoard star_{"", {.loose_json_reply = true}};
  test::TempDatabase db_;
  test::FakeClock clock_{platform::Time::FromUnix(1714554303, 250000000, 0)};
  DeviceTurns turns_;
  // Members are built in declaration order, so the database, clock and turns must stand above this
  // service, and everything the adapter is given above the adapter. Destruction runs the other way
  // and takes the adapter down first.
  DeviceService devices_{db_.pool(), clock_, turns_,
                         {.send_timeout = 3s, .verify_timeout = 3s, .clock = &clock_}};
  platform::SystemSteadyClock scheduler_clock_;  // no probe is scheduled here
  platform::Scheduler scheduler_{scheduler_clock_};
  platform::ManualSteadyClock steady_;
  AdapterService adapter_{devices_, clock_, steady_, scheduler_, Options()};
};

TEST_F(AdapterBandwidthTest, AttachedStarSendsTheSecondCellOnlyAfterTheWholePause) {
  star_.SetReply("AT^DACS?", "^DACS: 0,1\r\nOK");
  // Declared before the run that writes to it by reference, so it outlives that run. It is read
  // only after Join.
  std::optional<model::AdapterResponse> response;
  test::ClockedRun run(steady_, [&] { response = adapter_.ProcessMessage(NarrowBandwidth()); });

  // The CA check and set, the two queries and the primary cell, then the pause.
  ASSERT_TRUE(star_.WaitForRequests(5, kDeadline));
  // The clock may move only once the pause has begun, or the advance could pass before there is a
  // wait to count it.
  ASSERT_TRUE(steady_.WaitForWaiters(1, kDeadline));
  // Narrow is sent as bandwidth 2, with the fields on both sides of it left empty.
  EXPECT_EQ(Received(star_),
            (Commands{"AT^DSONSCAP?", "AT^DSONSCAP=1", "AT^DRPS?", "AT^DACS?", "AT^DRPC=,2,"}));

  // Taken before the clock moves, so that the next WaitForWaiters needs a wait begun after this
  // point and is not satisfied by the one already pending.
  const std::uint64_t begun = steady_.WaitsBegun();
  steady_.Advance(kCellCommandPause - 1ms);
  // Woken short of the end, the pause waits again and nothing more is sent.
  ASSERT_TRUE(steady_.WaitForWaiters(1, kDeadline, begun));
  EXPECT_EQ(star_.RequestCount(), 5u);

  // Together with the first step this makes exactly kCellCommandPause, so the second cell is due
  // now and not a millisecond earlier.
  steady_.Advance(1ms);
  ASSERT_TRUE(star_.WaitForRequests(6, kDeadline));
  run.Join();
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->success, true);
  EXPECT_EQ(response->error, "");
  EXPECT_EQ(Received(star_), (Commands{"AT^DSONSCAP?", "AT^DSONSCAP=1", "AT^DRPS?", "AT^DACS?",
                                       "AT^DRPC=,2,", "AT^DRPC=,2,"}));
}

TEST_F(AdapterBandwidthTest, DetachedStarSendsBothCellsWithoutWaitingOnTheClock) {
  star_.SetReply("AT^DACS?", "^DACS: 1,0\r\nOK");
  std::optional<model::AdapterResponse> response;
  test::ClockedRun run(steady_, [&] { response = adapter_.ProcessMessage(NarrowBandwidth()); });

  // The clock never moves.
  ASSERT_TRUE(star_.WaitForRequests(6, kDeadline));
  run.Join();
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->success, true);
  EXPECT_EQ(response->error, "");
  // The two last commands are identical, one for each cell, so comparing the whole list also
  // catches a cell that is skipped or sent twice.
  EXPECT_EQ(Received(star_),
            (Commands{"AT^DSONSCAP?", "AT^DSONSCAP=1", "AT^DRPS?", "AT^DACS?",
                      "AT^DRPS=,2,,;+CFUN=0;+CFUN=1", "AT^DRPS=,2,,;+CFUN=0;+CFUN=1"}));
  // Shows that no pause was started at all, rather than one that ended early.
  EXPECT_EQ(steady_.WaitsBegun(), 0u);
}

}  // namespace
}  // namespace velmora::service
