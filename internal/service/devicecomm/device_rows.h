// Rows that belong to a device, written by work that runs while the device
// may be deleted: each write checks that the device still has its row in the
// same BEGIN IMMEDIATE transaction, and the deletion removes the dependants in
// its own, so no row of a deleted device is left once both have finished.
#pragma once

#include <cstdint>
#include <string_view>

#include "internal/base/result.h"
#include "internal/db/connection.h"
#include "internal/db/record.h"

namespace velmora::service {

inline constexpr std::string_view kDeviceDeletedText = "device was deleted during the operation";

// Whether a write first checks, in its own transaction, that the device still
// exists: the writes of work that runs while it may be deleted do.
enum class DeviceCheck { kNone, kMustExist };

// The failure of an operation whose device went while it ran (ErrorCode::kGone).
std::unexpected<Error> DeviceDeleted();
bool IsDeviceDeleted(const Error& error);

// None when the device has its live row; DeviceDeleted() when it has none.
[[nodiscard]] Result<> RequireDevice(db::Tx& tx, std::uint64_t device_id);

// Inserts `row` (a record with a `device_id`) only while its device exists,
// check and insert in one transaction.
template <class T>
[[nodiscard]] Result<> InsertForDevice(db::Pool& db, T& row) {
  return db::InTransaction(db, [&](db::Tx& tx) -> Result<> {
    if (auto live = RequireDevice(tx, row.device_id); !live) return live;
    return db::Insert(tx, row);
  });
}

}  // namespace velmora::service
