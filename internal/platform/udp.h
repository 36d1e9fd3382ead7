// A UDP socket for IPv4 with deadlines for sending and receiving: bound on
// every local interface with a port the system chooses, broadcast permitted.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace velmora::platform {

struct UdpDatagram {
  std::string data;
  std::string from;        // the sender as "a.b.c.d:port"
  bool truncated = false;  // longer than the buffer; `data` holds the start only
};

class UdpSocket {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  // Binds 0.0.0.0 on a port chosen by the system, with SO_BROADCAST set.
  static Result<UdpSocket> Open();

  UdpSocket(UdpSocket&& other) noexcept;
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  ~UdpSocket();

  [[nodiscard]] Result<> SetSendBufferSize(int bytes);
  [[nodiscard]] Result<> SetReceiveBufferSize(int bytes);
  void SetSendDeadline(Deadline deadline) { send_deadline_ = deadline; }
  void SetReadDeadline(Deadline deadline) { read_deadline_ = deadline; }

  // `host` must be a numeric IPv4 address (the broadcast address included).
  [[nodiscard]] Result<> SendTo(std::string_view host, std::uint16_t port, std::string_view data);
  // Waits for one datagram until the read deadline; its passing fails with
  // ErrorCode::kTimeout, every other failure with another code.
  Result<UdpDatagram> Receive(std::size_t max_bytes);

  std::uint16_t local_port() const;
  void Close();

 private:
  explicit UdpSocket(int fd) : fd_(fd) {}

  int fd_ = -1;
  Deadline send_deadline_ = Deadline::max();
  Deadline read_deadline_ = Deadline::max();
};

}  // namespace velmora::platform
