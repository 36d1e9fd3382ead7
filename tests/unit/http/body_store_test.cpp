/*
 * Checks that BodyStore hands used string buffers out again, emptied but with their capacity, and
 * keeps only a bounded number of bounded size.
 */
#include "internal/http/body_store.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::http {
namespace {

TEST(BodyStoreTest, AnEmptyStoreGivesAnEmptyText) {
  BodyStore store;
  EXPECT_EQ(store.Take(), "");
  EXPECT_EQ(store.KeptCount(), 0u);
}

TEST(BodyStoreTest, ATextGivenBackComesAgainEmptyWithItsRoom) {
  BodyStore store;
  std::string text(1 << 20, 'x');
  // Equal data pointers prove that the same allocation came back, not a new one of equal size.
  const char* room = text.data();
  const std::size_t capacity = text.capacity();
  store.Give(std::move(text));
  ASSERT_EQ(store.KeptCount(), 1u);
  const std::string again = store.Take();
  EXPECT_EQ(again, "");
  EXPECT_EQ(again.data(), room);
  EXPECT_EQ(again.capacity(), capacity);
  EXPECT_EQ(store.KeptCount(), 0u);
}

TEST(BodyStoreTest, KeepsNoMoreTextsThanItsCount) {
  BodyStore store(2);
  for (int i = 0; i < 3; ++i) store.Give(std::string(1000, 'a'));
  EXPECT_EQ(store.KeptCount(), 2u);
}

TEST(BodyStoreTest, KeepsNoTextWhoseRoomPassesItsLargest) {
  // The limit concerns capacity, not length: both strings are empty, and only the one with room
  // for 4097 is turned away.
  BodyStore store(4, 4096);
  std::string small;
  small.reserve(4096);
  std::string large;
  large.reserve(4097);
  store.Give(std::move(large));
  EXPECT_EQ(store.KeptCount(), 0u);
  store.Give(std::move(small));
  EXPECT_EQ(store.KeptCount(), 1u);
}

}  // namespace
}  // namespace velmora::http
