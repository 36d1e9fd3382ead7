#include "internal/service/adapter/board.h"

#include <array>
#include <utility>

#include "internal/text/format.h"

namespace velmora::service {
namespace {

using BoardForms = std::pair<std::string_view, std::array<std::string_view, 7>>;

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

// Upper-cases ASCII letters only, so that every position found in the copy
// holds in the original too.
std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// White space, then line breaks, then white space again, off both ends.
std::string_view TrimReason(std::string_view text) {
  text = text::Trim(text);
  while (!text.empty() && (text.front() == '\r' || text.front() == '\n')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  return text::Trim(text);
}

}  // namespace

std::string MapBoardType(std::string_view board_type) {
  std::string folded;
  for (const char c : board_type) {
    if (c != ' ') folded.push_back(c);
  }
  folded = AsciiLower(folded);
  for (const auto& [type, forms] : kExactForms) {
    for (const std::string_view form : forms) {
      if (!form.empty() && folded == form) return std::string(type);
    }
  }
  const auto has = [&](std::string_view piece) { return text::Contains(folded, piece); };
  if (has("2.0") && has("mesh")) return "board_2.0_mesh";
  if (has("2.0") && has("star")) {
    return has("2w") || has("600") ? "board_2.0_star_2w_600" : "board_2.0_star";
  }
  if (has("1.0") && has("mesh")) return "board_1.0_mesh";
  if (has("1.0") && has("star")) return "board_1.0_star";
  if (has("fpga")) return "board_fpga";
  return std::string(board_type);
}

Result<> CheckDeviceOnline(const model::Device& device) {
  if (device.status == "Online" || device.status == "online") return {};
  return Fail("Device is offline");
}

bool IsATResponseSuccess(std::string_view reply) {
  if (reply.empty()) return false;
  const std::string upper = AsciiUpper(text::Trim(reply));
  const auto has = [&](std::string_view piece) { return text::Contains(upper, piece); };
  if (has("+CME ERROR")) return false;
  if (!has("OK") && !has("SUCCESS") && !has("EXECUTED SUCCESSFULLY")) return false;
  if (has("ERROR") && !has("OK")) return false;
  if (has("FAIL") && !has("OK") && !has("SUCCESS")) return false;
  return true;
}

std::string ParseATErrorResponse(std::string_view reply) {
  if (reply.empty() || !text::Contains(AsciiUpper(reply), "+CME ERROR")) return {};
  constexpr std::string_view kMarker = "+cme error";
  const std::size_t at = AsciiLower(reply).find(kMarker);
  std::string_view rest = reply.substr(at + kMarker.size());
  rest = rest.substr(0, rest.find_first_of("\r\n"));
  std::string_view reason = TrimReason(rest);
  if (reason.starts_with(':')) {
    reason = TrimReason(reason.substr(1));
    if (reason.empty() || reason == "100") return "reason unknown";
    return std::string(reason);
  }
  if (reason == "100") return "reason unknown";
  return std::string(reason);
}

bool IsSettingAccepted(std::string_view reply) {
  constexpr std::string_view kReadBack = "\nVerification: ";
  const std::string_view own = reply.substr(0, reply.find(kReadBack));
  return IsATResponseSuccess(own) && !text::Contains(AsciiUpper(reply), "+CME ERROR");
}

}  // namespace velmora::service
