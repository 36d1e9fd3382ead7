// Our HTTP request and response values. Handlers take a Request and return a
// Response; neither knows the server library, so handlers are tested without
// a socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/result.h"

namespace velmora::http {

class BodyStore;

// A request body kept in an unlinked temporary file instead of memory (the
// bodies of upload routes). The file is gone with the last reference.
class SpooledBody {
 public:
  // Takes `fd`, an open file whose first `size` bytes are the body.
  SpooledBody(int fd, std::uint64_t size) noexcept : fd_(fd), size_(size) {}
  ~SpooledBody();
  SpooledBody(const SpooledBody&) = delete;
  SpooledBody& operator=(const SpooledBody&) = delete;

  std::uint64_t size() const { return size_; }
  // Up to `capacity` bytes from `offset`; fewer only at the end of the body.
  Result<std::size_t> ReadAt(std::uint64_t offset, char* buffer, std::size_t capacity) const;

 private:
  int fd_;
  std::uint64_t size_;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

class Request {
 public:
  std::string method;          // "GET", "POST", ... as sent
  std::string path;            // percent-decoded, without the query
  std::string raw_query;       // the text after '?', still encoded; empty when none
  HeaderList headers;          // in the order received
  std::string body;
  // Upload routes: the body as it was stored on its way in; `body` is then empty.
  std::shared_ptr<const SpooledBody> spooled_body;
  std::string client_address;  // the peer's IP address text
  // Filled by the router: the values of the route's ":name" and "*name" segments.
  std::vector<std::pair<std::string, std::string>> path_params;

  // Set by middleware for the handlers after it (the bearer-token check).
  std::optional<std::uint64_t> user_id;
  std::string username;
  // Headers that middleware sets for the reply before passing the request on;
  // they go out with whatever answers it (also a recovered failure) unless
  // that answer sets the same header itself.
  HeaderList response_headers;

  // Empty when the route has no such parameter.
  std::string_view PathParam(std::string_view name) const;
  // The first value of a query parameter, decoded ('+' is a blank); empty when absent.
  std::string Query(std::string_view name) const;
  bool HasQuery(std::string_view name) const;
  // The first header of that name, compared without regard to letter case;
  // empty when absent.
  std::string_view Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // The path with "?" and the raw query when there is one, as the request log shows it.
  std::string PathWithQuery() const;
};

// A file answered with sendfile: `length` bytes from `offset`.
struct FileBody {
  std::string path;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// The rest of a body that is written while it is sent: each call appends the
// next piece to `piece` (empty on entry) and returns false with the last one.
// A call that throws ends the body unfinished: the connection closes without
// the body's end, so the reader sees it cut off, never a whole-looking text.
using BodyPieces = std::function<bool(std::string& piece)>;

struct Response {
  int status = 200;
  HeaderList headers;  // sent in this order
  std::string body;
  std::optional<FileBody> file;  // when set, sent instead of `body`
  // When set, `body` is only the first piece and the rest comes from here,
  // sent in chunks as it is written.
  BodyPieces more;
  // When set, `body` goes back here once it is sent (see BodyStore).
  std::shared_ptr<BodyStore> body_store;

  // Replaces every header of that name (any letter case) by one with `value`.
  void SetHeader(std::string_view name, std::string_view value);
  void AddHeader(std::string_view name, std::string_view value);
  // The first header of that name; empty when absent.
  std::string_view Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

inline constexpr std::string_view kJsonContentType = "application/json; charset=utf-8";
inline constexpr std::string_view kTextContentType = "text/plain; charset=utf-8";
inline constexpr std::string_view kHtmlContentType = "text/html; charset=utf-8";

// `json` must be a complete JSON text.
Response Json(int status, std::string json);
// A JSON reply written piece by piece by `next` (see BodyPieces), called at
// once for the first piece; a text that is complete in it makes an ordinary body.
Response JsonPieces(int status, BodyPieces next);
// The whole body, the pieces still to come included (for tests and HEAD).
std::string WholeBody(Response& response);
// {"error": text}
Response JsonError(int status, std::string_view text);
Response Text(int status, std::string text);
Response Html(int status, std::string html);
// No body and no content type.
Response Empty(int status);

// Percent-decoding: absent when an escape is malformed. `plus_as_space` for
// query texts, never for paths.
std::optional<std::string> PercentDecode(std::string_view text, bool plus_as_space);
// The query text split into decoded name/value pairs, in order; pairs with a
// malformed escape are left out.
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view raw_query);

}  // namespace velmora::http
