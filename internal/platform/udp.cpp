/*
 * Opens a non-blocking IPv4 datagram socket and offers sends and receives on it that wait no
 * longer than a deadline. A transfer tries its system call first and waits in poll only when the
 * kernel says it would block, then tries again. The two directions have separate deadlines,
 * absolute points on the steady clock that stay in force from call to call until set anew. The
 * object owns its descriptor, with -1 for none, and a move hands over both descriptor and
 * deadlines.
 */
#include "internal/platform/udp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "internal/platform/tcp.h"
#include "internal/text/format.h"

namespace velmora::platform {
namespace {

std::unexpected<Error> UdpFailure(int error_number) {
  return Fail(SocketErrorText(error_number), ErrorCode::kUnavailable);
}

// Milliseconds left until `deadline` for poll: -1 for none, rounded up.
int UdpWaitMs(UdpSocket::Deadline deadline) {
  if (deadline == UdpSocket::Deadline::max()) return -1;
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= UdpSocket::Deadline::duration::zero()) return 0;
  // Rounding up keeps poll from ending early: with 0.4 ms left it waits 1 ms, where rounding down
  // would give 0 and report a timeout before the deadline. The cap keeps the count within an int.
  return static_cast<int>(std::min<std::int64_t>(
      std::chrono::ceil<std::chrono::milliseconds>(left).count(), 1 << 30));
}

// Waits until the socket is ready for `events`; the deadline passing is a timeout.
Result<> UdpWait(int fd, short events, UdpSocket::Deadline deadline, std::string_view what) {
  while (true) {
    pollfd wait{.fd = fd, .events = events, .revents = 0};
    const int ready = ::poll(&wait, 1, UdpWaitMs(deadline));
    // Error conditions on the socket also count as ready; the caller's next send or receive then
    // reports them.
    if (ready > 0) return {};
    if (ready == 0) return Fail(text::Format("%s: i/o timeout", what), ErrorCode::kTimeout);
    // After a signal the next turn works out the time left afresh, so interruptions do not stretch
    // the deadline.
    if (errno != EINTR) return UdpFailure(errno);
  }
}

}  // namespace

Result<UdpSocket> UdpSocket::Open() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return UdpFailure(errno);
  // From here the object owns the descriptor, so the failing returns below close it; errno is read
  // before that close could change it.
  UdpSocket socket(fd);
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) return UdpFailure(errno);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = 0;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    return UdpFailure(errno);
  }
  return socket;
}

UdpSocket::UdpSocket(UdpSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      send_deadline_(other.send_deadline_),
      read_deadline_(other.read_deadline_) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    send_deadline_ = other.send_deadline_;
    read_deadline_ = other.read_deadline_;
  }
  return *this;
}

UdpSocket::~UdpSocket() { Close(); }

void UdpSocket::Close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second Close, or the destructor after Close, do nothing.
  fd_ = -1;
}

Result<> UdpSocket::SetSendBufferSize(int bytes) {
  if (::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes) != 0) {
    return UdpFailure(errno);
  }
  return {};
}

Result<> UdpSocket::SetReceiveBufferSize(int bytes) {
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0) {
    return UdpFailure(errno);
  }
  return {};
}

Result<> UdpSocket::SendTo(std::string_view host, std::uint16_t port, std::string_view data) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  // inet_pton needs a terminating NUL, which a string_view does not promise.
  const std::string host_text(host);
  if (::inet_pton(AF_INET, host_text.c_str(), &target.sin_addr) != 1) {
    return Fail(text::Format("address %s: not a numeric IPv4 address", host), ErrorCode::kInvalid);
  }
  while (true) {
    const ssize_t sent = ::sendto(fd_, data.data(), data.size(), 0,
                                  reinterpret_cast<const sockaddr*>(&target), sizeof target);
    // A datagram is sent whole or not at all, so the count needs no check against the size.
    if (sent >= 0) return {};
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return UdpFailure(errno);
    if (auto ready = UdpWait(fd_, POLLOUT, send_deadline_, "write udp"); !ready) return ready;
  }
}

Result<UdpDatagram> UdpSocket::Receive(std::size_t max_bytes) {
  std::string buffer(max_bytes, '\0');
  while (true) {
    sockaddr_in sender{};
    socklen_t sender_size = sizeof sender;
    // MSG_TRUNC makes the call report the datagram's full length.
    const ssize_t got = ::recvfrom(fd_, buffer.data(), buffer.size(), MSG_TRUNC,
                                   reinterpret_cast<sockaddr*>(&sender), &sender_size);
    if (got >= 0) {
      UdpDatagram datagram;
      // With max_bytes 4 and a 10-byte datagram, `got` is 10: truncated becomes true and data
      // keeps the first 4 bytes. A `got` of 0 is an empty datagram, not an end of input.
      datagram.truncated = static_cast<std::size_t>(got) > max_bytes;
      buffer.resize(std::min(static_cast<std::size_t>(got), max_bytes));
      datagram.data = std::move(buffer);
      char address[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &sender.sin_addr, address, sizeof address);
      datagram.from = text::Format("%s:%d", address, static_cast<int>(ntohs(sender.sin_port)));
      return datagram;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return UdpFailure(errno);
    if (auto ready = UdpWait(fd_, POLLIN, read_deadline_, "read udp"); !ready) {
      return std::unexpected(ready.error());
    }
  }
}

std::uint16_t UdpSocket::local_port() const {
  sockaddr_in local{};
  socklen_t size = sizeof local;
  // After Close the descriptor is -1, so this call fails and the port reads as 0.
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size) != 0) return 0;
  return ntohs(local.sin_port);
}

}  // namespace velmora::platform
