// Cross-origin headers for every reply, and preflight requests: OPTIONS on
// any path is answered 204 here, before any token check runs.
#pragma once

#include "internal/http/path_router.h"

namespace velmora::middleware {

// Global middleware; install it after the request log and the recovery.
http::Middleware Cors();

}  // namespace velmora::middleware
