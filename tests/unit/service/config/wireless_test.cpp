/*
 * Runs the wireless settings service against a fake board that records the AT commands it
 * receives, then compares those commands, the returned error and the stored rows with what each
 * case expects. A bandwidth change first asks the board for its mode and access state, picks the
 * command form from the two replies, sends one or two cell commands, and stores the label only
 * once they have succeeded. Pause tests run the service on a second thread while the test thread
 * moves a manual clock. The last tests save settings through the config service and read them back
 * through the wireless view.
 */
#include "internal/service/config/wireless.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "internal/db/record.h"
#include "internal/model/config.h"
#include "internal/model/config_types.h"
#include "internal/platform/scheduler.h"
#include "internal/text/format.h"
#include "tests/fakes/fake_board.h"
#include "tests/support/clocked_run.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_database.h"

namespace velmora::service {
namespace {

using namespace std::chrono_literals;

// How long a test waits for what another thread does before it fails.
constexpr std::chrono::milliseconds kDeadline = 10s;

// The wireless settings against a fake board on loopback and a temporary
// database; `wireless_` cuts the pause between two cells to nothing, the
// pause tests build a service of their own on the hand-driven clock.
class WirelessServiceTest : public ::testing::Test {
 protected:
  // The counter gives each device its own node id, since a second row with a taken one is refused.
  // CreateDevice fills in `id` on the object passed to it, so the returned copy can be used to
  // look up stored rows. The check is an EXPECT because gtest's ASSERT macros cannot be used in a
  // function that returns a value.
  model::Device AddDevice(std::string_view board_type, std::string_view ip) {
    model::Device device;
    device.node_id = text::Format("wireless-%d", ++added_);
    device.name = "device";
    device.type = "radio";
    device.board_type = std::string(board_type);
    device.ip = std::string(ip);
    EXPECT_TRUE(device_service_.CreateDevice(device));
    return device;
  }

  // The AT texts the board received, in order.
  static std::vector<std::string> Commands(const test::FakeBoard& board) {
    std::vector<std::string> commands;
    for (const auto& request : board.Requests()) commands.push_back(request.at_command);
    return commands;
  }

  // Gives the label in the device's wireless row. A failed query and an absent row both come back
  // as "(none)".
  std::string StoredBandwidth(std::uint64_t device_id) {
    auto row = db::First<model::WirelessConfig>(
        db_.pool(), {.where = "`device_id` = ?", .params = {static_cast<std::int64_t>(device_id)}});
    if (!row || !*row) return "(none)";
    return (*row)->bandwidth;
  }

  // Members are built from top to bottom, and the services below take the pool, clock, turns and
  // each other as constructor arguments, so a member has to stay below everything it is built
  // from.
  test::TempDatabase db_;
  test::FakeClock clock_{platform::Time::FromUnix(1714554303, 250000000, 0)};
  DeviceTurns turns_;
  DeviceService device_service_{db_.pool(), clock_, turns_};
  DeviceCommService device_comm_{db_.pool(), turns_,
                                 {.send_timeout = 3s, .verify_timeout = 3s, .clock = &clock_}};
  ConfigService config_{db_.pool(), turns_};
  // Moves only when a test advances it, so a service that waits on it stays blocked until then.
  platform::ManualSteadyClock steady_;
  WirelessService wireless_{device_comm_, config_, steady_, {.cell_pause = 0ms}};
  int added_ = 0;
};

// The mode reply decides how many commands follow and the access reply decides their verb. "10M"
// becomes code 3; with mode 3 and `^DACS: 0,1` (state 1) a star board gets `AT^DRPC=,3,,0` and
// then `AT^DRPC=,3,,1`. With `^DACS: 1,0` (state 0), or an ERROR reply, the verb is `AT^DRPS` and
// each command carries its own CFUN off and on. The other labels here map 1.4M to 0, 3M to 1, 5M
// to 2 and 20M to 5.
TEST_F(WirelessServiceTest, BandwidthCommandsFollowModeAndAccessState) {
  const struct {
    std::string_view name;
    std::string_view board_type;
    std::string_view label;
    std::string mode_reply;
    std::string access_reply;
    std::vector<std::string> commands;  // after the two queries
    // Fragments that must appear in this order; other log output may stand between them.
    std::vector<std::string_view> log_lines;
  } kCases[] = {
      {"attached star in CA", "board_2.0_star", "10M", "^DSONSCAP: 3\r\nOK", "^DACS: 0,1\r\nOK",
       {"AT^DRPC=,3,,0", "AT^DRPC=,3,,1"},
       {"[SetBandwidth] 设备当前处于CA模式 (mode=3)",
        "[SetBandwidth] 接入状态判断: state=1, useDRPC=true",
        "[SetBandwidth] board_2.0_star CA模式：发送主小区命令: AT^DRPC=,3,,0",
        "[SetBandwidth] CA模式：等待1秒后发送辅小区命令...",
        "[SetBandwidth] board_2.0_star CA模式：发送辅小区命令: AT^DRPC=,3,,1"}},
      {"attached mesh in CA", "board_2.0_mesh", "20M", "^DSONSCAP: 1,0\r\nOK", "^DACS: 0,1",
       {"AT^DRPC=,5,0", "AT^DRPC=,5,1"},
       {"[SetBandwidth] 设备当前处于CA模式", "[SetBandwidth] 发送主小区命令: AT^DRPC=,5,0",
        "[SetBandwidth] 发送辅小区命令: AT^DRPC=,5,1"}},
      {"detached mesh in CA", "board_2.0_mesh", "10M", "^DSONSCAP: 1,0", "^DACS: 1,0",
       {"AT^DRPS=,3,,0;+CFUN=0;+CFUN=1", "AT^DRPS=,3,,1;+CFUN=0;+CFUN=1"},
       {"[SetBandwidth] 解析接入状态成功: state=0",
        "[SetBandwidth] 接入状态判断: state=0, useDRPC=false"}},
      {"attached star in MIMO", "board_2.0_star_2w_600", "5M", "^DSONSCAP: 2", "^DACS: 0,1",
       {"AT^DRPC=,2,,0"},
       {"[SetBandwidth] 设备当前处于MIMO模式 (mode=2)",
        "[SetBandwidth] board_2.0_star MIMO模式：发送命令: AT^DRPC=,2,,0"}},
      {"attached short star form", "2.0_star", "1.4M", "^DSONSCAP: 0", "^DACS: 0,1",
       {"AT^DRPC=,0"},
       {"[SetBandwidth] 设备当前处于单通道模式 (mode=0)",
        "[SetBandwidth] 发送单通道命令: AT^DRPC=,0"}},
      {"detached mesh single", "board_2.0_mesh", "3M", "^DSONSCAP: 0,0", "ERROR",
       {"AT^DRPS=,1,;+CFUN=0;+CFUN=1"},
       {"[SetBandwidth] 设备当前处于单通道模式 (ca_enable=0)",
        "[SetBandwidth] 发送单通道命令: AT^DRPS=,1,;+CFUN=0;+CFUN=1"}},
      {"star reply of two fields", "board_2.0_star", "20M", "^DSONSCAP: 1,0", "^DACS: 0,1",
       {"AT^DRPC=,5,,0"},
       {"[SetBandwidth] 准备设置单通道/MIMO模式频宽: 带宽=5"}},
  };
  // A new board for each case starts with an empty request list, so the exact comparison below
  // sees this case's commands alone.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    test::FakeBoard board;
    board.SetReply("AT^DSONSCAP?", c.mode_reply);
    board.SetReply("AT^DACS?", c.access_reply);
    board.SetDefaultReply("OK");
    const model::Device device = AddDevice(c.board_type, board.ip());

    ::testing::internal::CaptureStderr();
    const auto set = wireless_.SetBandwidth(device, c.label);
    // Ends the capture before any ASSERT can leave the test. gtest allows one stderr capture at a
    // time, so one left open would break the next case.
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(set) << set.error().message;

    std::vector<std::string> expected = {"AT^DSONSCAP?", "AT^DACS?"};
    expected.insert(expected.end(), c.commands.begin(), c.commands.end());
    EXPECT_EQ(Commands(board), expected);
    // The search starts at the line naming the requested bandwidth, so a fragment logged before it
    // does not count.
    std::size_t from = log.find(text::Format("[SetBandwidth] 目标频宽: %s", c.label));
    ASSERT_NE(from, std::string::npos) << log;
    for (const std::string_view line : c.log_lines) {
      const std::size_t at = log.find(line, from);
      ASSERT_NE(at, std::string::npos) << line << "\n" << log;
      from = at + line.size();  // in this order
    }
    // The row keeps the label as the caller wrote it, such as "10M", and not the code 3 that goes
    // to the board.
    EXPECT_EQ(StoredBandwidth(device.id), c.label);
  }
}

TEST_F(WirelessServiceTest, BandwidthRefusalsSendNothing) {
  test::FakeBoard board;
  const struct {
    std::string_view board_type;
    std::string_view label;
    std::string_view error;
  } kCases[] = {
      {"board_2.0_star", "15M", "Invalid bandwidth value"},
      {"board_2.0_star", "20m", "Invalid bandwidth value"},
      {"board_2.0_star", "wide", "Invalid bandwidth value"},  // an adapter label only
      {"board_1.0_star", "20M", "Bandwidth setting is only supported for 2.0 devices"},
      {"board_1.0_star", "15M", "Invalid bandwidth value"},  // the label is checked first
  };
  // All cases share one board, so the single count after the loop covers every refusal. It also
  // shows that not even the mode and access queries go out before the input has been checked.
  for (const auto& c : kCases) {
    SCOPED_TRACE(text::Format("%s %s", c.board_type, c.label));
    const auto set = wireless_.SetBandwidth(AddDevice(c.board_type, board.ip()), c.label);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().message, c.error);
    EXPECT_EQ(set.error().code, ErrorCode::kInvalid);
  }
  EXPECT_EQ(board.RequestCount(), 0u);
}

TEST_F(WirelessServiceTest, SecondCellSendFailureEndsTheSequenceUnstored) {
  test::FakeBoard board;
  board.SetReply("AT^DSONSCAP?", "^DSONSCAP: 1");
  board.SetReply("AT^DACS?", "^DACS: 0,1");
  // A reply set for an exact command takes precedence over the default OK, so the primary cell's
  // command succeeds and only the secondary one is refused.
  board.SetReply("AT^DRPC=,3,,1", "+CME ERROR: 4");
  board.SetDefaultReply("OK");
  const model::Device device = AddDevice("board_2.0_star", board.ip());
  const auto set = wireless_.SetBandwidth(device, "10M");
  ASSERT_FALSE(set);
  // The refusal as the star board's JSON transport hands it over, quotes kept.
  EXPECT_EQ(set.error().message, "设置辅小区频宽失败: \"+CME ERROR: 4\"");
  // A refusal by the board must stay distinguishable from bad input, which is reported as
  // kInvalid.
  EXPECT_NE(set.error().code, ErrorCode::kInvalid);
  EXPECT_EQ(Commands(board),
            (std::vector<std::string>{"AT^DSONSCAP?", "AT^DACS?", "AT^DRPC=,3,,0", "AT^DRPC=,3,,1"}));
  // The board has already accepted the primary cell's value, yet no row is written: the label is
  // stored only after the whole sequence succeeds.
  EXPECT_EQ(StoredBandwidth(device.id), "(none)");
}

TEST_F(WirelessServiceTest, AttachedSecondCellWaitsTheWholePauseOnTheClock) {
  test::FakeBoard board;
  board.SetReply("AT^DSONSCAP?", "^DSONSCAP: 3\r\nOK");
  board.SetReply("AT^DACS?", "^DACS: 0,1\r\nOK");
  board.SetDefaultReply("OK");
  const model::Device device = AddDevice("board_2.0_star", board.ip());
  const WirelessService paused{device_comm_, config_, steady_};  // the default pause
  // Written by the lambda on the other thread. It is declared before `run` so that it is destroyed
  // after it.
  std::optional<Result<>> set;
  test::ClockedRun run(steady_, [&] { set = paused.SetBandwidth(device, "10M"); });

  // The two queries and the primary cell's command, then the pause.
  ASSERT_TRUE(board.WaitForRequests(3, kDeadline));
  // Three received requests do not yet prove that the service has reached its pause; a waiter on
  // the clock does. Advancing earlier could move the time before the wait had begun.
  ASSERT_TRUE(steady_.WaitForWaiters(1, kDeadline));
  EXPECT_EQ(Commands(board),
            (std::vector<std::string>{"AT^DSONSCAP?", "AT^DACS?", "AT^DRPC=,3,,0"}));

  // Read before the clock moves, so that the wait below looks for one begun after this point and
  // is not satisfied by the wait already in progress.
  const std::uint64_t begun = steady_.WaitsBegun();
  steady_.Advance(kCellCommandPause - 1ms);
  // Woken short of the end, the pause waits again and nothing more is sent.
  ASSERT_TRUE(steady_.WaitForWaiters(1, kDeadline, begun));
  EXPECT_EQ(board.RequestCount(), 3u);

  // The two steps add up to exactly kCellCommandPause, so this last millisecond is what releases
  // the secondary cell's command.
  steady_.Advance(1ms);
  ASSERT_TRUE(board.WaitForRequests(4, kDeadline));
  // `set` is written on the other thread and may be read only after the join.
  run.Join();
  ASSERT_TRUE(set.has_value());
  ASSERT_TRUE(*set) << set->error().message;
  EXPECT_EQ(Commands(board), (std::vector<std::string>{"AT^DSONSCAP?", "AT^DACS?",
                                                       "AT^DRPC=,3,,0", "AT^DRPC=,3,,1"}));
  EXPECT_EQ(StoredBandwidth(device.id), "10M");
}

TEST_F(WirelessServiceTest, DetachedCellsGoOutWithoutWaitingOnTheClock) {
  test::FakeBoard board;
  board.SetReply("AT^DSONSCAP?", "^DSONSCAP: 1,0");
  board.SetReply("AT^DACS?", "^DACS: 1,0");
  board.SetDefaultReply("OK");
  const model::Device device = AddDevice("board_2.0_mesh", board.ip());
  // Built with the default pause, unlike `wireless_`, so the absence of a wait comes from the
  // detached path and not from a pause of zero.
  const WirelessService paused{device_comm_, config_, steady_};
  std::optional<Result<>> set;
  test::ClockedRun run(steady_, [&] { set = paused.SetBandwidth(device, "10M"); });

  // The clock never moves.
  ASSERT_TRUE(board.WaitForRequests(4, kDeadline));
  run.Join();
  ASSERT_TRUE(set.has_value());
  ASSERT_TRUE(*set) << set->error().message;
  EXPECT_EQ(Commands(board),
            (std::vector<std::string>{"AT^DSONSCAP?", "AT^DACS?", "AT^DRPS=,3,,0;+CFUN=0;+CFUN=1",
                                      "AT^DRPS=,3,,1;+CFUN=0;+CFUN=1"}));
  // Shows that no wait was started at all, not merely that one ended early.
  EXPECT_EQ(steady_.WaitsBegun(), 0u);
}

TEST_F(WirelessServiceTest, TheRowPassedInIsTheOneUsed) {
  // The stored row names an address where nothing listens: every command
  // reaching the board shows that the service kept to the row it was given.
  test::FakeBoard board;
  board.SetDefaultReply("OK");
  model::Device device = AddDevice("board_1.0_star", "127.0.0.9");
  // Changes only the object in memory; the stored row keeps 127.0.0.9.
  device.ip = board.ip();
  ASSERT_TRUE(wireless_.SetFrequencyHopping(device, true));
  // A 1.0 board gets radio off, the hopping switch and radio on as three separate commands,
  // whereas the 2.0 commands in the other tests chain the restart onto the setting with
  // `;+CFUN=0;+CFUN=1`.
  EXPECT_EQ(Commands(board), (std::vector<std::string>{"AT+CFUN=0", "AT^DFHC=1", "AT+CFUN=1"}));
}

TEST_F(WirelessServiceTest, BuildingChainRangesAndRefusals) {
  test::FakeBoard board;
  board.SetDefaultReply("OK");
  const model::Device device = AddDevice("board_2.0_mesh", board.ip());
  const struct {
    std::string_view text;
    std::string_view error;  // empty: accepted
  } kCases[] = {
      {"", "Frequency point cannot be empty"},
      {" , ,", "No valid frequency ranges provided"},
      {"5660", "Invalid frequency range format. Expected format: start-end"},
      {"5660-6000-6100", "Invalid frequency range format. Expected format: start-end"},
      {"x-6000", "Invalid start frequency"},
      {"5660-y", "Invalid end frequency"},
      {"14200-15300, 8000-8200", "Frequency range not supported"},
  };
  // The last case pairs a supported range with an unsupported one: a single bad range refuses the
  // whole list, so the board never receives part of it.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const auto set = wireless_.SetBuildingChain(device, c.text);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().message, c.error);
    EXPECT_EQ(set.error().code, ErrorCode::kInvalid);
  }
  EXPECT_EQ(board.RequestCount(), 0u);

  // Blanks around a range are trimmed and the input order is kept. Each range is sent as a band
  // number followed by its two ends, so 14200-15300 becomes 66,14200,15300. The third range runs
  // downwards, 24814 to 24015, and is accepted as written.
  ASSERT_TRUE(wireless_.SetBuildingChain(device, " 14200-15300, 6000-6900,24814-24015"));
  EXPECT_EQ(Commands(board),
            (std::vector<std::string>{"AT^DSONSBR=66,14200,15300,71,6000,6900,64,24814,24015"}));
}

// On star boards the band values add up: 1.4G is 4 and 600M is 2, so both together give 0006, sent
// once for each cell. Separate primary and secondary lists fill the two halves on their own,
// giving 0004,0002, while a plain `bands` list fills both alike. An empty list on the mesh board
// is still sent, as zeros.
TEST_F(WirelessServiceTest, FrequencyBandCommandsByFamilyAndMode) {
  const struct {
    std::string_view board_type;
    std::string mode_reply;
    FrequencyBandSetting setting;
    std::string command;
  } kCases[] = {
      {"board_1.0_star", "", {.bands = {"1.4G", "800M"}}, "AT^DAOCNDI=05"},
      {"board_2.0_mesh", "^DSONSCAP: 2,0", {.bands = {"1.4G", "600M"}},
       "AT^DAOCNDI=0404;+CFUN=0;+CFUN=1"},
      {"board_2.0_mesh", "^DSONSCAP: 1,0", {.bands = {}}, "AT^DAOCNDI=0000,0000;+CFUN=0;+CFUN=1"},
      {"board_2.0_star", "^DSONSCAP: 0", {.bands = {"1.4G", "600M"}},
       "AT^DAOCNDI=0006,0006;+CFUN=0;+CFUN=1"},
      {"board_2.0_star", "^DSONSCAP: 1",
       {.bands = {"1.4G"}, .type = "secondary"}, "AT^DAOCNDI=0004,0004;+CFUN=0;+CFUN=1"},
      {"board_2.0_star", "^DSONSCAP: 3",
       {.primary_bands = {"1.4G"}, .secondary_bands = {"600M"}},
       "AT^DAOCNDI=0004,0002;+CFUN=0;+CFUN=1"},
      {"board_2.0_star_2w_600", "^DSONSCAP: 3", {.bands = {"600M"}},
       "AT^DAOCNDI=0002,0002;+CFUN=0;+CFUN=1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.command);
    test::FakeBoard board;
    board.SetReply("AT^DSONSCAP?", c.mode_reply);
    board.SetDefaultReply("OK");
    const auto set = wireless_.SetFrequencyBand(AddDevice(c.board_type, board.ip()), c.setting);
    ASSERT_TRUE(set) << set.error().message;
    const auto commands = Commands(board);
    ASSERT_FALSE(commands.empty());
    // Only the last command is compared, so any query sent ahead of it is not fixed by this test.
    EXPECT_EQ(commands.back(), c.command);
  }
}

// A wireless save rewrites the values a sync stored for its keys and adds none;
// the view takes each key from those values, else from the row.
TEST_F(WirelessServiceTest, ASettingRewritesOnlyTheValuesASyncStored) {
  const model::Device device = AddDevice("board_2.0_mesh", "127.0.0.9");
  // Stands in for what a sync leaves behind: the bandwidth as the code "5" and the band list typed
  // as an array. The other keys saved below have no such row.
  for (const auto& [key, value, type] :
       {std::tuple{"bandwidth", "5", "string"}, std::tuple{"primary_frequency_band", "1.4G", "array"}}) {
    model::DeviceConfig row;
    row.device_id = device.id;
    row.category = "wireless";
    row.key = key;
    row.value = value;
    row.type = type;
    ASSERT_TRUE(db::Insert(db_.pool(), row));
  }
  text::Value::Object setting = {{"bandwidth", text::Value(std::string("3M"))},
                                 {"building_chain", text::Value(std::string("5000-6999"))},
                                 {"frequency_hopping", text::Value(true)},
                                 {"primary_frequency_band", text::Value(text::Value::Array{})}};
  ASSERT_TRUE(config_.SaveWirelessSetting(device, setting));
  EXPECT_EQ(StoredBandwidth(device.id), "3M");
  const auto view = wireless_.GetWirelessConfig(device);
  ASSERT_TRUE(view) << view.error().message;
  // Building chain and hopping have no synced value and come from the wireless row. The two band
  // keys that were never set show as null, while the primary list, saved empty, shows as [].
  EXPECT_EQ(*view,
            R"({"bandwidth":"3M","building_chain":"5000-6999","frequency_band":null,)"
            R"("frequency_hopping":true,"primary_frequency_band":[],"secondary_frequency_band":null})");

  // The configuration routes' save of the category is a write like any
  // other: the synced value of its key takes it too, and the view shows it.
  ASSERT_TRUE(config_.SaveDeviceConfigs(device, "wireless",
                                        {{"bandwidth", text::Value(std::string("10M"))}}));
  EXPECT_EQ(StoredBandwidth(device.id), "10M");
  const auto saved_view = wireless_.GetWirelessConfig(device);
  ASSERT_TRUE(saved_view) << saved_view.error().message;
  EXPECT_TRUE(text::Contains(*saved_view, R"("bandwidth":"10M")")) << *saved_view;
  auto rows = db::Find<model::DeviceConfig>(
      db_.pool(), {.where = "`device_id` = ?", .params = {static_cast<std::int64_t>(device.id)}});
  ASSERT_TRUE(rows);
  std::map<std::string, std::pair<std::string, std::string>> stored;
  for (const auto& row : *rows) stored[row.key] = {row.value, row.type};
  // Still exactly two rows, although four keys were saved. The band list's type has changed from
  // "array" to "string", because the save writes the type along with the value.
  EXPECT_EQ(stored, (std::map<std::string, std::pair<std::string, std::string>>{
                        {"bandwidth", {"10M", "string"}},
                        {"primary_frequency_band", {"[]", "string"}}}));
}

// The device exists and is passed in whole, so the refusal depends on its board type alone.
TEST_F(WirelessServiceTest, ViewOfAnFPGABoardIsRefused) {
  const auto view = wireless_.GetWirelessConfig(AddDevice("board_fpga", "127.0.0.9"));
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error().message, "Invalid config type");
}

}  // namespace
}  // namespace velmora::service
