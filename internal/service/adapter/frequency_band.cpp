// frequency_band: switches a device between its 600 MHz and 1.4 GHz bands.
// 2.0 boards take one raw command that writes the band bitmap of both cells
// and restarts the radio; 1.0 boards take a catalogue command.
#include <string>

#include "internal/service/adapter/board.h"
#include "internal/service/adapter/radio.h"
#include "internal/service/adapter/service.h"
#include "internal/service/devicecomm/board_type.h"
#include "internal/service/devicecomm/radio_settings.h"
#include "internal/text/format.h"

namespace velmora::service {
namespace {

enum class Band { k600MHz, k1400MHz };

// The labels every handled board takes, and the short ones only the 2.0
// star types take.
std::optional<Band> BandOfLabel(std::string_view label, bool star) {
  if (label == "600MHz" || label == "low_band" || (star && label == "600M")) return Band::k600MHz;
  if (label == "1400MHz" || label == "high_band" || (star && label == "1.4G")) {
    return Band::k1400MHz;
  }
  return std::nullopt;
}

// Both cells get the band; the table of the device routes gives its bit.
std::string BandBitmapCommand(std::string_view board_type, Band band) {
  const BandColumn column =
      IsBoard2_0Mesh(board_type) ? BandColumn::kMesh2_0 : BandColumn::kStar2_0;
  const unsigned bitmap = BandBitmap({band == Band::k600MHz ? "600M" : "1.4G"}, column);
  return TwoCellBandCommand(bitmap, bitmap);
}

}  // namespace

Result<model::AdapterResponse> AdapterService::HandleFrequencyBand(
    const AdapterRequest& request) const {
  auto device = GetOnlineDevice(request);
  if (!device) return std::unexpected(device.error());
  auto label = RadioTextParam(request.parameters, "band");
  if (!label) label = RadioTextParam(request.parameters, "frequencyband");
  if (!label) return Fail("频段参数无效");

  const std::string board_type = MapBoardType(device->board_type);
  if (!IsAnyBoard2_0(board_type) && !IsAnyBoard1_0(board_type)) {
    return Fail(text::Format("不支持的板子类型: %s", board_type));
  }
  const auto band = BandOfLabel(*label, IsBoard2_0StarOr2W600(board_type));
  if (!band) return Fail(text::Format("不支持的频段: %s", *label));

  Result<std::string> reply;
  if (IsAnyBoard2_0(board_type)) {
    reply = SendRadioCommand(*device, BandBitmapCommand(board_type, *band));
  } else if (IsBoard1_0Mesh(board_type)) {
    const bool low = *band == Band::k600MHz;
    reply = SendNamedCommand(*device, board_type, "set_network_config",
                             {{"mode", low ? "600MHz" : "1400MHz"},
                              {"channel", low ? 60 : 140},
                              {"power", 20}});
  } else {
    reply = SendNamedCommand(
        *device, board_type, "set_radio_params",
        {{"freq", *band == Band::k600MHz ? 6000 : 14000}, {"bandwidth", 5}, {"power", "20"}});
  }
  if (!reply) return Wrap("设置频段失败", reply.error());
  return JudgeSettingReplies(request, std::span(&*reply, 1));
}

}  // namespace velmora::service
