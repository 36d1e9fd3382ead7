/*
 * Pins how replies from radio boards are turned into cell parameters, access state and the display
 * values for band, bandwidth, power, hopping, algorithm and key. The cell tests read the ^DRPS
 * value by its bracket layout and treat incomplete cells as a separate question. The parser tests
 * often pair one reply with several board types, because the same text can mean different things
 * on each. A reply that cannot be read gives a fixed result such as "unknown" or an empty
 * optional.
 */
#include "internal/service/adapter/reply_parsers.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::service {
namespace {

// Board types are passed in their normalised spelling, the one MapBoardType produces.
constexpr std::string_view kMesh = "board_2.0_mesh";
constexpr std::string_view kStar = "board_2.0_star";
constexpr std::string_view kStar600 = "board_2.0_star_2w_600";
constexpr std::string_view kMesh1 = "board_1.0_mesh";
constexpr std::string_view kStar1 = "board_1.0_star";
constexpr std::string_view kFpga = "board_fpga";

// The layout tells which shape was recognised and dual whether two cells were really read, so they
// can disagree: two brackets with an unquoted power give kTwoBracket, no cells and dual false.
// Quotes and the closing OK never end up in the power, so "20" followed by OK reads as 20.
TEST(CellReadingTest, ReadsEachLayoutInItsOrder) {
  const struct {
    std::string reply;
    CellLayout layout;
    bool dual;
    RadioCell primary;
    RadioCell secondary;
  } kCases[] = {
      {"^DRPS: (14000,5,\"23\"),(14100,5,\"22\")\r\nOK", CellLayout::kTwoBracket, true,
       {"14000", "5", "23"}, {"14100", "5", "22"}},
      // Line breaks inside the value go before it is read.
      {"^DRPS: (14000,5,\"23\"),\r\n(14100,3,\"21\")\r\nOK", CellLayout::kTwoBracket, true,
       {"14000", "5", "23"}, {"14100", "3", "21"}},
      {"^DRPS: (14000,5,\"23\")\r\nOK", CellLayout::kOneBracket, false, {"14000", "5", "23"}, {}},
      {"^DRPS: 14000,5,\"23\",(14100,5,\"23\")\r\nOK", CellLayout::kMixed, true,
       {"14000", "5", "23"}, {"14100", "5", "23"}},
      {"^DRPS: 14000 , 3 ,\"20\"\r\nOK", CellLayout::kPlain, false, {"14000", "3", "20"}, {}},
      // Fields beyond the third are ignored.
      {"^DRPS: 14000,3,\"20\",0\r\nOK", CellLayout::kPlain, false, {"14000", "3", "20"}, {}},
      // Brackets that fit neither bracket layout read as plain fields.
      {"^DRPS: (14000,5,23", CellLayout::kPlain, false, {"(14000", "5", "23"}, {}},
      // A two-bracket value whose pattern fails reads nothing.
      {"^DRPS: (14000,5,23),(14100,5,23)", CellLayout::kTwoBracket, false, {}, {}},
      // Mixed without a bracketed cell stays one cell.
      {"^DRPS: 14000,5,\"23\",(x)", CellLayout::kMixed, false, {"14000", "5", "23"}, {}},
      {"^DRPS: 14000,5", CellLayout::kPlain, false, {}, {}},
      // Only the part before a second marker counts; a lower-case "ok" stays.
      {"^DRPS: 14000,5,\"23\"^DRPS: 1,2,\"3\"", CellLayout::kPlain, false, {"14000", "5", "23"}, {}},
      {"OK", CellLayout::kNone, false, {}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.reply);
    // The second argument is only a prefix here; no expected value depends on it.
    const CellParameters cells = ReadCellParameters(c.reply, "[test] ");
    EXPECT_EQ(cells.layout, c.layout);
    EXPECT_EQ(cells.dual, c.dual);
    EXPECT_EQ(cells.primary.frequency, c.primary.frequency);
    EXPECT_EQ(cells.primary.bandwidth, c.primary.bandwidth);
    EXPECT_EQ(cells.primary.power, c.primary.power);
    EXPECT_EQ(cells.secondary.frequency, c.secondary.frequency);
    EXPECT_EQ(cells.secondary.bandwidth, c.secondary.bandwidth);
    EXPECT_EQ(cells.secondary.power, c.secondary.power);
  }
}

// A single cell is complete with its own three texts, and the empty second cell does not count
// against it. Quotes with nothing between them are an empty power, and a reply without the marker
// has no cell to be complete.
TEST(CellReadingTest, CompleteNeedsEveryTextOfTheCellsRead) {
  EXPECT_TRUE(ReadCellParameters("^DRPS: 14000,5,\"23\"", "").Complete());
  EXPECT_FALSE(ReadCellParameters("^DRPS: 14000,5,\"\"", "").Complete());
  EXPECT_FALSE(ReadCellParameters("no marker", "").Complete());
  // Mixed with an empty primary field is two cells, not complete.
  const CellParameters mixed = ReadCellParameters("^DRPS: ,5,\"23\",(14100,5,\"23\")", "");
  EXPECT_TRUE(mixed.dual);
  EXPECT_FALSE(mixed.Complete());
}

// Nothing is guessed when the second number is missing or too large for an integer; both give
// nullopt, so a caller can tell "not known" from state 0.
TEST(CellReadingTest, AccessStateIsTheSecondNumber) {
  EXPECT_EQ(ReadAccessState("^DACS: 0,1\r\nOK"), 1);
  EXPECT_EQ(ReadAccessState("^DACS:0,2"), 2);
  EXPECT_EQ(ReadAccessState("^DACS: 1"), std::nullopt);
  EXPECT_EQ(ReadAccessState("OK"), std::nullopt);
  EXPECT_EQ(ReadAccessState("^DACS: 0,99999999999999999999"), std::nullopt);
}

// On 2.0 boards the code is looked up per board type: "0400,0400" is 600MHz on a mesh, but on the
// 600 star it is unlisted and comes back as the code with MHz added. On 1.0 boards the number
// counts tenths of a MHz: 6000 gives 600.0MHz, and 24814 is 2481.4 MHz, shown as 2.5GHz. Elsewhere
// a plain number in the text is used if it is plausible, so 599 is refused and 2000 taken.
TEST(ReplyParserTest, FrequencyBand) {
  const struct {
    std::string_view reply;
    std::string_view board_type;
    std::string_view expected;
  } kCases[] = {
      {"^DAOCNDI: 0006,0006\r\nOK", kStar, "1400MHz+600MHz"},
      {"^DAOCNDI: 0006,0006\r\nOK", kMesh, "0006MHz"},
      {"^DAOCNDI: 0004,0400\r\nOK", kStar, "0004MHz"},
      {"^DAOCNDI: 0004,0400\r\nOK", kMesh, "0004MHz"},
      {"^DAOCNDI: 0400,0400", kMesh, "600MHz"},
      {"^DAOCNDI: 0400,0400", kStar600, "0400MHz"},
      {"^DAOCNDI: 0002,0002", kStar600, "600MHz"},
      {"^DAOCNDI: 0004", kMesh, "1400MHz"},
      {"^DAOCNDI: 000a,000a", kMesh, "000aMHz"},  // kept as received
      {"^DRPC: 14300,5,\"23\"", kMesh1, "1.4GHz"},
      {"^DRPC: (6000,5,\"23\")", kStar1, "600.0MHz"},
      {"^DRPC: 24814,5", kStar1, "2.5GHz"},
      {"^DRPC: 99999999999999999999,5", kStar1, "unknown"},  // no integer: fallback
      {"1400", kFpga, "1400MHz"},
      {"ERROR", kFpga, "unknown"},
      {"freq 599", kFpga, "unknown"},
      {"freq 2000", kFpga, "2000MHz"},
      {"^DAOCNDI: zz", kMesh, "unknown"},
  };
  for (const auto& c : kCases) {
    // The same reply appears with several boards, so the trace needs both to identify the failing
    // case.
    SCOPED_TRACE(std::string(c.reply) + " / " + std::string(c.board_type));
    EXPECT_EQ(ParseFrequencyBandFromResponse(c.reply, c.board_type), c.expected);
  }
}

// The second field of the first cell decides: 0 and 2 are narrow, 3 is medium, 5 and 6 are wide.
// Other numbers, and one too large to convert, give "unknown" instead of failing.
TEST(ReplyParserTest, Bandwidth) {
  const struct {
    std::string_view reply;
    std::string_view expected;
  } kCases[] = {
      {"^DRPS: (14000,3,\"23\"),(14100,3,\"23\")\r\nOK", "medium"},
      {"^DRPS: 14000,2,\"23\"", "narrow"},
      {"^DRPS: 14000,0,", "narrow"},
      {"^DRPS: 14000,5", "wide"},
      {"^DRPS: 14000,6", "wide"},
      {"^DRPS: 14000,7", "unknown"},
      {"^DRPS: 14000,99999999999999999999", "unknown"},
      {"OK", "unknown"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(ParseBandwidthFromResponse(c.reply, kMesh), c.expected);
  }
}

// The third field of the first cell is the power; star boards get "dBm" added and the 2.0 mesh
// returns the bare number. Without that field a number is searched for in the text and must be
// plausible, so 14000 is not reported as power. The limit depends on the board: 55 is refused on
// the FPGA board but accepted on the 1.0 mesh. Digits are kept as written, so "05" stays "05dBm".
TEST(ReplyParserTest, TxPower) {
  const struct {
    std::string_view reply;
    std::string_view board_type;
    std::string_view expected;
  } kCases[] = {
      {"^DRPS: (14000,3,\"23\"),(14100,3,\"23\")\r\nOK", kStar, "23dBm"},
      {"^DRPS: (14000,3,\"23\"),(14100,3,\"23\")\r\nOK", kMesh, "23"},
      {"^DRPS: 14000,3,\"21\"", kStar600, "21dBm"},
      {"^DRPS: 14000,3,19", kStar, "19dBm"},
      {"^DRPS: 14000,3, \"20\" \r\nOK", kMesh, "20"},
      {"^DRPS: 14000,3\r\nOK", kMesh, "unknown"},  // two fields; fallback finds 14000
      {"+CME ERROR: 100", kStar, "unknown"},
      {"power 05", kFpga, "05dBm"},
      {"power 55", kFpga, "unknown"},
      {"power 55", kMesh1, "55dBm"},
      {"tx 18dBm", kStar1, "18dBm"},
      {"power: 7", kStar1, "7dBm"},
      {"nothing", kStar1, "unknown"},
      {"level 99999999999999999999", kFpga, "unknown"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.reply) + " / " + std::string(c.board_type));
    EXPECT_EQ(ParseTxPowerFromResponse(c.reply, c.board_type), c.expected);
  }
}

// "^DFHC: 1,20" shows the difference between boards: the 2.0 mesh wants the value to be exactly 1
// and reads it as off, while the 600 star takes the first number and reads it as on with n = 1. In
// the fallback cases "TRUE" switches hopping on, but "mode TRUE" contains "mode", so the fallback
// is skipped and the state stays off.
TEST(ReplyParserTest, FrequencyHopping) {
  const struct {
    std::string_view reply;
    std::string_view board_type;
    bool enabled;
    std::optional<std::int64_t> n;
    std::optional<std::string> mode;
  } kCases[] = {
      {"^DFHC: 1\r\nOK", kMesh, true, {}, {}},
      {"^DFHC: 1,20\r\nOK", kMesh, false, {}, {}},
      {"^DFHC: 0\r\nOK", kStar, false, {}, {}},
      {"^DFHC: 1,20\r\nOK", kStar600, true, 1, {}},
      {"^DFHC: 0", kStar600, false, 0, {}},
      {"n=1", kStar600, true, 1, {}},
      {"n:0", kStar600, false, 0, {}},
      {"hopping on", kMesh1, true, {}, "hopping"},
      {"FIXED", kMesh1, false, {}, "fixed"},
      {"Enabled", kStar1, true, {}, {}},
      {"disabled", kStar1, false, {}, {}},
      // The fallback step: only without "n=", "mode" or "enabled" as received.
      {"TRUE", kFpga, true, {}, {}},
      {"mode TRUE", kFpga, false, {}, {}},
      {"enabled", kMesh, false, {}, {}},
      {"Enabled", kMesh, true, {}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.reply) + " / " + std::string(c.board_type));
    const FrequencyHoppingState state = ParseFrequencyHoppingFromResponse(c.reply, c.board_type);
    EXPECT_EQ(state.enabled, c.enabled);
    // Comparing optionals keeps n = 0, which the board reported, apart from no n at all.
    EXPECT_EQ(state.n, c.n);
    EXPECT_EQ(state.mode, c.mode);
  }
}

// Algorithm names are found inside the reply in either letter case and replaced by one fixed name.
// A reply without a known name, such as "ERROR" or "^DCIAC: 2", comes back unchanged.
TEST(ReplyParserTest, AlgorithmAndKey) {
  const struct {
    std::string_view reply;
    std::string_view expected;
  } kAlgorithms[] = {
      {"ERROR", "ERROR"},     {"^DCIAC: snow\r\nOK", "SNOW3G"}, {"AES256", "AES"},
      {"zuc", "ZUC"},         {"none", "无加密"},               {"无", "无加密"},
      {"^DCIAC: 2", "^DCIAC: 2"},
  };
  for (const auto& c : kAlgorithms) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(ParseAlgorithmFromResponse(c.reply, kStar1), c.expected);
  }
  // Asterisks or the word "masked" in either letter case give one fixed mask text, whatever
  // surrounds them.
  EXPECT_EQ(ParseKeyFromResponse("***", kMesh1), "***masked***");
  EXPECT_EQ(ParseKeyFromResponse("key: MASKED", kMesh), "***masked***");
  // With neither sign of masking the reply is returned whole, marker and quotes included, so the
  // caller receives more than the bare key.
  EXPECT_EQ(ParseKeyFromResponse("^DAPI: \"00112233\"", kMesh), "^DAPI: \"00112233\"");
}

}  // namespace
}  // namespace velmora::service
