// Reading the devices' replies to the radio queries of the adapter gateway:
// the cell parameters of "AT^DRPS?", the attach state of "AT^DACS?", and the
// short labels the read-back queries answer. None of them fails: what cannot
// be read becomes "unknown" (or the reply itself, for algorithm and key).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/service/devicecomm/at_reply.h"

namespace velmora::service {

struct RadioCell {
  std::string frequency;
  std::string bandwidth;  // the bandwidth code
  std::string power;
};

// The layouts a "^DRPS:" value comes in, in the order they are tried.
enum class CellLayout {
  kNone,        // no "^DRPS:" in the reply
  kTwoBracket,  // (f,b,"p"),(f,b,"p")
  kOneBracket,  // (f,b,"p")
  kMixed,       // f,b,"p",(f,b,"p")
  kPlain,       // f,b,"p"
};

struct CellParameters {
  RadioCell primary;
  RadioCell secondary;
  bool dual = false;  // read as listing two cells
  CellLayout layout = CellLayout::kNone;
  // The layout's pattern or fields gave something (for the bracket layouts,
  // whether their pattern matched).
  bool read = false;
  std::string value;  // the value the layouts were read from

  // Every text of the cells read is non-empty.
  bool Complete() const;
};

// Reads a reply to "AT^DRPS?" into one or two cells, logging the value found
// under `log_prefix`; the callers log the layout's outcome in their own words.
CellParameters ReadCellParameters(std::string_view reply, std::string_view log_prefix);

// The second number of a "^DACS: a,b" reply; absent when there is none.
std::optional<std::int64_t> ReadAccessState(std::string_view reply);

// The read-back parsers; `board_type` is the normalised board type.
std::string ParseFrequencyBandFromResponse(std::string_view reply, std::string_view board_type);
std::string ParseBandwidthFromResponse(std::string_view reply, std::string_view board_type);
std::string ParseTxPowerFromResponse(std::string_view reply, std::string_view board_type);

struct FrequencyHoppingState {
  bool enabled = false;
  std::optional<std::int64_t> n;
  std::optional<std::string> mode;
};
FrequencyHoppingState ParseFrequencyHoppingFromResponse(std::string_view reply,
                                                        std::string_view board_type);
std::string ParseAlgorithmFromResponse(std::string_view reply, std::string_view board_type);
// Never logs: the reply may be the device's key.
std::string ParseKeyFromResponse(std::string_view reply, std::string_view board_type);

}  // namespace velmora::service
