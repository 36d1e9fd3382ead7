/*
 * Drives the router in memory: requests are built by hand, passed to Serve, and the response is
 * compared. A helper makes handlers that answer with a label and the captured parameters, so one
 * body string shows which route won and what it bound. Each test builds its own Router and
 * registers routes and middleware before serving, so tests share no state. The last two tests
 * query a route through Traits or Resolve, then check that serving agrees.
 */
#include "internal/http/path_router.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::http {
namespace {

// A handler that answers its own name and the parameters it received.
Handler Named(std::string name) {
  // The name is captured by copy because the handler runs after this function's parameter is gone.
  return [name](const Request& request) {
    std::string body = name;
    // Expected bodies such as "GetDeviceConfigs id=3 category=uart" rely on path_params keeping
    // the order of the path; sorted by key, category would come first.
    for (const auto& [key, value] : request.path_params) body += " " + key + "=" + value;
    return Text(200, body);
  };
}

Request Make(std::string method, std::string path, std::string query = "") {
  Request request;
  request.method = std::move(method);
  request.path = std::move(path);
  request.raw_query = std::move(query);
  return request;
}

std::string Serve(const Router& router, std::string method, std::string path) {
  Request request = Make(std::move(method), std::move(path));
  return router.Serve(request).body;
}

// "/api/devices/stats" fits both patterns. If the first registration won, param_first would answer
// "GetDevice id=stats".
TEST(RouterTest, FixedSegmentBeatsParameterInEitherRegistrationOrder) {
  Router param_first;
  param_first.GET("/api/devices/:id", Named("GetDevice"));
  param_first.GET("/api/devices/stats", Named("GetDeviceStats"));
  Router fixed_first;
  fixed_first.GET("/api/devices/stats", Named("GetDeviceStats"));
  fixed_first.GET("/api/devices/:id", Named("GetDevice"));
  for (const Router* router : {&param_first, &fixed_first}) {
    SCOPED_TRACE(router == &param_first ? "param first" : "fixed first");
    EXPECT_EQ(Serve(*router, "GET", "/api/devices/stats"), "GetDeviceStats");
    EXPECT_EQ(Serve(*router, "GET", "/api/devices/7"), "GetDevice id=7");
  }
}

TEST(RouterTest, RouteTableCases) {
  Router router;
  router.NoRoute(Named("NoRoute"));
  RouteGroup api = router.Group("/api");
  api.GET("/devices", Named("GetDevices"));
  api.POST("/devices", Named("CreateDevice"));
  api.GET("/devices/:id", Named("GetDevice"));
  api.PUT("/devices/:id", Named("UpdateDevice"));
  api.GET("/devices/:id/logs", Named("GetDeviceLogs"));
  api.GET("/devices/check-all-status", Named("CheckAll"));
  api.GET("/devices/fpga/discover", Named("DiscoverFPGA"));
  api.GET("/devices/monitor/all", Named("MonitorAll"));
  api.GET("/devices/:id/configs/:category", Named("GetDeviceConfigs"));
  api.GET("/devices/:id/configs/net_setting", Named("GetNetworkConfig"));
  // The two net routes for PUT share a label, so their cases cannot tell them apart; they do show
  // that ":category" lost, since it would answer "SaveDeviceConfigs".
  api.PUT("/devices/:id/configs/net_state", Named("UpdateNetworkConfig"));
  api.PUT("/devices/:id/configs/net_setting", Named("UpdateNetworkConfig"));
  api.PUT("/devices/:id/configs/:category", Named("SaveDeviceConfigs"));
  api.GET("/radio-quality/monitor/configs", Named("GetAllMonitorConfigs"));
  api.GET("/radio-quality/monitor/:node_id/config", Named("GetMonitorConfig"));
  api.GET("/radio-quality/monitor/:node_id/reports/:target_id", Named("GetReportsByTarget"));
  api.DELETE("/groups/:id/members/:deviceId", Named("RemoveGroupMember"));
  // The catch-all takes the rest of the path, slashes included, so "/static/css/site.css" gives
  // "css/site.css". The rest may be empty, as "/static/" shows.
  router.GET("/static/*filepath", Named("Static"));
  router.GET("/", Named("Index"));

  const struct {
    const char* method;
    const char* path;
    const char* answer;
  } kCases[] = {
      {"GET", "/", "Index"},
      {"GET", "/api/devices", "GetDevices"},
      {"POST", "/api/devices", "CreateDevice"},
      {"GET", "/api/devices/7", "GetDevice id=7"},
      {"PUT", "/api/devices/7", "UpdateDevice id=7"},
      {"GET", "/api/devices/7/logs", "GetDeviceLogs id=7"},
      {"GET", "/api/devices/check-all-status", "CheckAll"},
      {"GET", "/api/devices/fpga/discover", "DiscoverFPGA"},
      {"GET", "/api/devices/monitor/all", "MonitorAll"},
      // A fixed segment that leads nowhere gives way to the parameter.
      {"GET", "/api/devices/fpga", "GetDevice id=fpga"},
      {"GET", "/api/devices/3/configs/net_setting", "GetNetworkConfig id=3"},
      {"GET", "/api/devices/3/configs/uart", "GetDeviceConfigs id=3 category=uart"},
      {"PUT", "/api/devices/3/configs/net_state", "UpdateNetworkConfig id=3"},
      {"PUT", "/api/devices/3/configs/net_setting", "UpdateNetworkConfig id=3"},
      {"PUT", "/api/devices/3/configs/uart", "SaveDeviceConfigs id=3 category=uart"},
      {"GET", "/api/radio-quality/monitor/configs", "GetAllMonitorConfigs"},
      {"GET", "/api/radio-quality/monitor/5/config", "GetMonitorConfig node_id=5"},
      {"GET", "/api/radio-quality/monitor/5/reports/9", "GetReportsByTarget node_id=5 target_id=9"},
      {"DELETE", "/api/groups/2/members/8", "RemoveGroupMember id=2 deviceId=8"},
      {"GET", "/static/css/site.css", "Static filepath=css/site.css"},
      {"GET", "/static/", "Static filepath="},
      // Unmatched paths and methods.
      {"PATCH", "/api/devices/7", "NoRoute"},
      {"DELETE", "/api/devices", "NoRoute"},
      {"POST", "/", "NoRoute"},
      {"GET", "/api/unknown", "NoRoute"},
      {"GET", "/api/devices/7/logs/more", "NoRoute"},
      {"GET", "/API/devices", "NoRoute"},      // matching is case-sensitive
      {"GET", "/api//devices", "NoRoute"},     // a parameter never matches an empty segment
      {"GET", "/api/devices//logs", "NoRoute"},
      {"OPTIONS", "/api/devices", "NoRoute"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    Request request = Make(c.method, c.path);
    const Response response = router.Serve(request);
    // Unmatched cases expect 200 too, because their NoRoute handler comes from Named, which
    // answers 200. The body is what separates a hit from a miss.
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, c.answer);
  }
}

// A path that misses by one trailing slash is redirected to the registered form, in either
// direction. Work done in middleware, such as the counting here, is therefore skipped for
// redirects.
TEST(RouterTest, TrailingSlashRedirectsBeforeAnyMiddleware) {
  Router router;
  int middleware_runs = 0;
  router.Use([&](Request& request, const Next& next) {
    ++middleware_runs;
    return next(request);
  });
  router.NoRoute(Named("NoRoute"));
  // With both methods registered the redirect codes can be compared: GET gets 301, POST gets 307,
  // which obliges the client to repeat method and body. After a 301 a client may turn the POST
  // into a GET.
  router.GET("/api/devices", Named("GetDevices"));
  router.POST("/api/devices", Named("CreateDevice"));
  // Registered with the slash, so here the redirect adds one: "/api/devices/7" goes to
  // "/api/devices/7/".
  router.GET("/api/devices/:id/", Named("WithSlash"));
  router.GET("/static/*filepath", Named("Static"));

  // In Location the path is encoded again, "a b" becoming "a%20b", while the raw query is appended
  // as it came. Encoding the query as well would turn its "a%20b" into "a%2520b".
  const struct {
    const char* method;
    const char* path;
    const char* query;
    int status;
    const char* location;
  } kCases[] = {
      {"GET", "/api/devices/", "", 301, "/api/devices"},
      {"POST", "/api/devices/", "", 307, "/api/devices"},
      {"GET", "/api/devices/", "limit=5&x=a%20b", 301, "/api/devices?limit=5&x=a%20b"},
      {"GET", "/api/devices/7", "", 301, "/api/devices/7/"},
      {"GET", "/static", "", 301, "/static/"},
      {"GET", "/api/devices/a b", "", 301, "/api/devices/a%20b/"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    Request request = Make(c.method, c.path, c.query);
    const Response response = router.Serve(request);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.Header("Location"), c.location);
    EXPECT_EQ(response.body, "");
  }
  EXPECT_EQ(middleware_runs, 0);

  // No redirect to a route of another method: PUT has no "/api/devices".
  Request put = Make("PUT", "/api/devices/");
  EXPECT_EQ(router.Serve(put).body, "NoRoute");
  EXPECT_EQ(middleware_runs, 1);
}

// Each middleware appends to one shared trace before passing on, so the vector records the order
// of the chain and where it stopped. It has to be cleared between requests, or older entries stay
// in front.
TEST(RouterTest, MiddlewareRunsGlobalThenGroupThenRouteAndCanStop) {
  Router router;
  std::vector<std::string> trace;
  auto Mark = [&trace](std::string name) -> Middleware {
    // name is copied since the middleware outlives the call to Mark; trace still refers to the
    // vector that the test reads.
    return [&trace, name](Request& request, const Next& next) {
      trace.push_back(name);
      return next(request);
    };
  };
  router.Use(Mark("log"));
  router.Use(Mark("cors"));
  router.NoRoute(Named("NoRoute"));
  const Middleware token = [&trace](Request& request, const Next& next) -> Response {
    trace.push_back("token");
    // Returning without calling next ends the chain, so the handler does not run.
    if (request.Header("Authorization").empty()) return JsonError(401, "Authorization header is required");
    request.user_id = 42;
    request.username = "alice";
    return next(request);
  };
  RouteGroup auth = router.Group("/api/auth");
  auth.POST("/login", Named("Login"));
  auth.DELETE("/users/:username", Named("DeleteUser"), {token});
  // This prefix also covers "/api/auth/login", yet login runs without token: middleware belongs to
  // the group a route was registered on, not to the paths under its prefix.
  RouteGroup api = router.Group("/api", {token});
  api.GET("/user/profile", [](const Request& request) {
    // Dereferencing user_id relies on token having set it earlier in the chain; on a group without
    // token it would be unset.
    return Text(200, request.username + " " + std::to_string(*request.user_id));
  });

  Request login = Make("POST", "/api/auth/login");
  EXPECT_EQ(router.Serve(login).body, "Login");
  EXPECT_EQ(trace, (std::vector<std::string>{"log", "cors"}));

  trace.clear();
  Request refused = Make("GET", "/api/user/profile");
  const Response refusal = router.Serve(refused);
  EXPECT_EQ(refusal.status, 401);
  EXPECT_EQ(refusal.body, R"({"error":"Authorization header is required"})");
  EXPECT_EQ(trace, (std::vector<std::string>{"log", "cors", "token"}));

  trace.clear();
  Request allowed = Make("GET", "/api/user/profile");
  // Stored in lower case while token asks for "Authorization", so the request passes only if
  // header lookup ignores case.
  allowed.headers.emplace_back("authorization", "Bearer x");
  EXPECT_EQ(router.Serve(allowed).body, "alice 42");

  trace.clear();
  Request deletion = Make("DELETE", "/api/auth/users/bob");
  EXPECT_EQ(router.Serve(deletion).status, 401);
  EXPECT_EQ(trace, (std::vector<std::string>{"log", "cors", "token"}));

  // Unmatched requests meet the global middleware only.
  trace.clear();
  Request unmatched = Make("GET", "/api/nothing");
  EXPECT_EQ(router.Serve(unmatched).body, "NoRoute");
  EXPECT_EQ(trace, (std::vector<std::string>{"log", "cors"}));
}

TEST(RouterTest, StagedResponseHeadersJoinEveryAnswer) {
  Router router;
  router.Use([](Request& request, const Next& next) {
    request.response_headers.emplace_back("X-Staged", "1");
    request.response_headers.emplace_back("Content-Type", "staged/type");
    return next(request);
  });
  router.GET("/json", [](const Request&) { return Json(200, "{}"); });
  Request request = Make("GET", "/json");
  const Response response = router.Serve(request);
  EXPECT_EQ(response.Header("X-Staged"), "1");
  EXPECT_EQ(response.Header("Content-Type"), kJsonContentType);  // the answer's own wins
  // Two means X-Staged and one Content-Type; adding the staged type as a duplicate would give
  // three.
  EXPECT_EQ(response.headers.size(), 2u);
}

TEST(RouterTest, WithoutNoRouteHandlerAnswers404) {
  Router router;
  Request request = Make("GET", "/missing");
  const Response response = router.Serve(request);
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.body, "404 page not found");
}

// A bad route ends the program at registration, before anything is served. EXPECT_DEATH runs its
// block in a child process, so the test goes on afterwards, and matches the text against the
// child's standard error.
TEST(RouterDeathTest, DuplicateRouteEndsTheProcess) {
  // Parameter names do not make routes distinct: ":id" and ":key" stand in the same place and
  // match the same paths.
  EXPECT_DEATH(
      {
        Router router;
        router.GET("/api/devices/:id", Named("a"));
        router.GET("/api/devices/:key", Named("b"));
      },
      "duplicate route: GET /api/devices/:key");
  // Prefix and route path are joined as they stand, so "/api/" plus "/devices" gives an empty
  // segment between the slashes.
  EXPECT_DEATH(
      {
        Router router;
        router.Group("/api/").GET("/devices", Named("a"));
      },
      "empty path segment: GET /api//devices");
}

}  // namespace
}  // namespace velmora::http

namespace velmora::http {
namespace {

TEST(RouterTest, TraitsFollowTheGroupARouteWasRegisteredOn) {
  Router router;
  auto api = router.Group("/api");
  // DeviceIO returns a marked group and leaves api as it was, so the GET route added to api
  // afterwards has default traits.
  auto device_io = api.DeviceIO();
  device_io.POST("/devices/:id/at", Named("at"));
  api.GET("/devices/:id", Named("device"));
  api.Uploads().POST("/user/avatar", Named("avatar"));
  // A nested group keeps the traits of the group it comes from.
  device_io.Group("/fpga").GET("/:id/health", Named("health"));

  EXPECT_EQ(router.Traits("POST", "/api/devices/7/at"), (RouteTraits{.device_io = true}));
  EXPECT_EQ(router.Traits("GET", "/api/devices/7"), RouteTraits{});
  EXPECT_EQ(router.Traits("POST", "/api/user/avatar"), (RouteTraits{.upload = true}));
  EXPECT_EQ(router.Traits("GET", "/api/fpga/3/health"), (RouteTraits{.device_io = true}));
  // The path is registered for POST, so as GET it matches nothing. A miss and a plain route both
  // give default traits, which therefore do not prove that a route exists.
  EXPECT_EQ(router.Traits("GET", "/api/devices/7/at"), RouteTraits{});
  EXPECT_EQ(router.Traits("POST", "/nowhere"), RouteTraits{});
  EXPECT_EQ(Serve(router, "POST", "/api/devices/7/at"), "at id=7");
}

TEST(RouterTest, ARouteResolvedOnceServesAsIfRoutedAgain) {
  Router router;
  router.GET("/api/devices", Named("list"));
  router.Group("/api").Uploads().POST("/files/*rest", Named("file"));
  router.NoRoute(Named("NoRoute"));

  // The resolution can be asked for its traits before a request exists, then handed to Serve,
  // which still supplies the path parameters, as "rest=a/b" shows.
  const Router::Resolved upload = router.Resolve("POST", "/api/files/a/b");
  EXPECT_EQ(upload.traits(), (RouteTraits{.upload = true}));
  Request request = Make("POST", "/api/files/a/b");
  EXPECT_EQ(router.Serve(request, upload).body, "file rest=a/b");

  Request unmatched = Make("GET", "/nowhere");
  EXPECT_EQ(router.Serve(unmatched, router.Resolve("GET", "/nowhere")).body, "NoRoute");
  // No route, yet one with the slash away: still redirected.
  Request slashed = Make("GET", "/api/devices/");
  EXPECT_EQ(router.Serve(slashed, router.Resolve("GET", "/api/devices/")).status, 301);
}

}  // namespace
}  // namespace velmora::http
