#include "internal/service/devicecomm/board_type.h"

#include "internal/text/format.h"

namespace velmora::service {

bool IsKnownBoardType(std::string_view board_type) {
  for (const std::string_view known : kKnownBoardTypes) {
    if (board_type == known || board_type == known.substr(std::string_view("board_").size())) {
      return true;
    }
  }
  return false;
}

bool Is1_0StarDevice(std::string_view board_type) {
  return text::Contains(board_type, "1.0") && text::Contains(text::ToLower(board_type), "star");
}

bool Is2_0StarDevice(std::string_view board_type) {
  return board_type == "board_2.0_star" || board_type == "2.0_star";
}

bool Is2_0Star2W600Device(std::string_view board_type) {
  return board_type == "board_2.0_star_2w_600" || board_type == "2.0_star_2w_600";
}

bool Is2_0StarAnyDevice(std::string_view board_type) {
  return Is2_0StarDevice(board_type) || Is2_0Star2W600Device(board_type);
}

bool Is2_0MeshDevice(std::string_view board_type) {
  return text::Contains(board_type, "2.0") && text::Contains(text::ToLower(board_type), "mesh");
}

bool IsFPGADevice(std::string_view board_type) { return board_type == "board_fpga"; }

bool IsBand2_0Family(std::string_view board_type) {
  return text::Contains(board_type, "2.0_star") || text::Contains(board_type, "2.0_mesh");
}

bool IsBand2_0StarBoard(std::string_view board_type) {
  return text::Contains(board_type, "2.0_star");
}

bool IsExact2_0StarType(std::string_view board_type) {
  return board_type == "board_2.0_star" || board_type == "board_2.0_star_2w_600";
}

bool IsExact2_0MeshType(std::string_view board_type) { return board_type == "board_2.0_mesh"; }

bool IsCACapableStar(std::string_view board_type) { return board_type == "board_2.0_star"; }

bool Is2_0Device(std::string_view board_type) { return text::Contains(board_type, "2.0"); }

bool Is2_0StarAnyCaseDevice(std::string_view board_type) {
  return text::Contains(board_type, "2.0") && text::Contains(text::ToLower(board_type), "star");
}

}  // namespace velmora::service
