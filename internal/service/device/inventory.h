// The device inventory: lookups, creation, saves and deletion of devices, the
// statistics, the activity journal, the clean-up of silent devices and the
// forwarding of AT commands. It holds nothing but its collaborators, so any
// number of instances behave as one.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/result.h"
#include "internal/db/connection.h"
#include "internal/db/record_pages.h"
#include "internal/model/device.h"
#include "internal/platform/time.h"
#include "internal/service/devicecomm/comm_service.h"
#include "internal/service/devicecomm/device_rows.h"
#include "internal/text/value.h"

namespace velmora::service {

// The inventory fields an update may change; an empty text keeps the stored
// value, so no field can be cleared this way.
struct DeviceFieldChanges {
  std::string node_id = {};
  std::string name = {};
  std::string type = {};
  std::string ip = {};
  std::string location = {};
  std::string description = {};
};

class DeviceService {
 public:
  // `comm_options` configure the DeviceCommService made for every forwarded
  // AT command, which shares the process's `turns`; their clock, when unset,
  // becomes `clock`.
  DeviceService(db::Pool& db, const platform::Clock& clock, DeviceTurns& turns,
                DeviceCommOptions comm_options = {})
      : db_(db), clock_(clock), turns_(turns), comm_options_(std::move(comm_options)) {
    if (comm_options_.clock == nullptr) comm_options_.clock = &clock_;
  }

  db::Pool& GetDB() const { return db_; }
  // The status check of the devices, on the route the service was handed.
  DeviceStatusChecker status_checker() const {
    return DeviceStatusChecker(db_, clock_, comm_options_.echo_route);
  }

  // Every live device in ascending id order.
  Result<std::vector<model::Device>> GetDevices() const;
  // Appends the JSON of the next page of the same devices, written straight
  // from their rows (no records in between); the cursor says where the list
  // stands.
  [[nodiscard]] Result<> AppendDevicesJsonPage(std::string& out, db::PageCursor& cursor) const;
  // Absent id: "device not found".
  Result<model::Device> GetDeviceByID(std::uint64_t id) const;
  // Absent node id or address: "record not found". By IP: the lowest id.
  Result<model::Device> GetDeviceByNodeID(std::string_view node_id) const;
  Result<model::Device> GetDeviceByIP(std::string_view ip) const;
  // Exact board-type text, ascending id; none is an empty list.
  Result<std::vector<model::Device>> GetDevicesByBoardType(std::string_view board_type) const;

  // Refuses a new device whose node id or address clashes with a stored device
  // of the same board type (same node id elsewhere, or another node id here).
  [[nodiscard]] Result<> CheckBoardTypeConsistency(std::string_view board_type,
                                                   std::string_view node_id,
                                                   std::string_view ip_address) const;
  // The same checks and lookups inside the caller's write transaction, on its
  // connection (a transaction never takes a second one).
  Result<model::Device> GetDeviceByNodeID(db::Tx& tx, std::string_view node_id) const;
  Result<model::Device> GetDeviceByIP(db::Tx& tx, std::string_view ip) const;
  [[nodiscard]] Result<> CheckBoardTypeConsistency(db::Tx& tx, std::string_view board_type,
                                                   std::string_view node_id,
                                                   std::string_view ip_address) const;

  // Inserts the device; its id and zero creation/update times are filled in.
  [[nodiscard]] Result<> CreateDevice(model::Device& device) const;
  // Writes every column of the device's row (zero values included).
  [[nodiscard]] Result<> UpdateDevice(model::Device& device) const;
  // Takes the non-empty `changes` and a new update time into `device`, the row
  // the caller read, and writes only those columns, so that a status,
  // last_seen or radio value stored meanwhile by background work is kept. A
  // node id that another device holds is refused with kConflict ("Node ID
  // already exists"); a failed lookup of it counts it free.
  [[nodiscard]] Result<> UpdateDeviceFields(model::Device& device,
                                            DeviceFieldChanges changes) const;
  // Deletes the device and its journal, command log, configuration values,
  // monitor samples and command mappings for good, all or nothing. An id
  // without a row still removes the dependants that carry it.
  [[nodiscard]] Result<> DeleteDevice(std::uint64_t id) const;
  // Writes only the status (and the update time) of an existing device.
  [[nodiscard]] Result<> UpdateDeviceStatus(std::uint64_t id, std::string_view status) const;
  // "Online" devices not seen for 30 minutes become "Offline", in one statement.
  [[nodiscard]] Result<> MarkInactiveDevicesOffline() const;
  // {"total", "online", "offline"}: all live devices, and those whose status
  // is exactly "Online" / "Offline".
  Result<std::map<std::string, std::int64_t>> GetDeviceStats() const;

  // A zero creation time becomes now. With DeviceCheck::kMustExist the entry
  // is written only while its device exists, else DeviceDeleted().
  [[nodiscard]] Result<> CreateDeviceLog(model::DeviceLog& entry,
                                         DeviceCheck check = DeviceCheck::kNone) const;
  // The journal entry of an operation that succeeded, written only while its
  // device exists. A failed insert is dropped, except when the device was
  // deleted meanwhile: then DeviceDeleted(), and nothing is written.
  [[nodiscard]] Result<> AddJournalEntry(std::uint64_t device_id, std::string_view type,
                                         std::string message) const;
  // The device's entries in ascending id order; `limit` 0 gives none, a
  // negative `limit` every entry.
  Result<std::vector<model::DeviceLog>> GetDeviceLogs(std::uint64_t device_id,
                                                      std::int64_t limit) const;
  // The JSON of the next page of the same entries, at most `rows` of them
  // (the caller counts down the limit); the cursor says where the list stands.
  [[nodiscard]] Result<> AppendDeviceLogsJsonPage(std::uint64_t device_id, std::int64_t rows,
                                                  std::string& out, db::PageCursor& cursor) const;

  // Each call goes through a new DeviceCommService, so the board catalogue is
  // read again and no device login carries over between calls.
  Result<std::string> SendATCommand(std::uint64_t device_id, std::string_view command) const;
  Result<std::string> SendATCommandByName(std::uint64_t device_id, std::string_view command_name,
                                          const text::Value::Object& params) const;
  // The same for a device row the caller has read.
  Result<std::string> SendATCommand(const model::Device& device, std::string_view command) const;
  Result<std::string> SendATCommandByName(const model::Device& device,
                                          std::string_view command_name,
                                          const text::Value::Object& params) const;

 private:
  db::Pool& db_;
  const platform::Clock& clock_;
  DeviceTurns& turns_;
  DeviceCommOptions comm_options_;
};

}  // namespace velmora::service
