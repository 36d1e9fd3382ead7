// Alarm retention: the one global number of days for which monitor alerts and
// radio-quality alarms are kept, the clean-up that deletes older ones, and the
// clear that deletes them all. It runs only when asked (and once at start-up).
#pragma once

#include <cstdint>

#include "internal/base/result.h"
#include "internal/db/connection.h"
#include "internal/model/monitoring.h"
#include "internal/platform/time.h"

namespace velmora::service {

inline constexpr std::int64_t kDefaultRetentionDays = 100;

class AlarmRetentionService {
 public:
  // `clock` gives the local time the clean-up counts back from.
  AlarmRetentionService(db::Pool& db, const platform::Clock& clock) : db_(db), clock_(clock) {}

  // The stored setting, or an unsaved one of 100 days when none is stored.
  Result<model::AlarmRetentionConfig> GetRetentionConfig() const;
  // Days must be at least 1. The first save inserts the one row, later saves
  // update it.
  [[nodiscard]] Result<> SetRetentionConfig(std::int64_t retention_days);
  // Deletes the alarms of both kinds that are older than the local time now
  // moved back by the setting's calendar days. Both deletions run; the first
  // failure is the result.
  [[nodiscard]] Result<> CleanupExpiredAlarms();
  // Deletes every alarm of both kinds; the first failure is the result.
  [[nodiscard]] Result<> ClearAllAlarms();

  // The local time now moved back by `days` calendar days at the same
  // wall-clock time; absent when that lies before the year 1.
  static std::optional<platform::Time> CutOff(const platform::Time& now, std::int64_t days);

 private:
  db::Pool& db_;
  const platform::Clock& clock_;
};

}  // namespace velmora::service
