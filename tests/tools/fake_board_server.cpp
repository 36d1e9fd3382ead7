// Runs one FakeBoard on a loopback address until it is sent SIGTERM or SIGINT,
// so that tests written outside C++ (the browser tests) share the fake boards.
//
//   fake_board_server --ip 127.0.0.20 [--port 80] [--default REPLY]
//                     [--reply AT-TEXT REPLY]... [--login USER PASSWORD COOKIE] [--hang]
//                     [--refuse] [--echo] [--route METHOD PATH STATUS BODY]...
//                     [--endless METHOD PATH STATUS START]... [--header-flood METHOD PATH BYTES]...
//                     [--default-size BYTES] [--delay MS]
//
// --delay answers each AT command MS milliseconds after it came (a board
// that takes its time); --refuse keeps the address but refuses every connection; --echo makes the
// board report what it was last set to (FakeBoard::EchoSettings).
// --endless answers with STATUS and a body of START followed by "x" without
// end; --header-flood answers with header lines of BYTES in all, then an
// empty line and "OK"; --default-size makes the default reply "^DGMR: "
// followed by BYTES letters (a board answering megabytes a command).
//
// In REPLY texts "\r" and "\n" stand for carriage return and line feed. The
// line "ready <ip> <port>" on standard output says the board is listening.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <optional>
#include <thread>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/fakes/fake_board.h"

namespace {

std::string Unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char next = text[i + 1];
      if (next == 'r' || next == 'n' || next == '\\') {
        out += next == 'r' ? '\r' : next == 'n' ? '\n' : '\\';
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

[[noreturn]] void Usage(const char* why) {
  std::fprintf(stderr, "fake_board_server: %s\n", why);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::string ip;
  velmora::test::FakeBoardOptions options;
  std::optional<std::string> default_reply;
  std::vector<std::pair<std::string, std::string>> replies;
  std::optional<std::vector<std::string>> login;
  std::vector<std::tuple<std::string, std::string, int, std::string>> routes;
  bool echo = false;
  std::chrono::milliseconds delay{0};
  std::vector<std::tuple<std::string, std::string, int, std::string>> endless;
  std::vector<std::tuple<std::string, std::string, std::uint64_t>> floods;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto need = [&](int count) {
      if (i + count >= argc) Usage("missing value after an option");
    };
    if (arg == "--ip") {
      need(1);
      ip = argv[++i];
    } else if (arg == "--port") {
      need(1);
      options.port = static_cast<std::uint16_t>(std::atoi(argv[++i]));
    } else if (arg == "--default") {
      need(1);
      default_reply = Unescape(argv[++i]);
    } else if (arg == "--reply") {
      need(2);
      replies.emplace_back(argv[i + 1], Unescape(argv[i + 2]));
      i += 2;
    } else if (arg == "--hang") {  // takes requests and never answers them
      options.mode = velmora::test::FakeMode::kHang;
    } else if (arg == "--refuse") {
      options.mode = velmora::test::FakeMode::kRefuse;
    } else if (arg == "--echo") {
      echo = true;
    } else if (arg == "--login") {
      need(3);
      login = std::vector<std::string>{argv[i + 1], argv[i + 2], argv[i + 3]};
      i += 3;
    } else if (arg == "--route") {
      need(4);
      routes.emplace_back(argv[i + 1], argv[i + 2], std::atoi(argv[i + 3]), Unescape(argv[i + 4]));
      i += 4;
    } else if (arg == "--endless") {
      need(4);
      endless.emplace_back(argv[i + 1], argv[i + 2], std::atoi(argv[i + 3]), Unescape(argv[i + 4]));
      i += 4;
    } else if (arg == "--header-flood") {
      need(3);
      floods.emplace_back(argv[i + 1], argv[i + 2], std::strtoull(argv[i + 3], nullptr, 10));
      i += 3;
    } else if (arg == "--default-size") {
      need(1);
      default_reply = "^DGMR: " + std::string(std::strtoull(argv[++i], nullptr, 10), 'r');
    } else if (arg == "--delay") {
      need(1);
      delay = std::chrono::milliseconds(std::strtoull(argv[++i], nullptr, 10));
    } else {
      Usage("unknown option");
    }
  }
  if (ip.rfind("127.", 0) != 0) Usage("--ip must be a 127.x.y.z address");

  // Block the stop signals before the board's threads start, so only sigwait sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  velmora::test::FakeBoard board(ip, options);
  if (default_reply) board.SetDefaultReply(*default_reply);
  for (auto& [command, reply] : replies) board.SetReply(command, reply);
  if (echo) board.EchoSettings();
  if (delay.count() > 0) {
    // Each connection has a thread of its own, so only this answer waits.
    board.SetReplyHandler([delay](std::string_view) -> std::optional<std::string> {
      std::this_thread::sleep_for(delay);
      return std::nullopt;
    });
  }
  if (login) board.SetLogin((*login)[0], (*login)[1], (*login)[2]);
  for (auto& [method, path, status, body] : routes) board.AddRoute(method, path, status, body);
  for (auto& [method, path, status, start] : endless) {
    board.AddRoute(method, path, [status, start](const velmora::test::FakeRequest&) {
      return velmora::test::FakeReply{
          .raw = "HTTP/1.1 " + std::to_string(status) + " Status\r\nConnection: close\r\n\r\n" + start,
          .stream = velmora::test::FakeStream{.text = "x"}};
    });
  }
  for (auto& [method, path, bytes] : floods) {
    board.AddRoute(method, path, [bytes](const velmora::test::FakeRequest&) {
      return velmora::test::FakeReply{
          .raw = "HTTP/1.1 200 OK\r\n",
          .stream = velmora::test::FakeStream{
              .text = "X-Filler: 0123456789abcdef\r\n", .bytes = bytes, .tail = "\r\nOK"}};
    });
  }
  std::printf("ready %s %u\n", board.ip().c_str(), static_cast<unsigned>(board.port()));
  std::fflush(stdout);

  int received = 0;
  sigwait(&stop_signals, &received);
  return 0;
}
