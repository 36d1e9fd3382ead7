// Alarm retention through the running server: the global setting, the
// clean-up of expired alarms of both kinds, the clear, and the clean-up that
// start-up runs by itself.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "internal/db/connection.h"
#include "internal/db/record.h"
#include "internal/db/schema_step.h"
#include "internal/model/all_tables.h"
#include "internal/model/monitoring.h"
#include "internal/platform/time.h"
#include "internal/text/format.h"
#include "tests/support/api_client.h"
#include "tests/support/server_process.h"

namespace velmora::alarm_retention_e2e {
namespace {

using std::chrono::hours;

// A retention day is a fixed 24 hours, so ages in the tests are plain multiples: -31 *
// kRetentionDay is 744 hours back, whatever the local calendar does.
constexpr hours kRetentionDay(24);

// The replies are compared as whole strings, so code has to stay ahead of message. The message is
// put between the quotes as it is and must not need JSON escaping.
std::string RetentionEnvelope(int code, std::string_view message) {
  return text::Format(R"({"code":%d,"message":"%s"})", code, message);
}

// Opens a second pool on the database file the server uses, so tests can plant and count rows
// behind its back. It works before Start as well. A failed open is recorded but does not stop the
// test; callers must assert on the null result.
std::unique_ptr<db::Pool> OpenRetentionServerFile(const test::ServerProcess& server) {
  auto pool = db::Pool::Open({.path = (server.dir() / "velmora.db").string()});
  EXPECT_TRUE(pool) << pool.error().message;
  return pool ? std::move(*pool) : nullptr;
}

void StoreRetentionAlert(db::Pool& pool, const platform::Time& created) {
  model::MonitorAlert alert;
  alert.device_id = 1;
  alert.type = "rsrp";
  alert.level = "warning";
  alert.message = "weak";
  alert.status = "active";
  alert.created_at = created;
  EXPECT_TRUE(db::Insert(pool, alert));
}

// The age of this kind is carried by alarm_time, where MonitorAlert uses created_at, so the
// clean-up has to look at a different column in each table.
void StoreRetentionAlarm(db::Pool& pool, const platform::Time& when) {
  model::RadioQualityAlarm alarm;
  alarm.monitor_node_id = 1;
  alarm.target_node_ip = "127.0.0.3";
  alarm.alarm_reason = "Distance too close";
  alarm.alarm_level = 1;
  alarm.alarm_time = when;
  EXPECT_TRUE(db::Insert(pool, alarm));
}

// The same instant written with a far-away offset.
platform::Time RetentionElsewhere(const platform::Time& time) {
  // The offset is -32400 - 1800 = -34200 seconds, UTC-09:30. Seconds and nanoseconds are kept, so
  // only a comparison of instants treats both forms alike; comparing the written clock readings
  // would not.
  return platform::Time::FromUnix(time.unix_seconds(), time.nanos(), -9 * 3600 - 30 * 60);
}

// The count starts at -1, so a query that yields no row cannot pass for an empty table. The table
// name becomes part of the SQL text because a name cannot be bound as a parameter; pass literals
// only.
std::int64_t RetentionRows(db::Pool& pool, std::string_view table) {
  std::int64_t count = -1;
  auto conn = pool.Acquire();
  EXPECT_TRUE((*conn)->Query(text::Format("SELECT count(*) FROM %s", table), {},
                             [&](const db::Row& row) { count = row.Int(0); }));
  return count;
}

// The line is written by another process and may turn up after the HTTP reply, hence a wait of at
// most ten seconds instead of one look at the output.
bool RetentionLogHas(const test::ServerProcess& server, std::string_view line) {
  return server.WaitForStderr(line, 1, std::chrono::seconds(10));
}

// Each test gets its own server, since gtest builds a new fixture object per test. A saved setting
// or a trigger therefore cannot reach the next test.
class AlarmRetentionEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start()) << server_.Stderr();
    ASSERT_TRUE(api_.RegisterAndLogin());
    // The fixture runs no migration itself: the inserts in the tests rely on the tables that the
    // server set up during Start.
    pool_ = OpenRetentionServerFile(server_);
    ASSERT_TRUE(pool_);
  }

  test::ServerProcess server_;
  test::ApiClient api_;
  // Declared last and so destroyed first: the pool closes its file before server_ goes away.
  std::unique_ptr<db::Pool> pool_;
};

TEST_F(AlarmRetentionEndToEndTest, TheSetting) {
  const test::ApiReply fresh = api_.Get("/api/alarm-retention");
  EXPECT_EQ(fresh.status, 200);
  EXPECT_EQ(fresh.body,
            R"({"code":200,"message":"获取全局告警保留时间配置成功","retention_days":100})");
  // The 100 days come from a built-in default; reading it must not store a row.
  EXPECT_EQ(RetentionRows(*pool_, "alarm_retention_configs"), 0);

  const test::ApiReply saved = api_.Put("/api/alarm-retention", R"({"retention_days":30})");
  EXPECT_EQ(saved.status, 200);
  EXPECT_EQ(saved.body, RetentionEnvelope(200, "设置全局告警保留时间配置成功"));
  // The second save has to update the row of the first: one row with 45, not two with 30 and 45.
  ASSERT_EQ(api_.Put("/api/alarm-retention", R"({"retention_days":45})").status, 200);
  auto rows = db::Find<model::AlarmRetentionConfig>(*pool_);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].retention_days, 45);
  EXPECT_EQ(api_.Get("/api/alarm-retention").body,
            R"({"code":200,"message":"获取全局告警保留时间配置成功","retention_days":45})");

  // Zero and -5 are whole numbers but out of range, 2.5 and "x" are no whole numbers, and the rest
  // carry no setting at all. Only the start of the message is compared, as its tail varies with
  // the cause.
  for (const std::string body : {R"({"retention_days":0})", R"({"retention_days":-5})",
                                 R"({"retention_days":2.5})", R"({"retention_days":"x"})", "{}",
                                 "", "[1]"}) {
    SCOPED_TRACE(body);
    const test::ApiReply refused = api_.Put("/api/alarm-retention", body);
    EXPECT_EQ(refused.status, 400);
    EXPECT_TRUE(refused.body.starts_with(R"({"code":400,"message":"请求参数错误: )")) << refused.body;
  }
}

TEST_F(AlarmRetentionEndToEndTest, CleanupAndClear) {
  ASSERT_EQ(api_.Put("/api/alarm-retention", R"({"retention_days":30})").status, 200);
  const platform::Time now = platform::Time::Now();
  // With a limit of 30 days, the rows of 31 days expire and those of 29 stay, a full day from the
  // limit on either side. Two ages, two offsets and two tables make eight rows, of which four must
  // go.
  for (const platform::Time& time : {now.Add(-31 * kRetentionDay), now.Add(-29 * kRetentionDay)}) {
    StoreRetentionAlert(*pool_, time);
    StoreRetentionAlert(*pool_, RetentionElsewhere(time));
    StoreRetentionAlarm(*pool_, time);
    StoreRetentionAlarm(*pool_, RetentionElsewhere(time));
  }
  const test::ApiReply cleaned = api_.Post("/api/alarm-retention/cleanup");
  EXPECT_EQ(cleaned.status, 200);
  EXPECT_EQ(cleaned.body, RetentionEnvelope(200, "清理所有过期告警记录成功"));
  auto alerts = db::Find<model::MonitorAlert>(*pool_);
  auto alarms = db::Find<model::RadioQualityAlarm>(*pool_);
  ASSERT_TRUE(alerts && alarms);
  ASSERT_EQ(alerts->size(), 2u);
  ASSERT_EQ(alarms->size(), 2u);
  for (const auto& alert : *alerts) EXPECT_GT(alert.created_at, now.Add(-30 * kRetentionDay));
  for (const auto& alarm : *alarms) EXPECT_GT(alarm.alarm_time, now.Add(-30 * kRetentionDay));
  // The total adds up both tables: two alerts and two alarms.
  EXPECT_TRUE(RetentionLogHas(server_, "Cleanup completed. Total deleted records: 4"));

  // The clear ignores age, so it also takes the four rows of 29 days that the clean-up kept.
  const test::ApiReply cleared = api_.Post("/api/alarm-retention/clear");
  EXPECT_EQ(cleared.status, 200);
  EXPECT_EQ(cleared.body, RetentionEnvelope(200, "清空所有告警记录成功"));
  EXPECT_EQ(RetentionRows(*pool_, "monitor_alerts"), 0);
  EXPECT_EQ(RetentionRows(*pool_, "radio_quality_alarms"), 0);
}

// The value is the largest signed 64-bit number. Turning that many days into hours or seconds by
// plain multiplication overflows, and a wrapped cut-off could lie in the future and delete
// everything. Even an alarm one hour after the zero time must survive.
TEST_F(AlarmRetentionEndToEndTest, TheLargestDayCountDeletesNothing) {
  const test::ApiReply saved =
      api_.Put("/api/alarm-retention", R"({"retention_days":9223372036854775807})");
  ASSERT_EQ(saved.status, 200) << saved.body;
  StoreRetentionAlert(*pool_, platform::Time::Now().Add(-5000 * kRetentionDay));
  StoreRetentionAlarm(*pool_, platform::Time::FromUnix(platform::Time::kZeroSeconds + 3600, 0, 0));
  EXPECT_EQ(api_.Post("/api/alarm-retention/cleanup").status, 200);
  EXPECT_EQ(RetentionRows(*pool_, "monitor_alerts"), 1);
  EXPECT_EQ(RetentionRows(*pool_, "radio_quality_alarms"), 1);
  // The digits must come back exactly; a trip through a double would give 9223372036854775808.
  EXPECT_EQ(api_.Get("/api/alarm-retention").body,
            R"({"code":200,"message":"获取全局告警保留时间配置成功",)"
            R"("retention_days":9223372036854775807})");
}

TEST_F(AlarmRetentionEndToEndTest, ARefusedDeletionFailsTheCleanup) {
  ASSERT_EQ(api_.Put("/api/alarm-retention", R"({"retention_days":30})").status, 200);
  StoreRetentionAlert(*pool_, platform::Time::Now().Add(-40 * kRetentionDay));
  StoreRetentionAlarm(*pool_, platform::Time::Now().Add(-40 * kRetentionDay));
  {
    // The inner scope lets go of the connection before the server is asked to delete.
    auto conn = pool_->Acquire();
    // The trigger is stored in the database file, so it also acts on the server's own connections.
    // It fires for each row about to be deleted and makes that DELETE fail.
    ASSERT_TRUE((*conn)->Exec("CREATE TRIGGER keep_alarms BEFORE DELETE ON radio_quality_alarms "
                              "BEGIN SELECT RAISE(ABORT, 'deletion refused'); END"));
  }
  const test::ApiReply cleaned = api_.Post("/api/alarm-retention/cleanup");
  EXPECT_EQ(cleaned.status, 500);
  EXPECT_TRUE(cleaned.body.starts_with(
      R"({"code":500,"message":"清理过期告警记录失败: failed to delete expired radio quality alarms: )"))
      << cleaned.body;
  // Alerts are deleted before alarms and stay deleted when the second step fails: the two
  // deletions are not undone together.
  EXPECT_EQ(RetentionRows(*pool_, "monitor_alerts"), 0);
  EXPECT_EQ(RetentionRows(*pool_, "radio_quality_alarms"), 1);

  // The surviving alarm is what makes the clear fail too, because the trigger needs a row to fire
  // on.
  const test::ApiReply cleared = api_.Post("/api/alarm-retention/clear");
  EXPECT_EQ(cleared.status, 500);
  EXPECT_TRUE(cleared.body.starts_with(
      R"({"code":500,"message":"清空所有告警记录失败: failed to delete all radio quality alarms: )"))
      << cleared.body;
}

TEST(AlarmRetentionStartupTest, AlarmsExpiredBeforeStartAreGoneShortlyAfter) {
  test::ServerProcess server;
  {
    // The server has not run yet, so the test has to create the tables itself. The pool is closed
    // at the end of the scope, before Start.
    auto pool = OpenRetentionServerFile(server);
    ASSERT_TRUE(pool);
    ASSERT_TRUE(db::MigrateSchema(*pool, model::AllTables()));
    StoreRetentionAlert(*pool, platform::Time::Now().Add(-101 * kRetentionDay));
    StoreRetentionAlarm(*pool, platform::Time::Now().Add(-101 * kRetentionDay));
    // No setting is stored, so the default of 100 days applies: 101 is expired, 99 is not.
    StoreRetentionAlarm(*pool, platform::Time::Now().Add(-99 * kRetentionDay));
  }
  ASSERT_TRUE(server.Start()) << server.Stderr();
  EXPECT_TRUE(RetentionLogHas(server, "Starting alarm retention cleanup on server startup..."));
  // Waiting for the completion line matters: rows counted earlier could still be waiting for the
  // clean-up.
  EXPECT_TRUE(RetentionLogHas(server, "Alarm retention cleanup completed successfully on startup"))
      << server.Stderr();
  auto pool = OpenRetentionServerFile(server);
  ASSERT_TRUE(pool);
  EXPECT_EQ(RetentionRows(*pool, "monitor_alerts"), 0);
  EXPECT_EQ(RetentionRows(*pool, "radio_quality_alarms"), 1);
}

TEST(AlarmRetentionStartupTest, AFailedStartupCleanupIsLoggedAndTheServerServes) {
  test::ServerProcess server;
  {
    auto pool = OpenRetentionServerFile(server);
    ASSERT_TRUE(pool);
    ASSERT_TRUE(db::MigrateSchema(*pool, model::AllTables()));
    StoreRetentionAlarm(*pool, platform::Time::Now().Add(-101 * kRetentionDay));
    auto conn = pool->Acquire();
    // The expired alarm gives the trigger a row to refuse, so the start-up clean-up is bound to
    // fail.
    ASSERT_TRUE((*conn)->Exec("CREATE TRIGGER keep_alarms BEFORE DELETE ON radio_quality_alarms "
                              "BEGIN SELECT RAISE(ABORT, 'deletion refused'); END"));
  }
  ASSERT_TRUE(server.Start()) << server.Stderr();
  EXPECT_TRUE(RetentionLogHas(server, "Failed to cleanup expired alarms on startup: failed to delete "
                                   "expired radio quality alarms: "))
      << server.Stderr();
  // A failed clean-up must not end the process: login and the setting still have to work
  // afterwards.
  test::ApiClient api;
  ASSERT_TRUE(api.RegisterAndLogin());
  EXPECT_EQ(api.Get("/api/alarm-retention").status, 200);
}

}  // namespace
}  // namespace velmora::alarm_retention_e2e
