/*
 * Makes TCP connections to numeric addresses and reads and writes them with deadlines, on
 * non-blocking sockets. Each transfer tries the system call first and goes to WaitReady only when
 * the kernel would block, so the connection's deadline bounds the waiting. Incoming bytes all pass
 * through Fill into one buffer, from which the line, header, exact-count and until-close readers
 * take their share. What one reader leaves there is the start of the next one's input, so they can
 * be mixed in sequence on a connection.
 */
#include "internal/platform/tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

#include "internal/text/format.h"

namespace velmora::platform {
namespace {

constexpr std::size_t kTcpReadChunk = 4096;
constexpr std::string_view kLineTooLong = "line too long";

std::unexpected<Error> SocketFailure(int error_number) {
  return Fail(SocketErrorText(error_number), SocketErrorCode(error_number));
}

// Turns a deadline into a poll timeout: -1 waits without limit, and 0 means expired, which
// WaitReady reports without polling. With 2.7 ms left the cast gives 2 and the result is 3. The
// cap of 1 << 30 ms, about 12 days, keeps the value within int; WaitReady loops, so a later
// deadline still holds.
int MillisUntil(TcpConnection::Deadline deadline) {
  if (deadline == TcpConnection::Deadline::max()) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  // Round up so a wait never ends just before the deadline and spins.
  return static_cast<int>(std::min<std::int64_t>(left.count() + 1, 1 << 30));
}

}  // namespace

std::string SocketErrorText(int error_number) {
  switch (error_number) {
    case ECONNREFUSED: return "connection refused";
    case ETIMEDOUT: return "connect timeout";
    case EHOSTUNREACH: return "no route to host";
    case ENETUNREACH: return "network is unreachable";
    case ECONNRESET: return "connection reset by peer";
    case EPIPE: return "broken pipe";
    default: break;
  }
  char buffer[256];
  // This is the GNU strerror_r, which returns the message and may leave the buffer unused, so only
  // the returned pointer is read.
  const char* message = strerror_r(error_number, buffer, sizeof buffer);
  std::string result = message ? message : "socket error";
  // Matches the lower-case texts above. The cast matters because tolower is undefined for negative
  // char values.
  if (!result.empty()) result[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(result[0])));
  return result;
}

// Never gives kInvalid: ReadHeader takes that code from ReadLine to mean an overlong line.
ErrorCode SocketErrorCode(int error_number) {
  switch (error_number) {
    case ETIMEDOUT: return ErrorCode::kTimeout;
    case ECONNREFUSED: return ErrorCode::kRefused;
    case EHOSTUNREACH:
    case ENETUNREACH: return ErrorCode::kUnreachable;
    default: return ErrorCode::kUnavailable;
  }
}

// Host names are not resolved: anything but a numeric IPv4 or IPv6 address fails with kInvalid
// before a socket is opened.
Result<TcpConnection> TcpConnection::Dial(std::string_view host, std::uint16_t port,
                                          const DialOptions& options) {
  const std::string host_text(host);
  sockaddr_storage address{};
  socklen_t address_size = 0;
  int family = AF_INET;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (inet_pton(AF_INET, host_text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    address_size = sizeof(sockaddr_in);
  } else if (inet_pton(AF_INET6, host_text.c_str(), &v6->sin6_addr) == 1) {
    family = AF_INET6;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    address_size = sizeof(sockaddr_in6);
  } else {
    return Fail(text::Format("invalid address %q", host), ErrorCode::kInvalid);
  }

  const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return SocketFailure(errno);
  // Owns the descriptor from here on, so every early return below closes it.
  TcpConnection connection(fd);
  if (options.keep_alive.count() > 0) {
    const int on = 1;
    const int seconds = static_cast<int>(options.keep_alive.count());
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds);
  }

  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), address_size) != 0) {
    if (errno != EINPROGRESS) return SocketFailure(errno);
    // The connect borrows the connection's deadline for its own timeout; on success it is cleared
    // again, so later reads and writes don't inherit it.
    connection.deadline_ = std::chrono::steady_clock::now() + options.timeout;
    if (auto ready = connection.WaitReady(POLLOUT, "connect"); !ready) return Fail(ready.error());
    int error_number = 0;
    socklen_t length = sizeof error_number;
    // poll also reports a failed connect as ready, so the outcome has to be fetched from the
    // socket; 0 means connected.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error_number, &length) != 0) error_number = errno;
    if (error_number != 0) return SocketFailure(error_number);
    connection.deadline_ = Deadline::max();
  }
  return connection;
}

TcpConnection::TcpConnection(TcpConnection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      deadline_(other.deadline_),
      buffer_(std::move(other.buffer_)) {}

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
  // Without this check a self-move would close the connection's own socket.
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    deadline_ = other.deadline_;
    buffer_ = std::move(other.buffer_);
  }
  return *this;
}

TcpConnection::~TcpConnection() { Close(); }

void TcpConnection::Close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second Close, or the destructor after one, do nothing.
  fd_ = -1;
}

// Success means only that poll reported something, an error or hang-up included; the caller's next
// system call finds out which. After a signal or an elapsed poll, the time left is worked out
// afresh.
Result<> TcpConnection::WaitReady(short events, std::string_view what) {
  if (fd_ < 0) return Fail("connection closed", ErrorCode::kUnavailable);
  for (;;) {
    pollfd entry{fd_, events, 0};
    const int wait = MillisUntil(deadline_);
    if (wait == 0) return Fail(text::Format("%s timeout", what), ErrorCode::kTimeout);
    const int ready = ::poll(&entry, 1, wait);
    if (ready > 0) return {};
    if (ready < 0 && errno != EINTR) return SocketFailure(errno);
  }
}

// On failure, part of the data may already have been sent.
Result<> TcpConnection::WriteAll(std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE that would by
    // default end the process.
    const ssize_t sent = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      data.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (auto ready = WaitReady(POLLOUT, "write"); !ready) return ready;
      continue;
    }
    return SocketFailure(errno);
  }
  return {};
}

// Appends one chunk at most to buffer_ and returns its size; 0 means the peer has closed its
// sending side.
Result<std::size_t> TcpConnection::Fill() {
  for (;;) {
    char chunk[kTcpReadChunk];
    const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got >= 0) {
      buffer_.append(chunk, static_cast<std::size_t>(got));
      return static_cast<std::size_t>(got);
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return SocketFailure(errno);
    if (auto ready = WaitReady(POLLIN, "read"); !ready) return Fail(ready.error());
  }
}

// The returned line keeps its newline, which counts towards max_bytes: with a bound of 10, the
// newline may sit at index 9 at the latest. On failure the bytes read so far stay in buffer_.
Result<std::string> TcpConnection::ReadLine(std::size_t max_bytes) {
  std::size_t searched = 0;
  for (;;) {
    const std::size_t end = buffer_.find('\n', searched);
    if (end != std::string::npos) {
      if (end >= max_bytes) return Fail(std::string(kLineTooLong), ErrorCode::kInvalid);
      std::string line = buffer_.substr(0, end + 1);
      buffer_.erase(0, end + 1);
      return line;
    }
    // The next search starts at the new bytes, so a long line arriving in pieces is not scanned
    // again from its start.
    searched = buffer_.size();
    if (buffer_.size() > max_bytes) return Fail(std::string(kLineTooLong), ErrorCode::kInvalid);
    auto got = Fill();
    if (!got) return Fail(got.error());
    if (*got == 0) return Fail("connection closed by peer", ErrorCode::kClosed);
  }
}

Result<std::string> TcpConnection::ReadHeader(const HeaderBounds& bounds) {
  std::string header;
  for (std::size_t lines = 0;;) {
    // The closing blank line counts too: a bound of 3 admits two header lines and the blank one.
    if (lines == bounds.max_lines) {
      return Fail(text::Format("more than %d header lines", bounds.max_lines), ErrorCode::kTooLarge);
    }
    auto line = ReadLine(bounds.max_line_bytes);
    if (!line) {
      // Only a line past its bound fails a read with kInvalid.
      if (line.error().code != ErrorCode::kInvalid) return Fail(line.error());
      return Fail(text::Format("a header line of more than %d bytes", bounds.max_line_bytes),
                  ErrorCode::kTooLarge);
    }
    ++lines;
    header += *line;
    if (*line == "\r\n") return header;
  }
}

Result<std::string> TcpConnection::ReadUntilClose(std::size_t max_bytes) {
  for (;;) {
    // Checked after every Fill and before the next, so the buffer outgrows the bound by one chunk
    // at most while reading. Exactly max_bytes followed by a close is accepted.
    if (buffer_.size() > max_bytes) {
      buffer_ = std::string();  // gives the memory back at once
      return Fail(text::Format("more than %d bytes", max_bytes), ErrorCode::kTooLarge);
    }
    auto got = Fill();
    if (!got) return Fail(got.error());
    if (*got == 0) return std::exchange(buffer_, std::string());
  }
}

// Bytes already buffered are used first, and any beyond count stay for the next read. If the peer
// closes early, the partial data remains in buffer_.
Result<std::string> TcpConnection::ReadExactly(std::size_t count) {
  while (buffer_.size() < count) {
    auto got = Fill();
    if (!got) return Fail(got.error());
    if (*got == 0) return Fail("connection closed by peer", ErrorCode::kClosed);
  }
  std::string data = buffer_.substr(0, count);
  buffer_.erase(0, count);
  return data;
}

}  // namespace velmora::platform
