#include "internal/handler/device_handler.h"

#include <re2/re2.h>

#include <array>
#include <chrono>
#include <expected>
#include <optional>
#include <thread>
#include <utility>
#include <variant>

#include "internal/handler/device_handler_rules.h"
#include "internal/platform/log.h"
#include "internal/service/devicecomm/at_reply.h"
#include "internal/service/devicecomm/board_type.h"
#include "internal/text/format.h"
#include "internal/text/json.h"

namespace velmora::handler {
namespace {

// Request bodies of the wireless routes.
struct FrequencyBandRequest {
  std::vector<std::string> bands = {};
  std::string type = {};
  std::vector<std::string> primary_bands = {};
  std::vector<std::string> secondary_bands = {};
};

struct BandwidthRequest {
  std::string bandwidth = {};
};

struct BuildingChainRequest {
  std::string frequency_point = {};
};

struct FrequencyHoppingRequest {
  bool enabled = false;
};

}  // namespace
}  // namespace velmora::handler

namespace velmora::model {

template <>
struct Schema<handler::FrequencyBandRequest> {
  using R = handler::FrequencyBandRequest;
  static constexpr std::string_view kTable = "";  // JSON only
  static constexpr std::string_view kRecord = "FrequencyBandRequest";
  static constexpr auto kFields = std::to_array<Field<R>>({
      {&R::bands, "", "bands", "json"},
      {&R::type, "", "type", "text"},
      {&R::primary_bands, "", "primary_bands", "json"},
      {&R::secondary_bands, "", "secondary_bands", "json"},
  });
};

template <>
struct Schema<handler::BandwidthRequest> {
  using R = handler::BandwidthRequest;
  static constexpr std::string_view kTable = "";  // JSON only
  static constexpr std::string_view kRecord = "BandwidthRequest";
  static constexpr auto kFields = std::to_array<Field<R>>({
      {&R::bandwidth, "", "bandwidth", "text"},
  });
};

template <>
struct Schema<handler::BuildingChainRequest> {
  using R = handler::BuildingChainRequest;
  static constexpr std::string_view kTable = "";  // JSON only
  static constexpr std::string_view kRecord = "BuildingChainRequest";
  static constexpr auto kFields = std::to_array<Field<R>>({
      {&R::frequency_point, "", "frequencyPoint", "text"},
  });
};

template <>
struct Schema<handler::FrequencyHoppingRequest> {
  using R = handler::FrequencyHoppingRequest;
  static constexpr std::string_view kTable = "";  // JSON only
  static constexpr std::string_view kRecord = "FrequencyHoppingRequest";
  static constexpr auto kFields = std::to_array<Field<R>>({
      {&R::enabled, "", "enabled", "numeric"},
  });
};

}  // namespace velmora::model

namespace velmora::handler {
namespace {

using Bands = std::vector<std::string>;
// A band list of the view; absent is the JSON null.
using ViewBands = std::optional<Bands>;

// A setting command the device refused: the key route's test, and any
// "ERROR" anywhere in the reply ("+CME ERROR: n" included).
bool WirelessReplyRefused(std::string_view reply) {
  return text::Contains(reply, "ERROR") || ReportsDeviceError(reply);
}

enum class BandColumn { kStar2_0, kMesh2_0, k1_0 };

struct BandBit {
  std::string_view name;
  unsigned star_2_0;
  unsigned mesh_2_0;
  unsigned family_1_0;
};

constexpr std::array<BandBit, 4> kBandBits = {{
    {"1.4G", 0x0004, 0x0004, 0x04},
    {"600M", 0x0002, 0x0400, 0},
    {"2.4G", 0, 0, 0x08},
    {"800M", 0, 0, 0x01},
}};

unsigned BandBitmap(const Bands& bands, BandColumn column) {
  unsigned bitmap = 0;
  for (const std::string& band : bands) {
    for (const BandBit& bit : kBandBits) {
      if (bit.name != band) continue;
      bitmap |= column == BandColumn::kStar2_0   ? bit.star_2_0
                : column == BandColumn::kMesh2_0 ? bit.mesh_2_0
                                                 : bit.family_1_0;
    }
  }
  return bitmap;
}

text::Value BandValue(const Bands& bands) {
  text::Value::Array items;
  for (const std::string& band : bands) items.emplace_back(band);
  return text::Value(std::move(items));
}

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
  if (stored.empty()) return std::nullopt;
  auto parsed = text::ParseJson(stored);
  if (!parsed) {
    platform::PrintLine(text::Format("Failed to parse %s: %v", what, parsed.error()));
    return std::nullopt;
  }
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
  for (const std::string& part : text::Split(stored, ",")) bands.emplace_back(text::Trim(part));
  return bands;
}

// The view from the values a sync stored; a key they lack keeps the built-in
// default of a device without settings.
WirelessView ViewOfSyncedValues(const service::ConfigMap& values) {
  const auto text_of = [&](std::string_view key) -> std::optional<std::string> {
    const auto found = values.find(key);
    if (found == values.end()) return std::nullopt;
    if (const auto* stored = std::get_if<std::string>(&found->second)) return *stored;
    return std::string();
  };
  WirelessView view;
  view.bandwidth = text_of("bandwidth").value_or("1.4M");
  view.building_chain = text_of("building_chain").value_or("");
  view.frequency_hopping = text_of("frequency_hopping").value_or("") == "true";
  const auto bands_of = [&](std::string_view key, ViewBands fallback) {
    const auto stored = text_of(key);
    return stored ? SyncedBands(*stored) : fallback;
  };
  view.frequency_band = bands_of("frequency_band", Bands{});
  view.primary_frequency_band = bands_of("primary_frequency_band", std::nullopt);
  view.secondary_frequency_band = bands_of("secondary_frequency_band", std::nullopt);
  return view;
}

void AddViewBands(text::JsonObject& object, std::string_view key, const ViewBands& bands) {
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
  const bool star = service::IsExact2_0StarType(board_type);
  const bool mesh = service::IsExact2_0MeshType(board_type);
  text::JsonObject object;
  object.Add("bandwidth", view.bandwidth).Add("building_chain", view.building_chain);
  if (!star) AddViewBands(object, "frequency_band", view.frequency_band);
  object.Add("frequency_hopping", view.frequency_hopping);
  if (star || mesh) {
    AddViewBands(object, "primary_frequency_band", view.primary_frequency_band);
    AddViewBands(object, "secondary_frequency_band", view.secondary_frequency_band);
  }
  return object.str();
}

std::string CutAtReplyOK(std::string_view value) {
  const auto ok = value.find("OK");
  return std::string(ok == std::string_view::npos ? value : value.substr(0, ok));
}

// The value of a "^DSONSCAP:" reply: trimmed, without line breaks, cut at "OK".
std::optional<std::string> BandwidthModeValue(std::string_view reply) {
  auto rest = service::TextAfterMarker(reply, "^DSONSCAP:");
  if (!rest) return std::nullopt;
  std::string value(text::Trim(*rest));
  value = text::ReplaceAll(text::ReplaceAll(value, "\r", ""), "\n", "");
  return std::string(text::Trim(CutAtReplyOK(value)));
}

// The second field of a "^DACS:" reply as a number; absent when it is none.
std::optional<std::int64_t> BandwidthAccessState(std::string_view reply) {
  auto rest = service::TextAfterMarker(reply, "^DACS:");
  if (!rest) return std::nullopt;
  std::string_view value = text::Trim(*rest);
  if (const auto cr = value.find('\r'); cr != std::string_view::npos) value = value.substr(0, cr);
  if (const auto lf = value.find('\n'); lf != std::string_view::npos) value = value.substr(0, lf);
  const std::string cut = CutAtReplyOK(value);
  const auto fields = text::Split(text::Trim(cut), ",");
  if (fields.size() < 2) return std::nullopt;
  return service::ParseReplyInteger(text::Trim(fields[1]));
}

struct BandwidthLabel {
  std::string_view label;
  int code;
};

constexpr std::array<BandwidthLabel, 5> kBandwidthLabels = {{
    {"1.4M", 0}, {"3M", 1}, {"5M", 2}, {"10M", 3}, {"20M", 5},
}};

void BandwidthLog(std::string_view line) {
  platform::LogLine(std::string("[SetBandwidth] ") += line);
}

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
    if (item.empty()) continue;
    const auto bounds = text::Split(item, "-");
    if (bounds.size() != 2) {
      return std::unexpected("Invalid frequency range format. Expected format: start-end");
    }
    const auto start = text::ParseInt64(text::Trim(bounds[0]));
    if (!start) return std::unexpected("Invalid start frequency");
    const auto end = text::ParseInt64(text::Trim(bounds[1]));
    if (!end) return std::unexpected("Invalid end frequency");
    const ChainRange* row = nullptr;
    for (const ChainRange& candidate : kChainRanges) {
      if (candidate.lowest_start <= *start && candidate.highest_end >= *end) {
        row = &candidate;
        break;
      }
    }
    if (row == nullptr) return std::unexpected("Frequency range not supported");
    parts.push_back(text::Format("%d,%d,%d", row->band, *start, *end));
  }
  return parts;
}

}  // namespace

void DeviceHandler::SaveWirelessSetting(std::uint64_t device_id,
                                        const text::Value::Object& values) const {
  if (auto saved = config_service_->SaveDeviceConfigs(device_id, "wireless", values,
                                                        service::BandLists::kTextLists);
      !saved) {
    platform::Log("Failed to save wireless config for device %d: %v", device_id, saved.error());
  }
}

Result<bool> DeviceHandler::CheckMimoMode(std::uint64_t device_id) const {
  auto device = device_service_.GetDeviceByID(device_id);
  if (!device) return std::unexpected(device.error());
  auto reply = device_comm_service_.SendATCommand(device_id, "AT^DSONSCAP?");
  if (!reply) return std::unexpected(reply.error());
  const std::string lines = service::UnwrapQuotedReply(*reply);
  if (!text::Contains(lines, "^DSONSCAP:")) return false;
  static const RE2 kOneNumber(R"re(\^DSONSCAP:\s*(\d+)(?:\s|$|\r|\n))re");
  static const RE2 kTwoNumbers(R"re(\^DSONSCAP:\s*(\d+),(\d+))re");
  std::string first;
  if (service::IsExact2_0StarType(device->board_type)) {
    if (!RE2::PartialMatch(lines, kOneNumber, &first)) return false;
    const auto mode = text::ParseInt64(first);
    return mode && (*mode == 2 || *mode == 3);
  }
  if (!RE2::PartialMatch(lines, kTwoNumbers, &first)) return false;
  return text::ParseInt64(first) == 2;
}

Result<bool> DeviceHandler::CheckCaMode(std::uint64_t device_id) const {
  auto device = device_service_.GetDeviceByID(device_id);
  if (!device) return std::unexpected(device.error());
  if (!service::IsCACapableStar(device->board_type)) return false;
  auto reply = device_comm_service_.SendATCommand(device_id, "AT^DSONSCAP?");
  if (!reply) return std::unexpected(reply.error());
  const std::string lines = service::UnwrapQuotedReply(*reply);
  if (!text::Contains(lines, "^DSONSCAP:")) return false;
  static const RE2 kOneNumber(R"re(\^DSONSCAP:\s*(\d+)(?:\s|$|\r|\n))re");
  std::string first;
  if (!RE2::PartialMatch(lines, kOneNumber, &first)) return false;
  const auto mode = text::ParseInt64(first);
  return mode && (*mode == 1 || *mode == 3);
}

http::Response DeviceHandler::GetWirelessConfig(const http::Request& request) const {
  const auto id = DeviceID(request);
  if (!id) return InvalidDeviceID();
  const auto device = FindDevice(*id);
  if (!device) return DeviceNotFound();

  auto config = config_service_->GetDeviceConfigs(device->id, "wireless");
  if (!config) return http::JsonError(500, "Failed to get wireless config");
  WirelessView view;
  if (const auto* record = std::get_if<model::WirelessConfig>(&*config)) {
    view = ViewOfRecord(*record);
  } else if (const auto* values = std::get_if<service::ConfigMap>(&*config);
             values && !service::IsFPGADevice(device->board_type)) {
    view = ViewOfSyncedValues(*values);
  } else {
    // An FPGA board's wireless settings are another set, shown by the
    // configuration routes.
    return http::JsonError(500, "Invalid config type");
  }
  return http::Json(200, text::JsonObject()
                             .AddRaw("config", WirelessViewJson(view, device->board_type))
                             .str());
}

http::Response DeviceHandler::SetFrequencyBand(const http::Request& request) const {
  const auto id = DeviceID(request);
  if (!id) return InvalidDeviceID();
  const auto device = FindDevice(*id);
  if (!device) return DeviceNotFound();
  FrequencyBandRequest body;
  if (BindBody(request.body, body)) return http::JsonError(400, "Invalid request body");

  const std::string& board_type = device->board_type;
  const bool secondary = body.type == "secondary";
  std::string command;
  bool ca = false;
  if (!service::IsBand2_0Family(board_type)) {
    command = text::Format("AT^DAOCNDI=%02X", BandBitmap(body.bands, BandColumn::k1_0));
  } else {
    const bool star = service::IsBand2_0StarBoard(board_type);
    const BandColumn column = star ? BandColumn::kStar2_0 : BandColumn::kMesh2_0;
    const unsigned bitmap = BandBitmap(body.bands, column);
    bool mimo = false;
    if (auto probed = CheckMimoMode(device->id)) {
      mimo = *probed;
    } else {
      platform::PrintLine(text::Format("Warning: Failed to check MIMO mode: %v", probed.error()));
    }
    if (star) {
      if (auto probed = CheckCaMode(device->id)) {
        ca = *probed;
      } else {
        platform::PrintLine(text::Format("Warning: Failed to check CA mode: %v", probed.error()));
      }
    }
    unsigned primary = bitmap;
    unsigned second = bitmap;
    if (star && ca) {
      primary = !body.primary_bands.empty() ? BandBitmap(body.primary_bands, column)
                : body.type == "primary"    ? bitmap
                                            : 0;
      second = !body.secondary_bands.empty() ? BandBitmap(body.secondary_bands, column)
               : secondary                   ? bitmap
                                             : 0;
      if (primary == 0) primary = bitmap;
      if (second == 0) second = primary;
    }
    if (!star && mimo) {
      command = text::Format("AT^DAOCNDI=%04X;+CFUN=0;+CFUN=1", bitmap);
    } else {
      command = text::Format("AT^DAOCNDI=%04X,%04X;+CFUN=0;+CFUN=1", primary, second);
    }
  }

  auto reply = device_comm_service_.SendATCommand(device->id, command);
  if (!reply) return http::JsonError(500, "Failed to send AT command");
  if (WirelessReplyRefused(*reply)) return http::JsonError(500, "Failed to set frequency band");

  // Stored only once the device has taken the bands.
  text::Value::Object values;
  if (ca) {
    if (!body.primary_bands.empty()) {
      values.emplace("primary_frequency_band", BandValue(body.primary_bands));
    } else if (body.type == "primary") {
      values.emplace("primary_frequency_band", BandValue(body.bands));
    }
    if (!body.secondary_bands.empty()) {
      values.emplace("secondary_frequency_band", BandValue(body.secondary_bands));
    } else if (secondary) {
      values.emplace("secondary_frequency_band", BandValue(body.bands));
    }
  } else if (service::IsExact2_0StarType(board_type) || service::IsExact2_0MeshType(board_type)) {
    values.emplace(secondary ? "secondary_frequency_band" : "primary_frequency_band",
                   BandValue(body.bands));
  } else {
    values.emplace("frequency_band", BandValue(body.bands));
  }
  if (!values.empty()) SaveWirelessSetting(device->id, values);
  return DeviceMessage("Frequency band set successfully");
}

http::Response DeviceHandler::SetBandwidth(const http::Request& request) const {
  const auto id = DeviceID(request);
  if (!id) return InvalidDeviceID();
  const auto device = FindDevice(*id);
  if (!device) return DeviceNotFound();
  BandwidthRequest body;
  if (BindBody(request.body, body)) return http::JsonError(400, "Invalid request body");
  const BandwidthLabel* label = nullptr;
  for (const BandwidthLabel& entry : kBandwidthLabels) {
    if (entry.label == body.bandwidth) label = &entry;
  }
  if (label == nullptr) return http::JsonError(400, "Invalid bandwidth value");
  const std::string& board_type = device->board_type;
  if (!service::Is2_0Device(board_type)) {
    return http::JsonError(400, "Bandwidth setting is only supported for 2.0 devices");
  }
  const int code = label->code;

  BandwidthLog("===== 客户端设置频宽流程开始 =====");
  BandwidthLog(text::Format("目标频宽: %s (bandwidthValue=%d)", label->label, code));
  BandwidthLog("步骤1: 查询当前CA/MIMO模式状态");
  auto mode_reply = device_comm_service_.SendATCommand(device->id, "AT^DSONSCAP?");
  if (!mode_reply) {
    BandwidthLog(text::Format("查询CA模式状态失败: %v", mode_reply.error()));
    return http::JsonError(500, text::Format("查询CA模式状态失败: %v", mode_reply.error()));
  }
  BandwidthLog(text::Format("CA模式查询响应: %s", *mode_reply));
  bool ca = false;
  if (const auto value = BandwidthModeValue(service::UnwrapQuotedReply(*mode_reply))) {
    if (service::Is2_0StarAnyCaseDevice(board_type)) {
      if (const auto mode = text::ParseInt64(*value)) {
        ca = *mode == 1 || *mode == 3;
        BandwidthLog(text::Format(ca           ? "设备当前处于CA模式 (mode=%d)"
                                  : *mode == 2 ? "设备当前处于MIMO模式 (mode=%d)"
                                               : "设备当前处于单通道模式 (mode=%d)",
                                  *mode));
      }
    } else {
      const std::string first(text::Trim(text::Split(*value, ",")[0]));
      ca = first == "1";
      if (ca) {
        BandwidthLog("设备当前处于CA模式");
      } else if (first == "2") {
        BandwidthLog("设备当前处于MIMO模式");
      } else {
        BandwidthLog(text::Format("设备当前处于单通道模式 (ca_enable=%s)", first));
      }
    }
  }

  BandwidthLog("步骤3: 查询接入状态");
  auto access_reply = device_comm_service_.SendATCommand(device->id, "AT^DACS?");
  if (!access_reply) {
    return http::JsonError(500,
                           text::Format("Failed to query access state: %v", access_reply.error()));
  }
  const auto read_state = BandwidthAccessState(service::UnwrapQuotedReply(*access_reply));
  const std::int64_t state = read_state.value_or(0);
  if (read_state) BandwidthLog(text::Format("解析接入状态成功: state=%d", state));
  const bool attached = state == 1;
  BandwidthLog(text::Format("接入状态判断: state=%d, useDRPC=%v", state, attached));

  // Sends one setting command; the refusal's reply, or a send failure, is
  // answered with `failure` and ends the sequence.
  const auto send = [&](const std::string& command,
                        std::string_view failure) -> std::optional<http::Response> {
    auto reply = device_comm_service_.SendATCommand(device->id, command);
    if (!reply) return http::JsonError(500, text::Format(failure, reply.error()));
    if (WirelessReplyRefused(*reply)) return http::JsonError(500, text::Format(failure, *reply));
    return std::nullopt;
  };
  const bool exact_star = service::IsExact2_0StarType(board_type);
  if (ca) {
    BandwidthLog(text::Format("准备设置CA模式双通道频宽: 带宽=%d", code));
    const bool star_lines = attached ? exact_star : service::Is2_0StarAnyCaseDevice(board_type);
    std::string primary;
    std::string second;
    if (attached) {
      primary = text::Format(exact_star ? "AT^DRPC=,%d,,0" : "AT^DRPC=,%d,0", code);
      second = text::Format(exact_star ? "AT^DRPC=,%d,,1" : "AT^DRPC=,%d,1", code);
    } else {
      primary = text::Format("AT^DRPS=,%d,,0;+CFUN=0;+CFUN=1", code);
      second = text::Format("AT^DRPS=,%d,,1;+CFUN=0;+CFUN=1", code);
    }
    BandwidthLog(text::Format(star_lines ? "board_2.0_star CA模式：发送主小区命令: %s"
                                         : "发送主小区命令: %s",
                              primary));
    if (auto failed = send(primary, "设置主小区频宽失败: %v")) return *failed;
    if (attached) {
      BandwidthLog("CA模式：等待1秒后发送辅小区命令...");
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    BandwidthLog(text::Format(star_lines ? "board_2.0_star CA模式：发送辅小区命令: %s"
                                         : "发送辅小区命令: %s",
                              second));
    if (auto failed = send(second, "设置辅小区频宽失败: %v")) return *failed;
  } else {
    BandwidthLog(text::Format("准备设置单通道/MIMO模式频宽: 带宽=%d", code));
    std::string command;
    if (attached && exact_star) {
      command = text::Format("AT^DRPC=,%d,,0", code);
      BandwidthLog(text::Format("board_2.0_star MIMO模式：发送命令: %s", command));
    } else {
      command = text::Format(attached ? "AT^DRPC=,%d" : "AT^DRPS=,%d,;+CFUN=0;+CFUN=1", code);
      BandwidthLog(text::Format("发送单通道命令: %s", command));
    }
    if (auto failed = send(command, "设置频宽失败: %v")) return *failed;
  }

  SaveWirelessSetting(device->id, {{"bandwidth", text::Value(body.bandwidth)}});
  return DeviceMessage("Bandwidth set successfully");
}

http::Response DeviceHandler::SetBuildingChain(const http::Request& request) const {
  const auto id = DeviceID(request);
  if (!id) return InvalidDeviceID();
  const auto device = FindDevice(*id);
  if (!device) return DeviceNotFound();
  BuildingChainRequest body;
  if (BindBody(request.body, body)) return http::JsonError(400, "Invalid request body");
  if (body.frequency_point.empty()) return http::JsonError(400, "Frequency point cannot be empty");
  auto parts = BuildingChainParts(body.frequency_point);
  if (!parts) return http::JsonError(400, parts.error());
  if (parts->empty()) return http::JsonError(400, "No valid frequency ranges provided");

  const std::string command = "AT^DSONSBR=" + text::Join(*parts, ",");
  auto reply = device_comm_service_.SendATCommand(device->id, command);
  if (!reply) return http::JsonError(500, "Failed to send AT command");
  if (WirelessReplyRefused(*reply)) return http::JsonError(500, "Failed to set building chain");
  SaveWirelessSetting(device->id, {{"building_chain", text::Value(body.frequency_point)}});
  return DeviceMessage("Building chain set successfully");
}

http::Response DeviceHandler::SetFrequencyHopping(const http::Request& request) const {
  const auto id = DeviceID(request);
  if (!id) return InvalidDeviceID();
  const auto device = FindDevice(*id);
  if (!device) return DeviceNotFound();
  FrequencyHoppingRequest body;
  if (BindBody(request.body, body)) return http::JsonError(400, "Invalid request body");

  const std::string_view command = body.enabled ? "AT^DFHC=1" : "AT^DFHC=0";
  // Whether a send went through and the device took it.
  const auto accepted = [&](std::string_view text) -> Result<std::string> {
    auto reply = device_comm_service_.SendATCommand(device->id, text);
    if (!reply) return std::unexpected(reply.error());
    if (WirelessReplyRefused(*reply)) return Fail(*reply);
    return reply;
  };
  if (service::Is1_0StarDevice(device->board_type)) {
    if (!accepted("AT+CFUN=0")) return http::JsonError(500, "Failed to enter flight mode");
    const auto hopping = accepted(command);
    // The radio goes back on whatever became of the hopping command.
    const auto on = accepted("AT+CFUN=1");
    if (!hopping) {
      if (!on) {
        platform::Log("Failed to exit flight mode on device %d after a failed hopping command: %v",
                      device->id, on.error());
      }
      return http::JsonError(500, "Failed to set frequency hopping");
    }
    if (!on) return http::JsonError(500, "Failed to exit flight mode");
  } else if (!accepted(command)) {
    return http::JsonError(500, "Failed to set frequency hopping");
  }
  SaveWirelessSetting(device->id, {{"frequency_hopping", text::Value(body.enabled)}});
  return DeviceMessage("Frequency hopping set successfully");
}

}  // namespace velmora::handler
