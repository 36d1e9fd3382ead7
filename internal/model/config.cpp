/*
 * Describes the table-only configuration tables at run time, by name and columns, and instantiates
 * the operations of the three records that have a type. TableOnlyConfigTables holds the list; for
 * each entry TableOnly wraps the given columns in the common frame and turns each kind letter into
 * an SQL type. The list is built once, on the first call, and then shared, so callers may keep
 * pointers into it.
 */
#include "internal/model/config.h"

#include <initializer_list>
#include <vector>

namespace velmora::model {
namespace {

// A column of a table-only record: its name, what it holds (s text, u id,
// i integer, b boolean, t time) and its flags. Column and JSON key are one.
struct OwnColumn {
  // Only a view: the text must last until TableOnly has copied it, which the literals used here
  // do.
  std::string_view name;
  // Text by default, so that {"name"} alone declares a text column without flags.
  char kind = 's';
  unsigned flags = 0;
};

// Columns that recur in many tables, kept in one place so that their type and index stay alike.
constexpr OwnColumn kTemplateID{"template_id", 'u', record::kIndex};
constexpr OwnColumn kUserID{"user_id", 'u', record::kIndex};
constexpr OwnColumn kDeviceID{"device_id", 'u', record::kIndex};
constexpr OwnColumn kCategory{"category", 's', record::kIndex};

std::string_view TableOnlySqlType(char kind) {
  switch (kind) {
    case 's': return "text";
    case 'b': return "numeric";
    case 't': return "datetime";
    // Takes both 'u' and 'i', and also a letter that is not in the list: a mistyped kind becomes
    // an integer column, not an error.
    default: return "integer";
  }
}

// The frame of ManagedFields: id first, then the own columns, then the times
// and the soft-deletion mark.
db::TableInfo TableOnly(std::string_view name, std::initializer_list<OwnColumn> own) {
  db::TableInfo table;
  table.name = std::string(name);
  // Copies the views into the table's own strings, so the description does not depend on the
  // column list once it is built.
  const auto add = [&](std::string_view column, std::string_view sql_type, char kind,
                       unsigned flags) {
    table.columns.push_back({.name = std::string(column),
                             .sql_type = std::string(sql_type),
                             .flags = flags,
                             .default_value = {},
                             .kind = kind});
  };
  add("id", "integer", 'u', record::kPrimaryKey);
  // The given order is kept. For config_template_ratings this adds template_id, user_id, rating
  // (integer) and comment (text), which makes eight columns with the four of the frame.
  for (const auto& column : own) add(column.name, TableOnlySqlType(column.kind), column.kind, column.flags);
  add("created_at", "datetime", 't', record::kCreateTime);
  add("updated_at", "datetime", 't', record::kUpdateTime);
  // The kind is 'o', not 't' as for the other two times: this one may be absent, like the optional
  // deleted_at of ManagedRecord.
  add("deleted_at", "datetime", 'o', record::kIndex | record::kSoftDelete | record::kNoJson);
  // Comes last so that it sees the complete column list.
  db::FinishTableInfo(table);
  return table;
}

}  // namespace

std::span<const db::TableInfo> TableOnlyConfigTables() {
  // Must stay static and unchanged after it is built: AllTables keeps the addresses of these
  // elements, and a vector that grew could move them.
  static const std::vector<db::TableInfo> tables = {
      TableOnly("config_fields", {kTemplateID, {"name"}, {"key"}, {"type"}, {"description"},
                                  {"required", 'b'}, {"default"}, {"options"}}),
      TableOnly("config_categories", {{"name", 's', record::kUnique}, {"description"}}),
      TableOnly("config_histories", {{"config_id", 'u', record::kIndex}, {"value"}, kUserID}),
      TableOnly("config_backups", {kDeviceID, kCategory, {"configs"}, {"description"}}),
      TableOnly("config_imports", {kDeviceID, kCategory, {"file"}, {"status"}, {"message"}}),
      TableOnly("config_exports", {kDeviceID, kCategory, {"file"}, {"status"}, {"message"}}),
      TableOnly("config_audits", {kDeviceID, kCategory, {"action"}, kUserID, {"details"}}),
      TableOnly("config_schedules", {kDeviceID, kCategory, {"name"}, {"description"}, {"cron"},
                                     {"configs"}, {"status"}}),
      TableOnly("config_schedule_logs", {{"schedule_id", 'u', record::kIndex}, {"status"}, {"message"}}),
      // The template family. Every template_id and user_id has an index.
      TableOnly("config_template_groups", {{"name", 's', record::kUnique}, {"description"}}),
      TableOnly("config_template_group_relations", {{"group_id", 'u', record::kIndex}, kTemplateID}),
      TableOnly("config_template_versions", {kTemplateID, {"version"}, {"content"}}),
      TableOnly("config_template_tags", {kTemplateID, {"name", 's', record::kIndex}}),
      TableOnly("config_template_comments", {kTemplateID, kUserID, {"content"}}),
      TableOnly("config_template_favorites", {kTemplateID, kUserID}),
      TableOnly("config_template_shares", {kTemplateID, kUserID, {"share_type"}, {"share_code"},
                                           {"expire_time", 't'}}),
      TableOnly("config_template_usages", {kTemplateID, kDeviceID, kUserID}),
      TableOnly("config_template_ratings", {kTemplateID, kUserID, {"rating", 'i'}, {"comment"}}),
      TableOnly("config_template_reports",
                {kTemplateID, kUserID, {"type"}, {"content"}, {"status"}}),
      TableOnly("config_template_notifications",
                {kTemplateID, kUserID, {"type"}, {"content"}, {"read", 'b'}}),
      TableOnly("config_template_subscriptions", {kTemplateID, kUserID, {"type"}}),
      TableOnly("config_template_collaborations", {kTemplateID, kUserID, {"role"}}),
      TableOnly("config_template_changes", {kTemplateID, kUserID, {"type"}, {"content"}}),
      TableOnly("config_template_approvals", {kTemplateID, kUserID, {"status"}, {"comment"}}),
      TableOnly("config_template_reviews", {kTemplateID, kUserID, {"status"}, {"comment"}}),
      TableOnly("config_template_publishes", {kTemplateID, kUserID, {"version"}, {"status"}}),
      TableOnly("config_template_archives", {kTemplateID, kUserID, {"reason"}}),
      TableOnly("config_template_restores", {kTemplateID, kUserID, {"reason"}}),
      TableOnly("config_template_deletes", {kTemplateID, kUserID, {"reason"}}),
  };
  return tables;
}

}  // namespace velmora::model

// The record operations of the records declared in config.h.
VELMORA_RECORD(, ::velmora::model::DeviceConfig)
VELMORA_RECORD(, ::velmora::model::ConfigTemplate)
VELMORA_RECORD(, ::velmora::model::Config)
