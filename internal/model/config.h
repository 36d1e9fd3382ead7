// Configuration records: the generic per-device key/value rows, the
// templates, and the configuration-management tables that the schema step
// creates but no operation writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "internal/record/schema.h"

namespace velmora::model {

// One configuration value of a device, stored as text; a list is stored
// joined with ", ". Nothing keeps device, category and key unique.
struct DeviceConfig {
  std::uint64_t id = 0;
  std::uint64_t device_id = 0;
  std::string category = {};
  std::string key = {};
  std::string value = {};
  std::string type = {};  // "string" or "array"
  bool required = false;
  std::string default_value = {};  // column "default", quoted in SQL
  std::string options = {};
  std::string hint = {};
  platform::Time created_at = {};
  platform::Time updated_at = {};
};

template <>
struct Schema<DeviceConfig> {
  using C = DeviceConfig;
  static constexpr std::string_view kTable = "device_configs";
  static constexpr auto kFields = std::to_array<Field<C>>({
      {&C::id, "id", "id", "integer", kPrimaryKey},
      {&C::device_id, "device_id", "device_id", "integer"},
      {&C::category, "category", "category", "text"},
      {&C::key, "key", "key", "text"},
      {&C::value, "value", "value", "text"},
      {&C::type, "type", "type", "text"},
      {&C::required, "required", "required", "numeric"},
      {&C::default_value, "default", "default", "text"},
      {&C::options, "options", "options", "text"},
      {&C::hint, "hint", "hint", "text"},
      {&C::created_at, "created_at", "created_at", "datetime", kCreateTime},
      {&C::updated_at, "updated_at", "updated_at", "datetime", kUpdateTime},
  });
};

// The frame of the configuration-management records: id first, then the
// record's own fields, then the times and the soft-deletion mark (not in JSON).
struct ManagedRecord {
  std::uint64_t id = 0;
  platform::Time created_at = {};
  platform::Time updated_at = {};
  std::optional<platform::Time> deleted_at = {};
};

namespace config_detail {
template <class V>
constexpr std::string_view SqlTypeOf() {
  if constexpr (std::is_same_v<V, std::string>) return "text";
  else if constexpr (std::is_same_v<V, bool>) return "numeric";
  else if constexpr (std::is_same_v<V, platform::Time>) return "datetime";
  else return "integer";
}
}  // namespace config_detail

// A field whose column and JSON key are both `name`, typed by its member.
template <class T, class V>
constexpr Field<T> Column(V T::*member, std::string_view name, unsigned flags = 0) {
  return {member, name, name, config_detail::SqlTypeOf<V>(), flags};
}

template <class T, std::size_t N>
constexpr auto ManagedFields(const Field<T> (&own)[N]) {
  return Fields(
      std::to_array<Field<T>>({{&T::id, "id", "id", "integer", kPrimaryKey}}),
      std::to_array(own),
      std::to_array<Field<T>>({
          {&T::created_at, "created_at", "created_at", "datetime", kCreateTime},
          {&T::updated_at, "updated_at", "updated_at", "datetime", kUpdateTime},
          {&T::deleted_at, "deleted_at", "", "datetime", kIndex | kSoftDelete | kNoJson},
      }));
}

// A template of a category. `fields` would hold its ConfigField list; no read
// fills it, so it is written as null.
struct ConfigTemplate : ManagedRecord {
  std::string category = {};
  std::string name = {};
  std::string description = {};
  text::RawJson fields = {};
};

template <>
struct Schema<ConfigTemplate> {
  using C = ConfigTemplate;
  static constexpr std::string_view kTable = "config_templates";
  static constexpr auto kFields = std::to_array<Field<C>>({
      {&C::id, "id", "id", "integer", kPrimaryKey},
      {&C::category, "category", "category", "text", kIndex},
      {&C::name, "name", "name", "text"},
      {&C::description, "description", "description", "text"},
      {&C::fields, "", "fields", ""},
      {&C::created_at, "created_at", "created_at", "datetime", kCreateTime},
      {&C::updated_at, "updated_at", "updated_at", "datetime", kUpdateTime},
      {&C::deleted_at, "deleted_at", "", "datetime", kIndex | kSoftDelete | kNoJson},
  });
};

// Read by the configuration overview only.
struct Config : ManagedRecord {
  std::uint64_t device_id = 0;
  std::string category = {};
  std::string key = {};
  std::string value = {};
};
template <>
struct Schema<Config> {
  static constexpr std::string_view kTable = "configs";
  static constexpr auto kFields = ManagedFields<Config>({
      Column(&Config::device_id, "device_id", kIndex),
      Column(&Config::category, "category", kIndex),
      Column(&Config::key, "key", kIndex),
      Column(&Config::value, "value"),
  });
};

// The records below exist as empty tables only.

struct ConfigField : ManagedRecord {
  std::uint64_t template_id = 0;
  std::string name = {};
  std::string key = {};
  std::string type = {};
  std::string description = {};
  bool required = false;
  std::string default_value = {};  // column "default"
  std::string options = {};
};
template <>
struct Schema<ConfigField> {
  using C = ConfigField;
  static constexpr std::string_view kTable = "config_fields";
  static constexpr auto kFields = ManagedFields<C>({
      Column(&C::template_id, "template_id", kIndex), Column(&C::name, "name"), Column(&C::key, "key"),
      Column(&C::type, "type"), Column(&C::description, "description"),
      Column(&C::required, "required"), Column(&C::default_value, "default"),
      Column(&C::options, "options"),
  });
};

struct ConfigCategory : ManagedRecord {
  std::string name = {};
  std::string description = {};
};
template <>
struct Schema<ConfigCategory> {
  using C = ConfigCategory;
  static constexpr std::string_view kTable = "config_categories";
  static constexpr auto kFields =
      ManagedFields<C>({Column(&C::name, "name", kUnique), Column(&C::description, "description")});
};

struct ConfigHistory : ManagedRecord {
  std::uint64_t config_id = 0;
  std::string value = {};
  std::uint64_t user_id = 0;
};
template <>
struct Schema<ConfigHistory> {
  using C = ConfigHistory;
  static constexpr std::string_view kTable = "config_histories";
  static constexpr auto kFields = ManagedFields<C>({
      Column(&C::config_id, "config_id", kIndex), Column(&C::value, "value"),
      Column(&C::user_id, "user_id", kIndex),
  });
};

struct ConfigBackup : ManagedRecord {
  std::uint64_t device_id = 0;
  std::string category = {};
  std::string configs = {};
  std::string description = {};
};
template <>
struct Schema<ConfigBackup> {
  using C = ConfigBackup;
  static constexpr std::string_view kTable = "config_backups";
  static constexpr auto kFields = ManagedFields<C>({
      Column(&C::device_id, "device_id", kIndex), Column(&C::category, "category", kIndex),
      Column(&C::configs, "configs"), Column(&C::description, "description"),
  });
};

struct ConfigImport : ManagedRecord {
  std::uint64_t device_id = 0;
  std::string category = {};
  std::string file = {};
  std::string status = {};
  std::string message = {};
};
template <>
struct Schema<ConfigImport> {
  using C = ConfigImport;
  static constexpr std::string_view kTable = "config_imports";
  static constexpr auto kFields = ManagedFields<C>({
      Column(&C::device_id, "device_id", kIndex), Column(&C::category, "category", kIndex),
      Column(&C::file, "file"), Column(&C::status, "status"), Column(&C::message, "message"),
  });
};

struct ConfigExport : ManagedRecord {
  std::uint64_t device_id = 0;
  std::string category = {};
  std::string file = {};
  std::string status = {};
  std::string message = {};
};
template <>
struct Schema<ConfigExport> {
  using C = ConfigExport;
  static constexpr std::string_view kTable = "config_exports";
  static constexpr auto kFields = ManagedFields<C>({
      Column(&C::device_id, "device_id", kIndex), Column(&C::category, "category", kIndex),
      Column(&C::file, "file"), Column(&C::status, "status"), Column(&C::message, "message"),
  });
};

struct ConfigAudit : ManagedRecord {
  std::uint64_t device_id = 0;
  std::string category = {};
  std::string action = {};
  std::uint64_t user_id = 0;
  std::string details = {};
};
template <>
struct Schema<ConfigAudit> {
  using C = ConfigAudit;
  static constexpr std::string_view kTable = "config_audits";
  static constexpr auto kFields = ManagedFields<C>({
      Column(&C::device_id, "device_id", kIndex), Column(&C::category, "category", kIndex),
      Column(&C::action, "action"), Column(&C::user_id, "user_id", kIndex),
      Column(&C::details, "details"),
  });
};

struct ConfigSchedule : ManagedRecord {
  std::uint64_t device_id = 0;
  std::string category = {};
  std::string name = {};
  std::string description = {};
  std::string cron = {};
  std::string configs = {};
  std::string status = {};
};
template <>
struct Schema<ConfigSchedule> {
  using C = ConfigSchedule;
  static constexpr std::string_view kTable = "config_schedules";
  static constexpr auto kFields = ManagedFields<C>({
      Column(&C::device_id, "device_id", kIndex), Column(&C::category, "category", kIndex),
      Column(&C::name, "name"), Column(&C::description, "description"), Column(&C::cron, "cron"),
      Column(&C::configs, "configs"), Column(&C::status, "status"),
  });
};

struct ConfigScheduleLog : ManagedRecord {
  std::uint64_t schedule_id = 0;
  std::string status = {};
  std::string message = {};
};
template <>
struct Schema<ConfigScheduleLog> {
  using C = ConfigScheduleLog;
  static constexpr std::string_view kTable = "config_schedule_logs";
  static constexpr auto kFields = ManagedFields<C>({
      Column(&C::schedule_id, "schedule_id", kIndex), Column(&C::status, "status"),
      Column(&C::message, "message"),
  });
};

// The template family. Every template_id and user_id has an index.

struct ConfigTemplateGroup : ManagedRecord {
  std::string name = {};
  std::string description = {};
};
template <>
struct Schema<ConfigTemplateGroup> {
  using C = ConfigTemplateGroup;
  static constexpr std::string_view kTable = "config_template_groups";
  static constexpr auto kFields =
      ManagedFields<C>({Column(&C::name, "name", kUnique), Column(&C::description, "description")});
};

struct ConfigTemplateGroupRelation : ManagedRecord {
  std::uint64_t group_id = 0;
  std::uint64_t template_id = 0;
};
template <>
struct Schema<ConfigTemplateGroupRelation> {
  using C = ConfigTemplateGroupRelation;
  static constexpr std::string_view kTable = "config_template_group_relations";
  static constexpr auto kFields = ManagedFields<C>(
      {Column(&C::group_id, "group_id", kIndex), Column(&C::template_id, "template_id", kIndex)});
};

struct ConfigTemplateVersion : ManagedRecord {
  std::uint64_t template_id = 0;
  std::string version = {};
  std::string content = {};
};
template <>
struct Schema<ConfigTemplateVersion> {
  using C = ConfigTemplateVersion;
  static constexpr std::string_view kTable = "config_template_versions";
  static constexpr auto kFields = ManagedFields<C>({
      Column(&C::template_id, "template_id", kIndex), Column(&C::version, "version"),
      Column(&C::content, "content"),
  });
};

struct ConfigTemplateTag : ManagedRecord {
  std::uint64_t template_id = 0;
  std::string name = {};
};
template <>
struct Schema<ConfigTemplateTag> {
  using C = ConfigTemplateTag;
  static constexpr std::string_view kTable = "config_template_tags";
  static constexpr auto kFields = ManagedFields<C>(
      {Column(&C::template_id, "template_id", kIndex), Column(&C::name, "name", kIndex)});
};

struct ConfigTemplateComment : ManagedRecord {
  std::uint64_t template_id = 0;
  std::uint64_t user_id = 0;
  std::string content = {};
};
template <>
struct Schema<ConfigTemplateComment> {
  using C = ConfigTemplateComment;
  static constexpr std::string_view kTable = "config_template_comments";
  static constexpr auto kFields = ManagedFields<C>({
      Column(&C::template_id, "template_id", kIndex), Column(&C::user_id, "user_id", kIndex),
      Column(&C::content, "content"),
  });
};

struct ConfigTemplateFavorite : ManagedRecord {
  std::uint64_t template_id = 0;
  std::uint64_t user_id = 0;
};
template <>
struct Schema<ConfigTemplateFavorite> {
  using C = ConfigTemplateFavorite;
  static constexpr std::string_view kTable = "config_template_favorites";
  static constexpr auto kFields = ManagedFields<C>(
      {Column(&C::template_id, "template_id", kIndex), Column(&C::user_id, "user_id", kIndex)});
};

struct ConfigTemplateShare : ManagedRecord {
  std::uint64_t template_id = 0;
  std::uint64_t user_id = 0;
  std::string share_type = {};
  std::string share_code = {};
  platform::Time expire_time = {};
};
template <>
struct Schema<ConfigTemplateShare> {
  using C = ConfigTemplateShare;
  static constexpr std::string_view kTable = "config_template_shares";
  static constexpr auto kFields = ManagedFields<C>({
      Column(&C::template_id, "template_id", kIndex), Column(&C::user_id, "user_id", kIndex),
      Column(&C::share_type, "share_type"), Column(&C::share_code, "share_code"),
      Column(&C::expire_time, "expire_time"),
  });
};

struct ConfigTemplateUsage : ManagedRecord {
  std::uint64_t template_id = 0;
  std::uint64_t device_id = 0;
  std::uint64_t user_id = 0;
};
template <>
struct Schema<ConfigTemplateUsage> {
  using C = ConfigTemplateUsage;
  static constexpr std::string_view kTable = "config_template_usages";
  static constexpr auto kFields = ManagedFields<C>({
      Column(&C::template_id, "template_id", kIndex), Column(&C::device_id, "device_id", kIndex),
      Column(&C::user_id, "user_id", kIndex),
  });
};

struct ConfigTemplateRating : ManagedRecord {
  std::uint64_t template_id = 0;
  std::uint64_t user_id = 0;
  std::int64_t rating = 0;
  std::string comment = {};
};
template <>
struct Schema<ConfigTemplateRating> {
  using C = ConfigTemplateRating;
  static constexpr std::string_view kTable = "config_template_ratings";
  static constexpr auto kFields = ManagedFields<C>({
      Column(&C::template_id, "template_id", kIndex), Column(&C::user_id, "user_id", kIndex),
      Column(&C::rating, "rating"), Column(&C::comment, "comment"),
  });
};

struct ConfigTemplateReport : ManagedRecord {
  std::uint64_t template_id = 0;
  std::uint64_t user_id = 0;
  std::string type = {};
  std::string content = {};
  std::string status = {};
};
template <>
struct Schema<ConfigTemplateReport> {
  using C = ConfigTemplateReport;
  static constexpr std::string_view kTable = "config_template_reports";
  static constexpr auto kFields = ManagedFields<C>({
      Column(&C::template_id, "template_id", kIndex), Column(&C::user_id, "user_id", kIndex),
      Column(&C::type, "type"), Column(&C::content, "content"), Column(&C::status, "status"),
  });
};

struct ConfigTemplateNotification : ManagedRecord {
  std::uint64_t template_id = 0;
  std::uint64_t user_id = 0;
  std::string type = {};
  std::string content = {};
  bool read = false;
};
template <>
struct Schema<ConfigTemplateNotification> {
  using C = ConfigTemplateNotification;
  static constexpr std::string_view kTable = "config_template_notifications";
  static constexpr auto kFields = ManagedFields<C>({
      Column(&C::template_id, "template_id", kIndex), Column(&C::user_id, "user_id", kIndex),
      Column(&C::type, "type"), Column(&C::content, "content"), Column(&C::read, "read"),
  });
};

struct ConfigTemplateSubscription : ManagedRecord {
  std::uint64_t template_id = 0;
  std::uint64_t user_id = 0;
  std::string type = {};
};
template <>
struct Schema<ConfigTemplateSubscription> {
  using C = ConfigTemplateSubscription;
  static constexpr std::string_view kTable = "config_template_subscriptions";
  static constexpr auto kFields = ManagedFields<C>({
      Column(&C::template_id, "template_id", kIndex), Column(&C::user_id, "user_id", kIndex),
      Column(&C::type, "type"),
  });
};

struct ConfigTemplateCollaboration : ManagedRecord {
  std::uint64_t template_id = 0;
  std::uint64_t user_id = 0;
  std::string role = {};
};
template <>
struct Schema<ConfigTemplateCollaboration> {
  using C = ConfigTemplateCollaboration;
  static constexpr std::string_view kTable = "config_template_collaborations";
  static constexpr auto kFields = ManagedFields<C>({
      Column(&C::template_id, "template_id", kIndex), Column(&C::user_id, "user_id", kIndex),
      Column(&C::role, "role"),
  });
};

struct ConfigTemplateChange : ManagedRecord {
  std::uint64_t template_id = 0;
  std::uint64_t user_id = 0;
  std::string type = {};
  std::string content = {};
};
template <>
struct Schema<ConfigTemplateChange> {
  using C = ConfigTemplateChange;
  static constexpr std::string_view kTable = "config_template_changes";
  static constexpr auto kFields = ManagedFields<C>({
      Column(&C::template_id, "template_id", kIndex), Column(&C::user_id, "user_id", kIndex),
      Column(&C::type, "type"), Column(&C::content, "content"),
  });
};

struct ConfigTemplateApproval : ManagedRecord {
  std::uint64_t template_id = 0;
  std::uint64_t user_id = 0;
  std::string status = {};
  std::string comment = {};
};
template <>
struct Schema<ConfigTemplateApproval> {
  using C = ConfigTemplateApproval;
  static constexpr std::string_view kTable = "config_template_approvals";
  static constexpr auto kFields = ManagedFields<C>({
      Column(&C::template_id, "template_id", kIndex), Column(&C::user_id, "user_id", kIndex),
      Column(&C::status, "status"), Column(&C::comment, "comment"),
  });
};

struct ConfigTemplateReview : ManagedRecord {
  std::uint64_t template_id = 0;
  std::uint64_t user_id = 0;
  std::string status = {};
  std::string comment = {};
};
template <>
struct Schema<ConfigTemplateReview> {
  using C = ConfigTemplateReview;
  static constexpr std::string_view kTable = "config_template_reviews";
  static constexpr auto kFields = ManagedFields<C>({
      Column(&C::template_id, "template_id", kIndex), Column(&C::user_id, "user_id", kIndex),
      Column(&C::status, "status"), Column(&C::comment, "comment"),
  });
};

struct ConfigTemplatePublish : ManagedRecord {
  std::uint64_t template_id = 0;
  std::uint64_t user_id = 0;
  std::string version = {};
  std::string status = {};
};
template <>
struct Schema<ConfigTemplatePublish> {
  using C = ConfigTemplatePublish;
  static constexpr std::string_view kTable = "config_template_publishes";
  static constexpr auto kFields = ManagedFields<C>({
      Column(&C::template_id, "template_id", kIndex), Column(&C::user_id, "user_id", kIndex),
      Column(&C::version, "version"), Column(&C::status, "status"),
  });
};

struct ConfigTemplateArchive : ManagedRecord {
  std::uint64_t template_id = 0;
  std::uint64_t user_id = 0;
  std::string reason = {};
};
template <>
struct Schema<ConfigTemplateArchive> {
  using C = ConfigTemplateArchive;
  static constexpr std::string_view kTable = "config_template_archives";
  static constexpr auto kFields = ManagedFields<C>({
      Column(&C::template_id, "template_id", kIndex), Column(&C::user_id, "user_id", kIndex),
      Column(&C::reason, "reason"),
  });
};

struct ConfigTemplateRestore : ManagedRecord {
  std::uint64_t template_id = 0;
  std::uint64_t user_id = 0;
  std::string reason = {};
};
template <>
struct Schema<ConfigTemplateRestore> {
  using C = ConfigTemplateRestore;
  static constexpr std::string_view kTable = "config_template_restores";
  static constexpr auto kFields = ManagedFields<C>({
      Column(&C::template_id, "template_id", kIndex), Column(&C::user_id, "user_id", kIndex),
      Column(&C::reason, "reason"),
  });
};

struct ConfigTemplateDelete : ManagedRecord {
  std::uint64_t template_id = 0;
  std::uint64_t user_id = 0;
  std::string reason = {};
};
template <>
struct Schema<ConfigTemplateDelete> {
  using C = ConfigTemplateDelete;
  static constexpr std::string_view kTable = "config_template_deletes";
  static constexpr auto kFields = ManagedFields<C>({
      Column(&C::template_id, "template_id", kIndex), Column(&C::user_id, "user_id", kIndex),
      Column(&C::reason, "reason"),
  });
};

}  // namespace velmora::model
