// Device answers past their bounds: every AT transport and the web login
// stop reading there and fail with one clear text, and nothing waits for
// the rest of a reply that never ends.
#include "internal/service/devicecomm/reply_limit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "internal/platform/log.h"
#include "internal/service/devicecomm/at_transport.h"
#include "internal/service/devicecomm/cookie_manager.h"
#include "internal/platform/time.h"
#include "tests/fakes/fake_board.h"

namespace velmora::service::reply_limit_test {
namespace {

using std::chrono::milliseconds;
using test::FakeBoard;
using test::FakeMode;
using test::FakeReply;
using test::FakeRequest;
using test::FakeStream;
using ::testing::HasSubstr;

constexpr std::string_view kTooLarge = "device reply too large: more than 1048576 bytes";
// Long enough for a loaded machine to read a few MiB; an endless reply that
// were read whole would still be running at its end.
constexpr milliseconds kTimeout(20000);

ATCommandRequest Command(std::string text) { return {.command = std::move(text), .timeout = kTimeout}; }

// An answer whose body never ends: `start`, then "x" until the client goes.
FakeReply Endless(std::string head, std::string start = {}) {
  return {.raw = std::move(head) + std::move(start), .stream = FakeStream{.text = "x"}};
}

const std::string kPlain = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n";

struct Transport {
  std::string_view board_type;
  std::string_view path;
  std::string body_start;  // what the board writes before the endless part
  std::string error_context;  // before kTooLarge; IP for the board's address
};

const Transport kTransports[] = {
    {"board_2.0_mesh", "/atservice.fcgi", R"({"retcode":1,"msg":")", ""},
    {"board_1.0_mesh", "/boafrm/formAtcmdProcess", "^DGMR: ", ""},
    {"board_1.0_star", "/boafrm/formAtcmdProcess", "^DGMR: ",
     "failed to send AT command via raw TCP: failed to read response body: "},
};

TEST(DeviceReplyLimitTest, AnEndlessReplyFailsEveryTransportAtTheBound) {
  for (const Transport& t : kTransports) {
    SCOPED_TRACE(t.board_type);
    FakeBoard board;
    board.AddRoute("POST", std::string(t.path),
                   [&](const FakeRequest&) { return Endless(kPlain, t.body_start); });
    auto reply = SendHTTPRequestToDevice(board.ip(), t.board_type, Command("AT^DGMR?"));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message, t.error_context + std::string(kTooLarge));
    EXPECT_EQ(reply.error().code, ErrorCode::kTooLarge);
    // The board is free for the next command at once.
    board.AddRoute("POST", std::string(t.path), [&](const FakeRequest& request) {
      const std::string text = "^DGMR: V1\r\nOK";
      if (request.path == "/atservice.fcgi") {
        return FakeReply{.body = R"({"retcode":1,"msg":"^DGMR: V1\r\nOK"})"};
      }
      return FakeReply{.body = text};
    });
    auto next = SendHTTPRequestToDevice(board.ip(), t.board_type, Command("AT^DGMR?"));
    ASSERT_TRUE(next) << next.error().message;
    EXPECT_THAT(*next, HasSubstr("^DGMR: V1"));
  }
}

TEST(DeviceReplyLimitTest, AReplyOfExactlyTheBoundIsTakenAndOneByteMoreIsNot) {
  // The form transports hand the body over as it came (a "^" keeps it whole).
  const std::string at_bound = "^" + std::string(kMaxDeviceReplyBytes - 1, 'x');
  for (const Transport& t : kTransports) {
    if (t.path == "/atservice.fcgi") continue;  // its body is JSON around the reply
    SCOPED_TRACE(t.board_type);
    FakeBoard board;
    board.SetDefaultReply(at_bound);
    auto whole = SendHTTPRequestToDevice(board.ip(), t.board_type, Command("AT^DGMR?"));
    ASSERT_TRUE(whole) << whole.error().message;
    EXPECT_EQ(whole->size(), kMaxDeviceReplyBytes);
    board.SetDefaultReply(at_bound + "y");
    auto over = SendHTTPRequestToDevice(board.ip(), t.board_type, Command("AT^DGMR?"));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message, t.error_context + std::string(kTooLarge));
  }
}

TEST(DeviceReplyLimitTest, HeaderLinesAreBoundedInCountOnEveryTransportAndInLengthOnRawTCP) {
  const FakeStream lines{.text = "X-Filler: 0123456789\r\n", .bytes = std::uint64_t{64} << 20,
                         .tail = "\r\nOK"};
  const std::string kLines = "device reply too large: more than 100 header lines";
  const struct {
    std::string_view what;
    const Transport& transport;
    FakeStream header;  // the lines after the status line
    std::string error;
  } kCases[] = {
      {"64 MiB of short lines", kTransports[0], lines, kLines},
      {"64 MiB of short lines", kTransports[1], lines, kLines},
      {"64 MiB of short lines", kTransports[2], lines,
       "failed to send AT command via raw TCP: failed to read header: " + kLines},
      {"one endless line", kTransports[2], {.text = "y"},
       "failed to send AT command via raw TCP: failed to read header: device reply too large: "
       "a header line of more than 8192 bytes"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.what) + " " + std::string(c.transport.board_type));
    FakeBoard board;
    board.AddRoute("POST", std::string(c.transport.path), [&](const FakeRequest&) {
      return FakeReply{.raw = "HTTP/1.1 200 OK\r\n", .stream = c.header};
    });
    ::testing::internal::CaptureStderr();
    auto reply = SendHTTPRequestToDevice(board.ip(), c.transport.board_type, Command("AT^DDTC?"));
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message, c.error);
    EXPECT_EQ(reply.error().code, ErrorCode::kTooLarge);
    if (c.transport.board_type == "board_1.0_star") {
      EXPECT_THAT(log, HasSubstr("sendATCommandRawTCP: Failed to read header: " +
                                 c.error.substr(c.error.find("device reply"))));
    }
  }
}

TEST(DeviceReplyLimitTest, TheRawExchangeLogsALongReplyCutToItsStart) {
  FakeBoard board;
  const std::string reply_text = "^DGMR: " + std::string(900u << 10, 'z');
  board.SetDefaultReply(reply_text);
  ::testing::internal::CaptureStderr();
  auto reply = SendHTTPRequestToDevice(board.ip(), "board_1.0_star", Command("AT^DGMR?"));
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(*reply, reply_text);  // the caller gets it whole
  EXPECT_THAT(log, HasSubstr("sendATCommandRawTCP: Response received: ^DGMR: zzz"));
  EXPECT_THAT(log, HasSubstr(" bytes cut)"));
  EXPECT_LT(log.size(), 16u << 10);
}

TEST(DeviceReplyLimitTest, AnEndlessLoginPageFailsARefusedLogin) {
  FakeBoard board;
  const platform::SystemClock clock;
  CookieManager cookies(clock, {.timeout = kTimeout});
  board.AddRoute("POST", "/login", [](const FakeRequest&) {
    return Endless("HTTP/1.1 401 Unauthorized\r\nConnection: close\r\n\r\n", "<html>");
  });
  auto refused = cookies.LoginDevice(board.ip(), "admin", "wrong");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "login failed with status 401: " + std::string(kTooLarge));
  EXPECT_FALSE(cookies.GetSession(board.ip()));
}

// A 200 is the login: its status and cookies are all that is used, so its
// page is never read, whatever it holds or however it ends.
TEST(DeviceReplyLimitTest, AnAcceptedLoginReadsNoneOfItsPage) {
  const std::string head = "HTTP/1.1 200 OK\r\nSet-Cookie: sid=1\r\n";
  const struct { std::string_view name; FakeReply reply; } kCases[] = {
      {"endless page", Endless(head + "Connection: close\r\n\r\n", "<html>")},
      {"page cut short", {.raw = head + "Content-Length: 5000\r\nConnection: close\r\n\r\n<html>"}},
      {"page that never comes", {.raw = head + "Content-Length: 5000\r\n\r\n"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeBoard board("", {.mode = c.name == "page that never comes" ? FakeMode::kKeepOpen
                                                                    : FakeMode::kAnswer});
    const platform::SystemClock clock;
    CookieManager cookies(clock, {.timeout = kTimeout});
    board.AddRoute("POST", "/login", [&](const FakeRequest&) { return c.reply; });
    auto accepted = cookies.LoginDevice(board.ip(), "admin", "right");
    ASSERT_TRUE(accepted) << accepted.error().message;
    const auto session = cookies.GetSession(board.ip());
    ASSERT_TRUE(session);
    EXPECT_EQ(session->cookies, (std::vector<std::string>{"sid=1"}));
  }
}

}  // namespace
}  // namespace velmora::service::reply_limit_test
