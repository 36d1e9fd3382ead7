/*
 * Stores monitor samples, alerts and one configuration per device, and builds summary lines for
 * devices. Lists come in two forms, whole records or a list of ids that is later written out as
 * JSON page by page; both use the same filters and the same newest-first order. Time windows are
 * matched in two steps, roughly in SQL and then exactly on the records read. Checking thresholds
 * is a separate call from adding a sample: it reads the device's configuration, creating it if
 * there is none, and adds an alert for each rule that is crossed.
 */
#include "internal/service/monitoring/monitor_service.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <utility>

#include "internal/db/instant.h"
#include "internal/db/record.h"
#include "internal/record/record_json.h"
#include "internal/text/format.h"
#include "internal/text/value.h"

namespace velmora::service {
namespace {

// Stored times carry their own zone offset, so the window is matched on
// instants: SQLite narrows the rows with a second to spare (its day fractions
// are coarser than our times), the exact test follows here.
constexpr double kSecondInDays = 1.0 / 86400;

// Newest creation first; the higher id first among equal times.
template <class Record>
bool NewerThan(const Record& a, const Record& b) {
  // Needs only created_at and id, so it serves whole records and the short entries of
  // ListNewestFirst alike, and both forms of a list come out in the same order.
  if (a.created_at != b.created_at) return a.created_at > b.created_at;
  return a.id > b.id;
}

// Sorted here because stored texts with different offsets do not order as instants: "2024-05-01
// 01:00:00+08:00" is the later text but three hours earlier than "2024-04-30 20:00:00+00:00".
template <class Record>
void SortNewestFirst(std::vector<Record>& records) {
  std::stable_sort(records.begin(), records.end(), NewerThan<Record>);
}

// Calls `each` with every record `filter` selects, read a page at a time.
template <class Record, class Each>
Result<> ForEachRecord(db::Pool& db, const db::Filter& filter, Each each) {
  // The cursor has to outlive the loop body, since it carries the position from one page to the
  // next and says when to stop.
  db::PageCursor cursor;
  while (!cursor.done) {
    auto page = db::FindPage<Record>(db, cursor, filter);
    // Records of earlier pages have already been passed to `each` by now, so a caller must drop
    // what it gathered when this fails.
    if (!page) return std::unexpected(page.error());
    for (const Record& record : *page) each(record);
  }
  return {};
}

// The list of the records `filter` selects and `keep` accepts, newest first,
// keeping only the id and time of each.
template <class Record, class Keep>
Result<db::OrderedIDs> ListNewestFirst(db::Pool& db, const db::Filter& filter, Keep keep) {
  // Just what the sort needs, so that whole records are held for one page at a time only.
  struct Entry {
    platform::Time created_at;
    std::uint64_t id;
  };
  std::vector<Entry> entries;
  // Room for all at once: a list grown step by step holds up to twice its size.
  if (auto count = db::Count<Record>(db, filter); count && *count > 0) {
    // The count is only a hint for the reservation: if it fails, the list still grows as needed,
    // and if `keep` refuses records, some room stays unused.
    entries.reserve(static_cast<std::size_t>(*count));
  }
  auto read = ForEachRecord<Record>(db, filter, [&](const Record& record) {
    if (keep(record)) entries.push_back({record.created_at, record.id});
  });
  if (!read) return std::unexpected(read.error());
  // Ids are unique, so the order is total: no stable sort (and its copy) needed.
  std::sort(entries.begin(), entries.end(), NewerThan<Entry>);
  // Only the order is fixed here. The rows are read again by id when a page is written, so the
  // JSON shows their values at that moment.
  db::OrderedIDs list;
  list.ids.reserve(entries.size());
  for (const Entry& entry : entries) list.ids.push_back(entry.id);
  return list;
}

// Writes the rows the list hands out next, without the enclosing brackets. The list keeps the
// position, so the same one has to be passed for each page.
template <class Record>
Result<> AppendNewestFirstPage(db::Pool& db, std::string& out, db::OrderedIDs& list) {
  auto page = db::FindInOrder<Record>(db, list);
  if (!page) return std::unexpected(page.error());
  for (const Record& record : *page) {
    // The flag lives in the list and not in this function, so the comma is right across pages:
    // with two rows and then one, the second page starts with a comma.
    if (list.wrote_row) out.push_back(',');
    list.wrote_row = true;
    record::AppendJson(out, record);
  }
  return {};
}

// Selects up to a second too much at both ends: a window from 10:00:00 to 11:00:00 reads rows from
// 09:59:59 to 11:00:01. Callers must test created_at against the real bounds afterwards.
db::Filter SampleWindow(std::uint64_t device_id, const platform::Time& start,
                        const platform::Time& end) {
  return {.where = "`device_id` = ? AND " + db::InstantOf("created_at") + " BETWEEN ? AND ?",
          .params = {static_cast<std::int64_t>(device_id), db::JulianDayOf(start) - kSecondInDays,
                     db::JulianDayOf(end) + kSecondInDays}};
}

db::Filter AlertsOf(std::uint64_t device_id, std::string_view status) {
  db::Filter filter{.where = "`device_id` = ?", .params = {static_cast<std::int64_t>(device_id)}};
  // An empty status means no condition, not a search for alerts with an empty status. The
  // condition and its parameter are added together, as the placeholders are filled in order.
  if (!status.empty()) {
    filter.where += " AND `status` = ?";
    filter.params.emplace_back(std::string(status));
  }
  return filter;
}

// The settings a device gets before it has any of its own. The thresholds are an empty object, so
// CheckThresholds adds no alerts for such a device.
model::MonitorConfig DefaultMonitorConfig(std::uint64_t device_id) {
  model::MonitorConfig config;
  config.device_id = device_id;
  config.enable_monitoring = true;
  config.monitor_interval = 60;
  config.retention_period = 100;
  config.alert_thresholds = "{}";
  return config;
}

// The order matters if a device has more than one row: reading and updating then both settle on
// the lowest id.
db::Filter ConfigInUse(std::uint64_t device_id) {
  return db::Filter{.where = "`device_id` = ?",
                    .params = {static_cast<std::int64_t>(device_id)},
                    .order = "`id`"};
}

// The thresholds text read as a JSON object of numbers; null reads as none.
Result<std::map<std::string, double>> ParseThresholds(std::string_view json) {
  // For example {"cpu_usage": 80} gives one entry of 80, and null gives an empty map, while a list
  // or a bare number is an error.
  auto parsed = text::ParseJson(json);
  if (!parsed) return Wrap("invalid alert thresholds", parsed.error());
  std::map<std::string, double> thresholds;
  if (parsed->is_null()) return thresholds;
  if (!parsed->is_object()) return Fail("invalid alert thresholds: not a JSON object");
  for (const auto& [name, value] : parsed->as_object()) {
    // One value that is not a number rejects the whole text, even under a name that no rule uses.
    // Names themselves are not checked; one without a rule is kept and never looked up.
    if (!value.is_number()) {
      return Fail(text::Format("invalid alert thresholds: value of %q is not a number", name));
    }
    thresholds.emplace(name, value.as_number());
  }
  return thresholds;
}

// Ties a threshold name to the sample member it limits and to the alert it raises.
struct ThresholdRule {
  std::string_view name;
  double model::MonitorData::*value;
  bool above;  // the alert is raised above the threshold, else below it
  std::string_view type;
  std::string_view message;
};

// Alerts are added in this order. Each name is the key looked up in the thresholds object, so
// renaming one here silently turns off the thresholds already stored under the old name.
constexpr std::array<ThresholdRule, 3> kThresholdRules = {{
    {"cpu_usage", &model::MonitorData::cpu_usage, true, "high_cpu", "CPU usage is high"},
    {"memory_usage", &model::MonitorData::memory_usage, true, "high_memory",
     "Memory usage is high"},
    {"signal_quality", &model::MonitorData::signal_quality, false, "low_signal",
     "Signal quality is low"},
}};

}  // namespace

// Only stores the sample; a caller that wants alerts calls CheckThresholds as well.
Result<> MonitorService::AddMonitorData(model::MonitorData& sample) const {
  return db::Insert(db_, sample);
}

Result<std::vector<model::MonitorData>> MonitorService::GetMonitorData(
    std::uint64_t device_id, const platform::Time& start, const platform::Time& end) const {
  auto rows = db::Find<model::MonitorData>(db_, SampleWindow(device_id, start, end));
  if (!rows) return std::unexpected(rows.error());
  // Drops the rows that only the margin of the SQL window let in. Samples exactly at start or end
  // stay.
  std::erase_if(*rows, [&](const model::MonitorData& sample) {
    return sample.created_at < start || sample.created_at > end;
  });
  SortNewestFirst(*rows);
  // The move is needed because the vector sits inside the result object; returning it by name
  // would copy each record.
  return std::move(*rows);
}

Result<db::OrderedIDs> MonitorService::ListMonitorData(std::uint64_t device_id,
                                                       const platform::Time& start,
                                                       const platform::Time& end) const {
  // The same filter and the same exact test as in GetMonitorData, so for the same data both give
  // the same samples in the same order.
  return ListNewestFirst<model::MonitorData>(
      db_, SampleWindow(device_id, start, end), [&](const model::MonitorData& sample) {
        return !(sample.created_at < start || sample.created_at > end);
      });
}

Result<> MonitorService::AppendMonitorDataJsonPage(std::string& out, db::OrderedIDs& list) const {
  return AppendNewestFirstPage<model::MonitorData>(db_, out, list);
}

Result<model::MonitorConfig> MonitorService::GetMonitorConfig(std::uint64_t device_id) const {
  // Reading can write: the first call for a device stores the defaults and returns them. The
  // look-up and the insert share one transaction, so that no other caller's row comes between
  // them.
  return db::InTransaction(db_, [&](db::Tx& tx) -> Result<model::MonitorConfig> {
    auto found = db::First<model::MonitorConfig>(tx, ConfigInUse(device_id));
    if (!found) return std::unexpected(found.error());
    if (*found) return std::move(**found);
    model::MonitorConfig config = DefaultMonitorConfig(device_id);
    if (auto inserted = db::Insert(tx, config); !inserted) {
      return std::unexpected(inserted.error());
    }
    return config;
  });
}

// The flags in `given` count only while the device has no row: the settings not given are then
// filled from the defaults. Once a row exists, the flags are not read and `config` is saved as the
// caller passed it.
Result<> MonitorService::UpdateMonitorConfig(model::MonitorConfig& config,
                                             const MonitorSettingsGiven& given) const {
  return db::InTransaction(db_, [&](db::Tx& tx) -> Result<> {
    auto found = db::First<model::MonitorConfig>(tx, ConfigInUse(config.device_id));
    if (!found) return std::unexpected(found.error());
    if (!*found) {
      const model::MonitorConfig defaults = DefaultMonitorConfig(config.device_id);
      if (!given.enable_monitoring) config.enable_monitoring = defaults.enable_monitoring;
      if (!given.monitor_interval) config.monitor_interval = defaults.monitor_interval;
      if (!given.retention_period) config.retention_period = defaults.retention_period;
      if (!given.alert_thresholds) config.alert_thresholds = defaults.alert_thresholds;
      // An id set by the caller is dropped, so that it does not become the id of the new row.
      config.id = 0;
      return db::Insert(tx, config);
    }
    // The stored id replaces whatever the caller set, so the save reaches the row of this device
    // and no other.
    config.id = (*found)->id;
    auto saved = db::Save(tx, config);
    if (!saved) return std::unexpected(saved.error());
    return {};
  });
}

Result<> MonitorService::AddAlert(model::MonitorAlert& alert) const {
  return db::Insert(db_, alert);
}

Result<std::vector<model::MonitorAlert>> MonitorService::GetAlerts(std::uint64_t device_id,
                                                                   std::string_view status) const {
  auto alerts = db::Find<model::MonitorAlert>(db_, AlertsOf(device_id, status));
  if (!alerts) return std::unexpected(alerts.error());
  // The filter sets no order, so the newest-first order comes from this sort alone.
  SortNewestFirst(*alerts);
  return std::move(*alerts);
}

Result<db::OrderedIDs> MonitorService::ListAlerts(std::uint64_t device_id,
                                                  std::string_view status) const {
  // The SQL filter is already exact for alerts, so there is nothing left to refuse here, unlike
  // with the time window of the samples.
  return ListNewestFirst<model::MonitorAlert>(db_, AlertsOf(device_id, status),
                                              [](const model::MonitorAlert&) { return true; });
}

Result<> MonitorService::AppendAlertsJsonPage(std::string& out, db::OrderedIDs& list) const {
  return AppendNewestFirstPage<model::MonitorAlert>(db_, out, list);
}

Result<> MonitorService::UpdateAlertStatus(std::uint64_t alert_id, std::string_view status) const {
  // The clock is read once, so an alert being resolved gets the same text in updated_at and
  // resolved_at.
  const std::string now = platform::StoredText(clock_.Now());
  db::ColumnValues columns = {{"status", std::string(status)}, {"updated_at", now}};
  // With another status the column is not part of the update and keeps what it holds.
  if (status == "resolved") columns.emplace_back("resolved_at", now);
  auto updated = db::UpdateByID<model::MonitorAlert>(db_, alert_id, columns);
  if (!updated) return std::unexpected(updated.error());
  return {};
}

// With thresholds {"cpu_usage": 80, "signal_quality": 30}, a sample of CPU 85 and signal 30 adds
// one "high_cpu" alert with value 85 and threshold 80; the signal adds none, since 30 is not below
// 30.
Result<> MonitorService::CheckThresholds(const model::MonitorData& sample) const {
  auto config = GetMonitorConfig(sample.device_id);
  if (!config) return std::unexpected(config.error());
  auto thresholds = ParseThresholds(config->alert_thresholds);
  if (!thresholds) return std::unexpected(thresholds.error());
  for (const ThresholdRule& rule : kThresholdRules) {
    const auto threshold = thresholds->find(std::string(rule.name));
    // A rule without a stored threshold is switched off, which is how the default "{}" leaves a
    // device without alerts.
    if (threshold == thresholds->end()) continue;
    // The dot in rule.value binds tighter than .*, so this reads the sample member that the rule
    // points to.
    const double value = sample.*rule.value;
    const bool crossed = rule.above ? value > threshold->second : value < threshold->second;
    if (!crossed) continue;
    model::MonitorAlert alert;
    alert.device_id = sample.device_id;
    alert.type = std::string(rule.type);
    alert.level = "warning";
    alert.message = std::string(rule.message);
    alert.value = value;
    alert.threshold = threshold->second;
    alert.status = "active";
    // Each alert is its own insert outside a common transaction: when the second fails, the first
    // stays stored and the remaining rules are not checked.
    if (auto added = AddAlert(alert); !added) return added;
  }
  return {};
}

// The caller keeps the cursor and passes it again for the next page until it is done.
Result<std::vector<model::Device>> MonitorService::GetAllDevicesPage(db::PageCursor& cursor) const {
  return db::FindPage<model::Device>(db_, cursor);
}

// Starts from the device row and lays the newest sample of the window over it. A failed read is
// not reported as an error: the line then shows the device's own values with has_data unset.
DeviceMonitorSummary MonitorService::SummarizeDevice(const model::Device& device,
                                                     const platform::Time& start,
                                                     const platform::Time& end) const {
  DeviceMonitorSummary line;
  line.device_id = device.id;
  line.device_name = device.name;
  line.device_ip = device.ip;
  line.status = device.status;
  line.last_seen = device.last_seen;
  // Only the newest is kept: a device may have thousands of samples a day.
  std::optional<model::MonitorData> newest_sample;
  auto read = ForEachRecord<model::MonitorData>(
      db_, SampleWindow(device.id, start, end), [&](const model::MonitorData& sample) {
        // The exact test comes before the comparison; otherwise a sample up to a second past the
        // end could be taken as the newest.
        if (sample.created_at < start || sample.created_at > end) return;
        // One pass finds the sample that would head the sorted list, as the comparison is the
        // same.
        if (!newest_sample || NewerThan(sample, *newest_sample)) newest_sample = sample;
      });
  // After a failed read the sample found so far is dropped too, because a page not yet read could
  // hold a newer one.
  if (!read || !newest_sample) return line;
  const model::MonitorData& newest = *newest_sample;
  // Replaces the device's own value. The sample is chosen by created_at, but the time shown is its
  // timestamp.
  line.last_seen = newest.timestamp;
  line.cpu_usage = newest.cpu_usage;
  line.memory_usage = newest.memory_usage;
  line.network_in = newest.network_in;
  line.network_out = newest.network_out;
  line.temperature = newest.temperature;
  line.signal_quality = newest.signal_quality;
  // Lets a reader of the line tell a measured 0 from a value that was never filled in.
  line.has_data = true;
  return line;
}

}  // namespace velmora::service
