/*
 * Checks that hashing and comparing passwords follow bcrypt's format and limits. Hashes are made
 * with HashPassword and handed to ComparePassword with the right text and with near misses. Input
 * that bcrypt would cut short, by length or at a NUL byte, has to be refused on both sides.
 */
#include "internal/service/auth/password.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::service {
namespace {

TEST(PasswordTest, HashIsBcryptCostTenAndVerifies) {
  const auto hash = HashPassword("s3cret");
  ASSERT_TRUE(hash) << hash.error().message;
  EXPECT_EQ(hash->substr(0, 7), "$2a$10$");
  // The 7-character prefix, 22 characters of salt and 31 of digest make 60.
  EXPECT_EQ(hash->size(), 60u);
  EXPECT_TRUE(ComparePassword(*hash, "s3cret"));
  EXPECT_FALSE(ComparePassword(*hash, "s3cret "));
  EXPECT_FALSE(ComparePassword(*hash, ""));
  // A fresh salt each time.
  const auto again = HashPassword("s3cret");
  ASSERT_TRUE(again);
  EXPECT_NE(*hash, *again);
}

TEST(PasswordTest, SeventyTwoBytesAreTheLimit) {
  const std::string longest(72, 'p');
  const auto hash = HashPassword(longest);
  ASSERT_TRUE(hash) << hash.error().message;
  EXPECT_TRUE(ComparePassword(*hash, longest));
  // The 71-byte form must fail, which shows that the last permitted byte still counts.
  EXPECT_FALSE(ComparePassword(*hash, longest.substr(0, 71)));
  // Never truncated: the 73-byte form is refused, not matched.
  EXPECT_FALSE(ComparePassword(*hash, longest + "x"));

  const auto refused = HashPassword(std::string(73, 'p'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "password length exceeds 72 bytes");
}

TEST(PasswordTest, RefusesNulBytesThatWouldEndThePasswordEarly) {
  // The explicit length 7 keeps the bytes after the NUL; without it the string would be just
  // "abc".
  EXPECT_FALSE(HashPassword(std::string("abc\0def", 7)));
  const auto hash = HashPassword("abc");
  ASSERT_TRUE(hash);
  EXPECT_FALSE(ComparePassword(*hash, std::string("abc\0def", 7)));
}

TEST(PasswordTest, TextsThatAreNoBcryptHashNeverMatch) {
  // Each text is also compared with itself, so a fallback to plain equality would be caught.
  for (const std::string_view stored : {"", "s3cret", "ab", "$1$salt$abcdefghijklmnopqrstuv",
                                        "$2a$10$short"}) {
    SCOPED_TRACE(stored);
    EXPECT_FALSE(ComparePassword(stored, stored));
    EXPECT_FALSE(ComparePassword(stored, "s3cret"));
  }
}

}  // namespace
}  // namespace velmora::service
