// The HTTP client for talking to devices: GET, form, JSON and raw-body posts,
// and a multipart file upload streamed from a read callback with chunked
// transfer coding. One overall time-out covers each exchange, redirects
// included; at most 10 redirects are followed and the last status decides.
// Transport failures read "METHOD URL: cause", the cause in lower case
// ("connection refused", "timeout after N ms", "no route to host",
// "network is unreachable"); an answer whose header block is not valid HTTP
// fails with "malformed MIME header line: ...". Callers tell them apart by
// the code alone: kRefused, kTimeout, kUnreachable, kMalformedHeader, and
// kUnavailable or kOther for the rest. One client may be used by
// many threads at once; it keeps nothing between exchanges unless told to
// keep its connections.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/result.h"

namespace velmora::platform {

namespace http_client_detail {
class KeptTransfers;
}  // namespace http_client_detail

struct HttpHeader {
  std::string name;
  std::string value;
};
using HttpHeaders = std::vector<HttpHeader>;
using FormFields = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
  int status = 0;
  std::string status_line;  // code and reason of the final answer: "500 Internal Server Error"
  HttpHeaders headers;  // of the final answer, in the order received
  std::string body;
  // The body grew past `max_body_bytes`: the exchange stopped there and `body`
  // is empty. Only a client with a limit sets it, and its callers must look.
  bool body_over_limit = false;
  // A header block held more than `max_header_lines` lines: the exchange
  // stopped there, and `headers` and `body` are empty.
  bool headers_over_limit = false;
  // The body broke off or the time-out ran out while it arrived; `body` holds
  // what came. Only a client with `status_before_body` sets it.
  bool body_failed = false;

  // The first value of the header `name` (any letter case); empty when absent.
  std::string Header(std::string_view name) const;
  // The Set-Cookie values of the final answer, as received (attributes included).
  std::vector<std::string> SetCookies() const;
};

// One pull of a streamed body: how many bytes were put in the buffer (0 ends
// the body normally), or a failure, which abandons the request.
struct BodyRead {
  std::size_t bytes = 0;
  bool failed = false;
  static BodyRead Bytes(std::size_t count) { return {count, false}; }
  static BodyRead Failed() { return {0, true}; }
};
// Fills `buffer` with up to `capacity` bytes.
using BodyReader = std::function<BodyRead(char* buffer, std::size_t capacity)>;

struct MultipartFile {
  std::string field_name;
  std::string file_name;
  BodyReader reader;
};

struct HttpClientOptions {
  std::chrono::milliseconds timeout{30000};  // the whole exchange, redirects included
  std::size_t max_body_bytes = 0;             // 0: a reply body of any length is read
  // Lines of one answer's header block, its status line and empty line
  // included; 0 leaves only curl's own bound of 300 KiB for the block.
  std::size_t max_header_lines = 0;
  // The caller judges the final status before the body: the body of a final
  // status other than 200 is not read (`body` stays empty), and a failure
  // after the final answer's header block is reported by `body_failed`
  // instead of failing the call.
  bool status_before_body = false;
  // The body of a final status 200 is not read (`body` stays empty): the
  // caller needs only the answer's status and headers.
  bool skip_body_of_200 = false;
  // Connections stay open after an exchange (HTTP/1.1 keep-alive) and are
  // used again by the next exchange to the same host and port; a connection
  // the peer has closed meanwhile is replaced by a fresh one. For a peer
  // that is sent many requests, such as this server's own interface.
  // Exchanges with a plain http:// URL of a numeric host (no upload, no
  // limits, no skipped body) go on the client's own TCP connections,
  // writing the same request bytes as curl; a redirect goes on with curl.
  bool keep_connections = false;
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});

  Result<HttpResponse> Get(std::string_view url, const HttpHeaders& headers = {}) const;
  // Body "a=1&b=2" in the given field order, Content-Type application/x-www-form-urlencoded.
  Result<HttpResponse> PostForm(std::string_view url, const FormFields& fields,
                                const HttpHeaders& headers = {}) const;
  // Content-Type application/json.
  Result<HttpResponse> PostJson(std::string_view url, std::string_view json,
                                const HttpHeaders& headers = {}) const;
  // Any body under the given Content-Type; an entry of `headers` named
  // Content-Type takes precedence.
  Result<HttpResponse> Post(std::string_view url, std::string_view content_type,
                            std::string_view body, const HttpHeaders& headers = {}) const;
  // The same with the method PUT.
  Result<HttpResponse> Put(std::string_view url, std::string_view content_type,
                           std::string_view body, const HttpHeaders& headers = {}) const;
  // A multipart/form-data form holding one file part (Content-Type
  // application/octet-stream) whose content is pulled from `file.reader` while
  // the request is sent; the length is open, so the body goes chunked. The
  // boundary is 60 lower-case hex digits, new for every call. A failed read
  // ends the exchange with the error "... : body source failed".
  Result<HttpResponse> PostMultipartFile(std::string_view url, const MultipartFile& file,
                                         const HttpHeaders& headers = {}) const;

 private:
  HttpClientOptions options_;
  // The transfers kept between exchanges with their open connections, shared
  // by the copies of a client; null unless keep_connections.
  std::shared_ptr<http_client_detail::KeptTransfers> kept_;
};

// The form encoding of one value: blank as "+", every byte outside letters,
// digits and "-_.~" as "%XX" (upper-case hex).
std::string FormEscape(std::string_view value);
// "name=value" pairs, escaped, joined with "&" in the given order.
std::string FormEncode(const FormFields& fields);

}  // namespace velmora::platform
