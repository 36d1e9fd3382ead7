// The only file that includes RESTinio.
#include "internal/http/server_adapter.h"

#include <climits>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <restinio/all.hpp>
#include <utility>

#include "internal/http/request_log.h"
#include "internal/http/worker_pool.h"
#include "internal/text/format.h"

namespace velmora::http::adapter_detail {

// Our own method mapper type, only so that the parser settings below can be
// specialised for this server alone.
struct BodyCapMethods : restinio::default_http_methods_t {};

// RESTinio drops the connection without a word when a declared body exceeds
// the cap. Instead the body is skipped unread, so the request reaches the
// handler, which answers 413 from its Content-Length and closes.
inline int HeadersCompleteWithBodyCap(http_parser* parser) {
  auto* context = reinterpret_cast<restinio::impl::http_parser_ctx_t*>(parser->data);
  if (parser->content_length != ULLONG_MAX &&
      parser->content_length > context->m_limits.max_body_size()) {
    context->m_leading_headers_completed = true;
    return 1;  // http_parser: the message has no body
  }
  return restinio::impl::restinio_headers_complete_cb(parser);
}

}  // namespace velmora::http::adapter_detail

namespace restinio::impl {

template <>
inline http_parser_settings
create_parser_settings<velmora::http::adapter_detail::BodyCapMethods>() noexcept {
  using Methods = velmora::http::adapter_detail::BodyCapMethods;
  http_parser_settings settings = create_parser_settings<default_http_methods_t>();
  settings.on_headers_complete = [](http_parser* parser) -> int {
    return velmora::http::adapter_detail::HeadersCompleteWithBodyCap(parser);
  };
  settings.on_message_complete = [](http_parser* parser) -> int {
    return restinio_message_complete_cb<Methods>(parser);
  };
  return settings;
}

}  // namespace restinio::impl

namespace velmora::http {
namespace {

struct ServerTraits : restinio::traits_t<restinio::asio_timer_manager_t, restinio::null_logger_t> {
  using http_methods_mapper_t = adapter_detail::BodyCapMethods;
};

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

void SendResponse(const RequestHandle& handle, bool head_only, Response response) {
  if (head_only) {
    auto builder = handle->create_response<restinio::user_controlled_output_t>(
        StatusLine(response.status));
    AppendHeaders(builder, response.headers);
    builder.set_content_length(response.file ? static_cast<std::size_t>(response.file->length)
                                             : response.body.size());
    builder.done();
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
    builder.done();
    return;
  }
  auto builder = handle->create_response(StatusLine(response.status));
  AppendHeaders(builder, response.headers);
  builder.set_body(std::move(response.body));
  builder.done();
}

}  // namespace

class Server::Impl {
 public:
  Impl(const Router& router, ServerOptions options)
      : router_(router),
        options_(std::move(options)),
        pool_(WorkerPoolOptions{.min_threads = options_.min_workers,
                                .max_threads = options_.max_workers}) {}

  ~Impl() { Stop(); }

  Result<> Start() {
    auto settings =
        restinio::server_settings_t<ServerTraits>{}
            .address(options_.address)
            .port(options_.port)
            .read_next_http_message_timelimit(options_.read_timeout)
            .write_http_response_timelimit(options_.write_timeout)
            .handle_request_timeout(options_.handle_timeout)
            .max_pipelined_requests(1)  // one request at a time per connection
            .incoming_http_msg_limits(
                restinio::incoming_http_msg_limits_t{}.max_body_size(options_.max_body_bytes))
            .request_handler([this](RequestHandle handle) { return Accept(std::move(handle)); });
    std::lock_guard lock(mu_);
    if (stopped_) return Fail("the server is stopped", ErrorCode::kConflict);
    if (server_) return Fail("the server is already serving", ErrorCode::kConflict);
    try {
      server_ = restinio::run_async<ServerTraits>(restinio::own_io_context(), std::move(settings),
                                                  std::max<std::size_t>(options_.io_threads, 1));
    } catch (const std::exception& failure) {
      return Fail(text::Format("listen tcp %s:%d: %s", options_.address, options_.port,
                               failure.what()),
                  ErrorCode::kUnavailable);
    }
    return {};
  }

  void Wait() {
    std::unique_lock lock(mu_);
    stopped_cv_.wait(lock, [this] { return stopped_; });
  }

  void Stop() {
    std::lock_guard lock(mu_);
    if (server_) {
      // The I/O threads end first; the workers then finish what they hold
      // while the io_context still exists, and only then is it destroyed.
      server_->stop();
      server_->wait();
      pool_.Shutdown();
      server_.reset();
    }
    pool_.Shutdown();
    stopped_ = true;
    stopped_cv_.notify_all();
  }

 private:
  restinio::request_handling_status_t Accept(RequestHandle handle) {
    const std::string declared = handle->header().get_field_or("Content-Length", "");
    if (const auto length = text::ParseUint64(text::Trim(declared));
        length && *length > options_.max_body_bytes) {
      // Answered here, on the I/O thread, so the connection is closed before
      // the unread body could be taken for a next request.
      try {
        auto builder = handle->create_response(StatusLine(413));
        const Response refused = JsonError(413, "request body too large");
        AppendHeaders(builder, refused.headers);
        builder.connection_close().set_body(refused.body).done();
      } catch (const std::exception&) {
        // The connection is gone already.
      }
      return restinio::request_accepted();
    }
    pool_.Submit([this, handle = std::move(handle)] { Answer(handle); });
    return restinio::request_accepted();
  }

  void Answer(const RequestHandle& handle) {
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
      // RESTinio keeps no use for the body once the handler has it.
      request.body = std::move(const_cast<std::string&>(handle->body()));
      request.raw_query = std::string(header.query());
      std::optional<std::string> path = PercentDecode(header.path(), false);
      if (!path) {
        SendResponse(handle, head_only, Text(400, "400 Bad Request"));
        return;
      }
      request.path = std::move(*path);
    } catch (const std::exception& failure) {
      LogRecoveredFailure(request, failure.what());
      SendSafely(handle, head_only, Empty(500));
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
      SendResponse(handle, head_only, std::move(response));
    } catch (const std::exception& failure) {
      // For instance a file that vanished between its check and sendfile.
      LogRecoveredFailure(request, failure.what());
      SendSafely(handle, head_only, Empty(500));
    }
  }

  // The last answer to a request whose response could not be built.
  static void SendSafely(const RequestHandle& handle, bool head_only, Response response) {
    try {
      SendResponse(handle, head_only, std::move(response));
    } catch (const std::exception&) {
      // The connection is already gone or a response was begun.
    }
  }

  const Router& router_;
  const ServerOptions options_;
  WorkerPool pool_;
  // Guards server_ and stopped_; held while starting and stopping, so the
  // two never overlap.
  std::mutex mu_;
  restinio::running_server_handle_t<ServerTraits> server_;
  std::condition_variable stopped_cv_;
  bool stopped_ = false;
};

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
