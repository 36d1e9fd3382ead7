// Records of the device inventory: devices, their measured neighbour links,
// the activity journal, the AT command log and per-device command mappings.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "internal/db/record.h"
#include "internal/record/schema.h"

namespace velmora::model {

// One managed device. Its own created_at/updated_at carry the real times.
struct Device : record::OwnTimesModel {
  // The column is both kNotNull and kUnique, so two device rows cannot share a node_id.
  std::string node_id = {};
  std::string name = {};
  std::string type = {};
  std::string board_type = {};
  std::string ip = {};
  std::string status = {};
  // This is a plain Time, not an optional, so a device that has not been seen yet holds the
  // default Time. Check for that value before computing an age from it.
  platform::Time last_seen = {};
  double signal_strength = 0;
  // The readings start at 0, which is also a valid SNR, so a 0 alone does not tell whether
  // anything was measured.
  double snr = 0;
  double rssi1 = 0;
  double rssi2 = 0;
  double snr1 = 0;
  double snr2 = 0;
  std::string noise_level1 = {};  // "Green", "Yellow", "Orange" or "Red"
  std::string noise_level2 = {};
  std::int64_t airtime = 0;
  double data_rate = 0;
  std::int64_t distance = 0;
  std::string location = {};
  std::string config = {};  // JSON text of the configuration last read from the device
  std::string description = {};
  platform::Time created_at = {};
  platform::Time updated_at = {};
};

// One measured link from a source device to a neighbour. It keeps base-like
// fields of its own, so only its id has a lower-case JSON key.
struct DeviceLink {
  std::uint64_t id = 0;
  platform::Time created_at = {};
  platform::Time updated_at = {};
  // Empty while the link is live. The column carries kSoftDelete, so a set time marks the link as
  // deleted while its row stays in the table.
  std::optional<platform::Time> deleted_at = {};
  // Links have a direction: source 3 with target 7 is a different row from source 7 with target 3.
  // The schema puts no unique key on the pair, so it does not refuse a second row for the same
  // direction.
  std::uint64_t source_device_id = 0;
  std::uint64_t target_device_id = 0;
  double signal_strength = 0;
  double snr = 0;
  std::int64_t distance = 0;
  double rssi1 = 0;
  double rssi2 = 0;
  double snr1 = 0;
  double snr2 = 0;
  std::string noise_level1 = {};
  std::string noise_level2 = {};
  std::int64_t airtime = 0;
  double data_rate = 0;
  std::string status = {};  // "active" when inserted empty
};

// One entry of a device's activity journal; never soft-deleted.
struct DeviceLog {
  std::uint64_t id = 0;
  std::uint64_t device_id = 0;
  std::string type = {};
  std::string message = {};
  std::string level = {};  // no writer fills it
  platform::Time created_at = {};
};

// One AT exchange with a device.
struct CommandLog : record::Model {
  std::uint64_t device_id = 0;
  std::string command = {};
  std::string at_command = {};
  std::string response = {};  // the reply, or the error text
  // Unlike the created_at columns spelled out in this header, this one has no kCreateTime flag, so
  // the code that logs the exchange has to set it.
  platform::Time executed_at = {};
};

// A per-device mapping from a command type to an AT text.
struct ATCommandMapping : record::Model {
  std::uint64_t device_id = 0;
  // No unique key covers device_id and command_type together, so one device can have several rows
  // for the same type.
  std::string command_type = {};
  std::string at_command = {};
  // A std::map holds one value per name and iterates in name order, so the order in which
  // parameters were added is lost.
  std::map<std::string, std::string> parameters = {};
};

}  // namespace velmora::model

namespace velmora {

// Each specialization needs its struct complete, because it takes member pointers, and must come
// before the VELMORA_RECORD lines that use it. It sits in velmora because a specialization has to
// be declared in a namespace that encloses record.
template <>
struct record::Schema<model::Device> {
  using R = model::Device;
  static constexpr std::string_view kTable = "devices";
  // Each row ties a member to its column name, SQL type and flags. A member added to the struct
  // but not here still compiles, yet the schema does not know it. Device's own created_at and
  // updated_at have no row of their own; OwnTimeFields at the end stands for them. Column and the
  // flags need no prefix because Schema belongs to record.
  static constexpr auto kFields = Fields<R>(
      OwnTimesModelFields<R>(),
      Column{&R::node_id, "node_id", "text", kNotNull | kUnique},
      Column{&R::name, "name", "text", kNotNull},
      Column{&R::type, "type", "text", kNotNull},
      Column{&R::board_type, "board_type", "text", kNotNull},
      Column{&R::ip, "ip", "text", kNotNull},
      Column{&R::status, "status", "text", kNotNull},
      Column{&R::last_seen, "last_seen", "datetime"},
      Column{&R::signal_strength, "signal_strength", "real"},
      Column{&R::snr, "snr", "real"},
      Column{&R::rssi1, "rssi1", "real"},
      Column{&R::rssi2, "rssi2", "real"},
      Column{&R::snr1, "snr1", "real"},
      Column{&R::snr2, "snr2", "real"},
      Column{&R::noise_level1, "noise_level1", "text"},
      Column{&R::noise_level2, "noise_level2", "text"},
      Column{&R::airtime, "airtime", "integer"},
      Column{&R::data_rate, "data_rate", "real"},
      Column{&R::distance, "distance", "integer"},
      Column{&R::location, "location", "text"},
      Column{&R::config, "config", "text"},
      Column{&R::description, "description", "text"},
      OwnTimeFields<R>());
};

template <>
struct record::Schema<model::DeviceLink> {
  using R = model::DeviceLink;
  static constexpr std::string_view kTable = "device_links";
  // DeviceLink has no record base, so the base-like columns are spelled out. As() changes the JSON
  // key and leaves the column name alone: created_at is written as "CreatedAt". The status row
  // passes 0 for no flags just to reach the default after it, so an insert with "" stores "active"
  // while "down" is kept.
  static constexpr auto kFields = Fields<R>(
      Column{&R::id, "id", "integer", kPrimaryKey},
      Column{&R::created_at, "created_at", "datetime", kCreateTime}.As("CreatedAt"),
      Column{&R::updated_at, "updated_at", "datetime", kUpdateTime}.As("UpdatedAt"),
      Column{&R::deleted_at, "deleted_at", "datetime", kIndex | kSoftDelete}.As("DeletedAt"),
      Column{&R::source_device_id, "source_device_id", "integer", kNotNull | kIndex},
      Column{&R::target_device_id, "target_device_id", "integer", kNotNull | kIndex},
      Column{&R::signal_strength, "signal_strength", "real"},
      Column{&R::snr, "snr", "real"},
      Column{&R::distance, "distance", "integer"},
      Column{&R::rssi1, "rssi1", "real"},
      Column{&R::rssi2, "rssi2", "real"},
      Column{&R::snr1, "snr1", "real"},
      Column{&R::snr2, "snr2", "real"},
      Column{&R::noise_level1, "noise_level1", "text"},
      Column{&R::noise_level2, "noise_level2", "text"},
      Column{&R::airtime, "airtime", "integer"},
      Column{&R::data_rate, "data_rate", "real"},
      Column{&R::status, "status", "text", 0, "active"});
};

template <>
struct record::Schema<model::DeviceLog> {
  using R = model::DeviceLog;
  static constexpr std::string_view kTable = "device_logs";
  // The id is listed directly instead of through ModelFields, which keeps update and deletion
  // times out of this table.
  static constexpr auto kFields = Fields<R>(
      Column{&R::id, "id", "integer", kPrimaryKey},
      Column{&R::device_id, "device_id", "integer"},
      Column{&R::type, "type", "text"},
      Column{&R::message, "message", "text"},
      Column{&R::level, "level", "text"},
      Column{&R::created_at, "created_at", "datetime", kCreateTime});
};

template <>
struct record::Schema<model::CommandLog> {
  using R = model::CommandLog;
  static constexpr std::string_view kTable = "command_logs";
  // ModelFields supplies the columns of the record::Model base, so only the members CommandLog
  // adds are listed. The device_id column is neither indexed nor kNotNull here.
  static constexpr auto kFields = Fields<R>(
      ModelFields<R>(),
      Column{&R::device_id, "device_id", "integer"},
      Column{&R::command, "command", "text"},
      Column{&R::at_command, "at_command", "text"},
      Column{&R::response, "response", "text"},
      Column{&R::executed_at, "executed_at", "datetime"});
};

template <>
struct record::Schema<model::ATCommandMapping> {
  using R = model::ATCommandMapping;
  static constexpr std::string_view kTable = "at_command_mappings";
  // The map goes whole into one "json" column, so a single parameter has no column of its own to
  // filter on.
  static constexpr auto kFields = Fields<R>(
      ModelFields<R>(),
      Column{&R::device_id, "device_id", "integer"},
      Column{&R::command_type, "command_type", "text"},
      Column{&R::at_command, "at_command", "text"},
      Column{&R::parameters, "parameters", "json"});
};

}  // namespace velmora

// Instantiated once, in device.cpp.
VELMORA_RECORD(extern, ::velmora::model::Device)
VELMORA_RECORD(extern, ::velmora::model::DeviceLink)
VELMORA_RECORD(extern, ::velmora::model::DeviceLog)
VELMORA_RECORD(extern, ::velmora::model::CommandLog)
VELMORA_RECORD(extern, ::velmora::model::ATCommandMapping)
