// Start-up: open the database, mint the simulator's token, start the simulator, build the route
// table and serve HTTP on port 8080 until the process ends.
#include <chrono>
#include <cstdlib>
#include <memory>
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
#include "internal/platform/process_reactor.h"
#include "internal/platform/scheduler.h"
#include "internal/platform/settings.h"
#include "internal/platform/termination.h"
#include "internal/platform/time.h"
#include "internal/router/router.h"
#include "internal/service/device/inventory.h"
#include "internal/service/devicecomm/comm_service.h"
#include "internal/service/devicecomm/status_writer.h"
#include "internal/service/monitoring/drpr_monitor.h"
#include "internal/service/monitoring/status_monitor.h"
#include "internal/simulator/simulator.h"
#include "internal/service/auth/account.h"
#include "internal/service/monitoring/alarm_retention.h"

namespace {

constexpr std::string_view kServerAddress = "0.0.0.0:8080";
constexpr auto kMonitoringStartDelay = std::chrono::seconds(5);

bool IsMeshBoard20(std::string_view board_type) {
  return board_type == "board_2.0_mesh" || board_type == "2.0_mesh";
}

// Five seconds after start: status monitoring for every device then stored.
void InitializeMonitoring(velmora::service::DeviceService& devices,
                          velmora::service::DeviceStatusMonitorService& status_monitor) {
  using velmora::platform::Log;
  Log("Starting to initialize monitoring services for 2.0 mesh devices...");
  auto all = devices.GetDevices();
  if (!all) {
    Log("Failed to get devices for status monitoring: %v", all.error());
    return;
  }
  Log("Found %d total devices", all->size());
  if (auto started = status_monitor.StartGlobalDeviceStatusMonitoring(); !started) {
    Log("Failed to start global device status monitoring: %v", started.error());
  } else {
    Log("Started global device status monitoring for all devices");
  }
  for (const auto& device : *all) {
    if (IsMeshBoard20(device.board_type)) {
      Log("Found 2.0 mesh device %d (%s), ready for DRPR monitoring", device.id, device.name);
    }
  }
}
// An IPv4 address, not a host name: the server listens on IPv4 only, and a
// name may resolve to an IPv6 address first.
constexpr std::string_view kSimulatorBackendURL = "http://127.0.0.1:8080";

// Decided once for the whole run: the server's own echo requests where it may
// open an ICMP socket, else the `ping` program.
std::unique_ptr<velmora::platform::IcmpEcho> OpenEchoEngine() {
  using velmora::platform::IcmpEcho;
  using velmora::platform::Log;
  auto engine = IcmpEcho::Open();
  if (!engine) {
    Log("Status checks run the ping program (no ICMP socket: %v)", engine.error());
    return nullptr;
  }
  Log("Status checks send ICMP echo requests from the server (%s socket)",
      (*engine)->socket_kind() == IcmpEcho::SocketKind::kRaw ? "raw" : "datagram");
  return std::move(*engine);
}

}  // namespace

int main() {
  using namespace velmora;
  // First, so that every thread inherits the blocked signals.
  platform::TerminationSignals termination;
  const platform::SystemClock clock;
  const platform::Settings settings = platform::Settings::FromEnvironment();
  // Every client connection, device socket and ping pipe takes a descriptor.
  const std::uint64_t open_file_limit = platform::RaiseOpenFileLimit();

  auto database = db::Init(model::AllTables());
  if (!database) {
    platform::Log("Failed to initialize database: %v", database.error());
    return EXIT_FAILURE;
  }
  db::Pool& pool = **database;
  // A stop by SIGTERM or SIGINT leaves velmora.db whole on its own.
  const auto checkpoint_at_end = termination.SetLastStep([&pool] { (void)pool.Checkpoint(); });
  platform::Log("Database initialized successfully.");

  const service::AuthService auth(pool, settings, clock);
  service::AlarmRetentionService alarm_retention(pool, clock);
  auto internal_token = auth.GenerateToken(service::kSimulatorUserID, service::kSimulatorUsername,
                                           service::kSimulatorTokenValidity);
  if (!internal_token) {
    platform::Log("Failed to generate internal token for simulator: %v", internal_token.error());
    return EXIT_FAILURE;
  }

  // Runs beside the rest of start-up; nothing waits for it, except a start-up
  // that fails, which lets it finish before the database closes.
  std::jthread cleanup([&alarm_retention] {
    platform::Log("Starting alarm retention cleanup on server startup...");
    if (auto cleaned = alarm_retention.CleanupExpiredAlarms(); !cleaned) {
      platform::Log("Failed to cleanup expired alarms on startup: %v", cleaned.error());
      return;
    }
    platform::Log("Alarm retention cleanup completed successfully on startup");
  });

  // Start-up's own services; they serve the simulator and the background
  // monitors alone.
  const platform::SystemSteadyClock steady_clock;
  platform::Scheduler scheduler(steady_clock);
  simulator::Simulator topology_simulator(pool, scheduler, clock);
  topology_simulator.Start(std::string(kSimulatorBackendURL), std::move(*internal_token));

  // Outlive the status monitor, whose polls in progress end through them.
  service::StatusWriter status_writer(pool);
  const std::unique_ptr<platform::IcmpEcho> echo_engine = OpenEchoEngine();
  const service::EchoRoute echo_route{.echo = echo_engine.get(), .writer = &status_writer};
  // One board talks to one of the process's services at a time.
  service::DeviceTurns device_turns;
  service::DeviceService device_service(pool, clock, device_turns);
  service::DeviceCommService device_comm_service(
      pool, device_turns, service::DeviceCommOptions{.clock = &clock, .echo_route = echo_route});
  platform::ProcessReactor reactor;

  service::DeviceStatusMonitorService status_monitor(device_service, device_comm_service,
                                                     scheduler, reactor);
  service::DRPRMonitorService drpr_monitor(pool, device_service, device_comm_service, scheduler,
                                           clock);
  // Goes before the services the start of monitoring uses.
  platform::WorkOwner monitoring_start(scheduler);
  scheduler.RunOnce(&monitoring_start, kMonitoringStartDelay, platform::WorkKind::kAT,
                    [&] { InitializeMonitoring(device_service, status_monitor); });
  platform::Log("Device status monitor and DRPR monitor services initialized");

  auto engine = router::SetupRouter(pool, settings,
                                    {.status_monitor = status_monitor,
                                     .drpr_monitor = drpr_monitor,
                                     .alarm_retention = alarm_retention,
                                     .scheduler = scheduler,
                                     .device_turns = device_turns,
                                     .echo_route = echo_route});
  if (!engine) {
    platform::Log("Failed to set up routes: %v", engine.error());
    return EXIT_FAILURE;
  }

  platform::Log("Starting server on %s", kServerAddress);
  platform::Log("Server will be accessible from remote IP addresses");
  platform::Log("Local access: http://localhost:8080");
  platform::Log("Remote access: http://<your-ip>:8080");

  // An upload's body is stored only behind a token that checks out.
  const middleware::AuthMiddleware upload_token_check(pool, settings, clock);
  http::Server server(
      (*engine)->router(),
      http::ServerOptions{.max_connections = http::ConnectionCapFor(open_file_limit),
                          .upload_admission = [&upload_token_check](std::string_view header) {
                            return upload_token_check.HasValidToken(header);
                          }});
  if (auto served = server.Serve(); !served) {
    platform::Log("Failed to start server: %v", served.error());
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
