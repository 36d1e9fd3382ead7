/*
 * Covers the Request and Response helpers that need no connection: query, header and path
 * parameter lookup, percent decoding and ready-made replies. Lookups give an empty string for what
 * is absent, so HasQuery and HasHeader are needed to tell that from an empty value.
 */
#include "internal/http/message.h"

#include <gtest/gtest.h>

namespace velmora::http {
namespace {

TEST(MessageTest, QueryParametersAreDecodedAndFirstValueWins) {
  Request request;
  // Names are decoded too, so %6Bey is found as "key". A pair with a bad escape or a semicolon
  // counts as absent, without spoiling the pairs around it.
  request.raw_query = "limit=5&name=a+b%20c&limit=9&empty=&flag&bad=%zz&semi=1;2&%6Bey=v";
  const struct {
    const char* name;
    bool present;
    const char* value;
  } kCases[] = {
      {"limit", true, "5"},   {"name", true, "a b c"}, {"empty", true, ""},
      {"flag", true, ""},     {"bad", false, ""},      {"semi", false, ""},
      {"key", true, "v"},     {"missing", false, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(request.HasQuery(c.name), c.present);
    EXPECT_EQ(request.Query(c.name), c.value);
  }
}

TEST(MessageTest, HeadersAreFoundWithoutRegardToCase) {
  Request request;
  request.headers = {{"Content-Type", "application/json"}, {"authorization", "Bearer t"}};
  EXPECT_EQ(request.Header("content-type"), "application/json");
  EXPECT_EQ(request.Header("AUTHORIZATION"), "Bearer t");
  EXPECT_FALSE(request.HasHeader("Cookie"));
  EXPECT_EQ(request.Header("Cookie"), "");
}

TEST(MessageTest, PathParamIsEmptyWhenAbsent) {
  Request request;
  request.path_params = {{"id", "7"}};
  EXPECT_EQ(request.PathParam("id"), "7");
  EXPECT_EQ(request.PathParam("category"), "");
}

// Plus becomes a space only when asked, as in a query; in a path it stays a plus. One bad escape
// refuses the whole text.
TEST(MessageTest, PercentDecodeRefusesMalformedEscapes) {
  const struct {
    const char* in;
    bool plus_as_space;
    std::optional<std::string> out;
  } kCases[] = {
      {"/a%20b", false, "/a b"},
      {"/a+b", false, "/a+b"},
      {"a+b", true, "a b"},
      {"%2e%2E%2f", false, "../"},
      {"%E4%B8%AD", false, "\xE4\xB8\xAD"},
      {"%", false, std::nullopt},
      {"%4", false, std::nullopt},
      {"%g1", false, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(PercentDecode(c.in, c.plus_as_space), c.out);
  }
}

TEST(MessageTest, ResponseHelpersSetStatusTypeAndBody) {
  const Response error = JsonError(404, "Device <7> not found");
  EXPECT_EQ(error.status, 404);
  EXPECT_EQ(error.Header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(error.body, R"({"error":"Device \u003c7\u003e not found"})");

  const Response text = Text(404, "404 page not found");
  EXPECT_EQ(text.Header("Content-Type"), "text/plain; charset=utf-8");

  const Response empty = Empty(500);
  EXPECT_EQ(empty.status, 500);
  EXPECT_TRUE(empty.headers.empty());
  EXPECT_TRUE(empty.body.empty());
}

TEST(MessageTest, SetHeaderReplacesEveryHeaderOfThatName) {
  Response response;
  response.AddHeader("X-A", "1");
  response.AddHeader("x-a", "2");
  // AddHeader kept both spellings as separate entries; SetHeader must remove the two and leave
  // one.
  response.SetHeader("X-A", "3");
  ASSERT_EQ(response.headers.size(), 1u);
  EXPECT_EQ(response.Header("x-a"), "3");
}

TEST(MessageTest, PathWithQueryAddsTheRawQuery) {
  Request request;
  request.path = "/api/devices";
  EXPECT_EQ(request.PathWithQuery(), "/api/devices");
  request.raw_query = "limit=5";
  EXPECT_EQ(request.PathWithQuery(), "/api/devices?limit=5");
}

}  // namespace
}  // namespace velmora::http
