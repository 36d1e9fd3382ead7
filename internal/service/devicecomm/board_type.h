// Board types: the six known texts, their normalisation, and every
// board-family question the system asks (transport, command set, value
// tables, wireless and adapter steps). A device's stored board type is free
// text; every test below is on the exact text and case-sensitive unless it
// says lower case. Each route asks its own question, so several differ only
// in the forms they take.
#pragma once

#include <array>
#include <string>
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

// The wireless settings test board types their own way, and differently per
// setting: "BOARD_2.0_MESH" talks over the 2.0 transport yet takes the 1.0
// band table.
// Band family 2.0: contains "2.0_star" or "2.0_mesh".
bool IsBand2_0Family(std::string_view board_type);
// A star board of the band family 2.0: contains "2.0_star".
bool IsBand2_0StarBoard(std::string_view board_type);
// Exactly "board_2.0_star" or "board_2.0_star_2w_600" (no short forms).
bool IsExact2_0StarType(std::string_view board_type);
// Exactly "board_2.0_mesh".
bool IsExact2_0MeshType(std::string_view board_type);
// Exactly "board_2.0_star_2w_600".
bool IsExact2_0Star2W600Type(std::string_view board_type);
// Exactly "board_2.0_mesh" or "2.0_mesh".
bool IsNamed2_0Mesh(std::string_view board_type);
// Exactly "board_2.0_star": the one board asked for its CA mode.
bool IsCACapableStar(std::string_view board_type);
// Contains "2.0": the boards whose bandwidth can be set.
bool Is2_0Device(std::string_view board_type);
// Contains "2.0", and its lower-case form contains "star".
bool Is2_0StarAnyCaseDevice(std::string_view board_type);

// One of the six board types for the many ways outside systems write them
// ("2.0 Star", "BOARD-FPGA", "mesh 1.0 rev3"); an unknown text comes back as
// it was given. The adapter gateway branches on this form.
std::string MapBoardType(std::string_view board_type);
// Normalised types: the three 2.0 types, and the two 1.0 types.
bool IsRadio2_0Type(std::string_view board_type);
bool IsRadio1_0Type(std::string_view board_type);

}  // namespace velmora::service
