// The only file that includes RESTinio.
#include "internal/http/server_adapter.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <restinio/all.hpp>
#include <stop_token>
#include <thread>
#include <utility>

#include "internal/http/body_spool.h"
#include "internal/http/body_store.h"
#include "internal/http/request_log.h"
#include "internal/platform/thread_pool.h"
#include "internal/platform/log.h"
#include "internal/text/format.h"

// Three hooks below reach into RESTinio's parser, acceptor and sendfile
// runner, whose layout is no public promise: they were written against 0.6.16
// and must be read again against any other version before it is built.
static_assert(RESTINIO_VERSION == RESTINIO_VERSION_MAKE(0ull, 6ull, 16ull),
              "the server adapter was written against RESTinio 0.6.16");

namespace velmora::http::adapter_detail {

// Our own method mapper type, only so that the parser settings below can be
// specialised for this server alone.
struct BodyCapMethods : restinio::default_http_methods_t {};

class ServerSocket;

struct ServerTraits : restinio::traits_t<restinio::asio_timer_manager_t, restinio::null_logger_t,
                                         restinio::default_request_handler_t,
                                         restinio::default_strand_t, ServerSocket> {
  using http_methods_mapper_t = BodyCapMethods;
  // Connections beyond the cap wait in the listen queue.
  static constexpr bool use_connection_count_limiter = true;
};

// What one server's connections need of it while they read requests.
struct ServerPolicy {
  const Router* router = nullptr;
  std::uint64_t body_cap = 0;
  std::uint64_t upload_cap = 0;
  BodySpools* spools = nullptr;  // where upload bodies are written as they arrive
  // Whether an upload's "Authorization" header may have its body stored.
  const std::function<bool(std::string_view)>* upload_admission = nullptr;
  // A connection must send a whole request header within the first; a body
  // may take as long as it needs while it never stops for the second.
  std::chrono::steady_clock::duration header_timeout{};
  std::chrono::steady_clock::duration body_idle_timeout{};
  // Set while accepting fails, so a run of failures is logged once.
  mutable std::atomic<bool> accept_failing{false};
};

// Each server runs on an io_context of its own; its sockets find their
// server's policy there.
class PolicyService : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit PolicyService(asio::execution_context& context) : service(context) {}
  const ServerPolicy* policy = nullptr;

 private:
  void shutdown() override {}
};

// What the parser found out about the request it reads, once its header is
// in; the request handler takes it over with the request.
struct Exchange {
  Router::Resolved route;
  std::optional<std::string> path;  // decoded; absent when it cannot be
  std::uint64_t cap = 0;
  bool device_io = false;
  std::uint64_t spool = 0;  // the upload body's spool; 0: none
  // Why the rest of the body is read and dropped, and how it is answered.
  enum class Refusal { kNone, kOverCap, kSpoolBusy, kSpoolGone, kSpoolFailed };
  Refusal refusal = Refusal::kNone;
  // An upload whose token was refused before its body: nothing of the body
  // is kept ("skipped": it was not even read, so the connection must close).
  enum class Unadmitted { kNo, kSkipped, kDropped };
  Unadmitted unadmitted = Unadmitted::kNo;

  bool DiscardsBody() const { return refusal != Refusal::kNone || unadmitted != Unadmitted::kNo; }
};

// How long nothing went either way on a connected socket: no byte from the
// peer, no answer from us. The kernel counts from the connection's
// establishment until its first byte, so this includes the time it waited
// unaccepted in the listen queue. Zero when bytes wait to be read.
inline std::chrono::milliseconds Silence(int socket) noexcept {
  char next = 0;
  if (::recv(socket, &next, 1, MSG_PEEK | MSG_DONTWAIT) > 0) return {};
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return {};
  return std::chrono::milliseconds(std::min(info.tcpi_last_data_recv, info.tcpi_last_data_sent));
}

inline bool SilentFor(int socket, std::chrono::steady_clock::duration limit) noexcept {
  return Silence(socket) >= limit;
}

// A connection's socket, which also holds what the connection knows of the
// request it reads. RESTinio parses bytes and calls the request handler only
// from the completions of this socket's reads and writes; while one runs,
// Current() is its socket, so the parser hooks and the request handler reach
// the connection's state without a lookup.
//
// It also keeps the request's time-outs, in place of RESTinio's, which would
// bound the whole request and close it without a word: a connection whose
// header is not in within the header time-out, counted from the end of the
// previous request, or that has been silent that long (also while it waited
// to be accepted), and one whose body stops arriving for the body's idle
// time-out, is closed by failing its read. A request of which some bytes
// came is answered 408 first; a connection that sent nothing is only closed.
class ServerSocket : public asio::ip::tcp::socket {
 public:
  explicit ServerSocket(asio::io_context& context)
      : asio::ip::tcp::socket(context),
        timer_(context),
        policy_(asio::use_service<PolicyService>(context).policy) {}

  ServerSocket(ServerSocket&& other) noexcept
      : asio::ip::tcp::socket(std::move(other)),
        timer_(std::move(other.timer_)),
        policy_(other.policy_),
        guard_(std::move(other.guard_)),
        exchange_(std::exchange(other.exchange_, {})) {
    if (guard_) {
      std::lock_guard lock(guard_->mu);
      guard_->socket = this;
    }
  }
  ServerSocket& operator=(ServerSocket&&) = delete;

  ~ServerSocket() {
    if (guard_) {
      std::lock_guard lock(guard_->mu);
      guard_->socket = nullptr;
    }
    // A connection that ends drops the spool of the request it was reading:
    // an upload abandoned half-way gives its file back at once.
    DropSpool();
  }

  static ServerSocket* Current() noexcept { return current_; }

  const ServerPolicy& policy() const noexcept { return *policy_; }
  Exchange& exchange() noexcept { return exchange_; }
  // Hands the request's state to its handler; the socket keeps no spool.
  Exchange TakeExchange() noexcept { return std::exchange(exchange_, {}); }
  void DropSpool() noexcept {
    if (exchange_.spool == 0) return;
    try {
      policy_->spools->Drop(std::exchange(exchange_.spool, 0));
    } catch (const std::exception&) {
      // Swept by the timer instead.
    }
  }

  // The parser's view of the request's progress.
  void MessageBegins() {
    AwaitHeader();
    begun_ = true;
  }
  void HeaderIn() {
    phase_ = Phase::kBody;
    // The timer set for the header may be due later than the body's idle
    // time-out (with the defaults it never is).
    const auto due = std::chrono::steady_clock::now() + policy_->body_idle_timeout;
    if (has_strand_ && (!timer_pending_ || timer_.expiry() > due)) ArmTimer(due);
  }
  void MessageEnds() noexcept {
    phase_ = Phase::kIdle;
    begun_ = false;
  }

  // RESTinio starts a connection's first read from the acceptor, off the
  // connection's strand, and every later one on it. The header timer runs on
  // the strand, so the first read is started there too: a timer due at once
  // (a connection accepted at the end of its header time) could otherwise
  // fail the read on another I/O thread before the read is even pending, and
  // the read would then wait on.
  template <class Buffers, class Handler>
  void async_read_some(const Buffers& buffers, Handler&& handler) {
    auto executor = asio::get_associated_executor(handler, get_executor());
    Completion<std::decay_t<Handler>, true> completion{this, std::forward<Handler>(handler)};
    if (has_strand_) {
      StartRead(buffers, executor, std::move(completion));
      return;
    }
    strand_ = executor;
    has_strand_ = true;
    // The handler holds the connection, and so this socket, until it runs.
    asio::dispatch(executor, [this, buffers, executor,
                              completion = std::move(completion)]() mutable {
      StartRead(buffers, executor, std::move(completion));
    });
  }

  template <class Buffers, class Handler>
  void async_write_some(const Buffers& buffers, Handler&& handler) {
    auto executor = asio::get_associated_executor(handler, get_executor());
    asio::ip::tcp::socket::async_write_some(
        buffers, asio::bind_executor(executor, Completion<std::decay_t<Handler>, false>{
                                                   this, std::forward<Handler>(handler)}));
  }

  // `callback` run with this socket as the current one.
  template <class Callback>
  auto InScope(Callback callback) {
    return [this, callback = std::move(callback)](auto&&... args) mutable {
      const Scope scope(this);
      callback(std::forward<decltype(args)>(args)...);
    };
  }

  void close() {
    CancelTimer();
    asio::ip::tcp::socket::close();
  }
  void close(std::error_code& error) {
    CancelTimer();
    asio::ip::tcp::socket::close(error);
  }

 private:
  class Scope {
   public:
    explicit Scope(ServerSocket* socket) noexcept : saved_(std::exchange(current_, socket)) {}
    ~Scope() { current_ = saved_; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    ServerSocket* saved_;
  };

  template <class Handler, bool kRead>
  struct Completion {
    ServerSocket* socket;
    Handler handler;

    void operator()(const std::error_code& error, std::size_t length) {
      const Scope scope(socket);
      if (kRead && socket->late_) {
        std::move(handler)(std::error_code(asio::error::timed_out), std::size_t{0});
        return;
      }
      std::move(handler)(error, length);
    }

    friend bool asio_handler_is_continuation(Completion* self) {
      return asio_handler_cont_helpers::is_continuation(self->handler);
    }
  };

  // Lets the timer's completion reach the socket only while it exists.
  struct TimerGuard {
    explicit TimerGuard(ServerSocket* owner) : socket(owner) {}
    std::mutex mu;
    ServerSocket* socket;  // guarded by mu
  };

  enum class Phase { kIdle, kHeader, kBody };

  // On the connection's strand.
  template <class Buffers, class Executor, class ReadCompletion>
  void StartRead(const Buffers& buffers, const Executor& executor, ReadCompletion completion) {
    AwaitHeader();
    asio::ip::tcp::socket::async_read_some(buffers,
                                           asio::bind_executor(executor, std::move(completion)));
    // A read started after its time ran out fails at once.
    if (late_) {
      std::error_code ignored;
      cancel(ignored);
    }
  }

  void AwaitHeader() {
    if (phase_ != Phase::kIdle) return;
    phase_ = Phase::kHeader;
    const auto now = std::chrono::steady_clock::now();
    const auto limit = policy_->header_timeout;
    header_due_ = now + limit;
    if (timer_pending_ || !has_strand_) return;  // a pending timer moves on to the new time
    auto first = header_due_;
    if (!started_) {
      started_ = true;
      first -= std::min<std::chrono::steady_clock::duration>(limit, Silence(native_handle()));
    }
    ArmTimer(first);
  }

  void ArmTimer(std::chrono::steady_clock::time_point when) {
    if (!guard_) guard_ = std::make_shared<TimerGuard>(this);
    timer_.expires_at(when);
    timer_pending_ = true;
    timer_.async_wait(asio::bind_executor(strand_, [guard = guard_](const std::error_code& error) {
      if (error) return;
      std::lock_guard lock(guard->mu);
      if (guard->socket != nullptr) guard->socket->TimerFired();
    }));
  }

  // While the header arrives: its whole time and the silence; while the
  // body arrives: the silence alone. Between requests the handler has the
  // connection, and nothing is due.
  void TimerFired() {
    timer_pending_ = false;
    if (phase_ == Phase::kIdle || !is_open()) return;
    const auto now = std::chrono::steady_clock::now();
    const auto silence = std::chrono::steady_clock::duration(Silence(native_handle()));
    if (phase_ == Phase::kHeader) {
      const auto limit = policy_->header_timeout;
      if (now < header_due_ && silence < limit) {
        ArmTimer(std::min(header_due_, now + (limit - silence)));
        return;
      }
    } else {
      const auto limit = policy_->body_idle_timeout;
      if (silence < limit) {
        ArmTimer(now + (limit - silence));
        return;
      }
    }
    if (begun_) SendTimedOut();
    // The pending read fails, and RESTinio closes the connection.
    late_ = true;
    std::error_code ignored;
    cancel(ignored);
  }

  // Written straight to the socket: RESTinio writes nothing while a request
  // is still being read (one request at a time per connection), and the
  // connection ends right after. The few bytes fit the empty send buffer.
  void SendTimedOut() noexcept {
    try {
      const Response timed_out =
          JsonError(408, phase_ == Phase::kHeader ? "the request header did not arrive in time"
                                                  : "the request body stopped arriving");
      const std::string answer = text::Format(
          "HTTP/1.1 408 Request Timeout\r\nContent-Type: %s\r\nContent-Length: %d\r\n"
          "Connection: close\r\n\r\n%s",
          kJsonContentType, timed_out.body.size(), timed_out.body);
      const int socket = native_handle();
      for (std::size_t done = 0; done < answer.size();) {
        const ssize_t sent = ::send(socket, answer.data() + done, answer.size() - done,
                                    MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent <= 0) return;
        done += static_cast<std::size_t>(sent);
      }
      // The answer ends the stream ahead of the close.
      ::shutdown(socket, SHUT_WR);
    } catch (const std::exception&) {
      // Closed without it.
    }
  }

  void CancelTimer() noexcept {
    try {
      timer_.cancel();
    } catch (const std::exception&) {
      // Its completion finds the socket closed.
    }
  }

  static inline thread_local ServerSocket* current_ = nullptr;

  asio::steady_timer timer_;
  const ServerPolicy* policy_;
  std::shared_ptr<TimerGuard> guard_;
  Exchange exchange_;
  asio::any_io_executor strand_;  // the connection's, from its first read
  bool has_strand_ = false;
  Phase phase_ = Phase::kIdle;
  bool started_ = false;
  bool timer_pending_ = false;
  bool late_ = false;  // a time-out ran out: every read fails
  bool begun_ = false;  // some bytes of the request being read came
  std::chrono::steady_clock::time_point header_due_{};
};

// The route is resolved and its cap fixed once the headers are in, before any
// of the body is stored. RESTinio drops the connection without a word when a
// declared body exceeds its cap; instead the body is skipped unread, so the
// request reaches the handler, which answers 413 and closes.
inline int HeadersCompleteWithBodyCap(http_parser* parser) {
  auto* context = reinterpret_cast<restinio::impl::http_parser_ctx_t*>(parser->data);
  ServerSocket* socket = ServerSocket::Current();
  if (socket == nullptr) return -1;
  try {
    socket->HeaderIn();
    socket->DropSpool();
    Exchange& exchange = socket->exchange();
    exchange = Exchange{};
    const ServerPolicy& policy = socket->policy();
    const auto& header = context->m_header;
    exchange.cap = policy.body_cap;
    exchange.path = PercentDecode(header.path(), false);
    bool upload = false;
    if (exchange.path) {
      exchange.route = policy.router->Resolve(
          http_method_str(static_cast<http_method>(parser->method)), *exchange.path);
      const RouteTraits& traits = exchange.route.traits();
      if (traits.upload) exchange.cap = policy.upload_cap;
      exchange.device_io = traits.device_io;
      upload = traits.upload;
    }
    if (parser->content_length != ULLONG_MAX && parser->content_length > exchange.cap) {
      exchange.refusal = Exchange::Refusal::kOverCap;
      context->m_leading_headers_completed = true;
      return 1;  // http_parser: the message has no body
    }
    // An upload's body goes to a file as it arrives, not into memory, and
    // only once its token is known to be good: a client without one gets
    // nothing of the server beyond the reading of its headers.
    if (upload && policy.spools != nullptr) {
      if (policy.upload_admission != nullptr &&
          !(*policy.upload_admission)(header.get_field_or("Authorization", ""))) {
        if (parser->content_length != ULLONG_MAX) {
          exchange.unadmitted = Exchange::Unadmitted::kSkipped;
          context->m_leading_headers_completed = true;
          return 1;  // the body is never read; the answer closes the connection
        }
        exchange.unadmitted = Exchange::Unadmitted::kDropped;
      } else if (const std::uint64_t spool = policy.spools->Open(); spool != 0) {
        exchange.spool = spool;
      } else if (policy.spools->Full()) {
        exchange.refusal = Exchange::Refusal::kSpoolBusy;
      } else {
        exchange.refusal = Exchange::Refusal::kSpoolFailed;
      }
    }
  } catch (const std::exception&) {
    return -1;
  }
  return restinio::impl::restinio_headers_complete_cb(parser);
}

// A body without a declared length (chunked) that passes its route's cap is
// read on and dropped, so that it can be answered 413 before the connection
// closes; nothing beyond the cap is ever kept.
inline int BodyWithCap(http_parser* parser, const char* at, std::size_t length) {
  auto* context = reinterpret_cast<restinio::impl::http_parser_ctx_t*>(parser->data);
  ServerSocket* socket = ServerSocket::Current();
  if (socket == nullptr) return -1;
  try {
    Exchange& exchange = socket->exchange();
    if (exchange.DiscardsBody()) return 0;
    if (exchange.spool != 0) {
      BodySpools& spools = *socket->policy().spools;
      if (spools.Size(exchange.spool) + static_cast<std::uint64_t>(length) > exchange.cap) {
        socket->DropSpool();
        exchange.refusal = Exchange::Refusal::kOverCap;
      } else if (!spools.Append(exchange.spool, std::string_view(at, length))) {
        const bool swept = !spools.Has(exchange.spool);
        socket->DropSpool();
        exchange.refusal =
            swept ? Exchange::Refusal::kSpoolGone : Exchange::Refusal::kSpoolFailed;
      }
      return 0;
    }
    if (context->m_body.size() + static_cast<std::uint64_t>(length) > exchange.cap) {
      exchange.refusal = Exchange::Refusal::kOverCap;
      std::string().swap(context->m_body);
      return 0;
    }
    context->m_body.append(at, length);
  } catch (const std::exception&) {
    return -1;
  }
  return 0;
}

inline void AcceptFailed(const ServerPolicy& policy, const std::string& reason) {
  if (!policy.accept_failing.exchange(true)) {
    platform::Log("accept failed: %s; accepting again shortly", reason);
  }
}

inline void AcceptSucceeded(const ServerPolicy& policy) {
  policy.accept_failing.store(false, std::memory_order_relaxed);
}

inline constexpr std::chrono::milliseconds kAcceptBackOff{50};

}  // namespace velmora::http::adapter_detail

namespace restinio::impl {

// 0.6.16 has no public hook between a request's header and its body.
template <>
inline http_parser_settings
create_parser_settings<velmora::http::adapter_detail::BodyCapMethods>() noexcept {
  using Methods = velmora::http::adapter_detail::BodyCapMethods;
  using velmora::http::adapter_detail::ServerSocket;
  http_parser_settings settings = create_parser_settings<default_http_methods_t>();
  settings.on_message_begin = [](http_parser*) -> int {
    ServerSocket* socket = ServerSocket::Current();
    if (socket == nullptr) return -1;
    try {
      socket->MessageBegins();
    } catch (const std::exception&) {
      return -1;
    }
    return 0;
  };
  settings.on_headers_complete = [](http_parser* parser) -> int {
    return velmora::http::adapter_detail::HeadersCompleteWithBodyCap(parser);
  };
  settings.on_body = [](http_parser* parser, const char* at, std::size_t length) -> int {
    return velmora::http::adapter_detail::BodyWithCap(parser, at, length);
  };
  settings.on_message_complete = [](http_parser* parser) -> int {
    if (ServerSocket* socket = ServerSocket::Current(); socket != nullptr) socket->MessageEnds();
    return restinio_message_complete_cb<Methods>(parser);
  };
  return settings;
}

// 0.6.16 gives its zero-copy sendfile only to the plain tcp socket type: ours
// hands files to that runner, with its completion run as our socket's.
template <>
class sendfile_operation_runner_t<velmora::http::adapter_detail::ServerSocket> final
    : public sendfile_operation_base_t {
 public:
  using TcpRunner = sendfile_operation_runner_t<asio_ns::ip::tcp::socket>;

  sendfile_operation_runner_t(const sendfile_t& file, default_asio_executor executor,
                              velmora::http::adapter_detail::ServerSocket& socket,
                              after_sendfile_cb_t after_sendfile)
      : runner_(std::make_shared<TcpRunner>(file, std::move(executor), socket,
                                            socket.InScope(std::move(after_sendfile)))) {}

  void start() override { runner_->start(); }

 private:
  std::shared_ptr<TcpRunner> runner_;
};

// RESTinio's acceptor stops accepting for good after a failed accept (for
// instance EMFILE once the open-file limit is reached), and 0.6.16 offers no
// public way to resume it. Ours logs the failure once, waits briefly and
// accepts again, so the listener comes back as soon as descriptors are free.
template <>
inline void acceptor_t<velmora::http::adapter_detail::ServerTraits>::call_accept_now(
    std::size_t index) noexcept {
  namespace detail = velmora::http::adapter_detail;
  ::fcntl(m_acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
  m_acceptor.async_accept(
      this->socket(index).lowest_layer(),
      asio_ns::bind_executor(
          get_executor(), [index, ctx = this->shared_from_this()](const auto& ec) noexcept {
            const detail::ServerPolicy& policy = ctx->socket(index).policy();
            // The limiter counted this accept as a connection to come: one
            // that fails or ends at once gives its slot back.
            const auto give_slot_back = [&ctx] {
              connection_lifetime_monitor_t slot{&ctx->m_connection_count_limiter};
            };
            if (!ec) {
              detail::AcceptSucceeded(policy);
              auto& socket = ctx->socket(index).lowest_layer();
              ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
              // Every write is a whole piece of an answer: none may wait for
              // the peer's delayed acknowledgement of the one before.
              const int on = 1;
              ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
              // Waited silent in the listen queue for the whole header time:
              // closed before it takes a slot.
              if (detail::SilentFor(socket.native_handle(), policy.header_timeout)) {
                std::error_code ignored;
                socket.close(ignored);
                give_slot_back();
                ctx->accept_next(index);
                return;
              }
              ctx->accept_current_connection(index, ec);
              return;
            }
            if (ec == asio_ns::error::operation_aborted || !ctx->m_acceptor.is_open()) return;
            detail::AcceptFailed(policy, ec.message());
            give_slot_back();
            try {
              auto timer = std::make_shared<asio_ns::steady_timer>(ctx->get_executor());
              timer->expires_after(detail::kAcceptBackOff);
              timer->async_wait([index, ctx, timer](const std::error_code& waited) noexcept {
                if (waited || !ctx->m_acceptor.is_open()) return;
                ctx->accept_next(index);
              });
            } catch (const std::exception&) {
              ctx->accept_next(index);
            }
          }));
}

}  // namespace restinio::impl

namespace velmora::http {
namespace {

using adapter_detail::ServerTraits;
using RequestHandle = restinio::request_handle_t;

const char* ReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Request Entity Too Large";
    case 416: return "Requested Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Unknown";
  }
}

restinio::http_status_line_t StatusLine(int status) {
  return restinio::http_status_line_t{
      restinio::http_status_code_t{static_cast<std::uint16_t>(status)}, ReasonPhrase(status)};
}

template <class Builder>
void AppendHeaders(Builder& builder, const HeaderList& headers) {
  builder.append_header_date_field();
  for (const auto& [name, value] : headers) builder.append_header(name, value);
}

enum class AfterResponse { kKeepAlive, kClose };

// A body that goes back to its store when RESTinio is done with it, written
// or not.
class KeptBody {
 public:
  KeptBody(std::string text, std::shared_ptr<BodyStore> store)
      : text_(std::move(text)), store_(std::move(store)) {}
  KeptBody(const KeptBody&) = delete;
  KeptBody& operator=(const KeptBody&) = delete;
  ~KeptBody() {
    if (store_) store_->Give(std::move(text_));
  }
  const char* data() const { return text_.data(); }
  std::size_t size() const { return text_.size(); }

 private:
  std::string text_;
  std::shared_ptr<BodyStore> store_;
};

// Pieces written but not yet on the wire, at most; the writer waits beyond it,
// so a slow reader holds a few pieces of a large reply, never all of it.
constexpr int kPiecesInFlight = 2;

// Sends a body written while it is sent, in chunks of the transfer encoding.
// Each piece is written into the room of an earlier one from `pieces` and
// goes back there once sent (the first piece to the response's own store,
// when it has one): pieces written into fresh memory cost a page fault per
// 4 KiB, as much again as writing them.
void SendInPieces(const RequestHandle& handle, Response& response, bool close,
                  const std::shared_ptr<BodyStore>& pieces) {
  struct Flow {
    std::mutex mu;
    std::condition_variable written;
    int in_flight = 0;  // guarded by mu
    bool failed = false;  // guarded by mu
  };
  auto flow = std::make_shared<Flow>();
  // Kept to end the connection should the body fail half-way: the builder
  // can only finish a body, which would make a cut-off one look whole.
  const restinio::impl::connection_handle_t connection =
      restinio::impl::access_req_connection(*handle);
  auto builder = handle->create_response<restinio::chunked_output_t>(StatusLine(response.status));
  AppendHeaders(builder, response.headers);
  if (close) builder.connection_close();
  std::string piece = std::move(response.body);
  std::shared_ptr<BodyStore> home = response.body_store ? std::move(response.body_store) : pieces;
  bool again = true;
  while (true) {
    {
      std::lock_guard lock(flow->mu);
      ++flow->in_flight;
    }
    if (home) {
      builder.append_chunk(std::make_shared<KeptBody>(std::move(piece), std::move(home)));
    } else {
      builder.append_chunk(std::move(piece));
    }
    // RESTinio calls back once per flush, also when the connection is gone.
    builder.flush([flow](const restinio::asio_ns::error_code& error) {
      std::lock_guard lock(flow->mu);
      --flow->in_flight;
      if (error) flow->failed = true;
      flow->written.notify_all();
    });
    if (!again) break;
    {
      std::unique_lock lock(flow->mu);
      flow->written.wait(lock, [&] { return flow->in_flight < kPiecesInFlight || flow->failed; });
      if (flow->failed) return;  // the reader is gone: stop writing
    }
    piece = pieces ? pieces->Take() : std::string();
    home = pieces;
    try {
      again = response.more(piece);
    } catch (...) {
      // The last of the response, closing the connection: what was flushed
      // goes out, the body's end never does.
      if (connection) {
        connection->write_response_parts(
            handle->request_id(),
            restinio::response_output_flags_t{restinio::response_parts_attr_t::final_parts,
                                              restinio::response_connection_attr_t::connection_close},
            restinio::write_group_t{restinio::writable_items_container_t{}});
      }
      throw;
    }
  }
  builder.done();
}

// `pieces`: where a body written in pieces takes the room for each.
void SendResponse(const RequestHandle& handle, bool head_only, Response response,
                  AfterResponse after = AfterResponse::kKeepAlive,
                  const std::shared_ptr<BodyStore>& pieces = nullptr) {
  const bool close = after == AfterResponse::kClose;
  if (head_only) {
    std::size_t length = response.body.size();
    // Only the length of a body written in pieces is sent: count, keep nothing.
    for (bool again = static_cast<bool>(response.more); again;) {
      std::string piece;
      again = response.more(piece);
      length += piece.size();
    }
    auto builder = handle->create_response<restinio::user_controlled_output_t>(
        StatusLine(response.status));
    AppendHeaders(builder, response.headers);
    builder.set_content_length(response.file ? static_cast<std::size_t>(response.file->length)
                                             : length);
    if (close) builder.connection_close();
    builder.done();
    return;
  }
  if (response.more && !response.file) {
    SendInPieces(handle, response, close, pieces);
    return;
  }
  if (response.file) {
    // Opened before the response takes the connection, so a failure here
    // still leaves the request free to be answered.
    auto file = restinio::sendfile(response.file->path)
                    .offset_and_size(response.file->offset, response.file->length);
    auto builder = handle->create_response(StatusLine(response.status));
    AppendHeaders(builder, response.headers);
    builder.set_body(std::move(file));
    if (close) builder.connection_close();
    builder.done();
    return;
  }
  auto builder = handle->create_response(StatusLine(response.status));
  AppendHeaders(builder, response.headers);
  if (response.body_store) {
    builder.set_body(std::make_shared<KeptBody>(std::move(response.body),
                                                std::move(response.body_store)));
  } else {
    builder.set_body(std::move(response.body));
  }
  if (close) builder.connection_close();
  builder.done();
}

}  // namespace

class Server::Impl {
 public:
  Impl(const Router& router, ServerOptions options)
      : router_(router),
        options_(std::move(options)),
        // Owned by the server: handlers run here, never on the I/O threads.
        pool_({.min_threads = options_.min_workers,
               .max_threads = options_.max_workers,
               .idle_timeout = std::chrono::seconds(60)}),
        // Owned by the server: handlers that wait on a device, up to 30 s per
        // exchange, apart so that they never starve quick requests.
        device_pool_({.min_threads = options_.min_device_workers,
                      .max_threads = options_.max_device_workers,
                      .idle_timeout = std::chrono::seconds(60)}),
        spools_(SpoolDirectory(options_), options_.upload_idle_timeout, options_.max_uploads),
        policy_{.router = &router_,
                .body_cap = options_.max_body_bytes,
                .upload_cap = std::max(options_.max_upload_bytes, options_.max_body_bytes),
                .spools = &spools_,
                .upload_admission = options_.upload_admission ? &options_.upload_admission : nullptr,
                .header_timeout = options_.header_timeout,
                .body_idle_timeout = options_.body_idle_timeout} {}

  ~Impl() { Stop(); }

  Result<> Start() {
    // Files go out with sendfile, which cannot be told MSG_NOSIGNAL: a reader
    // gone while one is sent would end the whole process with SIGPIPE. Ignored,
    // the failed send is an EPIPE that closes that connection alone. Children
    // are started with the default back (platform/process.cpp).
    std::signal(SIGPIPE, SIG_IGN);
    auto settings =
        restinio::server_settings_t<ServerTraits>{}
            .address(options_.address)
            .port(options_.port)
            // No bound on a whole request: each socket keeps the header's
            // time and the body's idle time instead.
            .read_next_http_message_timelimit(kNoReadLimit)
            .write_http_response_timelimit(options_.write_timeout)
            .handle_request_timeout(options_.handle_timeout)
            .max_pipelined_requests(1)  // one request at a time per connection
            // The largest cap of any route; each route's own is applied by the parser.
            .incoming_http_msg_limits(
                restinio::incoming_http_msg_limits_t{}.max_body_size(policy_.upload_cap))
            .max_parallel_connections(options_.max_connections == 0
                                          ? std::numeric_limits<std::size_t>::max()
                                          : options_.max_connections)
            .request_handler([this](RequestHandle handle) { return Accept(std::move(handle)); });
    std::lock_guard lock(mu_);
    if (stopped_) return Fail("the server is stopped", ErrorCode::kConflict);
    if (server_) return Fail("the server is already serving", ErrorCode::kConflict);
    context_ = std::make_unique<asio::io_context>();
    asio::use_service<adapter_detail::PolicyService>(*context_).policy = &policy_;
    try {
      server_ = restinio::run_async<ServerTraits>(restinio::external_io_context(*context_),
                                                  std::move(settings),
                                                  std::max<std::size_t>(options_.io_threads, 1));
    } catch (const std::exception& failure) {
      context_.reset();
      return Fail(text::Format("listen tcp %s:%d: %s", options_.address, options_.port,
                               failure.what()),
                  ErrorCode::kUnavailable);
    }
    sweeper_ = std::jthread([this](std::stop_token stop) { SweepSpools(stop); });
    return {};
  }

  void Wait() {
    std::unique_lock lock(mu_);
    stopped_cv_.wait(lock, [this] { return stopped_; });
  }

  void Stop() {
    std::lock_guard lock(mu_);
    if (sweeper_.joinable()) {
      sweeper_.request_stop();
      sweeper_.join();
    }
    if (server_) {
      // The I/O threads end first; the workers then finish what they hold
      // while the io_context still exists, and only then is it destroyed.
      server_->stop();
      server_->wait();
      pool_.Shutdown();
      device_pool_.Shutdown();
      server_.reset();
      context_.reset();
    }
    pool_.Shutdown();
    device_pool_.Shutdown();
    stopped_ = true;
    stopped_cv_.notify_all();
  }

 private:
  // Called by RESTinio on the I/O thread, on the stack of the socket
  // completion that brought the request's last bytes.
  restinio::request_handling_status_t Accept(RequestHandle handle) {
    using adapter_detail::Exchange;
    adapter_detail::ServerSocket* socket = adapter_detail::ServerSocket::Current();
    if (socket == nullptr) return restinio::request_rejected();  // not read by our socket
    Exchange exchange = socket->TakeExchange();
    const auto& header = handle->header();
    if (exchange.refusal != Exchange::Refusal::kNone) {
      if (exchange.spool != 0) spools_.Drop(exchange.spool);
      // Answered here, on the I/O thread, so the connection is closed before
      // the unread body could be taken for a next request.
      const Exchange::Refusal refusal = exchange.refusal;
      const Response refused =
          refusal == Exchange::Refusal::kOverCap ? JsonError(413, "request body too large")
          : refusal == Exchange::Refusal::kSpoolBusy
              ? JsonError(503, "too many uploads in progress, try again later")
          : refusal == Exchange::Refusal::kSpoolGone
              ? JsonError(408, "the request body stopped arriving")
              : JsonError(500, "failed to store the request body");
      try {
        auto builder = handle->create_response(StatusLine(refused.status));
        AppendHeaders(builder, refused.headers);
        builder.connection_close().set_body(refused.body).done();
      } catch (const std::exception&) {
        // The connection is gone already.
      }
      return restinio::request_accepted();
    }
    // An upload refused before its body is answered by its route (the token
    // check refuses it again); a body left unread ends the connection.
    const AfterResponse after = exchange.unadmitted == Exchange::Unadmitted::kSkipped
                                    ? AfterResponse::kClose
                                    : AfterResponse::kKeepAlive;
    platform::ThreadPool& pool = exchange.device_io ? device_pool_ : pool_;
    const std::uint64_t spool = exchange.spool;
    auto submitted = pool.Submit([this, after, handle, exchange = std::move(exchange)]() mutable {
      Answer(handle, after, std::move(exchange));
    });
    if (!submitted) {
      // No worker could be started (a process limit on threads): answered
      // here as a failure of the server, which goes on.
      if (spool != 0) spools_.Drop(spool);
      platform::Log("%s %s: %v", header.method().c_str(), header.path(), submitted.error());
      SendSafely(handle, header.method() == restinio::http_method_head(), Empty(500), after);
    }
    return restinio::request_accepted();
  }

  // Drops the spools of uploads whose bodies stopped arriving, also while no
  // other upload starts.
  void SweepSpools(const std::stop_token& stop) {
    std::mutex sleep_mu;
    std::condition_variable_any wake;
    std::unique_lock lock(sleep_mu);
    while (!stop.stop_requested()) {
      wake.wait_for(lock, stop, kSpoolSweepPeriod, [] { return false; });
      if (!stop.stop_requested()) spools_.DropIdle();
    }
  }

  void Answer(const RequestHandle& handle, AfterResponse after, adapter_detail::Exchange exchange) {
    const auto& header = handle->header();
    Request request;
    request.method = header.method().c_str();
    const bool head_only = request.method == "HEAD";
    try {
      header.for_each_field([&request](const restinio::http_header_field_t& field) {
        request.headers.emplace_back(field.name(), field.value());
      });
      std::error_code ignored;
      request.client_address = handle->remote_endpoint().address().to_string(ignored);
      // RESTinio's request holds its body as a const member, which must not
      // be moved from: a copy, at most the body cap (uploads are spooled).
      request.body = handle->body();
      if (exchange.spool != 0) {
        auto stored = spools_.Take(std::exchange(exchange.spool, 0));
        if (!stored) {
          platform::Log("%s %s: %v", request.method, header.path(), stored.error());
          SendResponse(handle, head_only, JsonError(500, "failed to store the request body"), after);
          return;
        }
        request.spooled_body = std::move(*stored);
      }
      request.raw_query = std::string(header.query());
      if (!exchange.path) {
        SendResponse(handle, head_only, Text(400, "400 Bad Request"), after);
        return;
      }
      request.path = std::move(*exchange.path);
    } catch (const std::exception& failure) {
      LogRecoveredFailure(request, failure.what());
      SendSafely(handle, head_only, Empty(500), after);
      return;
    }

    Response response;
    try {
      response = router_.Serve(request, std::move(exchange.route));
    } catch (const std::exception& failure) {
      LogRecoveredFailure(request, failure.what());
      response = Empty(500);
      MergeResponseHeaders(request, response);
    } catch (...) {
      LogRecoveredFailure(request, "unknown failure");
      response = Empty(500);
      MergeResponseHeaders(request, response);
    }
    try {
      SendResponse(handle, head_only, std::move(response), after, pieces_);
    } catch (const std::exception& failure) {
      // For instance a file that vanished between its check and sendfile.
      LogRecoveredFailure(request, failure.what());
      SendSafely(handle, head_only, Empty(500), after);
    }
  }

  // The last answer to a request whose response could not be built.
  static void SendSafely(const RequestHandle& handle, bool head_only, Response response,
                         AfterResponse after) {
    try {
      SendResponse(handle, head_only, std::move(response), after);
    } catch (const std::exception&) {
      // The connection is already gone or a response was begun.
    }
  }

  static constexpr std::chrono::seconds kSpoolSweepPeriod{1};
  static constexpr std::size_t kKeptPieces = 48;
  static constexpr std::size_t kLargestKeptPiece = std::size_t{512} << 10;
  // Far enough never to be reached, near enough not to overflow the clock.
  static constexpr std::chrono::hours kNoReadLimit{24 * 365 * 10};

  static std::filesystem::path SpoolDirectory(const ServerOptions& options) {
    if (!options.upload_dir.empty()) return options.upload_dir;
    std::error_code failed;
    std::filesystem::path dir = std::filesystem::temp_directory_path(failed);
    return failed ? std::filesystem::path("/tmp") : dir;
  }

  const Router& router_;
  const ServerOptions options_;
  platform::ThreadPool pool_;
  // Handlers that exchange with a device wait here, apart from the others.
  platform::ThreadPool device_pool_;
  BodySpools spools_;
  // The rooms of pieces of bodies written while they are sent: a few per
  // connection that streams a long list at once, none past a large piece.
  const std::shared_ptr<BodyStore> pieces_ =
      std::make_shared<BodyStore>(kKeptPieces, kLargestKeptPiece);
  const adapter_detail::ServerPolicy policy_;
  // Guards context_, server_ and stopped_; held while starting and stopping,
  // so the two never overlap.
  std::mutex mu_;
  // The server's own: its sockets find the policy there.
  std::unique_ptr<asio::io_context> context_;
  restinio::running_server_handle_t<ServerTraits> server_;
  std::jthread sweeper_;
  std::condition_variable stopped_cv_;
  bool stopped_ = false;
};

std::size_t ConnectionCapFor(std::uint64_t open_file_limit) {
  if (open_file_limit == 0) return 0;
  const std::uint64_t reserve = std::clamp<std::uint64_t>(open_file_limit / 4, 64, 4096);
  if (open_file_limit <= 2 * reserve) return static_cast<std::size_t>(std::max<std::uint64_t>(open_file_limit / 2, 1));
  return static_cast<std::size_t>(open_file_limit - reserve);
}

Server::Server(const Router& router, ServerOptions options)
    : impl_(std::make_unique<Impl>(router, std::move(options))) {}

Server::~Server() = default;

Result<> Server::Start() { return impl_->Start(); }

Result<> Server::Serve() {
  if (Result<> started = impl_->Start(); !started) return started;
  impl_->Wait();
  return {};
}

void Server::Stop() { impl_->Stop(); }

}  // namespace velmora::http
