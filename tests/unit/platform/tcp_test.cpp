#include "internal/platform/tcp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>

#include "tests/fakes/fake_board.h"

namespace velmora::platform {
namespace {

using std::chrono::milliseconds;
using test::FakeBoard;
using test::FakeMode;
using test::FakeReply;
using test::FakeRequest;

TEST(TcpTest, ReadsHeaderThenBodyUntilThePeerCloses) {
  FakeBoard board;
  board.AddRoute("POST", "/x", [](const FakeRequest&) {
    return FakeReply{.raw = std::string("HTTP/1.1 200 OK\r\nbare\nX: 1\r\n\r\nline1\r\nline2")};
  });
  auto connection = TcpConnection::Dial(board.ip(), board.port(), {.timeout = milliseconds(2000)});
  ASSERT_TRUE(connection) << connection.error().message;
  connection->SetDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  const std::string request = "POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabc";
  ASSERT_TRUE(connection->WriteAll(request));
  auto header = connection->ReadHeader();
  ASSERT_TRUE(header) << header.error().message;
  // A bare LF does not end the header block.
  EXPECT_EQ(*header, "HTTP/1.1 200 OK\r\nbare\nX: 1\r\n\r\n");
  auto body = connection->ReadUntilClose();
  ASSERT_TRUE(body) << body.error().message;
  EXPECT_EQ(*body, "line1\r\nline2");
  ASSERT_TRUE(board.WaitForRequests(1));
  EXPECT_EQ(board.Requests()[0].raw, request);
}

TEST(TcpTest, FailuresNameTheirCause) {
  FakeBoard refusing({}, {.mode = FakeMode::kRefuse});
  FakeBoard hanging({}, {.mode = FakeMode::kHang});
  FakeBoard closing({}, {.mode = FakeMode::kCloseEarly});
  FakeBoard keeping({}, {.mode = FakeMode::kKeepOpen});

  auto refused = TcpConnection::Dial(refusing.ip(), 80, {.timeout = milliseconds(1000)});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "connection refused");

  const struct {
    const FakeBoard& board;
    bool header_only;
    std::string error;
  } kCases[] = {
      {hanging, true, "read timeout"},
      {closing, true, "connection closed by peer"},
      {keeping, false, "read timeout"},  // the answer came, but the peer never closed
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.error);
    auto connection = TcpConnection::Dial(c.board.ip(), 80, {.timeout = milliseconds(1000)});
    ASSERT_TRUE(connection) << connection.error().message;
    connection->SetDeadline(std::chrono::steady_clock::now() + milliseconds(300));
    ASSERT_TRUE(connection->WriteAll("GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
    auto header = connection->ReadHeader();
    if (c.header_only) {
      ASSERT_FALSE(header);
      EXPECT_EQ(header.error().message, c.error);
    } else {
      ASSERT_TRUE(header) << header.error().message;
      auto body = connection->ReadUntilClose();
      ASSERT_FALSE(body);
      EXPECT_EQ(body.error().message, c.error);
      EXPECT_EQ(body.error().code, ErrorCode::kTimeout);
    }
  }
}

TEST(TcpTest, DialRefusesHostNamesAndMalformedAddresses) {
  for (const std::string_view host : {"localhost", "", "127.0.0.1:80", "127.0.0.1\r\n"}) {
    SCOPED_TRACE(host);
    auto connection = TcpConnection::Dial(host, 80, {.timeout = milliseconds(500)});
    ASSERT_FALSE(connection);
    EXPECT_EQ(connection.error().code, ErrorCode::kInvalid);
  }
}

TEST(TcpTest, SocketErrorsUseLowerCaseWords) {
  const struct {
    int error_number;
    std::string_view text;
  } kCases[] = {
      {ECONNREFUSED, "connection refused"},   {ETIMEDOUT, "connect timeout"},
      {EHOSTUNREACH, "no route to host"},     {ENETUNREACH, "network is unreachable"},
      {ECONNRESET, "connection reset by peer"}, {EACCES, "permission denied"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SocketErrorText(c.error_number), c.text);
  }
}

}  // namespace
}  // namespace velmora::platform
