/*
 * Builds the HTTP engine in two steps: SetupRouter loads the front-end pages and constructs an
 * AppEngine, whose constructor wires services to each other and handlers to services, then Build
 * registers the routes. A matched request reaches a bound handler member, which works through the
 * services it was constructed with. Routes refer to handlers by address and the page routes
 * capture the engine itself, so the engine must stay where it was built and outlive every use of
 * its router.
 */
#include "internal/router/router.h"

#include "internal/handler/adapter_handler.h"
#include "internal/handler/auth_handler.h"
#include "internal/handler/user_handler.h"
#include "internal/http/request_log.h"
#include "internal/http/static_files.h"
#include "internal/middleware/auth.h"
#include "internal/middleware/cors.h"
#include "internal/router/config_routes.h"
#include "internal/router/device_routes.h"
#include "internal/router/monitoring_routes.h"
#include "internal/router/radio_quality_routes.h"
#include "internal/router/route_binding.h"
#include "internal/router/topology_routes.h"
#include "internal/service/auth/account.h"
#include "internal/service/auth/user_service.h"
#include "internal/service/device/status_checks.h"
#include "internal/service/monitoring/debug_switches.h"
#include "internal/service/monitoring/radio_quality_monitor.h"

namespace velmora::router {
namespace {

service::AdapterOptions AdapterOptionsFrom(const platform::Settings& settings) {
  service::AdapterOptions options;
  options.api_key = settings.adapter_api_key;
  options.mesh_placeholder_key = settings.mesh_placeholder_key;
  return options;
}

// The options keep the address of `clock`, so the caller must pass one that outlives the service
// built from them; AppEngine passes its own clock_.
service::DeviceCommOptions CommOptionsFrom(const platform::Settings& settings,
                                           const platform::Clock& clock,
                                           const service::EchoRoute& echo_route) {
  service::DeviceCommOptions options{.clock = &clock, .echo_route = echo_route};
  // Without an override, send_timeout keeps the default of DeviceCommOptions.
  if (settings.test_at_timeout) options.send_timeout = *settings.test_at_timeout;
  return options;
}

// Members are built in the order of the route table's wiring: services
// first, then one handler per resource.
class AppEngine final : public Engine {
 public:
  // The parameter `pages` has been moved from by the second initializer, so static_files_ is built
  // from the member pages_. What comes from `startup` is shared rather than created here: the
  // device, command and configuration services all get the same device_turns.
  AppEngine(db::Pool& db, const platform::Settings& settings, http::Pages pages,
            const StartupServices& startup)
      : pages_(std::move(pages)),
        static_files_(http::FrontendDirectory(), pages_),
        auth_service_(db, settings, clock_),
        user_service_(db),
        device_service_(db, clock_, startup.device_turns,
                        {.clock = &clock_, .echo_route = startup.echo_route}),
        device_comm_service_(db, startup.device_turns,
                             CommOptionsFrom(settings, clock_, startup.echo_route)),
        status_check_service_(device_service_, device_comm_service_),
        config_service_(db, startup.device_turns),
        wireless_service_(device_comm_service_, config_service_, steady_clock_),
        debug_switch_service_(device_service_, device_comm_service_, config_service_,
                              startup.drpr_monitor),
        radio_quality_service_(db, device_service_, device_comm_service_,
                               model::GetDefaultAlertRules(), startup.scheduler),
        topology_service_(db),
        node_service_(db),
        monitor_service_(db, clock_),
        group_service_(db),
        adapter_service_(device_service_, clock_, steady_clock_, startup.scheduler,
                         AdapterOptionsFrom(settings)),
        auth_handler_(auth_service_),
        user_handler_(user_service_),
        device_handler_({.devices = device_service_,
                         .device_comm = device_comm_service_,
                         .wireless = wireless_service_,
                         .debug_switches = debug_switch_service_,
                         .status_monitor = startup.status_monitor,
                         .drpr_monitor = startup.drpr_monitor,
                         .topology = topology_service_,
                         .status_checks = status_check_service_},
                        {.fpga_discovery = {.address = settings.test_discovery_address.value_or(
                                                "255.255.255.255"),
                                            .port = 7005}}),
        config_handler_(config_service_),
        radio_quality_handler_(radio_quality_service_),
        alarm_retention_handler_(startup.alarm_retention),
        topology_handler_(topology_service_),
        node_handler_(node_service_, clock_),
        monitor_handler_(monitor_service_),
        group_handler_(group_service_),
        adapter_handler_(adapter_service_),
        token_check_(db, settings, clock_) {
    // Attached through setters once both services exist, and before Build, so no route can reach
    // the adapter service without them.
    adapter_service_.SetRadioQualityService(radio_quality_service_);
    adapter_service_.SetAlarmRetentionService(startup.alarm_retention);
  }

  const http::Router& router() const override { return router_; }

  // Registers the routes; SetupRouter calls it once, before the engine is handed out. Until then
  // router_ has none, and a second call would register them all again.
  void Build() {
    // Set on the router itself, unlike the token check, which is given to one group and one single
    // route.
    router_.Use(http::RequestLogger());
    router_.Use(http::Recovery());
    router_.Use(middleware::Cors());
    static_files_.AddRoutes(router_);
    router_.GET("/", [this](const http::Request&) { return pages_.Page("index.html"); });

    const http::Middleware token_check = token_check_;
    auto auth = router_.Group("/api/auth");
    // Register and login carry no token check, because a client has no token before it logs in.
    // Deleting a user names the check for itself, as this group has none.
    auth.POST("/register", Bind(&handler::AuthHandler::Register, auth_handler_));
    auth.POST("/login", Bind(&handler::AuthHandler::Login, auth_handler_));
    auth.DELETE("/users/:username", Bind(&handler::AuthHandler::DeleteUser, auth_handler_),
                {token_check});

    auto api = router_.Group("/api", {token_check});
    // Registered on `api`, not on `auth`: the path is still "/api/auth/validate", but here it
    // comes under the token check.
    api.GET("/auth/validate", Bind(&handler::AuthHandler::ValidateToken, auth_handler_));
    api.GET("/user/profile", Bind(&handler::UserHandler::GetProfile, user_handler_));
    api.PUT("/user/profile", Bind(&handler::UserHandler::UpdateProfile, user_handler_));
    api.POST("/user/change-password", Bind(&handler::UserHandler::ChangePassword, user_handler_));
    api.Uploads().POST("/user/avatar", Bind(&handler::UserHandler::UploadAvatar, user_handler_));
    AddDeviceRoutes(api, device_handler_);
    AddNodeRoutes(api, node_handler_);
    AddConfigRoutes(api, config_handler_);
    AddRadioQualityRoutes(api, radio_quality_handler_);
    AddAlarmRetentionRoutes(api, alarm_retention_handler_);
    AddTopologyRoutes(api, topology_handler_);
    AddMonitorRoutes(api, monitor_handler_);
    AddGroupRoutes(api, group_handler_);

    // Outside the token check: a message carries its own API key.
    auto adapter = router_.Group("/api/adapter");
    adapter.GET("/health", Bind(&handler::AdapterHandler::GetHealth, adapter_handler_));
    adapter.GET("/operations",
                Bind(&handler::AdapterHandler::GetSupportedOperations, adapter_handler_));
    // Most operations exchange with a device.
    adapter.DeviceIO().POST("/message",
                            Bind(&handler::AdapterHandler::ProcessMessage, adapter_handler_));

    // A request without a matching route gets the same page as "/", so a mistyped API path can
    // also answer with index.html.
    router_.NoRoute([this](const http::Request&) { return pages_.Page("index.html"); });
  }

 private:
  // Declaration order matters: C++ builds members from top to bottom and destroys them in reverse.
  // A service stands below those it is given, as status_check_service_ does below device_service_
  // and device_comm_service_; moving it above them would hand it references to objects not yet
  // built.
  const platform::SystemClock clock_;
  const platform::SystemSteadyClock steady_clock_;
  http::Pages pages_;
  http::StaticFiles static_files_;
  service::AuthService auth_service_;
  service::UserService user_service_;
  service::DeviceService device_service_;
  service::DeviceCommService device_comm_service_;
  service::StatusCheckService status_check_service_;
  service::ConfigService config_service_;
  service::WirelessService wireless_service_;
  service::DebugSwitchService debug_switch_service_;
  service::RadioQualityMonitorService radio_quality_service_;
  service::TopologyService topology_service_;
  service::NodeService node_service_;
  service::MonitorService monitor_service_;
  service::GroupService group_service_;
  service::AdapterService adapter_service_;
  handler::AuthHandler auth_handler_;
  handler::UserHandler user_handler_;
  handler::DeviceHandler device_handler_;
  handler::ConfigHandler config_handler_;
  handler::RadioQualityHandler radio_quality_handler_;
  handler::AlarmRetentionHandler alarm_retention_handler_;
  handler::TopologyHandler topology_handler_;
  handler::NodeHandler node_handler_;
  handler::MonitorHandler monitor_handler_;
  handler::GroupHandler group_handler_;
  handler::AdapterHandler adapter_handler_;
  middleware::AuthMiddleware token_check_;
  // Declared last so that it is destroyed first, before the handlers its routes point at.
  http::Router router_;
};

}  // namespace

// A failure to load the pages is passed on unchanged, before any service is built.
Result<std::unique_ptr<Engine>> SetupRouter(db::Pool& db, const platform::Settings& settings,
                                            const StartupServices& startup) {
  auto pages = http::Pages::Load(http::FrontendDirectory());
  if (!pages) return std::unexpected(pages.error());
  // On the heap, so the address stays the same when the pointer moves to the caller; the lambdas
  // made in Build hold `this`.
  auto engine = std::make_unique<AppEngine>(db, settings, std::move(*pages), startup);
  engine->Build();
  return engine;
}

}  // namespace velmora::router
