/*
 * Logs in to fake boards through a cookie manager and checks both what is sent and what is
 * remembered. A test sets up a board's replies, calls LoginDevice with the board's address, then
 * reads the session back through GetSession under that same address. Login times come from a clock
 * that moves only when a test changes it, so they can be compared exactly. Rejected, refused,
 * hanging and malformed targets must each give a fixed error text and leave no session behind.
 */
#include "internal/service/devicecomm/cookie_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/fakes/fake_board.h"

namespace velmora::service {
namespace {

using std::chrono::milliseconds;
using test::FakeBoard;
using test::FakeMode;
using test::FakeReply;
using test::FakeRequest;
using ::testing::HasSubstr;
using ::testing::Not;

class FixedClock final : public platform::Clock {
 public:
  // Public and writable, so a test can move the time between two logins.
  platform::Time now = platform::Time::FromUnix(1714550703, 0, 8 * 3600);
  platform::Time Now() const override { return now; }
};

TEST(CookieManagerTest, LoginPostsTheBrowserFormAndKeepsTheCookies) {
  FakeBoard board;
  board.SetLogin("ad min", "p&ss", "sid=42; Path=/; HttpOnly");
  const FixedClock clock;
  CookieManager cookies(clock);
  ASSERT_TRUE(cookies.LoginDevice(board.ip(), "ad min", "p&ss"));

  const FakeRequest request = board.Requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/login");
  EXPECT_EQ(request.Header("Host"), board.ip());
  // The fields are in key order and form-encoded: the & in "p&ss" becomes %26 so that it does not
  // split the pair, and the space in "ad min" becomes +.
  EXPECT_EQ(request.body, "password=p%26ss&submit=Login&username=ad+min");
  const struct {
    std::string_view name;
    std::string_view value;
  } kHeaders[] = {
      {"Content-Type", "application/x-www-form-urlencoded"},
      {"User-Agent", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36"},
      {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"},
      {"Accept-Language", "en-US,en;q=0.5"},
      {"Accept-Encoding", "gzip, deflate"},
      {"Connection", "keep-alive"},
      {"Upgrade-Insecure-Requests", "1"},
  };
  for (const auto& header : kHeaders) {
    SCOPED_TRACE(header.name);
    EXPECT_EQ(request.Header(header.name), header.value);
  }

  const auto session = cookies.GetSession(board.ip());
  ASSERT_TRUE(session);
  EXPECT_EQ(session->ip, board.ip());
  // The whole Set-Cookie value is kept, Path and HttpOnly included, not just sid=42.
  EXPECT_EQ(session->cookies, std::vector<std::string>{"sid=42; Path=/; HttpOnly"});
  EXPECT_EQ(session->last_login, clock.now);
  EXPECT_TRUE(session->session_valid);
}

TEST(CookieManagerTest, SessionsArePerDeviceAndPerInstance) {
  FakeBoard first;
  FakeBoard second;
  first.SetLogin("u", "p", "sid=first");
  second.SetLogin("u", "p", "sid=second");
  FixedClock clock;
  CookieManager cookies(clock);
  CookieManager other(clock);
  ASSERT_TRUE(cookies.LoginDevice(first.ip(), "u", "p"));
  ASSERT_TRUE(cookies.LoginDevice(second.ip(), "u", "p"));
  EXPECT_EQ(cookies.GetSession(first.ip())->cookies, std::vector<std::string>{"sid=first"});
  EXPECT_EQ(cookies.GetSession(second.ip())->cookies, std::vector<std::string>{"sid=second"});
  // The second manager used the same clock but made no login, so a session found here would mean
  // that instances share state.
  EXPECT_FALSE(other.GetSession(first.ip()));

  // A later login replaces the earlier session.
  first.SetLogin("u", "p", "sid=renewed");
  // Moving the clock tells the two logins apart: last_login can equal the new time only if the
  // second login replaced the stored one.
  clock.now = clock.now.Add(std::chrono::minutes(5));
  ASSERT_TRUE(cookies.LoginDevice(first.ip(), "u", "p"));
  EXPECT_EQ(cookies.GetSession(first.ip())->cookies, std::vector<std::string>{"sid=renewed"});
  EXPECT_EQ(cookies.GetSession(first.ip())->last_login, clock.now);
}

TEST(CookieManagerTest, RedirectToAPageThatAnswers200IsALogin) {
  FakeBoard board;
  board.AddRoute("POST", "/login", [](const FakeRequest&) {
    return FakeReply{.status = 302, .headers = {{"Location", "/index.html"}}};
  });
  // Only the page behind the redirect sets a cookie, so s=1 in the session shows that the 302 was
  // followed with a GET and the cookies came from the final reply.
  board.AddRoute("GET", "/index.html", [](const FakeRequest&) {
    return FakeReply{.status = 200, .body = "home", .headers = {{"Set-Cookie", "s=1"}}};
  });
  const FixedClock clock;
  CookieManager cookies(clock);
  ASSERT_TRUE(cookies.LoginDevice(board.ip(), "u", "p"));
  EXPECT_EQ(cookies.GetSession(board.ip())->cookies, std::vector<std::string>{"s=1"});
}

TEST(CookieManagerTest, FailuresCarryTheirTextsAndLeaveNoSession) {
  FakeBoard refusing({}, {.mode = FakeMode::kRefuse});
  FakeBoard hanging({}, {.mode = FakeMode::kHang});
  FakeBoard board;
  board.SetLogin("admin", "right", "sid=1");
  const FixedClock clock;
  // The short time-out bounds the hanging case and is the figure quoted in its error text.
  CookieManager cookies(clock, {.timeout = milliseconds(300)});
  const struct {
    std::string ip;
    std::string error;
  } kCases[] = {
      {board.ip(), "login failed with status 401: invalid username or password"},
      {refusing.ip(), "failed to send login request: POST http://" + refusing.ip() +
                          "/login: connection refused"},
      {hanging.ip(), "failed to send login request: POST http://" + hanging.ip() +
                         "/login: timeout after 300 ms"},
      {board.ip() + "/x", "failed to create login request: invalid device IP address \"" +
                              board.ip() + "/x\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.error);
    auto login = cookies.LoginDevice(c.ip, "admin", "wrong-secret");
    ASSERT_FALSE(login);
    EXPECT_EQ(login.error().message, c.error);
    // An error text can travel into logs and replies, so the password must not appear in it.
    EXPECT_THAT(login.error().message, Not(HasSubstr("wrong-secret")));
    EXPECT_FALSE(cookies.GetSession(c.ip));
  }
  EXPECT_EQ(board.RequestCount(), 1u);  // the malformed address never reached it
}

}  // namespace
}  // namespace velmora::service
