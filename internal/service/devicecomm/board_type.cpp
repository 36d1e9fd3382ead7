/*
 * Answers yes-or-no questions about a board type text and folds loosely written types into six
 * canonical ones. The predicates test the text as given, by equality or by substring, and keep no
 * state, so a text can pass one rule and fail another that sounds alike. MapBoardType compares a
 * folded copy with a table of exact forms and then falls back to looking for pieces; run it first
 * where the equality rules must also catch outside spellings.
 */
#include "internal/service/devicecomm/board_type.h"

#include <array>
#include <string>
#include <utility>

#include "internal/text/format.h"

namespace velmora::service {
namespace {

using BoardForms = std::pair<std::string_view, std::array<std::string_view, 7>>;

// Forms must be in lower case and without spaces, because MapBoardType compares them with text
// folded that way. Rows with fewer than seven forms are padded with empty views. "mesh_device_v2"
// and "meshdevicev2" hold no "2.0", so the piece tests would miss them without this table.
constexpr std::array<BoardForms, 6> kExactForms = {{
    {"board_2.0_mesh",
     {"board_2.0_mesh", "board2.0mesh", "board2.0_mesh", "mesh_device_v2", "meshdevicev2",
      "2.0_mesh", "2.0mesh"}},
    {"board_2.0_star", {"board_2.0_star", "board2.0star", "board2.0_star", "2.0_star", "2.0star"}},
    {"board_2.0_star_2w_600",
     {"board_2.0_star_2w_600", "board2.0star2w600", "board2.0_star_2w_600", "2.0_star_2w_600",
      "2.0star2w600"}},
    {"board_1.0_mesh", {"board_1.0_mesh", "board1.0mesh", "board1.0_mesh", "1.0_mesh", "1.0mesh"}},
    {"board_1.0_star", {"board_1.0_star", "board1.0star", "board1.0_star", "1.0_star", "1.0star"}},
    {"board_fpga", {"board_fpga", "board-fpga", "fpga"}},
}};

// Lower-cases ASCII letters only, whatever the locale.
std::string BoardTypeLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

bool IsBoard1_0Mesh(std::string_view board_type) { return board_type == "board_1.0_mesh"; }

bool IsBoard1_0Star(std::string_view board_type) { return board_type == "board_1.0_star"; }

bool IsBoard2_0Mesh(std::string_view board_type) { return board_type == "board_2.0_mesh"; }

bool IsBoard2_0Star(std::string_view board_type) { return board_type == "board_2.0_star"; }

bool IsBoard2_0Star2W600(std::string_view board_type) {
  return board_type == "board_2.0_star_2w_600";
}

bool IsBoard2_0StarOr2W600(std::string_view board_type) {
  return IsBoard2_0Star(board_type) || IsBoard2_0Star2W600(board_type);
}

bool IsBoardFPGA(std::string_view board_type) { return board_type == "board_fpga"; }

bool IsAnyBoard1_0(std::string_view board_type) {
  return IsBoard1_0Mesh(board_type) || IsBoard1_0Star(board_type);
}

bool IsAnyBoard2_0(std::string_view board_type) {
  return IsBoard2_0Mesh(board_type) || IsBoard2_0StarOr2W600(board_type);
}

bool IsBoardOrShort2_0Mesh(std::string_view board_type) {
  return board_type == "board_2.0_mesh" || board_type == "2.0_mesh";
}

bool IsBoardOrShort2_0StarOr2W600(std::string_view board_type) {
  return board_type == "board_2.0_star" || board_type == "2.0_star" ||
         board_type == "board_2.0_star_2w_600" || board_type == "2.0_star_2w_600";
}

bool IsBare1_0(std::string_view board_type) { return board_type == "1.0"; }

bool Contains2_0(std::string_view board_type) { return text::Contains(board_type, "2.0"); }

// The underscore counts: "2.0 Star" fails here but passes Contains2_0AndStarAnyCase, while
// "board_2.0_star_2w_600" passes both.
bool Contains2_0Star(std::string_view board_type) {
  return text::Contains(board_type, "2.0_star");
}

bool Contains2_0StarOr2_0Mesh(std::string_view board_type) {
  return text::Contains(board_type, "2.0_star") || text::Contains(board_type, "2.0_mesh");
}

bool ContainsStar(std::string_view board_type) { return text::Contains(board_type, "star"); }

bool Contains1_0AndStarAnyCase(std::string_view board_type) {
  return text::Contains(board_type, "1.0") && text::Contains(text::ToLower(board_type), "star");
}

bool Contains2_0AndMeshAnyCase(std::string_view board_type) {
  return text::Contains(board_type, "2.0") && text::Contains(text::ToLower(board_type), "mesh");
}

bool Contains2_0AndStarAnyCase(std::string_view board_type) {
  return text::Contains(board_type, "2.0") && text::Contains(text::ToLower(board_type), "star");
}

bool ContainsMeshAnyCase(std::string_view board_type) {
  return text::Contains(text::ToLower(board_type), "mesh");
}

bool ContainsStarAnyCase(std::string_view board_type) {
  return text::Contains(text::ToLower(board_type), "star");
}

std::string MapBoardType(std::string_view board_type) {
  std::string folded;
  for (const char c : board_type) {
    // Drops the space character alone; tabs, hyphens and underscores stay. "2.0 Star" becomes
    // "2.0star" once lower-cased and matches a table form.
    if (c != ' ') folded.push_back(c);
  }
  folded = BoardTypeLower(folded);
  for (const auto& [type, forms] : kExactForms) {
    for (const std::string_view form : forms) {
      // The empty test skips the padding: a text of spaces folds to "", which would otherwise
      // equal the padding of the "board_2.0_star" row and come back as that type.
      if (!form.empty() && folded == form) return std::string(type);
    }
  }
  const auto has = [&](std::string_view piece) { return text::Contains(folded, piece); };
  // Pieces may stand in any order: "mesh 1.0 rev3" folds to "mesh1.0rev3", equals no form and ends
  // as "board_1.0_mesh". Earlier tests win, so a 2.0 text holding both words counts as mesh.
  if (has("2.0") && has("mesh")) return "board_2.0_mesh";
  if (has("2.0") && has("star")) {
    // Either mark is enough: "2.0 star 600" gives "board_2.0_star_2w_600".
    return has("2w") || has("600") ? "board_2.0_star_2w_600" : "board_2.0_star";
  }
  if (has("1.0") && has("mesh")) return "board_1.0_mesh";
  if (has("1.0") && has("star")) return "board_1.0_star";
  if (has("fpga")) return "board_fpga";
  // The original goes back, not the folded copy, so callers must expect values outside the six
  // types.
  return std::string(board_type);
}

}  // namespace velmora::service
