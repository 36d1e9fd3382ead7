// The browser front end: the HTML pages of the front-end directory, loaded at
// start-up, and the files under "/static", "/icon.png" and "/favicon.ico".
// A request path never reaches a file outside the directory, and no directory
// listing is ever shown.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/http/message.h"

namespace velmora::http {

class Router;

// "static" under the working directory ("." when that cannot be determined).
std::filesystem::path FrontendDirectory();

// Every file directly in the directory whose name ends in ".html", by file
// name. The pages are sent as they stand.
class Pages {
 public:
  // Fails when no page matches or a page cannot be read.
  static Result<Pages> Load(const std::filesystem::path& directory);

  // 200 with the page; an empty body when there is no such page.
  Response Page(std::string_view name) const;

 private:
  std::map<std::string, std::string, std::less<>> pages_;
};

class StaticFiles {
 public:
  // `pages` answers a "/static" path that names no file; it must outlive this.
  StaticFiles(std::filesystem::path directory, const Pages& pages);

  // `relative` is the part after "/static/", already percent-decoded.
  Response ServeFile(const Request& request, std::string_view relative) const;
  // The file "icon.png" of the directory; 404 when missing.
  Response ServeIcon(const Request& request) const;

  // GET and HEAD of "/static/*filepath", "/icon.png" and "/favicon.ico", in
  // this order. This object must outlive the router.
  void AddRoutes(Router& router) const;

 private:
  Response ServeRegularFile(const Request& request, const std::filesystem::path& file,
                            std::uint64_t size, std::filesystem::file_time_type modified) const;

  std::filesystem::path directory_;
  const Pages& pages_;
};

// The content type that a file name's extension gives; "application/octet-stream"
// when unknown.
std::string_view ContentTypeFor(std::string_view file_name);

}  // namespace velmora::http
