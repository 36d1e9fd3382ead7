// Turning a monitoring node's "AT^DRPR=2" reply into reports, keeping the
// reports its settings ask for, and the two report queries.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "internal/db/instant.h"
#include "internal/db/record.h"
#include "internal/platform/log.h"
#include "internal/service/monitoring/radio_quality_monitor.h"
#include "internal/text/format.h"

namespace velmora::service {
namespace {

// The two prefixes differ right after "^DRPR", one going on with ":" and the other with "I", so no
// line starts with both and the order of the tests does not matter.
constexpr std::string_view kRadioReportPrefix = "^DRPR:";
constexpr std::string_view kRadioReportIPrefix = "^DRPRI:";
// Thirteen fields make positions 0 to 12 safe to index directly; any later position has to go
// through the optional readers below.
constexpr std::size_t kRadioReportMinFields = 13;

// A decimal integer as the report's number fields hold it, with the reader's
// reason when it does not read.
Result<std::int64_t> ReadRadioReportInteger(std::string_view field) {
  if (auto number = text::ParseInt64(field)) return *number;
  // A run of digits with an optional sign that still does not read is too large.
  std::string_view digits = field;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // "99999999999999999999" is all digits and gives "value out of range", while "12a", a lone "-"
  // and an empty field give "invalid syntax".
  const bool all_digits =
      !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  return Fail(text::Format("parsing %q: %s", field, all_digits ? "value out of range"
                                                                 : "invalid syntax"));
}

// A number field that only counts when present and not empty; 0 otherwise.
std::int64_t OptionalRadioReportInteger(const std::vector<std::string>& fields, std::size_t position) {
  if (position >= fields.size() || fields[position].empty()) return 0;
  auto number = text::ParseInt64(fields[position]);
  // Text that does not read as a number also becomes 0, without a log line, so a 0 in a report can
  // stand for zero, for a missing field or for an unreadable one.
  return number ? *number : 0;
}

// The text counterpart: a position past the end of a short line gives an empty string, not "0".
std::string OptionalRadioReportText(const std::vector<std::string>& fields, std::size_t position) {
  if (position >= fields.size()) return {};
  return fields[position];
}

// Strips quotes and spaces from both ends in any mix, so "-71" in quotes becomes -71; quotes
// inside the text stay, and a field of nothing else becomes empty. The result points into the
// argument's memory and is valid only as long as that is.
std::string_view TrimRadioReportField(std::string_view field) {
  const auto first = field.find_first_not_of("\" ");
  if (first == std::string_view::npos) return {};
  const auto last = field.find_last_not_of("\" ");
  return field.substr(first, last - first + 1);
}

bool IsRadioReportLine(std::string_view line) {
  return line.starts_with(kRadioReportPrefix) || line.starts_with(kRadioReportIPrefix);
}

// The entries of a target list: split at commas, blanks dropped, empty
// entries left out.
std::vector<std::string> RadioTargetEntries(std::string_view list) {
  std::vector<std::string> entries;
  for (const auto& part : text::Split(list, ",")) {
    const std::string_view entry = text::Trim(part);
    if (!entry.empty()) entries.emplace_back(entry);
  }
  // " A, ,B," gives A and B; a list of nothing but commas and blanks gives no entries at all.
  return entries;
}

// A list as the log lines print it: "[A B]".
std::string RadioTargetListText(const std::vector<std::string>& entries) {
  return "[" + text::Join(entries, " ") + "]";
}

}  // namespace

// Fails only when the reply holds no report line. If such lines exist but none of them parses, the
// result is a success with an empty list, so callers have to handle both cases.
Result<std::vector<model::RadioQualityReport>>
RadioQualityMonitorService::ParseDRPRToRadioQualityReports(
    std::uint64_t monitor_node_id, std::string_view raw_message,
    const model::RadioQualityMonitorConfig& config) const {
  std::vector<std::string> lines;
  for (const auto& line : text::Split(raw_message, "\n")) {
    const std::string_view trimmed = text::Trim(line);
    // The prefix test looks at the very first character, so the line must be trimmed before it.
    if (IsRadioReportLine(trimmed)) lines.emplace_back(trimmed);
  }
  if (lines.empty()) return Fail("no DRPR/DRPRI lines found");

  // Read once before the loop, so reports of one reply share the same instant and can be
  // recognised as one poll.
  const platform::Time timestamp = Now();
  std::vector<model::RadioQualityReport> reports;
  for (const auto& line : lines) {
    auto report = ParseSingleDRPRLine(monitor_node_id, line, raw_message, timestamp, config);
    if (!report) {
      platform::Log("Failed to parse DRPR line: %v", report.error());
      // A bad line costs only its own report; the remaining lines are still read.
      continue;
    }
    reports.push_back(std::move(*report));
  }
  return reports;
}

// Fails on fewer than 13 fields or when one of the numbers at positions 0, 1, 2 and 6 does not
// read. The other number fields fall back to 0, and a target address that matches no device is
// only logged.
Result<model::RadioQualityReport> RadioQualityMonitorService::ParseSingleDRPRLine(
    std::uint64_t monitor_node_id, std::string_view line, std::string_view raw_message,
    const platform::Time& timestamp, const model::RadioQualityMonitorConfig&) const {
  model::RadioQualityReport report;
  report.monitor_node_id = monitor_node_id;
  report.timestamp = timestamp;
  report.raw_message = std::string(raw_message);

  std::string_view rest = text::Trim(line);
  // A line with neither prefix is not refused here: its text is taken as the bare field list.
  if (rest.starts_with(kRadioReportIPrefix)) {
    rest.remove_prefix(kRadioReportIPrefix.size());
  } else if (rest.starts_with(kRadioReportPrefix)) {
    rest.remove_prefix(kRadioReportPrefix.size());
  }
  std::vector<std::string> fields = text::Split(text::Trim(rest), ",");
  // This check must stay ahead of the direct indexing below, which reads up to position 12.
  if (fields.size() < kRadioReportMinFields) {
    return Fail(text::Format("invalid DRPR format: expected at least 13 fields, got %d",
                             fields.size()));
  }
  // The trimmed view points into the field being replaced, so its text is copied into a new string
  // before the assignment.
  for (auto& field : fields) field = std::string(TrimRadioReportField(field));

  // Ties a field position to the name used in the error and to the member that receives the
  // number. The first field that does not read ends the parse: "x" at position 1 fails with
  // "earfcn" in the message.
  const struct {
    std::size_t position;
    std::string_view name;
    std::int64_t model::RadioQualityReport::*member;
  } kRequired[] = {
      {0, "cell_index", &model::RadioQualityReport::cell_index},
      {1, "earfcn", &model::RadioQualityReport::earfcn},
      {2, "cell_id", &model::RadioQualityReport::cell_id},
  };
  for (const auto& required : kRequired) {
    auto number = ReadRadioReportInteger(fields[required.position]);
    if (!number) return Wrap(text::Format("failed to parse %s", required.name), number.error());
    report.*required.member = *number;
  }

  report.target_node_sn = fields[4];
  report.target_node_ip = fields[5];
  // The line names its target by address, while stored reports are queried by device id, so the id
  // is looked up here. Without a match target_node_id keeps its initial value and the report is
  // still returned.
  if (auto target = device_service_.GetDeviceByIP(report.target_node_ip)) {
    report.target_node_id = target->id;
  } else {
    platform::Log("Warning: Could not find device with IP %s", report.target_node_ip);
  }

  auto channel = ReadRadioReportInteger(fields[6]);
  if (!channel) return Wrap("failed to parse index", channel.error());
  report.channel_index = *channel;

  // Signal values are kept as the text the device sent and are not checked to be numbers.
  // Positions 3, 15, 17, 19, 22 and 25 of the line are not read.
  report.rssi = fields[7];
  report.pathloss = OptionalRadioReportInteger(fields, 8);
  report.rsrp = fields[9];
  report.snr = fields[10];
  report.distance = OptionalRadioReportInteger(fields, 11);
  report.tx_power = fields[12];
  // From here on the fields may be absent: a line of exactly 13 fields leaves these numbers at 0
  // and both SNR limits empty.
  report.rx_throughput = OptionalRadioReportInteger(fields, 13);
  report.rx_error_rate = OptionalRadioReportInteger(fields, 14);
  report.tx_mcs = OptionalRadioReportInteger(fields, 16);
  report.rx_mcs = OptionalRadioReportInteger(fields, 18);
  report.wide_cqi = OptionalRadioReportInteger(fields, 20);
  report.ri = OptionalRadioReportInteger(fields, 21);
  report.max_snr = OptionalRadioReportText(fields, 23);
  report.min_snr = OptionalRadioReportText(fields, 24);
  report.tx_throughput = OptionalRadioReportInteger(fields, 26);
  // Not taken from the line; every report gets this fixed text.
  report.rsrq = "0";
  return report;
}

// A report must pass the cell, channel and target conditions together, and the kept ones stay in
// their input order. With both flags set, a report with cell_index 0 and channel_index 2 passes
// the first test and is dropped by the second.
std::vector<model::RadioQualityReport> RadioQualityMonitorService::FilterTargetNodes(
    const std::vector<model::RadioQualityReport>& reports,
    const model::RadioQualityMonitorConfig& config) const {
  std::vector<std::string> targets;
  if (!config.target_node_ids.empty()) {
    platform::Log("配置的被监控节点列表(NodeID): %s", config.target_node_ids);
    targets = RadioTargetEntries(config.target_node_ids);
    platform::Log("解析后的被监控NodeID列表: %s", RadioTargetListText(targets));
  } else {
    platform::Log("未设置被监控节点列表，将处理所有节点的告警");
  }

  std::vector<model::RadioQualityReport> kept;
  for (const auto& report : reports) {
    if (config.report_primary_cell_only && report.cell_index != 0) continue;
    if (config.report_channel1_only && report.channel_index != 1) continue;
    // Also true for a setting that holds only commas and blanks. No device is looked up in this
    // case, so reports from unknown addresses are kept, whereas with a target list they are
    // dropped below.
    if (targets.empty()) {
      kept.push_back(report);
      continue;
    }
    auto device = device_service_.GetDeviceByIP(report.target_node_ip);
    if (!device) {
      platform::Log("跳过节点 IP:%s：无法查找到设备记录", report.target_node_ip);
      continue;
    }
    bool listed = false;
    // Entries are compared with the device's node_id text, exactly and including case, not with
    // the numeric id stored in the report.
    for (const auto& target : targets) listed = listed || target == device->node_id;
    if (listed) {
      platform::Log("✅ 节点 %s (IP:%s) 在被监控列表中，将处理告警", device->node_id,
                    report.target_node_ip);
      kept.push_back(report);
    } else {
      platform::Log("跳过节点 %s (IP:%s)：不在被监控列表 %s 中", device->node_id,
                    report.target_node_ip, RadioTargetListText(targets));
    }
  }
  return kept;
}

Result<std::vector<model::RadioQualityReport>> RadioQualityMonitorService::GetRecentReports(
    std::uint64_t monitor_node_id, std::int64_t limit) const {
  // Reports of one reply share their timestamp, so the id decides their order, and also which of
  // them fall within the limit.
  return db::Find<model::RadioQualityReport>(
      db_, {.where = "`monitor_node_id` = ?",
            .params = {static_cast<std::int64_t>(monitor_node_id)},
            // Stored times may carry different offsets: order by the instant.
            .order = db::InstantOf("timestamp") + " DESC, `id` DESC",
            .limit = limit > 0 ? limit : 10});
}

Result<std::vector<model::RadioQualityReport>> RadioQualityMonitorService::GetReportsByTargetNode(
    std::uint64_t monitor_node_id, std::uint64_t target_node_id, const platform::Time& start_time,
    const platform::Time& end_time) const {
  // SQL narrows the rows with a second to spare; the window itself is judged
  // on the exact instants read.
  constexpr double kSecondInDays = 1.0 / 86400;
  // A window from 10:00:00 to 10:05:00 fetches rows from 09:59:59 to 10:05:01, so rounding in the
  // day numbers cannot lose a row at either edge.
  auto reports = db::Find<model::RadioQualityReport>(
      db_, {.where = "`monitor_node_id` = ? AND `target_node_id` = ? AND " +
                     db::InstantOf("timestamp") + " BETWEEN ? AND ?",
            .params = {static_cast<std::int64_t>(monitor_node_id),
                       static_cast<std::int64_t>(target_node_id),
                       db::JulianDayOf(start_time) - kSecondInDays,
                       db::JulianDayOf(end_time) + kSecondInDays},
            .order = db::InstantOf("timestamp") + " DESC, `id` DESC"});
  if (!reports) return reports;
  // Strict comparisons keep a report that lies exactly on either end. A window whose start is
  // after its end leaves nothing.
  std::erase_if(*reports, [&](const model::RadioQualityReport& report) {
    return report.timestamp < start_time || report.timestamp > end_time;
  });
  // The SQL order is to the millisecond; equal instants keep the higher id first.
  std::stable_sort(reports->begin(), reports->end(),
                   [](const model::RadioQualityReport& a, const model::RadioQualityReport& b) {
                     return a.timestamp > b.timestamp;
                   });
  return reports;
}

}  // namespace velmora::service
