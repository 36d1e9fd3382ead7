/*
 * Checks both directions of the JSON code: quoting and building text from values, and parsing text
 * into a Value tree that can be written out again. The builders keep the order in which members
 * were added, whereas a parsed object is written with its keys sorted. Failed parses must give a
 * fixed message without any of the input, and nesting has a hard limit.
 */
#include "internal/text/json.h"

#include <gtest/gtest.h>

#include "internal/text/value.h"

namespace velmora::text {
namespace {

TEST(JsonTest, StringsEscapeHtmlCharactersAndReplaceInvalidUtf8) {
  // Invalid bytes are replaced one at a time: the three bytes of the encoded surrogate give three
  // marks. In "\xc3\x28" the second byte cannot continue the first, so only the first is replaced
  // and "(" survives. U+2028 is valid text but is still written as an escape.
  const struct {
    std::string input;
    std::string_view want;
  } kCases[] = {
      {"<a>&b", R"("\u003ca\u003e\u0026b")"},
      {"quote\" back\\ nl\n tab\t", R"("quote\" back\\ nl\n tab\t")"},
      {std::string("\x01", 1), R"("\u0001")"},
      {"bad \xff byte", R"("bad \ufffd byte")"},
      {"\xc3\x28", R"("\ufffd(")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate
      {"中文", "\"中文\""},
      {"\xe2\x80\xa8", R"("\u2028")"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(JsonQuote(c.input), c.want);
  }
}

TEST(JsonTest, ObjectsKeepInsertionOrderAndShortestNumbers) {
  // RawJson goes into the output as it stands, without quoting, so the caller must supply valid
  // JSON. The double 5.0 loses its fraction and comes out as 5.
  const std::string json = JsonObject()
                               .Add("message", "ok")
                               .Add("count", 3)
                               .Add("ratio", 5.0)
                               .Add("ok", true)
                               .AddNull("none")
                               .Add("list", JsonArray().Push("a").Push(1.5))
                               .Add("raw", RawJson{"{\"x\":1}"})
                               .str();
  EXPECT_EQ(json,
            R"({"message":"ok","count":3,"ratio":5,"ok":true,"none":null,"list":["a",1.5],"raw":{"x":1}})");
  EXPECT_EQ(JsonObject().str(), "{}");
  EXPECT_EQ(JsonArray().str(), "[]");
}

TEST(JsonTest, FreeFormValuesRoundTripWithSortedKeysAndDoubles) {
  auto parsed = ParseJson(R"( {"b": [1, 2.50, "x"], "a": {"z": null, "y": true}, "n": 1e6} )");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(ToJson(*parsed), R"({"a":{"y":true,"z":null},"b":[1,2.5,"x"],"n":1000000})");
  ASSERT_TRUE(parsed->Find("n")->is_number());
  // PlainText follows the %v style, not the JSON one: the same number is "1000000" in JSON and
  // "1e+06" here, and null becomes "<nil>".
  EXPECT_EQ(PlainText(*parsed->Find("n")), "1e+06");
  EXPECT_EQ(PlainText(*parsed->Find("b")), "[1 2.5 x]");
  EXPECT_EQ(PlainText(*parsed->Find("a")), "map[y:true z:<nil>]");
}

// Builds `depth` openings, the inner text and `depth` closings. An empty `close` leaves the
// document unfinished.
std::string Nested(std::size_t depth, std::string_view open, std::string_view close,
                   std::string_view inner = "") {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += open;
  text += inner;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

TEST(JsonTest, NestingIsRefusedPastTheDepthLimitAtAnySize) {
  struct Case {
    std::size_t depth;
    std::string_view open, close;
    bool accepted;
  };
  // Depth 512 is the last one accepted, for arrays and objects alike. The pair "{\"a\":[" opens
  // two levels with each repeat. The huge inputs must end in an ordinary error, so the limit has
  // to apply before deep nesting can exhaust the stack.
  for (const Case& c : {Case{512, "[", "]", true}, Case{512, "{\"k\":", "}", true},
                        Case{513, "[", "]", false}, Case{513, "{\"k\":", "}", false},
                        Case{100000, "[", "]", false}, Case{100000, "{\"a\":[", "]}", false},
                        Case{1000000, "[", "", false}}) {
    const auto parsed = ParseJson(Nested(c.depth, c.open, c.close, c.close.empty() ? "" : "1"));
    EXPECT_EQ(parsed.has_value(), c.accepted) << c.depth << " " << c.open;
    if (!parsed) {
      EXPECT_EQ(parsed.error().message, "invalid JSON");
    }
  }
  // The accepted document is whole: 512 levels down sits the number.
  const auto deep = ParseJson(Nested(512, "[", "]", "7"));
  ASSERT_TRUE(deep);
  // Walks down by pointer without copying; `at` points into `deep`, which must stay alive and
  // unchanged meanwhile.
  const Value* at = &*deep;
  for (int i = 0; i < 512; ++i) {
    ASSERT_TRUE(at->is_array());
    ASSERT_EQ(at->as_array().size(), 1u);
    at = &at->as_array()[0];
  }
  EXPECT_EQ(*at, Value(7));
  EXPECT_EQ(ToJson(*deep), Nested(512, "[", "]", "7"));
}

TEST(JsonTest, DuplicateKeysKeepTheLastValueAndNumbersAreDoubles) {
  const auto parsed = ParseJson(R"({"a": 1, "b": [true, null, -3, 4294967296], "a": "x"})");
  ASSERT_TRUE(parsed);
  // The key "a" occurs twice with different types, and the later string replaces the number.
  EXPECT_EQ(*parsed->Find("a"), Value("x"));
  EXPECT_EQ(ToJson(*parsed), R"({"a":"x","b":[true,null,-3,4294967296]})");
  // 1e400 is well-formed JSON but beyond the range of a double, so it is refused rather than
  // turned into infinity.
  EXPECT_FALSE(ParseJson("[1e400]"));
  EXPECT_FALSE(ParseJson("[1,]"));
}

TEST(JsonTest, ParseErrorsNeverQuoteTheInput) {
  // The closing brace is missing, so the parser has already read the value when it fails, and the
  // message must still not contain it.
  auto parsed = ParseJson(R"({"key": "secret-value")");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message.find("secret"), std::string::npos);
  EXPECT_FALSE(ParseJson(""));
  // A complete value is not enough: text after it makes the whole document invalid.
  EXPECT_FALSE(ParseJson("{} trailing"));
}

}  // namespace
}  // namespace velmora::text
