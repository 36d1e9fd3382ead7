/*
 * Sends real HTTP requests to a running server process and checks the status, headers and bodies
 * it answers with: preflight, token refusals, the main-page fallback, redirects, static files,
 * accounts, logs and stalled requests. One server serves the whole suite, so the accounts, files
 * and log output of one test are still there for the next. For that reason the tests that register
 * users each take names of their own. Ordinary requests go through an API client; tests that must
 * break off or stall a request write to a raw connection instead.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "internal/text/format.h"
#include "tests/support/api_client.h"
#include "tests/support/raw_connection.h"
#include "tests/support/server_process.h"

namespace velmora::http_front_e2e {
namespace {

// Reads the page from the source tree, not from the server's directory, so replies are compared
// with an independent copy. A file that can't be opened gives an empty string.
std::string IndexPage() {
  std::ifstream file(std::filesystem::path(VELMORA_SOURCE_DIR) / "static" / "index.html");
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

// Runs on preflight, refused and successful replies alike: without these headers on a 401, a
// browser would keep the error from a page of another origin.
void ExpectCorsHeaders(const test::ApiReply& reply) {
  EXPECT_EQ(reply.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(reply.Header("Access-Control-Allow-Credentials"), "true");
  EXPECT_EQ(reply.Header("Access-Control-Allow-Headers"),
            "Content-Type, Authorization, X-Requested-With");
  EXPECT_EQ(reply.Header("Access-Control-Allow-Methods"), "GET, POST, PUT, DELETE, OPTIONS");
}

// GoogleTest builds a new fixture object for each test, so the shared server has to live in a
// static member, set up before the first test and deleted after the last.
class HttpFrontTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new test::ServerProcess();
    ASSERT_TRUE(server_->Start()) << server_->Stderr();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  static test::ServerProcess* server_;
};

test::ServerProcess* HttpFrontTest::server_ = nullptr;

TEST_F(HttpFrontTest, PreflightIsAnsweredOnAnyPathBeforeTheTokenCheck) {
  test::ApiClient anonymous;
  test::ApiClient with_token;
  // A token that can't pass: if the token check ran first, this client would get a 401 instead of
  // the 204.
  with_token.set_token("not-a-valid-token");
  for (const char* path : {"/api/devices", "/api/auth/validate", "/nowhere", "/"}) {
    for (const auto* client : {&anonymous, &with_token}) {
      SCOPED_TRACE(path);
      const auto reply = client->Send("OPTIONS", path);
      EXPECT_EQ(reply.status, 204);
      EXPECT_EQ(reply.body, "");
      ExpectCorsHeaders(reply);
    }
  }
}

TEST_F(HttpFrontTest, ProtectedRoutesRefuseMissingTokensWithCorsHeaders) {
  test::ApiClient anonymous;
  const auto reply = anonymous.Get("/api/auth/validate");
  EXPECT_EQ(reply.status, 401);
  EXPECT_EQ(reply.body, R"({"error":"Authorization header is required"})");
  ExpectCorsHeaders(reply);
  // Deletion has to be refused for want of a token, whether or not the named user exists.
  const auto deletion = anonymous.Delete("/api/auth/users/someone");
  EXPECT_EQ(deletion.status, 401);
}

TEST_F(HttpFrontTest, UnmatchedPathsAndMethodsAnswerTheMainPage) {
  test::ApiClient client;
  // Logged in, so that a 401 for a missing token can't hide which route, or fallback, a request
  // reaches.
  ASSERT_TRUE(client.RegisterAndLogin("front-user", "front-pass"));
  const std::string page = IndexPage();
  const struct {
    const char* method;
    const char* path;
  } kCases[] = {{"GET", "/api/no-such-route"}, {"POST", "/"},          {"PATCH", "/api/devices/1"},
                {"GET", "/"},                  {"DELETE", "/api/user/profile"}, {"GET", "/static/missing.js"}};
  // The cases mix unknown paths with known paths under a method they don't serve. Even the missing
  // script gets the HTML page with status 200, not a 404.
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    const auto reply = client.Send(c.method, c.path);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, page);
    ExpectCorsHeaders(reply);
  }
}

TEST_F(HttpFrontTest, TrailingSlashesRedirectBeforeTheTokenCheck) {
  test::ApiClient anonymous;
  const auto get = anonymous.Get("/api/auth/validate/");
  // A GET gets 301, but a POST gets 307, which obliges the client to repeat the same method and
  // body; after a 301 many clients would switch to GET.
  EXPECT_EQ(get.status, 301);
  EXPECT_EQ(get.Header("Location"), "/api/auth/validate");
  const auto post = anonymous.Post("/api/auth/login/", "{}");
  EXPECT_EQ(post.status, 307);
  EXPECT_EQ(post.Header("Location"), "/api/auth/login");
}

// Files go out with sendfile, which raises SIGPIPE when its reader is gone. A
// reader that resets its connection while one is sent costs that connection
// only, and the signal itself does not end the server.
TEST_F(HttpFrontTest, AReaderThatGoesAwayWhileAFileIsSentLeavesTheServerServing) {
  // Far more than the sockets' buffers hold, so that the send is in progress.
  std::ofstream(server_->dir() / "static" / "large.js", std::ios::binary)
      << std::string(16u << 20, 'x');
  // Every round opens a new connection, so a server that died in one round shows up as a failed
  // connect in the next.
  for (int round = 0; round < 40; ++round) {
    test::RawConnection connection;
    ASSERT_TRUE(connection.connected()) << "round " << round << "\n" << server_->Stderr();
    ASSERT_TRUE(connection.Send("GET /large.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    // Waits for the first bytes, so the reset falls after the server has begun to answer.
    ASSERT_TRUE(connection.ReadSome()) << "round " << round;
    connection.Reset();
  }
  // Sends the signal directly, so the check doesn't depend on a round having hit the right moment.
  // A result of 0 only says that the signal was sent; the request and the exit check below show
  // that the server survived it.
  ASSERT_EQ(::kill(server_->pid(), SIGPIPE), 0);
  test::ApiClient client;
  EXPECT_EQ(client.Get("/icon.png").status, 200) << server_->Stderr();
  EXPECT_EQ(server_->WaitExit(std::chrono::milliseconds(0)), -1) << "the server ended";
}

TEST_F(HttpFrontTest, StaticFilesNeverLeaveTheFrontEndDirectory) {
  // Placed one level above "static", exactly where "/static/../secret.txt" would lead.
  std::ofstream(server_->dir() / "secret.txt") << "outside";
  test::ApiClient client;
  const auto icon = client.Get("/icon.png");
  EXPECT_EQ(icon.status, 200);
  EXPECT_EQ(icon.Header("Content-Type"), "image/png");
  EXPECT_EQ(client.Get("/favicon.ico").body, icon.body);
  const auto index = client.Get("/static/index.html");
  EXPECT_EQ(index.status, 200);
  EXPECT_NE(index.Header("Content-Type").find("text/html"), std::string::npos);
  // The same climb, plain and percent-encoded: %2e is a dot and %2f a slash, so the fourth path
  // decodes to "/static/../../etc/passwd".
  for (const char* path : {"/static/../secret.txt", "/static/%2e%2e/secret.txt",
                           "/static/..%2fsecret.txt", "/static/%2e%2e%2f%2e%2e%2fetc%2fpasswd",
                           "/static/../../../../etc/passwd"}) {
    SCOPED_TRACE(path);
    const auto reply = client.Get(path);
    // Only the content is checked, not the status: a refusal and the main page are both acceptable
    // answers.
    EXPECT_EQ(reply.body.find("outside"), std::string::npos);
    EXPECT_EQ(reply.body.find("root:"), std::string::npos);
  }
  const auto listing = client.Get("/static/");
  EXPECT_EQ(listing.body, IndexPage());  // the directory's own page, never a listing
}

TEST_F(HttpFrontTest, AccountsFollowTheirRoutesToTheLetter) {
  test::ApiClient client;
  // bcrypt, whose "$2a$" prefix the log test looks for, takes at most 72 bytes of password: 72
  // must register and 73 must fail.
  const std::string password72(72, 'p');
  const std::string password73(73, 'p');
  const auto registered = client.Post("/api/auth/register",
                                      R"({"username":"alice","password":")" + password72 + "\"}");
  ASSERT_EQ(registered.status, 200) << registered.body;
  const auto json = registered.Json();
  ASSERT_TRUE(json.Find("token") && json.Find("token")->is_string());
  EXPECT_EQ(json.Find("user")->Find("username")->as_string(), "alice");

  EXPECT_EQ(client.Post("/api/auth/register", R"({"username":"alice","password":"x"})").body,
            R"({"error":"Username already exists"})");
  const auto too_long =
      client.Post("/api/auth/register", R"({"username":"bob","password":")" + password73 + "\"}");
  EXPECT_EQ(too_long.status, 500);
  EXPECT_EQ(too_long.body, R"({"error":"Registration failed"})");
  EXPECT_EQ(client.Post("/api/auth/register", R"({"username":"carol"})").body,
            R"({"error":"Username and password are required"})");
  // Valid JSON but not an object, so it gets a different error from the missing field above.
  EXPECT_EQ(client.Post("/api/auth/register", "[1]").body, R"({"error":"Invalid request data"})");

  const auto wrong = client.Post("/api/auth/login", R"({"username":"alice","password":"nope"})");
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.body, R"({"error":"Invalid password"})");
  const auto nobody = client.Post("/api/auth/login", R"({"username":"zed","password":"nope"})");
  EXPECT_EQ(nobody.body, R"({"error":"User not found. Please register first."})");
  EXPECT_EQ(client.Post("/api/auth/login", R"({"username":"alice"})").status, 400);

  // The name is already registered, so what counts here is that the login succeeds with the
  // 72-byte password.
  ASSERT_TRUE(client.RegisterAndLogin("alice", password72));
  const auto valid = client.Get("/api/auth/validate");
  EXPECT_EQ(valid.status, 200);
  EXPECT_EQ(valid.Json().Find("valid")->as_bool(), true);

  const auto deleted = client.Delete("/api/auth/users/alice");
  EXPECT_EQ(deleted.body, R"({"message":"User deleted successfully"})");
  // The token was valid a moment ago; it is now refused because its user is gone, with a different
  // message from a bad token.
  const auto after = client.Get("/api/auth/validate");
  EXPECT_EQ(after.status, 401);
  EXPECT_EQ(after.body, R"({"error":"User not found"})");
  // The deleted name stays taken, yet the answer is 500 and not "Username already exists".
  EXPECT_EQ(client.Post("/api/auth/register", R"({"username":"alice","password":"again"})").status,
            500);

  test::ApiClient forged;
  // One added character spoils the token. Its user is deleted too, so "Invalid token" shows that
  // the token is checked before the user is looked up.
  forged.set_token(client.token() + "x");
  EXPECT_EQ(forged.Get("/api/auth/validate").body, R"({"error":"Invalid token"})");
}

TEST_F(HttpFrontTest, SecretsNeverReachAnyLog) {
  test::ApiClient client;
  ASSERT_TRUE(client.RegisterAndLogin("logged-user", "pw-Secret-4471"));
  // The replies to these two calls don't matter here; they carry the e-mail and both passwords
  // past the logging.
  client.Put("/api/user/profile", R"({"email":"a@example.test"})");
  client.Post("/api/user/change-password",
              R"({"currentPassword":"pw-Secret-4471","newPassword":"pw-Newer-9931"})");
  // A name held by a deleted user fails on the unique index: the statement
  // log shows that insert, with its hash bound, and must show no value.
  ASSERT_EQ(client.Delete("/api/auth/users/logged-user").status, 200);
  EXPECT_EQ(client.Post("/api/auth/register", R"({"username":"logged-user","password":"pw-Third-5522"})")
                .status,
            500);
  const std::string logs = server_->Stdout() + server_->Stderr();
  // Proves that the failed insert was logged; without it, the absence checks below would also pass
  // on an empty log.
  EXPECT_NE(server_->Stdout().find("UNIQUE constraint failed"), std::string::npos);
  EXPECT_EQ(logs.find("pw-Third-5522"), std::string::npos);
  EXPECT_EQ(logs.find("pw-Secret-4471"), std::string::npos);
  EXPECT_EQ(logs.find("pw-Newer-9931"), std::string::npos);
  EXPECT_EQ(logs.find(client.token()), std::string::npos);
  EXPECT_EQ(logs.find("$2a$"), std::string::npos);
  EXPECT_EQ(logs.find("e2e-test-signing-key"), std::string::npos);
  EXPECT_NE(logs.find("/api/user/profile"), std::string::npos);  // the request log is there
}

// The server's own idle time-out (15 s) runs out once for every case at once:
// a request that stops arriving is answered 408, never dropped in silence,
// and the connection ends.
TEST_F(HttpFrontTest, ARequestThatStopsArrivingIsAnswered408) {
  using namespace std::chrono_literals;
  test::ApiClient client;
  ASSERT_TRUE(client.RegisterAndLogin("slow-sender", "pw-slow"));
  const std::string header_cut = R"({"error":"the request header did not arrive in time"})";
  const std::string body_cut = R"({"error":"the request body stopped arriving"})";
  // Each request stops at a different point: 12 of 100 declared bytes, one two-byte chunk with no
  // closing chunk, 12 bytes of a declared 1000000, and a header cut inside the Host value. The
  // reply views point into the two strings above, which must outlive the table.
  const struct { std::string_view name; std::string sent; std::string_view reply; } kCases[] = {
      {"JSON body", "POST /api/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                    "Content-Type: application/json\r\nContent-Length: 100\r\n\r\n{\"username\":",
       body_cut},
      {"chunked JSON body", "PUT /api/user/profile HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                            "Authorization: Bearer " + client.token() + "\r\n"
                            "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
                            "2\r\n{\"\r\n",
       body_cut},
      {"upload", "POST /api/user/avatar HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                 "Authorization: Bearer " + client.token() + "\r\n"
                 "Content-Type: multipart/form-data; boundary=b0undary\r\n"
                 "Content-Length: 1000000\r\n\r\n--b0undary\r\n",
       body_cut},
      {"header", "GET /api/auth/validate HTTP/1.1\r\nHost: 127.", header_cut},
  };
  // All requests are sent before any reply is read, so their idle times overlap and the test waits
  // about 15 s instead of four times that.
  std::vector<std::unique_ptr<test::RawConnection>> stalled;
  for (const auto& c : kCases) {
    stalled.push_back(std::make_unique<test::RawConnection>(60s));
    ASSERT_TRUE(stalled.back()->connected()) << c.name;
    ASSERT_TRUE(stalled.back()->Send(c.sent)) << c.name;
  }
  for (std::size_t i = 0; i < stalled.size(); ++i) {
    SCOPED_TRACE(kCases[i].name);
    const auto [status, body] = stalled[i]->Read();
    EXPECT_EQ(status, 408);
    EXPECT_EQ(body, kCases[i].reply);
    EXPECT_TRUE(stalled[i]->ClosedByServer());
  }
  // The server serves on.
  EXPECT_EQ(client.Get("/api/auth/validate").status, 200);
}

}  // namespace
}  // namespace velmora::http_front_e2e
