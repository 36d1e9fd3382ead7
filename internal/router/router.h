// The HTTP engine of the process: the global middleware, the front-end files,
// the services and handlers of the route table, and the routes themselves.
#pragma once

#include <memory>

#include "internal/base/result.h"
#include "internal/db/connection.h"
#include "internal/http/path_router.h"
#include "internal/platform/scheduler.h"
#include "internal/platform/settings.h"
#include "internal/service/monitoring/alarm_retention.h"
#include "internal/service/monitoring/drpr_monitor.h"
#include "internal/service/monitoring/status_monitor.h"

namespace velmora::router {

// Owns everything the routes use; lives as long as the server serves it.
class Engine {
 public:
  virtual ~Engine() = default;
  virtual const http::Router& router() const = 0;
};

// What start-up builds once and the route table shares; it outlives the engine.
struct StartupServices {
  service::DeviceStatusMonitorService& status_monitor;
  service::DRPRMonitorService& drpr_monitor;
  service::AlarmRetentionService& alarm_retention;
  platform::Scheduler& scheduler;  // runs the periodic polls
  // The devices' turns, shared by start-up's and the route table's services.
  service::DeviceTurns& device_turns;
  // How the status checks of the route table's services reach devices.
  service::EchoRoute echo_route = {};
};

// Builds the engine. Fails when the front-end directory holds no HTML page.
Result<std::unique_ptr<Engine>> SetupRouter(db::Pool& db, const platform::Settings& settings,
                                            const StartupServices& startup);

}  // namespace velmora::router
