// Radio parameter reports as devices send them: the lines "^DRPR:" and
// "^DRPRI:" of a reply to "AT^DRPR=2", read into records, and the values
// derived from them (noise level, data rate).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/model/drpr_values.h"
#include "internal/platform/time.h"
#include "internal/record/schema.h"

namespace velmora::service {

// One parsed report line; also the reply record of the DRPR messages route.
// The values it adds to the stored ones are filled by the parser only.
struct DRPRMessage : model::DRPRReportValues {
  std::int64_t rx_throughput_total_tbs = 0;
  std::int64_t rx_tb_error_per = 0;
  std::int64_t max_data_per_second = 0;
  std::int64_t tx_mcs = 0;
  std::int64_t tx_rb_num = 0;
  std::int64_t rx_mcs = 0;
  std::int64_t rx_rb_num = 0;
  std::int64_t ri = 0;
  std::int64_t rx_tb_error_percent_total = 0;
  double data_rate = 0;
};

// The report lines of `message` parsed in order; a line that does not parse
// is logged and skipped. Fails when the text holds no report line or too
// many. A board reports one line per measured cell and receive port: its serving
// cell and the few neighbour cells it hears, on two ports, come to a handful
// of lines. A report of more lines is no board's and is refused whole
// (ErrorCode::kInvalid), as is one whose rows (each keeps the whole text)
// would take more than kMaxDRPRStoredBytes.
inline constexpr std::size_t kMaxDRPRReportLines = 32;
inline constexpr std::size_t kMaxDRPRStoredBytes = std::size_t{1} << 20;

Result<std::vector<DRPRMessage>> ParseAllDRPRMessages(std::string_view message);
Result<DRPRMessage> ParseSingleDRPRLine(std::string_view line);

// "Green" above 20, "Yellow" above 10, "Orange" above 0, else "Red".
std::string CalculateNoiseLevel(double snr);
// Megabits per second from the transmit MCS and resource blocks; 0 unless both
// are positive.
double CalculateDataRate(std::int64_t tx_mcs, std::int64_t tx_rb_num);

}  // namespace velmora::service

namespace velmora {

// A reply shape (no table): the shared values' columns serve no purpose here.
template <>
struct record::Schema<service::DRPRMessage> {
  using D = service::DRPRMessage;
  static constexpr auto kFields = Fields<D>(
      model::DRPRReportValueFields<D>(),
      VELMORA_KEY(&D::rx_throughput_total_tbs),
      VELMORA_KEY(&D::rx_tb_error_per),
      VELMORA_KEY(&D::max_data_per_second),
      VELMORA_KEY(&D::tx_mcs),
      VELMORA_KEY(&D::tx_rb_num),
      VELMORA_KEY(&D::rx_mcs),
      VELMORA_KEY(&D::rx_rb_num),
      VELMORA_KEY(&D::ri),
      VELMORA_KEY(&D::rx_tb_error_percent_total),
      VELMORA_KEY(&D::data_rate));
};

}  // namespace velmora
