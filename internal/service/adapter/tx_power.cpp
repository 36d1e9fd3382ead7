// tx_power: the transmit power of a device in dBm. 2.0 boards are asked for
// their role, working mode and cells before the set command that fits; 1.0
// boards take one catalogue command.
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

// kNeither also covers a reply without the "^DSONSCAP:" marker, so an answer that cannot be read
// does not end the request; it goes on to the cell query, as kCA does.
enum class WorkingMode { kNeither, kCA, kMIMO };

// The value after `marker` (its first line, before "OK"), or its first field.
std::optional<std::string> LeadingReplyField(std::string_view reply, std::string_view marker,
                                             bool first_field_only) {
  auto value = ReplyValueAfter(reply, marker, ReplySpace::kAscii);
  if (!value || !first_field_only) return value;
  return ReplyFields(*value, ReplySpace::kAscii).front();
}

// CA is tested before MIMO, so a reading that sets both flags counts as CA. `stored_star` picks
// how the value is read: as one number, or by its first field.
WorkingMode ReadWorkingMode(std::string_view reply, bool stored_star) {
  const auto value = ReplyValueAfter(reply, "^DSONSCAP:", ReplySpace::kAscii);
  if (!value) return WorkingMode::kNeither;
  const CarrierMode mode =
      ReadCarrierMode(*value, stored_star ? ModeReading::kOneNumber : ModeReading::kFirstField);
  if (mode.ca) return WorkingMode::kCA;
  return mode.mimo ? WorkingMode::kMIMO : WorkingMode::kNeither;
}

}  // namespace

// Works in three stages: read and range-check the power, settle 1.0 boards with one catalogue
// command, then question a 2.0 board until one command form fits. No command goes out before the
// range check has passed.
Result<model::AdapterResponse> AdapterService::HandleTxPower(const AdapterRequest& request) const {
  auto device = GetOnlineDevice(request);
  if (!device) return std::unexpected(device.error());

  std::int64_t power = 0;
  const auto it = request.parameters.find("power");
  if (it == request.parameters.end()) return Fail("发射功率参数无效");
  if (it->second.is_number()) {
    power = TruncatedNumber(it->second.as_number());
  } else if (it->second.is_string()) {
    const auto parsed = text::ParseInt64(it->second.as_string());
    if (!parsed) return Fail("发射功率参数必须是0-23的数值");
    power = *parsed;
  } else {
    return Fail("发射功率参数无效");
  }

  // The normalised type decides the range and the command family. Two later tests use the stored
  // text instead, so the two are not interchangeable here.
  const std::string board_type = MapBoardType(device->board_type);
  if (IsBoard2_0Star2W600(board_type)) {
    if (power < 0 || power > 38) return Fail("发射功率值必须在0-38范围内");
    // Shifts the accepted 0 to 38 onto -17 to 21: a request for 30 is sent as 13. The range check
    // has to come first, because it is written for the unshifted number.
    power -= 17;
  } else if (power < 0 || power > 23) {
    return Fail("发射功率值必须在0-23范围内");
  }

  // Ends each path that sets the power with a single command. A command that could not be sent
  // becomes a failure, while a reply from the device, even an error reply, goes to
  // JudgeSettingReplies.
  const auto judged = [&](Result<std::string> reply) -> Result<model::AdapterResponse> {
    if (!reply) return Wrap("设置发射功率失败", reply.error());
    return JudgeSettingReplies(request, std::span(&*reply, 1));
  };
  if (IsBoard1_0Mesh(board_type)) {
    // The catalogue command takes mode and channel as well, so these fixed values go out with
    // every power change.
    return judged(SendNamedCommand(*device, board_type, "set_network_config",
                                   {{"mode", "1400MHz"}, {"channel", 140}, {"power", power}}));
  }
  if (IsBoard1_0Star(board_type)) {
    return judged(SendNamedCommand(
        *device, board_type, "set_radio_params",
        {{"freq", 14000}, {"bandwidth", 5}, {"power", text::Format("%d", power)}}));
  }
  if (!IsAnyBoard2_0(board_type)) return Fail(text::Format("不支持的板子类型: %s", board_type));

  // A role value of "2" settles the request here, without the mode and cell queries. Any other
  // value, or a reply without the marker, continues below.
  if (IsBoard2_0StarOr2W600(board_type)) {
    auto role = SendRadioCommand(*device, "AT^DDTC?");
    if (!role) return Wrap("查询设备类型失败", role.error());
    if (const auto type = LeadingReplyField(*role, "^DDTC:", true)) {
      if (*type == "2") {
        platform::Log("[handleTxPower] 检测到设备为Slave Node，将使用AT^DSSMTP命令");
        const std::string command =
            text::Format(R"(AT^DSSMTP="%d","%d";+CFUN=0;+CFUN=1)", power, power);
        platform::Log("[handleTxPower] Slave Node - 发送功率设置命令: %s", command);
        return judged(SendRadioCommand(*device, command));
      }
      platform::Log("[handleTxPower] 检测到设备为Master Node (device_type=%s)，将使用AT^DRPS命令",
                    *type);
    }
  }

  auto mode_reply = SendRadioCommand(*device, "AT^DSONSCAP?");
  if (!mode_reply) return Wrap("查询设备工作模式失败", mode_reply.error());
  const WorkingMode mode = ReadWorkingMode(*mode_reply, IsBoard2_0StarOr2W600(device->board_type));
  // No cell query is needed here: the command names no cell. The empty leading fields leave just
  // the power filled in, as in AT^DRPS=,,"20" for 20.
  if (mode == WorkingMode::kMIMO) {
    const std::string command = text::Format(R"(AT^DRPS=,,"%d";+CFUN=0;+CFUN=1)", power);
    platform::Log("[handleTxPower] 发送MIMO模式命令: %s", command);
    return judged(SendRadioCommand(*device, command));
  }

  auto cells = SendRadioCommand(*device, "AT^DRPS?");
  if (!cells) return Wrap("查询设备参数失败", cells.error());
  // Its own test, looser than the cell reading: two cells are two brackets.
  const auto listed = TextAfterMarker(*cells, "^DRPS:");
  // Looks for the literal "),(", so a list such as (a),(b) counts as two cells and a lone (a) does
  // not.
  if (listed && text::Contains(text::Trim(*listed), "),(")) {
    std::vector<std::string> replies;
    const std::string primary_command =
        text::Format(R"(AT^DRPS=,,"%d",0;+CFUN=0;+CFUN=1)", power);
    platform::Log("[handleTxPower] 发送主小区命令: %s", primary_command);
    // Both replies are judged only after both commands are sent, so an error reply for cell 0 does
    // not hold back the command for cell 1. Only a failed send stops the sequence, and by the
    // second send the first command has already gone out.
    auto primary = SendRadioCommand(*device, primary_command);
    if (!primary) return Wrap("设置主小区功率失败", primary.error());
    replies.push_back(std::move(*primary));
    const std::string secondary_command =
        text::Format(R"(AT^DRPS=,,"%d",1;+CFUN=0;+CFUN=1)", power);
    platform::Log("[handleTxPower] 发送辅小区命令: %s", secondary_command);
    auto secondary = SendRadioCommand(*device, secondary_command);
    if (!secondary) return Wrap("设置辅小区功率失败", secondary.error());
    replies.push_back(std::move(*secondary));
    return JudgeSettingReplies(request, replies);
  }
  // Tests the stored text, so the last command below is reached only by boards whose stored type
  // fails this test.
  if (Contains2_0(device->board_type)) {
    return Fail(text::Format("2.0设备（%s）不支持单通道模式，请检查设备配置", device->board_type));
  }
  // CA mode names cell 0 explicitly; with neither mode the cell field is left out.
  return judged(SendRadioCommand(
      *device, text::Format(mode == WorkingMode::kCA ? R"(AT^DRPS=,,"%d",0;+CFUN=0;+CFUN=1)"
                                                        : R"(AT^DRPS=,,"%d";+CFUN=0;+CFUN=1)",
                               power)));
}

}  // namespace velmora::service
