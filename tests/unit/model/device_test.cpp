/*
 * Inserts device, user, link, log and node records and checks what the table and the JSON make of
 * them. The JSON tests fill a record, insert it and compare the copy read back with a full
 * literal, so the order and spelling of the keys are fixed as well as the values. Ids are expected
 * to be 1 because each test starts with its own database. The last fixture runs one deletion
 * scenario over three record types.
 */
#include "internal/model/device.h"

#include <gtest/gtest.h>

#include "internal/db/record.h"
#include "internal/model/node_inventory.h"
#include "internal/model/user.h"
#include "internal/record/record_json.h"
#include "internal/text/format.h"
#include "tests/unit/model/model_database.h"

namespace velmora::model {
namespace {

// An unset time appears in JSON as this text, neither as null nor as an empty string.
constexpr std::string_view kZero = "0001-01-01T00:00:00Z";

platform::Time SomeTime() { return platform::Time::Local(2024, 5, 1, 9, 5, 3, 120000000); }

// Expected times go through the same formatter as the records, because the text of a local time
// depends on the machine's time zone.
std::string JsonTime(const platform::Time& time) { return "\"" + platform::JsonText(time) + "\""; }

class DeviceRecordTest : public ModelDatabaseTest {};

// A device carries two pairs of times. CreatedAt and UpdatedAt stay at the zero time even after
// storing, and the real values are under created_at and updated_at, so a reader of the capitalised
// keys gets year 1.
TEST_F(DeviceRecordTest, DeviceJsonShowsTheBaseTimesZeroAndItsOwnTimesReal) {
  Device device;
  device.node_id = "n1";
  device.name = "Radio";
  device.type = "radio";
  device.board_type = "board_2.0_mesh";
  device.ip = "127.0.0.2";
  device.status = "Online";
  device.signal_strength = -61.5;
  device.created_at = SomeTime();
  device.updated_at = SomeTime();
  ASSERT_TRUE(db::Insert(pool(), device));

  auto read = db::FindByID<Device>(pool(), device.id);
  ASSERT_TRUE(read && *read);
  const std::string t = JsonTime(SomeTime());
  const std::string zero = "\"" + std::string(kZero) + "\"";
  EXPECT_EQ(record::ToJson(**read),
            "{\"ID\":1,\"CreatedAt\":" + zero + ",\"UpdatedAt\":" + zero +
                ",\"DeletedAt\":null,\"node_id\":\"n1\",\"name\":\"Radio\",\"type\":\"radio\","
                "\"board_type\":\"board_2.0_mesh\",\"ip\":\"127.0.0.2\",\"status\":\"Online\","
                "\"last_seen\":" + zero + ",\"signal_strength\":-61.5,\"snr\":0,\"rssi1\":0,"
                "\"rssi2\":0,\"snr1\":0,\"snr2\":0,\"noise_level1\":\"\",\"noise_level2\":\"\","
                "\"airtime\":0,\"data_rate\":0,\"distance\":0,\"location\":\"\",\"config\":\"\","
                "\"description\":\"\",\"created_at\":" + t + ",\"updated_at\":" + t + "}");
}

TEST_F(DeviceRecordTest, UserJsonNeverShowsThePassword) {
  User user;
  user.username = "alice";
  user.password = "$2a$10$abcdefghijklmnopqrstuv";
  user.email = "alice@example.com";
  user.created_at = SomeTime();
  user.updated_at = SomeTime();
  ASSERT_TRUE(db::Insert(pool(), user));
  // Proves that the column does hold the password, so its absence from the JSON below isn't due to
  // an empty field.
  EXPECT_EQ(Scalar("SELECT password FROM users"), user.password);

  auto read = db::FindByID<User>(pool(), user.id);
  ASSERT_TRUE(read && *read);
  const std::string t = JsonTime(SomeTime());
  EXPECT_EQ(record::ToJson(**read),
            "{\"ID\":1,\"CreatedAt\":" + t + ",\"UpdatedAt\":" + t +
                ",\"DeletedAt\":null,\"username\":\"alice\",\"email\":\"alice@example.com\","
                "\"full_name\":\"\",\"avatar\":\"\",\"phone\":\"\",\"department\":\"\","
                "\"role\":\"\",\"language\":\"\",\"timezone\":\"\",\"theme\":\"\","
                "\"preferences\":null,\"last_login_at\":\"" + std::string(kZero) + "\"}");
}

// Unlike a device, a link writes its key as "id" and its real times under CreatedAt and UpdatedAt.
TEST_F(DeviceRecordTest, DeviceLinkTakesStatusActiveAndKeysOnlyItsIdInLowerCase) {
  DeviceLink link;
  link.source_device_id = 1;
  link.target_device_id = 2;
  link.snr = 12.5;
  link.created_at = SomeTime();
  link.updated_at = SomeTime();
  ASSERT_TRUE(db::Insert(pool(), link));
  // The status was never set: Insert puts the default in the row and in the caller's object, so no
  // second read is needed to learn it.
  EXPECT_EQ(link.status, "active");
  EXPECT_EQ(Scalar("SELECT status FROM device_links"), "active");

  auto read = db::FindByID<DeviceLink>(pool(), link.id);
  ASSERT_TRUE(read && *read);
  const std::string t = JsonTime(SomeTime());
  EXPECT_EQ(record::ToJson(**read),
            "{\"id\":1,\"CreatedAt\":" + t + ",\"UpdatedAt\":" + t +
                ",\"DeletedAt\":null,\"source_device_id\":1,\"target_device_id\":2,"
                "\"signal_strength\":0,\"snr\":12.5,\"distance\":0,\"rssi1\":0,\"rssi2\":0,"
                "\"snr1\":0,\"snr2\":0,\"noise_level1\":\"\",\"noise_level2\":\"\","
                "\"airtime\":0,\"data_rate\":0,\"status\":\"active\"}");
}

TEST_F(DeviceRecordTest, DeviceLogIsStoredWithAnEmptyLevel) {
  DeviceLog entry;
  entry.device_id = 3;
  entry.type = "create";
  entry.message = "Device created";
  ASSERT_TRUE(db::Insert(pool(), entry));
  EXPECT_EQ(Rows("SELECT device_id, type, message, level FROM device_logs"),
            (std::vector<std::vector<std::string>>{{"3", "create", "Device created", ""}}));
  // Insert stamps a creation time that the caller left unset.
  EXPECT_FALSE(entry.created_at.IsZero());
}

// Soft deletion keeps the row and hides it; its unique value stays taken.
class SoftDeletionTest : public ModelDatabaseTest {
 protected:
  template <class T>
  void ExpectDeletedValueStaysTaken(T first, std::string_view table) {
    SCOPED_TRACE(std::string(table));
    // Copied before the insert gives `first` its id. A later copy would carry that id too, and the
    // second insert could then fail on the primary key instead of the unique value.
    T second = first;
    ASSERT_TRUE(db::Insert(pool(), first));
    ASSERT_EQ(db::DeleteByID<T>(pool(), first.id).value_or(-1), 1);

    // The table name is formatted into the text because SQL parameters can stand for values only,
    // not for names.
    EXPECT_EQ(Scalar(text::Format("SELECT count(*) FROM %s WHERE deleted_at IS NOT NULL", table)),
              "1");
    auto found = db::FindByID<T>(pool(), first.id);
    // A hidden row counts as "not found", which is a successful lookup with an empty inner value,
    // not an error.
    ASSERT_TRUE(found);
    EXPECT_FALSE(*found);
    EXPECT_EQ(db::Count<T>(pool()).value_or(-1), 0);

    auto again = db::Insert(pool(), second);
    ASSERT_FALSE(again);
    // The uniqueness rule still sees the hidden row. Code that creates a device again under a
    // deleted node_id has to expect this conflict.
    EXPECT_EQ(again.error().code, ErrorCode::kConflict);
  }
};

// The three runs share one database but use a table each, so the "n1" of the device and the "n1"
// of the node don't clash.
TEST_F(SoftDeletionTest, UniqueValuesOfDeletedRowsStayTaken) {
  Device device;
  device.node_id = "n1";
  ExpectDeletedValueStaysTaken(device, "devices");
  Node node;
  node.node_id = "n1";
  ExpectDeletedValueStaysTaken(node, "nodes");
  User user;
  user.username = "alice";
  ExpectDeletedValueStaysTaken(user, "users");
}

}  // namespace
}  // namespace velmora::model
