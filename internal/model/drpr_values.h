// The values of one "^DRPR:" or "^DRPRI:" report line that a stored report
// row keeps: declared once for the stored row (model::DRPRMessage) and for
// the parser's record, which adds the values it derives.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "internal/platform/time.h"
#include "internal/record/schema.h"

namespace velmora::model {

struct DRPRReportValues {
  std::uint64_t device_id = 0;
  platform::Time timestamp = {};
  std::int64_t index = 0;  // the receive port; column port_index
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
};

// The fields of DRPRReportValues in a record T derived from it: their columns
// of the table "drpr_messages" and their JSON keys, which both records share.
template <class T>
constexpr auto DRPRReportValueFields() {
  using Column = record::Column<T>;
  return record::Fields<T>(
      Column{&T::device_id, "device_id", "integer", record::kNotNull | record::kIndex},
      Column{&T::timestamp, "timestamp", "datetime", record::kNotNull},
      Column{&T::index, "port_index", "integer"}.As("index"),
      Column{&T::cell_index, "cell_index", "integer"},
      Column{&T::earfcn, "earfcn", "integer"},
      Column{&T::cell_id, "cell_id", "integer"},
      Column{&T::rssi, "rssi", "text"},
      Column{&T::pathloss, "pathloss", "integer"},
      Column{&T::rsrp, "rsrp", "text"},
      Column{&T::rsrq, "rsrq", "text"},
      Column{&T::ul_earfcn, "ul_earfcn", "text"},
      Column{&T::snr, "snr", "text"},
      Column{&T::distance, "distance", "integer"},
      Column{&T::tx_power, "tx_power", "text"},
      Column{&T::dl_throughput, "dl_throughput", "integer"}.As("dl_throughput_total_tbs"),
      Column{&T::ul_throughput, "ul_throughput", "integer"}.As("ul_throughput_total_tbs"),
      Column{&T::dlsch_error, "dlsch_error", "integer"}.As("dlsch_tb_error_per"),
      Column{&T::dlsch_error_per, "dlsch_error_per", "integer"}.As("dlsch_tb_error_per_total"),
      Column{&T::mcs, "mcs", "integer"},
      Column{&T::rb_num, "rb_num", "integer"},
      Column{&T::wide_cqi, "wide_cqi", "integer"},
      Column{&T::max_snr, "max_snr", "text"},
      Column{&T::min_snr, "min_snr", "text"},
      Column{&T::dl_total_tbs_grnti, "dl_total_tbs_grnti", "integer"}.As("dl_total_tbs_g_rnti"),
      Column{&T::raw_message, "raw_message", "text"});
}

}  // namespace velmora::model
