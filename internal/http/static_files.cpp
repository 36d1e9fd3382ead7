/*
 * Turns request paths into HTTP answers for front-end files and preloaded HTML pages. A path under
 * "/static" is cleaned as text, checked again on disk once links are followed, and then looked up
 * for its type, size and modification time. Paths that fail on the way mostly get the page
 * "index.html" from memory, while icons and directories without an index answer 404. Files that
 * pass, icons included, end in one shared step that settles the date condition, then the byte
 * range, and names the part of the file to send without reading it. Pages must be loaded before
 * requests arrive, since later lookups go to memory and not to disk.
 */
#include "internal/http/static_files.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <optional>
#include <iterator>
#include <system_error>
#include <utility>
#include <vector>

#include "internal/http/path_router.h"
#include "internal/text/format.h"

namespace velmora::http {
namespace {

namespace fs = std::filesystem;

// Keys are lower case and keep their dot, because ContentTypeFor lowers the extension, dot
// included, before comparing; a key in any other form would never match.
constexpr std::array<std::pair<std::string_view, std::string_view>, 30> kContentTypes = {{
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".csv", "text/csv; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".ico", "image/x-icon"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".mp3", "audio/mpeg"},
    {".mp4", "video/mp4"},
    {".otf", "font/otf"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".ttf", "font/ttf"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".wav", "audio/wav"},
    {".webm", "video/webm"},
    {".webmanifest", "application/manifest+json"},
    {".webp", "image/webp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".xml", "text/xml; charset=utf-8"},
    {".zip", "application/zip"},
}};

// Sunday comes first because weekday::c_encoding() numbers it 0.
constexpr std::array<std::string_view, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
// Used in both directions: HttpDate indexes it with the month minus one, and ParseHttpDate turns a
// matching position back into a month by adding one.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

using Seconds = std::chrono::sys_seconds;

// The IMF-fixdate form of HTTP dates: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string HttpDate(Seconds time) {
  // Rounding down, not toward zero, keeps the time of day non-negative before 1970 too: one second
  // before the epoch becomes 31 Dec 1969, 23:59:59.
  const auto day = std::chrono::floor<std::chrono::days>(time);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss clock(time - day);
  const std::chrono::weekday weekday(day);
  return text::Format("%s, %02d %s %04d %02d:%02d:%02d GMT", kWeekdays[weekday.c_encoding()],
                      static_cast<unsigned>(date.day()),
                      kMonths[static_cast<unsigned>(date.month()) - 1],
                      static_cast<int>(date.year()), clock.hours().count(),
                      clock.minutes().count(), clock.seconds().count());
}

// Reads fields at fixed positions, so the older HTTP date forms and an empty value fail the length
// test and give nothing, which the caller treats as no condition at all.
std::optional<Seconds> ParseHttpDate(std::string_view value) {
  // "Sun, 06 Nov 1994 08:49:37 GMT"
  if (value.size() != 29 || value.substr(3, 2) != ", " || value.substr(25) != " GMT") {
    return std::nullopt;
  }
  const auto day = text::ParseInt(value.substr(5, 2));
  const std::string_view month_name = value.substr(8, 3);
  const auto year = text::ParseInt(value.substr(12, 4));
  const auto hours = text::ParseInt(value.substr(17, 2));
  const auto minutes = text::ParseInt(value.substr(20, 2));
  const auto seconds = text::ParseInt(value.substr(23, 2));
  if (!day || !year || !hours || !minutes || !seconds || value[16] != ' ' || value[19] != ':' ||
      value[22] != ':') {
    return std::nullopt;
  }
  // Stays 0 for an unknown month name; month 0 makes the date invalid, so the ok() test below
  // rejects it together with days such as 31 Feb.
  unsigned month = 0;
  for (unsigned i = 0; i < kMonths.size(); ++i) {
    if (kMonths[i] == month_name) month = i + 1;
  }
  const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(month),
                                         std::chrono::day(static_cast<unsigned>(*day))};
  // Second 60 is let through for leap seconds; the sum below carries it into the next minute.
  if (!date.ok() || *hours > 23 || *minutes > 59 || *seconds > 60) return std::nullopt;
  return std::chrono::sys_days(date) + std::chrono::hours(*hours) +
         std::chrono::minutes(*minutes) + std::chrono::seconds(*seconds);
}

struct ByteRange {
  std::uint64_t offset;
  std::uint64_t length;
};

// The caller maps these to 200, 206 and 416. ParseRange fills its `range` output for kPart and
// leaves it untouched otherwise.
enum class RangeResult { kWhole, kPart, kUnsatisfiable };

// One "bytes=" range; anything else (several ranges, another unit, a
// malformed text) is answered with the whole file, which a server may do.
RangeResult ParseRange(std::string_view header, std::uint64_t size, ByteRange* range) {
  header = text::Trim(header);
  if (!header.starts_with("bytes=")) return RangeResult::kWhole;
  const std::string_view spec = text::Trim(header.substr(6));
  if (spec.find(',') != std::string_view::npos) return RangeResult::kWhole;
  const std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return RangeResult::kWhole;
  const std::string_view first = text::Trim(spec.substr(0, dash));
  const std::string_view last = text::Trim(spec.substr(dash + 1));
  if (first.empty()) {
    // "-N": the last N bytes.
    const auto suffix = text::ParseUint64(last);
    // A leading plus sign is refused explicitly, so the result does not depend on whether the
    // number parser accepts one.
    if (!suffix || last.starts_with('+')) return RangeResult::kWhole;
    if (*suffix == 0 || size == 0) return RangeResult::kUnsatisfiable;
    // A suffix longer than the file is cut to the file. With 1000 bytes, "-200" gives offset 800
    // and length 200, and "-1500" gives offset 0 and length 1000, still as a part.
    const std::uint64_t length = std::min(*suffix, size);
    *range = {size - length, length};
    return RangeResult::kPart;
  }
  const auto start = text::ParseUint64(first);
  if (!start || first.starts_with('+')) return RangeResult::kWhole;
  // This also catches every start in an empty file, so `size - 1` below cannot wrap around.
  if (*start >= size) return RangeResult::kUnsatisfiable;
  std::uint64_t end = size - 1;
  if (!last.empty()) {
    const auto parsed = text::ParseUint64(last);
    // An end before the start counts as malformed, not as unsatisfiable; it would also make the
    // length computed below wrap.
    if (!parsed || last.starts_with('+') || *parsed < *start) return RangeResult::kWhole;
    // The end is inclusive and capped at the last byte. With 1000 bytes, "900-" and "900-4999"
    // both give end 999, hence offset 900 and length 100.
    end = std::min(*parsed, size - 1);
  }
  *range = {*start, end - *start + 1};
  return RangeResult::kPart;
}

// The request path inside the directory with "." and ".." resolved, never
// climbing above the directory itself. Absent for a name that no file can have.
std::optional<fs::path> CleanRelative(std::string_view relative) {
  std::vector<std::string_view> parts;
  // The last part has no slash after it, so its end is set to the size and `start` moves one past
  // that, which ends the loop. An empty input takes one round and yields an empty path, meaning
  // the directory itself.
  for (std::size_t start = 0; start <= relative.size();) {
    std::size_t slash = relative.find('/', start);
    if (slash == std::string_view::npos) slash = relative.size();
    const std::string_view part = relative.substr(start, slash - start);
    start = slash + 1;
    // Dropping empty parts also removes leading and doubled slashes, so no absolute path reaches
    // the `/=` below, where it would replace what was built so far.
    if (part.empty() || part == ".") continue;
    // System calls end a name at the first NUL, so such a name would reach a different, shorter
    // path than the one checked.
    if (part.find('\0') != std::string_view::npos) return std::nullopt;
    if (part == "..") {
      // At the top there is nothing to remove and ".." is ignored: "a/../../b" becomes "b".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  fs::path result;
  for (const std::string_view part : parts) result /= fs::path(std::string(part));
  return result;
}

// The file the path names after every link is followed, when it lies inside
// `root` (also after links); absent otherwise or when it does not exist.
std::optional<fs::path> ResolvedInside(const fs::path& root, const fs::path& target) {
  std::error_code error;
  const fs::path real_root = fs::canonical(root, error);
  if (error) return std::nullopt;
  // canonical() fails for a path that does not exist, so this call doubles as the existence test.
  fs::path real = fs::canonical(target, error);
  if (error) return std::nullopt;
  // Compares whole path components, not characters, so "/srv/static2" does not pass as lying
  // inside "/srv/static". The root itself does pass, which ServeFile needs for an empty path.
  const auto [root_end, unused] =
      std::mismatch(real_root.begin(), real_root.end(), real.begin(), real.end());
  if (root_end != real_root.end()) return std::nullopt;
  return real;
}

// HTTP dates carry whole seconds. With the fraction kept, a file would look newer than its own
// Last-Modified value and a client sending that value back would not get 304.
Seconds ToSystemSeconds(fs::file_time_type modified) {
  return std::chrono::floor<std::chrono::seconds>(
      std::chrono::file_clock::to_sys(modified));
}

}  // namespace

fs::path FrontendDirectory() {
  std::error_code error;
  fs::path base = fs::current_path(error);
  if (error || base.empty()) base = ".";
  return base / "static";
}

Result<Pages> Pages::Load(const fs::path& directory) {
  // Serves the error messages alone; the matching is done by the ".html" test in the loop.
  const std::string pattern = (directory / "*.html").string();
  Pages pages;
  std::error_code error;
  fs::directory_iterator it(directory, error);
  if (error) return Fail(text::Format("pattern matches no files: `%s`", pattern));
  for (const fs::directory_entry& entry : it) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with(".html")) continue;
    std::error_code type_error;
    // Links are followed, so a link to a regular file is accepted, while a directory named like a
    // page makes the whole load fail.
    if (!entry.is_regular_file(type_error)) {
      return Fail(text::Format("read %s: not a regular file", entry.path().string()));
    }
    std::ifstream file(entry.path(), std::ios::binary);
    if (!file.is_open()) return Fail(text::Format("open %s: cannot be read", entry.path().string()));
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) return Fail(text::Format("read %s: cannot be read", entry.path().string()));
    pages.pages_.emplace(name, std::move(content));
  }
  if (pages.pages_.empty()) return Fail(text::Format("pattern matches no files: `%s`", pattern));
  return pages;
}

Response Pages::Page(std::string_view name) const {
  const auto found = pages_.find(name);
  // The page text is copied for each answer, so the loaded pages stay unchanged.
  return Html(200, found == pages_.end() ? std::string() : found->second);
}

StaticFiles::StaticFiles(fs::path directory, const Pages& pages)
    : directory_(std::move(directory)), pages_(pages) {}

Response StaticFiles::ServeFile(const Request& request, std::string_view relative) const {
  const std::optional<fs::path> cleaned = CleanRelative(relative);
  if (!cleaned) return pages_.Page("index.html");
  // A link that leads out of the directory is as good as no file at all.
  fs::path target = directory_ / *cleaned;
  if (!ResolvedInside(directory_, target)) return pages_.Page("index.html");
  std::error_code error;
  fs::file_status status = fs::status(target, error);
  if (!error && fs::is_directory(status)) {
    // A directory answers its own index file, never a listing.
    target /= "index.html";
    // The index file needs its own check, as it may be a link leading out even when its directory
    // lies inside.
    if (!ResolvedInside(directory_, target)) return Empty(404);
    status = fs::status(target, error);
    if (error || !fs::is_regular_file(status)) return Empty(404);
  } else if (error || !fs::is_regular_file(status)) {
    return pages_.Page("index.html");
  }
  const std::uint64_t size = fs::file_size(target, error);
  if (error) return pages_.Page("index.html");
  // Size and time are read after the checks, so a file removed in between ends in the index page
  // here and not in a failure.
  const fs::file_time_type modified = fs::last_write_time(target, error);
  if (error) return pages_.Page("index.html");
  return ServeRegularFile(request, target, size, modified);
}

Response StaticFiles::ServeIcon(const Request& request) const {
  const fs::path icon = directory_ / "icon.png";
  if (!ResolvedInside(directory_, icon)) return Text(404, "404 page not found");
  std::error_code error;
  if (!fs::is_regular_file(icon, error) || error) return Text(404, "404 page not found");
  const std::uint64_t size = fs::file_size(icon, error);
  if (error) return Text(404, "404 page not found");
  const fs::file_time_type modified = fs::last_write_time(icon, error);
  if (error) return Text(404, "404 page not found");
  return ServeRegularFile(request, icon, size, modified);
}

Response StaticFiles::ServeRegularFile(const Request& request, const fs::path& file,
                                       std::uint64_t size, fs::file_time_type modified) const {
  const Seconds modified_at = ToSystemSeconds(modified);
  Response response;
  response.SetHeader("Last-Modified", HttpDate(modified_at));
  // Equal times count as unchanged. This test precedes the range handling, so a request with both
  // headers gets 304 without a body, though still with Last-Modified.
  if (const auto since = ParseHttpDate(request.Header("If-Modified-Since"));
      since && modified_at <= *since) {
    response.status = 304;
    return response;
  }
  response.SetHeader("Content-Type", ContentTypeFor(file.filename().string()));
  response.SetHeader("Accept-Ranges", "bytes");
  ByteRange range{0, size};
  if (request.HasHeader("Range")) {
    switch (ParseRange(request.Header("Range"), size, &range)) {
      case RangeResult::kWhole:
        range = {0, size};
        break;
      case RangeResult::kPart:
        response.status = 206;
        // The header names the last byte inclusively: offset 900 and length 100 of 1000 give
        // "bytes 900-999/1000". A part has at least one byte, so the subtraction cannot wrap.
        response.SetHeader("Content-Range",
                           text::Format("bytes %d-%d/%d", range.offset,
                                        range.offset + range.length - 1, size));
        break;
      case RangeResult::kUnsatisfiable: {
        // A fresh response replaces the one built so far, leaving the file's type and date headers
        // out of the refusal.
        Response refused = Text(416, "invalid range: failed to overlap");
        refused.SetHeader("Content-Range", text::Format("bytes */%d", size));
        return refused;
      }
    }
  }
  response.file = FileBody{file.string(), range.offset, range.length};
  return response;
}

void StaticFiles::AddRoutes(Router& router) const {
  const Handler file = [this](const Request& request) {
    return ServeFile(request, request.PathParam("filepath"));
  };
  const Handler icon = [this](const Request& request) { return ServeIcon(request); };
  // The name after the asterisk must match the one passed to PathParam above. HEAD shares the GET
  // handlers, which do not look at the method.
  router.GET("/static/*filepath", file);
  router.HEAD("/static/*filepath", file);
  router.GET("/icon.png", icon);
  router.HEAD("/icon.png", icon);
  // The icon is still "icon.png" here, so its content type is image/png despite the ".ico" in the
  // path.
  router.GET("/favicon.ico", icon);
  router.HEAD("/favicon.ico", icon);
}

std::string_view ContentTypeFor(std::string_view file_name) {
  // The last dot decides: "PHOTO.JPG" gives image/jpeg, while "a.tar.gz" is looked up as ".gz",
  // which the table lacks, and gets the default.
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string extension = text::ToLower(file_name.substr(dot));
  for (const auto& [known, type] : kContentTypes) {
    if (known == extension) return type;
  }
  return "application/octet-stream";
}

}  // namespace velmora::http
