/*
 * Checks inside the caller's transaction that a device still has its row, and reports its absence
 * as kGone, a code IsDeviceDeleted tells apart from other database errors.
 */
#include "internal/service/devicecomm/device_rows.h"

#include "internal/model/device.h"

namespace velmora::service {

std::unexpected<Error> DeviceDeleted() {
  return Fail(std::string(kDeviceDeletedText), ErrorCode::kGone);
}

bool IsDeviceDeleted(const Error& error) { return error.code == ErrorCode::kGone; }

Result<> RequireDevice(db::Tx& tx, std::uint64_t device_id) {
  auto live = db::Count<model::Device>(tx, db::ByID<model::Device>(device_id));
  if (!live) return std::unexpected(live.error());
  if (*live == 0) return DeviceDeleted();
  return {};
}

}  // namespace velmora::service
