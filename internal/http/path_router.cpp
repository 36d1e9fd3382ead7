/*
 * Registration builds a tree of path segments for each method, and serving walks it to pick a
 * handler and its parameter values. Groups hold only a prefix, middleware and traits, and hand
 * finished patterns to AddRoute, which stores each route at the node where its pattern ends.
 * Resolve runs Match and keeps the route pointer with the captured values. Serve then either
 * redirects or fills the path parameters and runs the global chain around the route's own. Serving
 * takes no lock, so registration must be finished before requests are served.
 */
#include "internal/http/path_router.h"

#include <cstdlib>
#include <span>
#include <utility>

#include "internal/platform/log.h"

namespace velmora::http {

// Built once by AddRoute and only read afterwards. It is held by pointer, so its address stays the
// same while the trees grow.
struct Router::Route {
  std::vector<std::string> param_names;  // one per ":name" or "*name" segment, in order
  std::vector<Middleware> middleware;    // the group's, then the route's own
  Handler handler;
  RouteTraits traits;
};

// The position reached after some number of segments. One node can hold all four members at once;
// MatchNode decides their order.
struct Router::Node {
  std::vector<std::pair<std::string, std::unique_ptr<Node>>> fixed;
  std::unique_ptr<Node> param;
  std::unique_ptr<Route> catch_all;  // a catch-all ends the pattern
  std::unique_ptr<Route> route;      // the route whose pattern ends here
};

struct Router::MethodTree {
  std::string method;
  std::unique_ptr<Node> root;
};

namespace {

// The text is a view into the split path, which must outlive it.
struct PathSegment {
  std::string_view text;
  std::size_t offset;  // where it starts in the path
};

// "/a/b/" gives "a", "b", "": the segments after the leading slash.
std::vector<PathSegment> SplitPath(std::string_view path) {
  // The result is never empty: "/" gives one empty segment. "/a/b" gives "a" at offset 1 and "b"
  // at offset 3.
  std::vector<PathSegment> segments;
  std::size_t start = path.starts_with('/') ? 1 : 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      segments.push_back({path.substr(start), start});
      return segments;
    }
    segments.push_back({path.substr(start, slash - start), start});
    start = slash + 1;
  }
}

// Never returns, so the checks in AddRoute need no error path after calling it.
[[noreturn]] void RouteSetupFailure(std::string_view what, std::string_view method,
                                    std::string_view path) {
  platform::LogLine(text::Format("router: %s: %s %s", what, method, path));
  std::abort();
}

// Runs the first middleware with a `next` that runs the rest, down to `last`. `next` refers to
// `last` and lives in this call's frame, so a middleware may call it only before returning and
// must not keep it.
Response RunChain(std::span<const Middleware> chain, Request& request, const Next& last) {
  if (chain.empty()) return last(request);
  const Next next = [chain, &last](Request& inner) { return RunChain(chain.subspan(1), inner, last); };
  return chain.front()(request, next);
}

// Percent-encodes what cannot stand in a path of a Location header.
std::string EscapePath(std::string_view path) {
  static constexpr std::string_view kKept = "-_.~$&+,/:;=@";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : path) {
    // Plain char may be negative, and shifting it would index outside kHex. As unsigned, byte 0xC3
    // gives "%C3".
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        kKept.find(c) != std::string_view::npos) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    }
  }
  return out;
}

Response NotFoundText(const Request&) { return Text(404, "404 page not found"); }

}  // namespace

RouteGroup RouteGroup::Group(std::string_view prefix, std::vector<Middleware> middleware) const {
  // A copy, so a later Use on this group does not reach the nested one, nor the other way round.
  std::vector<Middleware> chain = middleware_;
  for (auto& item : middleware) chain.push_back(std::move(item));
  return RouteGroup(*router_, prefix_ + std::string(prefix), std::move(chain), traits_);
}

void RouteGroup::Use(Middleware middleware) { middleware_.push_back(std::move(middleware)); }

RouteGroup RouteGroup::DeviceIO() const {
  // Works on a copy and leaves this group as it was. Marks add up: a group from
  // DeviceIO().Uploads() carries both.
  RouteGroup group = *this;
  group.traits_.device_io = true;
  return group;
}

RouteGroup RouteGroup::Uploads() const {
  RouteGroup group = *this;
  group.traits_.upload = true;
  return group;
}

void RouteGroup::Handle(std::string_view method, std::string_view path, Handler handler,
                        std::vector<Middleware> route_middleware) {
  // The route gets the chain as it stands now, which is why a later Use on the group affects only
  // later routes.
  std::vector<Middleware> chain = middleware_;
  for (auto& item : route_middleware) chain.push_back(std::move(item));
  router_->AddRoute(method, prefix_ + std::string(path), std::move(handler), std::move(chain),
                    traits_);
}

// A default handler is set from the start because Serve calls no_route_ without checking it.
Router::Router() : no_route_(NotFoundText) {}
// Defined here because the node types that the trees own are complete only in this file.
Router::~Router() = default;

// Serve reads this list for each request, so unlike a group's middleware it also covers routes
// registered earlier.
void Router::Use(Middleware middleware) { global_.push_back(std::move(middleware)); }

RouteGroup Router::Group(std::string_view prefix, std::vector<Middleware> middleware) {
  return RouteGroup(*this, std::string(prefix), std::move(middleware));
}

void Router::Handle(std::string_view method, std::string_view path, Handler handler,
                    std::vector<Middleware> route_middleware) {
  AddRoute(method, path, std::move(handler), std::move(route_middleware));
}

void Router::NoRoute(Handler handler) { no_route_ = std::move(handler); }

void Router::AddRoute(std::string_view method, std::string_view path, Handler handler,
                      std::vector<Middleware> middleware, RouteTraits traits) {
  if (!path.starts_with('/')) RouteSetupFailure("path must start with /", method, path);
  MethodTree* tree = nullptr;
  for (auto& candidate : trees_) {
    if (candidate.method == method) tree = &candidate;
  }
  if (tree == nullptr) {
    // Adding a tree may move the others, so the pointer is taken after the insertion.
    trees_.push_back({std::string(method), std::make_unique<Node>()});
    tree = &trees_.back();
  }

  auto route = std::make_unique<Route>();
  route->middleware = std::move(middleware);
  route->handler = std::move(handler);
  route->traits = traits;
  Node* node = tree->root.get();
  const std::vector<PathSegment> segments = SplitPath(path);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const std::string_view segment = segments[i].text;
    // Only a final slash makes an empty segment: "//" is a slip in a prefix.
    if (segment.empty() && i + 1 != segments.size()) {
      RouteSetupFailure("empty path segment", method, path);
    }
    if (segment.starts_with('*')) {
      if (i + 1 != segments.size()) RouteSetupFailure("catch-all must end the path", method, path);
      if (segment.size() == 1) RouteSetupFailure("catch-all needs a name", method, path);
      if (node->catch_all) RouteSetupFailure("duplicate route", method, path);
      // The name is stored without its "*". The value captured by MatchNode pairs with it by
      // position.
      route->param_names.emplace_back(segment.substr(1));
      node->catch_all = std::move(route);
      return;
    }
    if (segment.starts_with(':')) {
      if (segment.size() == 1) RouteSetupFailure("parameter needs a name", method, path);
      route->param_names.emplace_back(segment.substr(1));
      // All parameters at one place share a node whatever their names: "/a/:id/x" and "/a/:key/y"
      // can coexist, each route keeping its own names, while "/a/:id" and "/a/:key" are
      // duplicates.
      if (!node->param) node->param = std::make_unique<Node>();
      node = node->param.get();
      continue;
    }
    Node* child = nullptr;
    for (auto& [text, next] : node->fixed) {
      if (text == segment) child = next.get();
    }
    if (child == nullptr) {
      node->fixed.emplace_back(std::string(segment), std::make_unique<Node>());
      child = node->fixed.back().second.get();
    }
    node = child;
  }
  if (node->route) RouteSetupFailure("duplicate route", method, path);
  node->route = std::move(route);
}

namespace {

// Depth-first with fixed segments tried before the parameter and the
// catch-all, so a fixed segment wins and a dead end falls back to the others.
template <class NodeT, class RouteT>
const RouteT* MatchNode(const NodeT& node, std::string_view path, std::span<const PathSegment> rest,
                        std::vector<std::string>* values) {
  // All segments are used up. The node may be a mere step towards longer patterns, and then its
  // route is null and the caller tries its next choice.
  if (rest.empty()) return node.route.get();
  const std::string_view segment = rest.front().text;
  for (const auto& [text, child] : node.fixed) {
    if (text != segment) continue;
    if (const RouteT* found = MatchNode<NodeT, RouteT>(*child, path, rest.subspan(1), values)) {
      return found;
    }
  }
  // An empty segment is no parameter value, so "/a/" does not match "/a/:id".
  if (node.param && !segment.empty()) {
    values->emplace_back(segment);
    if (const RouteT* found = MatchNode<NodeT, RouteT>(*node.param, path, rest.subspan(1), values)) {
      return found;
    }
    // Undoes the capture of a failed branch. On a null result `values` is as the caller passed it,
    // which keeps values and names paired.
    values->pop_back();
  }
  if (node.catch_all) {
    values->emplace_back(path.substr(rest.front().offset));
    return node.catch_all.get();
  }
  return nullptr;
}

}  // namespace

const Router::Route* Router::Match(std::string_view method, std::string_view path,
                                   std::vector<std::string>* values) const {
  // Methods are compared exactly, so a GET route does not answer HEAD. AddRoute keeps one tree per
  // method, so the first hit settles the search.
  for (const auto& tree : trees_) {
    if (tree.method != method) continue;
    const std::vector<PathSegment> segments = SplitPath(path);
    // Node and Route are private to Router, so the free function receives them as template
    // arguments.
    return MatchNode<Node, Route>(*tree.root, path, segments, values);
  }
  return nullptr;
}

Router::Resolved Router::Resolve(std::string_view method, std::string_view path) const {
  Resolved resolved;
  // The values are copied out of the path, so the result does not depend on `path` afterwards. The
  // route pointer does depend on the router, which must outlive it.
  resolved.route_ = Match(method, path, &resolved.values_);
  if (resolved.route_ != nullptr) resolved.traits_ = resolved.route_->traits;
  return resolved;
}

RouteTraits Router::Traits(std::string_view method, std::string_view path) const {
  return Resolve(method, path).traits();
}

Response Router::Serve(Request& request) const {
  return Serve(request, Resolve(request.method, request.path));
}

Response Router::Serve(Request& request, Resolved resolved) const {
  const Route* route = resolved.route_;
  std::vector<std::string>& values = resolved.values_;

  if (route == nullptr && request.path != "/" && request.method != "CONNECT") {
    std::string toggled = request.path;
    if (toggled.ends_with('/')) {
      toggled.pop_back();
    } else {
      toggled.push_back('/');
    }
    std::vector<std::string> ignored;
    // Only whether a route exists matters here; the captured values are dropped, as the client's
    // next request is resolved anew.
    if (Match(request.method, toggled, &ignored) != nullptr) {
      // 307 makes the client repeat the same method and body, which 301 does not guarantee.
      Response redirect = Empty(request.method == "GET" ? 301 : 307);
      std::string location = EscapePath(toggled);
      // The raw query was never decoded, so it is appended without escaping.
      if (!request.raw_query.empty()) location += "?" + request.raw_query;
      redirect.SetHeader("Location", location);
      return redirect;
    }
  }

  Next last;
  if (route != nullptr) {
    request.path_params.clear();
    // The matched route has one name per captured value, in the same order, so one index serves
    // both. This happens before the chain runs, so global middleware can read the parameters too.
    for (std::size_t i = 0; i < values.size(); ++i) {
      request.path_params.emplace_back(route->param_names[i], std::move(values[i]));
    }
    last = [route](Request& inner) {
      return RunChain(route->middleware, inner,
                      [route](Request& final_request) { return route->handler(final_request); });
    };
  } else {
    last = [this](Request& inner) { return no_route_(inner); };
  }
  Response response = RunChain(global_, request, last);
  // Reached only when the chain returns. If it throws, the caller has to merge the staged headers
  // into its own answer.
  MergeResponseHeaders(request, response);
  return response;
}

void MergeResponseHeaders(const Request& request, Response& response) {
  HeaderList merged;
  for (const auto& [name, value] : request.response_headers) {
    // Names are checked only against the response, so several staged headers of one name are all
    // kept. The check must come before the response's headers are moved below.
    if (!response.HasHeader(name)) merged.emplace_back(name, value);
  }
  if (merged.empty()) return;
  for (auto& header : response.headers) merged.push_back(std::move(header));
  response.headers = std::move(merged);
}

}  // namespace velmora::http
