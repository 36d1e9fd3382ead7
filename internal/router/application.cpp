#include "internal/router/application.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "internal/db/init.h"
#include "internal/http/server_adapter.h"
#include "internal/middleware/auth.h"
#include "internal/model/all_tables.h"
#include "internal/platform/icmp_echo.h"
#include "internal/platform/log.h"
#include "internal/platform/process.h"
#include "internal/platform/scheduler.h"
#include "internal/router/router.h"
#include "internal/service/auth/account.h"
#include "internal/service/device/inventory.h"
#include "internal/service/devicecomm/board_type.h"
#include "internal/service/devicecomm/comm_service.h"
#include "internal/service/devicecomm/status_writer.h"
#include "internal/service/monitoring/alarm_retention.h"
#include "internal/service/monitoring/drpr_monitor.h"
#include "internal/service/monitoring/status_monitor.h"
#include "internal/simulator/simulator.h"

namespace velmora::router {
namespace {

constexpr std::string_view kServerAddress = "0.0.0.0:8080";
constexpr auto kMonitoringStartDelay = std::chrono::seconds(5);
// At SIGTERM or SIGINT, the longest the database work then in flight may take
// before the WAL is checked in.
constexpr auto kStopInFlightLimit = std::chrono::seconds(5);
// An IPv4 address, not a host name: the server listens on IPv4 only, and a
// name may resolve to an IPv6 address first.
constexpr std::string_view kSimulatorBackendURL = "http://127.0.0.1:8080";

// Decided once for the whole run: the server's own echo requests where it may
// open an ICMP socket, else the `ping` program.
std::unique_ptr<platform::IcmpEcho> OpenEchoEngine() {
  using platform::IcmpEcho;
  auto engine = IcmpEcho::Open();
  if (!engine) {
    platform::Log("Status checks run the ping program (no ICMP socket: %v)", engine.error());
    return nullptr;
  }
  platform::Log("Status checks send ICMP echo requests from the server (%s socket)",
                (*engine)->socket_kind() == IcmpEcho::SocketKind::kRaw ? "raw" : "datagram");
  return std::move(*engine);
}

}  // namespace

// The database and the services start-up needs before anything runs.
struct Application::Storage {
  Storage(std::unique_ptr<db::Pool> opened, platform::TerminationSignals& termination,
          const platform::Settings& settings, const platform::Clock& clock)
      : pool(std::move(opened)),
        // A stop by SIGTERM or SIGINT leaves velmora.db whole on its own.
        checkpoint_at_end(termination.SetLastStep([this] { CloseDatabase(); })),
        auth(*pool, settings, clock),
        alarm_retention(*pool, clock) {
    platform::Log("Database initialized successfully.");
  }

  // At the stop: no new database work, the work in flight ends, and the WAL
  // is checked in; where it cannot be, the log says what must be kept.
  void CloseDatabase() {
    platform::Log("Stopping: new database work is refused; the work in flight gets at most %d s",
                  std::chrono::duration_cast<std::chrono::seconds>(kStopInFlightLimit).count());
    if (auto closed = pool->CloseForExit(kStopInFlightLimit); !closed) {
      platform::Log("Database check-in at the stop failed (%v): velmora.db-wal must be kept with "
                    "velmora.db, which alone lacks records",
                    closed.error());
      return;
    }
    platform::Log("Database checked in at the stop: velmora.db alone holds every record");
  }

  const std::unique_ptr<db::Pool> pool;
  const platform::TerminationSignals::LastStep checkpoint_at_end;
  const service::AuthService auth;
  service::AlarmRetentionService alarm_retention;
};

// The alarm clean-up, the poll scheduler and the topology simulator.
struct Application::Background {
  Background(Storage& storage, const platform::Clock& clock, std::string simulator_token)
      // Runs beside the rest of start-up; nothing waits for it, except a
      // start-up that fails.
      : cleanup([&alarm_retention = storage.alarm_retention] {
          platform::Log("Starting alarm retention cleanup on server startup...");
          if (auto cleaned = alarm_retention.CleanupExpiredAlarms(); !cleaned) {
            platform::Log("Failed to cleanup expired alarms on startup: %v", cleaned.error());
            return;
          }
          platform::Log("Alarm retention cleanup completed successfully on startup");
        }),
        scheduler(steady_clock),
        topology_simulator(*storage.pool, scheduler, clock) {
    topology_simulator.Start(std::string(kSimulatorBackendURL), std::move(simulator_token));
  }

  std::jthread cleanup;
  const platform::SystemSteadyClock steady_clock;
  platform::Scheduler scheduler;
  simulator::Simulator topology_simulator;
};

// Start-up's own device services, which serve the background monitors alone,
// and the monitors themselves.
struct Application::Monitoring {
  Monitoring(db::Pool& pool, const platform::Clock& clock, platform::Scheduler& scheduler)
      : status_writer(pool),
        echo_route(OpenEchoEngine(), &status_writer),
        device_service(pool, clock, device_turns),
        device_comm_service(pool, device_turns,
                            service::DeviceCommOptions{.clock = &clock, .echo_route = echo_route}),
        status_monitor(device_service, device_comm_service, scheduler),
        drpr_monitor(pool, device_service, device_comm_service, scheduler, clock),
        monitoring_start(scheduler) {
    scheduler.RunOnce(&monitoring_start, kMonitoringStartDelay, platform::WorkKind::kAT,
                      [this] { StartMonitoring(); });
    platform::Log("Device status monitor and DRPR monitor services initialized");
  }

  // Five seconds after start: status monitoring for every device then stored.
  void StartMonitoring() {
    platform::Log("Starting to initialize monitoring services for 2.0 mesh devices...");
    auto all = device_service.GetDevices();
    if (!all) {
      platform::Log("Failed to get devices for status monitoring: %v", all.error());
      return;
    }
    platform::Log("Found %d total devices", all->size());
    if (auto started = status_monitor.StartGlobalDeviceStatusMonitoring(); !started) {
      platform::Log("Failed to start global device status monitoring: %v", started.error());
    } else {
      platform::Log("Started global device status monitoring for all devices");
    }
    for (const auto& device : *all) {
      if (!service::IsBoardOrShort2_0Mesh(device.board_type)) continue;
      platform::Log("Found 2.0 mesh device %d (%s), ready for DRPR monitoring", device.id,
                    device.name);
    }
  }

  service::StatusWriter status_writer;
  // Shared with the route table's services; ends before the writer it writes through.
  const service::EchoRoute echo_route;
  // One board talks to one of the process's services at a time.
  service::DeviceTurns device_turns;
  service::DeviceService device_service;
  service::DeviceCommService device_comm_service;
  service::DeviceStatusMonitorService status_monitor;
  service::DRPRMonitorService drpr_monitor;
  platform::WorkOwner monitoring_start;
};

// The route table and the HTTP server that serves it.
struct Application::Serving {
  Serving(std::unique_ptr<Engine> built, db::Pool& pool, const platform::Settings& settings,
          const platform::Clock& clock, std::uint64_t open_file_limit)
      : engine(std::move(built)),
        upload_token_check(pool, settings, clock),
        server(engine->router(),
               http::ServerOptions{.max_connections = http::ConnectionCapFor(open_file_limit),
                                   .upload_admission = [this](std::string_view header) {
                                     return upload_token_check.HasValidToken(header);
                                   }}) {}

  const std::unique_ptr<Engine> engine;
  // An upload's body is stored only behind a token that checks out.
  const middleware::AuthMiddleware upload_token_check;
  http::Server server;
};

Application::Application()
    : settings_(platform::Settings::FromEnvironment()),
      open_file_limit_(platform::RaiseOpenFileLimit()) {}

Application::~Application() = default;

int Application::Run() {
  auto database = db::Init(model::AllTables());
  if (!database) {
    platform::Log("Failed to initialize database: %v", database.error());
    return EXIT_FAILURE;
  }
  storage_ = std::make_unique<Storage>(std::move(*database), termination_, settings_, clock_);
  auto internal_token =
      storage_->auth.GenerateToken(service::kSimulatorUserID, service::kSimulatorUsername,
                                   service::kSimulatorTokenValidity);
  if (!internal_token) {
    platform::Log("Failed to generate internal token for simulator: %v", internal_token.error());
    return EXIT_FAILURE;
  }

  background_ = std::make_unique<Background>(*storage_, clock_, std::move(*internal_token));
  monitoring_ = std::make_unique<Monitoring>(*storage_->pool, clock_, background_->scheduler);

  auto engine = SetupRouter(*storage_->pool, settings_,
                            {.status_monitor = monitoring_->status_monitor,
                             .drpr_monitor = monitoring_->drpr_monitor,
                             .alarm_retention = storage_->alarm_retention,
                             .scheduler = background_->scheduler,
                             .device_turns = monitoring_->device_turns,
                             .echo_route = monitoring_->echo_route});
  if (!engine) {
    platform::Log("Failed to set up routes: %v", engine.error());
    return EXIT_FAILURE;
  }

  platform::Log("Starting server on %s", kServerAddress);
  platform::Log("Server will be accessible from remote IP addresses");
  platform::Log("Local access: http://localhost:8080");
  platform::Log("Remote access: http://<your-ip>:8080");

  serving_ = std::make_unique<Serving>(std::move(*engine), *storage_->pool, settings_, clock_,
                                       open_file_limit_);
  if (auto served = serving_->server.Serve(); !served) {
    platform::Log("Failed to start server: %v", served.error());
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}

}  // namespace velmora::router
