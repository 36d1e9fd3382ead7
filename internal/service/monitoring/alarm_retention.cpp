/*
 * Keeps one retention setting and deletes the alarm rows that have outlived it. A clean-up reads
 * the setting, turns its days into one cut-off instant and applies that to the monitor alerts and
 * then to the radio quality alarms, each in a transaction of its own. A failure in one table
 * therefore neither stops nor undoes the work on the other. Clearing everything follows the same
 * pattern without a cut-off.
 */
#include "internal/service/monitoring/alarm_retention.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "internal/db/instant.h"
#include "internal/db/record.h"
#include "internal/platform/log.h"
#include "internal/text/format.h"

namespace velmora::service {
namespace {

constexpr std::string_view kGlobalDescription = "告警记录保留时间（全局配置）";
constexpr std::string_view kDefaultDescription = "告警记录保留时间（默认配置）";
// Ids deleted per statement, well below SQLite's limit of bound parameters.
constexpr std::size_t kRetentionDeleteBatch = 500;
// SQL reads times to the millisecond; rows this close to the cut-off are
// compared exactly once read.
constexpr double kJulianSlackDays = 0.0000001;

// Reading and saving both go through this order, so they settle on the same row, the one with the
// lowest id, even if the table holds several.
db::Filter FirstRetentionRow() { return {.order = "`id`"}; }

// One "?" per id, separated by commas: a count of 3 gives "?,?,?".
std::string RetentionPlaceholders(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += i == 0 ? "?" : ",?";
  return out;
}

// Deletes for good the rows of T whose `column` holds a time before
// `cut_off` (all rows when absent); the number deleted. Stored times may carry
// any offset, so they are compared as instants.
template <class T>
Result<std::int64_t> DeleteAlarmsBefore(db::Pool& pool, std::string_view column,
                                        const std::optional<platform::Time>& cut_off) {
  // Ids are collected first and deleted afterwards, so the table does not change while the query
  // is still reading it. Both steps share one transaction.
  return db::InTransaction(pool, [&](db::Tx& tx) -> Result<std::int64_t> {
    const std::string table(db::TableOf<T>().name);
    std::vector<std::int64_t> ids;
    // The slack is 8.64 ms (0.0000001 of 86400 s). It makes the SQL condition slightly too wide,
    // so that rounding cannot hide a row just before the cut-off; the exact comparison in the row
    // callback drops the extra rows again.
    const db::Value params[] = {db::JulianDayOf(*cut_off) + kJulianSlackDays};
    auto selected = tx.conn().Query(
        "SELECT `id`, `" + std::string(column) + "` FROM `" + table + "` WHERE " +
            db::InstantOf(column) + " < ?",
        params, [&](const db::Row& row) {
          const auto time = platform::ParseStoredTime(row.Text(1));
          // A time that does not parse keeps its row, and so does one exactly equal to the
          // cut-off.
          if (time && *time < *cut_off) ids.push_back(row.Int(0));
        });
    if (!selected) return std::unexpected(selected.error());
    std::int64_t deleted = 0;
    for (std::size_t at = 0; at < ids.size(); at += kRetentionDeleteBatch) {
      // The last batch takes what is left: 1200 ids go out as 500, 500 and 200.
      const std::size_t count = std::min(kRetentionDeleteBatch, ids.size() - at);
      db::Filter batch{.where = "`id` IN (" + RetentionPlaceholders(count) + ")"};
      for (std::size_t i = at; i < at + count; ++i) batch.params.emplace_back(ids[i]);
      auto done = db::HardDelete<T>(tx, batch);
      if (!done) return std::unexpected(done.error());
      deleted += *done;
    }
    return deleted;
  });
}

}  // namespace

Result<model::AlarmRetentionConfig> AlarmRetentionService::GetRetentionConfig() const {
  auto stored = db::First<model::AlarmRetentionConfig>(db_, FirstRetentionRow());
  if (!stored) return Wrap("failed to query retention config", stored.error());
  // Two levels: the Result tells whether the query worked, the optional inside it whether a row
  // exists. Having no row is not an error and leads to the unsaved default below, which is not
  // written to the table.
  if (*stored) return std::move(**stored);
  model::AlarmRetentionConfig unsaved;
  unsaved.retention_days = kDefaultRetentionDays;
  unsaved.description = std::string(kDefaultDescription);
  return unsaved;
}

Result<> AlarmRetentionService::SetRetentionConfig(std::int64_t retention_days) {
  // Zero is refused as well as negative numbers: it would put the cut-off at the present moment
  // and expire every alarm stored before it.
  if (retention_days <= 0) return Fail("retention days must be greater than 0", ErrorCode::kInvalid);
  bool created = false;
  // Looked up and written in one write transaction, so that two first saves
  // that race leave one row.
  auto saved = db::InTransaction(db_, [&](db::Tx& tx) -> Result<> {
    auto stored = db::First<model::AlarmRetentionConfig>(tx, FirstRetentionRow());
    if (!stored) return Wrap("failed to query retention config", stored.error());
    if (!*stored) {
      model::AlarmRetentionConfig row;
      row.retention_days = retention_days;
      row.description = std::string(kGlobalDescription);
      if (auto inserted = db::Insert(tx, row); !inserted) {
        return Wrap("failed to create retention config", inserted.error());
      }
      // Set inside the transaction but read only after it has succeeded, to choose the log line.
      created = true;
      return {};
    }
    model::AlarmRetentionConfig& row = **stored;
    row.retention_days = retention_days;
    row.description = std::string(kGlobalDescription);
    if (auto updated = db::Save(tx, row); !updated) {
      return Wrap("failed to update retention config", updated.error());
    }
    return {};
  });
  if (!saved) return saved;
  platform::Log(created ? "Created global retention config: %d days"
                        : "Updated global retention config: %d days",
                retention_days);
  return {};
}

std::optional<platform::Time> AlarmRetentionService::CutOff(const platform::Time& now,
                                                            std::int64_t days) {
  using std::chrono::sys_days;
  const platform::Time local = now.InLocalZone();
  // Shifting by the zone's offset lets plain division by 86400 split the value into a local day
  // number and a local time of day.
  const std::int64_t local_seconds = local.unix_seconds() + local.offset_seconds();
  std::int64_t day = local_seconds / 86400;
  std::int64_t second_of_day = local_seconds % 86400;
  // Integer division rounds toward zero, so times before 1970 need moving to the day they belong
  // to. For -1 the division gives day 0 and remainder -1, which becomes day -1 and second 86399,
  // that is 23:59:59 on 31 December 1969.
  if (second_of_day < 0) {
    second_of_day += 86400;
    --day;
  }
  // Day numbers count from 1970-01-01, so this one is negative: -719162. On day 20000 the largest
  // number of days that still yields a cut-off is 739162.
  const std::int64_t first_day =
      sys_days{std::chrono::year{1} / std::chrono::January / 1}.time_since_epoch().count();
  const std::int64_t last_day =
      sys_days{std::chrono::year{9999} / std::chrono::December / 31}.time_since_epoch().count();
  // Compared before subtracting, so no number of days overflows.
  if (days > day - first_day) return std::nullopt;
  // A negative number of days moves the date forward; it is held at 31 December 9999 so that the
  // year stays within four digits.
  if (days < day - last_day) days = day - last_day;
  // Only the date moves, and the time of day is put back unchanged: second 49530 becomes 13:45:30
  // again. Across a clock change the distance is therefore not an exact multiple of 24 hours.
  const std::chrono::year_month_day date{sys_days{std::chrono::days{day - days}}};
  return platform::Time::Local(
      static_cast<int>(date.year()), static_cast<int>(static_cast<unsigned>(date.month())),
      static_cast<int>(static_cast<unsigned>(date.day())), static_cast<int>(second_of_day / 3600),
      static_cast<int>(second_of_day / 60 % 60), static_cast<int>(second_of_day % 60),
      local.nanos());
}

Result<> AlarmRetentionService::CleanupExpiredAlarms() {
  platform::Log("Starting cleanup of expired alarm records...");
  auto config = GetRetentionConfig();
  if (!config) return Wrap("failed to get retention config", config.error());
  // Computed once, so both tables are measured against the same instant.
  const std::optional<platform::Time> cut_off = CutOff(clock_.Now(), config->retention_days);

  std::optional<Error> failure;
  std::int64_t total = 0;
  // Starts as a successful zero: without a cut-off no row can be old enough, the deletion is
  // skipped and the log reports 0 records.
  Result<std::int64_t> alerts = std::int64_t{0};
  if (cut_off) alerts = DeleteAlarmsBefore<model::MonitorAlert>(db_, "created_at", cut_off);
  if (alerts) {
    platform::Log("Cleaned up %d expired monitor alert records", *alerts);
    total += *alerts;
  } else {
    platform::Log("Failed to delete expired monitor alerts: %v", alerts.error());
    failure = Wrap("failed to delete expired monitor alerts", alerts.error()).error();
  }
  Result<std::int64_t> alarms = std::int64_t{0};
  // Radio quality alarms age by the time of the alarm itself, monitor alerts by the time their row
  // was created.
  if (cut_off) alarms = DeleteAlarmsBefore<model::RadioQualityAlarm>(db_, "alarm_time", cut_off);
  if (alarms) {
    platform::Log("Cleaned up %d expired radio quality alarm records", *alarms);
    total += *alarms;
  } else {
    platform::Log("Failed to delete expired radio quality alarms: %v", alarms.error());
    // Keeps the earlier failure as the result; this one then appears only in the log.
    if (!failure) {
      failure = Wrap("failed to delete expired radio quality alarms", alarms.error()).error();
    }
  }
  // Logged after a failure too; the total then covers only the table that succeeded.
  platform::Log("Cleanup completed. Total deleted records: %d", total);
  if (failure) return Fail(*failure);
  return {};
}

Result<> AlarmRetentionService::ClearAllAlarms() {
  platform::Log("Starting to clear all alarm records...");
  std::optional<Error> failure;
  std::int64_t total = 0;
  // The empty filter has no condition, so it matches the whole table.
  auto alerts = db::HardDelete<model::MonitorAlert>(db_, {});
  if (alerts) {
    platform::Log("Cleared %d monitor alert records", *alerts);
    total += *alerts;
  } else {
    platform::Log("Failed to delete all monitor alerts: %v", alerts.error());
    failure = Wrap("failed to delete all monitor alerts", alerts.error()).error();
  }
  auto alarms = db::HardDelete<model::RadioQualityAlarm>(db_, {});
  if (alarms) {
    platform::Log("Cleared %d radio quality alarm records", *alarms);
    total += *alarms;
  } else {
    platform::Log("Failed to delete all radio quality alarms: %v", alarms.error());
    if (!failure) failure = Wrap("failed to delete all radio quality alarms", alarms.error()).error();
  }
  platform::Log("Clear all alarms completed. Total deleted records: %d", total);
  if (failure) return Fail(*failure);
  return {};
}

}  // namespace velmora::service
