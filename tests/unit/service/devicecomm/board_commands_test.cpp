/*
 * Checks how raw AT commands are chosen, spelled and sent to a board. Two table tests cover the
 * pure functions: which commands need the flight-mode wrap, and how key and debug commands read
 * per board type. The fixture tests go through the comm service: a device holding the fake board's
 * address is stored in a temporary database, one command is sent, and the requests the fake board
 * recorded show what really went out.
 */
#include "internal/service/devicecomm/board_commands.h"

#include <gtest/gtest.h>

#include <chrono>

#include "internal/db/record.h"
#include "tests/fakes/fake_board.h"
#include "tests/support/temp_database.h"

namespace velmora::service {
namespace {

using std::chrono::milliseconds;

// Letter case of the command does not matter, a query ending in a question mark is not wrapped,
// and the board type must match as written: the short 2.0_star gets no wrap for the text that
// board_2.0_star wraps.
TEST(BoardCommandsTest, FlightModeWrapByBoardAndCommand) {
  const struct {
    std::string_view board_type;
    std::string_view command;
    bool wrapped;
  } kCases[] = {
      {"board_1.0_star", "AT^DAPI=\"00\"", true}, {"board_1.0_star", "at^dfhc=1", true},
      {"board_1.0_star", "AT^DRPC=,3", true},     {"board_1.0_star", "AT^DACS?", false},
      {"board_2.0_star", "AT^DDTC=1", true},      {"board_2.0_star_2w_600", "at^ddtc=0", true},
      {"board_2.0_star", "AT^DDTC?", false},      {"2.0_star", "AT^DDTC=1", false},
      {"board_2.0_mesh", "AT^DDTC=1", false},     {"board_1.0_mesh", "AT^DAPI=\"00\"", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.board_type) + " " + std::string(c.command));
    EXPECT_EQ(NeedsFlightModeWrap(c.board_type, c.command), c.wrapped);
  }
}

TEST(BoardCommandsTest, KeyAndDebugCommandsByBoard) {
  EXPECT_EQ(KeyCommand("board_1.0_star", "0A"), "AT^DAPI=\"0A\"");
  EXPECT_EQ(KeyCommand("board_2.0_star_2w_600", "0A"), "AT^DAPI=\"0A\"");
  EXPECT_EQ(KeyCommand("2.0_star", "0A"), "AT^KEY=0A");
  EXPECT_EQ(KeyCommand("board_2.0_mesh", "0A"), "AT^KEY=0A");
  EXPECT_EQ(DebugSwitchCommand(true), "AT^DEBUG=1");
  EXPECT_EQ(DebugSwitchCommand(false), "AT^DEBUG=0");
}

class RawCommandTest : public ::testing::Test {
 protected:
  // The counter gives each device a node id of its own. The insert is checked with EXPECT because
  // ASSERT needs a function returning void.
  model::Device AddDevice(std::string_view board_type, std::string_view ip) {
    model::Device device;
    device.node_id = "node-" + std::to_string(++devices_);
    device.name = "device";
    device.board_type = std::string(board_type);
    device.ip = std::string(ip);
    EXPECT_TRUE(db::Insert(db_.pool(), device));
    return device;
  }
  // Keeps the order of arrival, which the wrap test depends on.
  static std::vector<std::string> Sent(const test::FakeBoard& board) {
    std::vector<std::string> texts;
    for (const auto& request : board.Requests()) texts.push_back(request.at_command);
    return texts;
  }

  // Members are built in this order, and comm_ takes both the pool and the turns, so it must stay
  // below them.
  test::TempDatabase db_;
  DeviceTurns turns_;
  DeviceCommService comm_{db_.pool(), turns_, {.send_timeout = milliseconds(1500),
                                               .verify_timeout = milliseconds(1500)}};
  int devices_ = 0;
};

TEST_F(RawCommandTest, AWrappedCommandGoesBetweenFlightModeSwitches) {
  test::FakeBoard board;
  board.SetDefaultReply("OK");
  // The switches get the default OK, so a reply of "done" can only come from the wrapped command.
  board.SetReply("AT^DFHC=1", "done");
  const auto reply = SendRawATCommand(comm_, AddDevice("board_1.0_star", board.ip()), "AT^DFHC=1");
  ASSERT_TRUE(reply) << reply.error().message;
  // The wrapped command's own reply, as the 1.0 star transport frames it.
  EXPECT_EQ(*reply, "Response: done");
  EXPECT_EQ(Sent(board), (std::vector<std::string>{"AT+CFUN=0", "AT^DFHC=1", "AT+CFUN=1"}));
}

TEST_F(RawCommandTest, ATextOfAnotherFormNeverSwitchesTheRadioOff) {
  test::FakeBoard board;
  const auto reply = SendRawATCommand(comm_, AddDevice("board_1.0_star", board.ip()), "xAT^DFHC=1");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message, "invalid AT command format: xAT^DFHC=1");
  // No request at all means the text was refused before the first switch.
  EXPECT_EQ(board.RequestCount(), 0u);
}

TEST_F(RawCommandTest, AnUnwrappedCommandIsSentAlone) {
  test::FakeBoard board;
  board.SetDefaultReply("OK");
  // The same command is wrapped on board_2.0_star.
  ASSERT_TRUE(SendRawATCommand(comm_, AddDevice("board_2.0_mesh", board.ip()), "AT^DDTC=1"));
  EXPECT_EQ(Sent(board), (std::vector<std::string>{"AT^DDTC=1"}));
}

}  // namespace
}  // namespace velmora::service
