/*
 * Pins the small text rules that the adapter applies to boards: naming the board type, checking
 * the device's status and judging AT replies. Each test is a table of inputs with exact results,
 * because many cases differ by a single character or by letter case. The last test builds on the
 * reply rules by judging a setting whose reply also carries a read-back.
 */
#include "internal/service/adapter/board.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::service {
namespace {

// Names are matched by the pieces they contain, in any order and letter case. Either "2W" or "600"
// turns a 2.0 star into board_2.0_star_2w_600, and "mesh_device_v2" counts as 2.0 mesh without
// containing "2.0".
TEST(AdapterBoardTest, MapBoardTypeNormalisesTheWaysBoardsAreWritten) {
  const struct {
    std::string_view input;
    std::string_view expected;
  } kCases[] = {
      {"Board 2.0 Mesh", "board_2.0_mesh"},
      {"BOARD-FPGA", "board_fpga"},
      {"2.0 star 2W", "board_2.0_star_2w_600"},
      {"mesh 1.0 rev3", "board_1.0_mesh"},
      {"Star 2.0 600MHz", "board_2.0_star_2w_600"},
      {"2.0 Star", "board_2.0_star"},
      {"mesh_device_v2", "board_2.0_mesh"},
      {"1.0star", "board_1.0_star"},
      {"2.0 mesh star", "board_2.0_mesh"},  // mesh wins over star
      {"Router X", "Router X"},             // unknown: unchanged, blank and capitals kept
      {"", ""},
      {"2.0\tmesh", "board_2.0_mesh"},  // a tab stays, the pieces still match
      {"\tfpga", "board_fpga"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(MapBoardType(c.input), c.expected);
  }
}

// This is not a comparison without letter case: two exact spellings pass, and "ONLINE" is refused
// like any other status.
TEST(AdapterBoardTest, OnlyOnlineInEitherSpellingPassesTheOnlineCheck) {
  const struct {
    std::string_view status;
    bool passes;
  } kCases[] = {{"Online", true},   {"online", true},       {"ONLINE", false}, {"Offline", false},
                {"offline", false}, {"flight_mode", false}, {"", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.status);
    model::Device device;
    device.status = std::string(c.status);
    const auto checked = CheckDeviceOnline(device);
    EXPECT_EQ(checked.has_value(), c.passes);
    if (!checked) {
      EXPECT_EQ(checked.error().message, "Device is offline");
    }
  }
}

// An ERROR outweighs a later OK or SUCCESS, but FAILED does not: "FAILED\r\nOK" succeeds. A blank
// reply is a failure, since success needs a positive word.
TEST(AdapterBoardTest, SuccessTestReadsTheReplyAsTheDeviceMeantIt) {
  const struct {
    std::string_view reply;
    bool success;
  } kCases[] = {
      {"OK", true},
      {"^DAOCNDI: 0004\r\nOK", true},
      {"ERROR", false},
      {"+CME ERROR: 3\r\nOK", false},
      {"Command executed successfully", true},
      {"FAILED", false},
      {"FAILED\r\nOK", true},
      {"", false},
      {"   ", false},
      {"ERROR SUCCESS", false},
      {"ok", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(IsATResponseSuccess(c.reply), c.success);
  }
}

// The marker is found anywhere and in either letter case, and the reason ends at the line break.
// Code 100 and a colon with nothing after it both give "reason unknown", while the bare marker
// gives an empty reason.
TEST(AdapterBoardTest, ErrorReasonIsTheTextAfterTheMarkerInItsOwnCase) {
  const struct {
    std::string_view reply;
    std::string_view reason;
  } kCases[] = {
      {"+CME ERROR: 3", "3"},
      {"+CME ERROR: 100", "reason unknown"},
      {"+CME ERROR 100", "reason unknown"},
      {"+CME ERROR:", "reason unknown"},
      {"+CME ERROR", ""},
      {"+cme error: Busy Line\r\nOK", "Busy Line"},
      {"ERROR", ""},
      {"", ""},
      {"x +CME ERROR: 3\r\nOK", "3"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(ParseATErrorResponse(c.reply), c.reason);
  }
}

// The text before "Verification:" must succeed by itself, and an error in the read-back still
// spoils it: "OK" followed by "+CME ERROR: 4" is refused.
TEST(AdapterBoardTest, SettingIsJudgedOnItsOwnReplyAndNoErrorAnywhere) {
  const struct {
    std::string_view reply;
    bool accepted;
  } kCases[] = {
      {"OK", true},
      {"ERROR\nVerification: ^DFHC: 1\r\nOK", false},  // the read-back's OK does not count
      {"OK\nVerification: +CME ERROR: 4", false},
      {"OK\nVerification: ^DFHC: 1\r\nOK", true},
      {"", false},
      {"FAIL", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(IsSettingAccepted(c.reply), c.accepted);
  }
}

}  // namespace
}  // namespace velmora::service
