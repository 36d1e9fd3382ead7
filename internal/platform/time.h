// The one time type of the system: an instant with the local zone offset it
// was read in. Its stored text is "2024-05-01 09:05:03.12+08:00" (fraction
// without trailing zeros, none at a whole second); its JSON text is RFC 3339
// with the fraction ("2024-05-01T09:05:03.12+08:00", "Z" at offset zero).
// The zero value is the unset time, 0001-01-01 00:00:00 +00:00.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::platform {

class Time {
 public:
  Time() = default;
  // From seconds and nanoseconds since 1970-01-01 UTC and an offset east of UTC.
  static Time FromUnix(std::int64_t seconds, std::int32_t nanos, std::int32_t offset_seconds);
  // The current instant in the local zone.
  static Time Now();
  // The instant given as local civil time (year, month, day, hour, minute,
  // second, nanos) in the zone of that moment.
  static Time Local(int year, int month, int day, int hour, int minute, int second,
                    std::int32_t nanos = 0);

  bool IsZero() const { return seconds_ == kZeroSeconds && nanos_ == 0; }
  std::int64_t unix_seconds() const { return seconds_; }
  std::int32_t nanos() const { return nanos_; }
  std::int32_t offset_seconds() const { return offset_; }

  Time Add(std::chrono::nanoseconds delta) const;
  // Elapsed time from `earlier` to this instant.
  std::chrono::nanoseconds Since(const Time& earlier) const;
  // The same instant shown in the local zone of that moment.
  Time InLocalZone() const;

  // Times compare as instants; the offset plays no part.
  friend bool operator==(const Time& a, const Time& b) {
    return a.seconds_ == b.seconds_ && a.nanos_ == b.nanos_;
  }
  friend std::strong_ordering operator<=>(const Time& a, const Time& b) {
    if (auto c = a.seconds_ <=> b.seconds_; c != 0) return c;
    return a.nanos_ <=> b.nanos_;
  }

  static constexpr std::int64_t kZeroSeconds = -62135596800;  // 0001-01-01T00:00:00Z

 private:
  std::int64_t seconds_ = kZeroSeconds;
  std::int32_t nanos_ = 0;
  std::int32_t offset_ = 0;
};

std::string StoredText(const Time& time);
std::string JsonText(const Time& time);
// Appends JsonText(time) to `out` without a temporary.
void AppendJsonText(std::string& out, const Time& time);
// "2024-05-01 09:05:03": civil date and time in the time's own offset, no fraction.
std::string DateTimeText(const Time& time);
// Reads the stored form and the common variants SQLite files hold: a "T" or a
// blank between date and time, optional fraction, "Z" or "+hh:mm" or no zone
// (then local), or a bare date.
std::optional<Time> ParseStoredTime(std::string_view text);
// Appends JsonText(*ParseStoredTime(stored)) straight from the text when it
// is in the form StoredText writes (years 1970 to 9999); false, with nothing
// appended, for any other text, which then needs the parse.
bool AppendJsonTextOfStored(std::string& out, std::string_view stored);
// Reads RFC 3339 ("2024-05-01T09:05:03.12+08:00", "...Z"). Only times that
// exist are read: a day past its month's end, an hour of 24 or more, a minute
// or second of 60 or more, or an offset of 24 hours or 60 minutes or more is
// no time.
std::optional<Time> ParseJsonTime(std::string_view text);

// Where the system reads the time; tests substitute their own.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Time Now() const = 0;
};

class SystemClock final : public Clock {
 public:
  Time Now() const override { return Time::Now(); }
};

}  // namespace velmora::platform
