/*
 * Runs a scripted HTTP server on an IPv4 address for tests of code that sends AT commands over
 * HTTP. One accept thread takes connections and gives each its own worker, which parses requests,
 * looks up a reply, records the exchange and then answers, stalls or hangs up as the current mode
 * says. Test threads change replies, routes and modes while it runs, so shared state sits behind
 * mu_, changed_ announces progress, and a pipe wakes the accept thread out of poll. Destruction
 * shuts down open connections, then joins the accept thread before the workers.
 */
#include "tests/fakes/fake_board.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

namespace velmora::test {
namespace {

// Checked before each further receive, so a buffer may pass 1 MiB by up to one chunk before the
// request is rejected.
constexpr std::size_t kMaxHeaderBytes = 1 << 20;
// Caps both a Content-Length and the running total of a chunked body, at 256 MiB.
constexpr std::size_t kMaxBodyBytes = 256u << 20;

// Appends one AT text to the file VELMORA_FAKE_AT_RECORD names, if any. One
// write per line on an O_APPEND descriptor, so boards in several threads or
// processes never interleave within a line.
void RecordATText(std::string_view at_command) {
  // Read once, at the first call in the process; changing the variable later has no effect.
  static const char* const path = std::getenv("VELMORA_FAKE_AT_RECORD");
  if (path == nullptr || *path == '\0' || at_command.empty()) return;
  // CR, LF and backslash are escaped, so one command stays on one line of the file and the
  // original text can be recovered from it.
  std::string line;
  for (const char c : at_command) {
    if (c == '\r') {
      line += "\\r";
    } else if (c == '\n') {
      line += "\\n";
    } else if (c == '\\') {
      line += "\\\\";
    } else {
      line += c;
    }
  }
  line += '\n';
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  // Recording is best effort: a failed open or write does not disturb the reply.
  if (fd < 0) return;
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

// Compares ASCII case-insensitively in the default locale. The casts to unsigned char matter
// because tolower is undefined for negative char values.
bool SameTextFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The result is a view into the argument, so the caller must keep that storage alive.
std::string_view TrimBlanks(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) {
    value.remove_suffix(1);
  }
  return value;
}

// Returns -1 for a character that is no hex digit, which FormDecode uses to leave bad escapes
// alone.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes one form key or value: "a%2Bb+c" becomes "a+b c", as 2 * 16 + 11 = 43 is '+'. An
// incomplete or non-hex escape is copied literally, so "100%" stays as it is.
std::string FormDecode(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '+') {
      out += ' ';
    } else if (value[i] == '%' && i + 2 < value.size() && HexValue(value[i + 1]) >= 0 &&
               HexValue(value[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(value[i + 1]) * 16 + HexValue(value[i + 2]));
      i += 2;
    } else {
      out += value[i];
    }
  }
  return out;
}

// Setup failures end the whole test process, so callers need no error path after it.
[[noreturn]] void Abort(const std::string& what) {
  std::fprintf(stderr, "FakeBoard: %s\n", what.c_str());
  std::abort();
}

// A socket bound to ip:port (not listening), or -1 with errno set.
int BindSocket(const std::string& ip, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (inet_pton(AF_INET, ip.c_str(), &address.sin_addr) != 1) Abort("not an IPv4 address: " + ip);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) Abort(std::string("socket: ") + std::strerror(errno));
  const int on = 1;
  // Lets the same port be bound again while old connections linger in TIME_WAIT, which the re-bind
  // in refuse mode depends on.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // close may overwrite errno, and callers print the reason why bind failed.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

// Binds and listens at once, so a second board cannot take the same address.
int BindFreeAddress(std::uint16_t port, std::string& ip) {
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> second(16, 250);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> last(2, 254);
  for (int attempt = 0; attempt < 200; ++attempt) {
    ip = "127." + std::to_string(second(random)) + "." + std::to_string(byte(random)) + "." +
         std::to_string(last(random));
    const int fd = BindSocket(ip, port);
    if (fd < 0) continue;
    if (::listen(fd, 128) == 0) return fd;
    ::close(fd);
  }
  Abort("no free loopback address found");
}

// Loops because send may take only part of the data. Returns false once the peer is gone; empty
// data counts as sent.
bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE and by default kill
    // the test process.
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Reads until the peer closes or the board shuts the socket down.
void DrainUntilClosed(int fd) {
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
  }
}

// Reads one request off the socket; false when the peer closed or sent
// something that is no HTTP request.
class RequestReader {
 public:
  explicit RequestReader(int fd) : fd_(fd) {}

  // The next request of the connection; bytes past the previous one are kept.
  bool Read(FakeRequest& request) {
    // Dropping the previous request here puts the new one at offset 0, which the header search and
    // the copy into raw rely on.
    buffer_.erase(0, consumed_);
    consumed_ = 0;
    std::size_t header_end;
    while ((header_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (buffer_.size() > kMaxHeaderBytes || !Fill()) return false;
    }
    const std::string head = buffer_.substr(0, header_end);
    // Skips the blank line too: "GET / HTTP/1.1" followed by it gives header_end 14 and consumed_
    // 18.
    consumed_ = header_end + 4;
    if (!ParseHead(head, request)) return false;

    const std::string encoding = request.Header("Transfer-Encoding");
    // Chunked framing takes precedence over Content-Length. With neither, the body stays empty and
    // the request ends at its headers.
    if (SameTextFold(TrimBlanks(encoding), "chunked")) {
      if (!ReadChunked(request.body)) return false;
    } else if (const std::string length = request.Header("Content-Length"); !length.empty()) {
      const unsigned long long size = std::strtoull(length.c_str(), nullptr, 10);
      // strtoull yields its maximum on overflow, so oversized numbers fail here too, and the sum
      // below cannot wrap.
      if (size > kMaxBodyBytes) return false;
      if (!Need(consumed_ + size)) return false;
      request.body = buffer_.substr(consumed_, size);
      consumed_ += size;
    }
    // The bytes as received, including any chunk sizes and trailers, while body holds only the
    // decoded content.
    request.raw = buffer_.substr(0, consumed_);
    return true;
  }

 private:
  // Appends whatever one receive delivers. False means end of stream or an error, including a
  // shutdown by the board.
  bool Fill() {
    char chunk[16384];
    for (;;) {
      const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      buffer_.append(chunk, static_cast<std::size_t>(got));
      return true;
    }
  }

  // The size counts from the start of buffer_, not from consumed_, so callers add consumed_
  // themselves.
  bool Need(std::size_t size) {
    while (buffer_.size() < size) {
      if (!Fill()) return false;
    }
    return true;
  }

  // One line from consumed_, without its CR LF.
  bool Line(std::string& line) {
    std::size_t end;
    while ((end = buffer_.find("\r\n", consumed_)) == std::string::npos) {
      if (buffer_.size() - consumed_ > kMaxHeaderBytes || !Fill()) return false;
    }
    line = buffer_.substr(consumed_, end - consumed_);
    consumed_ = end + 2;
    return true;
  }

  // Appends decoded chunks to body, which the caller must pass in empty. It leaves consumed_ just
  // past the trailer section.
  bool ReadChunked(std::string& body) {
    for (;;) {
      std::string size_line;
      if (!Line(size_line)) return false;
      // Parsing stops at the first non-hex character, so a chunk extension is ignored: "1a;x"
      // means 26 bytes.
      const unsigned long long size = std::strtoull(size_line.c_str(), nullptr, 16);
      // Testing size alone first keeps the addition after it from wrapping.
      if (size > kMaxBodyBytes || body.size() + size > kMaxBodyBytes) return false;
      if (size == 0) {
        std::string trailer;
        // Trailer lines are read and dropped up to the empty line. Without trailers, that is the
        // line right after the zero chunk.
        do {
          if (!Line(trailer)) return false;
        } while (!trailer.empty());
        return true;
      }
      // The extra 2 covers the CR LF that follows the chunk data; it is skipped below and not
      // copied.
      if (!Need(consumed_ + size + 2)) return false;
      body.append(buffer_, consumed_, size);
      consumed_ += size + 2;
    }
  }

  // Splits the request line at its first and last space, so a target may itself contain spaces.
  // "GET /a?b=1 HTTP/1.1" gives target "/a?b=1", path "/a" and query "b=1". Fewer than two spaces
  // fail the parse.
  static bool ParseHead(const std::string& head, FakeRequest& request) {
    std::size_t line_end = head.find("\r\n");
    const std::string first = head.substr(0, line_end);
    const std::size_t space1 = first.find(' ');
    const std::size_t space2 = first.rfind(' ');
    if (space1 == std::string::npos || space2 == space1) return false;
    request.method = first.substr(0, space1);
    request.target = first.substr(space1 + 1, space2 - space1 - 1);
    request.version = first.substr(space2 + 1);
    const std::size_t question = request.target.find('?');
    request.path = request.target.substr(0, question);
    if (question != std::string::npos) request.query = request.target.substr(question + 1);
    while (line_end != std::string::npos) {
      const std::size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      const std::string_view line = std::string_view(head).substr(
          start, line_end == std::string::npos ? std::string::npos : line_end - start);
      const std::size_t colon = line.find(':');
      // A header line without a colon is ignored and does not fail the request.
      if (colon == std::string_view::npos) continue;
      request.headers.emplace_back(std::string(line.substr(0, colon)),
                                   std::string(TrimBlanks(line.substr(colon + 1))));
    }
    return true;
  }

  int fd_;
  std::string buffer_;
  std::size_t consumed_ = 0;
};

// The content of the JSON string member "AT" of a body, unescaped.
std::string JsonATMember(std::string_view body) {
  std::size_t at = body.find("\"AT\"");
  if (at == std::string_view::npos) return {};
  at = body.find(':', at + 4);
  if (at == std::string_view::npos) return {};
  at = body.find('"', at + 1);
  if (at == std::string_view::npos) return {};
  std::string out;
  for (std::size_t i = at + 1; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '"') return out;
    if (c != '\\' || i + 1 >= body.size()) {
      out += c;
      continue;
    }
    const char escaped = body[++i];
    switch (escaped) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'u':
        if (i + 4 < body.size()) {
          const unsigned code = static_cast<unsigned>(std::strtoul(std::string(body.substr(i + 1, 4)).c_str(), nullptr, 16));
          // Stops on the last hex digit; the loop's own increment then moves past it.
          i += 4;
          if (code < 0x80) {
            out += static_cast<char>(code);
          } else if (code < 0x800) {
            out += static_cast<char>(0xc0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3f));
          } else {
            out += static_cast<char>(0xe0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (code & 0x3f));
          }
        }
        break;
      // Covers the escaped quote, backslash and slash, which stand for themselves.
      default: out += escaped;
    }
  }
  return out;
}

std::string JsonEscaped(std::string_view value) {
  std::string out;
  for (const char c : value) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
          out += buffer;
        } else {
          out += c;
        }
    }
  }
  return out;
}

// The AT text a form post carries: "atcmd", the whole-text field of the 1.0
// star form, or a Form<Name>_Param_<x> field read back as "AT^NAME=value".
std::string FormATCommand(const FakeHeaders& fields) {
  // A separate first pass, so a whole-text field wins wherever it stands in the form.
  for (const auto& [name, value] : fields) {
    if (name == "atcmd" || name == "FormAtcmd_Param_Atcmd") return value;
  }
  for (const auto& [name, value] : fields) {
    const std::size_t param = name.find("_Param_");
    if (!name.starts_with("Form") || param == std::string::npos) continue;
    std::string command = "AT^";
    // A name starting with "Form" cannot have "_Param_" before index 4, so the subtraction cannot
    // wrap. "FormFoo_Param_Bar" with value 1 gives "AT^FOO=1"; only the first such field is used.
    for (const char c : name.substr(4, param - 4)) {
      command += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return command + "=" + value;
  }
  return {};
}

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

std::string AnswerBytes(const FakeReply& reply, bool malformed, bool keep_alive = false) {
  // A raw reply goes out exactly as given, so malformed and keep_alive have no effect on it.
  if (reply.raw) return *reply.raw;
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                    std::string(ReasonPhrase(reply.status)) + "\r\n";
  for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
  if (malformed) out += "this header line has no colon\r\n";
  // A streamed reply carries no length; the client learns its end from the close of the
  // connection.
  if (!reply.stream) out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  out += keep_alive ? "\r\n" : "Connection: close\r\n\r\n";
  out += reply.body;
  return out;
}

// The comma-separated fields of an AT text or reply line; commas inside
// double quotes belong to their field.
std::vector<std::string> EchoFields(std::string_view text) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (const char c : text) {
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

}  // namespace

// Matches names without regard to case and returns the first hit. A missing header and an empty
// one both give an empty string.
std::string FakeRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (SameTextFold(key, name)) return value;
  }
  return {};
}

// Splits at '&' and the first '=' before decoding, so encoded separators stay inside their key or
// value. "a=1&b" gives a with "1" and b with an empty value, in body order with duplicates kept.
FakeHeaders FakeRequest::Form() const {
  FakeHeaders fields;
  std::size_t start = 0;
  while (start <= body.size() && !body.empty()) {
    std::size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    const std::string_view pair = std::string_view(body).substr(start, end - start);
    const std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos) {
      fields.emplace_back(FormDecode(pair), "");
    } else {
      fields.emplace_back(FormDecode(pair.substr(0, equals)), FormDecode(pair.substr(equals + 1)));
    }
    start = end + 1;
  }
  return fields;
}

// Decodes the whole form on each call and returns the first match, or an empty string if there is
// none.
std::string FakeRequest::FormValue(std::string_view name) const {
  for (const auto& [key, value] : Form()) {
    if (key == name) return value;
  }
  return {};
}

// Binds the address, settles the listening state for the initial mode and starts the accept thread
// last, since that thread uses the socket and pipe set up before it. An empty ip asks for a free
// loopback address.
FakeBoard::FakeBoard(std::string ip, FakeBoardOptions options)
    : ip_(std::move(ip)),
      port_(options.port),
      loose_json_reply_(options.loose_json_reply),
      mode_(options.mode) {
  if (ip_.empty()) {
    socket_fd_ = BindFreeAddress(port_, ip_);
    listening_ = true;
  } else {
    socket_fd_ = BindSocket(ip_, port_);
    if (socket_fd_ < 0) {
      Abort("cannot bind " + ip_ + ":" + std::to_string(port_) + ": " + std::strerror(errno));
    }
  }
  if (port_ == 0) {  // the port the system picked, kept for a re-bind
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(socket_fd_, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
      Abort(std::string("getsockname: ") + std::strerror(errno));
    }
    port_ = ntohs(bound.sin_port);
  }
  // A listening socket cannot go back to merely bound, so refusing needs a fresh socket on the
  // same address.
  if (mode_ == FakeMode::kRefuse && listening_) {
    ::close(socket_fd_);
    socket_fd_ = BindSocket(ip_, port_);
    listening_ = false;
    if (socket_fd_ < 0) Abort("cannot re-bind " + ip_);
  } else if (mode_ != FakeMode::kRefuse && !listening_) {
    if (::listen(socket_fd_, 128) != 0) Abort(std::string("listen: ") + std::strerror(errno));
    listening_ = true;
  }
  int pipe_fds[2];
  // Non-blocking on both ends: the accept loop drains until the pipe is empty, and Wake cannot
  // stall on a full one.
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) Abort("pipe failed");
  wake_read_ = pipe_fds[0];
  wake_write_ = pipe_fds[1];
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

FakeBoard::~FakeBoard() {
  {
    std::lock_guard lock(mu_);
    // Set under mu_, the lock the accept loop holds to register a connection. Each accepted
    // descriptor is therefore either in open_fds_ for the shutdown below or closed by the loop
    // itself.
    stopping_ = true;
    // Wakes every worker blocked in a read of its connection.
    for (const int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  // Releases workers waiting in a held or trickled reply, which a socket shutdown would not wake.
  changed_.notify_all();
  Wake();
  // Must come before the workers are joined, because the accept thread adds to and erases from
  // workers_.
  acceptor_.join();
  for (auto& worker : workers_) worker.join();
  if (socket_fd_ >= 0) ::close(socket_fd_);
  ::close(wake_read_);
  ::close(wake_write_);
}

// A failed write on a full pipe does no harm: the pipe is then readable already, so poll returns
// anyway.
void FakeBoard::Wake() {
  const char byte = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(wake_write_, &byte, 1);
}

// Brings the socket in line with mode_. The accept loop calls it with mu_ held, and after
// construction only that thread changes socket_fd_ and listening_, which lets it read both without
// the lock.
void FakeBoard::ApplyListenState() {
  if (mode_ == FakeMode::kRefuse && listening_) {
    // Closing the listener and binding a socket that never listens keeps the
    // address taken while connections to it are refused.
    ::close(socket_fd_);
    socket_fd_ = BindSocket(ip_, port_);
    if (socket_fd_ < 0) Abort("cannot re-bind " + ip_ + ": " + std::strerror(errno));
    listening_ = false;
  } else if (mode_ != FakeMode::kRefuse && !listening_) {
    if (::listen(socket_fd_, 128) != 0) Abort(std::string("listen: ") + std::strerror(errno));
    listening_ = true;
  }
}

void FakeBoard::AcceptLoop() {
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (stopping_) return;
      if (applied_generation_ != mode_generation_) {
        ApplyListenState();
        applied_generation_ = mode_generation_;
        // Tells SetMode that its change now holds for the socket.
        changed_.notify_all();
      }
    }
    // poll ignores a negative descriptor, so while refusing the loop waits on the pipe alone.
    pollfd entries[2] = {{wake_read_, POLLIN, 0}, {listening_ ? socket_fd_ : -1, POLLIN, 0}};
    if (::poll(entries, 2, -1) < 0) {
      if (errno == EINTR) continue;
      Abort(std::string("poll: ") + std::strerror(errno));
    }
    if (entries[0].revents != 0) {
      char drain[64];
      while (::read(wake_read_, drain, sizeof drain) > 0) {
      }
    }
    if (entries[1].revents & POLLIN) {
      const int fd = ::accept4(socket_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mu_);
      if (stopping_) {
        ::close(fd);
        return;
      }
      ++connections_;
      open_fds_.push_back(fd);
      JoinFinishedWorkers();
      // Started while mu_ is held, so the worker is in workers_ before it can report itself
      // finished.
      workers_.emplace_back([this, fd] { Serve(fd); });
    }
  }
}

// Handles one connection to its end. Only keep-alive mode loops for another request; other modes,
// a failed read or a failed send leave the loop and close the descriptor.
void FakeBoard::Serve(int fd) {
  RequestReader reader(fd);
  for (bool next = true; next;) {
    next = false;
    FakeRequest request;
    if (!reader.Read(request)) break;
    request.received_at = std::chrono::steady_clock::now();
    // Comes before recording because it fills in at_command. Routes and reply handlers thus run
    // even when the mode then sends nothing.
    const FakeReply reply = Answer(request);
    FakeMode mode;
    {
      std::lock_guard lock(mu_);
      const std::size_t index = request_index_++;
      // A hook overrides mode_ for this request and runs with mu_ held, so it must not call board
      // methods that take the lock. The index keeps counting across ClearRequests.
      mode = mode_hook_ ? mode_hook_(request, index) : mode_;
      requests_.push_back(request);
    }
    changed_.notify_all();
    if (!request.at_command.empty()) {
      // Recorded first, so a test sees the exchange that is being held open.
      std::unique_lock lock(mu_);
      // Only a request whose AT text equals the held text exactly waits here; others pass straight
      // through.
      changed_.wait(lock, [&] {
        return stopping_ || !held_reply_ || *held_reply_ != request.at_command;
      });
    }
    switch (mode) {
      case FakeMode::kRefuse:  // a request on a connection accepted before the switch
      case FakeMode::kCloseEarly:
        break;
      case FakeMode::kHang:
        DrainUntilClosed(fd);
        break;
      case FakeMode::kKeepOpen:
        SendAll(fd, AnswerBytes(reply, false));
        DrainUntilClosed(fd);
        break;
      case FakeMode::kKeepAlive:
        // The same reader serves the next round, so requests sent back to back are answered in
        // turn.
        next = SendAll(fd, AnswerBytes(reply, false, true));
        break;
      case FakeMode::kAnswer:
      case FakeMode::kMalformedHeader:
        if (reply.body_byte_interval.count() > 0) {
          Trickle(fd, AnswerBytes(reply, mode == FakeMode::kMalformedHeader),
                  reply.body_byte_interval);
          break;
        }
        if (SendAll(fd, AnswerBytes(reply, mode == FakeMode::kMalformedHeader)) &&
            (!reply.stream || SendStream(fd, *reply.stream))) {
          // Half-close and let the client finish first, so no unread byte turns the close into a reset.
          ::shutdown(fd, SHUT_WR);
          // Gives the client up to two seconds to send something or close before the descriptor is
          // closed regardless.
          pollfd entry{fd, POLLIN, 0};
          if (::poll(&entry, 1, 2000) > 0) DrainUntilClosed(fd);
        }
        break;
    }
  }
  std::lock_guard lock(mu_);
  // Removing and closing under one lock keeps a shutdown of open_fds_ from hitting a descriptor
  // number already reused for something else.
  open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
  ::close(fd);
  finished_workers_.push_back(std::this_thread::get_id());
}

void FakeBoard::CloseConnections() {
  std::lock_guard lock(mu_);
  // The workers see the end at their next read and close their descriptors.
  for (const int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
}

// Called with mu_ held. It runs when a new connection arrives, so threads do not pile up over a
// long test; the destructor joins whatever remains.
void FakeBoard::JoinFinishedWorkers() {
  for (const std::thread::id id : finished_workers_) {
    const auto found = std::find_if(workers_.begin(), workers_.end(),
                                    [id](const std::thread& worker) { return worker.get_id() == id; });
    if (found == workers_.end()) continue;
    found->join();  // it has nothing left to do but return
    workers_.erase(found);
  }
  finished_workers_.clear();
}

// Sends the headers at once, then one body byte after each interval: 10 bytes at 50 ms take at
// least half a second. An answer without a blank line goes out whole.
void FakeBoard::Trickle(int fd, std::string_view answer, std::chrono::milliseconds interval) {
  const std::size_t end = answer.find("\r\n\r\n");
  const std::size_t head = end == std::string_view::npos ? answer.size() : end + 4;
  if (!SendAll(fd, answer.substr(0, head))) return;
  for (std::size_t i = head; i < answer.size(); ++i) {
    {
      std::unique_lock lock(mu_);
      // Waiting on changed_ instead of sleeping lets destruction cut a slow reply short.
      if (changed_.wait_for(lock, interval, [this] { return stopping_; })) return;
    }
    if (!SendAll(fd, answer.substr(i, 1))) return;  // the client has gone
  }
}

// Repeats the text for the requested number of bytes, then sends the tail. Zero bytes means
// endless, until a send fails; empty text goes straight to the tail.
bool FakeBoard::SendStream(int fd, const FakeStream& stream) {
  if (!stream.text.empty()) {
    std::string block;
    while (block.size() < (64u << 10)) block += stream.text;
    for (std::uint64_t sent = 0; stream.bytes == 0 || sent < stream.bytes;) {
      const std::uint64_t left = stream.bytes == 0 ? block.size() : stream.bytes - sent;
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
      // Fails once the client has closed, or the board shuts the connection at its end.
      if (!SendAll(fd, std::string_view(block).substr(0, take))) return false;
      sent += take;
    }
  }
  return SendAll(fd, stream.tail);
}

// Fills in at_command and picks the reply: a matching route first, then the AT endpoints, then the
// login, then 404. AT text is extracted and recorded even if a route answers.
FakeReply FakeBoard::Answer(FakeRequest& request) {
  const bool at_service = request.method == "POST" && request.path == "/atservice.fcgi";
  const bool at_form = request.method == "POST" && request.path == "/boafrm/formAtcmdProcess";
  if (at_service) request.at_command = JsonATMember(request.body);
  if (at_form) request.at_command = FormATCommand(request.Form());
  RecordATText(request.at_command);

  Route route;
  std::optional<std::pair<std::string, std::string>> login;
  std::string cookie;
  {
    // Copies are taken so that the route runs without mu_ and may call back into the board.
    std::lock_guard lock(mu_);
    const auto found = routes_.find({request.method, request.path});
    if (found != routes_.end()) route = found->second;
    login = login_;
    cookie = login_cookie_;
  }
  if (route) return route(request);
  if (at_service) {
    const std::string reply = ReplyFor(request.at_command);
    // The loose form inserts the reply unquoted and unescaped: OK gives "msg":OK instead of
    // "msg":"OK".
    return {.status = 200,
            .body = loose_json_reply_ ? "{\"retcode\":1,\"msg\":" + reply + "}"
                                      : "{\"retcode\":1,\"msg\":\"" + JsonEscaped(reply) + "\"}",
            .headers = {{"Content-Type", "application/json"}}};
  }
  if (at_form) {
    return {.status = 200, .body = ReplyFor(request.at_command),
            .headers = {{"Content-Type", "text/plain"}}};
  }
  if (request.method == "POST" && request.path == "/login" && login) {
    if (request.FormValue("username") == login->first &&
        request.FormValue("password") == login->second && request.FormValue("submit") == "Login") {
      return {.status = 200, .body = "welcome", .headers = {{"Set-Cookie", cookie}}};
    }
    return {.status = 401, .body = "invalid username or password"};
  }
  return {.status = 404, .body = "404 page not found"};
}

// Asks the handler first, then the scripted replies by exact text, then falls back to the default.
std::string FakeBoard::ReplyFor(std::string_view at_command) {
  ReplyHandler handler;
  {
    std::lock_guard lock(mu_);
    handler = reply_handler_;
  }
  if (handler) {
    // Called without mu_, because the handler from EchoSettings takes that lock itself.
    if (auto reply = handler(at_command)) return *reply;
  }
  std::lock_guard lock(mu_);
  const auto found = replies_.find(at_command);
  return found != replies_.end() ? found->second : default_reply_;
}

// Applies to one text at a time; a later call replaces the earlier one.
void FakeBoard::HoldReplies(std::string at_command) {
  std::lock_guard lock(mu_);
  held_reply_ = std::move(at_command);
}

void FakeBoard::ReleaseReplies() {
  {
    std::lock_guard lock(mu_);
    held_reply_.reset();
  }
  changed_.notify_all();
}

// Blocks until the accept thread has adjusted its socket, so a connection attempted after the
// return meets the new listening state.
void FakeBoard::SetMode(FakeMode mode) {
  std::unique_lock lock(mu_);
  mode_ = mode;
  const std::uint64_t generation = ++mode_generation_;
  lock.unlock();
  Wake();
  lock.lock();
  // At least, not equal: another thread may have raised the generation further, and the loop then
  // applies both changes in one step.
  changed_.wait(lock, [&] { return applied_generation_ >= generation || stopping_; });
}

// The hook decides how requests are answered; whether the socket listens still follows mode_.
void FakeBoard::SetModeHook(ModeHook hook) {
  std::lock_guard lock(mu_);
  mode_hook_ = std::move(hook);
}

void FakeBoard::SetReply(std::string at_command, std::string reply) {
  std::lock_guard lock(mu_);
  replies_.insert_or_assign(std::move(at_command), std::move(reply));
}

void FakeBoard::SetDefaultReply(std::string reply) {
  std::lock_guard lock(mu_);
  default_reply_ = std::move(reply);
}

void FakeBoard::SetReplyHandler(ReplyHandler handler) {
  std::lock_guard lock(mu_);
  reply_handler_ = std::move(handler);
}

// Installs a reply handler that remembers "=" settings and reports them to "?" queries, replacing
// any earlier handler. Each call starts with no remembered settings. Whatever it does not handle
// returns nullopt and falls through to the scripted replies.
void FakeBoard::EchoSettings() {
  // Shared, because ReplyFor copies the handler for each call and a mutex cannot be copied; all
  // copies must see the same settings.
  auto settings = std::make_shared<std::pair<std::mutex, std::map<std::string, std::string>>>();
  SetReplyHandler([this, settings](std::string_view at_command) -> std::optional<std::string> {
    if (at_command.size() < 4 || !at_command.starts_with("AT") ||
        (at_command[2] != '^' && at_command[2] != '+')) {
      return std::nullopt;
    }
    const std::string_view rest = at_command.substr(2);
    if (const std::size_t equals = rest.find('='); equals != std::string_view::npos) {
      const std::string_view args = rest.substr(equals + 1);
      if (args == "?") return std::nullopt;  // a test command, not a setting
      std::lock_guard lock(settings->first);
      settings->second.insert_or_assign(std::string(rest.substr(0, equals)), std::string(args));
      return std::nullopt;  // answered from the script ("OK" by default)
    }
    if (!rest.ends_with('?')) return std::nullopt;
    const std::string name(rest.substr(0, rest.size() - 1));
    std::vector<std::string> fields;
    {
      // Released before mu_ is taken further down, so the two locks are never held together here.
      std::lock_guard lock(settings->first);
      const auto found = settings->second.find(name);
      if (found == settings->second.end()) return std::nullopt;
      fields = EchoFields(found->second);
    }
    std::string scripted;
    {
      std::lock_guard lock(mu_);
      if (const auto found = replies_.find(at_command); found != replies_.end()) scripted = found->second;
    }
    const std::string prefix = name + ":";
    // Fields that the setting left out are filled from the scripted reply. After "AT^X=1,2", a
    // scripted "^X: 0,0,5" makes "AT^X?" answer "^X: 1,2,5".
    if (const std::size_t at = scripted.find(prefix); at != std::string::npos) {
      std::string line = scripted.substr(at + prefix.size());
      line = line.substr(0, line.find_first_of("\r\n"));
      const std::vector<std::string> old_fields = EchoFields(line);
      for (std::size_t i = fields.size(); i < old_fields.size(); ++i) fields.push_back(old_fields[i]);
    }
    std::string reply = prefix + " ";
    for (std::size_t i = 0; i < fields.size(); ++i) {
      std::string_view field = fields[i];
      while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
      if (i > 0) reply += ',';
      reply += field;
    }
    return reply + "\r\nOK";
  });
}

void FakeBoard::SetLogin(std::string username, std::string password, std::string set_cookie) {
  std::lock_guard lock(mu_);
  login_ = std::pair(std::move(username), std::move(password));
  login_cookie_ = std::move(set_cookie);
}

// Registering the same method and path again replaces the earlier route. The path is matched
// exactly, without the query.
void FakeBoard::AddRoute(std::string method, std::string path, Route route) {
  std::lock_guard lock(mu_);
  routes_.insert_or_assign({std::move(method), std::move(path)}, std::move(route));
}

void FakeBoard::AddRoute(std::string method, std::string path, int status, std::string body) {
  AddRoute(std::move(method), std::move(path), [status, body = std::move(body)](const FakeRequest&) {
    return FakeReply{.status = status, .body = body};
  });
}

// Returns a copy, so callers can inspect it while workers keep recording.
std::vector<FakeRequest> FakeBoard::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::size_t FakeBoard::RequestCount() const {
  std::lock_guard lock(mu_);
  return requests_.size();
}

// Counts accepted connections, including closed ones and those that sent no complete request.
std::size_t FakeBoard::ConnectionCount() const {
  std::lock_guard lock(mu_);
  return connections_;
}

// Counts requests recorded since the last ClearRequests and returns false on timeout. A request is
// recorded before its answer is sent, so the client may still be waiting when this returns.
bool FakeBoard::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void FakeBoard::ClearRequests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

}  // namespace velmora::test
