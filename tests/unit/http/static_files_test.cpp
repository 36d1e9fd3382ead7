/*
 * Drives the static file routes and the page set through a real router, against a directory tree
 * written to disk for each test. The fixture loads the pages from that tree, registers the file
 * routes and installs a fallback that answers the index page. A request that no file satisfies can
 * therefore still return 200, so the tests also look at whether the response carries a file
 * reference or a body. The page tests at the end need no router and load small directories of
 * their own.
 */
#include "internal/http/static_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "internal/http/path_router.h"
#include "tests/support/temp_dir.h"

namespace velmora::http {
namespace {

namespace fs = std::filesystem;

// Parent directories are made first because an ofstream does not create them. The stream is a
// temporary that closes at the end of its statement, so the content is on disk when this returns.
// Binary mode keeps the byte count exact for the length checks.
void WriteFile(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

constexpr std::string_view kIndex = "<html>index</html>";

// A working directory with a front end and a secret beside it.
class StaticFilesTest : public ::testing::Test {
 protected:
  // The order matters: Pages::Load fails on a directory without an HTML page, so the files come
  // first, and files_ is built from *pages_, which must be filled by then.
  void SetUp() override {
    WriteFile(root() / "index.html", kIndex);
    WriteFile(root() / "login.html", "<html>login</html>");
    WriteFile(root() / "css" / "site.css", "body{}");
    WriteFile(root() / "app.js", "let a;");
    WriteFile(root() / "logo.PNG", "png");
    WriteFile(root() / "data.bin", "0123456789");
    WriteFile(root() / "withindex" / "index.html", "<html>inner</html>");
    fs::create_directories(root() / "empty");
    WriteFile(temp_.path() / "secret.txt", "secret");
    // Shares the leading text "static" with the served directory, so a bare string prefix test on
    // paths would wrongly count it as inside.
    WriteFile(temp_.path() / "staticsecret.txt", "secret");
    auto pages = Pages::Load(root());
    // A fatal failure here also keeps the test body from running, so the optionals are never read
    // while empty.
    ASSERT_TRUE(pages.has_value()) << pages.error().message;
    pages_ = std::move(*pages);
    files_.emplace(root(), *pages_);
    files_->AddRoutes(router_);
    router_.NoRoute([this](const Request&) { return pages_->Page("index.html"); });
  }

  fs::path root() const { return temp_.path() / "static"; }

  // The path enters the request as given, with no URL parsing or decoding, which lets a test pass
  // dot segments, backslashes or a NUL byte straight to the router.
  Response Get(std::string path, std::string method = "GET") {
    Request request;
    request.method = std::move(method);
    request.path = std::move(path);
    return router_.Serve(request);
  }

  // Members are destroyed in reverse order: the router and its handlers go first, then the files
  // and pages, and the directory last.
  test::TempDir temp_;
  std::optional<Pages> pages_;
  std::optional<StaticFiles> files_;
  Router router_;
};

TEST_F(StaticFilesTest, ServesFilesWithTheirContentType) {
  // Each file is named relative to root(). The rows cover an upper-case suffix, an unknown suffix,
  // a path with "./" and "//" to be cleaned, and directories answered by their index file.
  const struct {
    const char* path;
    const char* file;
    const char* content_type;
  } kCases[] = {
      {"/static/css/site.css", "css/site.css", "text/css; charset=utf-8"},
      {"/static/app.js", "app.js", "text/javascript; charset=utf-8"},
      {"/static/logo.PNG", "logo.PNG", "image/png"},
      {"/static/data.bin", "data.bin", "application/octet-stream"},
      {"/static/login.html", "login.html", "text/html; charset=utf-8"},
      {"/static/./css//site.css", "css/site.css", "text/css; charset=utf-8"},
      {"/static/", "index.html", "text/html; charset=utf-8"},  // the directory's own index file
      {"/static/withindex", "withindex/index.html", "text/html; charset=utf-8"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    for (const char* method : {"GET", "HEAD"}) {
      SCOPED_TRACE(method);
      const Response response = Get(c.path, method);
      EXPECT_EQ(response.status, 200);
      EXPECT_EQ(response.Header("Content-Type"), c.content_type);
      ASSERT_TRUE(response.file.has_value());
      EXPECT_EQ(fs::path(response.file->path), root() / c.file);
      EXPECT_EQ(response.file->offset, 0u);
      EXPECT_EQ(response.file->length, fs::file_size(root() / c.file));
      EXPECT_FALSE(response.Header("Last-Modified").empty());
    }
  }
}

TEST_F(StaticFilesTest, MissingFileAnswersTheIndexPage) {
  // The last path goes on below a regular file as if it were a directory, which must count as
  // missing too.
  for (const char* path : {"/static/nothing.js", "/static/css/none.css", "/static/css/site.css/x"}) {
    SCOPED_TRACE(path);
    const Response response = Get(path);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.Header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(response.body, kIndex);
    EXPECT_FALSE(response.file.has_value());
  }
}

TEST_F(StaticFilesTest, DirectoryWithoutIndexIsNeverListed) {
  // The directory exists, so this is not the missing-file case: the answer is a 404 with an empty
  // body instead of the index page.
  const Response response = Get("/static/empty/");
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.body, "");
  EXPECT_FALSE(response.file.has_value());
}

// Paths as the router sees them, after percent-decoding ("%2e%2e%2f" has
// become "../"); a doubly encoded one stays literal.
TEST_F(StaticFilesTest, PathsClimbingOutOfTheDirectoryNeverReachOutsideFiles) {
  // The elements are std::string because the last one holds a NUL byte that would end a C string
  // early. Its length is given by hand: 8 for "/static/", 2 for the dots, 1 for the NUL and 11 for
  // "/secret.txt" make 22.
  for (const std::string& path : std::vector<std::string>{
           "/static/../secret.txt",
           "/static/../../secret.txt",
           "/static/css/../../secret.txt",
           "/static/css/../../../../../../etc/passwd",
           "/static//../secret.txt",
           "/static/..",
           "/static/../staticsecret.txt",
           "/static/%2e%2e/secret.txt",
           "/static/%2e%2e%2fsecret.txt",
           "/static/..\\secret.txt",
           "/static/....//secret.txt",
           "/static/css/..%00/secret.txt",
           std::string("/static/..\0/secret.txt", 22),
       }) {
    SCOPED_TRACE(path);
    const Response response = Get(path);
    // A file may be served as long as it lies inside, since some of these paths can clean up to a
    // valid name. Resolving both sides removes links and dot segments before they are compared.
    if (response.file) {
      const fs::path served = fs::weakly_canonical(response.file->path);
      const fs::path inside = fs::weakly_canonical(root());
      // The added slash is what tells "static/x" from "staticsecret.txt".
      EXPECT_TRUE(served.string().starts_with(inside.string() + "/")) << served;
    }
    EXPECT_EQ(response.body.find("secret"), std::string::npos);
  }
}

TEST_F(StaticFilesTest, LinksLeadingOutOfTheDirectoryAnswerLikeMissingFiles) {
  fs::create_symlink(temp_.path() / "secret.txt", root() / "outside.txt");
  // Reaches the parent directory without any ".." in the request path, so cleaning the text of the
  // path is not enough; the link itself has to be resolved.
  fs::create_directory_symlink(temp_.path(), root() / "up");
  fs::create_symlink(temp_.path() / "secret.txt", root() / "withindex" / "index.html.link");
  fs::create_symlink(root() / "app.js", root() / "inside.js");
  for (const std::string path : {"/static/outside.txt", "/static/up/secret.txt",
                                 "/static/withindex/index.html.link"}) {
    SCOPED_TRACE(path);
    const Response response = Get(path);
    EXPECT_FALSE(response.file.has_value());
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, kIndex);
  }
  // A link that stays inside is served as its own name.
  const Response inside = Get("/static/inside.js");
  ASSERT_TRUE(inside.file.has_value());
  EXPECT_EQ(inside.Header("Content-Type"), "text/javascript; charset=utf-8");
  // The icon is no way out either.
  fs::create_symlink(temp_.path() / "secret.txt", root() / "icon.png");
  // Unlike the links above, this answers 404, because the icon route does not fall back to the
  // index page.
  EXPECT_EQ(Get("/icon.png").status, 404);
}

TEST_F(StaticFilesTest, CleanedPathsStayInsideAndAnswerTheirFile) {
  // The expected file is what results when "../css/site.css", the part behind the prefix, is
  // cleaned as a rooted path: the leading ".." has nothing to climb and drops out.
  const Response response = Get("/static/../css/site.css");
  ASSERT_TRUE(response.file.has_value());
  EXPECT_EQ(fs::path(response.file->path), root() / "css/site.css");
}

TEST_F(StaticFilesTest, RangeAndConditionalRequests) {
  // Copied into a string because the response is a temporary, and kept for the whole test because
  // the table holds a pointer to its characters.
  const std::string last_modified(Get("/static/data.bin").Header("Last-Modified"));
  // data.bin has 10 bytes at positions 0 to 9, and both ends of a range count. So 0-3 is 4 bytes,
  // -4 starts at 10 - 4 = 6, and 5-100 is cut at 9 and leaves 5. Position 10 is past the end,
  // hence 416.
  const struct {
    const char* header;
    const char* value;
    int status;
    std::uint64_t offset;
    std::uint64_t length;
    const char* content_range;
  } kCases[] = {
      {"Range", "bytes=0-3", 206, 0, 4, "bytes 0-3/10"},
      {"Range", "bytes=7-", 206, 7, 3, "bytes 7-9/10"},
      {"Range", "bytes=-4", 206, 6, 4, "bytes 6-9/10"},
      {"Range", "bytes=5-100", 206, 5, 5, "bytes 5-9/10"},
      {"Range", "bytes=10-", 416, 0, 0, "bytes */10"},
      {"Range", "bytes=0-1,4-5", 200, 0, 10, ""},  // several ranges: the whole file
      {"Range", "items=0-1", 200, 0, 10, ""},
      {"If-Modified-Since", last_modified.c_str(), 304, 0, 0, ""},
      {"If-Modified-Since", "Mon, 01 Jan 1990 00:00:00 GMT", 200, 0, 10, ""},
      {"If-Modified-Since", "not a date", 200, 0, 10, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.header) + ": " + c.value);
    Request request;
    request.method = "GET";
    request.path = "/static/data.bin";
    request.headers.emplace_back(c.header, c.value);
    const Response response = router_.Serve(request);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.Header("Content-Range"), c.content_range);
    // The zero offset and length in the 416 and 304 rows are fillers, since those answers must
    // carry no file.
    if (c.status == 200 || c.status == 206) {
      ASSERT_TRUE(response.file.has_value());
      EXPECT_EQ(response.file->offset, c.offset);
      EXPECT_EQ(response.file->length, c.length);
    } else {
      EXPECT_FALSE(response.file.has_value());
    }
  }
}

TEST_F(StaticFilesTest, IconRoutesServeIconPngOr404) {
  for (const char* path : {"/icon.png", "/favicon.ico"}) {
    SCOPED_TRACE(path);
    const Response missing = Get(path);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "404 page not found");
  }
  // Written after the routes were registered and after both had answered 404, so the icon has to
  // be looked up on each request.
  WriteFile(root() / "icon.png", "PNGDATA");
  for (const char* path : {"/icon.png", "/favicon.ico"}) {
    SCOPED_TRACE(path);
    const Response found = Get(path);
    EXPECT_EQ(found.status, 200);
    EXPECT_EQ(found.Header("Content-Type"), "image/png");
    ASSERT_TRUE(found.file.has_value());
    EXPECT_EQ(fs::path(found.file->path), root() / "icon.png");
    EXPECT_EQ(found.file->length, 7u);
  }
}

TEST(PagesTest, LoadingFailsWithoutAnyHtmlPage) {
  test::TempDir temp;
  WriteFile(temp.path() / "static" / "readme.txt", "x");
  // Matches the suffix but lies one level down, where the pattern does not reach.
  WriteFile(temp.path() / "static" / "sub" / "page.html", "nested pages do not count");
  const auto pages = Pages::Load(temp.path() / "static");
  ASSERT_FALSE(pages.has_value());
  EXPECT_EQ(pages.error().message,
            "pattern matches no files: `" + (temp.path() / "static" / "*.html").string() + "`");

  const auto absent = Pages::Load(temp.path() / "nothing");
  EXPECT_FALSE(absent.has_value());
}

TEST(PagesTest, MissingIndexPageAnswersAnEmptyPage) {
  test::TempDir temp;
  WriteFile(temp.path() / "other.html", "<html>other</html>");
  const auto pages = Pages::Load(temp.path());
  ASSERT_TRUE(pages.has_value());
  const Response index = pages->Page("index.html");
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.body, "");
  EXPECT_EQ(index.Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(pages->Page("other.html").body, "<html>other</html>");
}

TEST(PagesTest, AnEmptyPageLoadsAndADirectoryNamedLikeAPageFails) {
  test::TempDir temp;
  WriteFile(temp.path() / "index.html", "");
  const auto pages = Pages::Load(temp.path());
  ASSERT_TRUE(pages.has_value()) << pages.error().message;
  EXPECT_EQ(pages->Page("index.html").body, "");

  // The same directory loaded a moment ago, so the new entry alone causes the failure: it matches
  // the pattern but cannot be read as a page.
  fs::create_directories(temp.path() / "folder.html");
  EXPECT_FALSE(Pages::Load(temp.path()).has_value());
}

TEST(PagesTest, FrontendDirectoryIsStaticUnderTheWorkingDirectory) {
  EXPECT_EQ(FrontendDirectory(), fs::current_path() / "static");
}

}  // namespace
}  // namespace velmora::http
