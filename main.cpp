// Start-up: open the database, mint the simulator's token, build the route
// table and serve HTTP on port 8080 until the process ends.
#include <cstdlib>
#include <string_view>

#include "internal/db/init.h"
#include "internal/http/server_adapter.h"
#include "internal/model/all_tables.h"
#include "internal/platform/log.h"
#include "internal/platform/process.h"
#include "internal/platform/settings.h"
#include "internal/platform/time.h"
#include "internal/router/router.h"
#include "internal/service/auth/account.h"

namespace {

constexpr std::string_view kServerAddress = "0.0.0.0:8080";

}  // namespace

int main() {
  using namespace velmora;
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
  platform::Log("Database initialized successfully.");

  const service::AuthService auth(pool, settings, clock);
  auto internal_token = auth.GenerateToken(service::kSimulatorUserID, service::kSimulatorUsername,
                                           service::kSimulatorTokenValidity);
  if (!internal_token) {
    platform::Log("Failed to generate internal token for simulator: %v", internal_token.error());
    return EXIT_FAILURE;
  }

  auto engine = router::SetupRouter(pool, settings);
  if (!engine) {
    platform::Log("Failed to set up routes: %v", engine.error());
    return EXIT_FAILURE;
  }

  platform::Log("Starting server on %s", kServerAddress);
  platform::Log("Server will be accessible from remote IP addresses");
  platform::Log("Local access: http://localhost:8080");
  platform::Log("Remote access: http://<your-ip>:8080");

  http::Server server((*engine)->router(),
                      http::ServerOptions{.max_connections = http::ConnectionCapFor(open_file_limit)});
  if (auto served = server.Serve(); !served) {
    platform::Log("Failed to start server: %v", served.error());
    return EXIT_FAILURE;
  }
  return EXIT_SUCCESS;
}
