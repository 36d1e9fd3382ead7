/*
 * Checks how Time is written as stored, JSON and date-time text, how the two readers take text
 * back, and how times compare. The readers differ in strictness: the JSON reader refuses a day
 * that its month lacks, while the stored reader carries it over. The direct route from stored text
 * to JSON text is held against the longer route of parsing and then writing. Tests that read or
 * build local times keep a ZoneGuard alive for their whole body, because the zone is state of the
 * whole process.
 */
#include "internal/platform/time.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace velmora::platform {
namespace {

// Runs the test body in a fixed zone, restoring the process's zone afterwards.
class ZoneGuard {
 public:
  // The old value is copied before setenv runs, because that call may invalidate the pointer
  // getenv returned. tzset then makes the C library take up the new zone.
  explicit ZoneGuard(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  // If TZ was unset before, old_ is still empty and the variable is removed again. tzset has to
  // follow either change, or the C library would keep the test's zone.
  ~ZoneGuard() {
    if (old_.empty()) {
      unsetenv("TZ");
    } else {
      setenv("TZ", old_.c_str(), 1);
    }
    tzset();
  }

 private:
  std::string old_;
};

TEST(TimeTest, StoredAndJsonFormsDropTrailingZeros) {
  // POSIX zone strings count westward, so CST-8 lies eight hours east of UTC and prints as +08:00.
  ZoneGuard zone("CST-8");
  const Time t = Time::Local(2024, 5, 1, 9, 5, 3, 120000000);
  EXPECT_EQ(StoredText(t), "2024-05-01 09:05:03.12+08:00");
  EXPECT_EQ(JsonText(t), "2024-05-01T09:05:03.12+08:00");
  EXPECT_EQ(DateTimeText(t), "2024-05-01 09:05:03");
  // With no nanoseconds the point goes too, not just the zeros after it.
  const Time whole = Time::Local(2024, 5, 1, 9, 5, 3);
  EXPECT_EQ(StoredText(whole), "2024-05-01 09:05:03+08:00");
}

TEST(TimeTest, ZeroTimeHasFixedForms) {
  const Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(StoredText(zero), "0001-01-01 00:00:00+00:00");
  // The zero time ends in Z in JSON but in +00:00 when stored.
  EXPECT_EQ(JsonText(zero), "0001-01-01T00:00:00Z");
  auto parsed = ParseStoredTime("0001-01-01 00:00:00+00:00");
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->IsZero());
}

TEST(TimeTest, ParsingReadsEveryStoredVariantAsTheSameInstant) {
  ZoneGuard zone("CST-8");
  const Time want = Time::Local(2024, 5, 1, 9, 5, 3, 120000000);
  // The third form is in UTC: 01:05:03 plus eight hours is 09:05:03. The fourth has no offset and
  // is read in the local zone, so it matches only under the guard.
  for (const char* form : {"2024-05-01 09:05:03.12+08:00", "2024-05-01T09:05:03.120+08:00",
                           "2024-05-01T01:05:03.12Z", "2024-05-01 09:05:03.12"}) {
    SCOPED_TRACE(form);
    auto parsed = ParseStoredTime(form);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, want);
  }
  // The space in place of the T is what the JSON reader refuses here; the offset form is one it
  // takes.
  EXPECT_FALSE(ParseJsonTime("2024-05-01 09:05:03+08:00"));
  EXPECT_FALSE(ParseStoredTime("2024-13-01 00:00:00"));
  EXPECT_FALSE(ParseStoredTime("yesterday"));
}

TEST(TimeTest, JsonReaderTakesOnlyTimesThatExist) {
  // No accepted case lies before 1970, which leaves -1 free to mark a refusal. An offset is
  // subtracted to get the instant: 23:59:59 on 2024-12-31 is 1735689599 in UTC, and less 86340 for
  // +23:59 that gives 1735603259.
  const struct {
    std::string_view text;
    std::int64_t unix_seconds;  // of the instant read; -1: refused
    std::int32_t offset_seconds;
  } kCases[] = {
      {"2024-02-29T10:00:00Z", 1709200800, 0},           // a leap year's last day of February
      {"2000-02-29T00:00:00Z", 951782400, 0},            // divisible by 400: a leap year
      {"2024-01-31T23:59:59Z", 1706745599, 0},
      {"2024-12-31T23:59:59.999+23:59", 1735603259, 86340},
      {"2024-06-30T00:00:00-23:59", 1719791940, -86340},
      {"2024-02-30T10:00:00Z", -1, 0},
      {"2024-02-31T10:00:00Z", -1, 0},
      {"2023-02-29T10:00:00Z", -1, 0},                   // not a leap year
      {"1900-02-29T10:00:00Z", -1, 0},                   // divisible by 100 only
      {"2024-04-31T10:00:00Z", -1, 0},
      {"2024-06-31T10:00:00Z", -1, 0},
      {"2024-09-31T10:00:00Z", -1, 0},
      {"2024-11-31T10:00:00Z", -1, 0},
      {"2024-01-32T10:00:00Z", -1, 0},
      {"2024-01-00T10:00:00Z", -1, 0},
      {"2024-00-10T10:00:00Z", -1, 0},
      {"2024-13-10T10:00:00Z", -1, 0},
      {"2024-01-10T24:00:00Z", -1, 0},
      {"2024-01-10T10:60:00Z", -1, 0},
      {"2024-01-10T10:00:60Z", -1, 0},
      {"2024-01-10T10:00:99Z", -1, 0},
      {"2024-01-10T10:00:00+24:00", -1, 0},
      {"2024-01-10T10:00:00-24:00", -1, 0},
      {"2024-01-10T10:00:00+08:60", -1, 0},
      {"2024-01-10T10:00:00+99:99", -1, 0},
      {"2024-01-10T10:00:00", -1, 0},                    // no zone
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const auto parsed = ParseJsonTime(c.text);
    if (c.unix_seconds < 0) {
      EXPECT_FALSE(parsed);
      continue;
    }
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->unix_seconds(), c.unix_seconds);
    EXPECT_EQ(parsed->offset_seconds(), c.offset_seconds);
  }
}

// Stored texts are read as they always were: a row written by an older
// version stays readable.
TEST(TimeTest, StoredReaderKeepsItsLenientReading) {
  // February 2024 has 29 days, so day 30 is one day past its end and becomes March 1.
  const auto carried = ParseStoredTime("2024-02-30 10:00:00+00:00");
  ASSERT_TRUE(carried);
  EXPECT_EQ(carried->unix_seconds(), 1709287200);  // 2024-03-01T10:00:00Z
  EXPECT_TRUE(ParseStoredTime("2024-01-10 10:00:60+00:00"));
}

// The JSON text written straight from a stored text is what the parse and
// the JSON writer make of it; texts outside the stored form are left to them.
TEST(TimeTest, StoredTextsGiveTheirJsonTextDirectly) {
  const ZoneGuard zone("Asia/Shanghai");
  const std::string_view kTaken[] = {
      "2026-12-16 10:00:00+08:00",       "2026-12-16 10:00:00.5+08:00",
      "2026-12-16 10:00:01.25+08:00",    "2026-12-16 10:00:01.250000000+08:00",
      "2026-12-16 10:00:01.000+08:00",   "2026-12-16 10:00:01.123456789+08:00",
      "2026-12-16 10:00:01.0000001-05:30", "1970-01-01 00:00:00+00:00",
      "2000-02-29 23:59:59-00:00",       "9999-12-31 23:59:59.9+23:59",
  };
  for (const std::string_view text : kTaken) {
    SCOPED_TRACE(text);
    const auto parsed = ParseStoredTime(text);
    ASSERT_TRUE(parsed);
    // Both buffers start with a character of their own, which shows that the writers append and do
    // not overwrite.
    std::string want = "x";
    AppendJsonText(want, *parsed);
    std::string out = "x";
    ASSERT_TRUE(AppendJsonTextOfStored(out, text));
    EXPECT_EQ(out, want);
  }
  const std::string_view kLeft[] = {
      "",
      "2026-12-16",
      "2026-12-16 10:00:00",                 // local time
      "2026-12-16T10:00:00+08:00",
      "2026-12-16 10:00:00Z",
      "2026-12-16 10:00:00.+08:00",
      "2026-12-16 10:00:00.1234567891+08:00",  // past nanoseconds
      "2026-02-30 10:00:00+08:00",            // carried into March by the parse
      "2026-12-16 10:00:60+08:00",            // a leap second
      "2026-12-16 24:00:00+08:00",
      "2026-12-16 10:00:00+08:60",
      "2026-12-16 10:00:00+24:00",
      "0001-01-01 00:00:00+00:00",            // the zero time
      "1969-12-31 23:59:59+00:00",
      "2026-12-16 10:00:00+08:00 ",
      "2026-1a-16 10:00:00+08:00",
  };
  for (const std::string_view text : kLeft) {
    SCOPED_TRACE(text);
    std::string out = "x";
    EXPECT_FALSE(AppendJsonTextOfStored(out, text));
    // A refusal must leave the buffer untouched, so that a caller can go on to append the parsed
    // form to it.
    EXPECT_EQ(out, "x");
  }
  // Every day of a leap year and a common one, at several offsets and fractions.
  for (const std::int64_t start : {std::int64_t{1704067200}, std::int64_t{1735689600}}) {
    // For 2025, the common year, the 366th day is already January 1 of 2026.
    for (int day = 0; day < 366; ++day) {
      for (const std::int32_t offset : {0, 8 * 3600, -(5 * 3600 + 1800), 23 * 3600 + 59 * 60}) {
        for (const std::int32_t nanos : {0, 500000000, 120000000, 1, 999999999}) {
          // The added 3599 seconds make it 00:59:59 UTC, so the offset -05:30 falls on the day
          // before and +23:59 on the day after. Month and year ends are thus crossed both ways.
          const Time time = Time::FromUnix(start + day * 86400 + 3599, nanos, offset);
          const std::string text = StoredText(time);
          std::string out;
          ASSERT_TRUE(AppendJsonTextOfStored(out, text)) << text;
          ASSERT_EQ(out, JsonText(time)) << text;
        }
      }
    }
  }
}

TEST(TimeTest, ComparisonIsOnInstantsNotOffsets) {
  const Time a = Time::FromUnix(1000, 0, 8 * 3600);
  const Time b = Time::FromUnix(1000, 0, 0);
  EXPECT_EQ(a, b);
  EXPECT_LT(a, a.Add(std::chrono::milliseconds(1)));
  // Since is signed: an earlier time gives a negative span.
  EXPECT_EQ(a.Add(std::chrono::seconds(-1)).Since(a), std::chrono::seconds(-1));
}

}  // namespace
}  // namespace velmora::platform
