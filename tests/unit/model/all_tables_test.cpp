#include "internal/model/all_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/db/schema_step.h"
#include "internal/text/format.h"
#include "tests/unit/model/model_database.h"

namespace velmora::model {
namespace {

// Columns are written "name:type", with "!" for NOT NULL, "=x" for a default
// (as SQLite keeps its text) and "*" for the primary key. Indexes are written
// by their column (the columns of one over several joined by "+"), "!"
// marking a unique one; each must be named idx_<table>_<columns joined by _>.
struct TableCase {
  // The position of a case in the list is checked against AllTables(). Within a case the order of
  // the columns counts, while that of the indexes does not, because they are sorted before the
  // comparison.
  std::string_view table;
  std::string columns;
  std::string indexes;
};

// Puts the id and the three time columns in front of the table's own columns. It adds no index, so
// a table built with it has to list deleted_at among its indexes itself.
std::string Base(std::string_view columns) {
  return "id:integer* created_at:datetime updated_at:datetime deleted_at:datetime " +
         std::string(columns);
}

// The frame of the configuration-management records.
TableCase Managed(std::string_view table, std::string_view columns, std::string_view indexes) {
  return {table,
          "id:integer* " + std::string(columns) +
              " created_at:datetime updated_at:datetime deleted_at:datetime",
          "deleted_at " + std::string(indexes)};
}

// Builds on Managed for tables that tie a user to a template: both id columns come first and both
// are indexed. With the defaults, as for config_template_favorites, these are the only columns
// besides the frame. The index text then ends in a blank, which Words drops later.
TableCase Template(std::string_view table, std::string_view more_columns = "",
                   std::string_view more_indexes = "") {
  std::string columns = "template_id:integer user_id:integer";
  if (!more_columns.empty()) columns += " " + std::string(more_columns);
  return Managed(table, columns, "template_id user_id " + std::string(more_indexes));
}

// A new table needs an entry here at the same position as in AllTables(), and the count of 58 in
// the order test has to go up with it. The text is compared literally, so a type is written in
// lower case and a default exactly as SQLite stores it, quotes included, as in
// status:text='active'.
std::vector<TableCase> Cases() {
  // In retention_days:integer!=100 the marks are NOT NULL followed by a default of 100, not a
  // comparison. An empty index text states that the table has no index of its own. Where device_id
  // carries the "*", as in security_configs, it is the primary key and there is no id column. The
  // entry "device_id+category+key" is one index over three columns, whereas the same names parted
  // by blanks, as for configs, are three indexes.
  return {
      {"users",
       Base("username:text! password:text! email:text full_name:text avatar:text phone:text "
            "department:text role:text language:text timezone:text theme:text "
            "last_login_at:datetime"),
       "deleted_at username!"},
      {"devices",
       Base("node_id:text! name:text! type:text! board_type:text! ip:text! status:text! "
            "last_seen:datetime signal_strength:real snr:real rssi1:real rssi2:real snr1:real "
            "snr2:real noise_level1:text noise_level2:text airtime:integer data_rate:real "
            "distance:integer location:text config:text description:text"),
       "deleted_at node_id!"},
      {"device_links",
       Base("source_device_id:integer! target_device_id:integer! signal_strength:real snr:real "
            "distance:integer rssi1:real rssi2:real snr1:real snr2:real noise_level1:text "
            "noise_level2:text airtime:integer data_rate:real status:text='active'"),
       "deleted_at source_device_id target_device_id"},
      {"device_logs",
       "id:integer* device_id:integer type:text message:text level:text created_at:datetime", ""},
      {"command_logs",
       Base("device_id:integer command:text at_command:text response:text executed_at:datetime"),
       "deleted_at"},
      {"at_command_mappings",
       Base("device_id:integer command_type:text at_command:text parameters:json"), "deleted_at"},
      {"nodes",
       Base("node_id:text! name:text! type:text! ip:text! status:text! last_seen:datetime "
            "signal_strength:real location:text config:text description:text"),
       "deleted_at node_id!"},
      Managed("configs", "device_id:integer category:text key:text value:text",
              "device_id category key"),
      {"device_configs",
       "id:integer* device_id:integer category:text key:text value:text type:text "
       "required:numeric default:text options:text hint:text created_at:datetime "
       "updated_at:datetime",
       "device_id+category+key"},
      Managed("config_templates", "category:text name:text description:text", "category"),
      Managed("config_fields",
              "template_id:integer name:text key:text type:text description:text "
              "required:numeric default:text options:text",
              "template_id"),
      Managed("config_categories", "name:text description:text", "name!"),
      Managed("config_histories", "config_id:integer value:text user_id:integer",
              "config_id user_id"),
      Managed("config_backups",
              "device_id:integer category:text configs:text description:text",
              "device_id category"),
      Managed("config_imports",
              "device_id:integer category:text file:text status:text message:text",
              "device_id category"),
      Managed("config_exports",
              "device_id:integer category:text file:text status:text message:text",
              "device_id category"),
      Managed("config_audits",
              "device_id:integer category:text action:text user_id:integer details:text",
              "device_id category user_id"),
      Managed("config_schedules",
              "device_id:integer category:text name:text description:text cron:text "
              "configs:text status:text",
              "device_id category"),
      Managed("config_schedule_logs", "schedule_id:integer status:text message:text",
              "schedule_id"),
      Managed("config_template_groups", "name:text description:text", "name!"),
      Managed("config_template_group_relations", "group_id:integer template_id:integer",
              "group_id template_id"),
      Managed("config_template_versions", "template_id:integer version:text content:text",
              "template_id"),
      Managed("config_template_tags", "template_id:integer name:text", "template_id name"),
      Template("config_template_comments", "content:text"),
      Template("config_template_favorites"),
      Template("config_template_shares",
               "share_type:text share_code:text expire_time:datetime"),
      Managed("config_template_usages",
              "template_id:integer device_id:integer user_id:integer",
              "template_id device_id user_id"),
      Template("config_template_ratings", "rating:integer comment:text"),
      Template("config_template_reports", "type:text content:text status:text"),
      Template("config_template_notifications", "type:text content:text read:numeric"),
      Template("config_template_subscriptions", "type:text"),
      Template("config_template_collaborations", "role:text"),
      Template("config_template_changes", "type:text content:text"),
      Template("config_template_approvals", "status:text comment:text"),
      Template("config_template_reviews", "status:text comment:text"),
      Template("config_template_publishes", "version:text status:text"),
      Template("config_template_archives", "reason:text"),
      Template("config_template_restores", "reason:text"),
      Template("config_template_deletes", "reason:text"),
      {"topologies", Base("name:text! description:text"), "deleted_at"},
      {"topology_nodes",
       "id:integer* device_id:integer! name:text! type:text! status:text! signal_strength:real "
       "snr:real x:real y:real created_at:datetime updated_at:datetime",
       ""},
      {"topology_links",
       "id:integer* source_id:integer! target_id:integer! signal_strength:real snr:real "
       "created_at:datetime updated_at:datetime",
       ""},
      {"monitor_data",
       Base("device_id:integer! type:text! ip:text! earfcn:integer rsrp:real snr:real "
            "distance:real timestamp:datetime! cpu_usage:real memory_usage:real disk_usage:real "
            "network_in:real network_out:real temperature:real signal_quality:real"),
       "deleted_at"},
      {"monitor_alerts",
       "id:integer* device_id:integer! type:text! level:text! message:text! value:real "
       "threshold:real status:text! created_at:datetime updated_at:datetime "
       "resolved_at:datetime",
       ""},
      {"security_configs",
       "device_id:integer* encryption_algorithm:integer encryption_key:text", ""},
      {"network_configs", "device_id:integer* ip:text subnet_mask:text gateway:text", ""},
      {"wireless_configs",
       "device_id:integer* ss_id:text password:text security_type:text channel:integer "
       "channel_width:integer transmit_power:integer hidden_ss_id:numeric mac_filtering:numeric "
       "mac_filter_list:text wps_enabled:numeric guest_network:numeric guest_ss_id:text "
       "guest_password:text guest_isolation:numeric band_steering:numeric auto_channel:numeric "
       "roaming_enabled:numeric roaming_threshold:integer frequency_band:text "
       "primary_frequency_band:text secondary_frequency_band:text bandwidth:text "
       "building_chain:text frequency_hopping:numeric",
       ""},
      {"system_configs",
       "device_id:integer* timezone:text language:text auto_update:numeric "
       "update_schedule:text log_level:text log_retention:integer backup_enabled:numeric "
       "backup_schedule:text backup_retention:integer remote_access:numeric "
       "remote_access_port:integer remote_access_ssl:numeric snmp_enabled:numeric "
       "snmp_community:text snmp_trap_server:text power_management:numeric "
       "power_schedule:text temperature_unit:text fan_control:numeric fan_speed_profile:text "
       "led_control:numeric led_brightness:integer reset_to_defaults:numeric "
       "factory_reset:numeric",
       ""},
      {"up_down_configs",
       "id:integer* device_id:integer! current_setting:text! setting:text! "
       "created_at:datetime updated_at:datetime",
       ""},
      {"debug_configs",
       "id:integer* device_id:integer! debug_switch:text! drpr_reporting:text! "
       "active_escalation_check:text! created_at:datetime updated_at:datetime",
       ""},
      {"drpr_messages",
       "id:integer* device_id:integer! timestamp:datetime! port_index:integer "
       "cell_index:integer earfcn:integer cell_id:integer rssi:text pathloss:integer rsrp:text "
       "rsrq:text ul_earfcn:text snr:text distance:integer tx_power:text dl_throughput:integer "
       "ul_throughput:integer dlsch_error:integer dlsch_error_per:integer mcs:integer "
       "rb_num:integer wide_cqi:integer max_snr:text min_snr:text dl_total_tbs_grnti:integer "
       "raw_message:text created_at:datetime updated_at:datetime",
       "device_id"},
      {"groups",
       "id:integer* group_id:text! name:text! description:text created_at:datetime "
       "updated_at:datetime deleted_at:datetime",
       "deleted_at"},
      {"group_members",
       "id:integer* group_id:integer! device_id:integer! created_at:datetime updated_at:datetime",
       "group_id device_id"},
      {"radio_quality_monitor_configs",
       "id:integer* monitor_node_id:integer! enabled:numeric=0 monitor_interval:integer=5 "
       "target_node_ids:text report_primary_cell_only:numeric=1 "
       "report_channel1_only:numeric=1 created_at:datetime updated_at:datetime",
       "monitor_node_id"},
      {"radio_quality_reports",
       "id:integer* monitor_node_id:integer! target_node_id:integer! target_node_ip:text "
       "target_node_sn:text cell_index:integer channel_index:integer earfcn:integer "
       "cell_id:integer rssi:text pathloss:integer rsrp:text rsrq:text snr:text "
       "distance:integer tx_power:text rx_throughput:integer tx_throughput:integer "
       "rx_error_rate:integer tx_mcs:integer rx_mcs:integer wide_cqi:integer ri:integer "
       "max_snr:text min_snr:text timestamp:datetime! raw_message:text created_at:datetime",
       "monitor_node_id target_node_id timestamp"},
      {"radio_quality_alarms",
       "id:integer* monitor_node_id:integer! target_node_id:text target_node_ip:text! "
       "alarm_reason:text! alarm_level:integer! alarm_time:datetime! is_pushed:numeric=0 "
       "pushed_at:datetime status:text='active' created_at:datetime updated_at:datetime",
       "monitor_node_id alarm_time is_pushed"},
      {"alarm_retention_configs", Base("retention_days:integer!=100 description:text"),
       "deleted_at"},
      {"monitor_configs",
       Base("device_id:integer! enable_monitoring:numeric monitor_interval:integer "
            "retention_period:integer alert_thresholds:text"),
       "deleted_at"},
  };
}

// Splitting at single blanks yields empty pieces where two blanks meet, and these are left out. An
// empty text gives an empty list, and "deleted_at " gives just one word.
std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  for (const auto& word : text::Split(text::Trim(text), " ")) {
    if (!word.empty()) words.push_back(word);
  }
  return words;
}

class AllTablesTest : public ModelDatabaseTest {};

TEST_F(AllTablesTest, ListsTheTablesInSchemaStepOrder) {
  const auto cases = Cases();
  const auto tables = AllTables();
  // The fixed number notices a table that was removed from both lists at once, which comparing the
  // lists with each other would miss.
  ASSERT_EQ(tables.size(), 58u);
  // Must be fatal, since the loop below uses the same index for both lists.
  ASSERT_EQ(cases.size(), tables.size());
  for (std::size_t i = 0; i < tables.size(); ++i) {
    EXPECT_EQ(tables[i]->name, cases[i].table) << "position " << i + 1;
  }
  // Counts what is in the database itself, leaving out SQLite's internal tables such as
  // sqlite_sequence. Names are not compared here, but a table that is missing would return no
  // columns in the next test and fail there.
  std::set<std::string> created;
  for (const auto& row : Rows("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT "
                              "LIKE 'sqlite_%'")) {
    created.insert(row[0]);
  }
  EXPECT_EQ(created.size(), 58u);
}

TEST_F(AllTablesTest, CreatesEveryDeclaredColumnAndIndex) {
  for (const auto& c : Cases()) {
    SCOPED_TRACE(std::string(c.table));
    std::vector<std::string> columns;
    for (const auto& row : Rows("SELECT name, type, \"notnull\", dflt_value, pk FROM "
                                "pragma_table_info(?) ORDER BY cid",
                                {std::string(c.table)})) {
      // Rebuilds the notation of the cases, so the marks have to be added in the same sequence:
      // "!", then the default, then "*". A row with status, TEXT, 0, 'active' and 0 becomes
      // "status:text='active'". The type is lowered because the cases are written that way.
      std::string column = row[0] + ":" + text::ToLower(row[1]);
      if (row[2] == "1") column += "!";
      // A column without a default arrives as the text NULL. One declared with DEFAULT NULL would
      // read the same and get no mark either.
      if (row[3] != "NULL") column += "=" + row[3];
      // pk is the column's place within the primary key, counted from 1, and 0 outside it. A
      // second key column would have 2 and stay unmarked, so the notation describes keys of a
      // single column.
      if (row[4] == "1") column += "*";
      columns.push_back(column);
    }
    // Passing the expected text through Words and Join evens out the blanks, so a doubled or
    // trailing one in a case makes no difference.
    EXPECT_EQ(text::Join(columns, " "), text::Join(Words(c.columns), " "));

    std::vector<std::string> indexes;
    // Origin 'c' keeps the indexes made by CREATE INDEX and leaves out those SQLite adds by itself
    // for a primary key or a UNIQUE constraint. A "!" in the cases thus stands for a unique index
    // that was created explicitly. The inner query sorts by seqno so that the columns are joined
    // in index order.
    for (const auto& row : Rows("SELECT il.name, il.\"unique\", (SELECT group_concat(name, '+') "
                                "FROM (SELECT name FROM pragma_index_info(il.name) ORDER BY seqno)) "
                                "FROM pragma_index_list(?) AS il WHERE il.origin = 'c'",
                                {std::string(c.table)})) {
      // For the index over device_id+category+key of device_configs the expected name is
      // idx_device_configs_device_id_category_key.
      EXPECT_EQ(row[0], text::Format("idx_%s_%s", c.table, text::ReplaceAll(row[2], "+", "_")));
      indexes.push_back(row[2] + (row[1] == "1" ? "!" : ""));
    }
    auto expected = Words(c.indexes);
    // The order in which SQLite lists indexes carries no meaning here, so both sides are sorted.
    // Each keeps its "!" while sorting, and a difference in uniqueness still shows.
    std::sort(indexes.begin(), indexes.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(text::Join(indexes, " "), text::Join(expected, " "));
  }
}

TEST_F(AllTablesTest, GroupMembersDeclareTheirDeviceForeignKey) {
  // The three column names are quoted because table, from and to are SQL keywords.
  const auto keys = Rows("SELECT \"table\", \"from\", \"to\" FROM pragma_foreign_key_list(?)",
                         {std::string("group_members")});
  // Exactly one key is expected: group_id is indexed in this table but declares no foreign key.
  // The size is checked fatally because keys[0] is read next.
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0], (std::vector<std::string>{"devices", "device_id", "id"}));
  EXPECT_TRUE(text::Contains(
      Scalar("SELECT sql FROM sqlite_master WHERE name = 'group_members'"),
      "CONSTRAINT `fk_group_members_device` FOREIGN KEY (`device_id`) REFERENCES `devices`(`id`)"));
}

TEST_F(AllTablesTest, RunningTheSchemaStepAgainChangesNothing) {
  // Takes names and SQL text of all tables and indexes, so an added column or a rebuilt index
  // would change the result as much as a new table. Sorting by name keeps the two readings
  // comparable.
  const auto schema = [&] { return Rows("SELECT name, sql FROM sqlite_master ORDER BY name"); };
  const auto before = schema();
  // The fixture's database already has the tables at this point, so this run meets a finished
  // schema and must succeed without altering it. Stored rows are not part of the comparison.
  ASSERT_TRUE(db::MigrateSchema(pool(), AllTables()));
  EXPECT_EQ(schema(), before);
}

}  // namespace
}  // namespace velmora::model
