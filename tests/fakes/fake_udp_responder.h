// The discovery side of a fake FPGA board: a UDP socket on a loopback address
// (the given port, or one chosen by the system) that records every datagram it receives and
// answers each one with the datagrams the test has set, in order.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velmora::test {

class FakeUdpResponder {
 public:
  // Binds `ip` (a 127.x.y.z address) on `port` (0: any free one); aborts the
  // test program when it cannot.
  explicit FakeUdpResponder(std::string ip = "127.0.0.1", std::uint16_t port = 0);
  ~FakeUdpResponder();
  FakeUdpResponder(const FakeUdpResponder&) = delete;
  FakeUdpResponder& operator=(const FakeUdpResponder&) = delete;

  const std::string& ip() const { return ip_; }
  std::uint16_t port() const { return port_; }
  // "ip:port", as a receiver sees this responder as the sender.
  std::string address() const { return ip_ + ":" + std::to_string(port_); }

  // Sent back to the sender of every later datagram; none by default.
  void SetAnswers(std::vector<std::string> answers);
  // Sends `answer` to the sender of the latest datagram, after that
  // datagram's own answers; false when nothing has arrived yet.
  bool AnswerLatest(std::string_view answer);
  // A flood: `answer` sent to the sender of the latest datagram `count`
  // times, as fast as the socket takes them, until `within` has passed.
  // Returns how many went out (the receiver may drop some); 0 when nothing
  // has arrived yet. Runs on the caller's thread.
  std::size_t FloodLatest(std::string_view answer, std::size_t count,
                          std::chrono::milliseconds within);
  // The sender of the latest datagram as "ip:port"; empty when none came.
  std::string LatestSender() const;
  // One datagram to `address` ("ip:port", a loopback address), unasked.
  bool SendTo(std::string_view address, std::string_view datagram);
  std::vector<std::string> Received() const;
  // True once `count` datagrams have arrived; false at the time-out.
  bool WaitForDatagrams(std::size_t count,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  void Loop();

  std::string ip_;
  std::uint16_t port_ = 0;
  int fd_ = -1;
  int wake_read_ = -1;
  int wake_write_ = -1;
  // guards answers_, received_, latest_sender_; held while answers are sent,
  // so that a waiter sees a datagram only once it has been answered
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::vector<std::string> answers_;
  std::vector<std::string> received_;
  std::optional<sockaddr_in> latest_sender_;
  std::thread thread_;
};

}  // namespace velmora::test
