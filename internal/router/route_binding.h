// Turning a handler's route operation into a route handler.
#pragma once

#include "internal/http/path_router.h"

namespace velmora::router {

// `handler` must outlive the router that holds the result.
template <class H>
http::Handler Bind(http::Response (H::*operation)(const http::Request&) const, const H& handler) {
  return [operation, &handler](const http::Request& request) { return (handler.*operation)(request); };
}

}  // namespace velmora::router
