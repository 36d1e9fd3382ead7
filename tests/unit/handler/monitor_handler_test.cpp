/*
 * Checks how the monitor handler treats what arrives in the path and in the body, calling its
 * methods directly on a temporary database. Bad ids must be refused with nothing stored. A good
 * sample must be filed under the path's device, whatever the body says. Both tests read back
 * through the database or the service, because a reply alone doesn't show what was written.
 */
#include "internal/handler/monitor_handler.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/db/record.h"
#include "internal/text/json.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_database.h"

namespace velmora::handler {
namespace {

using MonitorOperation = http::Response (MonitorHandler::*)(const http::Request&) const;

http::Request MonitorRequest(std::string_view id, std::string body = {}) {
  http::Request request;
  request.body = std::move(body);
  request.path_params.emplace_back("id", std::string(id));
  return request;
}

TEST(MonitorHandlerTest, RefusesBadIDsBeforeStoringAnything) {
  test::TempDatabase db;
  test::FakeClock clock;
  service::MonitorService monitors(db.pool(), clock);
  const MonitorHandler handler(monitors);
  const std::string bad_device = R"({"error":"Invalid device ID"})";
  // The replies are views, and most look into bad_device, which has to outlive the table. The
  // alert route has its own text.
  const struct {
    MonitorOperation operation;
    std::string_view id;
    std::string_view reply;
  } kCases[] = {
      {&MonitorHandler::GetMonitorData, "abc", bad_device},
      {&MonitorHandler::AddMonitorData, "-1", bad_device},
      {&MonitorHandler::GetMonitorConfig, "4294967296", bad_device},
      {&MonitorHandler::UpdateMonitorConfig, "", bad_device},
      {&MonitorHandler::GetAlerts, "1e3", bad_device},
      {&MonitorHandler::UpdateAlertStatus, "abc", R"({"error":"Invalid alert ID"})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.id);
    // The body is valid JSON for every route, so a 400 can't be blamed on parsing it.
    const http::Response response = (handler.*c.operation)(MonitorRequest(c.id, R"({"status":"x"})"));
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.body, c.reply);
  }
  auto configs = db::Count<model::MonitorConfig>(db.pool());
  auto samples = db::Count<model::MonitorData>(db.pool());
  ASSERT_TRUE(configs && samples);
  EXPECT_EQ(*configs + *samples, 0);
}

// The sample's device comes from the path, and the base's times shown in
// JSON never take a value from the body.
TEST(MonitorHandlerTest, SampleTakesItsDeviceFromThePath) {
  test::TempDatabase db;
  test::FakeClock clock;
  service::MonitorService monitors(db.pool(), clock);
  const MonitorHandler handler(monitors);
  // The body names device 9 and a creation time, while the path says 5.
  const http::Response response = handler.AddMonitorData(MonitorRequest(
      "5", R"({"device_id": 9, "CreatedAt": "2024-01-01T00:00:00Z", "timestamp": "2024-05-01T09:05:03.5+08:00"})"));
  ASSERT_EQ(response.status, 201) << response.body;
  // The range runs from the zero time to an hour past the clock, wide enough to find the sample
  // whichever of its times is searched.
  auto stored = monitors.GetMonitorData(5, platform::Time{}, clock.Now().Add(std::chrono::hours(1)));
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ((*stored)[0].device_id, 5u);
  // Half a second and the +08:00 offset both survive storing.
  EXPECT_EQ(platform::JsonText((*stored)[0].timestamp), "2024-05-01T09:05:03.5+08:00");
  EXPECT_NE(response.body.find(R"("CreatedAt":"0001-01-01T00:00:00Z")"), std::string::npos)
      << response.body;
}

}  // namespace
}  // namespace velmora::handler
