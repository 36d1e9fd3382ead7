/*
 * Checks the device service on a temporary SQLite database: lookups, creation, full and partial
 * updates, the sweep that marks silent devices offline, status counts, the journal, and deletion
 * with its dependent rows. Tests create devices through the service, bring the tables into a
 * special state with direct SQL or record helpers, call one service method, and then read the rows
 * back. Soft-deleted rows matter throughout: lookups, counts and the sweep skip them, yet they
 * still occupy their node id. The last test sends commands to a fake board to show that the
 * command catalogue is read anew for each named command.
 */
#include "internal/service/device/inventory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "internal/db/record.h"
#include "internal/model/config.h"
#include "internal/model/config_types.h"
#include "internal/model/group.h"
#include "internal/model/monitoring.h"
#include "tests/fakes/fake_board.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_database.h"

namespace velmora::service {
namespace {

using std::chrono::minutes;

class DeviceServiceTest : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, so the database, clock and turns exist
  // before `devices_` receives them, although `turns_` is not listed here. The clock starts at the
  // real time and then stands still until a test moves it.
  DeviceServiceTest() : clock_(platform::Time::Now()), devices_(db_.pool(), clock_, turns_) {}

  model::Device AddDevice(std::string node_id, std::string ip,
                          std::string board_type = "board_2.0_mesh",
                          std::string status = "Online") {
    model::Device device;
    device.node_id = std::move(node_id);
    // Reads the member because the parameter has just been moved from.
    device.name = "device " + device.node_id;
    device.type = "radio";
    device.board_type = std::move(board_type);
    device.ip = std::move(ip);
    device.status = std::move(status);
    EXPECT_TRUE(devices_.CreateDevice(device));
    return device;
  }

  // Runs raw SQL for states the service does not produce itself, such as dropped tables and
  // refusing triggers. A failed ASSERT here leaves only this helper; the calling test is marked as
  // failed but goes on.
  void Exec(const std::string& sql, std::vector<db::Value> params = {}) {
    auto conn = db_.pool().Acquire();
    ASSERT_TRUE(conn);
    auto done = (**conn).Exec(sql, params);
    ASSERT_TRUE(done) << done.error().message;
  }

  // Rows of `table` whose `column` holds `id`, soft-deleted ones included.
  std::int64_t RowsOf(const std::string& table, std::uint64_t id,
                      const std::string& column = "device_id") {
    auto conn = db_.pool().Acquire();
    EXPECT_TRUE(conn);
    // Starts at -1 so that a query which delivers no row cannot pass for a count of zero.
    std::int64_t count = -1;
    const std::vector<db::Value> params = {static_cast<std::int64_t>(id)};
    // SQL parameters can stand for values but not for table or column names, so the names are
    // joined into the text and only the id is bound.
    auto done = (**conn).Query("SELECT count(*) FROM `" + table + "` WHERE `" + column + "` = ?",
                               params, [&](const db::Row& row) { count = row.Int(0); });
    EXPECT_TRUE(done) << done.error().message;
    return count;
  }

  test::TempDatabase db_;
  test::FakeClock clock_;
  DeviceTurns turns_;
  DeviceService devices_;
};

TEST_F(DeviceServiceTest, EachLookupSaysItsOwnNotFoundText) {
  const model::Device kept = AddDevice("N1", "10.0.0.5");
  const model::Device gone = AddDevice("N2", "10.0.0.6");
  ASSERT_TRUE(db::DeleteByID<model::Device>(db_.pool(), gone.id));  // soft deletion

  // The lookups run while this array is being filled, so both devices and the soft deletion must
  // come before it. By id the text is "device not found", by node id or address "record not
  // found"; callers that need one test for all of them can use the shared kNotFound code.
  const struct {
    const char* name;
    Result<model::Device> result;
    const char* text;
  } kCases[] = {
      {"unknown id", devices_.GetDeviceByID(kept.id + 100), "device not found"},
      {"soft-deleted id", devices_.GetDeviceByID(gone.id), "device not found"},
      {"unknown node id", devices_.GetDeviceByNodeID("N9"), "record not found"},
      {"node id in another case", devices_.GetDeviceByNodeID("n1"), "record not found"},
      {"soft-deleted node id", devices_.GetDeviceByNodeID("N2"), "record not found"},
      {"unknown address", devices_.GetDeviceByIP("10.0.0.7"), "record not found"},
      {"address with a blank", devices_.GetDeviceByIP("10.0.0.5 "), "record not found"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.result);
    EXPECT_EQ(c.result.error().message, c.text);
    EXPECT_EQ(c.result.error().code, ErrorCode::kNotFound);
  }
}

TEST_F(DeviceServiceTest, LookupsFindLiveDevicesExactly) {
  const model::Device first = AddDevice("N1", "10.0.0.5", "board_2.0_mesh");
  // Shares the first device's address and has the board type without its prefix, so it tests both
  // the address tie and the exact type match below.
  const model::Device second = AddDevice("N2", "10.0.0.5", "2.0_mesh");
  const model::Device third = AddDevice("N3", "10.0.0.6", "board_2.0_mesh");
  const model::Device deleted = AddDevice("N4", "10.0.0.7", "board_2.0_mesh");
  ASSERT_TRUE(db::DeleteByID<model::Device>(db_.pool(), deleted.id));

  auto by_id = devices_.GetDeviceByID(second.id);
  ASSERT_TRUE(by_id);
  EXPECT_EQ(by_id->node_id, "N2");
  auto by_node = devices_.GetDeviceByNodeID("N3");
  ASSERT_TRUE(by_node);
  EXPECT_EQ(by_node->id, third.id);
  auto by_ip = devices_.GetDeviceByIP("10.0.0.5");  // two devices share it: the lowest id wins
  ASSERT_TRUE(by_ip);
  EXPECT_EQ(by_ip->id, first.id);

  auto all = devices_.GetDevices();
  ASSERT_TRUE(all);
  std::vector<std::uint64_t> ids;
  for (const auto& device : *all) ids.push_back(device.id);
  // Compares the order as well as the content: ascending ids, without the soft-deleted device.
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{first.id, second.id, third.id}));

  auto mesh = devices_.GetDevicesByBoardType("board_2.0_mesh");  // no normalising
  ASSERT_TRUE(mesh);
  ASSERT_EQ(mesh->size(), 2u);
  EXPECT_EQ((*mesh)[0].id, first.id);
  EXPECT_EQ((*mesh)[1].id, third.id);
  // A board type without devices is a success with an empty list, unlike the single-device
  // lookups, which report an error.
  auto none = devices_.GetDevicesByBoardType("board_fpga");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

// Within one board type, a stored device clashes when it shares exactly one of node id and address
// with the new one. Sharing both means it is the same device, and sharing neither means it is
// unrelated, so both pass. In the case with three stored rows N2 matches on both and is passed
// over, N3 matches on the address alone and is named, and N4 is not mentioned.
TEST_F(DeviceServiceTest, CheckBoardTypeConsistencyRefusesClashesWithinOneBoardType) {
  struct Stored {
    const char* board_type;
    const char* node_id;
    const char* ip;
  };
  const struct {
    const char* name;
    std::vector<Stored> stored;
    const char* node_id;
    const char* ip;
    const char* error;  // empty: accepted
  } kCases[] = {
      {"another node at the same address",
       {{"board_2.0_mesh", "N1", "10.0.0.5"}},
       "N2",
       "10.0.0.5",
       "板子类型一致性冲突: 板子类型 board_2.0_mesh 已存在设备 (NodeID: N1, IP: 10.0.0.5)，"
       "不能添加新设备 (NodeID: N2, IP: 10.0.0.5)"},
      {"the same node at another address",
       {{"board_2.0_mesh", "N2", "10.0.0.6"}},
       "N2",
       "10.0.0.5",
       "板子类型一致性冲突: 板子类型 board_2.0_mesh 已存在设备 (NodeID: N2, IP: 10.0.0.6)，"
       "不能添加新设备 (NodeID: N2, IP: 10.0.0.5)"},
      {"the same node at the same address", {{"board_2.0_mesh", "N2", "10.0.0.5"}}, "N2",
       "10.0.0.5", ""},
      {"another board type at the same address", {{"board_1.0_mesh", "N1", "10.0.0.5"}}, "N2",
       "10.0.0.5", ""},
      {"the board type without its prefix", {{"2.0_mesh", "N1", "10.0.0.5"}}, "N2", "10.0.0.5",
       ""},
      {"unrelated node and address", {{"board_2.0_mesh", "N1", "10.0.0.1"}}, "N2", "10.0.0.5",
       ""},
      {"the first clash in id order is named",
       {{"board_2.0_mesh", "N2", "10.0.0.5"},
        {"board_2.0_mesh", "N3", "10.0.0.5"},
        {"board_2.0_mesh", "N4", "10.0.0.5"}},
       "N2",
       "10.0.0.5",
       "板子类型一致性冲突: 板子类型 board_2.0_mesh 已存在设备 (NodeID: N3, IP: 10.0.0.5)，"
       "不能添加新设备 (NodeID: N2, IP: 10.0.0.5)"},
      {"no device at all", {}, "N2", "10.0.0.5", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Removes the rows for good. A soft deletion would keep the node ids taken, and the next case
    // could not create N1 or N2 again.
    Exec("DELETE FROM devices");
    for (const auto& stored : c.stored) AddDevice(stored.node_id, stored.ip, stored.board_type);
    const auto checked = devices_.CheckBoardTypeConsistency("board_2.0_mesh", c.node_id, c.ip);
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(checked) << checked.error().message;
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().message, c.error);
    }
  }
}

TEST_F(DeviceServiceTest, CheckBoardTypeConsistencyReportsAStoreFailure) {
  // With the table gone the query itself fails, which must come back as an error and not as "no
  // clash".
  Exec("DROP TABLE devices");
  const auto checked = devices_.CheckBoardTypeConsistency("board_2.0_mesh", "N1", "10.0.0.5");
  ASSERT_FALSE(checked);
  // Searching backwards from position 0 can match only at the very start, so this tests for a
  // prefix. SQLite's own text must follow it.
  EXPECT_EQ(checked.error().message.rfind("查询板子类型设备失败: ", 0), 0u)
      << checked.error().message;
  EXPECT_NE(checked.error().message.find("no such table"), std::string::npos);
}

TEST_F(DeviceServiceTest, CreateDeviceFillsIdAndTimesAndRefusesATakenNodeID) {
  // The clock stays at this moment, so later calls to Now() return the very time the service
  // stored.
  clock_.Set(platform::Time::Local(2024, 5, 1, 9, 5, 3));
  model::Device device = AddDevice("N1", "10.0.0.5");
  EXPECT_NE(device.id, 0u);
  EXPECT_EQ(device.created_at, clock_.Now());
  EXPECT_EQ(device.updated_at, clock_.Now());
  auto stored = devices_.GetDeviceByID(device.id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->created_at, clock_.Now());

  ASSERT_TRUE(db::DeleteByID<model::Device>(db_.pool(), device.id));  // soft deletion
  model::Device again;
  again.node_id = "N1";
  // A different address leaves the node id as the only value in common with the deleted row.
  again.ip = "10.0.0.9";
  const auto refused = devices_.CreateDevice(again);
  ASSERT_FALSE(refused);
  // The soft-deleted row still counts for the unique index on the node id, so the insert fails in
  // SQLite and its message is passed on.
  EXPECT_NE(refused.error().message.find("UNIQUE"), std::string::npos) << refused.error().message;
}

TEST_F(DeviceServiceTest, UpdateDeviceWritesEveryColumnZeroValuesIncluded) {
  model::Device device = AddDevice("N1", "10.0.0.5");
  device.description = "was set";
  device.rssi1 = -70;
  // Non-zero values are stored first; otherwise the empty text and the zero checked below could
  // simply be the defaults from creation.
  ASSERT_TRUE(devices_.UpdateDevice(device));
  device.description = "";
  device.rssi1 = 0;
  device.name = "renamed";
  ASSERT_TRUE(devices_.UpdateDevice(device));
  auto stored = devices_.GetDeviceByID(device.id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->description, "");
  EXPECT_EQ(stored->rssi1, 0);
  EXPECT_EQ(stored->name, "renamed");

  Exec("DELETE FROM devices");
  // An update that finds no row reports an error and does not insert the device again.
  const auto vanished = devices_.UpdateDevice(device);
  ASSERT_FALSE(vanished);
  EXPECT_EQ(vanished.error().message, "device not found");
}

TEST_F(DeviceServiceTest, UpdateDeviceFieldsWritesOnlyTheNonEmptyFieldsOfTheRowItWasGiven) {
  model::Device device = AddDevice("N1", "10.0.0.5", "board_2.0_mesh", "Online");
  // Exists only to hold the node id "N2" for the conflict below.
  AddDevice("N2", "10.0.0.6");
  // Background work writes a status and a radio value after the caller read the row.
  ASSERT_TRUE(db::UpdateByID<model::Device>(db_.pool(), device.id,
                                            {{"status", "Offline"}, {"rssi1", -61.5}}));
  // Moves the time away from the moment of creation, so the updated_at checks cannot pass on the
  // old value.
  clock_.Advance(minutes(1));

  const auto taken = devices_.UpdateDeviceFields(device, {.node_id = "N2", .name = "stolen"});
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().code, ErrorCode::kConflict);
  EXPECT_EQ(taken.error().message, "Node ID already exists");

  // Giving the device its own node id is not a conflict. The empty location and the type that is
  // not named are left alone, and the new values are also written into `device` itself.
  ASSERT_TRUE(devices_.UpdateDeviceFields(
      device, {.node_id = "N1", .name = "renamed", .location = "", .description = "roof"}));
  EXPECT_EQ(device.name, "renamed");
  EXPECT_EQ(device.updated_at, clock_.Now());
  auto stored = devices_.GetDeviceByID(device.id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->node_id, "N1");
  EXPECT_EQ(stored->name, "renamed");
  EXPECT_EQ(stored->type, "radio");
  EXPECT_EQ(stored->description, "roof");
  // `device` was read while the status was still "Online". Writing that whole object back would
  // undo the background change, so status and rssi1 show that only the given fields reached the
  // database.
  EXPECT_EQ(stored->status, "Offline");
  EXPECT_EQ(stored->rssi1, -61.5);
  EXPECT_EQ(stored->updated_at, clock_.Now());
}

TEST_F(DeviceServiceTest, UpdateDeviceStatusWritesOnlyTheStatus) {
  const model::Device device = AddDevice("N1", "10.0.0.5", "board_2.0_mesh", "Online");
  // A monitor writes a radio column after the status writer read the row.
  ASSERT_TRUE(db::UpdateByID<model::Device>(db_.pool(), device.id, {{"rssi1", -61.5}}));
  clock_.Advance(minutes(1));
  // The status is free text: a value outside the usual "Online" and "Offline" is stored as given.
  ASSERT_TRUE(devices_.UpdateDeviceStatus(device.id, "maintenance mode"));
  auto stored = devices_.GetDeviceByID(device.id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, "maintenance mode");
  EXPECT_EQ(stored->rssi1, -61.5);
  EXPECT_EQ(stored->updated_at, clock_.Now());

  // Only one device exists, so the next id has no row.
  const auto unknown = devices_.UpdateDeviceStatus(device.id + 1, "Online");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "device not found");
}

// A device goes offline when its status is exactly "Online" and it was last seen too long ago or
// never; the limit lies between 29 and 31 minutes. Other statuses, including lower-case "online",
// stay as they are however old the time is.
TEST_F(DeviceServiceTest, MarkInactiveDevicesOfflineTouchesOnlySilentOnlineDevices) {
  const platform::Time now = clock_.Now();
  const struct {
    const char* node_id;
    const char* status;
    std::optional<std::chrono::minutes> seen_ago;  // none: never seen (NULL)
    const char* expected;
    int offset_hours = -5;  // the zone the time is stored in
  } kCases[] = {
      {"seen 31 minutes ago", "Online", minutes(31), "Offline"},
      {"seen 29 minutes ago", "Online", minutes(29), "Online"},
      // Offsets past 14:59, which SQLite's own date functions do not read.
      {"seen 29 minutes ago at +15:00", "Online", minutes(29), "Online", 15},
      {"seen 29 minutes ago at +23:00", "Online", minutes(29), "Online", 23},
      {"seen 29 minutes ago at -23:00", "Online", minutes(29), "Online", -23},
      {"seen 31 minutes ago at +23:00", "Online", minutes(31), "Offline", 23},
      {"never seen", "Online", std::nullopt, "Offline"},
      {"lower-case online", "online", minutes(31), "online"},
      {"flight mode", "flight_mode", minutes(31), "flight_mode"},
      {"already offline", "Offline", minutes(31), "Offline"},
  };
  // All rows are prepared before the single sweep, so it also has to tell them apart when they
  // stand side by side. They may share an address because only the node id has to be unique.
  for (const auto& c : kCases) {
    model::Device device = AddDevice(c.node_id, "10.0.0.5", "board_2.0_mesh", c.status);
    if (c.seen_ago) {
      // Stored at another zone offset: the comparison must be on instants.
      const platform::Time seen = now.Add(-*c.seen_ago);
      // Keeps the instant and changes only how it is written. A time 29 minutes ago at -23:00
      // reads as 23 hours 29 minutes before the present UTC time, so comparing the text would
      // wrongly mark the device offline. A time 31 minutes ago at +23:00 reads as more than 22
      // hours ahead and would wrongly stay online.
      const platform::Time shifted =
          platform::Time::FromUnix(seen.unix_seconds(), seen.nanos(), c.offset_hours * 3600);
      ASSERT_TRUE(db::UpdateByID<model::Device>(db_.pool(), device.id,
                                                {{"last_seen", platform::StoredText(shifted)}}));
    } else {
      Exec("UPDATE devices SET last_seen = NULL WHERE id = ?",
           {static_cast<std::int64_t>(device.id)});
    }
  }
  // Never given a last_seen, so it keeps what CreateDevice stored for an unset time. This is a
  // separate case from the NULL written above, and it must count as silent too.
  model::Device zero_time = AddDevice("zero time", "10.0.0.5", "board_2.0_mesh", "Online");
  model::Device deleted = AddDevice("soft-deleted", "10.0.0.5", "board_2.0_mesh", "Online");
  ASSERT_TRUE(db::DeleteByID<model::Device>(db_.pool(), deleted.id));

  ASSERT_TRUE(devices_.MarkInactiveDevicesOffline());

  for (const auto& c : kCases) {
    SCOPED_TRACE(c.node_id);
    auto stored = devices_.GetDeviceByNodeID(c.node_id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, c.expected);
  }
  auto zero = devices_.GetDeviceByID(zero_time.id);
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->status, "Offline");
  // The service's lookups skip soft-deleted rows, so this status has to be read with direct SQL.
  auto conn = db_.pool().Acquire();
  ASSERT_TRUE(conn);
  std::string deleted_status;
  const std::vector<db::Value> params = {static_cast<std::int64_t>(deleted.id)};
  ASSERT_TRUE((**conn).Query("SELECT status FROM devices WHERE id = ?", params,
                             [&](const db::Row& row) { deleted_status = row.Text(0); }));
  EXPECT_EQ(deleted_status, "Online");
}

TEST_F(DeviceServiceTest, GetDeviceStatsCountsExactStatusTexts) {
  AddDevice("N1", "10.0.0.1", "board_2.0_mesh", "Online");
  AddDevice("N2", "10.0.0.2", "board_2.0_mesh", "Offline");
  AddDevice("N3", "10.0.0.3", "board_2.0_mesh", "offline");
  const model::Device deleted = AddDevice("N4", "10.0.0.4", "board_2.0_mesh", "Online");
  ASSERT_TRUE(db::DeleteByID<model::Device>(db_.pool(), deleted.id));
  auto stats = devices_.GetDeviceStats();
  ASSERT_TRUE(stats);
  // The total is 3 because the soft-deleted N4 is left out, which also leaves a single "Online".
  // N3's lower-case "offline" counts towards the total but not towards the offline figure, so the
  // parts need not add up to the total.
  EXPECT_EQ(*stats, (std::map<std::string, std::int64_t>{
                        {"total", 3}, {"online", 1}, {"offline", 1}}));
}

// A journal entry that must find its device is written only while the
// device has its row.
TEST_F(DeviceServiceTest, CheckedDeviceLogsNeedTheirDevice) {
  const model::Device device = AddDevice("N1", "10.0.0.5");
  model::DeviceLog kept{.device_id = device.id, .type = "config_sync", .message = "kept"};
  ASSERT_TRUE(devices_.CreateDeviceLog(kept, DeviceCheck::kMustExist));
  ASSERT_TRUE(devices_.DeleteDevice(device.id));
  model::DeviceLog late{.device_id = device.id, .type = "config_sync", .message = "late"};
  const auto refused = devices_.CreateDeviceLog(late, DeviceCheck::kMustExist);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "device was deleted during the operation");
  EXPECT_EQ(refused.error().code, ErrorCode::kGone);
  // A limit of -1 returns every entry. The list is empty because the deletion took "kept" with it
  // and "late" was refused before it was written.
  auto logs = devices_.GetDeviceLogs(device.id, -1);
  ASSERT_TRUE(logs);
  EXPECT_TRUE(logs->empty());
}

TEST_F(DeviceServiceTest, DeviceLogsAreKeptPerDeviceAndLimited) {
  clock_.Set(platform::Time::Local(2024, 5, 1, 9, 5, 3));
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 3; ++i) {
    // No device with id 7 or 8 exists: without DeviceCheck::kMustExist an entry is written for any
    // id.
    model::DeviceLog entry{.device_id = 7, .type = "update", .message = "m" + std::to_string(i)};
    ASSERT_TRUE(devices_.CreateDeviceLog(entry));
    EXPECT_EQ(entry.created_at, clock_.Now());
    ids.push_back(entry.id);
  }
  model::DeviceLog other{.device_id = 8, .type = "create", .message = "other device"};
  ASSERT_TRUE(devices_.CreateDeviceLog(other));

  // Zero means no entries and -1 means no limit. A limit of 2 returns the two oldest, since
  // entries come back in the order they were written, and a limit above the number stored returns
  // them all.
  const struct {
    std::int64_t limit;
    std::vector<std::uint64_t> expected;
  } kCases[] = {
      {0, {}},
      {-1, ids},
      {2, {ids[0], ids[1]}},
      {10, ids},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.limit);
    auto logs = devices_.GetDeviceLogs(7, c.limit);
    ASSERT_TRUE(logs);
    std::vector<std::uint64_t> got;
    for (const auto& entry : *logs) {
      got.push_back(entry.id);
      EXPECT_EQ(entry.level, "");
      EXPECT_EQ(entry.created_at, clock_.Now());
    }
    EXPECT_EQ(got, c.expected);
  }
}

// Every row that refers to a device, one per table, two journal entries and a
// soft-deleted command-log row among them.
void AddDependants(db::Pool& pool, std::uint64_t id) {
  model::DeviceLog log{.device_id = id, .type = "create"};
  ASSERT_TRUE(db::Insert(pool, log));
  model::DeviceLog log2{.device_id = id, .type = "update"};
  ASSERT_TRUE(db::Insert(pool, log2));
  model::CommandLog command;
  command.device_id = id;
  command.command = "AT";
  ASSERT_TRUE(db::Insert(pool, command));
  model::CommandLog deleted_command;
  deleted_command.device_id = id;
  ASSERT_TRUE(db::Insert(pool, deleted_command));
  // The row stays in the table with its deletion mark, so command_logs holds two rows for the
  // device, and a real deletion has to remove both.
  ASSERT_TRUE(db::DeleteByID<model::CommandLog>(pool, deleted_command.id));
  model::DeviceConfig config;
  config.device_id = id;
  config.category = "wireless";
  ASSERT_TRUE(db::Insert(pool, config));
  model::MonitorData sample;
  sample.device_id = id;
  ASSERT_TRUE(db::Insert(pool, sample));
  model::ATCommandMapping mapping;
  mapping.device_id = id;
  ASSERT_TRUE(db::Insert(pool, mapping));
  // Left in place by a deletion.
  model::DeviceLink out_link;
  out_link.source_device_id = id;
  // 999 stands for a device at the far end that has no row of its own. Each of the two links names
  // the tested device at one end only, so the source and target columns count one row each.
  out_link.target_device_id = 999;
  ASSERT_TRUE(db::Insert(pool, out_link));
  model::DeviceLink in_link;
  in_link.source_device_id = 999;
  in_link.target_device_id = id;
  ASSERT_TRUE(db::Insert(pool, in_link));
  model::GroupMember member;
  member.group_id = 1;
  member.device_id = id;
  ASSERT_TRUE(db::Insert(pool, member));
  model::MonitorAlert alert;
  alert.device_id = id;
  ASSERT_TRUE(db::Insert(pool, alert));
  model::DebugConfig debug;
  debug.device_id = id;
  ASSERT_TRUE(db::Insert(pool, debug));
}

// Names a table and the column in it that holds the device id; for `devices` itself that is `id`.
struct TableColumn {
  const char* table;
  const char* column;
};
constexpr TableColumn kRemovedWithDevice[] = {
    {"device_logs", "device_id"},   {"command_logs", "device_id"},
    {"device_configs", "device_id"}, {"monitor_data", "device_id"},
    {"at_command_mappings", "device_id"}, {"devices", "id"},
};
// device_links appears twice because a device can be at either end of a link. AddDependants must
// give every table in both lists at least one row per device, or the counts below prove nothing.
constexpr TableColumn kLeftInPlace[] = {
    {"device_links", "source_device_id"}, {"device_links", "target_device_id"},
    {"group_members", "device_id"},       {"monitor_alerts", "device_id"},
    {"debug_configs", "device_id"},
};

TEST_F(DeviceServiceTest, DeleteDeviceRemovesExactlyItsListedDependantsForGood) {
  const model::Device doomed = AddDevice("N1", "10.0.0.5");
  const model::Device kept = AddDevice("N2", "10.0.0.6");
  AddDependants(db_.pool(), doomed.id);
  // The second device gets the same set of rows, so a deletion that forgot to filter by device
  // would show up as missing rows here.
  AddDependants(db_.pool(), kept.id);

  ASSERT_TRUE(devices_.DeleteDevice(doomed.id));

  for (const auto& [table, column] : kRemovedWithDevice) {
    SCOPED_TRACE(table);
    // RowsOf also counts soft-deleted rows, so zero means they are really gone from the table and
    // not just marked.
    EXPECT_EQ(RowsOf(table, doomed.id, column), 0);
    EXPECT_GT(RowsOf(table, kept.id, column), 0);
  }
  for (const auto& [table, column] : kLeftInPlace) {
    SCOPED_TRACE(std::string(table) + "." + column);
    EXPECT_EQ(RowsOf(table, doomed.id, column), 1);
  }
  EXPECT_EQ(RowsOf("device_logs", kept.id), 2);
  EXPECT_EQ(RowsOf("command_logs", kept.id), 2);
}

TEST_F(DeviceServiceTest, DeleteDeviceOfAnUnknownIdRemovesItsDependantsWithoutError) {
  // There is no device 42, only rows that refer to it. The deletion clears them and succeeds, so
  // it can also clean up after a device whose own row is already gone.
  AddDependants(db_.pool(), 42);
  ASSERT_TRUE(devices_.DeleteDevice(42));
  for (const auto& [table, column] : kRemovedWithDevice) {
    SCOPED_TRACE(table);
    EXPECT_EQ(RowsOf(table, 42, column), 0);
  }
}

TEST_F(DeviceServiceTest, DeleteDeviceWithoutTheMappingsTableStillSucceeds) {
  const model::Device doomed = AddDevice("N1", "10.0.0.5");
  AddDependants(db_.pool(), doomed.id);
  Exec("DROP TABLE at_command_mappings");
  ASSERT_TRUE(devices_.DeleteDevice(doomed.id));
  for (const auto& [table, column] : kRemovedWithDevice) {
    // Counting rows in the dropped table would itself fail.
    if (std::string_view(table) == "at_command_mappings") continue;
    SCOPED_TRACE(table);
    EXPECT_EQ(RowsOf(table, doomed.id, column), 0);
  }
  EXPECT_EQ(RowsOf("device_links", doomed.id, "source_device_id"), 1);
  EXPECT_EQ(RowsOf("group_members", doomed.id), 1);
}

// Makes the deletion fail at each table in turn and expects every count to be unchanged, whichever
// tables had been handled by then. That holds only if all the deletes share one transaction that
// is rolled back on an error.
TEST_F(DeviceServiceTest, DeleteDeviceFailingPartWayLeavesEveryTableAsItWas) {
  const model::Device doomed = AddDevice("N1", "10.0.0.5");
  AddDependants(db_.pool(), doomed.id);
  for (const auto& [failing_table, failing_column] : kRemovedWithDevice) {
    SCOPED_TRACE(failing_table);
    (void)failing_column;
    // SQLite fires this trigger once for each row about to be deleted, so it refuses only if the
    // table holds a row for the device, which AddDependants provides. RAISE(ABORT) fails the
    // statement with the given text, by which the error is recognised below.
    Exec(std::string("CREATE TRIGGER refuse_delete BEFORE DELETE ON ") + failing_table +
         " BEGIN SELECT RAISE(ABORT, 'deletion refused by test'); END");
    const auto deleted = devices_.DeleteDevice(doomed.id);
    ASSERT_FALSE(deleted);
    EXPECT_NE(deleted.error().message.find("deletion refused by test"), std::string::npos)
        << deleted.error().message;
    // The trigger has to go before the next round, which creates one of the same name on another
    // table.
    Exec("DROP TRIGGER refuse_delete");
    EXPECT_EQ(RowsOf("device_logs", doomed.id), 2);
    EXPECT_EQ(RowsOf("command_logs", doomed.id), 2);
    EXPECT_EQ(RowsOf("device_configs", doomed.id), 1);
    EXPECT_EQ(RowsOf("monitor_data", doomed.id), 1);
    EXPECT_EQ(RowsOf("at_command_mappings", doomed.id), 1);
    EXPECT_EQ(RowsOf("devices", doomed.id, "id"), 1);
  }
}

// Does without the fixture because its service needs its own catalogue directory, passed in at
// construction.
TEST(DeviceServiceForwardingTest, EachNamedCommandReadsTheBoardCatalogueAgain) {
  test::TempDatabase db;
  test::FakeClock clock;
  const std::filesystem::path catalogues = db.dir().path() / "boards";
  std::filesystem::create_directories(catalogues);
  // Replaces the whole file on each call. The stream is closed when the lambda returns, so the new
  // text is on disk before the next command is sent.
  const auto write_catalogue = [&](const std::string& at_text) {
    std::ofstream file(catalogues / "board_2.0_mesh.yaml", std::ios::trunc);
    file << "board_type: board_2.0_mesh\ncommands:\n  get_probe:\n    at_command: '" << at_text
         << "'\n    description: 'test query'\n    response_format: 'OK'\n";
  };
  test::FakeBoard board;
  board.SetDefaultReply("^PROBE: 1\r\nOK");
  DeviceTurns turns;
  DeviceService devices(db.pool(), clock, turns, {.board_config_dir = catalogues});
  model::Device device;
  device.node_id = "N1";
  device.board_type = "board_2.0_mesh";
  device.ip = board.ip();
  ASSERT_TRUE(devices.CreateDevice(device));

  write_catalogue("AT^PROBE?");
  auto first = devices.SendATCommandByName(device.id, "get_probe", {});
  ASSERT_TRUE(first) << first.error().message;
  // The same service object stays in use across the rewrite; had it kept the first catalogue,
  // AT^PROBE? would be sent twice.
  write_catalogue("AT^PROBE2?");
  auto second = devices.SendATCommandByName(device.id, "get_probe", {});
  ASSERT_TRUE(second) << second.error().message;
  // Sent as given, with no name to look up in the catalogue.
  auto raw = devices.SendATCommand(device.id, "AT+CFUN?");
  ASSERT_TRUE(raw) << raw.error().message;

  std::vector<std::string> sent;
  for (const auto& request : board.Requests()) {
    // Requests that carry no AT text are left out, so only the commands are compared.
    if (!request.at_command.empty()) sent.push_back(request.at_command);
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"AT^PROBE?", "AT^PROBE2?", "AT+CFUN?"}));
  // The raw reply reaches the caller unchanged, with its line break and closing OK.
  EXPECT_EQ(*raw, "^PROBE: 1\r\nOK");
}

}  // namespace
}  // namespace velmora::service
