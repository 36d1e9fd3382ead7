/*
 * Checks how the text of an AT reply is taken apart: wrapping quotes come off together with their
 * escapes, the text after a marker is cut out, comma lists are split and numbers are read. The
 * functions are called directly on literal text, so no board is needed, and a missing marker or a
 * bad number shows up as a result that tests false.
 */
#include "internal/service/devicecomm/at_reply.h"

#include <gtest/gtest.h>

#include <limits>

namespace velmora::service {
namespace {

TEST(ATReplyTest, QuotedRepliesAreUnwrappedAndOthersKept) {
  // An unknown escape keeps its backslash: \x stays two characters, while \t becomes a tab.
  const struct {
    std::string_view reply;
    std::string_view unwrapped;
  } kCases[] = {
      {R"("^DRPS: (14000,5,\"23\")\r\nOK")", "^DRPS: (14000,5,\"23\")\r\nOK"},
      {" \"^DDTC: 2\\r\\nOK\"\r\n", "^DDTC: 2\r\nOK"},
      {R"("a\\b\tc\x")", "a\\b\tc\\x"},
      {R"("")", ""},
      // Not wrapped in quotes: as it stands, escapes and all.
      {"^DRPS: (14000,5,\"23\")\r\nOK", "^DRPS: (14000,5,\"23\")\r\nOK"},
      {R"(^DFHC: 1\r\nOK)", R"(^DFHC: 1\r\nOK)"},
      {"\"", "\""},
      {"", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(UnwrapQuotedReply(c.reply), c.unwrapped);
  }
}

TEST(ATReplyTest, ValuesAfterAMarker) {
  // The text stops at the next marker and keeps its leading blank.
  EXPECT_EQ(TextAfterMarker("x^A: 1^A: 2", "^A:"), " 1");
  EXPECT_EQ(TextAfterMarker("^A:", "^A:"), "");
  EXPECT_FALSE(TextAfterMarker("OK", "^A:"));
  EXPECT_EQ(ReplyValueAfter("^DCIAC: 2\r\nOK", "^DCIAC:"), "2");
  EXPECT_EQ(ReplyValueAfter("^DAPI:\r\n\"k\"\r\nOK", "^DAPI:"), "\"k\"");
  EXPECT_EQ(ReplyValueAfter("^DUET:\xC2\xA0 7 OK", "^DUET:"), "7");  // any Unicode white space
  EXPECT_FALSE(ReplyValueAfter("ERROR", "^DUET:"));
  EXPECT_EQ(ReplyFields(" 1, \"a\" ,,3"), (std::vector<std::string>{"1", "\"a\"", "", "3"}));
  EXPECT_EQ(WithoutReplyQuotes("\"\"a\"\""), "a");
}

TEST(ATReplyTest, SignedAndHexadecimalNumbers) {
  EXPECT_EQ(ParseReplyInteger("-12"), -12);
  EXPECT_EQ(ParseReplyInteger("+7"), 7);
  EXPECT_FALSE(ParseReplyInteger("9223372036854775808"));
  EXPECT_FALSE(ParseReplyInteger("1.0"));
  EXPECT_EQ(ParseReplyHex("0400"), 0x400);
  EXPECT_EQ(ParseReplyHex("-Ff"), -255);
  // The magnitude 2^63 fits only with the minus sign.
  EXPECT_EQ(ParseReplyHex("-8000000000000000"), std::numeric_limits<std::int64_t>::min());
  EXPECT_FALSE(ParseReplyHex("8000000000000000"));
  EXPECT_FALSE(ParseReplyHex("0x10"));
  EXPECT_FALSE(ParseReplyHex("-"));
}

}  // namespace
}  // namespace velmora::service
