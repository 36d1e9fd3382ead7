// set_standard_mode, set_frequency_segment and reset_frequency_segment: the
// working mode and the frequency segments of 2.0 boards, in raw commands.
#include <array>
#include <string>
#include <vector>

#include "internal/platform/log.h"
#include "internal/service/adapter/board.h"
#include "internal/service/adapter/radio.h"
#include "internal/service/adapter/reply_parsers.h"
#include "internal/service/adapter/service.h"
#include "internal/text/format.h"

namespace velmora::service {
namespace {

struct FrequencySegmentConfig {
  std::string_view letters;  // the upper and the lower case letter
  std::string_view band_bitmap;
  int band;
  int start_freq;  // in units of 100 kHz
  int end_freq;
  std::string_view description;
};

constexpr std::array<FrequencySegmentConfig, 4> kFrequencySegments = {{
    {"Aa", "0400", 71, 5660, 6160, "A频段：566~616MHz"},
    {"Bb", "0400", 71, 6260, 6780, "B频段：626~678MHz"},
    {"Cc", "0004", 66, 14200, 14700, "C频段：1420~1470MHz"},
    {"Dd", "0004", 66, 14800, 15300, "D频段：1480~1530MHz"},
}};

const FrequencySegmentConfig* SegmentOfLetter(std::string_view segment) {
  if (segment.size() != 1) return nullptr;
  for (const auto& config : kFrequencySegments) {
    if (config.letters.find(segment.front()) != std::string_view::npos) return &config;
  }
  return nullptr;
}

// The power goes between the quotes of a raw command: a quote, ";" or a line
// break could end the field and chain further commands.
bool IsSafeQuotedField(std::string_view field) {
  return field.find_first_of("\";\r\n") == std::string_view::npos;
}

void LogCellLayout(const CellParameters& cells) {
  if (!cells.read) return;
  const RadioCell& p = cells.primary;
  const RadioCell& s = cells.secondary;
  const auto log_two_cells = [&](std::string_view layout) {
    platform::Log(
        "[handleSetStandardMode] 解析%s格式成功: 主小区=(频率:%s,带宽:%s,功率:%s), "
        "辅小区=(频率:%s,带宽:%s,功率:%s)",
        layout, p.frequency, p.bandwidth, p.power, s.frequency, s.bandwidth, s.power);
  };
  const auto log_one_cell = [&](std::string_view layout) {
    platform::Log("[handleSetStandardMode] 解析%s格式成功: 频率=%s, 带宽=%s, 功率=%s", layout,
                  p.frequency, p.bandwidth, p.power);
  };
  switch (cells.layout) {
    case CellLayout::kTwoBracket:
      log_two_cells("双括号");
      break;
    case CellLayout::kOneBracket:
      log_one_cell("单括号");
      break;
    case CellLayout::kMixed:
      log_two_cells("混合");
      break;
    case CellLayout::kPlain:
      log_one_cell("无括号");
      break;
    case CellLayout::kNone:
      break;
  }
}

// The request's device when it is a 2.0 board; any other board is refused
// with `refusal`, its "%s" the normalised board type.
Result<model::Device> Only2_0Board(Result<model::Device> device, std::string_view refusal) {
  if (!device) return device;
  const std::string board_type = MapBoardType(device->board_type);
  if (!IsAnyBoard2_0(board_type)) return Fail(text::Format(refusal, board_type));
  return device;
}

// One command of a setting, and the failure when it cannot be sent (followed
// by ": " and the error's text).
struct SettingCommand {
  std::string command;
  std::string_view failure;
};

// The replies to a setting's commands, sent in order by `send`; the first
// command not sent ends the setting with its failure.
template <class Send>
Result<std::vector<std::string>> SendInOrder(const std::vector<SettingCommand>& commands,
                                             Send send) {
  std::vector<std::string> replies;
  for (const SettingCommand& step : commands) {
    auto reply = send(step.command);
    if (!reply) return Wrap(step.failure, reply.error());
    replies.push_back(std::move(*reply));
  }
  return replies;
}

}  // namespace

Result<model::AdapterResponse> AdapterService::HandleSetStandardMode(
    const AdapterRequest& request) const {
  auto device = Only2_0Board(GetOnlineDevice(request),
                             "设置标准工作模式仅支持2.0设备，当前设备类型: %s");
  if (!device) return std::unexpected(device.error());

  auto query = SendRadioCommand(*device, "AT^DRPS?");
  if (!query) return Wrap("查询当前参数失败", query.error());
  const CellParameters cells = ReadCellParameters(*query, "[handleSetStandardMode] ");
  LogCellLayout(cells);
  if (!cells.Complete()) {
    return Fail(text::Format(cells.dual ? "无法获取双通道设备当前参数，查询响应: %s"
                                        : "无法获取单通道设备当前参数，查询响应: %s",
                             *query));
  }

  std::int64_t bandwidth = 5;
  if (const auto it = request.parameters.find("bandwidth");
      it != request.parameters.end() && it->second.is_number()) {
    bandwidth = TruncatedNumber(it->second.as_number());
  }
  std::string power = cells.primary.power;
  if (auto given = RadioTextParam(request.parameters, "power")) {
    if (!IsSafeQuotedField(*given)) return Fail("发射功率参数无效");
    power = std::move(*given);
  }

  // The stored text decides: a star board stored under another form of its
  // name takes the mesh command.
  const std::string ca_command = IsBoard2_0StarOr2W600(device->board_type)
                                     ? "AT^DSONSCAP=1"
                                     : "AT^DSONSCAP=1,0;+CFUN=0;+CFUN=1";
  std::vector<SettingCommand> commands = {
      {ca_command, "设置CA模式失败"},
      {text::Format(R"(AT^DRPS=,%d,"%s",0;+CFUN=0;+CFUN=1)", bandwidth, power),
       "设置主小区频宽失败"},
  };
  if (cells.dual) {
    commands.push_back({text::Format(R"(AT^DRPS=,%d,"%s",1;+CFUN=0;+CFUN=1)", bandwidth, power),
                        "设置辅小区频宽失败"});
  }
  auto replies = SendInOrder(
      commands, [&](std::string_view command) { return SendRadioCommand(*device, command); });
  if (!replies) return std::unexpected(replies.error());
  return JudgeSettingReplies(request, *replies);
}

Result<model::AdapterResponse> AdapterService::HandleSetFrequencySegment(
    const AdapterRequest& request) const {
  auto device = Only2_0Board(GetOnlineDevice(request),
                             "设置分频段仅支持2.0设备，当前设备类型: %s");
  if (!device) return std::unexpected(device.error());
  const auto segment = RadioTextParam(request.parameters, "segment");
  if (!segment) return Fail("频段参数无效，请提供segment参数（A/B/C/D）");
  const FrequencySegmentConfig* config = SegmentOfLetter(*segment);
  if (config == nullptr) {
    return Fail(text::Format("不支持的频段: %s，支持的频段: A/B/C/D", *segment));
  }

  const std::vector<SettingCommand> commands = {
      {text::Format("AT^DSONSBR=%d,%d,%d;+CFUN=0;+CFUN=1", config->band, config->start_freq,
                    config->end_freq),
       "设置频段范围失败"},
      {text::Format("AT^DAOCNDI=%s,%s;+CFUN=0;+CFUN=1", config->band_bitmap, config->band_bitmap),
       "设置工作频段失败"},
  };
  auto replies = SendInOrder(
      commands, [&](std::string_view command) { return SendRadioCommand(*device, command); });
  if (!replies) return std::unexpected(replies.error());
  return JudgeSettingReplies(request, *replies);
}

Result<model::AdapterResponse> AdapterService::HandleResetFrequencySegment(
    const AdapterRequest& request) const {
  auto device = Only2_0Board(GetOnlineDevice(request),
                             "恢复子频段默认设置仅支持2.0设备，当前设备类型: %s");
  if (!device) return std::unexpected(device.error());
  auto reply =
      SendRadioCommand(*device, "AT^DSONSBR=66,14200,15300,71,5660,6780;+CFUN=0;+CFUN=1");
  if (!reply) return Wrap("恢复子频段默认设置失败", reply.error());
  return JudgeSettingReplies(request, std::span(&*reply, 1));
}

}  // namespace velmora::service
