/*
 * Runs the CORS middleware inside a router with recovery, a token-checked group and an index
 * fallback. Requests go in through Serve, and the tests compare the headers on the way out and
 * count how often the token check was reached. That count shows whether a preflight was answered
 * before the group's own middleware.
 */
#include "internal/middleware/cors.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "internal/http/request_log.h"

namespace velmora::middleware {
namespace {

// Values are compared as whole strings, so the order and spacing within the lists count as well.
void ExpectCorsHeaders(const http::Response& response) {
  EXPECT_EQ(response.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(response.Header("Access-Control-Allow-Credentials"), "true");
  EXPECT_EQ(response.Header("Access-Control-Allow-Headers"),
            "Content-Type, Authorization, X-Requested-With");
  EXPECT_EQ(response.Header("Access-Control-Allow-Methods"), "GET, POST, PUT, DELETE, OPTIONS");
}

// The global chain as the route table installs it, a token-checked group and
// the index page for unmatched requests.
class CorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    router_.Use(http::Recovery());
    router_.Use(Cors());
    router_.NoRoute([](const http::Request&) { return http::Html(200, "index"); });
    const http::Middleware token = [this](http::Request& request, const http::Next& next) {
      // Counted before the header is looked at, so refused requests are included. Any non-empty
      // Authorization value passes.
      ++token_checks_;
      if (request.Header("Authorization").empty()) {
        return http::JsonError(401, "Authorization header is required");
      }
      return next(request);
    };
    http::RouteGroup api = router_.Group("/api", {token});
    api.GET("/devices", [](const http::Request&) { return http::Json(200, "[]"); });
    // The return type is spelled out because a body that just throws would be deduced as void.
    api.GET("/boom", [](const http::Request&) -> http::Response {
      throw std::runtime_error("boom");
    });
  }

  http::Response Serve(std::string method, std::string path, bool with_token = false) {
    http::Request request;
    request.method = std::move(method);
    request.path = std::move(path);
    if (with_token) request.headers.emplace_back("Authorization", "Bearer t");
    return router_.Serve(request);
  }

  http::Router router_;
  int token_checks_ = 0;
};

TEST_F(CorsTest, OptionsOnAnyPathIsAnswered204BeforeTheTokenCheck) {
  // No OPTIONS route is registered for any of these, and two of the paths lie under the guarded
  // group. A 204 instead of the index page shows that the middleware answered.
  for (const char* path : {"/api/devices", "/api/devices/7/at", "/", "/nothing/here"}) {
    SCOPED_TRACE(path);
    const http::Response response = Serve("OPTIONS", path);
    EXPECT_EQ(response.status, 204);
    EXPECT_EQ(response.body, "");
    ExpectCorsHeaders(response);
  }
  EXPECT_EQ(token_checks_, 0);
}

TEST_F(CorsTest, EveryOtherAnswerCarriesTheHeaders) {
  const struct {
    const char* method;
    const char* path;
    bool with_token;
    int status;
  } kCases[] = {
      {"GET", "/api/devices", true, 200},
      {"GET", "/api/devices", false, 401},  // refused by the token check
      {"GET", "/api/unknown", false, 200},  // the index page
      {"DELETE", "/api/devices", true, 200},
      {"GET", "/api/boom", true, 500},      // a recovered failure
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    ::testing::internal::CaptureStderr();
    // Stderr is captured around the call and discarded, which keeps anything logged for the thrown
    // error out of the test output.
    const http::Response response = Serve(c.method, c.path, c.with_token);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(response.status, c.status);
    ExpectCorsHeaders(response);
  }
}

TEST_F(CorsTest, OnlyTheExactMethodNameIsAPreflight) {
  // No route has this method in lower case, so the request ends at the fallback, not at the 204.
  const http::Response response = Serve("options", "/api/devices");
  EXPECT_EQ(response.status, 200);  // an unknown method: the index page
  EXPECT_EQ(response.body, "index");
}

}  // namespace
}  // namespace velmora::middleware
