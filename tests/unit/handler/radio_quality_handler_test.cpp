/*
 * Puts requests to the radio quality handler over a real monitoring service, a temporary database
 * and a scheduler that runs on a hand-driven clock. The fixture builds this chain anew for each
 * test, and the tests call the handler's methods directly. They cover refusal of bad node ids,
 * settings created by a disable request, and the reading of the report limit.
 */
#include "internal/handler/radio_quality_handler.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/platform/scheduler.h"
#include "tests/support/temp_database.h"

namespace velmora::handler {
namespace {

using RadioMember = http::Response (RadioQualityHandler::*)(const http::Request&) const;

http::Request RadioRequest(std::string_view node_id, std::string_view body = {},
                           std::string_view query = {}) {
  http::Request request;
  // The target is always a good number, so in the refusal test the node id is the only thing that
  // can be wrong.
  request.path_params = {{"node_id", std::string(node_id)}, {"target_id", "3"}};
  request.body = std::string(body);
  request.raw_query = std::string(query);
  return request;
}

class RadioQualityHandlerTest : public ::testing::Test {
 protected:
  // The initializers follow the order of the members below, and that order matters: the monitor
  // takes the device and comm services and the scheduler, so these must be built first. Moving a
  // member would hand it something not yet constructed.
  RadioQualityHandlerTest()
      : devices_(db_.pool(), clock_, turns_),
        comm_(db_.pool(), turns_),
        scheduler_(steady_),
        monitor_(db_.pool(), devices_, comm_, model::GetDefaultAlertRules(), scheduler_),
        handler_(monitor_) {}

  test::TempDatabase db_;
  platform::SystemClock clock_;
  platform::ManualSteadyClock steady_;
  service::DeviceTurns turns_;
  service::DeviceService devices_;
  service::DeviceCommService comm_;
  platform::Scheduler scheduler_;
  service::RadioQualityMonitorService monitor_;
  RadioQualityHandler handler_;
};

TEST_F(RadioQualityHandlerTest, NodeIDsAreCheckedFirstOnEveryRoute) {
  const RadioMember kRoutes[] = {
      &RadioQualityHandler::GetMonitorConfig,    &RadioQualityHandler::StartMonitoring,
      &RadioQualityHandler::StopMonitoring,      &RadioQualityHandler::EnableMonitoring,
      &RadioQualityHandler::DisableMonitoring,   &RadioQualityHandler::GetMonitoringStatus,
      &RadioQualityHandler::GetRecentReports,    &RadioQualityHandler::GetReportsByTargetNode,
  };
  for (const std::string_view id : {"abc", "-1", "4294967296", ""}) {
    // Eight routes with four ids give 32 calls, all without a body; the ones that would need a
    // body must still complain of the id.
    for (const RadioMember route : kRoutes) {
      SCOPED_TRACE(id);
      const http::Response response = (handler_.*route)(RadioRequest(id));
      EXPECT_EQ(response.status, 400);
      EXPECT_EQ(response.body, R"({"error":"Invalid node_id"})");
    }
  }
}

TEST_F(RadioQualityHandlerTest, DisableOfANodeWithoutSettingsStoresThemDisabled) {
  const http::Response response = handler_.DisableMonitoring(RadioRequest("12"));
  EXPECT_EQ(response.status, 200);
  EXPECT_NE(response.body.find(R"("message":"Monitoring disabled for node 12")"), std::string::npos);
  auto stored = monitor_.GetMonitorConfig(12);
  ASSERT_TRUE(stored);
  // An id other than 0 shows that the settings come from a stored row, and the interval of 5 that
  // the request never sent was filled in.
  EXPECT_NE(stored->id, 0u);
  EXPECT_FALSE(stored->enabled);
  EXPECT_EQ(stored->monitor_interval, 5);
}

TEST_F(RadioQualityHandlerTest, ReportLimitsThatDoNotReadMeanTen) {
  // No reports exist here, so what is held is that text, zero, negative and absent limits answer
  // 200 with an empty list, just as limit=3 does, and not 400.
  for (const std::string_view query : {"limit=x", "limit=0", "limit=-4", "", "limit=3"}) {
    SCOPED_TRACE(query);
    const http::Response response = handler_.GetRecentReports(RadioRequest("7", {}, query));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, R"({"count":0,"reports":[]})");
  }
}

}  // namespace
}  // namespace velmora::handler
