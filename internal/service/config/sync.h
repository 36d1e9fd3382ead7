// Configuration sync: reads a device's current settings from the device itself
// (FPGA boards over their HTTP JSON service, radio boards with the query
// commands of their catalogue), stores the readings as `DeviceConfig` rows and
// reports, command by command, what succeeded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/service/devicecomm/comm_service.h"
#include "internal/text/value.h"

namespace velmora::service {

struct ConfigSyncResult {
  std::uint64_t device_id = 0;
  std::string board_type;
  std::optional<std::string> config_type;  // the sync by type only
  // Per command name (FPGA boards: per endpoint name) what became of it:
  // {"success": true, "config": {...}} or {"success": false, "error": "..."},
  // with "response", "note" or "parsed_config" in the sync by type.
  text::Value::Object sync_results;
  // Full sync: the entries of sync_results; by type: the commands sent,
  // repeats included.
  std::int64_t total_commands = 0;
  std::int64_t success_count = 0;  // entries whose "success" is true
  // The values read, a later command's value replacing an earlier one's.
  text::Value::Object config_data;
  // Set when the full sync read values but could not write them as the
  // device's `config` text.
  std::optional<std::string> config_update_error;

  // The reply form: a JSON object with its keys in sorted order.
  std::string ToJson() const;
};

// Reads everything the device can report. Board type "board_fpga" reads
// "/config", "/status", "/statusadvanced" and "/spectrum"; "board_2.0_mesh"
// sends the commands of each sync configuration type; every other board type
// sends every "get_" command of its catalogue. When values were read they are
// also written as the device's `config` JSON text.
// Fails only when the device ("failed to get device: %v") or its catalogue
// ("failed to get board config: %v") cannot be loaded; a failed command or
// endpoint is reported in the result. A reply in which the device reports an
// error ("ERROR", "+CME ERROR", "FAIL") counts as a failed command. A device
// deleted while the sync runs ends it at once with DeviceDeleted(): nothing
// more is sent or stored.
Result<ConfigSyncResult> SyncDeviceConfig(DeviceCommService& comm, std::uint64_t device_id);
// The same for a device row the caller has read.
Result<ConfigSyncResult> SyncDeviceConfig(DeviceCommService& comm, const model::Device& device);

// Reads the commands that `config_type` selects from the device's catalogue
// (any text; an unknown type selects the default set), for any board type,
// without writing the device's `config` text.
// Fails with "failed to get device: %v" or "failed to get commands for board
// type %s: %v", or as the full sync for a device deleted meanwhile.
Result<ConfigSyncResult> SyncDeviceConfigByType(DeviceCommService& comm, std::uint64_t device_id,
                                                std::string_view config_type);
Result<ConfigSyncResult> SyncDeviceConfigByType(DeviceCommService& comm,
                                                const model::Device& device,
                                                std::string_view config_type);

}  // namespace velmora::service
