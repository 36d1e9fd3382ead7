/*
 * Calls the alarm retention routes directly on the handler, over a service that works on a
 * temporary database and the system clock. The update test sends bodies that are refused, then one
 * that is accepted, and reads the stored number back through the service instead of trusting the
 * reply. The read and cleanup test compares whole reply bodies, so a stray or missing
 * retention_days field would show.
 */
#include "internal/handler/alarm_retention_handler.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/text/format.h"
#include "tests/support/temp_database.h"

namespace velmora::handler {
namespace {

// Members are built in declaration order: the database and clock must come before the service that
// takes them, and the service before the handler.
class AlarmRetentionHandlerTest : public ::testing::Test {
 protected:
  AlarmRetentionHandlerTest() : retention_(db_.pool(), clock_), retention_handler_(retention_) {}

  test::TempDatabase db_;
  platform::SystemClock clock_;
  service::AlarmRetentionService retention_;
  AlarmRetentionHandler retention_handler_;
};

constexpr std::string_view kRequiredDays =
    "请求参数错误: Key: 'SetRetentionConfigRequest.RetentionDays' Error:Field validation for "
    "'RetentionDays' failed on the 'required' tag";
constexpr std::string_view kMinimumDays =
    "请求参数错误: Key: 'SetRetentionConfigRequest.RetentionDays' Error:Field validation for "
    "'RetentionDays' failed on the 'min' tag";

TEST_F(AlarmRetentionHandlerTest, UpdateRefusals) {
  // Zero counts as missing, so 0 and {} both fail 'required'; -5 is present and fails 'min'
  // instead.
  const struct {
    std::string_view body;
    std::string_view message;
  } kCases[] = {
      {R"({"retention_days":0})", kRequiredDays},
      {R"({"retention_days":-5})", kMinimumDays},
      {R"({"retention_days":2.5})", R"(请求参数错误: invalid value for field \"retention_days\": expected an integer)"},
      {R"({"retention_days":"x"})", R"(请求参数错误: invalid value for field \"retention_days\": expected an integer)"},
      {"{}", kRequiredDays},
      {"", "请求参数错误: EOF"},
      {"not json", "请求参数错误: parse error at line 1, column 2: syntax error while parsing value - invalid literal"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.body);
    http::Request request;
    request.body = std::string(c.body);
    const http::Response response = retention_handler_.SetRetentionConfig(request);
    EXPECT_EQ(response.status, 400);
    // The message is pasted in unescaped, so the expected texts that quote retention_days already
    // hold the backslashes of the JSON reply.
    EXPECT_EQ(response.body, text::Format(R"({"code":400,"message":"%s"})", c.message));
  }
  http::Request request;
  request.body = R"({"Retention_Days":12})";  // letter case does not matter
  EXPECT_EQ(retention_handler_.SetRetentionConfig(request).status, 200);
  EXPECT_EQ(retention_.GetRetentionConfig()->retention_days, 12);
}

TEST_F(AlarmRetentionHandlerTest, TheReadRouteCarriesTheDaysAndTheOthersDoNot) {
  // This test stores no value first, so 100 is what a fresh database answers.
  EXPECT_EQ(retention_handler_.GetRetentionConfig({}).body,
            R"({"code":200,"message":"获取全局告警保留时间配置成功","retention_days":100})");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(retention_handler_.CleanupExpiredAlarms({}).body,
            R"({"code":200,"message":"清理所有过期告警记录成功"})");
  EXPECT_EQ(retention_handler_.ClearAllAlarms({}).body,
            R"({"code":200,"message":"清空所有告警记录成功"})");
  ::testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace velmora::handler
