// The path router: a segment tree per method. A fixed segment wins over a
// parameter (":id") at the same place whatever the registration order, and a
// catch-all ("*path") takes the rest of the path. Global middleware runs for
// every request, matched or not; group middleware only for the group's routes.
// A path that matches a route only with a trailing slash added or removed is
// redirected before any middleware runs (301 for GET, 307 otherwise).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/http/message.h"

namespace velmora::http {

using Handler = std::function<Response(const Request&)>;
// The rest of the chain after a middleware.
using Next = std::function<Response(Request&)>;
// Runs around the rest of the chain: calls `next(request)` to go on, or
// answers by itself to stop there.
using Middleware = std::function<Response(Request&, const Next& next)>;

class Router;

// GET(path, handler) and its like for every method: Handle of the registrar
// (Router or RouteGroup) with the method named.
template <class Registrar>
class MethodRoutes {
 public:
  void GET(std::string_view path, Handler handler, std::vector<Middleware> route_middleware = {}) {
    Self().Handle("GET", path, std::move(handler), std::move(route_middleware));
  }
  void HEAD(std::string_view path, Handler handler, std::vector<Middleware> route_middleware = {}) {
    Self().Handle("HEAD", path, std::move(handler), std::move(route_middleware));
  }
  void POST(std::string_view path, Handler handler, std::vector<Middleware> route_middleware = {}) {
    Self().Handle("POST", path, std::move(handler), std::move(route_middleware));
  }
  void PUT(std::string_view path, Handler handler, std::vector<Middleware> route_middleware = {}) {
    Self().Handle("PUT", path, std::move(handler), std::move(route_middleware));
  }
  void PATCH(std::string_view path, Handler handler, std::vector<Middleware> route_middleware = {}) {
    Self().Handle("PATCH", path, std::move(handler), std::move(route_middleware));
  }
  void DELETE(std::string_view path, Handler handler,
              std::vector<Middleware> route_middleware = {}) {
    Self().Handle("DELETE", path, std::move(handler), std::move(route_middleware));
  }

 private:
  Registrar& Self() { return static_cast<Registrar&>(*this); }
};

// How a route is served beyond its handler. Set per group (see
// RouteGroup::DeviceIO and RouteGroup::Uploads), so marking a route is a
// one-word change where it is registered:
//   auto device_io = api.DeviceIO();
//   device_io.POST("/devices/:id/at", ...);   // instead of api.POST(...)
struct RouteTraits {
  // The handler exchanges with a device (AT commands, configuration pushes,
  // FPGA and health services, status checks) and may wait on it for long:
  // it runs on the device worker pool, so devices that never answer cannot
  // delay a route that does not talk to one. Every new route that reaches a
  // device belongs here.
  bool device_io = false;
  // The route takes multipart uploads: its body may reach the upload cap
  // instead of the smaller cap every other route has.
  bool upload = false;

  friend bool operator==(const RouteTraits&, const RouteTraits&) = default;
};

// Routes under a common prefix sharing a middleware chain. A value that
// registers into its router; the router must outlive it.
class RouteGroup : public MethodRoutes<RouteGroup> {
 public:
  // A nested group: this group's prefix and middleware, then the new ones.
  RouteGroup Group(std::string_view prefix, std::vector<Middleware> middleware = {}) const;
  // Adds middleware for the routes registered on this group afterwards.
  void Use(Middleware middleware);
  // The same group whose routes run on the device worker pool.
  RouteGroup DeviceIO() const;
  // The same group whose routes take bodies up to the upload cap.
  RouteGroup Uploads() const;

  // `path` is relative to the group's prefix. `route_middleware` runs after
  // the group's, for this route alone.
  void Handle(std::string_view method, std::string_view path, Handler handler,
              std::vector<Middleware> route_middleware = {});

 private:
  friend class Router;
  RouteGroup(Router& router, std::string prefix, std::vector<Middleware> middleware,
             RouteTraits traits = {})
      : router_(&router),
        prefix_(std::move(prefix)),
        middleware_(std::move(middleware)),
        traits_(traits) {}

  Router* router_;
  std::string prefix_;
  std::vector<Middleware> middleware_;
  RouteTraits traits_;
};

class Router : public MethodRoutes<Router> {
  struct Route;

 public:
  Router();
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Global middleware, run in the order added, for every request that is not
  // redirected (also unmatched ones).
  void Use(Middleware middleware);
  RouteGroup Group(std::string_view prefix, std::vector<Middleware> middleware = {});

  // Paths start with "/"; segments are fixed text, ":name" (one non-empty
  // segment) or a final "*name" (the rest of the path, possibly empty). A
  // duplicate route or a malformed pattern is a programming error and ends the
  // process with a message.
  void Handle(std::string_view method, std::string_view path, Handler handler,
              std::vector<Middleware> route_middleware = {});

  // Answers every request that no route matches, also a known path with a
  // method it does not have. Without one: 404 "404 page not found".
  void NoRoute(Handler handler);

  // The route a method and decoded path select, with its parameter values;
  // found once, before the request is read on, and then served with it.
  class Resolved {
   public:
    Resolved() = default;
    // The route's traits; the defaults when no route matched.
    const RouteTraits& traits() const { return traits_; }

   private:
    friend class Router;
    const Route* route_ = nullptr;
    std::vector<std::string> values_;
    RouteTraits traits_;
  };

  // Safe to call from many threads once set up, as the three below.
  Resolved Resolve(std::string_view method, std::string_view path) const;

  // The traits of the route that a method and decoded path select; the
  // defaults when none does.
  RouteTraits Traits(std::string_view method, std::string_view path) const;

  // Routes `request` (its decoded path and method) and runs the chain. Fills
  // `request.path_params`.
  Response Serve(Request& request) const;
  // The same with the route already resolved for the request's method and path.
  Response Serve(Request& request, Resolved resolved) const;

 private:
  friend class RouteGroup;
  struct Node;
  struct MethodTree;

  void AddRoute(std::string_view method, std::string_view path, Handler handler,
                std::vector<Middleware> middleware, RouteTraits traits = {});
  const Route* Match(std::string_view method, std::string_view path,
                     std::vector<std::string>* values) const;

  std::vector<MethodTree> trees_;
  std::vector<Middleware> global_;
  Handler no_route_;
};

// Adds the headers that middleware staged on `request` to `response`, before
// its own, except those it sets itself. Serve does this; the server adapter
// calls it for an answer made outside Serve.
void MergeResponseHeaders(const Request& request, Response& response);

}  // namespace velmora::http
