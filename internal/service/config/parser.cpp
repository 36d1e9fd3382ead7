/*
 * Turns the text reply of a device command into a map of named configuration values.
 * ParseATResponseToConfig looks the command name up in a table and runs the matching reader, which
 * typically finds its reply prefix through WithValue, splits the value into fields and stores them
 * with Put. Readers keep no state between calls: what they learn goes into the map they are
 * handed, often under several keys for one value. A reply without the expected prefix is kept
 * whole under kRawResponseKey, while a value with too few fields may add nothing. The board type
 * picks prefixes, band bits, field layouts and the power offset.
 */
#include "internal/service/config/parser.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <limits>
#include <optional>
#include <system_error>

#include "internal/platform/log.h"
#include "internal/service/devicecomm/at_reply.h"
#include "internal/service/devicecomm/board_type.h"
#include "internal/text/format.h"

namespace velmora::service {
namespace {

using Fields = std::vector<std::string>;

// Treats `chars` as a set, not a sequence, so "(1,2,3)" trimmed by "()" gives "1,2,3". The result
// points into the caller's text and is valid only as long as that text.
std::string_view TrimChars(std::string_view text, std::string_view chars) {
  while (!text.empty() && chars.find(text.front()) != std::string_view::npos) text.remove_prefix(1);
  while (!text.empty() && chars.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
  return text;
}

// Trims the end alone; SplitSettingsCells uses it to drop the separator that stands before a
// parenthesis. The result is a view into the argument.
std::string_view TrimRightChars(std::string_view text, std::string_view chars) {
  while (!text.empty() && chars.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
  return text;
}

std::string Unquote(std::string_view text) { return std::string(WithoutReplyQuotes(text)); }

// Drops the listed characters wherever they stand, inside the text as well as at its ends, which
// TrimChars does not do.
std::string RemoveAll(std::string_view text, std::string_view chars) {
  std::string out;
  for (const char c : text) {
    if (chars.find(c) == std::string_view::npos) out.push_back(c);
  }
  return out;
}

// One optional sign, then digits with an optional fraction and exponent.
std::optional<double> ParsePowerNumber(std::string_view text) {
  bool negative = false;
  // The sign is taken off by hand because std::from_chars accepts a leading minus but no leading
  // plus.
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // Without this check from_chars would take a second minus, turning "--5" into 5, and would also
  // accept words such as "inf" and "nan".
  if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.')) {
    return std::nullopt;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must fill the whole text: "20dBm" is rejected although its start parses, and so is
  // a value out of range for a double.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return negative ? -value : value;
}

// Powers of board_2.0_star_2w_600 are shown 17 higher than the device reports
// them; only the full stored name counts, not its short form.
std::string PowerText(std::string_view power, std::string_view board_type) {
  // Other boards get the text back exactly as reported, with no reformatting through a number. An
  // empty power stays empty.
  if (!IsBoard2_0Star2W600(board_type) || power.empty()) return std::string(power);
  const auto number = ParsePowerNumber(power);
  // A power that is not a plain number is passed through unchanged, so callers have a text to
  // store in either case.
  if (!number) return std::string(power);
  // A reported -7 is shown as 10, and 3.5 as 20.5.
  return text::FormatFloat(*number + 17, 'f', -1);
}

// Field 3 of a cell, quotes removed.
std::string PowerField(const Fields& fields) { return Unquote(TrimReplySpace(fields[2])); }

// The first two parenthesised groups of a value, wherever they stand.
std::vector<std::string_view> CellGroups(std::string_view value) {
  std::vector<std::string_view> groups;
  std::size_t position = 0;
  // Groups do not nest: each one runs from a "(" to the first ")" after it. "(1,2,3),(4,5,6)"
  // gives "1,2,3" and "4,5,6"; a third group is ignored.
  while (groups.size() < 2) {
    const std::size_t open = value.find('(', position);
    if (open == std::string_view::npos) break;
    const std::size_t close = value.find(')', open + 1);
    // An unclosed group is dropped, so the result may hold fewer than two entries and callers
    // check its size. The entries are views into `value`.
    if (close == std::string_view::npos) break;
    groups.push_back(value.substr(open + 1, close - open - 1));
    position = close + 1;
  }
  return groups;
}

// A later value for the same key replaces the earlier one, so the order of calls matters when a
// reader writes a key twice.
void Put(ParsedValues& out, std::string_view key, ParsedValue value) {
  out.insert_or_assign(std::string(key), std::move(value));
}

void PutRaw(ParsedValues& out, std::string_view reply) { Put(out, kRawResponseKey, std::string(reply)); }

// Runs `read` on the reply value of `prefix`; a reply without it is kept whole.
template <class Read>
void WithValue(std::string_view reply, std::string_view prefix, ParsedValues& out, Read read) {
  const auto value = ReplyValueAfter(reply, prefix);
  if (!value) {
    PutRaw(out, reply);
    return;
  }
  // `read` runs before this function returns, which lets the readers' lambdas capture by
  // reference. The string belongs to `value` here, so views taken from it must not be kept after
  // the call.
  read(*value);
}

// Stores the whole value as text under one key, without splitting it into fields or removing
// quotes.
void PutValueAs(std::string_view reply, std::string_view prefix, std::string_view key,
                ParsedValues& out) {
  WithValue(reply, prefix, out, [&](const std::string& value) { Put(out, key, value); });
}

// An integer when the text is a decimal integer, else the text itself.
ParsedValue IntegerOrText(const std::string& value) {
  // The stored type follows the reply: "7" becomes an integer, while a word stays text. Whoever
  // reads the value must handle both.
  if (const auto number = text::ParseInt64(value)) return *number;
  return value;
}

// ---- system, network, security, log, TDD and status replies ----

void ReadDeviceInfo(std::string_view reply, std::string_view, ParsedValues& out) {
  WithValue(reply, "^DGMR:", out, [&](const std::string& value) {
    const std::string version = Unquote(value);
    Put(out, "device_version", version);
    Put(out, "version", version);
  });
}

// Byte-wise matching, so that stray non-UTF-8 bytes in a reply still match [^"].
const RE2 kQuotedAddress(R"re(\^DUIP:\s*[0-9]+,"([^"]+)")re", RE2::Latin1);

void ReadIPAddress(std::string_view reply, std::string_view, ParsedValues& out) {
  WithValue(reply, "^DUIP:", out, [&](const std::string& value) {
    std::string address;
    // The pattern includes the prefix, so it is matched against the full reply and not against
    // `value`. The piece is built from pointer and length because a string_view need not end in a
    // null character.
    if (RE2::PartialMatch(re2::StringPiece(reply.data(), reply.size()), kQuotedAddress, &address)) {
      Put(out, "ip_address", address);
    } else {
      // Replies that lack the number and quoted address keep the whole value, less its quotes.
      Put(out, "ip_address", Unquote(value));
    }
  });
}

// Shares the "^DACS:" prefix with ReadAccessibleNodes; the command name alone decides which
// meaning the fields get.
void ReadAccessState(std::string_view reply, std::string_view, ParsedValues& out) {
  WithValue(reply, "^DACS:", out, [&](const std::string& value) {
    const Fields fields = ReplyFields(value);
    // A value with one field stores nothing, not even the raw reply, since the prefix was found.
    if (fields.size() < 2) return;
    Put(out, "access_state_enabled", fields[0]);
    Put(out, "access_state", fields[1]);
  });
}

void ReadDeviceType(std::string_view reply, std::string_view, ParsedValues& out) {
  WithValue(reply, "^DDTC:", out, [&](const std::string& value) {
    const Fields fields = ReplyFields(value);
    if (fields.size() < 2) return;
    Put(out, "device_type", fields[0]);
    Put(out, "working_type", fields[1]);
  });
}

void ReadTDDConfig(std::string_view reply, std::string_view, ParsedValues& out) {
  WithValue(reply, "^DSTC:", out, [&](const std::string& value) {
    const auto number = text::ParseInt64(value);
    // A value that is no integer is kept as text and gets no description, so "tdd_config" can hold
    // either type.
    if (!number) {
      Put(out, "tdd_config", value);
      return;
    }
    static constexpr std::array<std::string_view, 4> kPatterns = {"2D3U", "3D2U", "4D1U", "1D4U"};
    Put(out, "tdd_config", *number);
    Put(out, "tdd_description",
        *number >= 0 && *number < static_cast<std::int64_t>(kPatterns.size())
            ? std::string(kPatterns[static_cast<std::size_t>(*number)])
            : text::Format("Unknown(%d)", *number));
  });
}

// The prefix is the one ReadTDDConfig reads, but here the value is stored as it stands under a key
// of its own.
void ReadTestTDDConfig(std::string_view reply, std::string_view, ParsedValues& out) {
  PutValueAs(reply, "^DSTC:", "supported_values", out);
}

// Needs no prefix and searches the whole reply. "OK" is looked for first and in any case, so it
// wins over "ERROR", which must be in capitals. A reply with neither is itself stored as
// "device_status".
void ReadDeviceStatus(std::string_view reply, std::string_view, ParsedValues& out) {
  if (text::Contains(text::ToUpper(reply), "OK")) {
    Put(out, "device_status", std::string("OK"));
    Put(out, "status", std::string("ready"));
  } else if (text::Contains(reply, "ERROR")) {
    Put(out, "device_status", std::string("ERROR"));
    Put(out, "status", std::string("error"));
  } else {
    Put(out, "device_status", std::string(reply));
    Put(out, "status", std::string("unknown"));
  }
}

void ReadEncryptionAlgorithm(std::string_view reply, std::string_view, ParsedValues& out) {
  WithValue(reply, "^DCIAC:", out, [&](const std::string& value) {
    Put(out, "encryption_algorithm", IntegerOrText(value));
  });
}

void ReadAccessPassword(std::string_view reply, std::string_view board_type, ParsedValues& out) {
  WithValue(reply, "^DAPI:", out, [&](const std::string& value) {
    // The 1.0 star test comes first and wins over the 2.0 tests. Boards on this path store
    // "access_password" alone; the others store the key under "encryption_key" as well.
    if (Contains1_0AndStarAnyCase(board_type) ||
        !(IsBoardOrShort2_0StarOr2W600(board_type) || Contains2_0AndMeshAnyCase(board_type))) {
      Put(out, "access_password", Unquote(value));
      return;
    }
    // 2.0 boards quote the key and may carry quotes inside it.
    std::string key = value;
    const std::size_t first = value.find('"');
    const std::size_t last = value.rfind('"');
    // Takes the text between the outermost quotes, so "ab"cd" yields ab"cd with its inner quote
    // kept. With no quote or a single one the value stays whole, and a bare pair of quotes yields
    // an empty key.
    if (first != std::string::npos && last > first) key = value.substr(first + 1, last - first - 1);
    Put(out, "encryption_key", key);
    Put(out, "access_password", key);
  });
}

void ReadNetworkConfig(std::string_view reply, std::string_view, ParsedValues& out) {
  WithValue(reply, "^NETIFCFG:", out, [&](const std::string& value) {
    const Fields fields = ReplyFields(value);
    // Type and address are the minimum; with less, no key is written.
    if (fields.size() < 2) return;
    Put(out, "interface_type", fields[0]);
    Put(out, "master_ip", Unquote(fields[1]));
    Put(out, "ip", Unquote(fields[1]));
    // A missing mask or gateway is stored as an empty string, so both keys exist whenever the
    // address does.
    Put(out, "subnet_mask", fields.size() >= 3 ? Unquote(fields[2]) : std::string());
    Put(out, "gateway", fields.size() >= 4 ? Unquote(fields[3]) : std::string());
  });
}

// The first field is the count as the device reports it, kept as text; it is not compared with the
// number of addresses collected.
void ReadAccessibleNodes(std::string_view reply, std::string_view, ParsedValues& out) {
  WithValue(reply, "^DACS:", out, [&](const std::string& value) {
    const Fields fields = ReplyFields(value);
    Put(out, "node_count", fields[0]);
    // A count on its own leaves "ip_addresses" absent. Once there are more fields the key is
    // written, even if each address is empty and the list ends up with no items.
    if (fields.size() < 2) return;
    std::vector<std::string> addresses;
    for (std::size_t i = 1; i < fields.size(); ++i) {
      std::string address = Unquote(fields[i]);
      if (!address.empty()) addresses.push_back(std::move(address));
    }
    Put(out, "ip_addresses", std::move(addresses));
  });
}

void ReadPhoneFunctionality(std::string_view reply, std::string_view, ParsedValues& out) {
  PutValueAs(reply, "+CFUN:", "phone_functionality", out);
}

void ReadUEType(std::string_view reply, std::string_view, ParsedValues& out) {
  PutValueAs(reply, "^DUET:", "ue_type", out);
}

// The value is handled alike on all boards; only the prefix differs, and with the wrong one the
// reply would end up under the raw key.
void ReadElogFunction(std::string_view reply, std::string_view board_type, ParsedValues& out) {
  PutValueAs(reply, Contains2_0AndMeshAnyCase(board_type) ? "^ELFUN:" : "^DELOG:", "elog_function",
             out);
}

void ReadAplogFunction(std::string_view reply, std::string_view board_type, ParsedValues& out) {
  PutValueAs(reply, Contains2_0AndMeshAnyCase(board_type) ? "^APLFUN:" : "^DAPLOG:",
             "aplog_function", out);
}

void ReadMasterNode(std::string_view reply, std::string_view, ParsedValues& out) {
  PutValueAs(reply, "^DMN:", "master_node", out);
}

void ReadNetworkNodesIP(std::string_view reply, std::string_view, ParsedValues& out) {
  PutValueAs(reply, "^DNNI:", "network_nodes_ip", out);
}

void ReadUartBaudRate(std::string_view reply, std::string_view, ParsedValues& out) {
  PutValueAs(reply, "^DUBR:", "uart_baud_rate", out);
}

void ReadNetSetting(std::string_view reply, std::string_view, ParsedValues& out) {
  WithValue(reply, "^DNETSET:", out, [&](const std::string& value) {
    const Fields fields = ReplyFields(value);
    // All three fields are required; a shorter value writes none of the keys.
    if (fields.size() < 3) return;
    Put(out, "net_type", fields[0]);
    Put(out, "master_ip", fields[1]);
    Put(out, "sub_mask", fields[2]);
  });
}

// ---- radio, band and power replies ----

// "^DRPC:" cells (current values) also fill "freq" and "tx_power" and need only
// frequency and bandwidth; "^DRPS:" cells need all three fields.
enum class CellSource { kCurrent, kSettings };

// Writes one value under several keys, so a change to one alias must cover the others. With fields
// 1, 2 and -7 on the board that PowerText adjusts, "power" and "fixed_power" both become "10".
void PutPrimaryCell(const Fields& fields, CellSource source, std::string_view board_type,
                    ParsedValues& out) {
  const std::size_t needed = source == CellSource::kCurrent ? 2 : 3;
  if (fields.size() < needed) return;
  Put(out, "frequency", fields[0]);
  Put(out, "bandwidth", fields[1]);
  if (source == CellSource::kCurrent) Put(out, "freq", fields[0]);
  // Reached with two fields only for a current cell; it then has frequency and bandwidth but none
  // of the power keys.
  if (fields.size() < 3) return;
  const std::string power = PowerText(PowerField(fields), board_type);
  Put(out, "power", power);
  Put(out, "fixed_power", power);
  if (source == CellSource::kCurrent) Put(out, "tx_power", power);
  // The presence of a third field is what marks the power as fixed, whatever its content. The flag
  // is a bool, while the mode beside it is text.
  Put(out, "fixed_power_enabled", true);
  Put(out, "fixed_power_mode", std::string("1"));
}

// Here `source` only sets the number of fields needed. Unlike the primary cell, this one writes no
// "freq" or "tx_power" copies and no fixed-power flags.
void PutSecondaryCell(const Fields& fields, CellSource source, std::string_view board_type,
                      ParsedValues& out) {
  const std::size_t needed = source == CellSource::kCurrent ? 2 : 3;
  if (fields.size() < needed) return;
  Put(out, "secondary_frequency", fields[0]);
  Put(out, "secondary_bandwidth", fields[1]);
  if (fields.size() < 3) return;
  const std::string power = PowerText(PowerField(fields), board_type);
  Put(out, "secondary_power", power);
  Put(out, "fixed_power_scell", power);
}

// The separator must be exactly "),(" with no space inside.
bool HasTwoGroups(std::string_view value) {
  return value.starts_with('(') && text::Contains(value, "),(");
}

// The primary and secondary cell of a "^DRPS:" value in its three shapes:
// "(p),(s)", "p,(s)" and plain "p".
struct SettingsCells {
  // SplitSettingsCells fills this on each of its paths, and its callers dereference it without a
  // check; a new path must fill it too.
  std::optional<Fields> primary;
  std::optional<Fields> secondary;
  bool plain = false;  // no parentheses at all
};

SettingsCells SplitSettingsCells(std::string_view value) {
  SettingsCells cells;
  if (HasTwoGroups(value)) {
    const auto groups = CellGroups(value);
    cells.primary = ReplyFields(groups[0]);
    // HasTwoGroups guarantees the first group but not the end of the second: "(1,2,3),(4" gives a
    // primary cell only.
    if (groups.size() > 1) cells.secondary = ReplyFields(groups[1]);
    return cells;
  }
  const std::size_t open = value.find('(');
  if (open != std::string_view::npos && text::Contains(value, ")")) {
    // For "1,2,3,(4,5,6)" the part before the parenthesis is "1,2,3,"; the trim removes the
    // separator so that it does not trail the last field.
    cells.primary = ReplyFields(TrimRightChars(value.substr(0, open), ", "));
    // A ")" before the "(" closes nothing: the secondary part is the text up to
    // the first ")" after the "(", and there is none without such a ")".
    const std::size_t close = value.find(')', open + 1);
    if (close != std::string_view::npos) {
      const std::string_view secondary = value.substr(open + 1, close - open - 1);
      // An empty pair "()" leaves the secondary cell absent, so callers do not read it as a cell.
      if (!secondary.empty()) cells.secondary = ReplyFields(secondary);
    }
    return cells;
  }
  // Also reached when the value has a "(" but no ")" or the reverse; the whole text is then split
  // as one cell.
  cells.primary = ReplyFields(value);
  cells.plain = true;
  return cells;
}

// Accepts two prefixes and tries "^DRPC:" first, which is why it does not go through WithValue:
// the raw reply may be stored only after both have failed.
void ReadRadioParams(std::string_view reply, std::string_view board_type, ParsedValues& out) {
  if (const auto value = ReplyValueAfter(reply, "^DRPC:")) {
    const std::string_view v = *value;
    if (HasTwoGroups(v)) {
      const auto groups = CellGroups(v);
      PutPrimaryCell(ReplyFields(groups[0]), CellSource::kCurrent, board_type, out);
      if (groups.size() > 1) {
        PutSecondaryCell(ReplyFields(groups[1]), CellSource::kCurrent, board_type, out);
      }
    } else if (v.starts_with('(')) {
      // One parenthesised cell, or an opening parenthesis without the "),(" separator: outer
      // parentheses are stripped and the rest is read as the primary cell.
      PutPrimaryCell(ReplyFields(TrimChars(v, "()")), CellSource::kCurrent, board_type, out);
    } else {
      PutPrimaryCell(ReplyFields(v), CellSource::kCurrent, board_type, out);
    }
    return;
  }
  if (const auto value = ReplyValueAfter(reply, "^DRPS:")) {
    const SettingsCells cells = SplitSettingsCells(*value);
    // PutPrimaryCell wants three fields from a settings cell and would drop this one. A plain
    // "100,20" is therefore stored here as frequency 100 and bandwidth 20, with no power keys.
    if (cells.plain && cells.primary->size() == 2) {
      Put(out, "frequency", (*cells.primary)[0]);
      Put(out, "bandwidth", (*cells.primary)[1]);
      return;
    }
    PutPrimaryCell(*cells.primary, CellSource::kSettings, board_type, out);
    if (cells.secondary) PutSecondaryCell(*cells.secondary, CellSource::kSettings, board_type, out);
    return;
  }
  PutRaw(out, reply);
}

// Reads the same value as the "^DRPS:" branch of ReadRadioParams but keeps only the powers. Each
// cell is judged alone, so a primary without a power does not hide the secondary's.
void ReadFixedTxPower(std::string_view reply, std::string_view board_type, ParsedValues& out) {
  WithValue(reply, "^DRPS:", out, [&](const std::string& value) {
    const SettingsCells cells = SplitSettingsCells(value);
    if (cells.primary->size() >= 3) {
      Put(out, "fixed_power", PowerText(PowerField(*cells.primary), board_type));
      Put(out, "fixed_power_enabled", true);
      Put(out, "fixed_power_mode", std::string("1"));
    }
    if (cells.secondary && cells.secondary->size() >= 3) {
      Put(out, "fixed_power_scell", PowerText(PowerField(*cells.secondary), board_type));
    }
  });
}

void ReadRadioParamsStore(std::string_view reply, std::string_view, ParsedValues& out) {
  WithValue(reply, "^DRPS:", out, [&](const std::string& value) {
    // Only the parenthesised form is read; a plain value adds nothing. Powers are stored as
    // reported here, without the offset of PowerText.
    if (!text::Contains(value, "(") || !text::Contains(value, ")")) return;
    // A group ends at the first ")" but may still contain a "(": "((1,2,3)" gives the group
    // "(1,2,3", whose first field needs this cleaning.
    const auto clean = [](std::string_view field) { return RemoveAll(field, "()"); };
    const auto groups = CellGroups(value);
    if (groups.empty()) return;
    // Stays empty unless the primary has all three fields, so the secondary borrows a power only
    // when there is one. "(1,2,3),(4,5)" stores "3" as the power of both cells.
    std::optional<std::string> stored_power;
    const Fields primary = ReplyFields(groups[0]);
    if (primary.size() >= 3) {
      Put(out, "stored_frequency", clean(primary[0]));
      Put(out, "stored_bandwidth", clean(primary[1]));
      stored_power = clean(PowerField(primary));
      Put(out, "stored_power", *stored_power);
    }
    if (groups.size() < 2) return;
    const Fields secondary = ReplyFields(groups[1]);
    if (secondary.size() < 2) return;
    Put(out, "stored_secondary_frequency", clean(secondary[0]));
    Put(out, "stored_secondary_bandwidth", clean(secondary[1]));
    if (secondary.size() >= 3) {
      Put(out, "stored_secondary_power", clean(PowerField(secondary)));
    } else if (stored_power) {
      // Without a power of its own the secondary cell shows the primary's.
      Put(out, "stored_secondary_power", *stored_power);
    }
  });
}

void ReadSlaveMaxTxPower(std::string_view reply, std::string_view board_type, ParsedValues& out) {
  WithValue(reply, "^DSSMTP:", out, [&](const std::string& value) {
    // Quotes go before the split, so one pair around the whole list and a pair around each number
    // give the same fields.
    const Fields fields = ReplyFields(RemoveAll(value, "\""));
    if (fields.size() >= 2) {
      const std::string primary = PowerText(fields[0], board_type);
      const std::string secondary = PowerText(fields[1], board_type);
      Put(out, "pcell_max_power", primary);
      Put(out, "power", primary);
      Put(out, "scell_max_power", secondary);
      Put(out, "secondary_power", secondary);
    } else {
      // The first field is read without a size check, which relies on ReplyFields returning at
      // least one field; several other readers depend on this too.
      const std::string power = PowerText(fields[0], board_type);
      Put(out, "slave_max_tx_power", power);
      Put(out, "power", power);
    }
  });
}

// The band names that a bitmap enables; star boards mark 600M with another bit.
std::vector<std::string> BandNames(std::int64_t bitmap, bool star_board) {
  std::vector<std::string> names;
  // 0x404 on other boards and 0x6 on star boards both give "600M" and "1.4G", in that order. Other
  // bits are ignored, and a bitmap of 0 gives an empty list.
  if ((bitmap & (star_board ? 0x2 : 0x400)) != 0) names.emplace_back("600M");
  if ((bitmap & 0x4) != 0) names.emplace_back("1.4G");
  return names;
}

void ReadBandConfig(std::string_view reply, std::string_view board_type, ParsedValues& out) {
  if (Contains1_0AndStarAnyCase(board_type)) {
    // The reply is not looked at for these boards; a fixed note takes its place under the raw key.
    Put(out, kRawResponseKey, std::string("1.0 Star device does not need band config"));
    return;
  }
  WithValue(reply, "^DAOCNDI:", out, [&](const std::string& value) {
    const Fields fields = ReplyFields(value);
    // A single bitmap applies to both cells, so its text and its band names are written to the
    // primary and the secondary keys alike.
    if (fields.size() == 1) {
      Put(out, "pcell_band_bitmap", fields[0]);
      Put(out, "scell_band_bitmap", fields[0]);
      const auto bitmap = ParseReplyHex(fields[0]);
      // The text was stored before parsing, so an unreadable bitmap still appears under the bitmap
      // keys and only the band names are absent.
      if (!bitmap) return;
      const bool star_board = Contains2_0AndStarAnyCase(board_type);
      const auto names = BandNames(*bitmap, star_board);
      for (const std::string_view key : {"primary_frequency_band", "primary_frequency_bands",
                                         "secondary_frequency_band", "secondary_frequency_bands"}) {
        Put(out, key, names);
      }
      return;
    }
    Put(out, "pcell_band_bitmap", fields[0]);
    Put(out, "scell_band_bitmap", fields[1]);
    const bool star_board = IsBoardOrShort2_0StarOr2W600(board_type);
    // The two bitmaps are parsed independently: if one is unreadable, the other still gets its
    // band names.
    if (const auto primary = ParseReplyHex(fields[0])) {
      const auto names = BandNames(*primary, star_board);
      Put(out, "primary_frequency_band", names);
      Put(out, "primary_frequency_bands", names);
    }
    if (const auto secondary = ParseReplyHex(fields[1])) {
      const auto names = BandNames(*secondary, star_board);
      Put(out, "secondary_frequency_band", names);
      Put(out, "secondary_frequency_bands", names);
    }
  });
}

// Uses the prefix of ReadBandConfig but stores the bitmaps without turning them into band names. A
// value of one field is kept under this command's own key.
void ReadAutoOrgNetDeviceInfo(std::string_view reply, std::string_view, ParsedValues& out) {
  WithValue(reply, "^DAOCNDI:", out, [&](const std::string& value) {
    const Fields fields = ReplyFields(value);
    if (fields.size() == 1) {
      Put(out, "auto_org_net_device_info", value);
      return;
    }
    Put(out, "pcell_band_bitmap", fields[0]);
    Put(out, "scell_band_bitmap", fields[1]);
  });
}

void ReadCAMIMOCapability(std::string_view reply, std::string_view board_type, ParsedValues& out) {
  WithValue(reply, "^DSONSCAP:", out, [&](const std::string& value) {
    // These boards report two separate flags, stored unchanged; the boards handled below report
    // one number that combines them.
    if (!IsBoardOrShort2_0StarOr2W600(board_type)) {
      const Fields fields = ReplyFields(value);
      if (fields.size() < 2) return;
      Put(out, "ca_enable", fields[0]);
      Put(out, "ca_mimo_enable", fields[1]);
      return;
    }
    const auto mode = text::ParseInt64(value);
    if (!mode) {
      PutRaw(out, reply);
      return;
    }
    Put(out, "mode", value);
    // Outside 0 to 3 the mode is kept as text but no flags are derived from it.
    if (*mode < 0 || *mode > 3) return;
    // The mode is a two-bit mask: bit 0 carrier aggregation, bit 1 MIMO.
    Put(out, "ca_enable", std::string((*mode & 1) != 0 ? "1" : "0"));
    // Mode 2 gives "ca_enable" "0" and "mimo_enable" "1"; mode 3 gives "1" for both.
    Put(out, "mimo_enable", std::string((*mode & 2) != 0 ? "1" : "0"));
  });
}

void ReadFrequencyHopping(std::string_view reply, std::string_view board_type, ParsedValues& out) {
  WithValue(reply, "^DFHC:", out, [&](const std::string& value) {
    const Fields fields = ReplyFields(value);
    // Stored as a bool that is true only for exactly "1"; any other text, a different number
    // included, counts as off.
    Put(out, "frequency_hopping", fields[0] == "1");
    if (fields.size() >= 2) {
      Put(out, "hop_interval", fields[1]);
    } else if (Contains1_0AndStarAnyCase(board_type)) {
      platform::PrintLine(platform::CutLongLine(
          text::Format("Parsed 1.0 Star frequency hopping (single value) - status: %s", fields[0])));
    }
  });
}

void ReadSubBandRange(std::string_view reply, std::string_view board_type, ParsedValues& out) {
  if (!Contains2_0AndMeshAnyCase(board_type)) {
    WithValue(reply, "^DSBR:", out, [&](const std::string& value) {
      const Fields fields = ReplyFields(value);
      if (fields.size() < 2) return;
      Put(out, "sub_band_start", fields[0]);
      Put(out, "sub_band_end", fields[1]);
    });
    return;
  }
  WithValue(reply, "^DSONSBR:", out, [&](const std::string& value) {
    const Fields fields = ReplyFields(value);
    // The longer form must be tested first, since six fields would also pass the test for three.
    // With four or five fields the first three are read as one band, and with fewer than three
    // nothing is stored.
    if (fields.size() >= 6) {
      static constexpr std::array<std::string_view, 6> kKeys = {
          "sub_band_1", "sub_band_1_start", "sub_band_1_end",
          "sub_band_2", "sub_band_2_start", "sub_band_2_end"};
      // The keys stand in the order of the reply's fields, so reordering the array would mislabel
      // the values.
      for (std::size_t i = 0; i < kKeys.size(); ++i) Put(out, kKeys[i], fields[i]);
    } else if (fields.size() >= 3) {
      Put(out, "sub_band", fields[0]);
      Put(out, "sub_band_start", fields[1]);
      Put(out, "sub_band_end", fields[2]);
    }
  });
}

// Shares its prefix with the mesh form of ReadSubBandRange, but keeps the value undivided.
void ReadBuildingChain(std::string_view reply, std::string_view, ParsedValues& out) {
  PutValueAs(reply, "^DSONSBR:", "building_chain", out);
}

void ReadRadioParamReport(std::string_view reply, std::string_view, ParsedValues& out) {
  WithValue(reply, "^DRPR:", out, [&](const std::string& value) {
    // Only the first field of a list is tested as the state: "2,5" gives state 2, described as
    // "WEBUI Report".
    const std::string tested = text::Contains(value, ",") ? ReplyFields(value)[0] : value;
    if (const auto state = text::ParseInt64(tested)) {
      static constexpr std::array<std::string_view, 3> kStates = {"Disabled", "Enabled",
                                                                   "WEBUI Report"};
      Put(out, "radio_param_report_switch", *state);
      Put(out, "radio_param_report_switch_description",
          *state >= 0 && *state < static_cast<std::int64_t>(kStates.size())
              ? std::string(kStates[static_cast<std::size_t>(*state)])
              : text::Format("Unknown Status(%d)", *state));
    }
    // The full value is stored whether or not a state was recognised, so for "2,5" this key holds
    // "2,5".
    Put(out, "radio_param_report", value);
  });
}

void ReadAllRadioParamReport(std::string_view reply, std::string_view, ParsedValues& out) {
  PutValueAs(reply, "^DAPR:", "all_radio_param_report", out);
}

using Reader = void (*)(std::string_view reply, std::string_view board_type, ParsedValues& out);

// A plain function pointer, so each reader must have the same three parameters, even when it
// leaves the board type unnamed and unused.
struct CommandReader {
  std::string_view name;
  Reader read;
};

// The count must match the list. One entry too many fails to compile, while a count set too high
// leaves an entry with an empty name and a null reader, which an empty command name would match
// and call.
constexpr std::array<CommandReader, 31> kCommandReaders = {{
    {"get_device_info", ReadDeviceInfo},
    {"get_ip_address", ReadIPAddress},
    {"get_access_state", ReadAccessState},
    {"get_device_type", ReadDeviceType},
    {"get_tdd_config", ReadTDDConfig},
    {"test_tdd_config", ReadTestTDDConfig},
    {"check_device_status", ReadDeviceStatus},
    {"get_encryption_algorithm", ReadEncryptionAlgorithm},
    {"get_access_password", ReadAccessPassword},
    {"get_network_config", ReadNetworkConfig},
    {"get_accessible_nodes", ReadAccessibleNodes},
    {"get_phone_functionality", ReadPhoneFunctionality},
    {"get_ue_type", ReadUEType},
    {"get_elog_function", ReadElogFunction},
    {"get_aplog_function", ReadAplogFunction},
    {"get_master_node", ReadMasterNode},
    {"get_network_nodes_ip", ReadNetworkNodesIP},
    {"get_uart_baud_rate", ReadUartBaudRate},
    {"get_net_setting", ReadNetSetting},
    {"get_radio_params", ReadRadioParams},
    {"get_fixed_tx_power", ReadFixedTxPower},
    {"get_radio_params_store", ReadRadioParamsStore},
    {"get_slave_max_tx_power", ReadSlaveMaxTxPower},
    {"get_band_config", ReadBandConfig},
    {"get_auto_org_net_device_info", ReadAutoOrgNetDeviceInfo},
    {"get_ca_mimo_capability", ReadCAMIMOCapability},
    {"get_frequency_hopping", ReadFrequencyHopping},
    {"get_sub_band_range", ReadSubBandRange},
    {"get_building_chain", ReadBuildingChain},
    {"get_radio_param_report", ReadRadioParamReport},
    {"get_all_radio_param_report", ReadAllRadioParamReport},
}};

}  // namespace

// Each call fills a new map. The result can be empty: a reader that finds its prefix but too few
// fields may store nothing, so callers cannot expect a key to be present.
ParsedValues ParseATResponseToConfig(std::string_view command_name, std::string_view response,
                                     std::string_view board_type) {
  ParsedValues values;
  // Some set commands answer with a bare status sentence instead of a reply line.
  if (text::Contains(response, "executed successfully") && !text::Contains(response, ":")) {
    // This check comes before the lookup and applies to any command. Requiring that no ":" occurs
    // keeps a reply line with a prefix such as "^DRPS:" out of this branch.
    Put(values, "status", std::string("command_executed"));
    Put(values, "message", std::string(response));
    Put(values, "note", std::string("Device returned execution status only, no configuration data"));
    return values;
  }
  // Names are compared exactly, including case, and the first match wins, so a second entry with
  // the same name would have no effect.
  const auto reader = std::find_if(kCommandReaders.begin(), kCommandReaders.end(),
                                   [&](const CommandReader& r) { return r.name == command_name; });
  // A command without a reader is no error: its reply is returned whole under the raw key.
  if (reader == kCommandReaders.end()) {
    PutRaw(values, response);
    return values;
  }
  reader->read(response, board_type, values);
  return values;
}

}  // namespace velmora::service
