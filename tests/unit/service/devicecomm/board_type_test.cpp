/*
 * Checks the board-type predicates against tables of texts. A row runs one text through a whole
 * group of predicates, so it shows which rules accept that text and which near neighbours refuse
 * it. The groups are those of the transport, those of the wireless code, the exact forms, and the
 * word searches in any letter case. The same text may pass in one group and fail in another, so a
 * predicate cannot be swapped for one with a similar name. The tests share no state.
 */
#include "internal/service/devicecomm/board_type.h"

#include <gtest/gtest.h>

namespace velmora::service {
namespace {

TEST(BoardTypeTest, TransportRulesFollowTheirNames) {
  const struct {
    // The flags are filled by position. A row that is one value short still compiles, with its
    // last flag silently false, so a new column has to be added at the same place in each row.
    std::string_view board_type;
    bool star_1_0, bare_1_0, star_or_2w600, mesh_2_0, fpga;
  } kCases[] = {
      {"board_1.0_star", true, false, false, false, false},
      {"1.0_STAR", true, false, false, false, false},
      {"x1.0yStArz", true, false, false, false, false},
      {"1.0", false, true, false, false, false},
      {"1.0 ", false, false, false, false, false},
      {"board_1.0_mesh", false, false, false, false, false},
      {"board_2.0_star", false, false, true, false, false},
      {"2.0_star", false, false, true, false, false},
      {"board_2.0_STAR", false, false, false, false, false},
      {"board_2.0_star_2w_600", false, false, true, false, false},
      {"2.0_star_2w_600", false, false, true, false, false},
      {"board_2.0_mesh", false, false, false, true, false},
      {"2.0_MESH", false, false, false, true, false},
      {"board_fpga", false, false, false, false, true},
      {"fpga", false, false, false, false, false},
      {"board_board_fpga", false, false, false, false, false},
      {"", false, false, false, false, false},
  };
  for (const auto& c : kCases) {
    // The EXPECT checks do not end the loop, so one run can report several failing rows; the trace
    // tells which text each failure belongs to.
    SCOPED_TRACE(c.board_type);
    // Both words may stand anywhere in any case, which is why "x1.0yStArz" passes. The bare rule
    // compares the whole text instead: "1.0 " fails for its trailing space.
    EXPECT_EQ(Contains1_0AndStarAnyCase(c.board_type), c.star_1_0);
    EXPECT_EQ(IsBare1_0(c.board_type), c.bare_1_0);
    // Letter case counts here, unlike in the 1.0 star rule: "board_2.0_STAR" is refused although
    // "1.0_STAR" is accepted there.
    EXPECT_EQ(IsBoardOrShort2_0StarOr2W600(c.board_type), c.star_or_2w600);
    EXPECT_EQ(Contains2_0AndMeshAnyCase(c.board_type), c.mesh_2_0);
    // The prefix has to be present exactly once: "fpga" and "board_board_fpga" are both refused.
    EXPECT_EQ(IsBoardFPGA(c.board_type), c.fpga);
  }
}

TEST(BoardTypeTest, WirelessRulesFollowTheirNames) {
  const struct {
    std::string_view board_type;
    // The star columns narrow from left to right: where ca_star holds, exact_star and band_star
    // hold too. In these rows any_2_0 is true wherever another flag is.
    bool band_2_0, band_star, exact_star, exact_mesh, ca_star, any_2_0, star_any_case;
  } kCases[] = {
      {"board_2.0_star", true, true, true, false, true, true, true},
      {"board_2.0_star_2w_600", true, true, true, false, false, true, true},
      {"2.0_star", true, true, false, false, false, true, true},
      {"2.0_star_2w_600", true, true, false, false, false, true, true},
      {"board_2.0_mesh", true, false, false, true, false, true, false},
      {"2.0_mesh", true, false, false, false, false, true, false},
      // The transport takes it for a 2.0 mesh board; the band table does not.
      {"BOARD_2.0_MESH", false, false, false, false, false, true, false},
      {"board_2.0_STAR", false, false, false, false, false, true, true},
      {"board_2.0_star ", true, true, false, false, false, true, true},
      {"board_2.0", false, false, false, false, false, true, false},
      {"board_1.0_star", false, false, false, false, false, false, false},
      {"board_1.0_mesh", false, false, false, false, false, false, false},
      {"board_fpga", false, false, false, false, false, false, false},
      {"", false, false, false, false, false, false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.board_type);
    // The band rules search for lower-case text, so "board_2.0_star " with its trailing space
    // still passes, while the exact rules below refuse it.
    EXPECT_EQ(Contains2_0StarOr2_0Mesh(c.board_type), c.band_2_0);
    EXPECT_EQ(Contains2_0Star(c.board_type), c.band_star);
    EXPECT_EQ(IsBoard2_0StarOr2W600(c.board_type), c.exact_star);
    EXPECT_EQ(IsBoard2_0Mesh(c.board_type), c.exact_mesh);
    // Narrower than the exact star rule above: "board_2.0_star_2w_600" passes that one and fails
    // this one.
    EXPECT_EQ(IsBoard2_0Star(c.board_type), c.ca_star);
    EXPECT_EQ(Contains2_0(c.board_type), c.any_2_0);
    EXPECT_EQ(Contains2_0AndStarAnyCase(c.board_type), c.star_any_case);
  }
  // The transport's own test differs for the upper-case mesh text.
  EXPECT_TRUE(Contains2_0AndMeshAnyCase("BOARD_2.0_MESH"));
}

// The exact "board_" forms, as the adapter gateway tests its normalised types.
TEST(BoardTypeTest, ExactRulesTakeOnlyTheirOwnTexts) {
  const struct {
    std::string_view board_type;
    bool mesh_1_0, star_1_0, mesh_2_0, star_2_0, star_2w600, any_1_0, any_2_0, named_mesh_2_0,
        star;
  } kCases[] = {
      {"board_1.0_mesh", true, false, false, false, false, true, false, false, false},
      {"board_1.0_star", false, true, false, false, false, true, false, false, true},
      {"board_2.0_mesh", false, false, true, false, false, false, true, true, false},
      {"2.0_mesh", false, false, false, false, false, false, false, true, false},
      {"board_2.0_star", false, false, false, true, false, false, true, false, true},
      {"board_2.0_star_2w_600", false, false, false, false, true, false, true, false, true},
      {"1.0_mesh", false, false, false, false, false, false, false, false, false},
      {"BOARD_2.0_MESH", false, false, false, false, false, false, false, false, false},
      {"BOARD_2.0_STAR", false, false, false, false, false, false, false, false, false},
      {"board_2.0_mesh ", false, false, false, false, false, false, false, false, false},
      {"board_fpga", false, false, false, false, false, false, false, false, false},
      {"", false, false, false, false, false, false, false, false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.board_type);
    EXPECT_EQ(IsBoard1_0Mesh(c.board_type), c.mesh_1_0);
    EXPECT_EQ(IsBoard1_0Star(c.board_type), c.star_1_0);
    EXPECT_EQ(IsBoard2_0Mesh(c.board_type), c.mesh_2_0);
    EXPECT_EQ(IsBoard2_0Star(c.board_type), c.star_2_0);
    EXPECT_EQ(IsBoard2_0Star2W600(c.board_type), c.star_2w600);
    // The two "any" rules accept just the listed "board_" forms and do not search for a version
    // number: "1.0_mesh" and "2.0_mesh" fail them.
    EXPECT_EQ(IsAnyBoard1_0(c.board_type), c.any_1_0);
    EXPECT_EQ(IsAnyBoard2_0(c.board_type), c.any_2_0);
    // The one rule of this table that takes the short "2.0_mesh"; it still refuses
    // "BOARD_2.0_MESH".
    EXPECT_EQ(IsBoardOrShort2_0Mesh(c.board_type), c.named_mesh_2_0);
    EXPECT_EQ(ContainsStar(c.board_type), c.star);
  }
}

// The two words do not exclude each other: "StarMesh" satisfies both rules, so for code that
// branches on them the order of its checks decides such a text.
TEST(BoardTypeTest, AnyCaseWordRulesIgnoreLetterCaseAndPlace) {
  const struct {
    std::string_view board_type;
    bool mesh, star;
  } kCases[] = {
      {"board_1.0_mesh", true, false}, {"BOARD_2.0_MESH", true, false},
      {"StarMesh", true, true},        {"board_2.0_star_2w_600", false, true},
      {"board_fpga", false, false},    {"", false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.board_type);
    EXPECT_EQ(ContainsMeshAnyCase(c.board_type), c.mesh);
    EXPECT_EQ(ContainsStarAnyCase(c.board_type), c.star);
  }
}

}  // namespace
}  // namespace velmora::service
