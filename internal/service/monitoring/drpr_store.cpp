// The report half of the DRPR monitor: stored rows, the device's and its
// links' radio values, and the newest batch read back.
#include <time.h>

#include <algorithm>
#include <optional>

#include "internal/db/instant.h"
#include "internal/db/record.h"
#include "internal/db/record_pages.h"
#include "internal/model/device.h"
#include "internal/model/monitoring.h"
#include "internal/platform/log.h"
#include "internal/record/record_json.h"
#include "internal/service/monitoring/drpr_monitor.h"
#include "internal/text/format.h"

namespace velmora::service {
namespace {

// "2024-05-01T09:05:03+08:00": to the second, with the offset ("Z" at zero).
std::string DRPRSecondsText(const platform::Time& time) {
  std::string text = platform::DateTimeText(time);
  text[10] = 'T';
  const std::int32_t offset = time.offset_seconds();
  if (offset == 0) return text + "Z";
  const std::int32_t minutes = (offset < 0 ? -offset : offset) / 60;
  return text + text::Format("%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

// A time as log lines show a value: "2024-05-01 09:05:03.12 +0800 CST".
std::string DRPRTimeValueText(const platform::Time& time) {
  const std::string stored = platform::StoredText(time);  // "... 09:05:03.12+08:00"
  std::size_t zone_at = stored.find_last_of("+-Z");
  if (zone_at == std::string::npos || zone_at < 19) zone_at = stored.size();
  std::string text = stored.substr(0, zone_at);
  const std::int32_t offset = time.offset_seconds();
  const std::int32_t minutes = (offset < 0 ? -offset : offset) / 60;
  text += text::Format(" %c%02d%02d", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  const time_t seconds = static_cast<time_t>(time.unix_seconds());
  tm local{};
  if (::localtime_r(&seconds, &local) != nullptr && local.tm_gmtoff == offset && local.tm_zone) {
    text += " ";
    text += local.tm_zone;
  } else {
    text += offset == 0 ? " UTC" : text::Format(" %c%02d%02d", offset < 0 ? '-' : '+',
                                                minutes / 60, minutes % 60);
  }
  return text;
}

// The RSSI the device row takes: 0 for the texts devices send for "none".
double DRPRRssiValue(std::string_view rssi) {
  rssi = text::Trim(rssi);
  if (rssi.empty() || rssi == "+32767" || rssi == "65535") return 0;
  return text::ParseDouble(rssi).value_or(0);
}

// The stored row keeps the report values of a parsed line; its id and times
// are filled in by the insert.
model::DRPRMessage ToStoredDRPR(const DRPRMessage& m) {
  model::DRPRMessage row;
  static_cast<model::DRPRReportValues&>(row) = m;
  return row;
}

// A stored line read back: the values only the parser derives stay zero.
DRPRMessage FromStoredDRPR(const model::DRPRMessage& row) {
  DRPRMessage m;
  static_cast<model::DRPRReportValues&>(m) = row;
  return m;
}

}  // namespace

Result<> DRPRMonitorService::ProcessDRPRMessage(std::uint64_t device_id, std::string_view message) {
  auto parsed = ParseAllDRPRMessages(message);
  if (!parsed) {
    platform::Log("Failed to parse DRPR messages: %v", parsed.error());
    return Wrap("failed to parse DRPR messages", parsed.error());
  }
  if (parsed->empty()) return Fail("no DRPR messages found in response");
  // Every row keeps the whole text, so the rows cost lines times its size.
  if (message.size() > kMaxDRPRStoredBytes / parsed->size()) {
    platform::Log("Refused a DRPR report of %d bytes for device %d", message.size(), device_id);
    return Fail(text::Format("the report of %d bytes in %d lines would store more than %d bytes",
                             message.size(), parsed->size(), kMaxDRPRStoredBytes),
                ErrorCode::kInvalid);
  }

  const platform::Time now = clock_.Now();
  std::optional<Error> first_failure;
  std::size_t saved = 0;
  // One short write transaction per report: a poller at 1 s on many devices
  // takes the writer's turn once per report, not five times per line.
  auto tx = db::Tx::Begin(db_);
  if (!tx) {
    platform::Log("Failed to save DRPR message: %v", tx.error());
    return Wrap("failed to save DRPR messages", tx.error());
  }
  for (DRPRMessage& record : *parsed) {
    record.device_id = device_id;
    record.timestamp = now;
    record.raw_message = std::string(message);
    if (auto stored = SaveDRPRMessage(*tx, record); !stored) {
      platform::Log("Failed to save DRPR message: %v", stored.error());
      if (!first_failure) first_failure = stored.error();
      continue;
    }
    ++saved;
  }
  if (auto committed = tx->Commit(); !committed) {
    platform::Log("Failed to save DRPR message: %v", committed.error());
    return Wrap("failed to save DRPR messages", committed.error());
  }
  platform::Log("Processed %d DRPR messages for device %d", parsed->size(), device_id);
  // Not one line stored is a failure, not a processed report.
  if (saved == 0 && first_failure) return Wrap("failed to save DRPR messages", *first_failure);
  return {};
}

Result<> DRPRMonitorService::SaveDRPRMessage(db::Tx& tx, const DRPRMessage& message) {
  platform::Log("Attempting to save DRPR message to database: DeviceID=%d, Timestamp=%s",
                message.device_id, DRPRSecondsText(message.timestamp));
  model::DRPRMessage row = ToStoredDRPR(message);
  if (auto inserted = db::Insert(tx, row); !inserted) {
    platform::Log("Failed to save DRPR message to database: %v", inserted.error());
    return std::unexpected(inserted.error());
  }
  platform::Log("Successfully saved DRPR message to database with ID: %d", row.id);
  if (auto updated = UpdateDeviceSNRData(tx, message); !updated) {
    platform::Log("Failed to update device SNR data: %v", updated.error());
  }
  return {};
}

Result<> DRPRMonitorService::UpdateDeviceSNRData(db::Tx& tx, const DRPRMessage& message) {
  const std::string_view snr_text = text::Trim(message.snr);
  if (snr_text.empty() || snr_text == "+32767") return {};
  const auto snr = text::ParseDouble(snr_text);
  if (!snr) return Fail(text::Format("parsing %s: invalid syntax", text::Quote(snr_text)));
  const std::string noise_level = CalculateNoiseLevel(*snr);
  const double rssi = DRPRRssiValue(message.rssi);
  auto updated = db::UpdateByID<model::Device>(tx, message.device_id,
                                               {{"snr", *snr},
                                                {"rssi1", rssi},
                                                {"rssi2", rssi},
                                                {"snr1", *snr},
                                                {"snr2", *snr},
                                                {"noise_level1", noise_level},
                                                {"noise_level2", noise_level},
                                                {"airtime", std::int64_t{6}},
                                                {"data_rate", message.data_rate},
                                                {"distance", message.distance}});
  if (!updated) return std::unexpected(updated.error());
  (void)UpdateDeviceLinksSNR(tx, message.device_id, *snr);
  return {};
}

Result<> DRPRMonitorService::UpdateDeviceLinksSNR(db::Tx& tx, std::uint64_t device_id,
                                                  double snr) {
  auto device = db::FindByID<model::Device>(tx, device_id);
  if (!device) return std::unexpected(device.error());
  if (!*device) return Fail("device not found", ErrorCode::kNotFound);
  const model::Device& row = **device;
  const db::ColumnValues values = {
      {"snr", snr},
      {"rssi1", row.rssi1},
      {"rssi2", row.rssi2},
      {"snr1", row.snr1},
      {"snr2", row.snr2},
      {"noise_level1", row.noise_level1},
      {"noise_level2", row.noise_level2},
      {"airtime", row.airtime},
      {"data_rate", row.data_rate},
      {"distance", row.distance},
  };
  const auto id = static_cast<std::int64_t>(device_id);
  for (const std::string_view column : {"source_device_id", "target_device_id"}) {
    auto updated = db::Update<model::DeviceLink>(
        tx, {.where = std::string(column) + " = ?", .params = {id}}, values);
    if (!updated) return std::unexpected(updated.error());
  }
  return {};
}

Result<std::vector<DRPRMessage>> DRPRMonitorService::GetDRPRMessages(std::uint64_t device_id,
                                                                     std::int64_t limit) {
  auto list = ListDRPRMessages(device_id, limit);
  if (!list) return std::unexpected(list.error());
  std::vector<DRPRMessage> batch;
  while (!list->Done()) {
    auto page = db::FindInOrder<model::DRPRMessage>(db_, *list);
    if (!page) return std::unexpected(page.error());
    for (const auto& row : *page) batch.push_back(FromStoredDRPR(row));
  }
  return batch;
}

Result<db::OrderedIDs> DRPRMonitorService::ListDRPRMessages(std::uint64_t device_id,
                                                            std::int64_t limit) {
  platform::Log("GetDRPRMessages called for device %d with limit %d", device_id, limit);
  const auto id = static_cast<std::int64_t>(device_id);
  // What the order and the window need of each row; the rows themselves are
  // read again page by page for the log and the reply.
  struct Line {
    std::uint64_t id;
    platform::Time timestamp;
    std::int64_t cell_index;
    std::int64_t index;
  };
  // Stored times carry their offsets, so the texts do not order as instants:
  // SQL narrows the rows by instant with a margin, and the window and the
  // batch are then judged on exact instants.
  const std::string instant = db::InstantOf("timestamp");
  const db::Filter near_newest{.where = "device_id = ? AND " + instant + " >= (SELECT MAX(" +
                                        instant +
                                        ") FROM drpr_messages WHERE device_id = ?) - 4.0 / 86400",
                               .params = {id, id}};
  std::vector<Line> window;
  // Room for all at once: a list grown step by step holds up to twice its size.
  if (auto count = db::Count<model::DRPRMessage>(db_, near_newest); count && *count > 0) {
    window.reserve(static_cast<std::size_t>(*count));
  }
  db::PageCursor cursor;
  while (!cursor.done) {
    auto page = db::FindPage<model::DRPRMessage>(db_, cursor, near_newest);
    if (!page) {
      platform::Log("Error querying latest DRPR message for device %d: %v", device_id,
                    page.error());
      return std::unexpected(page.error());
    }
    for (const auto& row : *page) window.push_back({row.id, row.timestamp, row.cell_index, row.index});
  }
  if (window.empty()) {
    platform::Log("No DRPR messages found in database for device %d", device_id);
    return db::OrderedIDs{};
  }
  platform::Time newest = window.front().timestamp;
  for (const auto& row : window) newest = std::max(newest, row.timestamp);
  platform::Log("Latest timestamp for device %d: %v (Unix: %d)", device_id,
                DRPRTimeValueText(newest), newest.unix_seconds());

  const platform::Time from = newest.Add(-std::chrono::seconds(2));
  const platform::Time to = newest.Add(std::chrono::seconds(1));
  std::erase_if(window, [&](const Line& row) { return row.timestamp < from || row.timestamp > to; });
  // Lines of one time, cell and port stay in the order they were stored in.
  std::sort(window.begin(), window.end(), [](const Line& a, const Line& b) {
    if (a.timestamp != b.timestamp) return a.timestamp > b.timestamp;
    if (a.cell_index != b.cell_index) return a.cell_index < b.cell_index;
    if (a.index != b.index) return a.index < b.index;
    return a.id < b.id;
  });
  platform::Log("Query returned %d total records within time range", window.size());

  const platform::Time first = window.front().timestamp;
  db::OrderedIDs batch;
  for (const auto& row : window) {
    const auto apart = row.timestamp > first ? row.timestamp.Since(first) : first.Since(row.timestamp);
    if (apart <= std::chrono::seconds(1)) batch.ids.push_back(row.id);
  }
  window = {};
  platform::Log("Filtered to %d records in latest batch for device %d", batch.ids.size(), device_id);
  db::OrderedIDs logged{.ids = batch.ids};
  std::size_t number = 0;
  while (!logged.Done()) {
    auto page = db::FindInOrder<model::DRPRMessage>(db_, logged);
    if (!page) return std::unexpected(page.error());
    for (const auto& row : *page) {
      platform::Log(
          "Record %d: ID=%d, CellIndex=%d, Earfcn=%d, PortIndex=%d, RSRP=%s, SNR=%s, Distance=%d, "
          "Timestamp=%v (Unix: %d)",
          ++number, row.id, row.cell_index, row.earfcn, row.index, row.rsrp, row.snr,
          row.distance, DRPRTimeValueText(row.timestamp), row.timestamp.unix_seconds());
    }
  }
  return batch;
}

Result<> DRPRMonitorService::AppendDRPRMessagesJsonPage(std::string& out,
                                                        db::OrderedIDs& list) const {
  auto page = db::FindInOrder<model::DRPRMessage>(db_, list);
  if (!page) return std::unexpected(page.error());
  for (const auto& row : *page) {
    if (list.wrote_row) out.push_back(',');
    list.wrote_row = true;
    record::AppendJson(out, FromStoredDRPR(row));
  }
  return {};
}

}  // namespace velmora::service
