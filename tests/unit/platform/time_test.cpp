#include "internal/platform/time.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace velmora::platform {
namespace {

// Runs the test body in a fixed zone, restoring the process's zone afterwards.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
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
  ZoneGuard zone("CST-8");
  const Time t = Time::Local(2024, 5, 1, 9, 5, 3, 120000000);
  EXPECT_EQ(StoredText(t), "2024-05-01 09:05:03.12+08:00");
  EXPECT_EQ(JsonText(t), "2024-05-01T09:05:03.12+08:00");
  EXPECT_EQ(DateTimeText(t), "2024-05-01 09:05:03");
  const Time whole = Time::Local(2024, 5, 1, 9, 5, 3);
  EXPECT_EQ(StoredText(whole), "2024-05-01 09:05:03+08:00");
}

TEST(TimeTest, ZeroTimeHasFixedForms) {
  const Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(StoredText(zero), "0001-01-01 00:00:00+00:00");
  EXPECT_EQ(JsonText(zero), "0001-01-01T00:00:00Z");
  auto parsed = ParseStoredTime("0001-01-01 00:00:00+00:00");
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->IsZero());
}

TEST(TimeTest, ParsingReadsEveryStoredVariantAsTheSameInstant) {
  ZoneGuard zone("CST-8");
  const Time want = Time::Local(2024, 5, 1, 9, 5, 3, 120000000);
  for (const char* form : {"2024-05-01 09:05:03.12+08:00", "2024-05-01T09:05:03.120+08:00",
                           "2024-05-01T01:05:03.12Z", "2024-05-01 09:05:03.12"}) {
    SCOPED_TRACE(form);
    auto parsed = ParseStoredTime(form);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, want);
  }
  EXPECT_FALSE(ParseJsonTime("2024-05-01 09:05:03+08:00"));
  EXPECT_FALSE(ParseStoredTime("2024-13-01 00:00:00"));
  EXPECT_FALSE(ParseStoredTime("yesterday"));
}

TEST(TimeTest, ComparisonIsOnInstantsNotOffsets) {
  const Time a = Time::FromUnix(1000, 0, 8 * 3600);
  const Time b = Time::FromUnix(1000, 0, 0);
  EXPECT_EQ(a, b);
  EXPECT_LT(a, a.Add(std::chrono::milliseconds(1)));
  EXPECT_EQ(a.Add(std::chrono::seconds(-1)).Since(a), std::chrono::seconds(-1));
}

}  // namespace
}  // namespace velmora::platform
