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
struct Device : OwnTimesModel {
  std::string node_id = {};
  std::string name = {};
  std::string type = {};
  std::string board_type = {};
  std::string ip = {};
  std::string status = {};
  platform::Time last_seen = {};
  double signal_strength = 0;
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
  std::optional<platform::Time> deleted_at = {};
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
struct CommandLog : Model {
  std::uint64_t device_id = 0;
  std::string command = {};
  std::string at_command = {};
  std::string response = {};  // the reply, or the error text
  platform::Time executed_at = {};
};

// A per-device mapping from a command type to an AT text.
struct ATCommandMapping : Model {
  std::uint64_t device_id = 0;
  std::string command_type = {};
  std::string at_command = {};
  std::map<std::string, std::string> parameters = {};
};

template <>
struct Schema<Device> {
  static constexpr std::string_view kTable = "devices";
  static constexpr auto kFields = Fields(
      OwnTimesModelFields<Device>(),
      std::to_array<Field<Device>>({
          {&Device::node_id, "node_id", "node_id", "text", kNotNull | kUnique},
          {&Device::name, "name", "name", "text", kNotNull},
          {&Device::type, "type", "type", "text", kNotNull},
          {&Device::board_type, "board_type", "board_type", "text", kNotNull},
          {&Device::ip, "ip", "ip", "text", kNotNull},
          {&Device::status, "status", "status", "text", kNotNull},
          {&Device::last_seen, "last_seen", "last_seen", "datetime"},
          {&Device::signal_strength, "signal_strength", "signal_strength", "real"},
          {&Device::snr, "snr", "snr", "real"},
          {&Device::rssi1, "rssi1", "rssi1", "real"},
          {&Device::rssi2, "rssi2", "rssi2", "real"},
          {&Device::snr1, "snr1", "snr1", "real"},
          {&Device::snr2, "snr2", "snr2", "real"},
          {&Device::noise_level1, "noise_level1", "noise_level1", "text"},
          {&Device::noise_level2, "noise_level2", "noise_level2", "text"},
          {&Device::airtime, "airtime", "airtime", "integer"},
          {&Device::data_rate, "data_rate", "data_rate", "real"},
          {&Device::distance, "distance", "distance", "integer"},
          {&Device::location, "location", "location", "text"},
          {&Device::config, "config", "config", "text"},
          {&Device::description, "description", "description", "text"},
      }),
      OwnTimeFields<Device>());
};

template <>
struct Schema<DeviceLink> {
  static constexpr std::string_view kTable = "device_links";
  static constexpr auto kFields = std::to_array<Field<DeviceLink>>({
      {&DeviceLink::id, "id", "id", "integer", kPrimaryKey},
      {&DeviceLink::created_at, "created_at", "CreatedAt", "datetime", kCreateTime},
      {&DeviceLink::updated_at, "updated_at", "UpdatedAt", "datetime", kUpdateTime},
      {&DeviceLink::deleted_at, "deleted_at", "DeletedAt", "datetime", kIndex | kSoftDelete},
      {&DeviceLink::source_device_id, "source_device_id", "source_device_id", "integer",
       kNotNull | kIndex},
      {&DeviceLink::target_device_id, "target_device_id", "target_device_id", "integer",
       kNotNull | kIndex},
      {&DeviceLink::signal_strength, "signal_strength", "signal_strength", "real"},
      {&DeviceLink::snr, "snr", "snr", "real"},
      {&DeviceLink::distance, "distance", "distance", "integer"},
      {&DeviceLink::rssi1, "rssi1", "rssi1", "real"},
      {&DeviceLink::rssi2, "rssi2", "rssi2", "real"},
      {&DeviceLink::snr1, "snr1", "snr1", "real"},
      {&DeviceLink::snr2, "snr2", "snr2", "real"},
      {&DeviceLink::noise_level1, "noise_level1", "noise_level1", "text"},
      {&DeviceLink::noise_level2, "noise_level2", "noise_level2", "text"},
      {&DeviceLink::airtime, "airtime", "airtime", "integer"},
      {&DeviceLink::data_rate, "data_rate", "data_rate", "real"},
      {&DeviceLink::status, "status", "status", "text", 0, "active"},
  });
};

template <>
struct Schema<DeviceLog> {
  static constexpr std::string_view kTable = "device_logs";
  static constexpr auto kFields = std::to_array<Field<DeviceLog>>({
      {&DeviceLog::id, "id", "id", "integer", kPrimaryKey},
      {&DeviceLog::device_id, "device_id", "device_id", "integer"},
      {&DeviceLog::type, "type", "type", "text"},
      {&DeviceLog::message, "message", "message", "text"},
      {&DeviceLog::level, "level", "level", "text"},
      {&DeviceLog::created_at, "created_at", "created_at", "datetime", kCreateTime},
  });
};

template <>
struct Schema<CommandLog> {
  static constexpr std::string_view kTable = "command_logs";
  static constexpr auto kFields = Fields(
      ModelFields<CommandLog>(),
      std::to_array<Field<CommandLog>>({
          {&CommandLog::device_id, "device_id", "device_id", "integer"},
          {&CommandLog::command, "command", "command", "text"},
          {&CommandLog::at_command, "at_command", "at_command", "text"},
          {&CommandLog::response, "response", "response", "text"},
          {&CommandLog::executed_at, "executed_at", "executed_at", "datetime"},
      }));
};

template <>
struct Schema<ATCommandMapping> {
  static constexpr std::string_view kTable = "at_command_mappings";
  static constexpr auto kFields = Fields(
      ModelFields<ATCommandMapping>(),
      std::to_array<Field<ATCommandMapping>>({
          {&ATCommandMapping::device_id, "device_id", "device_id", "integer"},
          {&ATCommandMapping::command_type, "command_type", "command_type", "text"},
          {&ATCommandMapping::at_command, "at_command", "at_command", "text"},
          {&ATCommandMapping::parameters, "parameters", "parameters", "json"},
      }));
};

}  // namespace velmora::model

// Instantiated once, in device.cpp.
VELMORA_RECORD(extern, ::velmora::model::Device)
VELMORA_RECORD(extern, ::velmora::model::DeviceLink)
VELMORA_RECORD(extern, ::velmora::model::DeviceLog)
VELMORA_RECORD(extern, ::velmora::model::CommandLog)
VELMORA_RECORD(extern, ::velmora::model::ATCommandMapping)
