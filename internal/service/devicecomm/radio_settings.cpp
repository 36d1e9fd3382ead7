/*
 * Turns radio choices into the bitmaps, codes and AT texts a device takes, and reads back its
 * carrier mode. Two constant tables drive the band and bandwidth lookups; the functions share no
 * mutable state and send nothing themselves. A bandwidth code found by label goes into the pair of
 * cell commands, whose pause flag tells whether the wait belongs between them.
 */
#include "internal/service/devicecomm/radio_settings.h"

#include <array>

#include "internal/service/devicecomm/at_reply.h"
#include "internal/text/format.h"

namespace velmora::service {
namespace {

// A zero mask means the name adds no bit in that column: "2.4G" counts only for the 1.0 family.
struct BandBit {
  std::string_view name;
  unsigned star_2_0;
  unsigned mesh_2_0;
  unsigned family_1_0;
};

// The 600 MHz bit differs between the 2.0 star and mesh boards.
constexpr std::array<BandBit, 4> kBandBits = {{
    {"1.4G", 0x0004, 0x0004, 0x04},
    {"600M", 0x0002, 0x0400, 0},
    {"2.4G", 0, 0, 0x08},
    {"800M", 0, 0, 0x01},
}};

// The two flags say which callers may use a label, so "narrow" gives 2 to the adapter and nothing
// to the device routes.
struct BandwidthLabel {
  std::string_view label;
  int code;
  bool device_routes;
  bool adapter;
};

constexpr std::array<BandwidthLabel, 13> kBandwidthLabels = {{
    {"1.4M", 0, true, false},
    {"3M", 1, true, false},
    {"5M", 2, true, true},
    {"10M", 3, true, true},
    {"20M", 5, true, true},
    {"narrow", 2, false, true},
    {"narrow_bandwidth", 2, false, true},
    {"窄带", 2, false, true},
    {"medium", 3, false, true},
    {"medium_bandwidth", 3, false, true},
    {"中等", 3, false, true},
    {"wide", 5, false, true},
    {"宽带", 5, false, true},
}};

}  // namespace

unsigned BandBitmap(const std::vector<std::string>& bands, BandColumn column) {
  unsigned bitmap = 0;
  for (const std::string& band : bands) {
    for (const BandBit& bit : kBandBits) {
      if (bit.name != band) continue;
      // OR keeps repeats harmless: "1.4G" with "600M" gives 0x0006 for star, 0x0404 for mesh.
      bitmap |= column == BandColumn::kStar2_0   ? bit.star_2_0
                : column == BandColumn::kMesh2_0 ? bit.mesh_2_0
                                                 : bit.family_1_0;
    }
  }
  return bitmap;
}

std::string TwoCellBandCommand(unsigned primary, unsigned secondary) {
  return text::Format("AT^DAOCNDI=%04X,%04X;+CFUN=0;+CFUN=1", primary, secondary);
}

std::optional<int> BandwidthCode(std::string_view label, BandwidthLabels labels) {
  for (const BandwidthLabel& entry : kBandwidthLabels) {
    const bool taken = labels == BandwidthLabels::kDeviceRoutes ? entry.device_routes : entry.adapter;
    if (taken && entry.label == label) return entry.code;
  }
  return std::nullopt;
}

CarrierMode ReadCarrierMode(std::string_view value, ModeReading reading) {
  CarrierMode mode;
  if (reading == ModeReading::kOneNumber) {
    mode.number = ParseReplyInteger(value);
    // A value that is no number leaves both flags false; 3 sets only `ca`.
    mode.ca = mode.number && (*mode.number == 1 || *mode.number == 3);
    mode.mimo = mode.number && *mode.number == 2;
    return mode;
  }
  // Without a comma, find gives npos and the whole value is the field. Here "3" sets neither flag,
  // unlike the one-number reading.
  mode.first_field = std::string(text::Trim(value.substr(0, value.find(','))));
  mode.ca = mode.first_field == "1";
  mode.mimo = mode.first_field == "2";
  return mode;
}

CellCommands TwoCellBandwidthCommands(int code, bool attached, bool star_fields, bool ca) {
  const auto f = [code](std::string_view format) { return text::Format(format, code); };
  if (attached) {
    if (star_fields && ca) return {f("AT^DRPC=,%d,,0"), f("AT^DRPC=,%d,,1"), true};
    // With code 3 these are "AT^DRPC=,3,,0" and "AT^DRPC=,3,,1".
    if (star_fields) return {f("AT^DRPC=,%d,"), f("AT^DRPC=,%d,"), true};
    return {f("AT^DRPC=,%d,0"), f("AT^DRPC=,%d,1"), true};
  }
  // Detached, `star_fields` plays no part, and each command carries its own restart.
  if (ca) return {f("AT^DRPS=,%d,,0;+CFUN=0;+CFUN=1"), f("AT^DRPS=,%d,,1;+CFUN=0;+CFUN=1"), false};
  return {f("AT^DRPS=,%d,,;+CFUN=0;+CFUN=1"), f("AT^DRPS=,%d,,;+CFUN=0;+CFUN=1"), false};
}

void PauseBetweenCellCommands(const platform::SteadyClock& clock, std::chrono::milliseconds pause) {
  clock.SleepFor(pause);
}

}  // namespace velmora::service
