/*
 * Checks how a JSON body becomes an adapter message with its parameters, and how that message is
 * turned into text for the log. The reading tests cover key matching, refused bodies, the wording
 * of errors and the limits of the one integer field. The last two tests guard secrets, first in
 * error messages and then in the masked log text.
 */
#include "internal/service/adapter/adapter_message.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::service {
namespace {

// Letter case is ignored but underscores count: "TYPE" fills type, while "node_id" is not the
// declared key "nodeid" and so leaves N1 alone. A null reads as an empty string, and the
// undeclared "extra" is skipped.
TEST(AdapterMessageTest, BindsDeclaredKeysExactlyOrWithoutLetterCase) {
  auto read = ReadAdapterMessage(
      R"({"TYPE":"command","Operation":"get_alarm_retention","node_id":"ignored",)"
      R"("nodeid":"N1","request_id":"r","api_key":"k","retention_days":-5,)"
      R"("parameters":{"a":1.5,"b":"x"},"device_id":null,"extra":[1,2]})");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->message.type, "command");
  EXPECT_EQ(read->message.operation, "get_alarm_retention");
  EXPECT_EQ(read->message.node_id, "N1");
  EXPECT_EQ(read->message.device_id, "");
  EXPECT_EQ(read->message.retention_days, -5);
  ASSERT_EQ(read->parameters.size(), 2u);
  EXPECT_EQ(read->parameters.at("a").as_number(), 1.5);
}

// retention_days must be written as a plain integer that fits 64 bits. So 1e2 is refused although
// it equals 100, and 9223372036854775808 is refused for being one above INT64_MAX.
TEST(AdapterMessageTest, RefusesBodiesThatAreNoMessage) {
  const std::string_view kBodies[] = {
      "",
      "  ",
      "[]",
      "{oops",
      R"({"retention_days":"30"})",
      R"({"retention_days":30.5})",
      R"({"retention_days":9223372036854775808})",
      R"({"retention_days":1e2})",
      R"({"device_id":5})",
      R"({"parameters":[1]})",
      R"({"type":true})",
  };
  for (const std::string_view body : kBodies) {
    SCOPED_TRACE(body);
    EXPECT_FALSE(ReadAdapterMessage(body));
  }
  EXPECT_EQ(ReadAdapterMessage("").error().message, "EOF");
}

// Errors name the key as declared, not as sent: a body with "NodeID" is told about "nodeid".
TEST(AdapterMessageTest, RefusalsSayWhatIsWrong) {
  const struct {
    std::string_view body;
    std::string_view error;
  } kCases[] = {
      {"[]", "the message must be a JSON object"},
      {R"({"type":true})", R"(invalid value for field "type": expected a string)"},
      {R"({"NodeID":1})", R"(invalid value for field "nodeid": expected a string)"},
      {R"({"parameters":[1]})", R"(value of "parameters" must be an object)"},
      {R"({"retention_days":"30"})", R"(value of "retention_days" must be an integer)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.body);
    auto read = ReadAdapterMessage(c.body);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, c.error);
  }
}

TEST(AdapterMessageTest, TakesTheWholeRangeOfRetentionDays) {
  auto most = ReadAdapterMessage(R"({"retention_days":9223372036854775807})");
  ASSERT_TRUE(most);
  EXPECT_EQ(most->message.retention_days, INT64_MAX);
  auto least = ReadAdapterMessage(R"({"Retention_Days":-9223372036854775808})");
  ASSERT_TRUE(least);
  EXPECT_EQ(least->message.retention_days, INT64_MIN);
  // Any spelling of the key is read from the text, none by the binder.
  auto spelled = ReadAdapterMessage(R"({"RETENTION_DAYS":9007199254740993,"type":"t"})");
  ASSERT_TRUE(spelled) << spelled.error().message;
  EXPECT_EQ(spelled->message.retention_days, 9007199254740993);
  EXPECT_EQ(spelled->message.type, "t");
}

// The secret stands in a valid field, before a cut-off end and in the failing field itself, so
// neither syntax errors nor type errors may copy input into their message.
TEST(AdapterMessageTest, ErrorsNeverQuoteTheBody) {
  const std::string_view kBodies[] = {
      R"({"api_key":"SECRET-K","device_id":5})",
      R"({"api_key":"SECRET-K",)",
      R"({"api_key":"SECRET-K","retention_days":"SECRET-K"})",
  };
  for (const std::string_view body : kBodies) {
    SCOPED_TRACE(body);
    auto read = ReadAdapterMessage(body);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message.find("SECRET-K"), std::string::npos);
  }
}

// Masking has to work at three depths: the api_key field, parameters whose names mark them as
// secret in either letter case, and a quoted key inside the text of an AT command.
TEST(AdapterMessageTest, LogTextMasksKeysAndDeviceKeysInsideATTexts) {
  auto read = ReadAdapterMessage(
      R"({"type":"command","operation":"send_at","device_id":"N1","request_id":"r",)"
      R"("api_key":"API-SECRET","parameters":{"key":"DEV-SECRET","Password":"PW-SECRET",)"
      R"("at_command":"at^dapi=\"AT-SECRET\"","n":2}})");
  ASSERT_TRUE(read);
  const std::string text = MaskedMessageText(*read);
  for (const std::string_view secret : {"API-SECRET", "DEV-SECRET", "PW-SECRET", "AT-SECRET"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
  }
  EXPECT_NE(text.find("APIKey:***masked***"), std::string::npos) << text;
  EXPECT_NE(text.find("Operation:send_at DeviceID:N1 NodeID: Parameters:map["), std::string::npos)
      << text;
  // An ordinary parameter must stay readable, so masking the whole map would fail here.
  EXPECT_NE(text.find("n:2"), std::string::npos) << text;
}

}  // namespace
}  // namespace velmora::service
