// Board types: the six known texts and the tests that pick a device's
// transport, command set and value tables. A device's stored board type is
// free text; every test below is on the exact text and case-sensitive unless
// it says lower case.
#pragma once

#include <array>
#include <string_view>

namespace velmora::service {

inline constexpr std::array<std::string_view, 6> kKnownBoardTypes = {
    "board_1.0_mesh", "board_1.0_star",        "board_2.0_mesh",
    "board_2.0_star", "board_2.0_star_2w_600", "board_fpga",
};

// One of the six, with or without the leading "board_".
bool IsKnownBoardType(std::string_view board_type);

// Contains "1.0", and its lower-case form contains "star".
bool Is1_0StarDevice(std::string_view board_type);
// Exactly "board_2.0_star" or "2.0_star".
bool Is2_0StarDevice(std::string_view board_type);
// Exactly "board_2.0_star_2w_600" or "2.0_star_2w_600".
bool Is2_0Star2W600Device(std::string_view board_type);
// Either of the two above.
bool Is2_0StarAnyDevice(std::string_view board_type);
// Contains "2.0", and its lower-case form contains "mesh".
bool Is2_0MeshDevice(std::string_view board_type);
// Exactly "board_fpga" (no other form counts).
bool IsFPGADevice(std::string_view board_type);

}  // namespace velmora::service
