/*
 * Binds JSON request bodies to a small probe struct through a schema table, and checks which key
 * reaches which member, how values are converted and what the refusals say. BindJson looks up each
 * key in the schema, so the C++ member names play no part. Its result tests false on failure and
 * then carries a message that may name the field but must not repeat text from the body.
 */
#include "internal/text/bind.h"

#include <gtest/gtest.h>

namespace velmora {
namespace model {

// Has members of the different types that the binder converts, each with a default so that a test
// can tell a bound value from an untouched one.
struct BindProbe {
  std::string name = {};
  std::string Name = {};  // a second member differing only in case from "name"
  std::int64_t count = 0;
  std::uint64_t id = 0;
  double ratio = 0;
  bool enabled = false;
  std::vector<std::string> tags = {};
  text::RawJson extra = {};
};

template <>
struct Schema<BindProbe> {
  static constexpr std::string_view kTable = "";
  // The third entry of a row is the JSON key: `name` is bound from "username" and `Name` from
  // "label". The closing 1.0 of the `count` row is its lower bound, so 0 is refused with "must be
  // at least 1".
  static constexpr auto kFields = std::to_array<Field<BindProbe>>({
      {&BindProbe::name, "", "username", "text", kRequired},
      {&BindProbe::Name, "", "label", "text"},
      {&BindProbe::count, "", "count", "integer", 0, {}, 1.0},
      {&BindProbe::id, "", "id", "integer"},
      {&BindProbe::ratio, "", "ratio", "real"},
      {&BindProbe::enabled, "", "enabled", "numeric"},
      {&BindProbe::tags, "", "tags", "text"},
      {&BindProbe::extra, "", "extra", "json"},
  });
};

}  // namespace model

namespace text {
namespace {

using model::BindProbe;

TEST(BindTest, MembersMatchExactlyFirstThenWithoutLetterCase) {
  BindProbe probe;
  // "USERNAME" and "username" both fit the same field, and the exact spelling wins. "COUNT" has no
  // exact rival, so the loose match is used. The key "unknown" is ignored without an error.
  ASSERT_TRUE(BindJson(R"({"USERNAME":"loose","username":"exact","Label":"l","COUNT":3,)"
                       R"("unknown":1,"enabled":true,"tags":["a","b"],"extra":{"k":[1,2.5]}})",
                       probe));
  EXPECT_EQ(probe.name, "exact");
  EXPECT_EQ(probe.Name, "l");
  EXPECT_EQ(probe.count, 3);
  EXPECT_TRUE(probe.enabled);
  EXPECT_EQ(probe.tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(probe.extra.text, R"({"k":[1,2.5]})");
}

TEST(BindTest, NullLeavesAFieldAsItIs) {
  BindProbe probe;
  probe.ratio = 0.5;
  // "ratio" is optional, so null counts as not given and the earlier 0.5 stays.
  ASSERT_TRUE(BindJson(R"({"username":"u","ratio":null})", probe));
  EXPECT_EQ(probe.ratio, 0.5);
}

TEST(BindTest, RefusalsNameTheFieldAndNeverQuoteTheBody) {
  // A body of null acts like an empty object and fails on the required field, while an array is
  // refused as a whole. An empty string does not satisfy a required field either.
  const struct {
    std::string_view body;
    std::string_view error;
  } kCases[] = {
      {"", "invalid JSON"},
      {R"({"username":"secret-1",)", "invalid JSON"},
      {R"(["secret-2"])", "request body must be a JSON object"},
      {"null", R"(field "username" is required)"},
      {"{}", R"(field "username" is required)"},
      {R"({"username":""})", R"(field "username" is required)"},
      {R"({"username":7})", R"(invalid value for field "username": expected a string)"},
      {R"({"username":"u","count":1.5})", R"(invalid value for field "count": expected an integer)"},
      {R"({"username":"u","count":0})", R"(field "count" must be at least 1)"},
      {R"({"username":"u","id":-1})",
       R"(invalid value for field "id": expected an unsigned integer)"},
      {R"({"username":"u","enabled":"true"})",
       R"(invalid value for field "enabled": expected a boolean)"},
      {R"({"username":"u","tags":["a",1]})",
       R"(invalid value for field "tags": expected an array of strings)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.body);
    BindProbe probe;
    auto bound = BindJson(c.body, probe);
    ASSERT_FALSE(bound);
    EXPECT_EQ(bound.error().message, c.error);
    EXPECT_EQ(bound.error().message.find("secret"), std::string::npos);
  }
}

TEST(BindTest, FreeFormNumbersAreDoubles) {
  auto parsed = ParseJson(R"({"n":2,"big":12345678901234567890})");
  ASSERT_TRUE(parsed);
  // %f needs a floating-point argument, so "2.000000" shows that the 2 written without a point was
  // stored as a double.
  EXPECT_EQ(Format("%f", parsed->Find("n")->as_number()), "2.000000");
  EXPECT_TRUE(parsed->Find("big")->is_number());
}

}  // namespace
}  // namespace text
}  // namespace velmora
