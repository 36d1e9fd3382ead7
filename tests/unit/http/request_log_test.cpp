/*
 * Checks the texts that request logging produces and the middleware that writes them. The
 * formatting functions are called directly with fixed values; the last test runs logger and
 * recovery together in a router and captures the standard streams.
 */
#include "internal/http/request_log.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace velmora::http {
namespace {

using namespace std::chrono_literals;

// Below a minute one unit is used, with a fraction but no trailing zeros: 2'250'000 ns is 2.25ms.
// From a minute on whole units are strung together, so 3690 s becomes 1h1m30s.
TEST(RequestLogTest, DurationTexts) {
  const struct {
    std::chrono::nanoseconds in;
    const char* out;
  } kCases[] = {
      {0ns, "0s"},
      {350ns, "350ns"},
      {1500ns, "1.5µs"},
      {1000ns, "1µs"},
      {2'250'000ns, "2.25ms"},
      {1'234'567ns, "1.234567ms"},
      {1'200'000'000ns, "1.2s"},
      {61s, "1m1s"},
      {3600s + 90s, "1h1m30s"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(DurationText(c.in), c.out);
  }
}

TEST(RequestLogTest, LineHoldsTimeStatusTakenClientMethodAndPathWithQuery) {
  Request request;
  request.method = "GET";
  request.path = "/api/devices";
  request.raw_query = "limit=5";
  request.client_address = "127.0.0.1";
  const std::string line = RequestLogLine(request, 200, 1500ns);
  // "[HTTP] 2006/01/02 - 15:04:05 | ..." with the local time.
  ASSERT_GT(line.size(), 28u);
  EXPECT_TRUE(line.starts_with("[HTTP] ")) << line;
  // The prefix fills offsets 0 to 6, so the date's slashes fall on 11 and 14, " - " on 17 to 19,
  // and the time ends at 27. These separators stay put while the clock varies.
  EXPECT_EQ(line.substr(11, 1) + line.substr(14, 1) + line.substr(17, 3), "// - ") << line;
  EXPECT_EQ(line.substr(28),
            " | 200 |        1.5\u00b5s |       127.0.0.1 | GET     \"/api/devices?limit=5\"")
      << line;
}

TEST(RequestLogTest, RecoveryMasksTheAuthorizationHeader) {
  Request request;
  request.method = "POST";
  request.path = "/api/devices";
  request.headers = {{"Host", "localhost"}, {"authorization", "Bearer secret-token"}};
  const std::string entry = RecoveryLogEntry(request, "boom");
  // Masking ignores the case of the header name and keeps its spelling; other headers pass
  // unchanged.
  EXPECT_EQ(entry,
            "[Recovery] panic recovered: boom\n"
            "POST /api/devices HTTP/1.1\n"
            "Host: localhost\n"
            "authorization: ***masked***\n");
}

TEST(RequestLogTest, RecoveryAnswers500WithEmptyBody) {
  Router router;
  router.Use(RequestLogger());
  // Added after the logger, so it runs inside it: the exception becomes a 500 response before the
  // logger sees the outcome.
  router.Use(Recovery());
  router.GET("/boom", [](const Request&) -> Response { throw std::runtime_error("boom"); });
  router.GET("/fine", [](const Request&) { return Text(200, "fine"); });

  Request boom;
  boom.method = "GET";
  boom.path = "/boom";
  ::testing::internal::CaptureStderr();
  const Response failed = router.Serve(boom);
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "");
  EXPECT_NE(logged.find("[Recovery] panic recovered: boom"), std::string::npos) << logged;

  Request fine;
  fine.method = "GET";
  fine.path = "/fine";
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(router.Serve(fine).body, "fine");
  const std::string line = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(line.find("| 200 |"), std::string::npos) << line;
  EXPECT_NE(line.find("\"/fine\""), std::string::npos) << line;
}

}  // namespace
}  // namespace velmora::http
