/*
 * Checks how BindJson fills a declared record from a JSON body and which message it gives when it
 * refuses one. Two probe records cover the two styles of refusal: BindProbe's schema has no record
 * name and yields a short message about one field, while NamedProbe's schema sets kRecord and
 * yields one line for each field that fails a rule. The schemas tie members to JSON keys and
 * rules, and the tests then bind bodies into fresh probes. The rest covers the parts underneath:
 * field names derived from keys, and how numbers are kept.
 */
#include "internal/record/bind.h"

#include <gtest/gtest.h>

#include <optional>

namespace velmora::record {
namespace {

// The members cover the value types that the tests bind: text, signed and unsigned integers, a
// double, a flag, a list of strings and raw JSON.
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

// The same shape, as a record whose refusals carry its name.
struct NamedProbe {
  // Refusals show neither the member's name nor the key as written: user is reported as UserName,
  // and address as MACAddress, the name its schema declares.
  std::string user = {};
  std::string node_id = {};
  std::uint64_t device_id = 0;
  std::int64_t count = 0;
  std::string address = {};
  std::string note = {};
};

}  // namespace

// The unnamed namespace is closed first, because a specialization must stand in a namespace that
// encloses its template. The probe types stay visible from here.
template <>
struct Schema<BindProbe> {
  using R = BindProbe;
  // A Key with its own text binds a member under another name, so R::Name is filled from "label".
  // Min is checked only for a member that the body gives: a body with just a username binds,
  // although count then stays 0, below its minimum.
  static constexpr auto kFields = Fields<R>(
      Key{&R::name, "username", kRequired},
      Key{&R::Name, "label"},
      VELMORA_KEY(&R::count).Min(1.0),
      VELMORA_KEY(&R::id),
      VELMORA_KEY(&R::ratio),
      VELMORA_KEY(&R::enabled),
      VELMORA_KEY(&R::tags),
      VELMORA_KEY(&R::extra));
};

template <>
struct Schema<NamedProbe> {
  using R = NamedProbe;
  // Declaring kRecord is what changes the refusals: an empty body gives "EOF" instead of "invalid
  // JSON", and failed rules are listed line by line under this name.
  static constexpr std::string_view kRecord = "ProbeRequest";
  static constexpr auto kFields = Fields<R>(
      Key{&R::user, "userName", kRequired},
      VELMORA_KEY(&R::node_id, kRequired),
      VELMORA_KEY(&R::device_id, kRequired),
      VELMORA_KEY(&R::count).Min(1.0),
      Key{&R::address, "mac", kRequired}.Name("MACAddress"),
      VELMORA_KEY(&R::note));
};

namespace {

TEST(BindTest, MembersMatchExactlyFirstThenWithoutLetterCase) {
  BindProbe probe;
  // The loose USERNAME comes first and still loses to the exact key, so order in the body does not
  // decide. Label and COUNT have no exact rival and match without case; the key no field declares
  // is passed over.
  ASSERT_TRUE(BindJson(R"({"USERNAME":"loose","username":"exact","Label":"l","COUNT":3,)"
                       R"("unknown":1,"enabled":true,"tags":["a","b"],"extra":{"k":[1,2.5]}})",
                       probe));
  EXPECT_EQ(probe.name, "exact");
  EXPECT_EQ(probe.Name, "l");
  EXPECT_EQ(probe.count, 3);
  EXPECT_TRUE(probe.enabled);
  EXPECT_EQ(probe.tags, (std::vector<std::string>{"a", "b"}));
  // The nested object is kept as JSON text, not as a parsed tree.
  EXPECT_EQ(probe.extra.text, R"({"k":[1,2.5]})");
}

TEST(BindTest, NullLeavesAFieldAsItIs) {
  BindProbe probe;
  // The value differs from the member's default, so a null that reset the field to 0 would show.
  probe.ratio = 0.5;
  ASSERT_TRUE(BindJson(R"({"username":"u","ratio":null})", probe));
  EXPECT_EQ(probe.ratio, 0.5);
}

TEST(BindTest, RefusalsNameTheFieldAndNeverQuoteTheBody) {
  // A null body is treated like an object without members and fails on the required field, whereas
  // an array is refused for its type. Empty text in a required field counts as missing.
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
      // A fraction or an exponent is no integer, even of a whole value.
      {R"({"username":"u","count":10.0})", R"(invalid value for field "count": expected an integer)"},
      {R"({"username":"u","count":1e1})", R"(invalid value for field "count": expected an integer)"},
      {R"({"username":"u","count":1E+1})", R"(invalid value for field "count": expected an integer)"},
      {R"({"username":"u","id":3.0})",
       R"(invalid value for field "id": expected an unsigned integer)"},
      {R"({"username":"u","id":3e0})",
       R"(invalid value for field "id": expected an unsigned integer)"},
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
    // Some bodies carry the word "secret", so a message that quoted its input would be caught
    // here.
    EXPECT_EQ(bound.error().message.find("secret"), std::string::npos);
  }
}

TEST(BindTest, IdsAreReadExactlyAndAtMostTwoToThe53) {
  // A double holds every whole number up to 2^53 exactly, and beyond that neighbours begin to
  // merge. The form counts as well as the size: 1e3 and 7.0 are whole but are refused for their
  // exponent or fraction, and -0 for its sign.
  const struct {
    std::string_view id;
    std::optional<std::uint64_t> bound;  // absent: refused
  } kCases[] = {
      {"0", 0},
      {"42", 42},
      {"9007199254740991", 9007199254740991u},   // 2^53 - 1
      {"9007199254740992", 9007199254740992u},   // 2^53, the largest taken
      {"9007199254740993", std::nullopt},        // 2^53 + 1: a double would make it 2^53
      {"9223372036854774784", std::nullopt},     // near 2^63: would spend a table's ids
      {"9223372036854775807", std::nullopt},     // 2^63 - 1
      {"9223372036854775808", std::nullopt},     // beyond what the store holds
      {"18446744073709551616", std::nullopt},    // beyond 64 bits
      {"1e19", std::nullopt},
      {"1e3", std::nullopt},
      {"7.0", std::nullopt},
      {"7.5", std::nullopt},
      {"-0", std::nullopt},
      {"-1", std::nullopt},
      {R"("7")", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.id);
    BindProbe probe;
    // The id goes in without added quotes, so the last case, which brings its own, arrives as a
    // JSON string.
    auto bound = BindJson(text::Format(R"({"username":"u","id":%s})", c.id), probe);
    if (!c.bound) {
      ASSERT_FALSE(bound);
      // An id that is too large gets the same message as one of the wrong form.
      EXPECT_EQ(bound.error().message,
                R"(invalid value for field "id": expected an unsigned integer)");
      continue;
    }
    ASSERT_TRUE(bound) << bound.error().message;
    EXPECT_EQ(probe.id, *c.bound);
  }
}

// The field appears twice, after the record's name and alone: for "Count" and "min" the line
// begins Key: 'ProbeRequest.Count' and ends with the 'min' tag.
std::string RuleLine(std::string_view field, std::string_view rule = "required") {
  return text::Format("Key: 'ProbeRequest.%s' Error:Field validation for '%s' failed on the '%s' tag",
                field, field, rule);
}

TEST(BindTest, NamedRecordsNameTheRecordAndEveryFailingField) {
  // The lines follow the order of the schema, with a line break between them and none at the end.
  // Count is absent from the list because it is not required and its minimum is not checked when
  // the body omits it.
  const std::string all_missing = RuleLine("UserName") + "\n" + RuleLine("NodeID") + "\n" +
                                  RuleLine("DeviceID") + "\n" + RuleLine("MACAddress");
  // For a required field, 0 and empty text count as missing, so a body full of them fails just as
  // {} does. Syntax errors give a place but no input: the body cut off after "secret-2", has 23
  // characters, so its end is reported at column 24.
  const struct {
    std::string_view body;
    std::string error;
  } kCases[] = {
      {"", "EOF"},
      {" \r\n\t", "EOF"},
      {"{}", all_missing},
      {"null", all_missing},
      {R"({"username":"","NODE_ID":"","device_id":0,"mac":""})", all_missing},
      {R"({"userName":"u","node_id":"n","mac":"m"})", RuleLine("DeviceID")},
      {R"({"userName":"u","node_id":"n","device_id":1,"mac":"m","count":0})",
       RuleLine("Count", "min")},
      {R"({"node_id":"n","device_id":1,"mac":"m","count":-3})",
       RuleLine("UserName") + "\n" + RuleLine("Count", "min")},
      // Decoding ends first at a member of another type, whatever is missing.
      {R"({"count":"3"})", R"(invalid value for field "count": expected an integer)"},
      {R"([{"userName":"secret-1"}])", "request body must be a JSON object"},
      {R"({"userName":"secret-2",)",
       "parse error at line 1, column 24: syntax error while parsing object key - unexpected "
       "end of input; expected string literal"},
      {R"({oops-secret-3})",
       "parse error at line 1, column 2: syntax error while parsing object key - invalid "
       "literal"},
      {"{\"userName\":\"secret-4\x01\"}",
       "parse error at line 1, column 22: syntax error while parsing value - invalid string: "
       "control character U+0001 (SOH) must be escaped to \\u0001"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.body);
    NamedProbe probe;
    auto bound = BindJson(c.body, probe);
    ASSERT_FALSE(bound);
    EXPECT_EQ(bound.error().message, c.error);
    EXPECT_EQ(bound.error().message.find("secret"), std::string::npos);
  }
  NamedProbe probe;
  // A count of 1 lies on the minimum and passes, and the optional note may be left out.
  ASSERT_TRUE(BindJson(R"({"USERNAME":"u","node_id":"n","device_id":4,"mac":"m","count":1})",
                       probe));
  EXPECT_EQ(probe.user, "u");
  EXPECT_EQ(probe.device_id, 4u);
}

TEST(BindTest, FieldNamesComeFromTheJsonKeyUnlessDeclared) {
  // Each word of the key gets a capital, whether an underscore or a capital marks its start, and
  // id, ip, api and url are written wholly in capitals: api_url becomes APIURL. A key without a
  // visible break, such as username, stays one word. A declared name is used unchanged.
  const struct {
    std::string_view declared;
    std::string_view json;
    std::string_view name;
  } kCases[] = {
      {"", "node_id", "NodeID"},        {"", "board_type", "BoardType"},
      {"", "commandName", "CommandName"}, {"", "ip", "IP"},
      {"", "api_url", "APIURL"},        {"", "retention_days", "RetentionDays"},
      {"", "group_id", "GroupID"},      {"", "deviceID", "DeviceID"},
      {"", "frequencyPoint", "FrequencyPoint"}, {"", "username", "Username"},
      {"MACAddress", "mac", "MACAddress"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(bind_detail::FieldName(c.declared, c.json), c.name);
  }
}

TEST(BindTest, FreeFormNumbersAreDoubles) {
  // The second number is larger than a signed 64-bit integer can hold, and it must still parse as
  // a number.
  auto parsed = text::ParseJson(R"({"n":2,"big":12345678901234567890})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(text::Format("%f", parsed->Find("n")->as_number()), "2.000000");
  EXPECT_TRUE(parsed->Find("big")->is_number());
}

TEST(BindTest, IntegerFieldsTakeWholeNumbersWrittenAsIntegers) {
  BindProbe probe;
  ASSERT_TRUE(BindJson(R"({"username":"u","count":10,"id":7})", probe));
  EXPECT_EQ(probe.count, 10);
  EXPECT_EQ(probe.id, 7u);
  // A number written with a fraction still equals the same whole number.
  auto fraction = text::ParseJson("10.0");
  ASSERT_TRUE(fraction);
  EXPECT_TRUE(fraction->is_written_as_fraction());
  EXPECT_EQ(*fraction, text::Value(10));
  // The mark records how a number was written in JSON text. A Value made from a double was never
  // written, so it has none, even for 10.0.
  EXPECT_FALSE(text::Value(10.0).is_written_as_fraction());
}

}  // namespace
}  // namespace velmora::record
