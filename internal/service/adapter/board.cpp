/*
 * Judges text about devices: whether a status counts as online, whether an AT reply means success,
 * and what reason follows "+CME ERROR". Replies are searched in copies with ASCII case folded,
 * while the reason is cut from the original reply. IsSettingAccepted applies the general success
 * test to the part before a read-back.
 */
#include "internal/service/adapter/board.h"

#include <array>
#include <utility>

#include "internal/text/format.h"

namespace velmora::service {
namespace {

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

Result<> CheckDeviceOnline(const model::Device& device) {
  if (device.status == "Online" || device.status == "online") return {};
  return Fail("Device is offline");
}

bool IsATResponseSuccess(std::string_view reply) {
  if (reply.empty()) return false;
  const std::string upper = AsciiUpper(text::Trim(reply));
  const auto has = [&](std::string_view piece) { return text::Contains(upper, piece); };
  // Checked first, so an "OK" elsewhere in the reply cannot outweigh it.
  if (has("+CME ERROR")) return false;
  if (!has("OK") && !has("SUCCESS") && !has("EXECUTED SUCCESSFULLY")) return false;
  // A plain ERROR counts only without OK: "SUCCESS ERROR" fails here, "OK ERROR" passes.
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
  // "+CME ERROR: 50" gives "50", while ": 100" or a bare colon gives "reason unknown". With
  // nothing behind the marker the result is empty, as for a reply without the marker.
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
  // Without a read-back, find gives npos and the whole reply is used. "ERROR\nVerification: OK" is
  // judged on "ERROR" alone and refused, yet a "+CME ERROR" inside the read-back also refuses.
  const std::string_view own = reply.substr(0, reply.find(kReadBack));
  return IsATResponseSuccess(own) && !text::Contains(AsciiUpper(reply), "+CME ERROR");
}

}  // namespace velmora::service
