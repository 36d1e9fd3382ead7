/*
 * Gives the request and response values their behaviour: header lookup, query decoding, positioned
 * reads from a stored body, and small builders that pair a status with a content type. Lookups by
 * name return the first match, and an absent name reads like an empty value, so the matching Has
 * method tells the two apart. Query values are decoded from the raw text on each call. A body made
 * in pieces starts in JsonPieces and can be drained by WholeBody.
 */
#include "internal/http/message.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "internal/text/format.h"
#include "internal/text/json.h"

namespace velmora::http {
namespace {

// Returns -1 for a character that is no hex digit, which PercentDecode treats as a malformed
// escape.
int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view FindHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (text::EqualFold(key, name)) return value;
  }
  return {};
}

bool ContainsHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& header : headers) {
    if (text::EqualFold(header.first, name)) return true;
  }
  return false;
}

Response WithBody(int status, std::string_view content_type, std::string body) {
  Response response;
  response.status = status;
  response.headers.emplace_back("Content-Type", content_type);
  response.body = std::move(body);
  return response;
}

}  // namespace

SpooledBody::~SpooledBody() {
  if (fd_ >= 0) ::close(fd_);
}

// pread takes its own offset and leaves the descriptor's position alone, so readers that share one
// body don't disturb each other. It may return fewer bytes than asked, hence the loop.
Result<std::size_t> SpooledBody::ReadAt(std::uint64_t offset, char* buffer,
                                        std::size_t capacity) const {
  if (offset >= size_) return std::size_t{0};
  // The check above keeps this subtraction from wrapping. With size 10, offset 8 and capacity 4, 2
  // bytes are wanted.
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, size_ - offset));
  std::size_t done = 0;
  while (done < wanted) {
    const ssize_t got = ::pread(fd_, buffer + done, wanted - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Fail(text::Format("read the stored request body: %s", std::strerror(errno)));
    // The file is shorter than size_ says. Failing here lets callers take a short count to mean
    // the end of the body.
    if (got == 0) return Fail("the stored request body ends early");
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::optional<std::string> PercentDecode(std::string_view text, bool plus_as_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // An escape needs two characters after the '%': in "a%4" only 2 are left from the '%', so
      // the text is malformed.
      if (text.size() - i < 3) return std::nullopt;
      const int high = HexDigitValue(text[i + 1]);
      const int low = HexDigitValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      // "%2F" gives 2 * 16 + 15 = 47, a '/'. Output is not scanned again, so "%2541" becomes
      // "%41".
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else if (c == '+' && plus_as_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view raw_query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const std::string& item : text::Split(raw_query, "&")) {
    if (item.empty()) continue;
    // A ';' separator is refused, as browsers and proxies disagree on it.
    if (item.find(';') != std::string::npos) continue;
    // Only the first '=' separates, so "a=b=c" is "a" with "b=c". Without one, the whole item is
    // the name and the value is empty.
    const std::size_t equals = item.find('=');
    const std::string_view raw_name = std::string_view(item).substr(0, equals);
    const std::string_view raw_value =
        equals == std::string::npos ? std::string_view() : std::string_view(item).substr(equals + 1);
    auto name = PercentDecode(raw_name, true);
    auto value = PercentDecode(raw_value, true);
    if (!name || !value) continue;
    pairs.emplace_back(std::move(*name), std::move(*value));
  }
  return pairs;
}

std::string_view Request::PathParam(std::string_view name) const {
  for (const auto& [key, value] : path_params) {
    if (key == name) return value;
  }
  return {};
}

std::string Request::Query(std::string_view name) const {
  // The parsed list is a temporary that lives until the loop ends, so the value can be moved out;
  // the caller gets its own string.
  for (auto& [key, value] : ParseQuery(raw_query)) {
    if (key == name) return std::move(value);
  }
  return {};
}

bool Request::HasQuery(std::string_view name) const {
  for (const auto& pair : ParseQuery(raw_query)) {
    if (pair.first == name) return true;
  }
  return false;
}

// The view points into the header list, so it must not be used after that header is changed or
// removed.
std::string_view Request::Header(std::string_view name) const { return FindHeader(headers, name); }

bool Request::HasHeader(std::string_view name) const { return ContainsHeader(headers, name); }

std::string Request::PathWithQuery() const {
  if (raw_query.empty()) return path;
  return path + "?" + raw_query;
}

void Response::SetHeader(std::string_view name, std::string_view value) {
  // Erasing first leaves exactly one header of that name, which moves to the end of the sending
  // order.
  std::erase_if(headers, [&](const auto& header) { return text::EqualFold(header.first, name); });
  headers.emplace_back(name, value);
}

void Response::AddHeader(std::string_view name, std::string_view value) {
  headers.emplace_back(name, value);
}

std::string_view Response::Header(std::string_view name) const { return FindHeader(headers, name); }

bool Response::HasHeader(std::string_view name) const { return ContainsHeader(headers, name); }

Response JsonPieces(int status, BodyPieces next) {
  std::string first;
  // The first call runs before the function is moved into the response, so whatever state it keeps
  // carries on to the second piece.
  const bool more = next(first);
  Response response = WithBody(status, kJsonContentType, std::move(first));
  if (more) response.more = std::move(next);
  return response;
}

// Drains the remaining pieces, then stores the full text in body and clears more. A second call
// therefore returns the same text without calling the finished writer again.
std::string WholeBody(Response& response) {
  std::string body = std::move(response.body);
  if (response.more) {
    std::string piece;
    bool again = true;
    while (again) {
      piece.clear();
      again = response.more(piece);
      body += piece;
    }
    response.more = nullptr;
  }
  response.body = body;
  return body;
}

Response Json(int status, std::string json) {
  return WithBody(status, kJsonContentType, std::move(json));
}

Response JsonError(int status, std::string_view text) {
  return Json(status, "{\"error\":" + text::JsonQuote(text) + "}");
}

Response Text(int status, std::string text) {
  return WithBody(status, kTextContentType, std::move(text));
}

Response Html(int status, std::string html) {
  return WithBody(status, kHtmlContentType, std::move(html));
}

Response Empty(int status) {
  Response response;
  response.status = status;
  return response;
}

}  // namespace velmora::http
