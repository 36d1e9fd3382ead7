#include "internal/text/json.h"

#include <gtest/gtest.h>

#include "internal/text/value.h"

namespace velmora::text {
namespace {

TEST(JsonTest, StringsEscapeHtmlCharactersAndReplaceInvalidUtf8) {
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
  EXPECT_EQ(PlainText(*parsed->Find("n")), "1e+06");
  EXPECT_EQ(PlainText(*parsed->Find("b")), "[1 2.5 x]");
  EXPECT_EQ(PlainText(*parsed->Find("a")), "map[y:true z:<nil>]");
}

TEST(JsonTest, ParseErrorsNeverQuoteTheInput) {
  auto parsed = ParseJson(R"({"key": "secret-value")");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message.find("secret"), std::string::npos);
  EXPECT_FALSE(ParseJson(""));
  EXPECT_FALSE(ParseJson("{} trailing"));
}

}  // namespace
}  // namespace velmora::text
