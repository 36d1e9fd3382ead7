/*
 * Shows a device's stored wireless settings as JSON and changes them on the device with AT
 * commands. The read path asks the config service for either a typed record or a map of synced
 * values, turns both into one view, and prints the keys that suit the board type. Each setter
 * follows the same order: build a command from the input and board type, send it, check the reply
 * for a refusal, then store the new value. Band and bandwidth changes on 2.0 boards may first
 * query the device's current mode, because that mode decides between command forms. A failed store
 * is logged and does not fail the setter, since the device has already taken the change.
 */
#include "internal/service/config/wireless.h"

#include <re2/re2.h>

#include <array>
#include <expected>
#include <optional>
#include <utility>
#include <variant>

#include "internal/platform/log.h"
#include "internal/service/devicecomm/at_reply.h"
#include "internal/service/devicecomm/board_type.h"
#include "internal/text/format.h"
#include "internal/text/json.h"

namespace velmora::service {
namespace {

using Bands = std::vector<std::string>;
// A band list of the view; absent is the JSON null.
using ViewBands = std::optional<Bands>;

// An empty list becomes an empty JSON list here, not null, so a stored empty choice stays distinct
// from an absent one.
text::Value BandValue(const Bands& bands) {
  text::Value::Array items;
  for (const std::string& band : bands) items.emplace_back(band);
  return text::Value(std::move(items));
}

// Common shape for the two sources: ViewOfRecord and ViewOfSyncedValues fill it, and
// WirelessViewJson prints it. A band list that is absent prints as null, while a present but empty
// one prints as [].
struct WirelessView {
  std::string bandwidth;
  std::string building_chain;
  bool frequency_hopping = false;
  ViewBands frequency_band;
  ViewBands primary_frequency_band;
  ViewBands secondary_frequency_band;
};

// A stored band text of the record: empty is null; a text that is no list of
// texts writes its line (`what` names the list) and reads as null, or, for a
// list with other elements, as the list with those elements empty.
ViewBands RecordBands(const std::string& stored, std::string_view what) {
  // Checked before parsing so that a record without bands does not write a parse failure line.
  if (stored.empty()) return std::nullopt;
  auto parsed = text::ParseJson(stored);
  if (!parsed) {
    platform::PrintLine(text::Format("Failed to parse %s: %v", what, parsed.error()));
    return std::nullopt;
  }
  // A stored JSON null is a valid way to say "no bands", so it returns without a log line.
  if (parsed->is_null()) return std::nullopt;
  if (!parsed->is_array()) {
    platform::PrintLine(text::Format("Failed to parse %s: %v", what,
                                     "the stored text is not a list of texts"));
    return std::nullopt;
  }
  Bands bands;
  bool mixed = false;
  for (const auto& item : parsed->as_array()) {
    if (item.is_string()) {
      bands.push_back(item.as_string());
    } else {
      // The empty text holds the place of the odd element, so the other bands keep their
      // positions: ["78",5] reads as "78" and "". The flag delays the log line until after the
      // loop, which gives one line per list however many elements are wrong.
      bands.emplace_back();
      mixed = true;
    }
  }
  if (mixed) {
    platform::PrintLine(text::Format("Failed to parse %s: %v", what,
                                     "the stored list holds an element that is not a text"));
  }
  return bands;
}

// The plain fields are copied as stored, and only the three band texts need parsing. The names
// passed along serve the log lines of RecordBands alone, so a bad band text leaves the rest of the
// view intact.
WirelessView ViewOfRecord(const model::WirelessConfig& record) {
  WirelessView view;
  view.bandwidth = record.bandwidth;
  view.building_chain = record.building_chain;
  view.frequency_hopping = record.frequency_hopping;
  view.frequency_band = RecordBands(record.frequency_band, "frequency band");
  view.primary_frequency_band =
      RecordBands(record.primary_frequency_band, "primary frequency band");
  view.secondary_frequency_band =
      RecordBands(record.secondary_frequency_band, "secondary frequency band");
  return view;
}

// A band value that a configuration sync stored: a JSON list of texts, or the
// names joined with ", "; an empty text is null.
ViewBands SyncedBands(std::string_view stored) {
  if (stored.empty()) return std::nullopt;
  // Being valid JSON is not enough, the text must also be a list. A lone 78 parses as a number, so
  // it falls through to the comma split and gives the single band "78".
  if (auto parsed = text::ParseJson(stored); parsed && parsed->is_array()) {
    Bands bands;
    bool texts = true;
    for (const auto& item : parsed->as_array()) {
      if (!item.is_string()) {
        texts = false;
        break;
      }
      bands.push_back(item.as_string());
    }
    if (texts) return bands;
  }
  Bands bands;
  // Splitting at the bare comma and trimming afterwards accepts both "78, 79" and "78,79" as the
  // same two bands.
  for (const std::string& part : text::Split(stored, ",")) bands.emplace_back(text::Trim(part));
  return bands;
}

// The view from the newest value of each key that a sync stored. Every save
// of the wireless category writes such a value too when it writes its key,
// so it is never older than the device's wireless row. A key without one shows the
// row (`record`), and without a row the built-in default of a device
// without settings.
WirelessView ViewOfSyncedValues(const ConfigMap& values, const model::WirelessConfig* record) {
  // Tells three cases apart: a missing key gives no value, a stored text gives that text, and a
  // stored value of another type gives an empty text. The last case still counts as present, so it
  // hides the row instead of falling back to it.
  const auto text_of = [&](std::string_view key) -> std::optional<std::string> {
    const auto found = values.find(key);
    if (found == values.end()) return std::nullopt;
    if (const auto* stored = std::get_if<std::string>(&found->second)) return *stored;
    return std::string();
  };
  WirelessView view;
  // Only a missing key falls back. A synced empty text is kept and shown as empty, even when the
  // row holds a bandwidth.
  view.bandwidth = text_of("bandwidth").value_or(record ? record->bandwidth : "1.4M");
  view.building_chain = text_of("building_chain").value_or(record ? record->building_chain : "");
  const auto hopping = text_of("frequency_hopping");
  // Exactly "true" turns hopping on, any other synced text reads as off. Without a synced value
  // the row's flag is used, and without a row the result is false.
  view.frequency_hopping = hopping ? *hopping == "true" : record && record->frequency_hopping;
  // The two sources need different parsers: a synced text may be comma-joined names, while the
  // row's text must be a JSON list. The fallback applies only when there is neither a synced value
  // nor a row.
  const auto bands_of = [&](std::string_view key, const std::string* recorded,
                            std::string_view what, ViewBands fallback) {
    if (const auto stored = text_of(key)) return SyncedBands(*stored);
    return recorded ? RecordBands(*recorded, what) : fallback;
  };
  // The default here is an empty list, which prints as [], whereas the two cell lists below
  // default to null.
  view.frequency_band = bands_of("frequency_band", record ? &record->frequency_band : nullptr,
                                 "frequency band", Bands{});
  view.primary_frequency_band =
      bands_of("primary_frequency_band", record ? &record->primary_frequency_band : nullptr,
               "primary frequency band", std::nullopt);
  view.secondary_frequency_band =
      bands_of("secondary_frequency_band", record ? &record->secondary_frequency_band : nullptr,
               "secondary frequency band", std::nullopt);
  return view;
}

void AddViewBands(text::JsonObject& object, std::string_view key, const ViewBands& bands) {
  // Null and an empty list must stay distinct in the output, so an absent list leaves before the
  // loop that would print it as [].
  if (!bands) {
    object.AddNull(key);
    return;
  }
  text::JsonArray list;
  for (const std::string& band : *bands) list.Push(band);
  object.Add(key, list);
}

// The keys in sorted order. The exact star types show their two cell lists in
// place of "frequency_band"; a 2.0 mesh board, whose bands are stored per cell
// too, shows all three.
std::string WirelessViewJson(const WirelessView& view, std::string_view board_type) {
  const bool star = IsBoard2_0StarOr2W600(board_type);
  const bool mesh = IsBoard2_0Mesh(board_type);
  text::JsonObject object;
  // The Add calls run in alphabetical order of their keys, so a new key has to be inserted at its
  // sorted place and not appended at the end.
  object.Add("bandwidth", view.bandwidth).Add("building_chain", view.building_chain);
  if (!star) AddViewBands(object, "frequency_band", view.frequency_band);
  object.Add("frequency_hopping", view.frequency_hopping);
  if (star || mesh) {
    AddViewBands(object, "primary_frequency_band", view.primary_frequency_band);
    AddViewBands(object, "secondary_frequency_band", view.secondary_frequency_band);
  }
  return object.str();
}

// The second field of a "^DACS:" reply's first line as a number; absent when
// it is none.
std::optional<std::int64_t> BandwidthAccessState(std::string_view reply) {
  const auto value = ReplyValueAfter(reply, "^DACS:", ReplySpace::kAscii);
  if (!value) return std::nullopt;
  const auto fields = ReplyFields(*value, ReplySpace::kAscii);
  // A reply line such as "^DACS: 0,1" has the fields 0 and 1 and yields 1. With a single field
  // there is no state to read, and the caller then sees an absent value instead of a guess.
  if (fields.size() < 2) return std::nullopt;
  return ParseReplyInteger(fields[1]);
}

void BandwidthLog(std::string_view line) {
  platform::LogLine(std::string("[SetBandwidth] ") += line);
}

// Both bounds are inclusive. A requested range must lie wholly inside one row, since rows are not
// combined to cover a wider one.
struct ChainRange {
  std::int64_t lowest_start;
  std::int64_t highest_end;
  int band;
};

// Tried in order: the first row that holds the range gives its band.
constexpr std::array<ChainRange, 7> kChainRanges = {{
    {24015, 24814, 64},
    {8060, 8259, 65},
    {14200, 15300, 66},
    {17850, 18049, 67},
    {51500, 58499, 69},
    {5660, 6780, 71},
    {5000, 6999, 71},
}};

// The command parts "band,start,end" of a building-chain text, or the refusal.
std::expected<std::vector<std::string>, std::string_view> BuildingChainParts(std::string_view ranges) {
  std::vector<std::string> parts;
  for (const std::string& raw : text::Split(ranges, ",")) {
    const std::string_view item = text::Trim(raw);
    // Blank pieces are skipped, so a trailing comma does no harm. A text made only of commas gives
    // an empty result, which SetBuildingChain refuses itself.
    if (item.empty()) continue;
    const auto bounds = text::Split(item, "-");
    // Each item needs exactly one dash between its two numbers. The first bad item ends the whole
    // call, so no partial list ever reaches the device.
    if (bounds.size() != 2) {
      return std::unexpected("Invalid frequency range format. Expected format: start-end");
    }
    const auto start = text::ParseInt64(text::Trim(bounds[0]));
    if (!start) return std::unexpected("Invalid start frequency");
    const auto end = text::ParseInt64(text::Trim(bounds[1]));
    if (!end) return std::unexpected("Invalid end frequency");
    const ChainRange* row = nullptr;
    for (const ChainRange& candidate : kChainRanges) {
      // Row order matters where rows overlap. 5700-6900 starts inside the 5660 row but ends past
      // 6780, so it moves on to the last row and gets band 71. 24000-24100 starts below 24015 and
      // fits no row, so it is refused.
      if (candidate.lowest_start <= *start && candidate.highest_end >= *end) {
        row = &candidate;
        break;
      }
    }
    if (row == nullptr) return std::unexpected("Frequency range not supported");
    // The band number goes in front of the bounds: 24015-24814 becomes "64,24015,24814".
    parts.push_back(text::Format("%d,%d,%d", row->band, *start, *end));
  }
  return parts;
}

// Marks a failure as the caller's bad input through kInvalid. Device failures in the setters go
// through Fail without that code, which keeps the two kinds apart for whoever maps them to a
// response.
std::unexpected<Error> Refused(std::string_view text) {
  return Fail(std::string(text), ErrorCode::kInvalid);
}

// The mode fields of a "^DSONSCAP:" reply: one number, or two.
const RE2 kOneNumber(R"re(\^DSONSCAP:\s*(\d+)(?:\s|$|\r|\n))re");
// The second number has to be present for a match but is not read: CheckMimoMode passes one output
// argument, so RE2 fills in just the first group.
const RE2 kTwoNumbers(R"re(\^DSONSCAP:\s*(\d+),(\d+))re");

}  // namespace

WirelessService::WirelessService(DeviceCommService& device_comm, ConfigService& config,
                                 const platform::SteadyClock& steady_clock,
                                 WirelessOptions options)
    : device_comm_(device_comm), config_(config), steady_clock_(steady_clock), options_(options) {}

// Runs after the device has accepted a change, so a failed save is logged and not returned. The
// setter then still reports success, while the stored value may lag behind the device. The object
// holds just the keys being changed.
void WirelessService::SaveSetting(const model::Device& device,
                                  const text::Value::Object& values) const {
  if (auto saved = config_.SaveWirelessSetting(device, values); !saved) {
    platform::Log("Failed to save wireless config for device %d: %v", device.id, saved.error());
  }
}

// Only a failed send is an error. A reply without the marker, or with a mode that does not match
// the expected pattern, counts as "not MIMO".
Result<bool> WirelessService::CheckMimoMode(const model::Device& device) const {
  auto reply = device_comm_.SendATCommand(device, "AT^DSONSCAP?");
  if (!reply) return std::unexpected(reply.error());
  const std::string lines = UnwrapQuotedReply(*reply);
  if (!text::Contains(lines, "^DSONSCAP:")) return false;
  std::string first;
  if (IsBoard2_0StarOr2W600(device.board_type)) {
    if (!RE2::PartialMatch(lines, kOneNumber, &first)) return false;
    const auto mode = text::ParseInt64(first);
    // On these boards mode 3 means both features at once: it passes this test and the one in
    // CheckCaMode, so the two answers do not exclude each other.
    return mode && (*mode == 2 || *mode == 3);
  }
  if (!RE2::PartialMatch(lines, kTwoNumbers, &first)) return false;
  // A failed parse compares unequal to 2, so it gives false without a separate check.
  return text::ParseInt64(first) == 2;
}

Result<bool> WirelessService::CheckCaMode(const model::Device& device) const {
  // Other boards are answered without sending anything, so a false here does not prove that the
  // device was asked.
  if (!IsBoard2_0Star(device.board_type)) return false;
  auto reply = device_comm_.SendATCommand(device, "AT^DSONSCAP?");
  if (!reply) return std::unexpected(reply.error());
  const std::string lines = UnwrapQuotedReply(*reply);
  if (!text::Contains(lines, "^DSONSCAP:")) return false;
  std::string first;
  if (!RE2::PartialMatch(lines, kOneNumber, &first)) return false;
  const auto mode = text::ParseInt64(first);
  return mode && (*mode == 1 || *mode == 3);
}

Result<std::string> WirelessService::GetWirelessConfig(const model::Device& device) const {
  auto config = config_.GetDeviceConfigs(device, "wireless");
  if (!config) return Fail("Failed to get wireless config");
  WirelessView view;
  // The type held by the result selects the path: a typed record is shown directly, while a map of
  // synced values needs the stored row to fill its gaps.
  if (const auto* record = std::get_if<model::WirelessConfig>(&*config)) {
    view = ViewOfRecord(*record);
  } else if (const auto* values = std::get_if<ConfigMap>(&*config);
             values && !IsBoardFPGA(device.board_type)) {
    auto stored = config_.GetStoredWirelessConfig(device.id);
    // The lookup has two layers. An outer error fails the request, but an empty inner value just
    // means that no row exists, and it is passed on as a null pointer so that the built-in
    // defaults apply.
    if (!stored) return Fail("Failed to get wireless config");
    view = ViewOfSyncedValues(*values, *stored ? &**stored : nullptr);
  } else {
    // An FPGA board's wireless settings are another set, shown by the
    // configuration routes.
    return Fail("Invalid config type");
  }
  return WirelessViewJson(view, device.board_type);
}

// Boards outside the 2.0 star and mesh families get one command with one bitmap. For the others
// the current mode decides whether one bitmap or one per cell is sent, and it later also decides
// which keys are stored.
Result<> WirelessService::SetFrequencyBand(const model::Device& device,
                                           const FrequencyBandSetting& setting) const {
  const std::string& board_type = device.board_type;
  const bool secondary = setting.type == "secondary";
  std::string command;
  bool ca = false;
  if (!Contains2_0StarOr2_0Mesh(board_type)) {
    // The bitmap is written as at least two hex digits, so a value of 5 is sent as 05.
    command = text::Format("AT^DAOCNDI=%02X", BandBitmap(setting.bands, BandColumn::k1_0));
  } else {
    const bool star = Contains2_0Star(board_type);
    const BandColumn column = star ? BandColumn::kStar2_0 : BandColumn::kMesh2_0;
    const unsigned bitmap = BandBitmap(setting.bands, column);
    bool mimo = false;
    if (auto probed = CheckMimoMode(device)) {
      mimo = *probed;
    } else {
      // A failed mode query does not stop the change. The mode stays false, and the command is
      // built as if that mode were off.
      platform::PrintLine(platform::CutLongLine(
          text::Format("Warning: Failed to check MIMO mode: %v", probed.error())));
    }
    if (star) {
      // Asked on star boards only. On mesh boards the flag stays false, so they take the non-CA
      // branch when the bands are stored.
      if (auto probed = CheckCaMode(device)) {
        ca = *probed;
      } else {
        platform::PrintLine(platform::CutLongLine(
            text::Format("Warning: Failed to check CA mode: %v", probed.error())));
      }
    }
    unsigned primary = bitmap;
    unsigned second = bitmap;
    if (star && ca) {
      // With CA on, a cell's own list wins. Next comes the general list, if the setting's type
      // names that cell. Otherwise 0 marks the cell as not given.
      primary = !setting.primary_bands.empty() ? BandBitmap(setting.primary_bands, column)
                : setting.type == "primary"    ? bitmap
                                               : 0;
      second = !setting.secondary_bands.empty() ? BandBitmap(setting.secondary_bands, column)
               : secondary                      ? bitmap
                                                : 0;
      // The order matters, because the second cell falls back to the primary value, which must be
      // settled first. With primary bands of bitmap 1 and nothing for the secondary cell, both
      // cells get 1. With type "secondary" and a general bitmap of 4, the primary is filled from
      // the general list, and both get 4.
      if (primary == 0) primary = bitmap;
      if (second == 0) second = primary;
    }
    if (!star && mimo) {
      // This form carries a single bitmap of four hex digits and then switches the radio off and
      // on with +CFUN. Star boards, and mesh boards without MIMO, use the two-cell command
      // instead.
      command = text::Format("AT^DAOCNDI=%04X;+CFUN=0;+CFUN=1", bitmap);
    } else {
      command = TwoCellBandCommand(primary, second);
    }
  }

  auto reply = device_comm_.SendATCommand(device, command);
  if (!reply) return Fail("Failed to send AT command");
  // A send can succeed while the device turns the command down, so the reply text has to be
  // checked as well.
  if (ReportsWirelessRefusal(*reply)) return Fail("Failed to set frequency band");

  // Stored only once the device has taken the bands.
  text::Value::Object values;
  // With CA on, only the cells that the caller named are stored. A cell that merely received a
  // fallback bitmap above gets no entry of its own.
  if (ca) {
    if (!setting.primary_bands.empty()) {
      values.emplace("primary_frequency_band", BandValue(setting.primary_bands));
    } else if (setting.type == "primary") {
      values.emplace("primary_frequency_band", BandValue(setting.bands));
    }
    if (!setting.secondary_bands.empty()) {
      values.emplace("secondary_frequency_band", BandValue(setting.secondary_bands));
    } else if (secondary) {
      values.emplace("secondary_frequency_band", BandValue(setting.bands));
    }
  } else if (IsBoard2_0StarOr2W600(board_type) || IsBoard2_0Mesh(board_type)) {
    // These are the same board tests that WirelessViewJson uses, so the bands land under a key
    // that the view shows for that board. Any type other than "secondary" is stored as primary.
    values.emplace(secondary ? "secondary_frequency_band" : "primary_frequency_band",
                   BandValue(setting.bands));
  } else {
    values.emplace("frequency_band", BandValue(setting.bands));
  }
  // With CA on, a setting that names neither cell leaves nothing to store.
  if (!values.empty()) SaveSetting(device, values);
  return {};
}

Result<> WirelessService::SetBandwidth(const model::Device& device, std::string_view label) const {
  // The label and board are checked before anything is sent, so a refused request leaves the
  // device untouched. The numeric code goes into the commands, while the label is what gets stored
  // at the end.
  const auto code = BandwidthCode(label, BandwidthLabels::kDeviceRoutes);
  if (!code) return Refused("Invalid bandwidth value");
  const std::string& board_type = device.board_type;
  if (!Contains2_0(board_type)) {
    return Refused("Bandwidth setting is only supported for 2.0 devices");
  }

  BandwidthLog("===== 客户端设置频宽流程开始 =====");
  BandwidthLog(text::Format("目标频宽: %s (bandwidthValue=%d)", label, *code));
  BandwidthLog("步骤1: 查询当前CA/MIMO模式状态");
  auto mode_reply = device_comm_.SendATCommand(device, "AT^DSONSCAP?");
  // Unlike in SetFrequencyBand, a failed mode query ends the call here, because the mode decides
  // whether one cell or two must be set.
  if (!mode_reply) {
    BandwidthLog(text::Format("查询CA模式状态失败: %v", mode_reply.error()));
    // By text: a send refused with kInvalid (a bad stored address) is the device's failure (500).
    return Fail(text::Format("查询CA模式状态失败: %v", mode_reply.error()));
  }
  BandwidthLog(text::Format("CA模式查询响应: %s", *mode_reply));
  // Stays false when the reply has no mode value, and on star boards also when that value is no
  // number. The single-command path is then taken.
  bool ca = false;
  if (const auto value = JoinedReplyValueAfter(UnwrapQuotedReply(*mode_reply), "^DSONSCAP:")) {
    if (Contains2_0AndStarAnyCase(board_type)) {
      const CarrierMode mode = ReadCarrierMode(*value, ModeReading::kOneNumber);
      if (mode.number) {
        ca = mode.ca;
        BandwidthLog(text::Format(ca          ? "设备当前处于CA模式 (mode=%d)"
                                  : mode.mimo ? "设备当前处于MIMO模式 (mode=%d)"
                                              : "设备当前处于单通道模式 (mode=%d)",
                                  *mode.number));
      }
    } else {
      const CarrierMode mode = ReadCarrierMode(*value, ModeReading::kFirstField);
      ca = mode.ca;
      if (ca) {
        BandwidthLog("设备当前处于CA模式");
      } else if (mode.mimo) {
        BandwidthLog("设备当前处于MIMO模式");
      } else {
        BandwidthLog(text::Format("设备当前处于单通道模式 (ca_enable=%s)", mode.first_field));
      }
    }
  }

  BandwidthLog("步骤3: 查询接入状态");
  auto access_reply = device_comm_.SendATCommand(device, "AT^DACS?");
  if (!access_reply) {
    // By text: a send refused with kInvalid is the device's failure (500), not a refused request.
    return Fail(text::Format("Failed to query access state: %v", access_reply.error()));
  }
  const auto read_state = BandwidthAccessState(UnwrapQuotedReply(*access_reply));
  // An unreadable state counts as 0, the same as not attached, so the commands for a detached
  // device are used.
  const std::int64_t state = read_state.value_or(0);
  if (read_state) BandwidthLog(text::Format("解析接入状态成功: state=%d", state));
  const bool attached = state == 1;
  BandwidthLog(text::Format("接入状态判断: state=%d, useDRPC=%v", state, attached));

  // Sends one setting command; a send failure, or a reply that refuses it,
  // fails with `failure` and ends the sequence.
  const auto send = [&](const std::string& command, std::string_view failure) -> Result<> {
    auto reply = device_comm_.SendATCommand(device, command);
    // By text: a send refused with kInvalid is the device's failure (500), not a refused request.
    if (!reply) return Fail(text::Format(failure, reply.error()));
    // The device's own reply takes the place of the error in the message, so the caller can see
    // why the command was refused.
    if (ReportsWirelessRefusal(*reply)) return Fail(text::Format(failure, *reply));
    return {};
  };
  const bool exact_star = IsBoard2_0StarOr2W600(board_type);
  if (ca) {
    BandwidthLog(text::Format("准备设置CA模式双通道频宽: 带宽=%d", *code));
    // Affects the wording of the log lines only. The commands themselves come from
    // TwoCellBandwidthCommands.
    const bool star_lines = attached ? exact_star : Contains2_0AndStarAnyCase(board_type);
    const CellCommands commands = TwoCellBandwidthCommands(*code, attached, exact_star, true);
    BandwidthLog(text::Format(star_lines ? "board_2.0_star CA模式：发送主小区命令: %s"
                                         : "发送主小区命令: %s",
                              commands.primary));
    // The primary cell must accept its command before the secondary one is sent. If the secondary
    // fails, the call returns with the primary already changed and nothing stored.
    if (auto sent = send(commands.primary, "设置主小区频宽失败: %v"); !sent) return sent;
    if (commands.pause) {
      BandwidthLog("CA模式：等待1秒后发送辅小区命令...");
      // The length of the wait comes from options_.cell_pause, not from the log text above.
      PauseBetweenCellCommands(steady_clock_, options_.cell_pause);
    }
    BandwidthLog(text::Format(star_lines ? "board_2.0_star CA模式：发送辅小区命令: %s"
                                         : "发送辅小区命令: %s",
                              commands.secondary));
    if (auto sent = send(commands.secondary, "设置辅小区频宽失败: %v"); !sent) return sent;
  } else {
    BandwidthLog(text::Format("准备设置单通道/MIMO模式频宽: 带宽=%d", *code));
    std::string command;
    if (attached && exact_star) {
      command = text::Format("AT^DRPC=,%d,,0", *code);
      BandwidthLog(text::Format("board_2.0_star MIMO模式：发送命令: %s", command));
    } else {
      // An attached device takes the short form, so code 3 gives "AT^DRPC=,3". Otherwise the
      // command also switches the radio off and on: "AT^DRPS=,3,;+CFUN=0;+CFUN=1".
      command = text::Format(attached ? "AT^DRPC=,%d" : "AT^DRPS=,%d,;+CFUN=0;+CFUN=1", *code);
      BandwidthLog(text::Format("发送单通道命令: %s", command));
    }
    if (auto sent = send(command, "设置频宽失败: %v"); !sent) return sent;
  }

  SaveSetting(device, {{"bandwidth", text::Value(std::string(label))}});
  return {};
}

Result<> WirelessService::SetBuildingChain(const model::Device& device,
                                           std::string_view frequency_point) const {
  if (frequency_point.empty()) return Refused("Frequency point cannot be empty");
  auto parts = BuildingChainParts(frequency_point);
  if (!parts) return Refused(parts.error());
  // A text such as "," passes the first check but yields no parts, and without this test the
  // command would be sent with nothing after the equals sign.
  if (parts->empty()) return Refused("No valid frequency ranges provided");

  // All parts join into one flat list: "24015-24100,5000-5600" is sent as
  // "AT^DSONSBR=64,24015,24100,71,5000,5600".
  const std::string command = "AT^DSONSBR=" + text::Join(*parts, ",");
  auto reply = device_comm_.SendATCommand(device, command);
  if (!reply) return Fail("Failed to send AT command");
  if (ReportsWirelessRefusal(*reply)) return Fail("Failed to set building chain");
  // Stores the caller's text and not the command parts, so the view shows the ranges as they were
  // entered, without band numbers.
  SaveSetting(device, {{"building_chain", text::Value(std::string(frequency_point))}});
  return {};
}

Result<> WirelessService::SetFrequencyHopping(const model::Device& device, bool enabled) const {
  const std::string_view command = enabled ? "AT^DFHC=1" : "AT^DFHC=0";
  if (Contains1_0AndStarAnyCase(device.board_type)) {
    // A send counts when it went through and the device took it.
    const FlightModeOutcome wrap =
        device_comm_.SendInFlightMode(device, command, {.refused = ReportsWirelessRefusal});
    // This has to be tested first, because the command and exit results are dereferenced below
    // without a check that they hold a value.
    if (!wrap.off) return Fail("Failed to enter flight mode");
    // The radio went back on whatever became of the hopping command.
    if (!*wrap.command) {
      // When both steps fail, the hopping failure is the one returned, and the failed return from
      // flight mode is left to the log.
      if (!*wrap.on) {
        platform::Log("Failed to exit flight mode on device %d after a failed hopping command: %v",
                      device.id, wrap.on->error());
      }
      return Fail("Failed to set frequency hopping");
    }
    // The device has taken the hopping command here, but the call still fails and stores nothing
    // because the radio did not come back.
    if (!*wrap.on) return Fail("Failed to exit flight mode");
  } else if (auto reply = device_comm_.SendATCommand(device, command);
             !reply || ReportsWirelessRefusal(*reply)) {
    return Fail("Failed to set frequency hopping");
  }
  // Both branches arrive here only after the command was accepted, so the stored flag follows the
  // device.
  SaveSetting(device, {{"frequency_hopping", text::Value(enabled)}});
  return {};
}

}  // namespace velmora::service
