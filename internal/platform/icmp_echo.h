// ICMP echo requests sent by this process itself: one socket and one thread
// for every check, however many devices are polled. The thread sends the
// requests at a paced rate, matches each reply to its request (identifier,
// sequence, source address and a serial in the payload) and reports every
// outcome when the reply arrives or when the wait after the send is over.
//
// The socket is a raw ICMP socket where the process may open one (root or
// CAP_NET_RAW), else an ICMP datagram socket where net.ipv4.ping_group_range
// admits the process's group. Where neither may be opened, Open fails and the
// caller runs the `ping` program instead.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "internal/base/result.h"

namespace velmora::platform {

struct IcmpEchoOptions {
  // Requests sent per millisecond at most, so that a burst of checks neither
  // overflows the socket's buffers nor the loopback's input queue.
  int sends_per_millisecond = 10;
  // The receive buffer asked for; replies to a burst wait there until read.
  int receive_buffer_bytes = 32 << 20;
};

class IcmpEcho {
 public:
  enum class SocketKind { kRaw, kDatagram };
  // Called on the engine's thread with true when the reply came in time; it
  // must not block (hand slow work elsewhere).
  using Done = std::function<void(bool answered)>;

  // Opens the socket and starts the thread.
  static Result<std::unique_ptr<IcmpEcho>> Open(IcmpEchoOptions options = {});
  // Reports every check not yet ended as unanswered, then stops the thread.
  ~IcmpEcho();
  IcmpEcho(const IcmpEcho&) = delete;
  IcmpEcho& operator=(const IcmpEcho&) = delete;

  SocketKind socket_kind() const { return kind_; }
  // Sends one echo request to `address` when the pacing allows and reports
  // whether a reply came within `wait` of that send. A request the socket
  // refuses is reported unanswered at once.
  void Check(in_addr address, std::chrono::milliseconds wait, Done done);

  struct Impl;

 private:
  IcmpEcho(int fd, SocketKind kind, IcmpEchoOptions options);

  int fd_;
  SocketKind kind_;
  std::unique_ptr<Impl> impl_;
};

// The text of a plain IPv4 address ("a.b.c.d", 0-255 each, no leading zeros)
// as an address; nothing for any other text.
std::optional<in_addr> ParsePlainIPv4(std::string_view text);

}  // namespace velmora::platform
