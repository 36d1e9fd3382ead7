// A small HTTP client for end-to-end tests against the server on
// 127.0.0.1:8080, holding the bearer token of the user it logged in.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "internal/text/value.h"

namespace velmora::test {

struct ApiReply {
  int status = 0;  // 0 when the request could not be made
  std::string body;
  std::multimap<std::string, std::string> headers;  // names in lower case

  // The body parsed as JSON; null when it is not JSON.
  text::Value Json() const;
  std::string Header(std::string_view name) const;
};

class ApiClient {
 public:
  explicit ApiClient(std::string host = "127.0.0.1", int port = 8080);

  // Registers the user (ignoring "already exists") and logs in, keeping the token.
  bool RegisterAndLogin(std::string_view username = "operator",
                        std::string_view password = "operator-pass-1");
  void set_token(std::string token) { token_ = std::move(token); }
  const std::string& token() const { return token_; }

  // `body` is sent as it stands with the JSON content type; the token, when
  // held, goes in "Authorization: Bearer ...". `headers` are added as given.
  ApiReply Send(std::string_view method, std::string_view path, std::string_view body = {},
                const std::map<std::string, std::string>& headers = {}) const;
  ApiReply Get(std::string_view path) const { return Send("GET", path); }
  ApiReply Post(std::string_view path, std::string_view body = "{}") const {
    return Send("POST", path, body);
  }
  ApiReply Put(std::string_view path, std::string_view body) const { return Send("PUT", path, body); }
  ApiReply Delete(std::string_view path) const { return Send("DELETE", path); }
  // A multipart form with one file part.
  ApiReply PostFile(std::string_view path, std::string_view field, std::string_view file_name,
                    std::string_view content) const;

 private:
  std::string host_;
  int port_;
  std::string token_;
};

}  // namespace velmora::test
