#include "internal/platform/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

#include "internal/platform/tcp.h"
#include "internal/text/format.h"

namespace velmora::platform {

namespace http_client_detail {

// Idle transfers; each keeps the connections it opened (curl's own cache)
// until it is cleaned up.
class KeptTransfers {
 public:
  KeptTransfers() = default;
  ~KeptTransfers() {
    for (CURL* handle : idle_) curl_easy_cleanup(handle);
  }
  KeptTransfers(const KeptTransfers&) = delete;
  KeptTransfers& operator=(const KeptTransfers&) = delete;

  // An idle transfer, or null when there is none.
  CURL* Take() {
    std::lock_guard lock(mu_);
    if (idle_.empty()) return nullptr;
    CURL* handle = idle_.back();
    idle_.pop_back();
    return handle;
  }

  // Keeps `handle` for the next exchange; beyond the cap it goes with its
  // connections.
  void Give(CURL* handle) {
    // Its options go, so nothing points at the ended exchange; its
    // connections stay.
    curl_easy_reset(handle);
    {
      std::lock_guard lock(mu_);
      if (idle_.size() < kMaxIdle) {
        idle_.push_back(handle);
        return;
      }
    }
    curl_easy_cleanup(handle);
  }

  // An idle plain connection to `peer` ("host:port"), the one given back last.
  std::optional<TcpConnection> TakeConnection(std::string_view peer) {
    std::lock_guard lock(mu_);
    for (auto it = idle_connections_.rbegin(); it != idle_connections_.rend(); ++it) {
      if (it->first != peer) continue;
      TcpConnection connection = std::move(it->second);
      idle_connections_.erase(std::next(it).base());
      return connection;
    }
    return std::nullopt;
  }

  // Keeps `connection` for the next exchange with `peer`; beyond the cap it is closed.
  void GiveConnection(std::string_view peer, TcpConnection connection) {
    std::lock_guard lock(mu_);
    if (idle_connections_.size() < kMaxIdle) idle_connections_.emplace_back(peer, std::move(connection));
  }

 private:
  // As many as exchanges run at once from one client, with room to spare.
  static constexpr std::size_t kMaxIdle = 32;
  std::mutex mu_;
  std::vector<CURL*> idle_;
  std::vector<std::pair<std::string, TcpConnection>> idle_connections_;
};

}  // namespace http_client_detail

namespace {

using http_client_detail::KeptTransfers;

constexpr long kMaxRedirects = 10;

void GlobalInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool IsTokenByte(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

bool IsHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (!IsTokenByte(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool HasLineBreak(std::string_view value) {
  return value.find_first_of("\r\n") != std::string_view::npos;
}

// What one exchange collects from curl's callbacks.
struct Exchange {
  std::string status_line;
  HttpHeaders headers;
  std::string body;
  bool header_line_expected = false;  // inside a header block, after its status line
  std::string malformed_line;         // set when a header line was refused
  bool malformed = false;
  std::size_t max_body_bytes = 0;  // 0: no limit
  bool over_limit = false;
  std::size_t max_header_lines = 0;  // 0: no limit
  std::size_t header_lines = 0;      // of the block being read
  bool headers_over_limit = false;
  bool status_before_body = false;
  bool skip_body_of_200 = false;
  bool final_headers_done = false;  // the header block of the answer that counts has ended
  bool body_skipped = false;        // stopped there: its body is not to be read
};

// The status code of a status line's remainder ("404 Not Found"); 0 when none.
int StatusCodeOf(std::string_view status_line) {
  return status_line.size() >= 3 ? text::ParseInt(status_line.substr(0, 3)).value_or(0) : 0;
}

bool HasHeader(const HttpHeaders& headers, std::string_view name) {
  for (const auto& header : headers) {
    if (text::EqualFold(header.name, name)) return true;
  }
  return false;
}

// How one header line of an answer, its line end removed, went into `headers`.
enum class HeaderLineRead { kAdded, kFolded, kOrphanFold, kNoColon, kBadName };

// Adds a "Name: value" line to `headers`, or folds a line that starts with a
// blank into the value before it.
HeaderLineRead AddHeaderLine(HttpHeaders& headers, std::string_view line) {
  if (line.front() == ' ' || line.front() == '\t') {
    if (headers.empty()) return HeaderLineRead::kOrphanFold;
    headers.back().value += ' ';
    headers.back().value += text::Trim(line);
    return HeaderLineRead::kFolded;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return HeaderLineRead::kNoColon;
  if (!IsHeaderName(line.substr(0, colon))) return HeaderLineRead::kBadName;
  headers.push_back({std::string(line.substr(0, colon)), std::string(text::Trim(line.substr(colon + 1)))});
  return HeaderLineRead::kAdded;
}

std::size_t OnHeaderLine(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (line.starts_with("HTTP/")) {
    // Each answer of a redirect chain starts a new block; only the last one counts.
    exchange.headers.clear();
    exchange.header_line_expected = true;
    exchange.header_lines = 1;
    const std::size_t space = line.find(' ');
    exchange.status_line =
        space == std::string_view::npos ? std::string() : std::string(text::Trim(line.substr(space)));
    return length;
  }
  if (exchange.max_header_lines != 0 && ++exchange.header_lines > exchange.max_header_lines) {
    exchange.headers_over_limit = true;
    exchange.headers.clear();
    return 0;  // aborts the transfer
  }
  if (line.empty()) {
    exchange.header_line_expected = false;
    const int status = StatusCodeOf(exchange.status_line);
    // An interim answer or a redirect that is followed is not the one that counts.
    const bool followed = status >= 300 && status < 400 && HasHeader(exchange.headers, "Location");
    if (status >= 200 && !followed) {
      exchange.final_headers_done = true;
      if ((exchange.status_before_body && status != 200) ||
          (exchange.skip_body_of_200 && status == 200)) {
        exchange.body_skipped = true;
        return 0;  // aborts the transfer before any of the body is read
      }
    }
    return length;
  }
  switch (AddHeaderLine(exchange.headers, line)) {
    case HeaderLineRead::kAdded:
    case HeaderLineRead::kFolded:
      return length;
    case HeaderLineRead::kOrphanFold:
    case HeaderLineRead::kNoColon:
    case HeaderLineRead::kBadName:
      break;
  }
  exchange.malformed = true;
  exchange.malformed_line = std::string(line);
  return 0;  // aborts the transfer
}

std::size_t OnBodyData(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  if (exchange.max_body_bytes != 0 && exchange.body.size() + length > exchange.max_body_bytes) {
    exchange.over_limit = true;
    exchange.body.clear();
    return 0;  // aborts the transfer
  }
  exchange.body.append(data, length);
  return length;
}

// The multipart form produced while curl sends it: the part head, the
// reader's bytes, then the closing boundary.
class MultipartStream {
 public:
  MultipartStream(std::string head, std::string tail, const BodyReader& reader)
      : head_(std::move(head)), tail_(std::move(tail)), reader_(reader) {}

  std::size_t Read(char* buffer, std::size_t capacity) {
    std::size_t written = 0;
    while (written < capacity && phase_ != Phase::kDone) {
      if (phase_ == Phase::kContent) {
        const BodyRead read = reader_ ? reader_(buffer + written, capacity - written) : BodyRead{};
        if (read.failed) return CURL_READFUNC_ABORT;
        const std::size_t got = read.bytes;
        if (got == 0) {
          phase_ = Phase::kTail;
          offset_ = 0;
          continue;
        }
        written += std::min(got, capacity - written);
        break;  // hand over what the reader gave at once
      }
      const std::string& source = phase_ == Phase::kHead ? head_ : tail_;
      const std::size_t take = std::min(capacity - written, source.size() - offset_);
      std::memcpy(buffer + written, source.data() + offset_, take);
      written += take;
      offset_ += take;
      if (offset_ == source.size()) {
        phase_ = phase_ == Phase::kHead ? Phase::kContent : Phase::kDone;
        offset_ = 0;
      }
    }
    return written;
  }

 private:
  enum class Phase { kHead, kContent, kTail, kDone };
  std::string head_;
  std::string tail_;
  const BodyReader& reader_;
  Phase phase_ = Phase::kHead;
  std::size_t offset_ = 0;
};

std::size_t OnUploadRead(char* buffer, std::size_t size, std::size_t count, void* user) {
  return static_cast<MultipartStream*>(user)->Read(buffer, size * count);
}

std::string RandomBoundary() {
  std::random_device device;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string boundary;
  for (int i = 0; i < 30; ++i) {
    const auto byte = static_cast<unsigned>(device()) & 0xff;
    boundary += kHex[byte >> 4];
    boundary += kHex[byte & 0xf];
  }
  return boundary;
}

// A quoted parameter of Content-Disposition: quotes and backslashes escaped;
// line breaks percent-encoded so a file name cannot add header lines to the part.
std::string DispositionQuoted(std::string_view value) {
  std::string out;
  for (const char c : value) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  return out;
}

std::string LowerFirst(std::string_view message) {
  std::string out(message);
  if (!out.empty()) out[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
  return out;
}

// A transfer for one exchange: fresh, or one kept with its connections,
// which goes back to the kept ones afterwards.
class Transfer {
 public:
  explicit Transfer(KeptTransfers* kept) : kept_(kept) {
    if (kept_ != nullptr) handle_ = kept_->Take();
    if (handle_ == nullptr) handle_ = curl_easy_init();
  }
  ~Transfer() {
    if (handle_ == nullptr) return;
    if (kept_ != nullptr) {
      kept_->Give(handle_);
    } else {
      curl_easy_cleanup(handle_);
    }
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  CURL* get() const { return handle_; }

 private:
  KeptTransfers* kept_;
  CURL* handle_ = nullptr;
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What one call asks for; exactly one of `body` and `stream` is used by a POST.
struct Outgoing {
  std::string_view method;
  std::string_view url;
  HttpHeaders headers;
  std::string_view body{};
  MultipartStream* stream = nullptr;
  // Set when curl goes on with a redirect that an exchange of plain
  // connections received: failures name the URL the caller asked for, and
  // the redirects and time left are what the first answer left over.
  std::string_view asked_method{};
  std::string_view asked_url{};
  long redirects_left = kMaxRedirects;
  std::optional<std::chrono::steady_clock::time_point> deadline{};
  bool without_body = false;  // `method` sent as curl sends a GET: no body, no Content-Length
};

std::unexpected<Error> TransferFailure(const Outgoing& request, CURL* handle, CURLcode code,
                                       const char* detail, const Exchange& exchange,
                                       std::chrono::milliseconds timeout) {
  std::string cause;
  ErrorCode kind = ErrorCode::kUnavailable;
  long os_errno = 0;
  curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &os_errno);
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      cause = text::Format("timeout after %d ms", timeout.count());
      kind = ErrorCode::kTimeout;
      break;
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      if (os_errno != 0) {
        cause = SocketErrorText(static_cast<int>(os_errno));
        kind = SocketErrorCode(static_cast<int>(os_errno));
      }
      break;
    case CURLE_WRITE_ERROR:
      if (exchange.malformed) {
        cause = "malformed MIME header line: " + exchange.malformed_line;
        kind = ErrorCode::kMalformedHeader;
      }
      break;
    case CURLE_TOO_MANY_REDIRECTS:
      cause = text::Format("stopped after %d redirects", kMaxRedirects);
      kind = ErrorCode::kOther;
      break;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_FUNCTION_ARGUMENT:  // how curl 7.88 meets a folded line before any header
      kind = ErrorCode::kOther;
      if (exchange.header_line_expected) {
        // The status line was read; curl refused one of the header lines after it.
        kind = ErrorCode::kMalformedHeader;
        cause = "malformed MIME header line: " +
                LowerFirst(code == CURLE_WEIRD_SERVER_REPLY && detail && *detail
                               ? detail
                               : "invalid header line");
        break;
      }
      if (code == CURLE_WEIRD_SERVER_REPLY) cause = "malformed HTTP response";
      break;
    case CURLE_UNSUPPORTED_PROTOCOL:
      cause = "malformed HTTP response";
      kind = ErrorCode::kOther;
      break;
    case CURLE_ABORTED_BY_CALLBACK:
      cause = "body source failed";
      kind = ErrorCode::kOther;
      break;
    case CURLE_URL_MALFORMAT:
      cause = "invalid URL";
      kind = ErrorCode::kInvalid;
      break;
    default:
      break;
  }
  std::string detail_text = detail && *detail ? detail : curl_easy_strerror(code);
  if (cause.empty()) {
    cause = LowerFirst(detail_text);
  } else if (cause == "malformed HTTP response") {
    cause += " (" + detail_text + ")";
  }
  const bool redirected = !request.asked_url.empty();
  return Fail(text::Format("%s %s: %s", redirected ? request.asked_method : request.method,
                           redirected ? request.asked_url : request.url, cause),
              kind);
}

// libcurl opens its sockets without close-on-exec.
int MarkCloseOnExec(void*, curl_socket_t socket, curlsocktype) {
  ::fcntl(socket, F_SETFD, FD_CLOEXEC);
  return CURL_SOCKOPT_OK;
}

std::optional<Result<HttpResponse>> PerformOnPlainConnection(const Outgoing& request,
                                                              const HttpClientOptions& options,
                                                              KeptTransfers& kept);

Result<HttpResponse> Perform(const Outgoing& request, const HttpClientOptions& options,
                             KeptTransfers* kept) {
  const std::chrono::milliseconds timeout = options.timeout;
  for (const auto& header : request.headers) {
    if (!IsHeaderName(header.name) || HasLineBreak(header.value)) {
      return Fail(text::Format("%s %s: invalid header %q", request.method, request.url, header.name),
                  ErrorCode::kInvalid);
    }
  }
  if (kept != nullptr && !request.deadline) {
    if (auto done = PerformOnPlainConnection(request, options, *kept)) return std::move(*done);
  }
  GlobalInitOnce();
  // Declared before the header list, so that it is given back only once the
  // list it points at has gone with the exchange.
  const Transfer transfer(kept);
  if (transfer.get() == nullptr) return Fail("http client: cannot create a transfer");
  CURL* h = transfer.get();
  const std::string url(request.url);
  char detail[CURL_ERROR_SIZE] = {};
  Exchange exchange;
  exchange.max_body_bytes = options.max_body_bytes;
  exchange.max_header_lines = options.max_header_lines;
  exchange.status_before_body = options.status_before_body;
  exchange.skip_body_of_200 = options.skip_body_of_200;

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, &MarkCloseOnExec);
  long timeout_ms = static_cast<long>(timeout.count());
  if (request.deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        *request.deadline - std::chrono::steady_clock::now());
    timeout_ms = std::max<long>(1, static_cast<long>(left.count()));
  }
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, request.redirects_left);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // Devices are reached directly: a proxy from the environment must not take their traffic.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeaderLine);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBodyData);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);

  curl_slist* raw_list = nullptr;
  // Devices do not answer "Expect: 100-continue"; waiting for it only adds delay.
  raw_list = curl_slist_append(raw_list, "Expect:");
  for (const auto& header : request.headers) {
    raw_list = curl_slist_append(raw_list, (header.name + ": " + header.value).c_str());
  }
  if (request.stream) raw_list = curl_slist_append(raw_list, "Transfer-Encoding: chunked");
  std::unique_ptr<curl_slist, SlistDeleter> list(raw_list);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());

  if (request.without_body) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    if (request.method != "GET") {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, std::string(request.method).c_str());
    }
  } else if (request.method == "POST" || request.method == "PUT") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    if (request.method == "PUT") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
    if (request.stream) {
      curl_easy_setopt(h, CURLOPT_READFUNCTION, OnUploadRead);
      curl_easy_setopt(h, CURLOPT_READDATA, request.stream);
    } else {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    }
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }

  const CURLcode code = curl_easy_perform(h);
  const bool headers_over_limit = code == CURLE_WRITE_ERROR && exchange.headers_over_limit;
  const bool stopped_at_limit =
      (code == CURLE_WRITE_ERROR && exchange.over_limit) || headers_over_limit;
  const bool skipped = code == CURLE_WRITE_ERROR && exchange.body_skipped;
  const bool body_failed = code != CURLE_OK && !stopped_at_limit && !skipped &&
                           options.status_before_body && exchange.final_headers_done &&
                           !exchange.malformed;
  if (code != CURLE_OK && !stopped_at_limit && !skipped && !body_failed) {
    return TransferFailure(request, h, code, detail, exchange, timeout);
  }

  HttpResponse response;
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  response.status = static_cast<int>(status);
  response.status_line = std::move(exchange.status_line);
  response.headers = std::move(exchange.headers);
  response.body = std::move(exchange.body);
  response.body_over_limit = stopped_at_limit && !headers_over_limit;
  response.headers_over_limit = headers_over_limit;
  response.body_failed = body_failed;
  if (skipped) response.body.clear();
  return response;
}

// A plain http:// URL with a numeric host that an exchange on a kept plain
// connection can take as it stands; anything else goes to curl.
struct PlainUrl {
  std::string host;  // without brackets
  std::uint16_t port = 80;
  std::string peer;    // "host:port", the key of the kept connections
  std::string origin;  // "http://" and the authority as the Host header gives it
  std::string target;  // path and query
};

std::optional<PlainUrl> ParsePlainUrl(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (!url.starts_with(kScheme)) return std::nullopt;
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7f) return std::nullopt;
  }
  std::string_view rest = url.substr(kScheme.size());
  const std::size_t end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, end);
  std::string_view target = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  PlainUrl plain;
  std::string_view port_text;
  bool bracketed = false;
  if (authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    plain.host = std::string(authority.substr(1, close - 1));
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') return std::nullopt;
    if (!after.empty()) port_text = after.substr(1);
    if (after == ":") return std::nullopt;
    bracketed = true;
  } else {
    const std::size_t colon = authority.find(':');
    plain.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      port_text = authority.substr(colon + 1);
      if (port_text.empty()) return std::nullopt;
    }
  }
  unsigned char address[16];
  if (inet_pton(bracketed ? AF_INET6 : AF_INET, plain.host.c_str(), address) != 1) return std::nullopt;
  if (!port_text.empty()) {
    const auto port = text::ParseInt(port_text);
    if (!port || *port < 1 || *port > 65535 ||
        port_text.find_first_not_of("0123456789") != std::string_view::npos) {
      return std::nullopt;
    }
    plain.port = static_cast<std::uint16_t>(*port);
  }
  target = target.substr(0, target.find('#'));
  const std::string_view path = target.substr(0, target.find('?'));
  if (path.find("/./") != std::string_view::npos || path.find("/../") != std::string_view::npos ||
      path.ends_with("/.") || path.ends_with("/..")) {
    return std::nullopt;  // curl would remove the dot segments
  }
  plain.target = target.empty() || target.front() == '?' ? "/" + std::string(target) : std::string(target);
  const std::string shown_host = bracketed ? "[" + plain.host + "]" : plain.host;
  plain.peer = shown_host + ":" + std::to_string(plain.port);
  plain.origin = "http://" + (plain.port == 80 ? shown_host : plain.peer);
  return plain;
}

// The request as curl writes it for these calls: Host, Accept, the caller's
// headers in their order (one with an empty value is left out), then
// Content-Length for a body.
std::string PlainRequestText(const Outgoing& request, const PlainUrl& url) {
  std::string out;
  out.reserve(256 + request.body.size());
  out.append(request.method).append(" ").append(url.target).append(" HTTP/1.1\r\n");
  out.append("Host: ").append(url.origin.substr(std::string_view("http://").size())).append("\r\n");
  out.append("Accept: */*\r\n");
  for (const auto& header : request.headers) {
    if (text::Trim(header.value).empty()) continue;
    out.append(header.name).append(": ").append(header.value).append("\r\n");
  }
  if (request.method != "GET") {
    out.append("Content-Length: ").append(std::to_string(request.body.size())).append("\r\n");
  }
  out.append("\r\n").append(request.body);
  return out;
}

// How one exchange on a plain connection ended.
struct PlainOutcome {
  std::optional<HttpResponse> response;
  std::string cause;  // when there is no response
  ErrorCode kind = ErrorCode::kUnavailable;
  bool nothing_came = false;  // the connection ended before any byte of the answer
  bool keep = false;          // the connection can serve the next exchange
};

PlainOutcome PlainFailure(std::string cause, ErrorCode kind) {
  PlainOutcome outcome;
  outcome.cause = std::move(cause);
  outcome.kind = kind;
  return outcome;
}

PlainOutcome TransportFailure(const Error& error, std::chrono::milliseconds timeout) {
  if (error.code == ErrorCode::kTimeout) {
    return PlainFailure(text::Format("timeout after %d ms", timeout.count()), ErrorCode::kTimeout);
  }
  const bool kept_code = error.code == ErrorCode::kRefused || error.code == ErrorCode::kUnreachable;
  return PlainFailure(error.message, kept_code ? error.code : ErrorCode::kUnavailable);
}

std::string_view WithoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

bool HasToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    if (text::EqualFold(text::Trim(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// Reads one answer (interim ones skipped) from `connection` after the request went out.
PlainOutcome ReadPlainAnswer(TcpConnection& connection, std::chrono::milliseconds timeout) {
  HttpResponse response;
  std::string version;
  bool first_line = true;
  for (;;) {
    auto status_line = connection.ReadLine();
    if (!status_line) {
      PlainOutcome failed = TransportFailure(status_line.error(), timeout);
      if (first_line && !connection.HasUnread() && failed.kind != ErrorCode::kTimeout) {
        failed.nothing_came = true;
        if (status_line.error().code == ErrorCode::kClosed) failed.cause = "empty reply from server";
      }
      return failed;
    }
    first_line = false;
    const std::string_view line = WithoutLineEnd(*status_line);
    const std::size_t space = line.find(' ');
    const int status = space == std::string_view::npos ? 0 : StatusCodeOf(text::Trim(line.substr(space)));
    if (!line.starts_with("HTTP/1.") || status < 100 || status > 999) {
      return PlainFailure("malformed HTTP response (Received HTTP/0.9 when not allowed)", ErrorCode::kOther);
    }
    version = std::string(line.substr(0, space));
    response.status = status;
    response.status_line = std::string(text::Trim(line.substr(space)));
    response.headers.clear();
    for (;;) {
      auto read = connection.ReadLine();
      if (!read) return TransportFailure(read.error(), timeout);
      const std::string_view header = WithoutLineEnd(*read);
      if (header.empty()) break;
      switch (AddHeaderLine(response.headers, header)) {
        case HeaderLineRead::kAdded:
        case HeaderLineRead::kFolded:
          continue;
        case HeaderLineRead::kNoColon:  // named as curl names it
          return PlainFailure("malformed MIME header line: header without colon",
                              ErrorCode::kMalformedHeader);
        case HeaderLineRead::kOrphanFold:
        case HeaderLineRead::kBadName:
          return PlainFailure("malformed MIME header line: " + std::string(header),
                              ErrorCode::kMalformedHeader);
      }
    }
    if (status >= 200 || status == 101) break;  // an interim answer: the real one follows
  }

  PlainOutcome outcome;
  const bool closes = HasToken(response.Header("Connection"), "close");
  outcome.keep = version == "HTTP/1.1" && !closes;
  const std::string length_text = response.Header("Content-Length");
  if (response.status == 204 || response.status == 304) {
    // No body, whatever the headers say.
  } else if (HasToken(response.Header("Transfer-Encoding"), "chunked")) {
    for (;;) {
      auto size_line = connection.ReadLine();
      if (!size_line) return TransportFailure(size_line.error(), timeout);
      std::string_view size_text = text::Trim(WithoutLineEnd(*size_line));
      size_text = text::Trim(size_text.substr(0, size_text.find(';')));
      std::size_t size = 0;
      if (size_text.empty() || size_text.size() > 15 ||
          size_text.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) {
        return PlainFailure("malformed HTTP response (invalid chunk size)", ErrorCode::kOther);
      }
      for (const char c : size_text) {
        size = size * 16 + static_cast<std::size_t>(std::isdigit(static_cast<unsigned char>(c))
                                                        ? c - '0'
                                                        : (c | 0x20) - 'a' + 10);
      }
      if (size == 0) break;
      auto chunk = connection.ReadExactly(size);
      if (!chunk) return TransportFailure(chunk.error(), timeout);
      response.body += *chunk;
      auto chunk_end = connection.ReadLine();
      if (!chunk_end) return TransportFailure(chunk_end.error(), timeout);
      if (!WithoutLineEnd(*chunk_end).empty()) {
        return PlainFailure("malformed HTTP response (invalid chunk end)", ErrorCode::kOther);
      }
    }
    for (;;) {  // the trailer
      auto trailer = connection.ReadLine();
      if (!trailer) return TransportFailure(trailer.error(), timeout);
      if (WithoutLineEnd(*trailer).empty()) break;
    }
  } else if (!length_text.empty()) {
    const auto length = text::ParseInt(length_text);
    if (!length || *length < 0 || length_text.find_first_not_of("0123456789") != std::string::npos) {
      return PlainFailure("malformed HTTP response (invalid Content-Length)", ErrorCode::kOther);
    }
    auto body = connection.ReadExactly(static_cast<std::size_t>(*length));
    if (!body) return TransportFailure(body.error(), timeout);
    response.body = std::move(*body);
  } else {
    outcome.keep = false;  // the body ends where the peer closes
    auto body = connection.ReadUntilClose();
    if (!body) return TransportFailure(body.error(), timeout);
    response.body = std::move(*body);
  }
  if (connection.HasUnread()) outcome.keep = false;  // bytes nobody asked for
  outcome.response = std::move(response);
  return outcome;
}

// Where a redirect to `location` from `url` leads.
std::string RedirectTarget(const PlainUrl& url, std::string_view location) {
  const std::size_t colon = location.find(':');
  const std::size_t slash = location.find('/');
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
    return std::string(location);  // absolute
  }
  if (location.starts_with("//")) return "http:" + std::string(location);
  if (location.starts_with("/")) return url.origin + std::string(location);
  const std::string_view path = std::string_view(url.target).substr(0, url.target.find('?'));
  return url.origin + std::string(path.substr(0, path.rfind('/') + 1)) + std::string(location);
}

// The exchange on a kept plain connection, when the call allows one; nullopt
// leaves it to curl. A kept connection the peer closed meanwhile is replaced
// by a fresh one when nothing of the answer came; redirects go on with curl.
std::optional<Result<HttpResponse>> PerformOnPlainConnection(const Outgoing& request,
                                                              const HttpClientOptions& options,
                                                              KeptTransfers& kept) {
  if (request.stream != nullptr || options.max_body_bytes != 0 || options.max_header_lines != 0 ||
      options.status_before_body || options.skip_body_of_200) {
    return std::nullopt;
  }
  for (const auto& header : request.headers) {
    for (const std::string_view own : {"Host", "Accept", "Content-Length", "Transfer-Encoding",
                                       "Connection", "Expect"}) {
      if (text::EqualFold(header.name, own)) return std::nullopt;
    }
  }
  const auto url = ParsePlainUrl(request.url);
  if (!url) return std::nullopt;

  const auto failure = [&](const PlainOutcome& outcome) -> Result<HttpResponse> {
    return Fail(text::Format("%s %s: %s", request.method, request.url, outcome.cause), outcome.kind);
  };
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  const std::string text = PlainRequestText(request, *url);
  PlainOutcome outcome;
  for (int attempt = 0;; ++attempt) {
    std::optional<TcpConnection> connection;
    if (attempt == 0) connection = kept.TakeConnection(url->peer);
    const bool reused = connection.has_value();
    if (!connection) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        return failure(PlainFailure(text::Format("timeout after %d ms", options.timeout.count()),
                                    ErrorCode::kTimeout));
      }
      auto dialed = TcpConnection::Dial(url->host, url->port, {.timeout = left});
      if (!dialed) return failure(TransportFailure(dialed.error(), options.timeout));
      connection.emplace(std::move(*dialed));
    }
    connection->SetDeadline(deadline);
    if (auto sent = connection->WriteAll(text); !sent) {
      outcome = TransportFailure(sent.error(), options.timeout);
      if (reused && outcome.kind != ErrorCode::kTimeout) continue;
      return failure(outcome);
    }
    outcome = ReadPlainAnswer(*connection, options.timeout);
    if (!outcome.response) {
      if (reused && outcome.nothing_came) continue;
      return failure(outcome);
    }
    if (outcome.keep) kept.GiveConnection(url->peer, std::move(*connection));
    break;
  }

  HttpResponse& response = *outcome.response;
  const std::string location = response.Header("Location");
  if (response.status < 300 || response.status >= 400 || response.status == 304 || location.empty()) {
    return std::move(response);
  }
  // curl takes the redirect on from here, as it would have gone on itself:
  // after 301, 302 and 303 without the body, a POST as a GET.
  const std::string target = RedirectTarget(*url, location);
  Outgoing next = request;
  next.url = target;
  next.asked_method = request.method;
  next.asked_url = request.url;
  next.redirects_left = kMaxRedirects - 1;
  next.deadline = deadline;
  if (response.status == 301 || response.status == 302 || response.status == 303) {
    if (request.method == "POST") next.method = "GET";
    next.without_body = true;
  }
  return Perform(next, options, &kept);
}

HttpHeaders WithContentType(std::string_view content_type, const HttpHeaders& headers) {
  HttpHeaders all;
  bool has_type = false;
  for (const auto& header : headers) has_type = has_type || text::EqualFold(header.name, "Content-Type");
  if (!has_type) all.push_back({"Content-Type", std::string(content_type)});
  all.insert(all.end(), headers.begin(), headers.end());
  return all;
}

}  // namespace

std::string HttpResponse::Header(std::string_view name) const {
  for (const auto& header : headers) {
    if (text::EqualFold(header.name, name)) return header.value;
  }
  return {};
}

std::vector<std::string> HttpResponse::SetCookies() const {
  std::vector<std::string> cookies;
  for (const auto& header : headers) {
    if (text::EqualFold(header.name, "Set-Cookie")) cookies.push_back(header.value);
  }
  return cookies;
}

HttpClient::HttpClient(HttpClientOptions options)
    : options_(options),
      kept_(options.keep_connections ? std::make_shared<KeptTransfers>() : nullptr) {}

Result<HttpResponse> HttpClient::Get(std::string_view url, const HttpHeaders& headers) const {
  return Perform({.method = "GET", .url = url, .headers = headers}, options_, kept_.get());
}

Result<HttpResponse> HttpClient::PostForm(std::string_view url, const FormFields& fields,
                                          const HttpHeaders& headers) const {
  return Post(url, "application/x-www-form-urlencoded", FormEncode(fields), headers);
}

Result<HttpResponse> HttpClient::PostJson(std::string_view url, std::string_view json,
                                          const HttpHeaders& headers) const {
  return Post(url, "application/json", json, headers);
}

Result<HttpResponse> HttpClient::Post(std::string_view url, std::string_view content_type,
                                      std::string_view body, const HttpHeaders& headers) const {
  return Perform({.method = "POST", .url = url, .headers = WithContentType(content_type, headers),
                  .body = body},
                 options_, kept_.get());
}

Result<HttpResponse> HttpClient::Put(std::string_view url, std::string_view content_type,
                                     std::string_view body, const HttpHeaders& headers) const {
  return Perform({.method = "PUT", .url = url, .headers = WithContentType(content_type, headers),
                  .body = body},
                 options_, kept_.get());
}

Result<HttpResponse> HttpClient::PostMultipartFile(std::string_view url, const MultipartFile& file,
                                                   const HttpHeaders& headers) const {
  const std::string boundary = RandomBoundary();
  std::string head = "--" + boundary + "\r\n";
  head += "Content-Disposition: form-data; name=\"" + DispositionQuoted(file.field_name) +
          "\"; filename=\"" + DispositionQuoted(file.file_name) + "\"\r\n";
  head += "Content-Type: application/octet-stream\r\n\r\n";
  MultipartStream stream(std::move(head), "\r\n--" + boundary + "--\r\n", file.reader);
  return Perform({.method = "POST", .url = url,
                  .headers = WithContentType("multipart/form-data; boundary=" + boundary, headers),
                  .stream = &stream},
                 options_, kept_.get());
}

std::string FormEscape(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
        byte == '-' || byte == '_' || byte == '.' || byte == '~') {
      out += c;
    } else if (byte == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    }
  }
  return out;
}

std::string FormEncode(const FormFields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += FormEscape(name);
    out += '=';
    out += FormEscape(value);
  }
  return out;
}

}  // namespace velmora::platform
