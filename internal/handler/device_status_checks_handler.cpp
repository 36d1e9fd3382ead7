// The ping status checks of one device and of all devices.
#include <atomic>
#include <exception>
#include <latch>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "internal/handler/device_handler.h"
#include "internal/platform/log.h"
#include "internal/platform/thread_pool.h"
#include "internal/platform/time.h"
#include "internal/text/json.h"

namespace velmora::handler {
namespace {

// One device's line in the check of all devices.
struct DeviceStatusRecord {
  std::uint64_t device_id = 0;
  std::string ip;
  std::string name;
  std::string status;
  platform::Time last_seen;
  std::string error;  // left out of the reply when empty
};

// What the checks of one request share: the records in the order the checks
// end, and the count of checks still to end.
struct StatusSweep {
  explicit StatusSweep(std::size_t count) : pending(static_cast<std::ptrdiff_t>(count)) {
    records.reserve(count);  // so that adding a record never allocates
  }
  std::mutex mu;  // guards records
  std::vector<DeviceStatusRecord> records;
  std::latch pending;
};

// One device's check. Whoever claims it first (the pool's run, or the
// request when the pool would not take it) ends it, exactly once.
struct StatusCheckTask {
  std::uint64_t device_id = 0;
  std::string ip;
  std::string name;
  std::atomic<bool> claimed{false};
};

void EndStatusCheck(StatusSweep& sweep, const StatusCheckTask& task, std::string status,
              std::string error, const platform::Time& ended) {
  {
    const std::lock_guard lock(sweep.mu);
    sweep.records.push_back({task.device_id, task.ip, task.name, std::move(status), ended,
                             std::move(error)});
  }
  sweep.pending.count_down();
}

std::string StatusRecordJson(const DeviceStatusRecord& record) {
  text::JsonObject object;
  object.Add("device_id", record.device_id)
      .Add("ip", record.ip)
      .Add("name", record.name)
      .Add("status", record.status)
      .Add("last_seen", platform::JsonText(record.last_seen));
  if (!record.error.empty()) object.Add("error", record.error);
  return object.str();
}

}  // namespace

Result<std::string> DeviceHandler::CheckStatus(std::uint64_t device_id) const {
  if (options_.status_check) return options_.status_check(device_id);
  return device_comm_service_.GetDeviceStatus(device_id);
}

http::Response DeviceHandler::CheckDeviceStatus(const http::Request& request) const {
  const auto id = DeviceID(request);
  if (!id) return InvalidDeviceID();
  const auto device = FindDevice(*id);
  if (!device) return DeviceNotFound();
  auto status = CheckStatus(*id);
  if (!status) return http::JsonError(500, status.error().message);
  const platform::Time checked = device_comm_service_.clock().Now();
  return http::Json(200, text::JsonObject()
                             .Add("device_id", device->id)
                             .Add("ip", device->ip)
                             .Add("last_seen", platform::JsonText(checked))
                             .Add("status", *status)
                             .str());
}

http::Response DeviceHandler::CheckAllDevicesStatus(const http::Request&) const {
  if (auto marked = device_service_.MarkInactiveDevicesOffline(); !marked) {
    platform::Log("Warning: Failed to mark inactive devices offline: %v", marked.error());
  }
  auto devices = device_service_.GetDevices();
  if (!devices) return http::JsonError(500, devices.error().message);

  const platform::Clock& clock = device_comm_service_.clock();
  // Shared with the checks, which may outlive this call only when the pool
  // refused one of them after queueing it.
  auto sweep = std::make_shared<StatusSweep>(devices->size());
  const bool engine =
      !options_.status_check && device_comm_service_.status_checker().EchoEngineServes();
  if (engine) {
    // The engine paces the requests itself and holds no thread per check; a
    // check's wait starts when its request is sent.
    const service::DeviceStatusChecker checker = device_comm_service_.status_checker();
    for (const model::Device& device : *devices) {
      auto task = std::make_shared<StatusCheckTask>();
      task->device_id = device.id;
      task->ip = device.ip;
      task->name = device.name;
      checker.CheckLoadedDeviceAsync(device, [sweep, task, &clock](std::string status) {
        EndStatusCheck(*sweep, *task, std::move(status), "", clock.Now());
      });
    }
  } else {
    // Each check is a `ping` child waited on by a pool thread; the pool caps
    // how many run at once, and a run's deadline starts when it starts.
    for (const model::Device& device : *devices) {
      auto task = std::make_shared<StatusCheckTask>();
      task->device_id = device.id;
      task->ip = device.ip;
      task->name = device.name;
      auto run = [this, sweep, task, &clock] {
        if (task->claimed.exchange(true)) return;
        std::string status = "Unknown";
        std::string error;
        try {
          auto checked = CheckStatus(task->device_id);
          if (checked) {
            status = std::move(*checked);
          } else {
            error = std::move(checked.error().message);
          }
        } catch (const std::exception& failure) {
          error = std::string("status check failed: ") + failure.what();
        } catch (...) {
          error = "status check failed";
        }
        EndStatusCheck(*sweep, *task, std::move(status), std::move(error), clock.Now());
      };
      if (auto submitted = status_checks_->Submit(std::move(run)); !submitted) {
        // No thread could be started for it: the device is not checked.
        if (!task->claimed.exchange(true)) {
          EndStatusCheck(*sweep, *task, "Unknown",
                         "status check not started: " + submitted.error().message, clock.Now());
        }
      }
    }
  }
  sweep->pending.wait();

  std::int64_t online = 0;
  std::int64_t offline = 0;
  std::int64_t unknown = 0;
  text::JsonArray records;
  {
    const std::lock_guard lock(sweep->mu);
    for (const DeviceStatusRecord& record : sweep->records) {
      if (record.status == "Online") {
        ++online;
      } else if (record.status == "Offline") {
        ++offline;
      } else {
        ++unknown;
      }
      records.PushRaw(StatusRecordJson(record));
    }
  }
  const platform::Time checked_at = clock.Now();
  return http::Json(200, text::JsonObject()
                             .Add("checked_at", platform::JsonText(checked_at))
                             .Add("devices", records)
                             .Add("offline", offline)
                             .Add("online", online)
                             .Add("total", static_cast<std::int64_t>(devices->size()))
                             .Add("unknown", unknown)
                             .str());
}

}  // namespace velmora::handler
