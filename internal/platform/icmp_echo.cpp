/*
 * Sends ICMP echo requests for many addresses over one socket and reports through a callback
 * whether each was answered in time. Check puts a request in a queue guarded by a mutex and wakes
 * the engine thread through an eventfd. That thread loops in Run: it takes the queue, sends at a
 * limited rate, matches replies to the checks in flight, expires the overdue ones and sleeps in
 * poll. Open must finish the identifier and the eventfd before it starts the thread, because the
 * thread reads both without the lock. The destructor stops and joins the thread before it closes
 * the descriptors.
 */
#include "internal/platform/icmp_echo.h"

#include <arpa/inet.h>
#include <linux/icmp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <queue>
#include <random>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "internal/text/format.h"

namespace velmora::platform {
namespace {

using Steady = std::chrono::steady_clock;

constexpr std::uint8_t kEchoRequest = 8;
constexpr std::uint8_t kEchoReply = 0;
constexpr std::size_t kHeaderBytes = 8;
constexpr std::size_t kPacketBytes = kHeaderBytes + 16;  // header, engine cookie, serial
// One fewer than the 65536 values of a 16-bit sequence, so SendOne's search for a free number
// always ends.
constexpr std::size_t kMaxInFlight = 65535;               // one per sequence number
// Replies read per turn of the loop before it sends again.
constexpr int kReadsPerTurn = 256;

// The Internet checksum: big-endian 16-bit words are added, carries are folded back into the low
// half, and the result is inverted. For example 0xFFFF + 0x0002 = 0x10001 folds to 0x0002 and
// gives 0xFFFD. An odd last byte counts as the high half of a word. The checksum field itself must
// be zero while this runs.
std::uint16_t Checksum(const std::uint8_t* data, std::size_t size) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < size; i += 2) sum += (data[i] << 8) | data[i + 1];
  if (size % 2 != 0) sum += data[size - 1] << 8;
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

void PutU16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 8);
  at[1] = static_cast<std::uint8_t>(value);
}

std::uint16_t GetU16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>((at[0] << 8) | at[1]);
}

void PutU64(std::uint8_t* at, std::uint64_t value) {
  for (int i = 7; i >= 0; --i, value >>= 8) at[i] = static_cast<std::uint8_t>(value);
}

std::uint64_t GetU64(const std::uint8_t* at) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | at[i];
  return value;
}

std::string ErrnoText(std::string_view what) {
  return text::Format("%s: %s", what, std::strerror(errno));
}

// Both failures are ignored, since the socket also works with a smaller buffer.
void GrowBuffer(int fd, int force_option, int option, int bytes) {
  // The forced size passes net.core.rmem_max where the process may (CAP_NET_ADMIN).
  if (setsockopt(fd, SOL_SOCKET, force_option, &bytes, sizeof bytes) == 0) return;
  (void)setsockopt(fd, SOL_SOCKET, option, &bytes, sizeof bytes);
}

}  // namespace

struct IcmpEcho::Impl {
  struct Request {
    in_addr address;
    std::chrono::milliseconds wait;
    Done done;
  };
  struct InFlight {
    std::uint32_t address = 0;  // network order
    std::uint64_t serial = 0;
    Steady::time_point deadline;
    Done done;
  };
  // Orders the heap by deadline. An entry is not removed when its check is answered, so it carries
  // the serial to show later whether the check it was made for still holds that sequence number.
  struct Expiry {
    Steady::time_point deadline;
    std::uint16_t sequence;
    std::uint64_t serial;
    bool operator>(const Expiry& other) const { return deadline > other.deadline; }
  };

  Impl(int socket_fd, SocketKind socket_kind, IcmpEchoOptions engine_options)
      : fd(socket_fd), kind(socket_kind), options(engine_options) {
    // The random cookie and identifier tell this engine's replies from those meant for other ping
    // programs, which a raw socket receives too.
    std::random_device seed;
    cookie = (static_cast<std::uint64_t>(seed()) << 32) | seed();
    identifier = static_cast<std::uint16_t>(seed());
    // SendPaced caps its tokens at this rate and needs a whole token per send, so a rate below 1
    // would send nothing.
    options.sends_per_millisecond = std::max(1, options.sends_per_millisecond);
  }

  void Run();
  void TakeQueued();
  void SendPaced(Steady::time_point now);
  bool SendOne(Request& request, Steady::time_point now);
  void ReadReplies();
  void Expire(Steady::time_point now);
  void FailEverything();

  // Closed by IcmpEcho, not by Impl.
  int fd;
  SocketKind kind;
  IcmpEchoOptions options;
  int wake_fd = -1;
  std::uint64_t cookie = 0;
  std::uint16_t identifier = 0;  // the datagram socket's is the kernel's (its port)

  std::mutex mu;  // guards queued and stopping
  std::deque<Request> queued;
  bool stopping = false;

  // The engine thread's own.
  std::deque<Request> waiting;  // taken from `queued`, not yet sent
  std::unordered_map<std::uint16_t, InFlight> in_flight;
  // std::greater turns the queue into a min-heap: the earliest deadline is on top.
  std::priority_queue<Expiry, std::vector<Expiry>, std::greater<>> expiries;
  std::uint16_t next_sequence = 0;
  std::uint64_t next_serial = 1;
  double tokens = 0;
  Steady::time_point refilled = Steady::now();
  bool send_blocked = false;  // the socket refused for want of buffer space

  std::thread thread;
};

std::optional<in_addr> ParsePlainIPv4(std::string_view text) {
  std::uint32_t address = 0;
  int parts = 0;
  std::size_t at = 0;
  while (true) {
    std::size_t end = at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    const std::size_t digits = end - at;
    if (digits == 0 || digits > 3) return std::nullopt;
    // A leading zero is refused, as some parsers read such a part as octal; a lone "0" passes.
    if (digits > 1 && text[at] == '0') return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = at; i < end; ++i) value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
    if (value > 255) return std::nullopt;
    address = (address << 8) | value;
    ++parts;
    if (end == text.size()) {
      if (parts != 4) return std::nullopt;
      return in_addr{htonl(address)};
    }
    if (text[end] != '.' || parts == 4) return std::nullopt;
    at = end + 1;
  }
}

Result<std::unique_ptr<IcmpEcho>> IcmpEcho::Open(IcmpEchoOptions options) {
  SocketKind kind = SocketKind::kRaw;
  int fd = socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
  std::string raw_error;
  if (fd < 0) {
    // The text is built now because the next socket call may overwrite errno.
    raw_error = ErrnoText("raw ICMP socket");
    kind = SocketKind::kDatagram;
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) return Fail(raw_error + "; " + ErrnoText("ICMP datagram socket"));
  }
  if (kind == SocketKind::kRaw) {
    // Echo replies only: a raw socket also sees every other ICMP message,
    // the echo requests this engine sends over the loopback included.
    icmp_filter filter{~(1U << ICMP_ECHOREPLY)};
    (void)setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
  }
  GrowBuffer(fd, SO_RCVBUFFORCE, SO_RCVBUF, options.receive_buffer_bytes);
  GrowBuffer(fd, SO_SNDBUFFORCE, SO_SNDBUF, 4 << 20);
  // From here the engine owns the socket, so the early returns below close it through the
  // destructor.
  std::unique_ptr<IcmpEcho> engine(new IcmpEcho(fd, kind, options));
  if (kind == SocketKind::kDatagram) {
    // The kernel puts the socket's port in the identifier field.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    socklen_t size = sizeof local;
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
      return Fail(ErrnoText("ICMP datagram socket"));
    }
    // ReadReplies compares this with the identifier in each reply; with the random value left in
    // place, replies on a datagram socket would be dropped.
    engine->impl_->identifier = ntohs(local.sin_port);
  }
  engine->impl_->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (engine->impl_->wake_fd < 0) return Fail(ErrnoText("eventfd"));
  // The thread holds a plain pointer to Impl, which stays valid when the unique_ptr to the engine
  // is moved to the caller.
  engine->impl_->thread = std::thread([impl = engine->impl_.get()] {
    pthread_setname_np(pthread_self(), "icmp-echo");  // for per-thread CPU figures
    impl->Run();
  });
  return engine;
}

IcmpEcho::IcmpEcho(int fd, SocketKind kind, IcmpEchoOptions options)
    : fd_(fd), kind_(kind), impl_(std::make_unique<Impl>(fd, kind, options)) {}

IcmpEcho::~IcmpEcho() {
  {
    // Set under the lock, so each check is either queued before this point and answered by
    // FailEverything, or sees the flag and is failed by Check itself.
    const std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  if (impl_->thread.joinable()) {
    const std::uint64_t one = 1;
    (void)write(impl_->wake_fd, &one, sizeof one);
    // The thread polls both descriptors, so they may be closed only after it has ended.
    impl_->thread.join();
  }
  if (impl_->wake_fd >= 0) close(impl_->wake_fd);
  close(fd_);
}

void IcmpEcho::Check(in_addr address, std::chrono::milliseconds wait, Done done) {
  {
    const std::lock_guard lock(impl_->mu);
    if (!impl_->stopping) {
      // One wake-up is enough for a whole batch, since TakeQueued empties the queue in one go.
      // Only the check that finds it empty writes to the eventfd.
      const bool was_empty = impl_->queued.empty();
      impl_->queued.push_back({address, wait, std::move(done)});
      if (!was_empty) return;  // the thread has been woken already
      const std::uint64_t one = 1;
      (void)write(impl_->wake_fd, &one, sizeof one);
      return;
    }
  }
  // Runs on the caller's thread with the lock released, so the callback may call Check again
  // without a deadlock.
  done(false);
}

void IcmpEcho::Impl::TakeQueued() {
  // The wake-up is consumed before the queue is taken: a check queued after
  // the take then wakes the loop again.
  std::uint64_t count = 0;
  (void)read(wake_fd, &count, sizeof count);
  std::deque<Request> taken;
  {
    const std::lock_guard lock(mu);
    taken.swap(queued);
  }
  for (auto& request : taken) waiting.push_back(std::move(request));
}

// Returns true when the request is finished with, either in flight or failed through its callback.
// False means that the socket cannot take it now: the callback is untouched and the caller keeps
// the request for another try.
bool IcmpEcho::Impl::SendOne(Request& request, Steady::time_point now) {
  // The next sequence number no check in flight holds.
  while (in_flight.contains(next_sequence)) ++next_sequence;
  const std::uint16_t sequence = next_sequence++;
  const std::uint64_t serial = next_serial++;

  std::uint8_t packet[kPacketBytes] = {};
  packet[0] = kEchoRequest;
  PutU16(packet + 4, identifier);
  PutU16(packet + 6, sequence);
  PutU64(packet + 8, cookie);
  PutU64(packet + 16, serial);
  // Computed last, over the filled packet whose checksum bytes are still zero.
  PutU16(packet + 2, Checksum(packet, sizeof packet));

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr = request.address;
  const ssize_t sent = sendto(fd, packet, sizeof packet, MSG_DONTWAIT,
                              reinterpret_cast<sockaddr*>(&to), sizeof to);
  if (sent < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS || errno == EINTR) {
      // Hands both numbers back, so the retry uses them again.
      --next_sequence;
      --next_serial;
      send_blocked = true;
      return false;  // sent later, with its wait starting then
    }
    // Unreachable, refused or not sendable at all: no reply can come.
    request.done(false);
    return true;
  }
  in_flight.emplace(sequence, InFlight{request.address.s_addr, serial, now + request.wait,
                                       std::move(request.done)});
  expiries.push({now + request.wait, sequence, serial});
  return true;
}

void IcmpEcho::Impl::SendPaced(Steady::time_point now) {
  const double rate = options.sends_per_millisecond;
  const double elapsed_ms = std::chrono::duration<double, std::milli>(now - refilled).count();
  // At most one millisecond's worth at once.
  tokens = std::min(rate, tokens + elapsed_ms * rate);
  refilled = now;
  send_blocked = false;
  while (!waiting.empty() && tokens >= 1 && in_flight.size() < kMaxInFlight) {
    // The clock is read again for each request so that its wait starts at its own send. A blocked
    // request stays at the front and costs no token.
    if (!SendOne(waiting.front(), Steady::now())) return;
    waiting.pop_front();
    tokens -= 1;
  }
}

void IcmpEcho::Impl::ReadReplies() {
  std::uint8_t buffer[1500];
  // The bound keeps a flood of replies from holding up sends and expiries.
  for (int turn = 0; turn < kReadsPerTurn; ++turn) {
    sockaddr_in from{};
    socklen_t from_size = sizeof from;
    const ssize_t got = recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &from_size);
    if (got < 0) return;  // nothing more now
    std::size_t offset = 0;
    if (kind == SocketKind::kRaw) {
      if (got < 20) continue;
      // The low four bits of the first byte give the header length in 32-bit words: 5 means 20
      // bytes, and the packet must then hold at least 44. A datagram socket delivers no IP header,
      // so its offset stays 0.
      offset = static_cast<std::size_t>(buffer[0] & 0x0f) * 4;  // the IP header
    }
    if (static_cast<std::size_t>(got) < offset + kPacketBytes) continue;
    const std::uint8_t* icmp = buffer + offset;
    if (icmp[0] != kEchoReply || icmp[1] != 0) continue;
    if (GetU16(icmp + 4) != identifier) continue;
    if (GetU64(icmp + 8) != cookie) continue;
    const auto found = in_flight.find(GetU16(icmp + 6));
    if (found == in_flight.end()) continue;
    if (found->second.address != from.sin_addr.s_addr) continue;
    // Sequence numbers are reused, so a late reply to an earlier check may carry the number of a
    // current one; the serial tells them apart.
    if (found->second.serial != GetU64(icmp + 16)) continue;
    // A reply after the wait is over does not count.
    if (Steady::now() > found->second.deadline) continue;
    // The entry is erased before the callback runs, so the check can't be answered a second time
    // by a duplicate reply or by Expire.
    Done done = std::move(found->second.done);
    in_flight.erase(found);
    done(true);
  }
}

void IcmpEcho::Impl::Expire(Steady::time_point now) {
  while (!expiries.empty() && expiries.top().deadline <= now) {
    const Expiry expiry = expiries.top();
    expiries.pop();
    const auto found = in_flight.find(expiry.sequence);
    // The check was answered already, or its number now belongs to a newer check with its own
    // entry in the heap.
    if (found == in_flight.end() || found->second.serial != expiry.serial) continue;
    Done done = std::move(found->second.done);
    in_flight.erase(found);
    done(false);
  }
}

void IcmpEcho::Impl::FailEverything() {
  // Picks up checks queued since the last turn of the loop. As stopping is set by now, Check adds
  // no more.
  TakeQueued();
  for (auto& request : waiting) request.done(false);
  waiting.clear();
  for (auto& [sequence, check] : in_flight) check.done(false);
  in_flight.clear();
}

void IcmpEcho::Impl::Run() {
  while (true) {
    {
      const std::lock_guard lock(mu);
      if (stopping) break;
    }
    TakeQueued();
    Steady::time_point now = Steady::now();
    SendPaced(now);
    ReadReplies();
    now = Steady::now();
    Expire(now);

    // Sleep until a reply, a new check, the next expiry or the next send.
    int timeout_ms = -1;
    if (!expiries.empty()) {
      // Rounded up: 2.3 ms left gives 3. Rounding down would make poll return at once, over and
      // over, during the last fraction of a millisecond.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(expiries.top().deadline - now);
      timeout_ms = static_cast<int>(std::max<std::int64_t>(0, left.count()));
    }
    // Requests held back by the rate or a full socket are tried again after 1 ms. With all slots
    // taken this would be pointless, as only a reply or an expiry frees one.
    if (!waiting.empty() && in_flight.size() < kMaxInFlight) {
      timeout_ms = timeout_ms < 0 ? 1 : std::min(timeout_ms, 1);
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    (void)poll(fds, 2, timeout_ms);
  }
  FailEverything();
}

}  // namespace velmora::platform
