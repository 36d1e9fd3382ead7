/*
 * Exercises BodySpools, which gathers a request body piece by piece under an id and then hands it
 * over as one readable SpooledBody. An id comes from Open, takes pieces through Append and ends
 * with Take, Drop or expiry, after which it accepts nothing more. The tests cover the content, the
 * cap on open spools and both ways of expiring, the latter with a clock they move by hand.
 */
#include "internal/http/body_spool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace velmora::http {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string ReadWhole(const SpooledBody& body) {
  std::string content(body.size(), '\0');
  auto read = body.ReadAt(0, content.data(), content.size());
  if (!read || *read != content.size()) return "<unreadable>";
  return content;
}

TEST(BodySpoolTest, PiecesOfAnySizeComeBackWholeAndLeaveNoNamedFile) {
  test::TempDir dir;
  BodySpools spools(dir.path(), 60s);
  const std::uint64_t id = spools.Open();
  ASSERT_NE(id, 0u);
  std::string expected;
  // Small pieces gather; pieces over the write batch go straight through.
  for (const std::size_t size : {1u, 300u << 10, 10u, 600u << 10, 5u, 0u, 70u << 10}) {
    std::string piece;
    // The byte at offset n is n % 253, so lost, repeated or swapped blocks show up: offset 4096
    // holds 48, not 0 as the start does.
    for (std::size_t i = 0; i < size; ++i) piece += static_cast<char>((expected.size() + i) % 253);
    ASSERT_TRUE(spools.Append(id, piece));
    expected += piece;
    EXPECT_EQ(spools.Size(id), expected.size());
  }
  // Checked while the spool is still open: its storage must not be visible in the directory even
  // then.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  auto body = spools.Take(id);
  ASSERT_TRUE(body.has_value()) << body.error().message;
  EXPECT_EQ(spools.OpenCount(), 0u);
  ASSERT_EQ((*body)->size(), expected.size());
  EXPECT_TRUE(ReadWhole(**body) == expected);

  // Reads near and past the end are short, not failures.
  char tail[10];
  // An error becomes 99, which can match neither expected count.
  EXPECT_EQ((*body)->ReadAt(expected.size() - 3, tail, sizeof tail).value_or(99), 3u);
  EXPECT_EQ(std::string(tail, 3), expected.substr(expected.size() - 3));
  EXPECT_EQ((*body)->ReadAt(expected.size(), tail, sizeof tail).value_or(99), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(BodySpoolTest, UnknownTakenAndDroppedSpoolsTakeNothing) {
  test::TempDir dir;
  BodySpools spools(dir.path(), 60s);
  EXPECT_FALSE(spools.Append(42, "x"));
  EXPECT_EQ(spools.Size(42), 0u);
  EXPECT_FALSE(spools.Take(42).has_value());

  const std::uint64_t taken = spools.Open();
  ASSERT_TRUE(spools.Take(taken).has_value());
  EXPECT_FALSE(spools.Append(taken, "late"));
  EXPECT_FALSE(spools.Take(taken).has_value());

  const std::uint64_t dropped = spools.Open();
  ASSERT_TRUE(spools.Append(dropped, "abc"));
  spools.Drop(dropped);
  EXPECT_FALSE(spools.Append(dropped, "d"));
  EXPECT_FALSE(spools.Take(dropped).has_value());
  EXPECT_EQ(spools.OpenCount(), 0u);
}

// Shared by the tests that use the fake clock, so each sets it before its first Open.
Clock::time_point g_now;
Clock::time_point FakeNow() { return g_now; }

TEST(BodySpoolTest, ASpoolOlderThanItsLifetimeIsDroppedWhenAnotherOpens) {
  test::TempDir dir;
  BodySpools spools(dir.path(), 120s);
  spools.SetClockForTest(&FakeNow);
  g_now = Clock::time_point() + 1h;
  const std::uint64_t abandoned = spools.Open();
  g_now += 120s;
  const std::uint64_t young = spools.Open();  // exactly the lifetime: kept
  EXPECT_EQ(spools.OpenCount(), 2u);
  g_now += 1s;
  // The first spool is now 121 s old and past its 120 s, so this Open drops it; the second is only
  // 1 s old and stays.
  const std::uint64_t newest = spools.Open();
  EXPECT_EQ(spools.OpenCount(), 2u);
  EXPECT_FALSE(spools.Take(abandoned).has_value());
  EXPECT_TRUE(spools.Take(young).has_value());
  EXPECT_TRUE(spools.Take(newest).has_value());
}

TEST(BodySpoolTest, TheSweepDropsSpoolsWhoseBodyStoppedArriving) {
  test::TempDir dir;
  BodySpools spools(dir.path(), 15s);
  spools.SetClockForTest(&FakeNow);
  g_now = Clock::time_point() + 1h;
  const std::uint64_t stalled = spools.Open();
  const std::uint64_t flowing = spools.Open();
  for (int second = 0; second < 20; ++second) {
    g_now += 1s;
    ASSERT_TRUE(spools.Append(flowing, "x"));
  }
  // Idle time counts from the last piece, not from Open. Both spools are 20 s old against a limit
  // of 15 s, but one received a byte in the current second, so only the other goes.
  EXPECT_EQ(spools.DropIdle(), 1u);
  EXPECT_FALSE(spools.Has(stalled));
  EXPECT_FALSE(spools.Append(stalled, "late"));
  EXPECT_TRUE(spools.Has(flowing));
  g_now += 16s;
  EXPECT_EQ(spools.DropIdle(), 1u);
  EXPECT_EQ(spools.OpenCount(), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(BodySpoolTest, NoMoreThanTheCapOpenAtOnce) {
  test::TempDir dir;
  BodySpools spools(dir.path(), 60s, 3);
  std::vector<std::uint64_t> open;
  for (int i = 0; i < 3; ++i) open.push_back(spools.Open());
  for (const std::uint64_t id : open) EXPECT_NE(id, 0u);
  EXPECT_TRUE(spools.Full());
  // At the cap, Open answers 0 and leaves the running spools alone instead of evicting one.
  EXPECT_EQ(spools.Open(), 0u);
  EXPECT_EQ(spools.OpenCount(), 3u);
  spools.Drop(open[1]);
  EXPECT_FALSE(spools.Full());
  EXPECT_NE(spools.Open(), 0u);
}

TEST(BodySpoolTest, NoSpoolOpensInADirectoryThatIsMissing) {
  test::TempDir dir;
  // The constructor accepts a missing directory; the failure shows only in Open, as id 0.
  BodySpools spools(dir.path() / "missing", 60s);
  EXPECT_EQ(spools.Open(), 0u);
  EXPECT_EQ(spools.OpenCount(), 0u);
}

}  // namespace
}  // namespace velmora::http
