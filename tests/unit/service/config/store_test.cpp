/*
 * Checks how parsed board answers become rows of device_configs, through SaveConfigToDatabase for
 * a whole answer and SaveConfigValue for a single value. A test opens a temporary database, saves
 * values for a device id and reads the table back, often through RowsOf, which sorts the rows so
 * that the order of storage does not matter. The cases cover the category and text form of a
 * value, updates in place, racing writers and an answer that fails halfway. The look-up's query
 * plan and the error text of a database without tables are checked too.
 */
#include "internal/service/config/store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "internal/db/record.h"
#include "internal/model/config.h"
#include "tests/support/temp_database.h"
#include "tests/support/temp_dir.h"

namespace velmora::service {
namespace {

using Row = std::tuple<std::string, std::string, std::string, std::string>;  // category, key, value, type

// Turns one device's rows into plain tuples, so that one EXPECT_EQ compares the whole state and
// prints both sides when they differ. A failed read is recorded as a test failure and gives an
// empty list.
std::vector<Row> RowsOf(db::Pool& pool, std::uint64_t device_id) {
  auto rows = db::Find<model::DeviceConfig>(
      pool, {.where = "`device_id` = ?", .params = {static_cast<std::int64_t>(device_id)}});
  // EXPECT and not ASSERT, because ASSERT returns without a value and compiles only in void
  // functions.
  EXPECT_TRUE(rows.has_value());
  std::vector<Row> out;
  if (!rows) return out;
  for (const auto& row : *rows) out.emplace_back(row.category, row.key, row.value, row.type);
  // Tuples sort by category, then key, so the expected lists below have to be written in that
  // order, for example debug before system.
  std::sort(out.begin(), out.end());
  return out;
}

// The category follows the command: get_tdd_config files under up_down, get_band_config under
// wireless. A list gets the type array and is joined with ", ", and an empty list still makes a
// row with an empty value. The number 1 and the boolean true become text with the type string. The
// last three cases leave no row, two of them although they carry a value.
TEST(ConfigStoreTest, StoresParsedValuesInTheCommandsCategory) {
  test::TempDatabase db;
  const struct {
    std::string_view command;
    ParsedValues values;
    std::vector<Row> want;
  } kCases[] = {
      {"get_tdd_config",
       {{"tdd_config", std::int64_t{1}}, {"tdd_description", "3D2U"}},
       {{"up_down", "tdd_config", "1", "string"}, {"up_down", "tdd_description", "3D2U", "string"}}},
      {"get_band_config",
       {{"primary_frequency_band", std::vector<std::string>{"600M", "1.4G"}},
        {"secondary_frequency_band", std::vector<std::string>{}}},
       {{"wireless", "primary_frequency_band", "600M, 1.4G", "array"},
        {"wireless", "secondary_frequency_band", "", "array"}}},
      {"get_frequency_hopping",
       {{"frequency_hopping", true}},
       {{"wireless", "frequency_hopping", "true", "string"}}},
      {"get_access_password", {{"access_password", "k1"}}, {{"security", "access_password", "k1", "string"}}},
      {"get_accessible_nodes", {{"node_count", "0"}}, {{"system", "node_count", "0", "string"}}},
      {"get_network_config", {{"ip", "10.0.0.1"}}, {{"net_setting", "ip", "10.0.0.1", "string"}}},
      {"check_device_status", {{"status", "ready"}}, {{"debug", "status", "ready", "string"}}},
      {"get_slave_max_tx_power", {{"power", "20"}}, {}},
      {"get_uart_baud_rate", {{"uart_baud_rate", "115200"}}, {}},
      {"get_device_info", {}, {}},
  };
  // The cases share one database, so each gets its own device id, from 101 on, to keep earlier
  // rows out of the comparison.
  std::uint64_t device_id = 100;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.command);
    ++device_id;
    ASSERT_TRUE(SaveConfigToDatabase(db.pool(), device_id, c.command, c.values).has_value());
    EXPECT_EQ(RowsOf(db.pool(), device_id), c.want);
  }
}

// Large and small numbers turn to exponent form, 1000000.0 to 1e+06 and 0.000015 to 1.5e-05, while
// 5800.0 is stored as 5800. Only a list at the top level gets the type array and the comma form. A
// list inside it prints as [a b], and an object as map[a:x b:1] with its keys sorted, although b
// is given first.
TEST(ConfigStoreTest, StoresJsonMembersInTheirTextForms) {
  test::TempDatabase db;
  const text::Value::Object members = {
      {"big", 1000000.0},
      {"freq", 5800.0},
      {"small", 0.000015},
      {"on", true},
      {"none", nullptr},
      {"nested", text::Value::Object{{"b", 1.0}, {"a", "x"}}},
      {"list", text::Value::Array{"600M", 1.5, text::Value::Array{"a", "b"}}},
  };
  ASSERT_TRUE(SaveConfigToDatabase(db.pool(), 7, "get_status", members).has_value());
  EXPECT_EQ(RowsOf(db.pool(), 7), (std::vector<Row>{
                                      {"debug", "big", "1e+06", "string"},
                                      {"debug", "freq", "5800", "string"},
                                      {"debug", "list", "600M, 1.5, [a b]", "array"},
                                      {"debug", "nested", "map[a:x b:1]", "string"},
                                      {"debug", "none", "<nil>", "string"},
                                      {"debug", "on", "true", "string"},
                                      {"debug", "small", "1.5e-05", "string"},
                                  }));
}

// The second save has to find the row by device, category and key, and change value and type
// alone. The hint and options written in between must survive, and the id must stay the same,
// which rules out a delete followed by a new insert.
TEST(ConfigStoreTest, SavingAgainUpdatesTheRowAndKeepsItsOtherFields) {
  test::TempDatabase db;
  ASSERT_TRUE(SaveConfigToDatabase(db.pool(), 3, "get_tdd_config", ParsedValues{{"tdd_config", "x"}}).has_value());
  auto first = db::Find<model::DeviceConfig>(db.pool());
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->size(), 1u);
  model::DeviceConfig row = first->front();
  EXPECT_FALSE(row.required);
  EXPECT_EQ(row.default_value, "");
  EXPECT_EQ(row.options, "");
  EXPECT_EQ(row.hint, "");
  row.hint = "pick one";
  row.options = "0,1,2,3";
  ASSERT_TRUE(db::Save(db.pool(), row).has_value());

  // The value changes from a text to a list here, so type has to move from string to array along
  // with it.
  ASSERT_TRUE(SaveConfigToDatabase(db.pool(), 3, "get_tdd_config",
                                   {{"tdd_config", std::vector<std::string>{"1", "2"}}})
                  .has_value());
  auto second = db::Find<model::DeviceConfig>(db.pool());
  ASSERT_TRUE(second.has_value());
  ASSERT_EQ(second->size(), 1u);
  EXPECT_EQ(second->front().id, row.id);
  EXPECT_EQ(second->front().value, "1, 2");
  EXPECT_EQ(second->front().type, "array");
  EXPECT_EQ(second->front().hint, "pick one");
  EXPECT_EQ(second->front().options, "0,1,2,3");
}

// The category is part of what identifies a row: version from get_device_info goes to system and
// from get_status to debug, so device 5 keeps both values.
TEST(ConfigStoreTest, TheSameKeyInTwoCategoriesGivesTwoRows) {
  test::TempDatabase db;
  ASSERT_TRUE(SaveConfigToDatabase(db.pool(), 5, "get_device_info", ParsedValues{{"version", "1"}}).has_value());
  ASSERT_TRUE(SaveConfigToDatabase(db.pool(), 5, "get_status", ParsedValues{{"version", "2"}}).has_value());
  ASSERT_TRUE(SaveConfigToDatabase(db.pool(), 6, "get_device_info", ParsedValues{{"version", "3"}}).has_value());
  EXPECT_EQ(RowsOf(db.pool(), 5), (std::vector<Row>{{"debug", "version", "2", "string"},
                                                    {"system", "version", "1", "string"}}));
  EXPECT_EQ(RowsOf(db.pool(), 6), (std::vector<Row>{{"system", "version", "3", "string"}}));
}

// The table itself accepts two rows with the same device, category and key, as the two inserts
// show. The save must then settle on one of them and leave the other untouched.
TEST(ConfigStoreTest, OfSeveralMatchingRowsTheLowestIdIsUpdated) {
  test::TempDatabase db;
  std::vector<std::uint64_t> ids;
  for (const char* value : {"a", "b"}) {
    model::DeviceConfig row{.device_id = 9, .category = "system", .key = "version", .value = value,
                            .type = "string"};
    ASSERT_TRUE(db::Insert(db.pool(), row).has_value());
    // Insert has put the new id into the row it was given.
    ids.push_back(row.id);
  }
  ASSERT_TRUE(SaveConfigValue(db.pool(), 9, "system", {"version", "c", kConfigTypeString}).has_value());
  auto rows = db::Find<model::DeviceConfig>(db.pool(), {.order = "`id`"});
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].id, ids[0]);
  EXPECT_EQ((*rows)[0].value, "c");
  EXPECT_EQ((*rows)[1].value, "b");
}

// Because the table accepts duplicates, looking up the key and inserting it must act as one step;
// two writers that both found no row would leave two. Which thread writes last is open, so the
// value is only checked to lie between 0 and 19.
TEST(ConfigStoreTest, ConcurrentWritersOfOneKeyLeaveOneRow) {
  test::TempDatabase db;
  constexpr int kWriters = 20;
  std::vector<std::thread> writers;
  // One int for each writer: elements of a vector<bool> share memory words, so writing them from
  // several threads would be a data race.
  std::vector<int> failed(kWriters, 0);
  for (int i = 0; i < kWriters; ++i) {
    // i is captured by value because the loop goes on changing it. The references stay valid,
    // since the threads are joined before the test ends.
    writers.emplace_back([&, i] {
      const StoredConfigValue value{"tdd_config", std::to_string(i), kConfigTypeString};
      if (!SaveConfigValue(db.pool(), 11, "up_down", value)) failed[i] = 1;
    });
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(std::count(failed.begin(), failed.end(), 1), 0);
  auto rows = db::Find<model::DeviceConfig>(db.pool());
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 1u);
  const int value = std::stoi(rows->front().value);
  EXPECT_GE(value, 0);
  EXPECT_LT(value, kWriters);
}

// A board's answer is stored in one transaction: a member that cannot be
// written leaves none of the answer stored, also those before it.
TEST(ConfigStoreTest, AJsonAnswerIsStoredWholeOrNotAtAll) {
  test::TempDatabase db;
  {
    // The inner block ends this lease before the save below asks the pool for a connection.
    auto lease = db.pool().Acquire();
    ASSERT_TRUE(lease.has_value());
    // The trigger refuses key b alone, so a can already be written when b fails, and only a
    // rollback removes it again.
    ASSERT_TRUE((*lease)->ExecScript(
        "CREATE TRIGGER refuse_bad BEFORE INSERT ON device_configs WHEN new.`key` = 'b' "
        "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;"));
  }
  const text::Value::Object answer = {
      {"a", text::Value("1")}, {"b", text::Value("2")}, {"c", text::Value("3")}};
  const auto saved = SaveConfigToDatabase(db.pool(), 3, "get_status", answer);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message, "failed to create config b: refused by test");
  EXPECT_TRUE(RowsOf(db.pool(), 3).empty());

  // The same device and command store normally without b, so the failed attempt leaves nothing
  // behind that blocks a later one.
  const text::Value::Object fine = {{"a", text::Value("1")}, {"c", text::Value("3")}};
  ASSERT_TRUE(SaveConfigToDatabase(db.pool(), 3, "get_status", fine).has_value());
  EXPECT_EQ(RowsOf(db.pool(), 3), (std::vector<Row>{{"debug", "a", "1", "string"},
                                                    {"debug", "c", "3", "string"}}));
}

// The look-up of one value searches the index, whose entries end with the
// id, so the lowest id comes first without a sort; it never scans the table.
TEST(ConfigStoreTest, TheLookUpOfAValueSearchesTheIndex) {
  test::TempDatabase db;
  auto lease = db.pool().Acquire();
  ASSERT_TRUE(lease.has_value());
  std::vector<std::string> plan;
  const db::Value params[] = {std::int64_t{1}, std::string("debug"), std::string("k")};
  // EXPLAIN QUERY PLAN describes the query without running it, one row for each step, with the
  // text in the fourth column, index 3. A separate sort would add a second step and break the
  // comparison with a single string.
  ASSERT_TRUE((*lease)->Query(
      "EXPLAIN QUERY PLAN SELECT * FROM `device_configs` WHERE `device_id` = ? AND "
      "`category` = ? AND `key` = ? ORDER BY `id` LIMIT 1",
      params, [&](const db::Row& row) { plan.push_back(row.Text(3)); }));
  EXPECT_EQ(plan, std::vector<std::string>{
                      "SEARCH device_configs USING INDEX idx_device_configs_device_id_category_key "
                      "(device_id=? AND category=? AND key=?)"});
}

// Without tables the look-up of the existing row fails first, so the message speaks of the check
// and names the key. What follows the colon comes from the database and is not compared.
TEST(ConfigStoreTest, AStoreFailureNamesTheKey) {
  test::TempDir dir;
  auto pool = db::Pool::Open({.path = (dir.path() / "empty.db").string()});  // no tables
  ASSERT_TRUE(pool.has_value());
  const auto saved = SaveConfigToDatabase(**pool, 1, "get_tdd_config", ParsedValues{{"tdd_config", "1"}});
  ASSERT_FALSE(saved.has_value());
  EXPECT_TRUE(saved.error().message.starts_with("failed to check existing config tdd_config: "))
      << saved.error().message;
}

}  // namespace
}  // namespace velmora::service
