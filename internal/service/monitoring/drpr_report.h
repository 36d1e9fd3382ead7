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
#include "internal/platform/time.h"
#include "internal/record/schema.h"

namespace velmora::service {

// One parsed report line; also the reply record of the DRPR messages route.
// The last ten fields are filled by the parser only and have no column.
struct DRPRMessage {
  std::uint64_t device_id = 0;
  platform::Time timestamp = {};
  std::int64_t index = 0;  // port index
  std::int64_t cell_index = 0;
  std::int64_t earfcn = 0;
  std::int64_t cell_id = 0;
  std::string rssi = {};
  std::int64_t pathloss = 0;
  std::string rsrp = {};
  std::string rsrq = {};
  std::string ul_earfcn = {};
  std::string snr = {};
  std::int64_t distance = 0;
  std::string tx_power = {};
  std::int64_t dl_throughput = 0;
  std::int64_t ul_throughput = 0;
  std::int64_t dlsch_error = 0;
  std::int64_t dlsch_error_per = 0;
  std::int64_t mcs = 0;
  std::int64_t rb_num = 0;
  std::int64_t wide_cqi = 0;
  std::string max_snr = {};
  std::string min_snr = {};
  std::int64_t dl_total_tbs_grnti = 0;
  std::string raw_message = {};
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

namespace velmora::model {

template <>
struct Schema<service::DRPRMessage> {
  using D = service::DRPRMessage;
  static constexpr std::string_view kTable = {};
  static constexpr auto kFields = std::to_array<Field<D>>({
      {&D::device_id, "", "device_id", "integer"},
      {&D::timestamp, "", "timestamp", "datetime"},
      {&D::index, "", "index", "integer"},
      {&D::cell_index, "", "cell_index", "integer"},
      {&D::earfcn, "", "earfcn", "integer"},
      {&D::cell_id, "", "cell_id", "integer"},
      {&D::rssi, "", "rssi", "text"},
      {&D::pathloss, "", "pathloss", "integer"},
      {&D::rsrp, "", "rsrp", "text"},
      {&D::rsrq, "", "rsrq", "text"},
      {&D::ul_earfcn, "", "ul_earfcn", "text"},
      {&D::snr, "", "snr", "text"},
      {&D::distance, "", "distance", "integer"},
      {&D::tx_power, "", "tx_power", "text"},
      {&D::dl_throughput, "", "dl_throughput_total_tbs", "integer"},
      {&D::ul_throughput, "", "ul_throughput_total_tbs", "integer"},
      {&D::dlsch_error, "", "dlsch_tb_error_per", "integer"},
      {&D::dlsch_error_per, "", "dlsch_tb_error_per_total", "integer"},
      {&D::mcs, "", "mcs", "integer"},
      {&D::rb_num, "", "rb_num", "integer"},
      {&D::wide_cqi, "", "wide_cqi", "integer"},
      {&D::max_snr, "", "max_snr", "text"},
      {&D::min_snr, "", "min_snr", "text"},
      {&D::dl_total_tbs_grnti, "", "dl_total_tbs_g_rnti", "integer"},
      {&D::raw_message, "", "raw_message", "text"},
      {&D::rx_throughput_total_tbs, "", "rx_throughput_total_tbs", "integer"},
      {&D::rx_tb_error_per, "", "rx_tb_error_per", "integer"},
      {&D::max_data_per_second, "", "max_data_per_second", "integer"},
      {&D::tx_mcs, "", "tx_mcs", "integer"},
      {&D::tx_rb_num, "", "tx_rb_num", "integer"},
      {&D::rx_mcs, "", "rx_mcs", "integer"},
      {&D::rx_rb_num, "", "rx_rb_num", "integer"},
      {&D::ri, "", "ri", "integer"},
      {&D::rx_tb_error_percent_total, "", "rx_tb_error_percent_total", "integer"},
      {&D::data_rate, "", "data_rate", "real"},
  });
};

}  // namespace velmora::model
