// The only file that includes RESTinio.
#include "internal/http/server_adapter.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <climits>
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

// The hooks below reach into RESTinio's connection, parser and acceptor,
// whose layout is no public promise: they were written against 0.6.16 and
// must be read again against any other version before it is built.
static_assert(RESTINIO_VERSION == RESTINIO_VERSION_MAKE(0ull, 6ull, 16ull),
              "the server adapter was written against RESTinio 0.6.16");

namespace velmora::http::adapter_detail {

// Our own method mapper type, only so that the parser settings below can be
// specialised for this server alone.
struct BodyCapMethods : restinio::default_http_methods_t {};

struct ServerTraits : restinio::traits_t<restinio::asio_timer_manager_t, restinio::null_logger_t> {
  using http_methods_mapper_t = BodyCapMethods;
  // Connections beyond the cap wait in the listen queue.
  static constexpr bool use_connection_count_limiter = true;
};

// What the parser needs to know of the running server to cap a body before
// it is buffered. The parser callbacks are plain functions, so the serving
// server publishes this while its I/O threads run (one server per process).
struct BodyCapPolicy {
  const Router* router = nullptr;
  std::uint64_t body_cap = 0;
  std::uint64_t upload_cap = 0;
  BodySpools* spools = nullptr;  // where upload bodies are written as they arrive
  // Whether an upload's "Authorization" header may have its body stored.
  const std::function<bool(std::string_view)>* upload_admission = nullptr;
  // A connection must send a whole request header within the first, the
  // whole request within the second.
  std::chrono::steady_clock::duration header_timeout{};
  std::chrono::steady_clock::duration read_timeout{};
};

inline std::atomic<const BodyCapPolicy*> g_body_cap_policy{nullptr};

// Fields the parser adds to a request for the server itself. Their names hold
// characters that no header name from a client may hold.
inline constexpr std::string_view kRouteField = "(route)";      // "<cap>" or "<cap> device"
inline constexpr std::string_view kOverCapField = "(over-cap)";  // the body passed its cap
inline constexpr std::string_view kSpoolField = "(spool)";        // the upload body's spool id
inline constexpr std::string_view kSpoolFailedField = "(spool-failed)";  // it could not be stored
inline constexpr std::string_view kSpoolBusyField = "(spool-busy)";      // every spool is in use
inline constexpr std::string_view kSpoolGoneField = "(spool-gone)";      // swept: the body stalled
// An upload whose token was refused before its body: nothing of the body is
// kept ("skipped": it was not even read, so the connection must close).
inline constexpr std::string_view kUnadmittedField = "(unadmitted)";

// Fields after which the rest of the body is read and dropped.
inline bool DiscardsBody(const restinio::http_request_header_t& header) {
  return header.has_field(kOverCapField) || header.has_field(kSpoolFailedField) ||
         header.has_field(kSpoolBusyField) || header.has_field(kSpoolGoneField) ||
         header.has_field(kUnadmittedField);
}

struct RouteDecision {
  std::uint64_t cap = 0;
  bool device_io = false;
  bool upload = false;
};

inline RouteDecision Decide(const BodyCapPolicy& policy, std::string_view method,
                            std::string_view target) {
  RouteDecision decision{.cap = policy.body_cap};
  const std::string_view path = target.substr(0, target.find('?'));
  const std::optional<std::string> decoded = PercentDecode(path, false);
  if (!decoded) return decision;
  const RouteTraits traits = policy.router->Traits(method, *decoded);
  if (traits.upload) decision.cap = policy.upload_cap;
  decision.device_io = traits.device_io;
  decision.upload = traits.upload;
  return decision;
}

inline RouteDecision ReadDecision(std::string_view field) {
  RouteDecision decision;
  const std::size_t blank = field.find(' ');
  decision.cap = text::ParseUint64(field.substr(0, blank)).value_or(0);
  decision.device_io = blank != std::string_view::npos;
  return decision;
}

// The route's cap is fixed once the headers are in, before any of the body
// is stored. RESTinio drops the connection without a word when a declared
// body exceeds its cap; instead the body is skipped unread, so the request
// reaches the handler, which answers 413 from its Content-Length and closes.
inline int HeadersCompleteWithBodyCap(http_parser* parser) {
  auto* context = reinterpret_cast<restinio::impl::http_parser_ctx_t*>(parser->data);
  RouteDecision decision{.cap = context->m_limits.max_body_size()};
  const BodyCapPolicy* policy = g_body_cap_policy.load(std::memory_order_acquire);
  if (policy != nullptr) {
    decision = Decide(*policy, http_method_str(static_cast<http_method>(parser->method)),
                      context->m_header.request_target());
  }
  try {
    std::string field = std::to_string(decision.cap);
    if (decision.device_io) field += " device";
    context->m_header.set_field(std::string(kRouteField), std::move(field));
    if (parser->content_length != ULLONG_MAX && parser->content_length > decision.cap) {
      context->m_leading_headers_completed = true;
      return 1;  // http_parser: the message has no body
    }
    // An upload's body goes to a file as it arrives, not into memory, and
    // only once its token is known to be good: a client without one gets
    // nothing of the server beyond the reading of its headers.
    if (decision.upload && policy != nullptr && policy->spools != nullptr) {
      auto& header = context->m_header;
      if (policy->upload_admission != nullptr &&
          !(*policy->upload_admission)(header.get_field_or("Authorization", ""))) {
        if (parser->content_length != ULLONG_MAX) {
          header.set_field(std::string(kUnadmittedField), "skipped");
          context->m_leading_headers_completed = true;
          return 1;  // the body is never read; the answer closes the connection
        }
        header.set_field(std::string(kUnadmittedField), "dropped");
      } else if (const std::uint64_t spool = policy->spools->Open(); spool != 0) {
        header.set_field(std::string(kSpoolField), std::to_string(spool));
      } else if (policy->spools->Full()) {
        header.set_field(std::string(kSpoolBusyField), "1");
      } else {
        header.set_field(std::string(kSpoolFailedField), "1");
      }
    }
  } catch (const std::exception&) {
    return -1;
  }
  return restinio::impl::restinio_headers_complete_cb(parser);
}

inline std::uint64_t SpoolOf(const restinio::http_request_header_t& header) {
  return text::ParseUint64(header.get_field_or(kSpoolField, "")).value_or(0);
}

// A body without a declared length (chunked) that passes its route's cap is
// read on and dropped, so that it can be answered 413 before the connection
// closes; nothing beyond the cap is ever kept.
inline int BodyWithCap(http_parser* parser, const char* at, std::size_t length) {
  auto* context = reinterpret_cast<restinio::impl::http_parser_ctx_t*>(parser->data);
  try {
    auto& header = context->m_header;
    if (DiscardsBody(header)) return 0;
    const std::uint64_t cap = ReadDecision(header.get_field_or(kRouteField, "")).cap;
    if (const std::uint64_t spool = SpoolOf(header); spool != 0) {
      const BodyCapPolicy* policy = g_body_cap_policy.load(std::memory_order_acquire);
      if (policy == nullptr) return -1;
      BodySpools& spools = *policy->spools;
      if (spools.Size(spool) + static_cast<std::uint64_t>(length) > cap) {
        spools.Drop(spool);
        header.set_field(std::string(kOverCapField), "1");
      } else if (!spools.Append(spool, std::string_view(at, length))) {
        const bool swept = !spools.Has(spool);
        spools.Drop(spool);
        header.set_field(std::string(swept ? kSpoolGoneField : kSpoolFailedField), "1");
      }
      return 0;
    }
    if (context->m_body.size() + static_cast<std::uint64_t>(length) > cap) {
      header.set_field(std::string(kOverCapField), "1");
      std::string().swap(context->m_body);
      return 0;
    }
    context->m_body.append(at, length);
  } catch (const std::exception&) {
    return -1;
  }
  return 0;
}

// Drops the spool of a request that will never complete.
inline void DropSpoolOf(const restinio::http_request_header_t& header) noexcept {
  try {
    const std::uint64_t spool = SpoolOf(header);
    if (spool == 0) return;
    const BodyCapPolicy* policy = g_body_cap_policy.load(std::memory_order_acquire);
    if (policy != nullptr && policy->spools != nullptr) policy->spools->Drop(spool);
  } catch (const std::exception&) {
    // Swept by the timer instead.
  }
}

// Whether nothing went either way on a connected socket for `limit`: no
// byte from the peer, no answer from us. The kernel counts from the
// connection's establishment until its first byte, so this also covers a
// connection that waited unaccepted in the listen queue.
inline bool SilentFor(int socket, std::chrono::steady_clock::duration limit) noexcept {
  // Bytes that arrived while it waited unaccepted are no silence.
  char next = 0;
  if (::recv(socket, &next, 1, MSG_PEEK | MSG_DONTWAIT) > 0) return false;
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return false;
  return std::chrono::milliseconds(info.tcpi_last_data_recv) >= limit &&
         std::chrono::milliseconds(info.tcpi_last_data_sent) >= limit;
}

// Logs the first failure of a run of accept failures.
inline std::atomic<bool> g_accept_failing{false};

inline void AcceptFailed(const std::string& reason) {
  if (!g_accept_failing.exchange(true)) {
    platform::Log("accept failed: %s; accepting again shortly", reason);
  }
}

inline void AcceptSucceeded() { g_accept_failing.store(false, std::memory_order_relaxed); }

inline constexpr std::chrono::milliseconds kAcceptBackOff{50};

}  // namespace velmora::http::adapter_detail

namespace restinio::impl {

// A connection that ends drops the spool of the request it was reading: an
// upload abandoned half-way gives its file back at once.
template <>
inline connection_t<velmora::http::adapter_detail::ServerTraits>::~connection_t() {
  velmora::http::adapter_detail::DropSpoolOf(m_input.m_parser_ctx.m_header);
}

// While a connection waits for a request, its deadline is first the header
// time-out; once the header is in, it moves on to the read time-out counted
// from the same start. A connection whose peer has sent nothing for the
// header time-out is closed even before its deadline (it waited that long
// in the listen queue), so silent connections cannot keep new clients out.
template <>
inline void connection_t<velmora::http::adapter_detail::ServerTraits>::check_timeout_impl() {
  namespace detail = velmora::http::adapter_detail;
  const auto now = std::chrono::steady_clock::now();
  const detail::BodyCapPolicy* policy = detail::g_body_cap_policy.load(std::memory_order_acquire);
  if (policy != nullptr && m_current_timeout_cb == &connection_t::handle_read_timeout) {
    if (m_input.m_parser_ctx.m_leading_headers_completed) {
      m_current_timeout_after += policy->read_timeout - policy->header_timeout;
      // Closes just as the read time-out does; only marks the header as in.
      m_current_timeout_cb = &connection_t::handle_request_handling_timeout;
    } else if (m_input.m_buf.length() == 0 &&
               detail::SilentFor(m_socket.native_handle(), policy->header_timeout)) {
      m_current_timeout_after = now - std::chrono::nanoseconds(1);
    }
  }
  if (now > m_current_timeout_after) {
    if (m_current_timeout_cb) (this->*m_current_timeout_cb)();
  } else {
    init_next_timeout_checking();
  }
}

template <>
inline http_parser_settings
create_parser_settings<velmora::http::adapter_detail::BodyCapMethods>() noexcept {
  using Methods = velmora::http::adapter_detail::BodyCapMethods;
  http_parser_settings settings = create_parser_settings<default_http_methods_t>();
  settings.on_headers_complete = [](http_parser* parser) -> int {
    return velmora::http::adapter_detail::HeadersCompleteWithBodyCap(parser);
  };
  settings.on_body = [](http_parser* parser, const char* at, std::size_t length) -> int {
    return velmora::http::adapter_detail::BodyWithCap(parser, at, length);
  };
  settings.on_message_complete = [](http_parser* parser) -> int {
    return restinio_message_complete_cb<Methods>(parser);
  };
  return settings;
}

// RESTinio's acceptor stops accepting for good after a failed accept (for
// instance EMFILE once the open-file limit is reached). Ours logs the failure
// once, waits briefly and accepts again, so the listener comes back as soon
// as descriptors are free.
template <>
inline void acceptor_t<velmora::http::adapter_detail::ServerTraits>::call_accept_now(
    std::size_t index) noexcept {
  namespace detail = velmora::http::adapter_detail;
  ::fcntl(m_acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
  m_acceptor.async_accept(
      this->socket(index).lowest_layer(),
      asio_ns::bind_executor(
          get_executor(), [index, ctx = this->shared_from_this()](const auto& ec) noexcept {
            if (!ec) {
              detail::AcceptSucceeded();
              auto& socket = ctx->socket(index).lowest_layer();
              ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
              // Waited silent in the listen queue for the whole header time:
              // closed before it takes a slot.
              const detail::BodyCapPolicy* policy =
                  detail::g_body_cap_policy.load(std::memory_order_acquire);
              if (policy != nullptr &&
                  detail::SilentFor(socket.native_handle(), policy->header_timeout)) {
                std::error_code ignored;
                socket.close(ignored);
                // The limiter counted this accept as a connection to come:
                // one that ends at once gives its slot back.
                { connection_lifetime_monitor_t slot{&ctx->m_connection_count_limiter}; }
                ctx->accept_next(index);
                return;
              }
              ctx->accept_current_connection(index, ec);
              return;
            }
            if (ec == asio_ns::error::operation_aborted || !ctx->m_acceptor.is_open()) return;
            detail::AcceptFailed(ec.message());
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
  ~KeptBody() { store_->Give(std::move(text_)); }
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
void SendInPieces(const RequestHandle& handle, Response& response, bool close) {
  struct Flow {
    std::mutex mu;
    std::condition_variable written;
    int in_flight = 0;  // guarded by mu
    bool failed = false;  // guarded by mu
  };
  auto flow = std::make_shared<Flow>();
  auto builder = handle->create_response<restinio::chunked_output_t>(StatusLine(response.status));
  AppendHeaders(builder, response.headers);
  if (close) builder.connection_close();
  std::string piece = std::move(response.body);
  bool again = true;
  while (true) {
    {
      std::lock_guard lock(flow->mu);
      ++flow->in_flight;
    }
    builder.append_chunk(std::move(piece));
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
    piece = std::string();
    again = response.more(piece);
  }
  builder.done();
}

void SendResponse(const RequestHandle& handle, bool head_only, Response response,
                  AfterResponse after = AfterResponse::kKeepAlive) {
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
    SendInPieces(handle, response, close);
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
        pool_({.min_threads = options_.min_workers,
               .max_threads = options_.max_workers,
               .idle_timeout = std::chrono::seconds(60)}),
        device_pool_({.min_threads = options_.min_device_workers,
                      .max_threads = options_.max_device_workers,
                      .idle_timeout = std::chrono::seconds(60)}),
        spools_(SpoolDirectory(options_), options_.upload_idle_timeout, options_.max_uploads),
        policy_{.router = &router_,
                .body_cap = options_.max_body_bytes,
                .upload_cap = std::max(options_.max_upload_bytes, options_.max_body_bytes),
                .spools = &spools_,
                .upload_admission = options_.upload_admission ? &options_.upload_admission : nullptr,
                .header_timeout = std::min(options_.header_timeout, options_.read_timeout),
                .read_timeout = options_.read_timeout} {}

  ~Impl() { Stop(); }

  Result<> Start() {
    auto settings =
        restinio::server_settings_t<ServerTraits>{}
            .address(options_.address)
            .port(options_.port)
            // The header's time; the parser hooks above extend it to the
            // read time-out once the header is in.
            .read_next_http_message_timelimit(policy_.header_timeout)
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
    adapter_detail::g_body_cap_policy.store(&policy_, std::memory_order_release);
    try {
      server_ = restinio::run_async<ServerTraits>(restinio::own_io_context(), std::move(settings),
                                                  std::max<std::size_t>(options_.io_threads, 1));
    } catch (const std::exception& failure) {
      ClearPolicy();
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
      ClearPolicy();
      pool_.Shutdown();
      device_pool_.Shutdown();
      server_.reset();
    }
    pool_.Shutdown();
    device_pool_.Shutdown();
    stopped_ = true;
    stopped_cv_.notify_all();
  }

 private:
  void ClearPolicy() {
    const BodyCapPolicyPtr mine = &policy_;
    BodyCapPolicyPtr expected = mine;
    adapter_detail::g_body_cap_policy.compare_exchange_strong(expected, nullptr);
  }

  restinio::request_handling_status_t Accept(RequestHandle handle) {
    const auto& header = handle->header();
    const adapter_detail::RouteDecision route =
        adapter_detail::ReadDecision(header.get_field_or(adapter_detail::kRouteField, ""));
    const std::string declared = header.get_field_or("Content-Length", "");
    const auto length = text::ParseUint64(text::Trim(declared));
    const bool over_cap = (length && *length > route.cap) ||
                          header.has_field(adapter_detail::kOverCapField);
    const bool busy = header.has_field(adapter_detail::kSpoolBusyField);
    const bool gone = header.has_field(adapter_detail::kSpoolGoneField);
    if (over_cap || busy || gone || header.has_field(adapter_detail::kSpoolFailedField)) {
      if (const std::uint64_t spool = adapter_detail::SpoolOf(header); spool != 0) {
        spools_.Drop(spool);
      }
      // Answered here, on the I/O thread, so the connection is closed before
      // the unread body could be taken for a next request.
      const Response refused =
          over_cap ? JsonError(413, "request body too large")
          : busy   ? JsonError(503, "too many uploads in progress, try again later")
          : gone   ? JsonError(408, "the request body stopped arriving")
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
    const AfterResponse after =
        header.get_field_or(adapter_detail::kUnadmittedField, "") == "skipped"
            ? AfterResponse::kClose
            : AfterResponse::kKeepAlive;
    platform::ThreadPool& pool = route.device_io ? device_pool_ : pool_;
    auto submitted = pool.Submit([this, after, handle] { Answer(handle, after); });
    if (!submitted) {
      // No worker could be started (a process limit on threads): answered
      // here as a failure of the server, which goes on.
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

  void Answer(const RequestHandle& handle, AfterResponse after) {
    const auto& header = handle->header();
    Request request;
    request.method = header.method().c_str();
    const bool head_only = request.method == "HEAD";
    try {
      header.for_each_field([&request](const restinio::http_header_field_t& field) {
        // The parser's own notes are no part of the request.
        if (field.name().starts_with('(')) return;
        request.headers.emplace_back(field.name(), field.value());
      });
      std::error_code ignored;
      request.client_address = handle->remote_endpoint().address().to_string(ignored);
      // RESTinio's request holds its body as a const member, which must not
      // be moved from: a copy, at most the body cap (uploads are spooled).
      request.body = handle->body();
      if (const std::uint64_t spool = adapter_detail::SpoolOf(header); spool != 0) {
        auto stored = spools_.Take(spool);
        if (!stored) {
          platform::Log("%s %s: %v", request.method, header.path(), stored.error());
          SendResponse(handle, head_only, JsonError(500, "failed to store the request body"), after);
          return;
        }
        request.spooled_body = std::move(*stored);
      }
      request.raw_query = std::string(header.query());
      std::optional<std::string> path = PercentDecode(header.path(), false);
      if (!path) {
        SendResponse(handle, head_only, Text(400, "400 Bad Request"), after);
        return;
      }
      request.path = std::move(*path);
    } catch (const std::exception& failure) {
      LogRecoveredFailure(request, failure.what());
      SendSafely(handle, head_only, Empty(500), after);
      return;
    }

    Response response;
    try {
      response = router_.Serve(request);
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
      SendResponse(handle, head_only, std::move(response), after);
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

  using BodyCapPolicyPtr = const adapter_detail::BodyCapPolicy*;

  static constexpr std::chrono::seconds kSpoolSweepPeriod{1};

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
  const adapter_detail::BodyCapPolicy policy_;
  // Guards server_ and stopped_; held while starting and stopping, so the
  // two never overlap.
  std::mutex mu_;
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
