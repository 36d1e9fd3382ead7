/*
 * Turns the text a radio answers into labels and cell values. The band and power parsers pick a
 * branch by normalised board type, try the patterns of that board, then fall back to the first
 * number in the reply, and log the reply when that fails too. ReadCellParameters instead strips
 * the "^DRPS:" value to one line and lets its brackets decide a single layout. The functions share
 * only constant patterns and tables, so they can be called in any order.
 */
#include "internal/service/adapter/reply_parsers.h"

#include <re2/re2.h>

#include <array>
#include <span>
#include <utility>
#include <vector>

#include "internal/platform/log.h"
#include "internal/service/devicecomm/board_type.h"
#include "internal/text/format.h"

namespace velmora::service {
namespace {

// The patterns of the replies read here, compiled once.
const RE2 kOneCell(R"re(\((\d+),(\d+),"([^"]+)"\))re");
// Allows no blanks inside or between the brackets. The layout test in ReadCellParameters looks for
// the same tight "),(".
const RE2 kTwoCells(R"re(\((\d+),(\d+),"([^"]+)"\),\((\d+),(\d+),"([^"]+)"\))re");
const RE2 kDigits(R"re((\d+))re");
const RE2 kBitmapPair(R"re(\^DAOCNDI:\s*([0-9A-Fa-f]+),([0-9A-Fa-f]+))re");
// Also matches the start of a reply with two bitmaps, so it must be tried after kBitmapPair or the
// second bitmap would go unnoticed.
const RE2 kBitmapOne(R"re(\^DAOCNDI:\s*([0-9A-Fa-f]+))re");
const RE2 kAccess(R"re(\^DACS:\s*(\d+),(\d+))re");
const RE2 kFrequency(R"re(\^DRPC:\s*\(?(\d+),)re");
// The bracketed form comes first, then the open forms from longest to shortest. Each captures the
// frequency and the bandwidth code, in that order.
const RE2 kBandwidthPatterns[] = {
    RE2(R"re(\^DRPS:\s*\((\d+),(\d+),"[^"]+"\))re"),
    RE2(R"re(\^DRPS:\s*(\d+),(\d+),"[^"]+")re"),
    RE2(R"re(\^DRPS:\s*(\d+),(\d+),)re"),
    RE2(R"re(\^DRPS:\s*(\d+),(\d+))re"),
};
// Unlike the bandwidth patterns these capture the power as well; the last one takes it without
// quotes.
const RE2 kStarPowerPatterns[] = {
    RE2(R"re(\^DRPS:\s*\((\d+),(\d+),"([^"]+)"\))re"),
    RE2(R"re(\^DRPS:\s*(\d+),(\d+),"([^"]+)")re"),
    RE2(R"re(\^DRPS:\s*(\d+),(\d+),(\d+))re"),
};
// Two alternatives with a group each, so one of the two captures is empty after a match. The words
// are matched in this letter case only.
const RE2 kPower(R"re((\d+)dBm|power[:\s]*(\d+))re");

// Band labels of the bitmaps of a "^DAOCNDI:" reply, by board.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kMeshLabels = {{
    {"0004", "1400MHz"}, {"0400", "600MHz"}}};
// Compared as text, leading zeros included. "0006" is the union of the two bits above it, 0002 and
// 0004, hence the double label.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kStarLabels = {{
    {"0002", "600MHz"}, {"0004", "1400MHz"}, {"0006", "1400MHz+600MHz"}}};

// Wraps the same characters without copying, so `text` must outlive the match.
re2::StringPiece Piece(std::string_view text) { return re2::StringPiece(text.data(), text.size()); }

// The text before the first `token`, or all of it.
std::string_view CutAt(std::string_view text, std::string_view token) {
  const std::size_t at = text.find(token);
  return at == std::string_view::npos ? text : text.substr(0, at);
}

// White space, then line breaks, then white space off both ends.
std::string_view TrimLineEnds(std::string_view text) {
  text = text::Trim(text);
  while (!text.empty() && (text.front() == '\r' || text.front() == '\n')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
  // The second trim takes blanks that stood behind the removed line breaks.
  return text::Trim(text);
}

// `set` is a set of single characters, not a prefix: ` "27"` with blank and quote in the set gives
// 27. Text made only of such characters returns early as empty, since substr at npos would throw.
std::string_view TrimSet(std::string_view text, std::string_view set) {
  const std::size_t first = text.find_first_not_of(set);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(set);
  return text.substr(first, last - first + 1);
}

std::string_view StripQuotes(std::string_view text) { return TrimSet(text, "\""); }

// Lines are joined with nothing between them, so a closing "OK" line ends up glued to the value.
// ReadCellParameters cuts it off afterwards.
std::string WithoutLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

// The first three comma-separated fields as a cell, trimmed, the power
// without its quotes; false when there are fewer than three.
bool ReadPlainCell(std::string_view text, RadioCell& cell) {
  const std::vector<std::string> fields = text::Split(text, ",");
  // On false the cell is left untouched. Fields after the third are ignored, and a blank field
  // still counts, so true does not mean that each text is filled; CellParameters::Complete tests
  // that.
  if (fields.size() < 3) return false;
  cell.frequency = std::string(text::Trim(fields[0]));
  cell.bandwidth = std::string(text::Trim(fields[1]));
  cell.power = std::string(StripQuotes(text::Trim(fields[2])));
  return true;
}

// Finds the first bracketed cell anywhere in the text, which lets it read the second half of a
// mixed value too. The cell is replaced only on a match.
bool MatchOneCell(std::string_view text, RadioCell& cell) {
  std::string frequency, bandwidth, power;
  if (!RE2::PartialMatch(Piece(text), kOneCell, &frequency, &bandwidth, &power)) {
    return false;
  }
  cell = RadioCell{std::move(frequency), std::move(bandwidth), std::string(StripQuotes(power))};
  return true;
}

// The first run of digits, when it reads as an integer.
std::optional<std::pair<std::string, std::int64_t>> FirstNumber(std::string_view reply) {
  std::string digits;
  if (!RE2::PartialMatch(Piece(reply), kDigits, &digits)) return std::nullopt;
  const auto value = text::ParseInt64(digits);
  if (!value) return std::nullopt;
  // Both forms are returned because the callers differ: the band label prints the value, the power
  // label keeps the digits as the device wrote them.
  return std::make_pair(std::move(digits), *value);
}

// Only the first number of the reply is tried, and it must lie in 600 to 2000, both included.
// "1400" gives "1400MHz", while a reply starting with "1,1400" is "unknown".
std::string BandFallback(std::string_view reply, std::string_view board_type) {
  if (const auto number = FirstNumber(reply); number && number->second >= 600 &&
                                              number->second <= 2000) {
    return text::Format("%dMHz", number->second);
  }
  platform::Log("无法解析频段响应: %s (板子类型: %s)", reply, board_type);
  return "unknown";
}

// The bitmap pair of a "^DAOCNDI:" reply as a label, by the board's table.
std::optional<std::string> BandFromBitmaps(
    std::string_view reply, std::span<const std::pair<std::string_view, std::string_view>> labels) {
  std::string first, second;
  // A single bitmap counts as a pair with equal halves, so it is looked up in the table as well.
  bool same = true;
  if (RE2::PartialMatch(Piece(reply), kBitmapPair, &first, &second)) {
    same = first == second;
  } else if (!RE2::PartialMatch(Piece(reply), kBitmapOne, &first)) {
    return std::nullopt;
  }
  if (same) {
    for (const auto& [bitmap, label] : labels) {
      if (first == bitmap) return std::string(label);
    }
  }
  // Once a bitmap was found the result is never absent: one that is not in the table, or a pair
  // whose halves differ, gives the first bitmap's own digits. The callers' fallback therefore runs
  // only for replies without a bitmap.
  return first + "MHz";
}

// Takes the frequency in tenths of a MHz, as the reply gives it, with both bounds included. The
// answer only decides whether the label is written in GHz or MHz.
bool InAnyRange(std::int64_t value) {
  constexpr std::array<std::pair<std::int64_t, std::int64_t>, 6> kGHzRanges = {{
      {7580, 8029}, {8060, 8259}, {14279, 14478}, {14470, 14669}, {17850, 18050}, {24015, 24814}}};
  for (const auto& [low, high] : kGHzRanges) {
    if (value >= low && value <= high) return true;
  }
  return false;
}

// Accepts a first number from 0 to 40 as the power; a larger one is logged and answered as
// "unknown".
std::string PowerFallback(std::string_view reply, std::string_view board_type) {
  if (const auto number = FirstNumber(reply); number && number->second >= 0 &&
                                              number->second <= 40) {
    return number->first + "dBm";
  }
  platform::Log("无法解析发射功率响应: %s (板子类型: %s)", reply, board_type);
  return "unknown";
}

// The text after `marker`, trimmed and cut at its line end and "OK".
std::optional<std::string> FieldAfter(std::string_view reply, std::string_view marker) {
  const auto after = TextAfterMarker(reply, marker);
  if (!after) return std::nullopt;
  // The ends are trimmed before the cut at "\n". Otherwise a line break right after the marker
  // would leave an empty field. The cut at "OK" then covers a reply that has it on the same line.
  std::string_view field = CutAt(TrimLineEnds(*after), "\n");
  return std::string(text::Trim(CutAt(field, "OK")));
}

// Last attempt for replies the board's own branch may not have understood. A reply containing one
// of the three guard words in lower case keeps the state it has; otherwise a "TRUE" or "False" in
// any letter case decides, and without such a word nothing changes.
void HoppingFallback(std::string_view reply, FrequencyHoppingState& state) {
  if (text::Contains(reply, "n=") || text::Contains(reply, "mode") ||
      text::Contains(reply, "enabled")) {
    return;
  }
  const std::string lower = text::ToLower(reply);
  if (text::Contains(lower, "true") || text::Contains(lower, "enabled")) {
    state.enabled = true;
  } else if (text::Contains(lower, "false") || text::Contains(lower, "disabled")) {
    state.enabled = false;
  }
}

}  // namespace

// The second cell matters only when `dual` is set. `read` is not consulted, so a mixed value whose
// bracketed part did not match can still be complete through its plain cell alone.
bool CellParameters::Complete() const {
  const auto full = [](const RadioCell& cell) {
    return !cell.frequency.empty() && !cell.bandwidth.empty() && !cell.power.empty();
  };
  return full(primary) && (!dual || full(secondary));
}

CellParameters ReadCellParameters(std::string_view reply, std::string_view log_prefix) {
  CellParameters cells;
  const auto after = TextAfterMarker(reply, "^DRPS:");
  // Without the marker the defaults stand: layout kNone, nothing read, empty value.
  if (!after) return cells;

  std::string value(text::Trim(WithoutLineBreaks(text::Trim(*after))));
  // `(1,2,"3")OK` must lose its ending here. With it the value would not end in ")", would miss
  // the one-bracket layout and be split as a plain one.
  if (text::ToUpper(value).ends_with("OK") && value.ends_with("OK")) {
    value = std::string(text::Trim(std::string_view(value).substr(0, value.size() - 2)));
  }
  cells.value = value;
  platform::Log("%s开始解析DRPS响应: 原始响应=%s, 提取的value=%s", log_prefix, reply, value);

  const std::string_view v = value;
  const bool opens = v.starts_with('(');
  const bool two_brackets = text::Contains(v, "),(");
  // Tested before the one-bracket layout, because two cells also start with "(" and end with ")"
  // and would be read as one. From here on the first layout that fits is final: if its pattern
  // fails, `read` stays false and no other layout is tried.
  if (opens && two_brackets) {
    cells.layout = CellLayout::kTwoBracket;
    RadioCell& p = cells.primary;
    RadioCell& s = cells.secondary;
    if (RE2::PartialMatch(Piece(v), kTwoCells, &p.frequency, &p.bandwidth, &p.power,
                          &s.frequency, &s.bandwidth, &s.power)) {
      cells.dual = true;
      cells.read = true;
    }
    return cells;
  }
  if (opens && text::Trim(v).ends_with(')')) {
    cells.layout = CellLayout::kOneBracket;
    cells.read = MatchOneCell(v, cells.primary);
    return cells;
  }
  if (!opens && text::Contains(v, "(") && text::Contains(v, ")")) {
    cells.layout = CellLayout::kMixed;
    // Trailing commas and blanks go; the leading end stays as it was.
    const std::string_view leading = v.substr(0, v.find('('));
    // For `1,2,"3",(4,5,"6")` the leading part is `1,2,"3",`. The last character that is no comma
    // or blank is the quote, so the first cell is read from `1,2,"3"`.
    const std::size_t kept = leading.find_last_not_of(", ");
    const std::string_view primary =
        kept == std::string_view::npos ? std::string_view() : leading.substr(0, kept + 1);
    // The result is not tested: with fewer than three fields the first cell stays empty, which
    // Complete() reports. `dual` and `read` follow the bracketed cell alone.
    ReadPlainCell(primary, cells.primary);
    if (MatchOneCell(v, cells.secondary)) {
      cells.dual = true;
      cells.read = true;
    }
    return cells;
  }
  // Takes all that is left, including a value whose opening bracket is never closed.
  cells.layout = CellLayout::kPlain;
  cells.read = ReadPlainCell(v, cells.primary);
  return cells;
}

std::optional<std::int64_t> ReadAccessState(std::string_view reply) {
  if (!text::Contains(reply, "^DACS:")) return std::nullopt;
  std::string first, second;
  // Both numbers must be present: "^DACS: 1,3" gives 3, while "^DACS: 1" gives nothing.
  if (!RE2::PartialMatch(Piece(reply), kAccess, &first, &second)) return std::nullopt;
  return text::ParseInt64(text::Trim(second));
}

std::string ParseFrequencyBandFromResponse(std::string_view reply, std::string_view board_type) {
  if (IsBoard2_0Mesh(board_type)) {
    if (auto band = BandFromBitmaps(reply, kMeshLabels)) return *band;
  } else if (IsBoard2_0StarOr2W600(board_type)) {
    if (auto band = BandFromBitmaps(reply, kStarLabels)) return *band;
  } else if (IsAnyBoard1_0(board_type)) {
    std::string digits;
    if (RE2::PartialMatch(Piece(reply), kFrequency, &digits)) {
      if (const auto frequency = text::ParseInt64(digits)) {
        // The reply counts in tenths of a MHz. 24015 becomes 2401 by whole division, lies in a
        // listed range and is answered as "2.4GHz"; 18060 lies in none and gives "1806.0MHz". The
        // range test uses the undivided number.
        const std::int64_t mhz = *frequency / 10;
        if (InAnyRange(*frequency)) {
          return text::FormatFloat(static_cast<double>(mhz) / 1000, 'f', 1) + "GHz";
        }
        return text::FormatFloat(static_cast<double>(mhz), 'f', 1) + "MHz";
      }
    }
  }
  return BandFallback(reply, board_type);
}

std::string ParseBandwidthFromResponse(std::string_view reply, std::string_view /*board_type*/) {
  for (const RE2& pattern : kBandwidthPatterns) {
    std::string frequency, code_text;
    // The first pattern that matches settles the answer. `^DRPS: 24015,3,"27"` is caught by the
    // second one with code 3, which is "medium".
    if (!RE2::PartialMatch(Piece(reply), pattern, &frequency, &code_text)) continue;
    const auto code = text::ParseInt64(code_text);
    if (!code) break;
    if (*code <= 2) return "narrow";
    if (*code == 3) return "medium";
    if (*code <= 6) return "wide";
    // A code above 6 was read but has no label, so it skips the log line below, which is for
    // replies that could not be read.
    return "unknown";
  }
  platform::Log("无法解析频宽响应: %s", reply);
  return "unknown";
}

std::string ParseTxPowerFromResponse(std::string_view reply, std::string_view board_type) {
  if (IsBoard2_0StarOr2W600(board_type)) {
    for (const RE2& pattern : kStarPowerPatterns) {
      std::string frequency, code, power;
      if (RE2::PartialMatch(Piece(reply), pattern, &frequency, &code, &power)) {
        return power + "dBm";
      }
    }
  } else if (IsBoard2_0Mesh(board_type)) {
    if (const auto after = TextAfterMarker(reply, "^DRPS:")) {
      const std::string_view list =
          text::Trim(CutAt(CutAt(TrimLineEnds(*after), "\n"), "OK"));
      if (text::Contains(list, "(") && text::Contains(list, ")")) {
        std::string frequency, code, power;
        if (RE2::PartialMatch(Piece(list), kOneCell, &frequency, &code, &power)) {
          // Returned as the device wrote it, with no unit added, unlike the star and 1.0 branches.
          // When the list holds two cells, this is the power of the first.
          return power;
        }
      } else {
        const std::vector<std::string> fields = text::Split(list, ",");
        if (fields.size() >= 3) return std::string(TrimSet(fields[2], " \""));
      }
    }
  } else if (IsAnyBoard1_0(board_type)) {
    std::string with_unit, after_word;
    if (RE2::PartialMatch(Piece(reply), kPower, &with_unit, &after_word)) {
      // Only one group is filled: "27dBm" fills the first, "power: 27" the second, and both give
      // "27dBm".
      return (with_unit.empty() ? after_word : with_unit) + "dBm";
    }
  }
  return PowerFallback(reply, board_type);
}

FrequencyHoppingState ParseFrequencyHoppingFromResponse(std::string_view reply,
                                                        std::string_view board_type) {
  FrequencyHoppingState state;
  const std::string lower = text::ToLower(reply);
  if (IsBoard2_0Mesh(board_type) || IsBoard2_0Star(board_type)) {
    if (const auto field = FieldAfter(reply, "^DFHC:")) {
      // Anything but exactly "1" means disabled. This return also skips HoppingFallback, which
      // sees such a reply only when the marker is missing.
      return FrequencyHoppingState{.enabled = *field == "1"};
    }
  } else if (IsBoard2_0Star2W600(board_type)) {
    if (const auto after = TextAfterMarker(reply, "^DFHC:")) {
      std::string_view field = text::Trim(*after);
      field = text::Trim(CutAt(CutAt(CutAt(field, "\r"), "\n"), "OK"));
      // Only the part before the first comma counts: "1,3" is read as "1". `n` then mirrors
      // `enabled` as 1 or 0.
      if (text::Contains(field, ",")) field = text::Trim(CutAt(field, ","));
      state.enabled = field == "1";
      state.n = state.enabled ? 1 : 0;
    } else if (text::Contains(reply, "n=1") || text::Contains(reply, "n:1")) {
      state.enabled = true;
      state.n = 1;
    } else if (text::Contains(reply, "n=0") || text::Contains(reply, "n:0")) {
      state.enabled = false;
      state.n = 0;
    }
  } else if (IsBoard1_0Mesh(board_type)) {
    // With neither word the state stays disabled and without a mode, so the answer carries no
    // "mode" member.
    if (text::Contains(lower, "hopping")) {
      state.enabled = true;
      state.mode = "hopping";
    } else if (text::Contains(lower, "fixed")) {
      state.enabled = false;
      state.mode = "fixed";
    }
  } else if (IsBoard1_0Star(board_type)) {
    // "disabled" does not contain "enabled", so testing the positive words first cannot misread
    // it.
    if (text::Contains(lower, "true") || text::Contains(lower, "enabled")) {
      state.enabled = true;
    } else if (text::Contains(lower, "false") || text::Contains(lower, "disabled")) {
      state.enabled = false;
    }
  }
  HoppingFallback(reply, state);
  return state;
}

std::string ParseAlgorithmFromResponse(std::string_view reply, std::string_view /*board_type*/) {
  const std::string lower = text::ToLower(reply);
  // Plain substring tests, so their order decides when a reply names several: one with both AES
  // and ZUC is "AES". An unrecognised reply is returned whole, untrimmed.
  if (text::Contains(lower, "aes")) return "AES";
  if (text::Contains(lower, "snow")) return "SNOW3G";
  if (text::Contains(lower, "zuc")) return "ZUC";
  if (text::Contains(lower, "none") || text::Contains(lower, "无")) return "无加密";
  return std::string(reply);
}

std::string ParseKeyFromResponse(std::string_view reply, std::string_view /*board_type*/) {
  if (text::Contains(text::ToLower(reply), "mask") || text::Contains(reply, "***")) {
    return "***masked***";
  }
  // Nothing is cut off: a marker, line breaks or a closing "OK" in the reply reach the caller as
  // they are.
  return std::string(reply);
}

}  // namespace velmora::service
