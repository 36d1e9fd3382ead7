/*
 * Fixes the exact JSON of adapter responses and messages, including which fields vanish when
 * unset. Responses are written out from filled structs, while messages are bound from JSON text,
 * checked field by field and written back.
 */
#include "internal/model/adapter.h"

#include <gtest/gtest.h>

#include "internal/record/bind.h"
#include "internal/record/record_json.h"

namespace velmora::model {
namespace {

TEST(AdapterResponseTest, LeavesOutWhatIsUnset) {
  const platform::Time at = platform::Time::Local(2024, 5, 1, 9, 5, 3, 120000000);
  // The expected timestamp is produced by the same time formatter, so the comparison holds in any
  // local time zone.
  const std::string t = "\"timestamp\":\"" + platform::JsonText(at) + "\"";
  // An optional value counts as set even when it is false or 0, so success and retention_days
  // appear in such rows, while an empty error is dropped. request_id and timestamp are written in
  // every row. Stored data goes in as raw JSON, not as a quoted string.
  const struct {
    std::string name;
    AdapterResponse response;
    std::string json;
  } kCases[] = {
      {"bare", {.timestamp = at}, "{\"request_id\":\"\"," + t + "}"},
      {"failed", {.request_id = "r1", .success = false, .timestamp = at},
       "{\"request_id\":\"r1\",\"success\":false," + t + "}"},
      {"everything",
       {.request_id = "r2",
        .success = true,
        .data = {R"({"a":1})"},
        .error = "",
        .retention_days = 0,
        .timestamp = at,
        .client_type = "external",
        .node_id = "n1"},
       "{\"request_id\":\"r2\",\"success\":true,\"data\":{\"a\":1},\"retention_days\":0," + t +
           ",\"client_type\":\"external\",\"node_id\":\"n1\"}"},
      {"refused", {.request_id = "r3", .error = "bad <key>", .timestamp = at},
       "{\"request_id\":\"r3\",\"error\":\"bad \\u003ckey\\u003e\"," + t + "}"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToJson(c.response), c.json);
  }
}

TEST(AdapterMessageTest, BindsNodeIdOnlyFromNodeid) {
  // Keys match without regard to letter case, so NodeID binds like nodeid. The underscore makes
  // node_id a different key, which is ignored without an error.
  const struct {
    std::string body;
    std::string device_id;
    std::string node_id;
  } kCases[] = {
      {R"({"nodeid":"n1"})", "", "n1"},
      {R"({"node_id":"n1"})", "", ""},
      {R"({"NodeID":"n1","device_id":"n2"})", "n2", "n1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.body);
    AdapterMessage message;
    ASSERT_TRUE(record::BindJson(c.body, message));
    EXPECT_EQ(message.device_id, c.device_id);
    EXPECT_EQ(message.node_id, c.node_id);
  }
}

TEST(AdapterMessageTest, BindsParametersAndWritesOnlyWhatIsSet) {
  AdapterMessage message;
  ASSERT_TRUE(record::BindJson(
      R"({"type":"request","operation":"get_device_info","parameters":{"b":2,"a":"x"},)"
      R"("request_id":"r1","api_key":"k","retention_days":30})",
      message));
  // The parameters are kept as JSON text with sorted keys, so "b" before "a" in the input comes
  // back as "a" before "b".
  EXPECT_EQ(message.parameters.text, R"({"a":"x","b":2})");
  EXPECT_EQ(message.retention_days, 30);
  // Once cleared, the key disappears from the output, whereas the empty timestamp is still
  // written.
  message.api_key.clear();
  EXPECT_EQ(record::ToJson(message),
            R"({"type":"request","operation":"get_device_info","parameters":{"a":"x","b":2},)"
            R"("request_id":"r1","timestamp":"","retention_days":30})");
}

}  // namespace
}  // namespace velmora::model
