#include "internal/service/devicecomm/board_type.h"

#include <gtest/gtest.h>

namespace velmora::service {
namespace {

TEST(BoardTypeTest, PredicatesFollowTheirWording) {
  const struct {
    std::string_view board_type;
    bool star_1_0, star_2_0, star_2w600, star_any, mesh_2_0, fpga, known;
  } kCases[] = {
      {"board_1.0_star", true, false, false, false, false, false, true},
      {"1.0_STAR", true, false, false, false, false, false, false},
      {"x1.0yStArz", true, false, false, false, false, false, false},
      {"1.0", false, false, false, false, false, false, false},
      {"board_1.0_mesh", false, false, false, false, false, false, true},
      {"board_2.0_star", false, true, false, true, false, false, true},
      {"2.0_star", false, true, false, true, false, false, true},
      {"board_2.0_STAR", false, false, false, false, false, false, false},
      {"board_2.0_star_2w_600", false, false, true, true, false, false, true},
      {"2.0_star_2w_600", false, false, true, true, false, false, true},
      {"board_2.0_mesh", false, false, false, false, true, false, true},
      {"2.0_MESH", false, false, false, false, true, false, false},
      {"board_fpga", false, false, false, false, false, true, true},
      {"fpga", false, false, false, false, false, false, true},
      {"board_board_fpga", false, false, false, false, false, false, false},
      {"", false, false, false, false, false, false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.board_type);
    EXPECT_EQ(Is1_0StarDevice(c.board_type), c.star_1_0);
    EXPECT_EQ(Is2_0StarDevice(c.board_type), c.star_2_0);
    EXPECT_EQ(Is2_0Star2W600Device(c.board_type), c.star_2w600);
    EXPECT_EQ(Is2_0StarAnyDevice(c.board_type), c.star_any);
    EXPECT_EQ(Is2_0MeshDevice(c.board_type), c.mesh_2_0);
    EXPECT_EQ(IsFPGADevice(c.board_type), c.fpga);
    EXPECT_EQ(IsKnownBoardType(c.board_type), c.known);
  }
}

}  // namespace
}  // namespace velmora::service
