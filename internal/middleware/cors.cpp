#include "internal/middleware/cors.h"

namespace velmora::middleware {

http::Middleware Cors() {
  return [](http::Request& request, const http::Next& next) {
    // Staged on the request, so that every answer after this point carries
    // them: a refused token, an unmatched path, a recovered failure.
    request.response_headers.emplace_back("Access-Control-Allow-Origin", "*");
    request.response_headers.emplace_back("Access-Control-Allow-Credentials", "true");
    request.response_headers.emplace_back("Access-Control-Allow-Headers",
                                          "Content-Type, Authorization, X-Requested-With");
    request.response_headers.emplace_back("Access-Control-Allow-Methods",
                                          "GET, POST, PUT, DELETE, OPTIONS");
    if (request.method == "OPTIONS") return http::Empty(204);
    return next(request);
  };
}

}  // namespace velmora::middleware
