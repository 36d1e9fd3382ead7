// Board types: their normalisation and every board-family rule the system
// applies (transport, command set, value tables, wireless and adapter steps).
// A device's stored board type is free text, and each route applies its own
// rule, so several differ only in the forms they take. Every rule is
// case-sensitive unless its name says "AnyCase". The names say the rule:
//   IsBoardX           exactly "board_X";
//   IsBoardOrShortX    exactly "board_X" or the short form "X";
//   ContainsX          the text holds "X" anywhere;
//   …YAnyCase          its lower-case form holds "y".
#pragma once

#include <string>
#include <string_view>

namespace velmora::service {

// Exact forms. The adapter gateway tests its normalised types (MapBoardType)
// with the IsBoard… rules.
bool IsBoard1_0Mesh(std::string_view board_type);
bool IsBoard1_0Star(std::string_view board_type);
bool IsBoard2_0Mesh(std::string_view board_type);
// The one board asked for its CA mode.
bool IsBoard2_0Star(std::string_view board_type);
bool IsBoard2_0Star2W600(std::string_view board_type);
// "board_2.0_star" or "board_2.0_star_2w_600".
bool IsBoard2_0StarOr2W600(std::string_view board_type);
// "board_fpga" (no other form counts).
bool IsBoardFPGA(std::string_view board_type);
// "board_1.0_mesh" or "board_1.0_star".
bool IsAnyBoard1_0(std::string_view board_type);
// "board_2.0_mesh", "board_2.0_star" or "board_2.0_star_2w_600".
bool IsAnyBoard2_0(std::string_view board_type);
// "board_2.0_mesh" or "2.0_mesh".
bool IsBoardOrShort2_0Mesh(std::string_view board_type);
// "board_2.0_star", "2.0_star", "board_2.0_star_2w_600" or "2.0_star_2w_600".
bool IsBoardOrShort2_0StarOr2W600(std::string_view board_type);
// Exactly "1.0": the generation alone, taken by the 1.0 star transport.
bool IsBare1_0(std::string_view board_type);

// Substring forms. The wireless settings test board types their own way, and
// differently per setting: "BOARD_2.0_MESH" talks over the 2.0 transport yet
// takes the 1.0 band table.
// The boards whose bandwidth can be set.
bool Contains2_0(std::string_view board_type);
// A star board of the band family 2.0.
bool Contains2_0Star(std::string_view board_type);
// The band family 2.0: holds "2.0_star" or "2.0_mesh".
bool Contains2_0StarOr2_0Mesh(std::string_view board_type);
// The adapter gateway's master role, on the normalised type.
bool ContainsStar(std::string_view board_type);
bool Contains1_0AndStarAnyCase(std::string_view board_type);
bool Contains2_0AndMeshAnyCase(std::string_view board_type);
bool Contains2_0AndStarAnyCase(std::string_view board_type);
// The simulator's neighbour groups.
bool ContainsMeshAnyCase(std::string_view board_type);
bool ContainsStarAnyCase(std::string_view board_type);

// One of the six board types for the many ways outside systems write them
// ("2.0 Star", "BOARD-FPGA", "mesh 1.0 rev3"); an unknown text comes back as
// it was given. The adapter gateway branches on this form.
std::string MapBoardType(std::string_view board_type);

}  // namespace velmora::service
