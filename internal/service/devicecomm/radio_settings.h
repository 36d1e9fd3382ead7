// The radio settings that the device routes and the adapter gateway both send:
// band bitmaps and the band command, bandwidth labels and their codes, the
// mode a "^DSONSCAP:" reply reports, the two-cell bandwidth commands and the
// pause an attached device gets between them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/scheduler.h"

namespace velmora::service {

// Which column of the band table a board takes.
enum class BandColumn { kStar2_0, kMesh2_0, k1_0 };

// The bits of the named bands ("1.4G", "600M", "2.4G", "800M"; exact case);
// other names and repeats add nothing.
unsigned BandBitmap(const std::vector<std::string>& bands, BandColumn column);

// The 2.0 band command: both cells' bitmaps in four hexadecimal digits and
// the radio restart.
std::string TwoCellBandCommand(unsigned primary, unsigned secondary);

// Who names the bandwidth: the device routes take "1.4M" to "20M", the
// adapter gateway "5M" to "20M" and its word labels.
enum class BandwidthLabels { kDeviceRoutes, kAdapter };

// The bandwidth code of a label (exact case), absent when `labels` has none.
std::optional<int> BandwidthCode(std::string_view label, BandwidthLabels labels);

// The mode a "^DSONSCAP:" value reports. Star boards answer one number (1
// and 3 mean carrier aggregation, 2 MIMO), the others a list whose first
// field is the mode.
struct CarrierMode {
  bool ca = false;
  bool mimo = false;
  std::optional<std::int64_t> number;  // the star reading, when it is a number
  std::string first_field;             // the list reading
};
enum class ModeReading { kOneNumber, kFirstField };
CarrierMode ReadCarrierMode(std::string_view value, ModeReading reading);

// The two bandwidth commands of a device with two cells. Attached, the
// running parameters change ("AT^DRPC", the cell index in the fourth field
// where `star_fields`, else the third) and `pause` is set; detached, the
// stored ones with a radio restart ("AT^DRPS"). Without carrier aggregation
// no cell index is given.
struct CellCommands {
  std::string primary;
  std::string secondary;
  bool pause = false;
};
CellCommands TwoCellBandwidthCommands(int code, bool attached, bool star_fields, bool ca);

// How long an attached device is given to take the primary cell's change
// before the secondary cell's command.
inline constexpr std::chrono::milliseconds kCellCommandPause = std::chrono::seconds(1);
// Blocks the calling request only, for `pause` on `clock`.
void PauseBetweenCellCommands(const platform::SteadyClock& clock, std::chrono::milliseconds pause);

}  // namespace velmora::service
