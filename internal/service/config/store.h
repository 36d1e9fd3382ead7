// Storage of configuration values read from a device: one `DeviceConfig` row
// per device, category and key, the category chosen from the command whose
// reply gave the values.
#pragma once

#include <cstdint>
#include <string_view>

#include "internal/base/result.h"
#include "internal/db/connection.h"
#include "internal/service/config/commands.h"
#include "internal/service/config/parser.h"
#include "internal/service/devicecomm/device_rows.h"
#include "internal/text/value.h"

namespace velmora::service {

// Writes one value: the row of this device, category and key (the lowest id
// when several exist) takes the value and type, or a new row is made with
// only these fields. Look-up and write are one BEGIN IMMEDIATE transaction,
// so writers racing on the same key leave a single row.
// Errors: "failed to check existing config %s: %v", "failed to create config
// %s: %v", "failed to update config %s: %v" (key, store error); with
// DeviceCheck::kMustExist also DeviceDeleted(), and nothing is written.
[[nodiscard]] Result<> SaveConfigValue(db::Pool& db, std::uint64_t device_id,
                                       std::string_view category, const StoredConfigValue& value,
                                       DeviceCheck check = DeviceCheck::kNone);

// Stores the values read by the command `command_name` in the category that
// the name selects, value by value in key order; the first failure ends the
// call and what was stored before it stays. Commands whose readings are not
// kept, and empty values, store nothing and succeed.
[[nodiscard]] Result<> SaveConfigToDatabase(db::Pool& db, std::uint64_t device_id,
                                            std::string_view command_name,
                                            const ParsedValues& values,
                                            DeviceCheck check = DeviceCheck::kNone);
// The members of a JSON object (the FPGA board's documents), all in one
// transaction: a failure ends the call and stores none of them.
[[nodiscard]] Result<> SaveConfigToDatabase(db::Pool& db, std::uint64_t device_id,
                                            std::string_view command_name,
                                            const text::Value::Object& values,
                                            DeviceCheck check = DeviceCheck::kNone);

}  // namespace velmora::service
