/*
 * Converts between instants and their texts, with the civil calendar arithmetic both directions
 * need. An instant is held as UTC seconds, nanoseconds and an offset: rendering adds the offset
 * and splits the sum into date and clock fields, while parsing combines the fields into seconds
 * and subtracts the offset. Render and Parse do the general work for the public functions.
 * AppendJsonText and AppendJsonTextOfStored are shortcuts that must yield the same bytes as that
 * general path, so a change to the text form has to be made in all of them.
 */
#include "internal/platform/time.h"

#include <cctype>
#include <cstdio>
#include <ctime>

namespace velmora::platform {
namespace {

using std::chrono::days;
using std::chrono::sys_days;

// Seconds east of UTC in the process's zone at that instant, daylight saving included; 0, so UTC,
// when localtime_r cannot convert it.
std::int32_t LocalOffsetAt(std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return 0;
  return static_cast<std::int32_t>(local.tm_gmtoff);
}

struct Civil {
  int year, month, day, hour, minute, second;
};

// Expects the offset to be added already; the fields come out in whatever zone that sum stands
// for.
Civil ToCivil(std::int64_t local_seconds) {
  std::int64_t day_count = local_seconds / 86400;
  std::int64_t rest = local_seconds % 86400;
  // Division truncates toward zero, so times before 1970 need the remainder moved into 0..86399:
  // -1 gives day 0 and rest -1, corrected to day -1 and 86399, which is 1969-12-31 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --day_count;
  }
  const std::chrono::year_month_day ymd{sys_days{days{day_count}}};
  return Civil{static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
               static_cast<int>(static_cast<unsigned>(ymd.day())), static_cast<int>(rest / 3600),
               static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60)};
}

// Inverse of ToCivil, with no zone applied. The month must be 1 to 12; a day past the month's end
// carries over (2024-02-31 becomes 2024-03-02), and so does a second of 60.
std::int64_t FromCivil(int year, int month, int day, int hour, int minute, int second) {
  const std::chrono::year_month_day ymd{std::chrono::year{year},
                                        std::chrono::month{static_cast<unsigned>(month)},
                                        std::chrono::day{static_cast<unsigned>(day)}};
  const std::int64_t day_count = sys_days{ymd}.time_since_epoch().count();
  return day_count * 86400 + hour * 3600 + minute * 60 + second;
}

bool DayExists(int year, int month, int day) {
  return std::chrono::year_month_day{std::chrono::year{year},
                                     std::chrono::month{static_cast<unsigned>(month)},
                                     std::chrono::day{static_cast<unsigned>(day)}}
      .ok();
}

// 120000000 is printed as ".120000000" and trimmed to ".12"; 5000000 gives ".005". Zero returns
// early because trimming it would leave a lone dot.
std::string Fraction(std::int32_t nanos) {
  if (nanos == 0) return {};
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, ".%09d", nanos);
  std::string out(buffer);
  while (out.back() == '0') out.pop_back();
  return out;
}

// Shows whole minutes only: 29143 seconds gives "+08:05". The sign is taken off first so that the
// divisions work on a positive number.
std::string Offset(std::int32_t offset, bool z_for_utc) {
  if (offset == 0 && z_for_utc) return "Z";
  const char sign = offset < 0 ? '-' : '+';
  const int magnitude = offset < 0 ? -offset : offset;
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", sign, magnitude / 3600, magnitude / 60 % 60);
  return buffer;
}

std::string Render(const Time& time, char separator, bool z_for_utc) {
  const Civil c = ToCivil(time.unix_seconds() + time.offset_seconds());
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d%c%02d:%02d:%02d", c.year, c.month, c.day,
                separator, c.hour, c.minute, c.second);
  return buffer + Fraction(time.nanos()) + Offset(time.offset_seconds(), z_for_utc);
}

// A cursor over text it does not own. Digits and Char move it only on success, so a caller can try
// one alternative after another at the same place.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}
  // Takes exactly `count` digits. On failure the position stays, but `out` may already have been
  // overwritten.
  bool Digits(int count, int& out) {
    if (at_ + count > text_.size()) return false;
    out = 0;
    for (int i = 0; i < count; ++i) {
      const char c = text_[at_ + i];
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
      out = out * 10 + (c - '0');
    }
    at_ += count;
    return true;
  }
  bool Char(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool AtEnd() const { return at_ == text_.size(); }
  // The '\0' at the end is neither digit nor sign, so loops and tests on Peek stop there. Skip
  // checks nothing itself and relies on a Peek that found a character.
  char Peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }
  void Skip() { ++at_; }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

std::optional<Time> Parse(std::string_view text, bool strict_rfc3339) {
  Reader r(text);
  int year, month, day, hour = 0, minute = 0, second = 0;
  if (!r.Digits(4, year) || !r.Char('-') || !r.Digits(2, month) || !r.Char('-') ||
      !r.Digits(2, day)) {
    return std::nullopt;
  }
  // Both modes need this check: FromCivil relies on a month of 1 to 12.
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  // RFC 3339 names only days that exist; the lenient stored-text reading keeps
  // carrying a day past the month's end into the next month, as before.
  if (strict_rfc3339 && !DayExists(year, month, day)) return std::nullopt;
  // A bare date means local midnight, and only the lenient mode takes it.
  if (r.AtEnd()) {
    if (strict_rfc3339) return std::nullopt;
    const std::int64_t local = FromCivil(year, month, day, 0, 0, 0);
    const std::int32_t offset = LocalOffsetAt(local);
    return Time::FromUnix(local - offset, 0, offset);
  }
  // Char consumes the separator as it tests it. Strict mode takes "T" or "t", lenient mode "T" or
  // a blank.
  if (strict_rfc3339 ? !(r.Char('T') || r.Char('t')) : !(r.Char('T') || r.Char(' '))) {
    return std::nullopt;
  }
  if (!r.Digits(2, hour) || !r.Char(':') || !r.Digits(2, minute) || !r.Char(':') ||
      !r.Digits(2, second)) {
    return std::nullopt;
  }
  // Lenient mode lets second 60 through, and FromCivil carries it: 23:59:60 becomes 00:00:00 of
  // the next day.
  if (hour > 23 || minute > 59 || second > (strict_rfc3339 ? 59 : 60)) return std::nullopt;
  std::int32_t nanos = 0;
  if (r.Char('.')) {
    int digits = 0;
    while (std::isdigit(static_cast<unsigned char>(r.Peek()))) {
      // Digits past the ninth are skipped without rounding, which also keeps `nanos` within 32
      // bits.
      if (digits < 9) nanos = nanos * 10 + (r.Peek() - '0');
      ++digits;
      r.Skip();
    }
    if (digits == 0) return std::nullopt;
    // Scales a short fraction to nanoseconds: ".12" reads as 12 and is multiplied by ten seven
    // times, giving 120000000.
    for (int i = digits; i < 9; ++i) nanos *= 10;
  }
  const std::int64_t local = FromCivil(year, month, day, hour, minute, second);
  if (r.Char('Z') || r.Char('z')) {
    if (!r.AtEnd()) return std::nullopt;
    return Time::FromUnix(local, nanos, 0);
  }
  const char sign = r.Peek();
  if (sign == '+' || sign == '-') {
    r.Skip();
    int oh, om;
    if (!r.Digits(2, oh) || !r.Char(':') || !r.Digits(2, om) || !r.AtEnd()) return std::nullopt;
    if (strict_rfc3339 && (oh > 23 || om > 59)) return std::nullopt;
    std::int32_t offset = oh * 3600 + om * 60;
    if (sign == '-') offset = -offset;
    // 09:05:03+08:00 is stored as 01:05:03 UTC; keeping the offset lets the text show 09:05:03
    // again.
    return Time::FromUnix(local - offset, nanos, offset);
  }
  if (strict_rfc3339 || !r.AtEnd()) return std::nullopt;
  const std::int32_t offset = LocalOffsetAt(local);
  return Time::FromUnix(local - offset, nanos, offset);
}

}  // namespace

// Brings `nanos` into 0..999999999 and carries the rest into the seconds; comparison relies on
// each instant having one such form. Second 10 with -1 nanoseconds becomes second 9 with
// 999999999.
Time Time::FromUnix(std::int64_t seconds, std::int32_t nanos, std::int32_t offset_seconds) {
  Time t;
  t.seconds_ = seconds + nanos / 1000000000;
  t.nanos_ = nanos % 1000000000;
  if (t.nanos_ < 0) {
    t.nanos_ += 1000000000;
    --t.seconds_;
  }
  t.offset_ = offset_seconds;
  return t;
}

Time Time::Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return FromUnix(now.tv_sec, static_cast<std::int32_t>(now.tv_nsec), LocalOffsetAt(now.tv_sec));
}

Time Time::Local(int year, int month, int day, int hour, int minute, int second,
                 std::int32_t nanos) {
  const std::int64_t local = FromCivil(year, month, day, hour, minute, second);
  // The first guess reads the civil seconds as if they were UTC. Where a zone moves from -05:00 to
  // -04:00 at 07:00 UTC, civil 03:30 that day first finds -05:00, pointing at 08:30 UTC; the
  // offset there is -04:00, so the result is 07:30 UTC.
  std::int32_t offset = LocalOffsetAt(local);
  // Near a zone change the offset of the guess can differ from the result's.
  offset = LocalOffsetAt(local - offset);
  return FromUnix(local - offset, nanos, offset);
}

// Splitting `delta` keeps the nanosecond sum between -1e9 and 2e9, which fits 32 bits, and
// FromUnix does the carry. The offset is kept as it was, even if the local zone changes in
// between.
Time Time::Add(std::chrono::nanoseconds delta) const {
  const std::int64_t count = delta.count();
  const std::int64_t nanos = static_cast<std::int64_t>(nanos_) + count % 1000000000;
  return FromUnix(seconds_ + count / 1000000000, static_cast<std::int32_t>(nanos), offset_);
}

// Negative when `earlier` is in fact later. A 64-bit count of nanoseconds spans about 292 years,
// so the distance from the unset time to a present-day one is beyond it.
std::chrono::nanoseconds Time::Since(const Time& earlier) const {
  return std::chrono::seconds(seconds_ - earlier.seconds_) +
         std::chrono::nanoseconds(nanos_ - earlier.nanos_);
}

Time Time::InLocalZone() const {
  // The unset time keeps its own offset, so its text does not shift with the local zone.
  if (IsZero()) return *this;
  return FromUnix(seconds_, nanos_, LocalOffsetAt(seconds_));
}

// UTC is spelled "+00:00" here, not "Z"; AppendJsonTextOfStored counts on a zone of six
// characters.
std::string StoredText(const Time& time) { return Render(time, ' ', false); }

std::string JsonText(const Time& time) { return Render(time, 'T', true); }

void AppendJsonText(std::string& out, const Time& time) {
  const Civil c = ToCivil(time.unix_seconds() + time.offset_seconds());
  // Four digits hold years 0 to 9999 only; anything else goes through Render.
  if (c.year < 0 || c.year > 9999 || time.nanos() < 0 || time.nanos() >= 1'000'000'000) {
    out += JsonText(time);
    return;
  }
  // The longest text is 35 characters: 19 for date and clock, 10 for the fraction, 6 for the
  // offset. Nothing reaches `out` until the end, so the later fallback can still start afresh.
  char buffer[40];
  char* p = buffer;
  const auto two = [&p](int value) {
    *p++ = static_cast<char>('0' + value / 10);
    *p++ = static_cast<char>('0' + value % 10);
  };
  two(c.year / 100);
  two(c.year % 100);
  *p++ = '-';
  two(c.month);
  *p++ = '-';
  two(c.day);
  *p++ = 'T';
  two(c.hour);
  *p++ = ':';
  two(c.minute);
  *p++ = ':';
  two(c.second);
  if (std::int32_t nanos = time.nanos(); nanos != 0) {
    *p++ = '.';
    char digits[9];
    // Filled from the right so leading zeros survive: 5000000 gives "005000000", cut to "005".
    for (int i = 8; i >= 0; --i) {
      digits[i] = static_cast<char>('0' + nanos % 10);
      nanos /= 10;
    }
    int length = 9;
    while (digits[length - 1] == '0') --length;
    for (int i = 0; i < length; ++i) *p++ = digits[i];
  }
  const std::int32_t offset = time.offset_seconds();
  if (offset == 0) {
    *p++ = 'Z';
  } else {
    const int magnitude = offset < 0 ? -offset : offset;
    // `two` can write no more than 99. The lenient parse can produce more: "+99:99" is 362340
    // seconds, or 100 hours 39 minutes.
    if (magnitude / 3600 > 99) {
      out += JsonText(time);
      return;
    }
    *p++ = offset < 0 ? '-' : '+';
    two(magnitude / 3600);
    *p++ = ':';
    two(magnitude / 60 % 60);
  }
  out.append(buffer, static_cast<std::size_t>(p - buffer));
}

std::string DateTimeText(const Time& time) {
  const Civil c = ToCivil(time.unix_seconds() + time.offset_seconds());
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day,
                c.hour, c.minute, c.second);
  return buffer;
}

std::optional<Time> ParseStoredTime(std::string_view text) { return Parse(text, false); }

// Checks the whole text before the first append, so a false return leaves `out` untouched.
bool AppendJsonTextOfStored(std::string& out, std::string_view stored) {
  // "YYYY-MM-DD hh:mm:ss", an optional fraction of 1 to 9 digits, "+hh:mm".
  const std::size_t size = stored.size();
  // 19 characters of date and clock plus 6 of zone; this also makes the fixed positions below
  // readable.
  if (size < 25) return false;
  const char* s = stored.data();
  const auto digit = [s](std::size_t at) { return s[at] >= '0' && s[at] <= '9'; };
  const auto number = [s](std::size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); };
  for (const std::size_t at : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) {
    if (!digit(at)) return false;
  }
  if (s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' || s[16] != ':') return false;
  const int year = number(0) * 100 + number(2);
  const std::chrono::year_month_day date{std::chrono::year{year},
                                         std::chrono::month{static_cast<unsigned>(number(5))},
                                         std::chrono::day{static_cast<unsigned>(number(8))}};
  // Other years, impossible dates and leap seconds keep the parse's own
  // reading (a zero time, a date carried into the next month).
  if (year < 1970 || !date.ok() || number(11) > 23 || number(14) > 59 || number(17) > 59) {
    return false;
  }
  std::size_t fraction_end = 19;
  if (s[19] == '.') {
    fraction_end = 20;
    while (fraction_end < size && digit(fraction_end)) ++fraction_end;
    // A dot without digits, or more than nine digits, is left to the parse.
    if (fraction_end == 20 || fraction_end > 29) return false;
  }
  // Exactly the six zone characters must remain, which keeps the reads through `zone` in bounds.
  if (size != fraction_end + 6) return false;
  const char* zone = s + fraction_end;
  if ((zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return false;
  for (const std::size_t at : {1, 2, 4, 5}) {
    if (zone[at] < '0' || zone[at] > '9') return false;
  }
  const int zone_hours = (zone[1] - '0') * 10 + (zone[2] - '0');
  const int zone_minutes = (zone[4] - '0') * 10 + (zone[5] - '0');
  if (zone_hours > 23 || zone_minutes > 59) return false;
  // For "09:05:03.120" the fraction ends at 23 and `kept` drops to 22, leaving ".12". The dot at
  // 19 stops the loop at the latest.
  std::size_t kept = fraction_end;  // the fraction without its trailing zeros
  if (fraction_end > 19) {
    while (s[kept - 1] == '0') --kept;
    if (kept == 20) kept = 19;  // all zeros: no fraction at all
  }
  out.append(s, 10);
  out.push_back('T');
  out.append(s + 11, kept - 11);
  // "-00:00" becomes "Z" too, as the parse reads it as offset zero.
  if (zone_hours == 0 && zone_minutes == 0) {
    out.push_back('Z');
  } else {
    out.append(zone, 6);
  }
  return true;
}

std::optional<Time> ParseJsonTime(std::string_view text) { return Parse(text, true); }

}  // namespace velmora::platform
