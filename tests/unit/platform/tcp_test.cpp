/*
 * Checks TcpConnection against FakeBoard, a peer that sends back the raw bytes of a route or
 * misbehaves in a chosen mode. The usual path is to dial, set a deadline, write the whole request,
 * read the header block and then read the rest until the peer closes. Each step returns a result
 * that is tested before its value is used, and failures are compared by code and mostly by text as
 * well.
 */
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
    // Sent as raw bytes, so the answer can hold a line that ends in a bare LF.
    return FakeReply{.raw = std::string("HTTP/1.1 200 OK\r\nbare\nX: 1\r\n\r\nline1\r\nline2")};
  });
  auto connection = TcpConnection::Dial(board.ip(), board.port(), {.timeout = milliseconds(2000)});
  ASSERT_TRUE(connection) << connection.error().message;
  // A point in time, not a duration: it is set once for the write and the reads that follow.
  connection->SetDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  const std::string request = "POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabc";
  ASSERT_TRUE(connection->WriteAll(request));
  auto header = connection->ReadHeader();
  ASSERT_TRUE(header) << header.error().message;
  // A bare LF does not end the header block.
  EXPECT_EQ(*header, "HTTP/1.1 200 OK\r\nbare\nX: 1\r\n\r\n");
  // Must begin exactly after the blank line, even if the header read had already taken in some of
  // the body.
  auto body = connection->ReadUntilClose();
  ASSERT_TRUE(body) << body.error().message;
  EXPECT_EQ(*body, "line1\r\nline2");
  ASSERT_TRUE(board.WaitForRequests(1));
  // The request must reach the peer byte for byte, with nothing added to it.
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
  EXPECT_EQ(refused.error().code, ErrorCode::kRefused);

  const struct {
    // A reference, so the boards above must live as long as this table.
    const FakeBoard& board;
    // True when reading the header already fails; false when the header arrives and the failure
    // comes while reading the body.
    bool header_only;
    std::string error;
    ErrorCode code;
  } kCases[] = {
      {hanging, true, "read timeout", ErrorCode::kTimeout},
      {closing, true, "connection closed by peer", ErrorCode::kClosed},
      // the answer came, but the peer never closed
      {keeping, false, "read timeout", ErrorCode::kTimeout},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.error);
    auto connection = TcpConnection::Dial(c.board.ip(), 80, {.timeout = milliseconds(1000)});
    ASSERT_TRUE(connection) << connection.error().message;
    // The silent peers are given up on after 300 ms. The timeout passed to Dial is longer, so it
    // is not what the read cases wait for.
    connection->SetDeadline(std::chrono::steady_clock::now() + milliseconds(300));
    ASSERT_TRUE(connection->WriteAll("GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
    auto header = connection->ReadHeader();
    if (c.header_only) {
      ASSERT_FALSE(header);
      EXPECT_EQ(header.error().message, c.error);
      EXPECT_EQ(header.error().code, c.code);
    } else {
      ASSERT_TRUE(header) << header.error().message;
      // Only the peer's close ends this read, so a complete answer on a connection left open still
      // ends in a timeout.
      auto body = connection->ReadUntilClose();
      ASSERT_FALSE(body);
      EXPECT_EQ(body.error().message, c.error);
      EXPECT_EQ(body.error().code, c.code);
    }
  }
}

TEST(TcpTest, BoundedReadsStopAtTheirBoundsWithTooLarge) {
  FakeBoard board;
  // Sets the route to the given answer, sends a request and hands back the connection with nothing
  // read yet.
  const auto exchange = [&](std::string answer) {
    // The answer is copied into the handler, which outlives this call.
    board.AddRoute("POST", "/x", [answer](const FakeRequest&) { return FakeReply{.raw = answer}; });
    auto connection = TcpConnection::Dial(board.ip(), board.port(), {.timeout = milliseconds(2000)});
    EXPECT_TRUE(connection) << connection.error().message;
    connection->SetDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(5));
    EXPECT_TRUE(connection->WriteAll("POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\n\r\n"));
    return std::move(*connection);
  };
  // Both bounds are inclusive. The line count takes in the status line and the blank line, and the
  // line length takes in CR LF: "A: " with 15 characters and CR LF makes 20 bytes and passes,
  // while one more character makes 21 and fails.
  const HeaderBounds bounds{.max_line_bytes = 20, .max_lines = 3};
  const struct {
    std::string answer;
    std::string error;  // empty: the header block is read
  } kCases[] = {
      {"HTTP/1.1 200 OK\r\nA: 1\r\n\r\n", ""},                  // three lines, all short
      {"HTTP/1.1 200 OK\r\nA: 1\r\nB: 2\r\n\r\n", "more than 3 header lines"},
      {"HTTP/1.1 200 OK\r\nA: 0123456789abcde\r\n\r\n", ""},  // 20 bytes with CR LF
      {"HTTP/1.1 200 OK\r\nA: 0123456789abcdef\r\n\r\n", "a header line of more than 20 bytes"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.answer);
    TcpConnection connection = exchange(c.answer);
    auto header = connection.ReadHeader(bounds);
    if (c.error.empty()) {
      ASSERT_TRUE(header) << header.error().message;
      EXPECT_EQ(*header, c.answer);
    } else {
      ASSERT_FALSE(header);
      EXPECT_EQ(header.error().message, c.error);
      EXPECT_EQ(header.error().code, ErrorCode::kTooLarge);
    }
  }

  // One size at the bound and one a byte past it: 10000 bytes are returned whole, 10001 fail.
  for (const std::size_t body_bytes : {std::size_t{10000}, std::size_t{10001}}) {
    SCOPED_TRACE(body_bytes);
    TcpConnection connection = exchange("HTTP/1.1 200 OK\r\n\r\n" + std::string(body_bytes, 'b'));
    // The header is read first, so the bound below applies to the body alone.
    ASSERT_TRUE(connection.ReadHeader());
    auto body = connection.ReadUntilClose(10000);
    if (body_bytes == 10000) {
      ASSERT_TRUE(body) << body.error().message;
      EXPECT_EQ(body->size(), 10000u);
    } else {
      ASSERT_FALSE(body);
      EXPECT_EQ(body.error().message, "more than 10000 bytes");
      EXPECT_EQ(body.error().code, ErrorCode::kTooLarge);
    }
  }
}

TEST(TcpTest, DialRefusesHostNamesAndMalformedAddresses) {
  for (const std::string_view host : {"localhost", "", "127.0.0.1:80", "127.0.0.1\r\n"}) {
    SCOPED_TRACE(host);
    auto connection = TcpConnection::Dial(host, 80, {.timeout = milliseconds(500)});
    ASSERT_FALSE(connection);
    // The code tells a rejected address from a failed connection, which would give another one.
    EXPECT_EQ(connection.error().code, ErrorCode::kInvalid);
  }
}

TEST(TcpTest, SocketErrorsUseLowerCaseWordsAndTheirCodes) {
  // Different errors may share a code, as the two unreachable ones do, so the text is what tells
  // them apart.
  const struct {
    int error_number;
    std::string_view text;
    ErrorCode code;
  } kCases[] = {
      {ECONNREFUSED, "connection refused", ErrorCode::kRefused},
      {ETIMEDOUT, "connect timeout", ErrorCode::kTimeout},
      {EHOSTUNREACH, "no route to host", ErrorCode::kUnreachable},
      {ENETUNREACH, "network is unreachable", ErrorCode::kUnreachable},
      {ECONNRESET, "connection reset by peer", ErrorCode::kUnavailable},
      {EACCES, "permission denied", ErrorCode::kUnavailable},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SocketErrorText(c.error_number), c.text);
    EXPECT_EQ(SocketErrorCode(c.error_number), c.code);
  }
}

TEST(TcpTest, ALineTooLongFailsWithInvalid) {
  FakeBoard board;
  board.AddRoute("POST", "/x", [](const FakeRequest&) {
    return FakeReply{.raw = std::string("HTTP/1.1 200 OK\r\n\r\n")};
  });
  auto connection = TcpConnection::Dial(board.ip(), board.port(), {.timeout = milliseconds(2000)});
  ASSERT_TRUE(connection) << connection.error().message;
  connection->SetDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  ASSERT_TRUE(connection->WriteAll("POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\n\r\n"));
  // The status line has 15 characters, well over the 5 allowed. ReadLine reports this as kInvalid,
  // whereas the bounds of ReadHeader give kTooLarge.
  auto line = connection->ReadLine(5);
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error().message, "line too long");
  EXPECT_EQ(line.error().code, ErrorCode::kInvalid);
}

}  // namespace
}  // namespace velmora::platform
