/*
 * Checks the text helpers by pairs of input and expected output: printf-like formatting, JSON
 * numbers, strict number parsing, and trimming and splitting. The parsers return a result that is
 * empty on failure, so one call shows both whether the text was accepted and what it gave.
 */
#include "internal/text/format.h"

#include <gtest/gtest.h>

#include <limits>

namespace velmora::text {
namespace {

TEST(FormatTest, VerbsRenderAsTheSystemTextsExpect) {
  // In these cases %v writes 0.0001 and 123456 in plain digits, but 0.00001 and 1000000 with an
  // exponent of at least two digits. A width counts the sign, so -42 under %05d becomes "-0042". A
  // precision on %s counts characters, not bytes. A missing, unfit or surplus argument does not
  // fail the call but leaves a marker in the text.
  const struct {
    std::string got;
    std::string_view want;
  } kCases[] = {
      {Format("%v", 1000000.0), "1e+06"},
      {Format("%v", 123456.0), "123456"},
      {Format("%v", 0.0001), "0.0001"},
      {Format("%v", 0.00001), "1e-05"},
      {Format("%v", 2.5), "2.5"},
      {Format("%v", -3.0), "-3"},
      {Format("%v", 1234567.0), "1.234567e+06"},
      {Format("%f", 2.0), "2.000000"},
      {Format("%.2f", 3.14159), "3.14"},
      {Format("%d", 42), "42"},
      {Format("%d", std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Format("%d", std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {Format("%+d", 5), "+5"},
      {Format("%05d", -42), "-0042"},
      {Format("%3d|%-3d|", 7, 7), "  7|7  |"},
      {Format("%s and %v", "text", std::string("more")), "text and more"},
      {Format("%v %t", true, false), "true false"},
      {Format("%q", "a\"b\n"), "\"a\\\"b\\n\""},
      {Format("%x %X", 255, 255), "ff FF"},
      {Format("%x", "AT"), "4154"},
      {Format("100%%"), "100%"},
      {Format("%v", Error{"device not found"}), "device not found"},
      {Format("%d"), "%!d(MISSING)"},
      {Format("%d", "x"), "%!d(string=x)"},
      {Format("a", 1), "a%!(EXTRA int=1)"},
      {Format("%.1s", "日本"), "日"},
      {Format("%c", 65), "A"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(FormatTest, JsonNumbersUseShortestFormWithoutTrailingZero) {
  // These rules differ from those of %v: one million stays "1000000" here, and the exponent has no
  // padding zero, as in "1e-7".
  const struct {
    double value;
    std::string_view want;
  } kCases[] = {
      {5.0, "5"},       {2.5, "2.5"},     {-0.1, "-0.1"},    {1000000.0, "1000000"},
      {1e21, "1e+21"},  {1e-7, "1e-7"},   {0.000001, "0.000001"}, {123456789012.0, "123456789012"},
      {0.0, "0"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(JsonNumber(c.value), c.want);
  }
}

TEST(FormatTest, IntegerParsingTakesSignAndRefusesOverflow) {
  EXPECT_EQ(ParseInt64("-42"), -42);
  EXPECT_EQ(ParseInt64("+42"), 42);
  EXPECT_EQ(ParseInt64("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
  // The lowest value has a magnitude one above the highest, so it cannot be read as a positive
  // number and then negated; the same digits without the sign are refused below.
  EXPECT_EQ(ParseInt64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_FALSE(ParseInt64("9223372036854775808"));
  EXPECT_FALSE(ParseInt64(""));
  EXPECT_FALSE(ParseInt64("-"));
  EXPECT_FALSE(ParseInt64(" 1"));
  EXPECT_FALSE(ParseInt64("1.5"));
  EXPECT_EQ(ParseUint32("4294967295"), 4294967295u);
  EXPECT_FALSE(ParseUint32("4294967296"));
  EXPECT_FALSE(ParseUint32("-1"));
  // The unsigned parser refuses even a plus sign, which ParseInt64 accepts.
  EXPECT_FALSE(ParseUint32("+1"));
  EXPECT_FALSE(ParseUint32("abc"));
  EXPECT_EQ(ParseUint64("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_FALSE(ParseUint64("18446744073709551616"));
  EXPECT_EQ(ParseDouble("-64.5"), -64.5);
  EXPECT_EQ(ParseDouble("1e3"), 1000.0);
  // Infinity is refused although it is a valid double, and the whole text must be used up, so
  // "12abc" does not yield 12.
  EXPECT_FALSE(ParseDouble("inf"));
  EXPECT_FALSE(ParseDouble("+-5"));
  EXPECT_FALSE(ParseDouble("12abc"));
}

TEST(FormatTest, TrimAndSplitFollowTheUsualRules) {
  EXPECT_EQ(Trim(" \t\r\nOK\r\n "), "OK");
  EXPECT_EQ(Trim("   "), "");
  // Empty pieces are kept, so three commas give four pieces, and an empty text gives one empty
  // piece rather than none.
  EXPECT_EQ(Split("a,b,,c", ","), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(Split("", ","), (std::vector<std::string>{""}));
  EXPECT_EQ(ReplaceAll("a.b.c", ".", "::"), "a::b::c");
  EXPECT_TRUE(EqualFold("Board_FPGA", "board_fpga"));
}

}  // namespace
}  // namespace velmora::text
