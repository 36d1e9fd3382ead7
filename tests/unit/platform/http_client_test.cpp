/*
 * Drives the HTTP client against scripted boards and checks both sides of an exchange: the
 * response the caller gets and the request the board recorded. The first tests cover encoding,
 * body limits, redirects, uploads and failures; the later ones turn to kept connections. Several
 * of those send the same traffic through a keeping client and a fresh one and expect equal bytes,
 * errors or follow-up requests, so the option changes only how connections are used. The board's
 * request and connection counts tell reuse from reconnecting.
 */
#include "internal/platform/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/fake_board.h"

namespace velmora::platform {
namespace {

using std::chrono::milliseconds;
using test::FakeBoard;
using test::FakeMode;
using test::FakeReply;
using test::FakeRequest;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Leaves out port 80, the HTTP default, and otherwise asks the board for its port. Boards opened
// with port 0 listen on one that is known only once they run.
std::string URL(const FakeBoard& board, std::string_view path) {
  std::string url = "http://" + board.ip();
  if (board.port() != 80) url += ":" + std::to_string(board.port());
  return url + std::string(path);
}

TEST(HttpClientTest, GetReturnsStatusHeadersAndBody) {
  FakeBoard board;
  board.AddRoute("GET", "/status", [](const FakeRequest&) {
    return FakeReply{.status = 203, .body = "all good", .headers = {{"X-Board", "fake"}}};
  });
  const HttpClient client({.timeout = milliseconds(5000)});
  auto response = client.Get(URL(board, "/status?full=1"), {{"X-Asked", "yes"}});
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 203);
  EXPECT_EQ(response->body, "all good");
  // The lookup ignores case: the board sent "X-Board".
  EXPECT_EQ(response->Header("x-board"), "fake");
  ASSERT_EQ(board.RequestCount(), 1u);
  const FakeRequest request = board.Requests()[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/status");
  EXPECT_EQ(request.query, "full=1");
  EXPECT_EQ(request.Header("X-Asked"), "yes");
  EXPECT_EQ(request.Header("Accept-Encoding"), "");  // no compressed answers asked for
}

// The limit is inclusive: with 10 allowed, 10 bytes pass and 11 don't. Going over is no error: the
// caller gets the real status, an empty body and the flag, so an empty body alone doesn't prove
// that the server sent nothing.
TEST(HttpClientTest, ABodyPastTheLimitStopsTheExchangeAndIsFlagged) {
  FakeBoard board;
  board.AddRoute("GET", "/ten", 200, std::string(10, 'x'));
  board.AddRoute("GET", "/eleven", 404, std::string(11, 'x'));
  const HttpClient limited({.timeout = milliseconds(5000), .max_body_bytes = 10});
  auto whole = limited.Get(URL(board, "/ten"));
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_FALSE(whole->body_over_limit);
  EXPECT_EQ(whole->body, std::string(10, 'x'));
  auto longer = limited.Get(URL(board, "/eleven"));
  ASSERT_TRUE(longer) << longer.error().message;
  EXPECT_TRUE(longer->body_over_limit);
  EXPECT_EQ(longer->status, 404);
  EXPECT_EQ(longer->body, "");
  // With no limit set, the same 11 bytes arrive whole.
  auto unlimited = HttpClient({.timeout = milliseconds(5000)}).Get(URL(board, "/eleven"));
  ASSERT_TRUE(unlimited) << unlimited.error().message;
  EXPECT_FALSE(unlimited->body_over_limit);
  EXPECT_EQ(unlimited->body.size(), 11u);
}

TEST(HttpClientTest, PostsSendTheirContentTypeAndExactBody) {
  FakeBoard board;
  board.AddRoute("POST", "/echo", 200, "ok");
  const HttpClient client({.timeout = milliseconds(5000)});
  const struct {
    std::string_view name;
    // Lambdas without captures convert to plain function pointers, which lets one table hold a
    // different send method per case.
    Result<HttpResponse> (*send)(const HttpClient&, const std::string&);
    std::string_view content_type;
    // The raw case gives its length explicitly. Taken from a C string, the body would end at the
    // zero byte and "y" would be lost without notice.
    std::string_view body;
  } kCases[] = {
      {"form",
       [](const HttpClient& c, const std::string& url) {
         return c.PostForm(url, {{"user name", "a&b"}, {"submit", "Login"}});
       },
       "application/x-www-form-urlencoded", "user+name=a%26b&submit=Login"},
      {"json",
       [](const HttpClient& c, const std::string& url) { return c.PostJson(url, R"({"a":1})"); },
       "application/json", R"({"a":1})"},
      {"raw",
       [](const HttpClient& c, const std::string& url) { return c.Post(url, "text/plain", std::string_view("x\0y", 3)); },
       "text/plain", std::string_view("x\0y", 3)},
      {"header wins",
       [](const HttpClient& c, const std::string& url) {
         // A content type among the caller's headers replaces the argument, even when the name is
         // written in lower case.
         return c.Post(url, "text/plain", "b", {{"content-type", "application/x-test"}});
       },
       "application/x-test", "b"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    board.ClearRequests();
    auto response = c.send(client, URL(board, "/echo"));
    ASSERT_TRUE(response) << response.error().message;
    ASSERT_EQ(board.RequestCount(), 1u);
    const FakeRequest request = board.Requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.Header("Content-Type"), c.content_type);
    EXPECT_EQ(request.body, c.body);
    EXPECT_EQ(request.Header("Content-Length"), std::to_string(c.body.size()));
    // The client must not announce the body and wait for a "100 Continue" before sending it.
    EXPECT_EQ(request.Header("Expect"), "");
  }
}

TEST(HttpClientTest, PutSendsItsBodyAndTheAnswerKeepsItsStatusLine) {
  FakeBoard board;
  board.AddRoute("PUT", "/item", 500, "broken");
  const HttpClient client({.timeout = milliseconds(5000)});
  auto response = client.Put(URL(board, "/item"), "application/json", R"({"snr":10.2})",
                             {{"Authorization", "Bearer t"}});
  ASSERT_TRUE(response) << response.error().message;
  // An error status is still a complete answer, so it arrives as a response and not as a failure.
  EXPECT_EQ(response->status, 500);
  // The status line is kept without the protocol version.
  EXPECT_EQ(response->status_line, "500 Internal Server Error");
  ASSERT_EQ(board.RequestCount(), 1u);
  const FakeRequest request = board.Requests()[0];
  EXPECT_EQ(request.method, "PUT");
  EXPECT_EQ(request.Header("Content-Type"), "application/json");
  EXPECT_EQ(request.Header("Authorization"), "Bearer t");
  EXPECT_EQ(request.body, R"({"snr":10.2})");
}

TEST(HttpClientTest, KeptConnectionsServeTheNextExchangesAndAClosedOneIsReplaced) {
  FakeBoard board("", {.port = 0, .mode = FakeMode::kKeepAlive});
  board.AddRoute("POST", "/links", 200, "linked");
  board.AddRoute("PUT", "/signal", 404, "none");
  const HttpClient kept({.timeout = milliseconds(5000), .keep_connections = true});
  // Each exchange whole and exact on the one connection, whatever came before.
  const auto exchange = [&](int round) {
    // A failing ASSERT leaves only this lambda, so the later rounds still run; the trace names the
    // round that broke.
    SCOPED_TRACE(round);
    // The body differs from round to round, so bytes left over from an earlier exchange would be
    // noticed.
    const std::string body = R"({"neighbors":["N)" + std::to_string(round) + R"("]})";
    auto posted = kept.Post(URL(board, "/links"), "application/json", body,
                            {{"Authorization", "Bearer t"}});
    ASSERT_TRUE(posted) << posted.error().message;
    EXPECT_EQ(posted->status, 200);
    EXPECT_EQ(posted->body, "linked");
    auto put = kept.Put(URL(board, "/signal"), "application/json", R"({"strength":0.1})");
    ASSERT_TRUE(put) << put.error().message;
    EXPECT_EQ(put->status_line, "404 Not Found");
    EXPECT_EQ(put->body, "none");
    const auto requests = board.Requests();
    // Guards the index below: with fewer than two entries, size() - 2 would wrap around to a huge
    // number.
    ASSERT_GE(requests.size(), 2u);
    const FakeRequest& post_seen = requests[requests.size() - 2];
    EXPECT_EQ(post_seen.method, "POST");
    EXPECT_EQ(post_seen.body, body);
    EXPECT_EQ(post_seen.Header("Authorization"), "Bearer t");
    EXPECT_EQ(requests.back().method, "PUT");
    EXPECT_EQ(requests.back().body, R"({"strength":0.1})");
    // The POST before it carried a token. Headers of one exchange must not stay behind for the
    // next on the same connection.
    EXPECT_EQ(requests.back().Header("Authorization"), "");
  };
  for (int round = 0; round < 3; ++round) exchange(round);
  // Three rounds of a POST and a PUT make six requests, all on the first connection.
  EXPECT_EQ(board.RequestCount(), 6u);
  EXPECT_EQ(board.ConnectionCount(), 1u);

  // The peer closes the idle connection, as a server does after its idle
  // time: the next exchanges go on a new one.
  board.CloseConnections();
  for (int round = 3; round < 5; ++round) exchange(round);
  EXPECT_EQ(board.RequestCount(), 10u);
  // Two more rounds add four requests but only one connection, so the replacement is kept in its
  // turn.
  EXPECT_EQ(board.ConnectionCount(), 2u);

  // Without the option every exchange has a connection of its own.
  const HttpClient fresh({.timeout = milliseconds(5000)});
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(fresh.Put(URL(board, "/signal"), "application/json", "{}"));
  // Two connections from before plus one for each of the three PUTs.
  EXPECT_EQ(board.ConnectionCount(), 5u);
}

// Escaping works on bytes, not characters: the three bytes of one UTF-8 character become three
// escapes, with upper-case hex digits. A space is the exception and becomes "+", the form
// encoding's own rule.
TEST(HttpClientTest, FormEncodingEscapesAllButUnreservedBytes) {
  const struct {
    std::string_view value;
    std::string_view encoded;
  } kCases[] = {
      {"AZaz09-_.~", "AZaz09-_.~"},
      {"a b", "a+b"},
      {"AT^DDTC?", "AT%5EDDTC%3F"},
      {"x=\"1\"&y", "x%3D%221%22%26y"},
      {"\r\n/", "%0D%0A%2F"},
      {"\xe4\xb8\xad", "%E4%B8%AD"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(FormEscape(c.value), c.encoded);
  }
  EXPECT_EQ(FormEncode({{"b", "2"}, {"a", "1"}}), "b=2&a=1");  // order kept
}

TEST(HttpClientTest, FollowsRedirectsAndTheLastStatusDecides) {
  FakeBoard board;
  board.AddRoute("POST", "/login", [](const FakeRequest&) {
    // This answer sets a cookie of its own, so that the check on the final response can show that
    // it isn't carried over.
    return FakeReply{.status = 302, .headers = {{"Location", "/home"}, {"Set-Cookie", "first=1"}}};
  });
  board.AddRoute("GET", "/home", [](const FakeRequest&) {
    return FakeReply{.status = 200, .body = "home",
                     .headers = {{"Set-Cookie", "sid=abc; Path=/; HttpOnly"}, {"Set-Cookie", "lang=en"}}};
  });
  const HttpClient client({.timeout = milliseconds(5000)});
  auto response = client.PostForm(URL(board, "/login"), {{"a", "1"}});
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "home");
  // Only the final answer's cookies and headers count.
  EXPECT_EQ(response->SetCookies(), (std::vector<std::string>{"sid=abc; Path=/; HttpOnly", "lang=en"}));
  ASSERT_EQ(board.RequestCount(), 2u);
  // After a 302 the POST goes on as a GET.
  EXPECT_EQ(board.Requests()[1].method, "GET");
  EXPECT_EQ(board.Requests()[1].path, "/home");
}

TEST(HttpClientTest, StopsAfterTenRedirects) {
  FakeBoard board;
  board.AddRoute("GET", "/loop", [](const FakeRequest&) {
    return FakeReply{.status = 302, .headers = {{"Location", "/loop"}}};
  });
  const HttpClient client({.timeout = milliseconds(5000)});
  auto response = client.Get(URL(board, "/loop"));
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message, "GET " + URL(board, "/loop") + ": stopped after 10 redirects");
  // The original request plus ten followed redirects. The eleventh answer is a redirect too, but
  // is no longer followed.
  EXPECT_EQ(board.RequestCount(), 11u);
}

TEST(HttpClientTest, MultipartFileIsStreamedChunkedFromTheReader) {
  FakeBoard board({}, {.port = 8080});
  board.AddRoute("POST", "/upload", 200, "stored");
  std::string content(100000, '\0');
  // The letters repeat every 26 bytes, and 7000 is no multiple of 26, so blocks sent out of order
  // would break the pattern.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  std::size_t offset = 0;
  int reads = 0;
  MultipartFile file{
      .field_name = "file",
      .file_name = "fw \"v2\"\\a.bin",
      .reader = [&](char* buffer, std::size_t capacity) {
        ++reads;
        // Gives out at most 7000 bytes a call, so 100000 bytes take at least 15 calls. After that
        // `take` is 0, which tells the client that the file has ended.
        const std::size_t take = std::min<std::size_t>({capacity, 7000, content.size() - offset});
        std::memcpy(buffer, content.data() + offset, take);
        offset += take;
        return BodyRead::Bytes(take);
      }};
  const HttpClient client({.timeout = milliseconds(5000)});
  auto response = client.PostMultipartFile(URL(board, "/upload"), file);
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->body, "stored");
  EXPECT_GT(reads, 10);

  const FakeRequest request = board.Requests().at(0);
  EXPECT_EQ(request.Header("Transfer-Encoding"), "chunked");
  // The reader doesn't reveal the total size beforehand, so the body goes out in chunks without a
  // length.
  EXPECT_EQ(request.Header("Content-Length"), "");
  const std::string type = request.Header("Content-Type");
  ASSERT_THAT(type, StartsWith("multipart/form-data; boundary="));
  // The boundary changes with each upload. It is read from the header here and used to rebuild the
  // whole expected body, in which the quotes and the backslash of the file name are escaped.
  const std::string boundary = type.substr(std::strlen("multipart/form-data; boundary="));
  ASSERT_EQ(boundary.size(), 60u);
  EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(request.body, "--" + boundary +
                              "\r\nContent-Disposition: form-data; name=\"file\"; "
                              "filename=\"fw \\\"v2\\\"\\\\a.bin\"\r\n"
                              "Content-Type: application/octet-stream\r\n\r\n" +
                              content + "\r\n--" + boundary + "--\r\n");
}

TEST(HttpClientTest, EmptyFileGivesOneEmptyPartAndBoundariesDiffer) {
  FakeBoard board;
  board.AddRoute("POST", "/upload", 200, "ok");
  const HttpClient client({.timeout = milliseconds(5000)});
  // The reader reports the end on its first call and keeps no state, so the same file can be
  // posted twice.
  const MultipartFile empty{.field_name = "file", .file_name = "e.bin",
                            .reader = [](char*, std::size_t) { return BodyRead::Bytes(0); }};
  ASSERT_TRUE(client.PostMultipartFile(URL(board, "/upload"), empty));
  ASSERT_TRUE(client.PostMultipartFile(URL(board, "/upload"), empty));
  const auto requests = board.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // The boundary is part of this header, so different headers mean different boundaries.
  EXPECT_NE(requests[0].Header("Content-Type"), requests[1].Header("Content-Type"));
  // The blank line after the part's headers is followed at once by the line break before the
  // closing boundary: the part exists and holds zero bytes.
  EXPECT_THAT(requests[0].body, HasSubstr("Content-Type: application/octet-stream\r\n\r\n\r\n--"));
}

TEST(HttpClientTest, FailedBodySourceAbandonsTheUpload) {
  FakeBoard board;
  board.AddRoute("POST", "/upload", 200, "ok");
  int reads = 0;
  const MultipartFile broken{.field_name = "file", .file_name = "b.bin",
                             .reader = [&](char* buffer, std::size_t) {
                               // The first call delivers a byte, so the source fails in the middle
                               // of the upload and not before it.
                               if (++reads > 1) return BodyRead::Failed();
                               buffer[0] = 'x';
                               return BodyRead::Bytes(1);
                             }};
  const HttpClient client({.timeout = milliseconds(2000)});
  auto response = client.PostMultipartFile(URL(board, "/upload"), broken);
  ASSERT_FALSE(response);
  // The message blames the source of the body, so a caller can tell a local read failure from a
  // network fault.
  EXPECT_EQ(response.error().message, "POST " + URL(board, "/upload") + ": body source failed");
  EXPECT_EQ(board.RequestCount(), 0u);  // the board never sees a complete request
}

TEST(HttpClientTest, TransportFailuresNameTheirCause) {
  FakeBoard refusing({}, {.mode = FakeMode::kRefuse});
  FakeBoard hanging({}, {.mode = FakeMode::kHang});
  FakeBoard malformed({}, {.mode = FakeMode::kMalformedHeader});
  // The hanging board uses up the whole time-out once per client, hence the short value. The
  // number also appears in the expected message, so the two must change together.
  const HttpClient client({.timeout = milliseconds(300)});
  // The same on kept connections.
  const HttpClient kept({.timeout = milliseconds(300), .keep_connections = true});
  const struct {
    const FakeBoard& board;
    std::string cause;
    ErrorCode code;
  } kCases[] = {
      {refusing, "connection refused", ErrorCode::kRefused},
      {hanging, "timeout after 300 ms", ErrorCode::kTimeout},
      {malformed, "malformed MIME header line: header without colon", ErrorCode::kMalformedHeader},
  };
  // Both clients run the same table, so keeping connections may alter neither the message nor the
  // code.
  for (const HttpClient* each : {&client, &kept}) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.cause);
      const std::string url = URL(c.board, "/atservice.fcgi");
      auto response = each->Post(url, "text/plain", "{}");
      ASSERT_FALSE(response);
      EXPECT_EQ(response.error().message, "POST " + url + ": " + c.cause);
      // The code lets callers branch on the cause without parsing the message.
      EXPECT_EQ(response.error().code, c.code);
    }
  }
}

// The line break in the value would end the header and start a second one, "Injected: 1". The
// client rejects it before connecting, which is why the board counts no connection.
TEST(HttpClientTest, RefusesHeadersThatWouldSplitTheRequest) {
  FakeBoard board;
  const HttpClient client({.timeout = milliseconds(1000)});
  auto response = client.Get(URL(board, "/"), {{"X-Test", "a\r\nInjected: 1"}});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().code, ErrorCode::kInvalid);
  EXPECT_EQ(board.ConnectionCount(), 0u);
}

}  // namespace
}  // namespace velmora::platform

namespace velmora::platform {
namespace {

TEST(HttpClientTest, AnswersThatAreNotHttpAreReportedByKind) {
  FakeBoard board;
  const struct {
    // Sent as it stands, without the board building a status line or headers. In the second case a
    // line starting with a space follows the status line directly, so there is no header that it
    // could continue.
    std::string_view answer;
    std::string_view cause;
    ErrorCode code;  // only a header line that is not valid HTTP is kMalformedHeader
  } kCases[] = {
      {"HTTP/1.1 200 OK\r\nBad Name: x\r\nContent-Length: 2\r\n\r\nOK",
       "malformed MIME header line: Bad Name: x", ErrorCode::kMalformedHeader},
      {"HTTP/1.1 200 OK\r\n folded: first\r\nContent-Length: 2\r\n\r\nOK",
       "malformed MIME header line:", ErrorCode::kMalformedHeader},
      {"garbage without status\r\n\r\nOK", "malformed HTTP response", ErrorCode::kOther},
  };
  const HttpClient client({.timeout = milliseconds(2000)});
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.answer);
    // Registers the same path again for each answer. The handler refers to `c`, which works
    // because the request is over before the loop moves on.
    board.AddRoute("GET", "/", [&](const FakeRequest&) { return FakeReply{.raw = std::string(c.answer)}; });
    auto response = client.Get(URL(board, "/"));
    ASSERT_FALSE(response);
    EXPECT_THAT(response.error().message, HasSubstr(std::string(c.cause)));
    EXPECT_EQ(response.error().code, c.code);
  }
}

}  // namespace
}  // namespace velmora::platform

namespace velmora::platform {
namespace {

TEST(HttpClientTest, KeptConnectionsSendTheSameBytesAsFreshOnes) {
  FakeBoard board("", {.port = 0, .mode = FakeMode::kKeepAlive});
  board.AddRoute("POST", "/links", 200, "ok");
  board.AddRoute("PUT", "/signal", 200, "ok");
  board.AddRoute("GET", "/status", 200, "ok");
  const HttpClient kept({.timeout = milliseconds(5000), .keep_connections = true});
  const HttpClient fresh({.timeout = milliseconds(5000)});
  const HttpHeaders auth = {{"Authorization", "Bearer t"}};
  // The order matters for the comparison: requests 0 to 2 come from the kept client and 3 to 5
  // from the fresh one.
  for (const HttpClient* client : {&kept, &fresh}) {
    ASSERT_TRUE(client->Post(URL(board, "/links"), "application/json", R"({"neighbors":null})", auth));
    ASSERT_TRUE(client->Put(URL(board, "/signal?x=1"), "application/json", R"({"strength":0.5})", auth));
    // Includes a header with an empty value, so both clients have to treat that case alike.
    ASSERT_TRUE(client->Get(URL(board, "/status"), {{"X-Empty", ""}, {"X-Asked", "yes"}}));
  }
  const auto requests = board.Requests();
  ASSERT_EQ(requests.size(), 6u);
  // Compares the raw text, so the order and spelling of the headers must agree too, not just their
  // values.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(requests[i].raw, requests[i + 3].raw);
  EXPECT_THAT(requests[0].raw, StartsWith("POST /links HTTP/1.1\r\nHost: " + board.ip() + ":" +
                                          std::to_string(board.port()) + "\r\nAccept: */*\r\n"));
}

TEST(HttpClientTest, KeptConnectionReadsChunkedRepliesAndStaysInUse) {
  FakeBoard board("", {.port = 0, .mode = FakeMode::kKeepAlive});
  board.AddRoute("GET", "/chunked", [](const FakeRequest&) {
    // An interim 100 answer comes first and must be skipped. Chunk sizes are hexadecimal: 5 bytes
    // "hello", whose extension is ignored, 7 bytes ", world", then 0 for the end, followed by a
    // trailer.
    return FakeReply{.raw = std::string("HTTP/1.1 100 Continue\r\n\r\n"
                                        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-Board: fake\r\n\r\n"
                                        "5;ext=1\r\nhello\r\n7\r\n, world\r\n0\r\nX-Trailer: 1\r\n\r\n")};
  });
  board.AddRoute("GET", "/plain", 201, "next");
  const HttpClient kept({.timeout = milliseconds(5000), .keep_connections = true});
  auto chunked = kept.Get(URL(board, "/chunked"));
  ASSERT_TRUE(chunked) << chunked.error().message;
  EXPECT_EQ(chunked->status, 200);
  EXPECT_EQ(chunked->body, "hello, world");
  EXPECT_EQ(chunked->Header("x-board"), "fake");
  // Works only if the chunked reply was read to its very end. Trailer bytes left on the connection
  // would be taken for the start of this answer.
  auto plain = kept.Get(URL(board, "/plain"));
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(plain->status, 201);
  EXPECT_EQ(plain->body, "next");
  EXPECT_EQ(board.ConnectionCount(), 1u);
}

// A server may close an idle connection just as it is used again, so a close without an answer on
// a reused connection says little about the server. The client therefore sends the request once
// more on a new connection.
TEST(HttpClientTest, KeptConnectionClosedUnansweredIsRetriedOnceOnAFreshOne) {
  FakeBoard board("", {.port = 0, .mode = FakeMode::kKeepAlive});
  board.AddRoute("PUT", "/snr", 200, "ok");
  // The second request meets a connection that the peer closes unanswered.
  board.SetModeHook([](const FakeRequest&, std::size_t index) {
    return index == 1 ? FakeMode::kCloseEarly : FakeMode::kKeepAlive;
  });
  const HttpClient kept({.timeout = milliseconds(5000), .keep_connections = true});
  for (int i = 0; i < 2; ++i) {
    auto sent = kept.Put(URL(board, "/snr"), "application/json", "{}");
    ASSERT_TRUE(sent) << sent.error().message;
    EXPECT_EQ(sent->body, "ok");
  }
  // Request 0 is answered, request 1 is closed unanswered and request 2 is its repeat. The board
  // saw the second PUT twice, so a repeated request may reach the peer two times.
  EXPECT_EQ(board.RequestCount(), 3u);
  EXPECT_EQ(board.ConnectionCount(), 2u);

  // On a connection of its own the same is a failure, as without kept connections.
  FakeBoard closing("", {.port = 0, .mode = FakeMode::kCloseEarly});
  const std::string url = URL(closing, "/snr");
  // The client has no connection to this board yet and opens one. A close on its first use is
  // final and isn't retried.
  auto lost = kept.Put(url, "application/json", "{}");
  ASSERT_FALSE(lost);
  auto lost_fresh = HttpClient({.timeout = milliseconds(5000)}).Put(url, "application/json", "{}");
  ASSERT_FALSE(lost_fresh);
  EXPECT_EQ(lost.error().message, lost_fresh.error().message);
  // Told apart on the kept connection by the code of the peer's close.
  EXPECT_EQ(lost.error().message, "PUT " + url + ": empty reply from server");
  // One request from each client, which shows that neither tried again.
  EXPECT_EQ(closing.RequestCount(), 2u);
}

// Both clients ask the same URL, so their error messages can be compared whole, address included.
TEST(HttpClientTest, KeptConnectionsFailOnAnswersThatAreNotHttpAsFreshOnesDo) {
  FakeBoard raw({}, {.port = 0, .mode = FakeMode::kKeepAlive});
  const HttpClient fresh({.timeout = milliseconds(2000)});
  const HttpClient kept({.timeout = milliseconds(2000), .keep_connections = true});
  for (const std::string_view answer :
       {"HTTP/1.1 200 OK\r\nBad Name: x\r\nContent-Length: 2\r\n\r\nOK",
        "garbage without status\r\n\r\nOK"}) {
    SCOPED_TRACE(answer);
    raw.AddRoute("GET", "/", [&](const FakeRequest&) { return FakeReply{.raw = std::string(answer)}; });
    auto kept_answer = kept.Get(URL(raw, "/"));
    auto fresh_answer = fresh.Get(URL(raw, "/"));
    ASSERT_FALSE(kept_answer);
    ASSERT_FALSE(fresh_answer);
    EXPECT_EQ(kept_answer.error().message, fresh_answer.error().message);
    EXPECT_EQ(kept_answer.error().code, fresh_answer.error().code);
  }
}

TEST(HttpClientTest, KeptConnectionsFollowRedirectsAsFreshOnesDo) {
  FakeBoard board("", {.port = 0, .mode = FakeMode::kKeepAlive});
  board.AddRoute("POST", "/login", [](const FakeRequest&) {
    return FakeReply{.status = 302, .headers = {{"Location", "/home"}}};
  });
  board.AddRoute("GET", "/home", 200, "home");
  board.AddRoute("GET", "/loop", [](const FakeRequest&) {
    return FakeReply{.status = 302, .headers = {{"Location", "/loop"}}};
  });
  const HttpClient kept({.timeout = milliseconds(5000), .keep_connections = true});
  auto response = kept.PostForm(URL(board, "/login"), {{"a", "1"}});
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "home");
  ASSERT_EQ(board.RequestCount(), 2u);
  EXPECT_EQ(board.Requests()[1].method, "GET");
  EXPECT_EQ(board.Requests()[1].path, "/home");

  // Each kind of redirect goes on with the method and body curl gives it.
  for (const int code : {301, 302, 303, 307, 308}) {
    for (const std::string_view method : {"POST", "PUT"}) {
      SCOPED_TRACE(std::to_string(code) + " " + std::string(method));
      // Holds the second request of each run: index 0 from the kept client, index 1 from the fresh
      // one.
      std::vector<FakeRequest> followed;
      for (const bool keep : {true, false}) {
        // Every run gets a board of its own, so its request count starts at zero and the followed
        // request is at index 1.
        FakeBoard moved("", {.port = 0, .mode = FakeMode::kKeepAlive});
        moved.AddRoute(std::string(method), "/a", [code](const FakeRequest&) {
          return FakeReply{.status = code, .headers = {{"Location", "/b"}}};
        });
        // The target answers all three methods, because which one arrives depends on the redirect.
        // A missing route would turn that into a 404 and hide the comparison.
        for (const char* any : {"GET", "POST", "PUT"}) moved.AddRoute(any, "/b", 200, "ok");
        const HttpClient client({.timeout = milliseconds(5000), .keep_connections = keep});
        auto sent = method == "POST" ? client.Post(URL(moved, "/a"), "text/plain", "body")
                                     : client.Put(URL(moved, "/a"), "text/plain", "body");
        ASSERT_TRUE(sent) << sent.error().message;
        EXPECT_EQ(sent->body, "ok");
        ASSERT_EQ(moved.RequestCount(), 2u);
        followed.push_back(moved.Requests()[1]);
      }
      // Compares single fields and not the raw text, because the two boards have different
      // addresses and their Host headers can't match.
      EXPECT_EQ(followed[0].method, followed[1].method);
      EXPECT_EQ(followed[0].body, followed[1].body);
      EXPECT_EQ(followed[0].Header("Content-Length"), followed[1].Header("Content-Length"));
      EXPECT_EQ(followed[0].Header("Content-Type"), followed[1].Header("Content-Type"));
    }
  }

  // Clears the two login requests, so that the count below covers the loop alone: one request and
  // ten redirects.
  board.ClearRequests();
  auto looped = kept.Get(URL(board, "/loop"));
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error().message, "GET " + URL(board, "/loop") + ": stopped after 10 redirects");
  EXPECT_EQ(board.RequestCount(), 11u);
}

TEST(HttpClientTest, OneKeptClientServesManyThreadsAtOnce) {
  FakeBoard board("", {.port = 0, .mode = FakeMode::kKeepAlive});
  // Returning the body lets each thread recognise its own answer.
  board.AddRoute("POST", "/echo", [](const FakeRequest& request) {
    return FakeReply{.status = 200, .body = request.body};
  });
  const HttpClient kept({.timeout = milliseconds(5000), .keep_connections = true});
  constexpr int kThreads = 4;
  constexpr int kRounds = 25;
  // Each thread counts in its own element, so no lock is needed. The totals are read only after
  // all threads have been joined.
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // Unique across threads and rounds, such as "2/17" for thread 2 in round 17, so an answer
        // delivered to the wrong thread is counted as wrong.
        const std::string body = std::to_string(t) + "/" + std::to_string(round);
        auto echoed = kept.Post(URL(board, "/echo"), "text/plain", body);
        if (!echoed || echoed->body != body) ++wrong[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0));
  // 4 threads with 25 rounds make 100 requests. A repeated request would raise the count.
  EXPECT_EQ(board.RequestCount(), static_cast<std::size_t>(kThreads * kRounds));
  // A thread has one exchange under way at a time, so four connections are enough. There may be
  // fewer when the threads hardly overlap, hence the upper bound instead of an exact number.
  EXPECT_LE(board.ConnectionCount(), static_cast<std::size_t>(kThreads));
}

}  // namespace
}  // namespace velmora::platform
