/*
 * Checks two steps in turn: GroupDevices puts devices into named groups by board type, and
 * CalculateAllNeighbors turns the groups into a map from device id to the node ids it links to. A
 * device that fits no group drops out at the first step, so it has no key in the final map.
 */
#include "internal/simulator/neighbors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::simulator {
namespace {

using Lists = std::map<std::uint64_t, std::vector<std::string>>;

TEST(SimulatorNeighborsTest, BoardTypesFallIntoGroupsMeshFirst) {
  const struct {
    std::string_view board_type;
    std::string_view group;  // empty: none
  } kCases[] = {
      {"board_2.0_mesh", "mesh"}, {"BOARD_2.0_MESH", "mesh"}, {"board_1.0_star", "star"},
      {"board_2.0_star_2w_600", "star"}, {"board_star_mesh", "mesh"}, {"Mesh-Star", "mesh"},
      {"board_fpga", ""}, {"", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.board_type);
    // "board_star_mesh" and "Mesh-Star" hold both words and must still land in "mesh", whichever
    // word comes first.
    const auto groups = GroupDevices({{1, "n", std::string(c.board_type)}});
    if (c.group.empty()) {
      EXPECT_TRUE(groups.empty());
      continue;
    }
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups.begin()->first, c.group);
  }
}

TEST(SimulatorNeighborsTest, MeshIsFullAndStarLinksTheFirstDeviceWithEachOther) {
  const std::vector<Device> devices = {
      {1, "N1", "board_2.0_mesh"}, {4, "H1", "board_1.0_star"}, {2, "N2", "board_2.0_mesh"},
      {5, "S1", "board_1.0_star"}, {3, "N3", "BOARD_2.0_MESH"}, {6, "S2", "board_1.0_star"},
      {7, "F", "board_fpga"},
  };
  EXPECT_EQ(CalculateAllNeighbors(GroupDevices(devices)),
            (Lists{{1, {"N2", "N3"}},
                   {2, {"N1", "N3"}},
                   {3, {"N1", "N2"}},
                   {4, {"S1", "S2"}},
                   {5, {"H1"}},
                   {6, {"H1"}}}));
}

TEST(SimulatorNeighborsTest, ALoneDeviceOfAGroupHasNoList) {
  const std::vector<Device> devices = {
      {1, "M", "board_2.0_mesh"}, {2, "S", "board_2.0_star"}, {3, "F", "board_fpga"}};
  // A group of one has no other member to name, so its device gets no key at all, rather than a
  // key with an empty list.
  EXPECT_TRUE(CalculateAllNeighbors(GroupDevices(devices)).empty());
}

}  // namespace
}  // namespace velmora::simulator
