/*
 * Sends HTTP requests to one host and port and turns each library result into a plain ApiReply. A
 * login stores the bearer token in the client, and later requests carry it while it is not empty.
 * Header names are put in lower case both when a reply is stored and when one is looked up, which
 * makes the lookup ignore case.
 */
#include "tests/support/api_client.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>

namespace velmora::test {
namespace {

ApiReply ToReply(const httplib::Result& result) {
  ApiReply reply;
  // No result means no response was obtained, so the reply keeps status 0 and an empty body.
  if (!result) return reply;
  reply.status = result->status;
  reply.body = result->body;
  for (const auto& [name, value] : result->headers) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    reply.headers.emplace(lower, value);
  }
  return reply;
}

}  // namespace

text::Value ApiReply::Json() const {
  auto parsed = text::ParseJson(body);
  return parsed ? *parsed : text::Value();
}

// An absent header and one with an empty value both give an empty string; of a repeated header,
// one value is returned.
std::string ApiReply::Header(std::string_view name) const {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto it = headers.find(lower);
  return it == headers.end() ? std::string() : it->second;
}

ApiClient::ApiClient(std::string host, int port) : host_(std::move(host)), port_(port) {}

bool ApiClient::RegisterAndLogin(std::string_view username, std::string_view password) {
  const std::string credentials = "{\"username\":\"" + std::string(username) +
                                  "\",\"password\":\"" + std::string(password) + "\"}";
  // The reply is dropped because the login below decides the outcome, whether the user is new or
  // already there.
  Send("POST", "/api/auth/register", credentials);
  const ApiReply login = Send("POST", "/api/auth/login", credentials);
  if (login.status != 200) return false;
  // Kept in a local because `token` points into it.
  const text::Value json = login.Json();
  const text::Value* token = json.Find("token");
  if (token == nullptr || !token->is_string()) return false;
  token_ = token->as_string();
  return true;
}

ApiReply ApiClient::Send(std::string_view method, std::string_view path, std::string_view body,
                         const std::map<std::string, std::string>& headers) const {
  // Each call makes its own client, so no connection or setting carries over between requests;
  // only the token does.
  httplib::Client client(host_, port_);
  client.set_connection_timeout(5);
  client.set_read_timeout(120);
  // A redirect comes back as the reply itself, so a test can check its status and Location.
  client.set_follow_location(false);
  httplib::Headers sent;
  if (!token_.empty()) sent.emplace("Authorization", "Bearer " + token_);
  // The header container allows repeated names, so an Authorization given here is added beside the
  // token's and does not replace it.
  for (const auto& [name, value] : headers) sent.emplace(name, value);
  httplib::Request request;
  request.method = std::string(method);
  request.path = std::string(path);
  request.headers = sent;
  // Without a body no Content-Type is set here, as with Get and Delete.
  if (!body.empty()) {
    request.body = std::string(body);
    request.set_header("Content-Type", "application/json");
  }
  return ToReply(client.send(request));
}

ApiReply ApiClient::PostFile(std::string_view path, std::string_view field,
                             std::string_view file_name, std::string_view content) const {
  httplib::Client client(host_, port_);
  client.set_read_timeout(120);
  httplib::Headers sent;
  if (!token_.empty()) sent.emplace("Authorization", "Bearer " + token_);
  httplib::MultipartFormDataItems items = {
      {std::string(field), std::string(content), std::string(file_name), "application/octet-stream"}};
  return ToReply(client.Post(std::string(path), sent, items));
}

}  // namespace velmora::test
