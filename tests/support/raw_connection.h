// Raw connections to the server under test, for the end-to-end tests.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "internal/text/format.h"

namespace velmora::test {

// A plain TCP connection to the server on 127.0.0.1:8080, for what an HTTP
// client library cannot do: keep one connection across a flood, send a body
// in pieces or only its headers, declare a length it never sends, or send
// nothing at all.
class RawConnection {
 public:
  explicit RawConnection(std::chrono::seconds receive_limit = std::chrono::seconds(30))
      : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    timeval limit{static_cast<time_t>(receive_limit.count()), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(8080);
    connected_ = fd_ >= 0 &&
                 ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawConnection() { Close(); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Ends the connection with a reset instead of an orderly close, as a
  // browser does with a load it gives up while the answer still arrives.
  void Reset() {
    const linger abort{.l_onoff = 1, .l_linger = 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    Close();
  }

  // Whether any byte of an answer came before the receive limit.
  bool ReadSome() { return Fill(); }

  bool Send(std::string_view data) {
    while (!data.empty()) {
      const ssize_t sent = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // The status and body of one response; status 0 when none came whole.
  std::pair<int, std::string> Read() {
    std::size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return {0, ""};
    }
    const std::string head = buffer_.substr(0, end);
    buffer_.erase(0, end + 4);
    const int status = text::ParseInt(head.substr(9, 3)).value_or(0);
    std::size_t length = 0;
    for (const auto& line : text::Split(head, "\r\n")) {
      if (text::ToLower(line).starts_with("content-length:")) {
        length = text::ParseUint64(text::Trim(line.substr(15))).value_or(0);
      }
    }
    while (buffer_.size() < length) {
      if (!Fill()) return {0, ""};
    }
    std::string body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return {status, body};
  }

  // Whether the server closed the connection (end of stream) before the
  // receive limit, with nothing more sent.
  bool ClosedByServer() {
    char byte;
    const ssize_t got = ::recv(fd_, &byte, 1, 0);
    return got == 0;
  }

 private:
  bool Fill() {
    char chunk[65536];
    const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(got));
    return true;
  }

  int fd_;
  bool connected_ = false;
  std::string buffer_;
};

}  // namespace velmora::test
