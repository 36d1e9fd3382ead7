/*
 * Runs a UDP socket on a loopback address with one background thread that records each datagram,
 * remembers its sender and sends back the answers set by the test. Test threads send through the
 * same socket, and share the answers, the record and the latest sender with that thread under one
 * mutex. A condition variable tells waiting tests that the record has grown, and a pipe wakes the
 * thread when it must end.
 */
#include "tests/fakes/fake_udp_responder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace velmora::test {
namespace {

[[noreturn]] void UdpResponderAbort(const std::string& why) {
  std::fprintf(stderr, "FakeUdpResponder: %s\n", why.c_str());
  std::abort();
}

}  // namespace

// The thread starts last, because Loop reads the socket and the pipe without a lock and needs both
// in place.
FakeUdpResponder::FakeUdpResponder(std::string ip, std::uint16_t port) : ip_(std::move(ip)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (::inet_pton(AF_INET, ip_.c_str(), &address.sin_addr) != 1 ||
      (ntohl(address.sin_addr.s_addr) >> 24) != 127) {
    UdpResponderAbort("not a loopback address: " + ip_);
  }
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    UdpResponderAbort("cannot bind " + ip_ + ":" + std::to_string(port));
  }
  // With port 0 the system picks the port during bind, so the real number has to be read back from
  // the socket.
  socklen_t size = sizeof address;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) UdpResponderAbort("cannot make a pipe");
  wake_read_ = wake[0];
  wake_write_ = wake[1];
  thread_ = std::thread([this] { Loop(); });
}

// The order matters: the byte wakes Loop out of its endless poll, the join waits for it to return,
// and only then are the descriptors it used closed.
FakeUdpResponder::~FakeUdpResponder() {
  const char stop = 's';
  (void)::write(wake_write_, &stop, 1);
  thread_.join();
  ::close(fd_);
  ::close(wake_read_);
  ::close(wake_write_);
}

void FakeUdpResponder::SetAnswers(std::vector<std::string> answers) {
  std::lock_guard lock(mu_);
  answers_ = std::move(answers);
}

// Loop holds the same mutex while it records and answers a datagram, so this send cannot fall
// between that datagram's answers. A failed send also gives false.
bool FakeUdpResponder::AnswerLatest(std::string_view answer) {
  std::lock_guard lock(mu_);
  if (!latest_sender_) return false;
  return ::sendto(fd_, answer.data(), answer.size(), 0,
                  reinterpret_cast<const sockaddr*>(&*latest_sender_),
                  sizeof *latest_sender_) == static_cast<ssize_t>(answer.size());
}

std::size_t FakeUdpResponder::FloodLatest(std::string_view answer, std::size_t count,
                                          std::chrono::milliseconds within) {
  // The target is copied so that the mutex is free during the flood and Loop can go on recording.
  std::optional<sockaddr_in> target;
  {
    std::lock_guard lock(mu_);
    target = latest_sender_;
  }
  if (!target) return 0;
  const auto end = std::chrono::steady_clock::now() + within;
  std::size_t sent = 0;
  while (sent < count && std::chrono::steady_clock::now() < end) {
    const ssize_t done = ::sendto(fd_, answer.data(), answer.size(), 0,
                                  reinterpret_cast<const sockaddr*>(&*target), sizeof *target);
    // Only whole sends count; a failed one is tried again until the deadline, so there may be more
    // attempts than the result shows.
    if (done == static_cast<ssize_t>(answer.size())) ++sent;
  }
  return sent;
}

std::string FakeUdpResponder::LatestSender() const {
  std::lock_guard lock(mu_);
  if (!latest_sender_) return {};
  char address[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &latest_sender_->sin_addr, address, sizeof address);
  return std::string(address) + ":" + std::to_string(ntohs(latest_sender_->sin_port));
}

bool FakeUdpResponder::SendTo(std::string_view address, std::string_view datagram) {
  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return false;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<std::uint16_t>(std::stoi(std::string(address.substr(colon + 1)))));
  if (::inet_pton(AF_INET, std::string(address.substr(0, colon)).c_str(), &target.sin_addr) != 1 ||
      (ntohl(target.sin_addr.s_addr) >> 24) != 127) {
    UdpResponderAbort("not a loopback address: " + std::string(address));
  }
  return ::sendto(fd_, datagram.data(), datagram.size(), 0,
                  reinterpret_cast<const sockaddr*>(&target), sizeof target) ==
         static_cast<ssize_t>(datagram.size());
}

std::vector<std::string> FakeUdpResponder::Received() const {
  std::lock_guard lock(mu_);
  return received_;
}

bool FakeUdpResponder::WaitForDatagrams(std::size_t count,
                                        std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // `count` is the total since construction, as the record is never cleared: after two datagrams,
  // waiting for one more means passing 3.
  return changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
}

void FakeUdpResponder::Loop() {
  // Larger than the biggest UDP payload over IPv4 (65507 bytes), so no datagram is cut short.
  std::string buffer(65536, '\0');
  for (;;) {
    pollfd waits[2] = {{.fd = wake_read_, .events = POLLIN, .revents = 0},
                       {.fd = fd_, .events = POLLIN, .revents = 0}};
    if (::poll(waits, 2, -1) < 0) continue;
    // The stop signal is looked at before the socket, so datagrams still queued at that moment
    // stay unread.
    if (waits[0].revents != 0) return;
    if (waits[1].revents == 0) continue;
    sockaddr_in sender{};
    socklen_t sender_size = sizeof sender;
    const ssize_t got = ::recvfrom(fd_, buffer.data(), buffer.size(), 0,
                                   reinterpret_cast<sockaddr*>(&sender), &sender_size);
    // Only negative results are skipped: zero is a valid empty datagram and is recorded as an
    // empty string.
    if (got < 0) continue;
    {
      std::lock_guard lock(mu_);
      received_.emplace_back(buffer.data(), static_cast<std::size_t>(got));
      latest_sender_ = sender;
      for (const auto& answer : answers_) {
        (void)::sendto(fd_, answer.data(), answer.size(), 0,
                       reinterpret_cast<const sockaddr*>(&sender), sender_size);
      }
    }
    // Notified after the lock is released, so a woken waiter can take it at once.
    changed_.notify_all();
  }
}

}  // namespace velmora::test
