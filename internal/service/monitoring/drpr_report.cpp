/*
 * Turns the text of a radio report into records. The text is split into lines, the lines that
 * start with either prefix are kept, and each is cut at its commas into fields read by position. A
 * required integer that does not parse fails its line, while a malformed integer in the optional
 * tail reads as 0. The batch parser logs and skips a failed line, whereas the single-line parser
 * hands the error to its caller. The functions keep no state between calls.
 */
#include "internal/service/monitoring/drpr_report.h"

#include "internal/platform/log.h"
#include "internal/text/format.h"

namespace velmora::service {
namespace {

// Neither prefix is the start of the other, since ':' and 'I' differ right after "DRPR", so the
// order in which they are tested does not matter.
constexpr std::string_view kDRPRPrefix = "^DRPR:";
constexpr std::string_view kDRPRIPrefix = "^DRPRI:";

// Fields lose surrounding double quotes and blanks only: a tab stays, so that
// a field holding one is refused where a number is needed.
std::string_view TrimReportField(std::string_view field) {
  const auto keep = [](char c) { return c != '"' && c != ' '; };
  // A field of nothing but quotes and blanks ends with begin equal to end and comes back empty.
  // Quotes inside a value stay.
  std::size_t begin = 0;
  std::size_t end = field.size();
  while (begin < end && !keep(field[begin])) ++begin;
  while (end > begin && !keep(field[end - 1])) --end;
  return field.substr(begin, end - begin);
}

// The text is looked at again only after the parse has failed, to word the error:
// "99999999999999999999" is out of range, while "12a", an empty field and a lone "-" are invalid
// syntax.
Result<std::int64_t> ReportInteger(std::string_view field, std::string_view name) {
  const auto value = text::ParseInt64(field);
  if (value) return *value;
  // A well-formed number that does not fit is out of range; anything else is not a number.
  std::string_view digits = field;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  const bool all_digits =
      !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  return Fail(text::Format("failed to parse %s: parsing %s: %s", name, text::Quote(field),
                           all_digits ? "value out of range" : "invalid syntax"));
}

// A field that does not parse gives the same 0 as a field that says 0, and callers cannot tell
// them apart.
std::int64_t OptionalReportInteger(std::string_view field) {
  return text::ParseInt64(field).value_or(0);
}

bool IsReportLine(std::string_view line) {
  return line.starts_with(kDRPRPrefix) || line.starts_with(kDRPRIPrefix);
}

}  // namespace

// The bounds belong to the lower level: exactly 20 is "Yellow", 10 is "Orange" and 0 is "Red". A
// NaN fails the three comparisons and ends as "Red".
std::string CalculateNoiseLevel(double snr) {
  if (snr > 20) return "Green";
  if (snr > 10) return "Yellow";
  if (snr > 0) return "Orange";
  return "Red";
}

// For tx_mcs 9 and tx_rb_num 100 this is 12 * 100 * 14 * 0.5 * 10 / 1000000 = 0.084. The guard is
// needed because tx_mcs + 1 would otherwise give a rate for an MCS of 0.
double CalculateDataRate(std::int64_t tx_mcs, std::int64_t tx_rb_num) {
  if (tx_mcs <= 0 || tx_rb_num <= 0) return 0;
  return 12.0 * static_cast<double>(tx_rb_num) * 14.0 * 0.5 * static_cast<double>(tx_mcs + 1) /
         1000000.0;
}

// The prefix is optional here: a line without one is read from its first field on.
Result<DRPRMessage> ParseSingleDRPRLine(std::string_view line) {
  line = text::Trim(line);
  if (line.starts_with(kDRPRIPrefix)) {
    line.remove_prefix(kDRPRIPrefix.size());
  } else if (line.starts_with(kDRPRPrefix)) {
    line.remove_prefix(kDRPRPrefix.size());
  }
  // Removing the prefix can expose blanks before the first field, hence the second trim.
  line = text::Trim(line);
  const std::vector<std::string> raw_fields = text::Split(line, ",");
  if (raw_fields.size() < 12) {
    return Fail(text::Format("invalid DRPR message format: expected at least 12 fields, got %d",
                             raw_fields.size()));
  }
  // These views point into the strings of raw_fields, which must stay alive and unchanged until
  // the last field is read.
  std::vector<std::string_view> fields;
  fields.reserve(raw_fields.size());
  for (const auto& field : raw_fields) fields.push_back(TrimReportField(field));

  DRPRMessage message;
  // Positions and targets of the integers a line must have. The highest position is 11, which the
  // check for 12 fields covers; the first bad one in table order is the one reported.
  const struct {
    std::size_t at;
    std::string_view name;
    std::int64_t DRPRMessage::*member;
  } kRequired[] = {
      {0, "cell_index", &DRPRMessage::cell_index}, {1, "earfcn", &DRPRMessage::earfcn},
      {2, "cell_id", &DRPRMessage::cell_id},       {6, "index", &DRPRMessage::index},
      {8, "pathloss", &DRPRMessage::pathloss},     {11, "distance", &DRPRMessage::distance},
  };
  for (const auto& required : kRequired) {
    auto value = ReportInteger(fields[required.at], required.name);
    if (!value) return std::unexpected(value.error());
    message.*required.member = *value;
  }
  // The signal readings stay text, so a reading that is not a number does not cost the line.
  message.rssi = std::string(fields[7]);
  message.rsrp = std::string(fields[9]);
  message.snr = std::string(fields[10]);
  // No field of the line is read for these two; they get a fixed text.
  message.rsrq = "0";
  message.ul_earfcn = "0";
  if (fields.size() >= 13) message.tx_power = std::string(fields[12]);
  // The tail is taken as a whole or not at all: a line of 20 fields leaves these members at their
  // defaults, although positions 13 to 19 are present.
  if (fields.size() >= 25) {
    message.rx_throughput_total_tbs = OptionalReportInteger(fields[13]);
    message.rx_tb_error_per = OptionalReportInteger(fields[14]);
    message.max_data_per_second = OptionalReportInteger(fields[15]);
    message.tx_mcs = OptionalReportInteger(fields[16]);
    message.tx_rb_num = OptionalReportInteger(fields[17]);
    message.rx_mcs = OptionalReportInteger(fields[18]);
    message.rx_rb_num = OptionalReportInteger(fields[19]);
    message.wide_cqi = OptionalReportInteger(fields[20]);
    message.ri = OptionalReportInteger(fields[21]);
    message.rx_tb_error_percent_total = OptionalReportInteger(fields[22]);
    message.max_snr = std::string(fields[23]);
    message.min_snr = std::string(fields[24]);
    message.data_rate = CalculateDataRate(message.tx_mcs, message.tx_rb_num);
  }
  return message;
}

Result<std::vector<DRPRMessage>> ParseAllDRPRMessages(std::string_view message) {
  std::vector<std::string> lines;
  for (const std::string& raw : text::Split(message, "\n")) {
    const std::string_view line = text::Trim(raw);
    if (IsReportLine(line)) lines.emplace_back(line);
  }
  if (lines.empty()) return Fail("no DRPR/DRPRI lines found in message");
  // Counted before parsing, so malformed lines use up the limit too: 32 lines pass and 33 are
  // refused.
  if (lines.size() > kMaxDRPRReportLines) {
    return Fail(text::Format("the report has %d DRPR lines, more than the %d a board sends",
                             lines.size(), kMaxDRPRReportLines),
                ErrorCode::kInvalid);
  }
  platform::Log("Found %d DRPR lines to parse", lines.size());
  std::vector<DRPRMessage> parsed;
  for (const std::string& line : lines) {
    auto record = ParseSingleDRPRLine(line);
    if (!record) {
      platform::Log("Failed to parse DRPR line: %v, line: %s", record.error(), line);
      continue;
    }
    parsed.push_back(std::move(*record));
  }
  platform::Log("Successfully parsed %d DRPR messages", parsed.size());
  // May be empty when no line parsed, which is still a success here, so callers have to check for
  // it.
  return parsed;
}

}  // namespace velmora::service
