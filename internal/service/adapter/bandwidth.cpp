// bandwidth: the channel bandwidth of a device. 2.0 boards go through a fixed
// sequence (carrier aggregation, cell parameters, attach state) before one
// set command per cell; 1.0 boards take one catalogue command.
#include <string>
#include <utility>
#include <vector>

#include "internal/platform/log.h"
#include "internal/service/adapter/board.h"
#include "internal/service/adapter/radio.h"
#include "internal/service/adapter/reply_parsers.h"
#include "internal/service/adapter/service.h"
#include "internal/service/devicecomm/at_reply.h"
#include "internal/service/devicecomm/radio_settings.h"
#include "internal/text/format.h"

namespace velmora::service {
namespace {

constexpr std::string_view kLog = "[handleBandwidth] ";

template <class... Args>
void LogBandwidthStep(std::string_view format, const Args&... args) {
  // The prefix becomes part of the format string, so it must hold no percent sign; device replies
  // are passed as arguments, never as the format.
  platform::Log(std::string(kLog) + std::string(format), args...);
}

// Carrier aggregation as the "^DSONSCAP:" reply tells it. The stored star
// types answer one number, the others a list of which the first field counts.
bool ReadsAsCAMode(std::string_view reply, bool stored_star) {
  // A reply without this value counts as not in CA mode, so the caller goes on to set it.
  const auto value = JoinedReplyValueAfter(reply, "^DSONSCAP:");
  if (!value) return false;
  const CarrierMode mode =
      ReadCarrierMode(*value, stored_star ? ModeReading::kOneNumber : ModeReading::kFirstField);
  if (!mode.ca) return false;
  if (stored_star) {
    LogBandwidthStep("设备当前已处于CA模式(mode=%d)，无需设置", *mode.number);
  } else {
    LogBandwidthStep("设备当前已处于CA模式，无需设置");
  }
  return true;
}

// Text that does not read as an integer equals no code, so a cell with such a bandwidth is set
// rather than skipped.
bool CodeEquals(std::string_view text, int code) {
  const auto value = ParseReplyInteger(text);
  return value && *value == code;
}

// One cell takes the running parameters while attached, else the stored
// ones with a radio restart; two cells take the commands both flows share.
CellCommands ChooseCellCommands(bool dual, bool attached, bool stored_star, bool ca, int code) {
  if (dual) return TwoCellBandwidthCommands(code, attached, stored_star, ca);
  const auto f = [code](std::string_view format) { return text::Format(format, code); };
  // Code 5 gives "AT^DRPC=,5", with the field before the bandwidth left empty. A single cell has
  // no second command and no pause, hence the empty text and false.
  if (attached) return {f("AT^DRPC=,%d"), "", false};
  // With code 5 this is "AT^DRPS=,5,,0;+CFUN=0;+CFUN=1" in CA mode and
  // "AT^DRPS=,5,,;+CFUN=0;+CFUN=1" otherwise; only the last field before the restart differs.
  return {f(ca ? "AT^DRPS=,%d,,0;+CFUN=0;+CFUN=1" : "AT^DRPS=,%d,,;+CFUN=0;+CFUN=1"), "", false};
}

}  // namespace

// Nothing is sent until device, label and code have been checked. In the 2.0 flow each failed send
// then ends the work at once with no rollback: a CA mode already set stays set, and so does the
// primary cell's bandwidth when the secondary command fails. Replies to the bandwidth commands are
// judged together at the end.
Result<model::AdapterResponse> AdapterService::HandleBandwidth(const AdapterRequest& request) const {
  auto device = GetOnlineDevice(request);
  if (!device) return std::unexpected(device.error());
  auto label = RadioTextParam(request.parameters, "bandwidth");
  // A second accepted name, read only when "bandwidth" yields no text. An unsupported value under
  // "bandwidth" is an error and is not retried under this one.
  if (!label) label = RadioTextParam(request.parameters, "mode");
  if (!label) return Fail("频宽参数无效");
  const auto code = BandwidthCode(*label, BandwidthLabels::kAdapter);
  if (!code) {
    return Fail(text::Format("不支持的频宽值: %s，仅支持：宽带(20MHz)、中等(10MHz)、窄带(5MHz)",
                             *label));
  }

  // Two forms of the type are in use: the mapped one picks the 1.0 or 2.0 flow, while the stored
  // one decides the star variants and the single-cell refusal below.
  const std::string board_type = MapBoardType(device->board_type);
  if (IsAnyBoard1_0(board_type)) {
    // Both commands also put the board on the 1.4 GHz band.
    auto reply = IsBoard1_0Mesh(board_type)
                     ? SendNamedCommand(*device, board_type, "set_network_config",
                                        {{"mode", "1400MHz"}, {"channel", 140}, {"bandwidth", *code}})
                     : SendNamedCommand(*device, board_type, "set_radio_params",
                                        {{"freq", 14000}, {"bandwidth", *code}, {"power", "20"}});
    if (!reply) return Wrap("设置频宽失败", reply.error());
    // Views the one reply as a span of length 1, so both board generations share the same judge.
    return JudgeSettingReplies(request, std::span(&*reply, 1));
  }
  if (!IsAnyBoard2_0(board_type)) return Fail(text::Format("不支持的板子类型: %s", board_type));

  const bool stored_star = IsBoard2_0StarOr2W600(device->board_type);
  LogBandwidthStep("===== 中间件设置频宽流程开始 =====");
  LogBandwidthStep("目标频宽: %s (bandwidthValue=%d)", *label, *code);

  LogBandwidthStep("步骤1: 查询当前CA模式状态");
  LogBandwidthStep("发送AT指令: AT^DSONSCAP?");
  auto mode = SendRadioCommand(*device, "AT^DSONSCAP?");
  if (!mode) {
    LogBandwidthStep("查询CA模式状态失败: %s", mode.error().message);
    return Wrap("查询CA模式状态失败", mode.error());
  }
  LogBandwidthStep("CA模式查询响应: %s", *mode);
  // Left as read: a CA set below does not change which cell commands follow.
  const bool ca = ReadsAsCAMode(*mode, stored_star);
  if (ca) {
    LogBandwidthStep("步骤2: 设备已是CA模式，跳过CA模式设置");
  } else {
    LogBandwidthStep("步骤2: 设备当前不是CA模式，正在设置CA模式");
    // Star types take a single number; the others take a list and restart the radio within the
    // same command. The reply is logged and is not among those judged at the end.
    const std::string command = stored_star ? "AT^DSONSCAP=1" : "AT^DSONSCAP=1,0;+CFUN=0;+CFUN=1";
    LogBandwidthStep("发送AT指令: %s", command);
    auto set = SendRadioCommand(*device, command);
    if (!set) {
      LogBandwidthStep("设置CA模式失败: %s", set.error().message);
      return Wrap("设置CA模式失败", set.error());
    }
    LogBandwidthStep("CA模式设置成功，响应: %s", *set);
  }
  LogBandwidthStep("===== CA模式检查完成 =====");

  LogBandwidthStep("步骤3: 查询当前频宽状态");
  LogBandwidthStep("发送AT指令: AT^DRPS?");
  auto query = SendRadioCommand(*device, "AT^DRPS?");
  if (!query) {
    LogBandwidthStep("查询频宽失败: %s", query.error().message);
    return Wrap("查询当前参数失败", query.error());
  }
  LogBandwidthStep("频宽查询响应: %s", *query);
  const CellParameters cells = ReadCellParameters(*query, kLog);
  const RadioCell& p = cells.primary;
  const RadioCell& s = cells.secondary;
  // This block only logs; whether the flow goes on is decided by Complete() below.
  if (cells.layout == CellLayout::kTwoBracket) {
    if (cells.read) {
      LogBandwidthStep(
          "解析双括号格式成功: 主小区=(频率:%s,带宽:%s,功率:%s), 辅小区=(频率:%s,带宽:%s,功率:%s), "
          "原始值=%s",
          p.frequency, p.bandwidth, p.power, s.frequency, s.bandwidth, s.power, cells.value);
    } else {
      LogBandwidthStep("解析双括号格式失败: matches长度=%d, 需要至少7个元素, 原始值=%s", 0,
                       cells.value);
    }
  }
  // Later steps compare and print these fields, so incomplete parameters stop the flow here, with
  // the raw reply in the error.
  if (!cells.Complete()) return Fail(text::Format("无法获取设备当前参数，查询响应: %s", *query));
  // Both cells must match: with target 5, cells at 5 and 3 fail this test and both are set. Even
  // when this returns early, CA mode may have been switched on just before.
  if (cells.dual && CodeEquals(p.bandwidth, *code) && CodeEquals(s.bandwidth, *code)) {
    LogBandwidthStep("主小区和辅小区的频宽都已是目标值(%d)，无需设置", *code);
    return Success(request);
  }
  if (!cells.dual && CodeEquals(p.bandwidth, *code)) {
    LogBandwidthStep("当前频宽已是目标值(%d)，无需设置", *code);
    return Success(request);
  }

  LogBandwidthStep("步骤5: 查询接入状态");
  LogBandwidthStep("发送AT指令: AT^DACS?");
  auto access = SendRadioCommand(*device, "AT^DACS?");
  if (!access) {
    LogBandwidthStep("查询接入状态失败: %s", access.error().message);
    return Wrap("查询接入状态失败", access.error());
  }
  LogBandwidthStep("接入状态查询响应: %s", *access);
  // An access reply that cannot be read leaves 0, which counts as not attached.
  std::int64_t state = 0;
  if (const auto read = ReadAccessState(*access)) {
    state = *read;
    LogBandwidthStep("解析接入状态成功: state=%d", state);
  }
  // Only 1 means attached; 0 and 2 alike take the other branch.
  const bool attached = state == 1;
  if (attached) {
    LogBandwidthStep("设备已接入(state=%d)，使用AT^DRPC设置频宽", state);
  } else {
    LogBandwidthStep("设备未接入(state=%d)，使用AT^DRPS设置频宽", state);
  }

  const CellCommands commands = ChooseCellCommands(cells.dual, attached, stored_star, ca, *code);
  std::vector<std::string> replies;
  if (cells.dual) {
    LogBandwidthStep("准备设置双通道频宽: 主小区=(带宽:%d,功率:%s), 辅小区=(带宽:%d,功率:%s)", *code,
                     p.power, *code, s.power);
    if (attached && stored_star) {
      LogBandwidthStep("board_2.0_star/board_2.0_star_2w_600设备，CA模式状态: isCAMode=%v", ca);
      LogBandwidthStep(ca ? "CA模式：主小区命令=%s, 辅小区命令=%s" : "非CA模式：主小区命令=%s, 辅小区命令=%s",
                       commands.primary, commands.secondary);
    }
    LogBandwidthStep("发送主小区命令: %s", commands.primary);
    auto primary = SendRadioCommand(*device, commands.primary);
    if (!primary) return Wrap("设置主小区频宽失败", primary.error());
    replies.push_back(std::move(*primary));
    if (commands.pause) {
      LogBandwidthStep("CA模式：等待1秒后发送辅小区命令...");
      PauseBetweenCellCommands(steady_clock_, kCellCommandPause);
    }
    LogBandwidthStep("发送辅小区命令: %s", commands.secondary);
    auto secondary = SendRadioCommand(*device, commands.secondary);
    if (!secondary) return Wrap("设置辅小区频宽失败", secondary.error());
    replies.push_back(std::move(*secondary));
  } else {
    // Stands after the check for an unchanged bandwidth, so a single-cell reply already at the
    // target succeeds even for these types. What passes is a board that maps to 2.0 while its
    // stored type fails Contains2_0.
    if (Contains2_0(device->board_type)) {
      return Fail(text::Format("2.0设备（%s）不支持单通道模式，请检查设备配置", device->board_type));
    }
    LogBandwidthStep("发送单通道命令: %s", commands.primary);
    auto single = SendRadioCommand(*device, commands.primary);
    if (!single) return Wrap("设置频宽失败", single.error());
    replies.push_back(std::move(*single));
  }
  return JudgeSettingReplies(request, replies);
}

}  // namespace velmora::service
