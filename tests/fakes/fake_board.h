// A fake radio board on its own loopback address: it speaks the three AT
// transports (JSON "/atservice.fcgi", the form "/boafrm/formAtcmdProcess" as
// posted by an HTTP client or written by hand over TCP), the web login
// "/login" and any extra routes a test adds (FPGA "/config", "/upload", the
// health service, ...). AT texts are answered from the test's script; every
// request is recorded. Modes make it refuse, hang, close early, keep the
// connection open or answer with a header line no HTTP client accepts.
//
// With the environment variable VELMORA_FAKE_AT_RECORD naming a file, every
// AT text any board reads is appended to it, one line each (CR, LF and
// backslash written as \r, \n and \\), so a whole suite's AT traffic can be
// compared between two builds (bench/at_texts.sh).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace velmora::test {

using FakeHeaders = std::vector<std::pair<std::string, std::string>>;

struct FakeRequest {
  std::string method;
  std::string target;  // as written in the request line
  std::string path;    // the target without its query
  std::string query;
  std::string version;
  FakeHeaders headers;
  std::string body;        // chunked coding removed
  std::string raw;         // every byte received for this request, as received
  std::string at_command;  // the AT text the board read from it; empty when none
  std::chrono::steady_clock::time_point received_at;  // when the whole request had arrived

  // The first header `name` (any letter case); empty when absent.
  std::string Header(std::string_view name) const;
  // The fields of a URL-encoded body, decoded, in order.
  FakeHeaders Form() const;
  // One decoded form field; empty when absent.
  std::string FormValue(std::string_view name) const;
};

// Bytes without end, or very many: what a broken or hostile board sends.
struct FakeStream {
  std::string text;          // written again and again
  std::uint64_t bytes = 0;   // in all; 0: until the client goes away
  std::string tail{};        // written once after `bytes`
};

struct FakeReply {
  int status = 200;
  std::string body{};
  FakeHeaders headers{};             // Content-Length and Connection: close are added
  std::optional<std::string> raw{};  // when set, written as it stands instead
  // Above zero: after the header block the body goes out one byte per
  // interval (a slow device), until it is done or the client has gone.
  std::chrono::milliseconds body_byte_interval{0};
  // Written after the answer (`raw`, or the header block and `body`); the
  // header block then has no Content-Length, so the stream is the body's
  // rest up to the close. A `raw` without its empty line makes the stream
  // header lines.
  std::optional<FakeStream> stream{};
};

enum class FakeMode {
  kAnswer,           // answers every request, then closes
  kRefuse,           // not listening: connections are refused (the address stays taken)
  kHang,             // reads the request, never answers
  kCloseEarly,       // reads the request, closes without answering
  kMalformedHeader,  // the normal answer with a header line that is not "name: value"
  kKeepOpen,         // the normal answer, but the connection stays open
  kKeepAlive,        // answers every request of a connection (keep-alive) until the client closes
};

struct FakeBoardOptions {
  std::uint16_t port = 80;  // 0: a free port the system picks (then see port())
  FakeMode mode = FakeMode::kAnswer;
  // "/atservice.fcgi" writes the reply after "msg": as it stands, without
  // quotes or escapes (real line breaks and quotes), as 2.0 star boards may
  // do. Without it the reply is a JSON string, which a 2.0 star board's
  // transport keeps whole, quotes and escapes included.
  bool loose_json_reply = false;
};

class FakeBoard {
 public:
  using Route = std::function<FakeReply(const FakeRequest&)>;
  // Consulted first for every AT text; nullopt falls through to the script.
  using ReplyHandler = std::function<std::optional<std::string>(std::string_view at_command)>;
  // Chooses the mode for one request (`index` counts from 0 over the board's life).
  using ModeHook = std::function<FakeMode(const FakeRequest&, std::size_t index)>;

  // Binds `ip` (a 127.x.y.z address) on the port. An empty `ip` picks a
  // loopback address that nothing else holds on that port, which keeps tests
  // that run in parallel apart. Aborts the test program when binding fails.
  explicit FakeBoard(std::string ip = "", FakeBoardOptions options = {});
  ~FakeBoard();
  FakeBoard(const FakeBoard&) = delete;
  FakeBoard& operator=(const FakeBoard&) = delete;

  const std::string& ip() const { return ip_; }
  std::uint16_t port() const { return port_; }

  // Takes effect for connections and requests that come after it returns.
  void SetMode(FakeMode mode);
  void SetModeHook(ModeHook hook);

  // The AT script: a reply per exact AT text, a default reply ("OK" until set)
  // and an optional handler in front of both.
  void SetReply(std::string at_command, std::string reply);
  void SetDefaultReply(std::string reply);
  void SetReplyHandler(ReplyHandler handler);
  // Makes the board keep what it is set to: after "AT^NAME=ARGS" (or "AT+NAME=")
  // the query "AT^NAME?" answers "^NAME: ARGS" and "OK", the set fields in front
  // of any further fields of the scripted reply, as a device that took the
  // values reports them. Takes the place of a reply handler.
  void EchoSettings();
  // While held, the answer to this exact AT text waits (the board holds the
  // exchange open) until ReleaseReplies or the board's end; other texts are
  // answered as usual.
  void HoldReplies(std::string at_command);
  void ReleaseReplies();
  // "/login" answers 200 with this Set-Cookie value for the right fields, 401
  // otherwise; without a call it answers 404.
  void SetLogin(std::string username, std::string password, std::string set_cookie);

  // Extra routes by method and path; they win over the built-in ones.
  void AddRoute(std::string method, std::string path, Route route);
  void AddRoute(std::string method, std::string path, int status, std::string body);

  std::vector<FakeRequest> Requests() const;
  std::size_t RequestCount() const;
  std::size_t ConnectionCount() const;  // connections accepted
  // Closes every open connection from the board's side, as a server closes
  // idle keep-alive connections.
  void CloseConnections();
  // True once `count` requests have arrived; false at the time-out.
  bool WaitForRequests(std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  void ClearRequests();

 private:
  void AcceptLoop();
  void Serve(int fd);
  // The answer with its body sent one byte per `interval`.
  void Trickle(int fd, std::string_view answer, std::chrono::milliseconds interval);
  // Writes the stream after the answer; false once the client has gone.
  static bool SendStream(int fd, const FakeStream& stream);
  // Brings the listening state in line with the mode (acceptor thread only).
  void ApplyListenState();
  FakeReply Answer(FakeRequest& request);
  std::string ReplyFor(std::string_view at_command);
  void Wake();
  // With mu_ held: joins the workers whose connections have ended, so that a
  // board polled for minutes keeps a thread per open connection only.
  void JoinFinishedWorkers();

  std::string ip_;
  std::uint16_t port_;
  bool loose_json_reply_;
  int socket_fd_ = -1;  // bound; listening unless the mode is kRefuse
  bool listening_ = false;
  int wake_read_ = -1;
  int wake_write_ = -1;

  mutable std::mutex mu_;  // guards everything below
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  FakeMode mode_;
  std::uint64_t mode_generation_ = 0;    // bumped by SetMode
  std::uint64_t applied_generation_ = 0;  // what the acceptor has applied
  ModeHook mode_hook_;
  std::map<std::string, std::string, std::less<>> replies_;
  std::string default_reply_ = "OK";
  ReplyHandler reply_handler_;
  std::optional<std::string> held_reply_;  // the AT text whose answer waits
  std::optional<std::pair<std::string, std::string>> login_;
  std::string login_cookie_;
  std::map<std::pair<std::string, std::string>, Route> routes_;
  std::vector<FakeRequest> requests_;
  std::size_t request_index_ = 0;
  std::size_t connections_ = 0;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  std::vector<std::thread::id> finished_workers_;  // ended, not yet joined
  std::thread acceptor_;
};

}  // namespace velmora::test
