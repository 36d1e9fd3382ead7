// A plain TCP client connection with a connect time-out and one deadline for
// every later read and write. Error texts name the cause in lower case
// ("connection refused", "timeout", "no route to host", "network is
// unreachable"); callers tell the kinds apart by the error's code: kTimeout,
// kRefused, kUnreachable, kClosed (the peer closed before the data asked
// for), kInvalid (a line past its bound), kUnavailable for any other.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace velmora::platform {

struct DialOptions {
  std::chrono::milliseconds timeout{30000};
  // Keep-alive probes on an idle connection; zero leaves them off.
  std::chrono::seconds keep_alive{0};
};

// How much of a header block a read takes before it gives up.
struct HeaderBounds {
  std::size_t max_line_bytes = 1 << 20;  // one line, its line end included
  std::size_t max_lines = static_cast<std::size_t>(-1);  // the status line and the empty line included
};

class TcpConnection {
 public:
  static constexpr std::size_t kUnbounded = static_cast<std::size_t>(-1);

  using Deadline = std::chrono::steady_clock::time_point;

  // Connects to a numeric IPv4 or IPv6 address; host names are refused, so a
  // dial never waits on name resolution.
  static Result<TcpConnection> Dial(std::string_view host, std::uint16_t port,
                                    const DialOptions& options = {});

  TcpConnection(TcpConnection&& other) noexcept;
  TcpConnection& operator=(TcpConnection&& other) noexcept;
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;
  ~TcpConnection();

  // The time after which every read and write fails with a timeout; none by default.
  void SetDeadline(Deadline deadline) { deadline_ = deadline; }

  [[nodiscard]] Result<> WriteAll(std::string_view data);
  // One line up to and including its LF. Fails when the peer closes before
  // the LF ("connection closed by peer", kClosed) or the line grows past
  // `max_bytes` ("line too long", kInvalid).
  Result<std::string> ReadLine(std::size_t max_bytes = 1 << 20);
  // Lines up to and including the one that is exactly CR LF (a bare LF does
  // not end it): the status line and header block of an HTTP answer,
  // uninterpreted. A line longer than `bounds.max_line_bytes` or a block of
  // more than `bounds.max_lines` lines fails with ErrorCode::kTooLarge.
  Result<std::string> ReadHeader(const HeaderBounds& bounds = {});
  // Everything up to the peer's close; the deadline passing is a failure even
  // when some data has arrived. More than `max_bytes` fails with
  // ErrorCode::kTooLarge as soon as they have arrived, and nothing past them
  // is kept.
  Result<std::string> ReadUntilClose(std::size_t max_bytes = kUnbounded);
  // Exactly `count` bytes; fails when the peer closes before they are all there.
  Result<std::string> ReadExactly(std::size_t count);
  // Bytes have arrived that no read has handed out yet.
  bool HasUnread() const { return !buffer_.empty(); }
  void Close();

 private:
  explicit TcpConnection(int fd) : fd_(fd) {}
  // Waits until the socket is ready for `events` or the deadline passes.
  Result<> WaitReady(short events, std::string_view what);
  // Reads once into `buffer_`; zero bytes means the peer closed.
  Result<std::size_t> Fill();

  int fd_ = -1;
  Deadline deadline_ = Deadline::max();
  std::string buffer_;  // bytes read but not yet handed out
};

// The lower-case text of a socket errno, with the fixed words above, and
// its code.
std::string SocketErrorText(int error_number);
ErrorCode SocketErrorCode(int error_number);

}  // namespace velmora::platform
