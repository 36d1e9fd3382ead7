/*
 * Checks the token middleware by calling it directly in front of a small handler, with no router
 * between them. The fixture registers users and issues tokens through the auth service, which is
 * built on the same pool, settings and clock as the middleware, so both agree on key, time and
 * stored users. A case is judged by status, exact JSON body and whether the handler was reached.
 */
#include "internal/middleware/auth.h"

#include <gtest/gtest.h>

#include "internal/service/auth/account.h"
#include "internal/service/auth/token.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_database.h"

namespace velmora::middleware {
namespace {

using namespace std::chrono_literals;

class AuthMiddlewareTest : public ::testing::Test {
 protected:
  // Leaves two ids behind: alice_ for a live user and gone_ for one deleted after its id was
  // noted. Register fills in the id, so it is read afterwards.
  void SetUp() override {
    model::User user;
    user.username = "alice";
    user.password = "pw";
    ASSERT_TRUE(auth_.Register(user));
    alice_ = user.id;
    // Clears the id and everything else left from alice before the second registration.
    user = {};
    user.username = "gone";
    user.password = "pw";
    ASSERT_TRUE(auth_.Register(user));
    gone_ = user.id;
    ASSERT_TRUE(auth_.DeleteUser("gone"));
  }

  // Id and name are passed separately so that a test can sign pairs that do not belong together.
  // The check is EXPECT because ASSERT cannot be used in a function that returns a value; a
  // failure yields an empty token.
  std::string Token(std::uint64_t id, std::string_view name) {
    auto token = auth_.GenerateToken(id, name, service::kLoginTokenValidity);
    EXPECT_TRUE(token);
    return token ? *token : std::string();
  }

  // Runs the check in front of a handler that echoes the user it was given.
  http::Response Check(const AuthMiddleware& check, std::optional<std::string> authorization,
                       std::string header_name = "Authorization") {
    http::Request request;
    request.method = "GET";
    // nullopt sends no header at all, while an empty string sends the header with an empty value.
    if (authorization) request.headers = {{header_name, *authorization}};
    handler_ran_ = false;
    return check(request, [&](http::Request& passed) {
      handler_ran_ = true;
      return http::Text(200,
                        text::Format("%d:%s", passed.user_id.value_or(999999), passed.username));
    });
  }
  http::Response Check(std::optional<std::string> authorization,
                       std::string header_name = "Authorization") {
    return Check(check_, std::move(authorization), std::move(header_name));
  }

  // The pool, settings and clock are declared ahead of the service and the middleware because both
  // are constructed from them.
  test::TempDatabase db_;
  platform::Settings settings_ = [] {
    platform::Settings settings;
    settings.jwt_secret = "middleware-test-key";
    return settings;
  }();
  test::FakeClock clock_;
  service::AuthService auth_{db_.pool(), settings_, clock_};
  AuthMiddleware check_{db_.pool(), settings_, clock_};
  std::uint64_t alice_ = 0;
  std::uint64_t gone_ = 0;
  bool handler_ran_ = false;
};

TEST_F(AuthMiddlewareTest, PassesTheStoredUserOrRefuses) {
  const std::string alice = Token(alice_, "alice");
  const std::string simulator = Token(service::kSimulatorUserID, service::kSimulatorUsername);
  // Signed by hand to leave out the user_id claim. The key is right and the expiry is 60 seconds
  // ahead, so the missing claim is the one reason to refuse it.
  const std::string no_user_id = *service::SignToken(
      R"({"alg":"HS256","typ":"JWT"})",
      text::Format(R"({"exp":%d,"username":"alice"})", clock_.Now().unix_seconds() + 60),
      service::TokenAlgorithm::kHS256, settings_.jwt_secret);
  const auto other_key =
      service::MintToken(alice_, "alice", clock_.Now().unix_seconds() + 60, "some-other-key");
  ASSERT_TRUE(other_key);
  const std::string alice_reply = text::Format("%d:alice", alice_);
  // The Bearer rows fit removing the exact text "Bearer " once, wherever it stands: behind the
  // token it still passes, doubled it leaves one copy in the token, and in lower case it stays.
  // The simulator needs both id 0 and its exact name. In the last row the reply says alice
  // although the token says mallory, so the name comes from the stored user.
  const struct {
    std::string name;
    std::optional<std::string> header;
    int status;
    std::string body;
  } kCases[] = {
      {"no header", std::nullopt, 401, R"({"error":"Authorization header is required"})"},
      {"empty header", "", 401, R"({"error":"Authorization header is required"})"},
      {"Bearer and token", "Bearer " + alice, 200, alice_reply},
      {"bare token", alice, 200, alice_reply},
      {"lower-case bearer", "bearer " + alice, 401, R"({"error":"Invalid token"})"},
      {"Bearer alone", "Bearer ", 401, R"({"error":"Invalid token"})"},
      {"Bearer twice", "Bearer Bearer " + alice, 401, R"({"error":"Invalid token"})"},
      {"Bearer behind the token", alice + "Bearer ", 200, alice_reply},
      {"other signing key", "Bearer " + *other_key, 401, R"({"error":"Invalid token"})"},
      {"simulator", "Bearer " + simulator, 200, "0:internal_simulator"},
      {"simulator name in other case", "Bearer " + Token(0, "Internal_Simulator"), 401,
       R"({"error":"Invalid user ID in token"})"},
      {"id 0 with a user's name", "Bearer " + Token(0, "alice"), 401,
       R"({"error":"Invalid user ID in token"})"},
      {"no user_id", "Bearer " + no_user_id, 401, R"({"error":"Invalid user ID in token"})"},
      {"soft-deleted user", "Bearer " + Token(gone_, "gone"), 401, R"({"error":"User not found"})"},
      {"id that never existed", "Bearer " + Token(4242, "alice"), 401,
       R"({"error":"User not found"})"},
      {"stored id, other name", "Bearer " + Token(alice_, "mallory"), 200, alice_reply},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const http::Response response = Check(c.header);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(handler_ran_, c.status == 200);
  }
}

TEST_F(AuthMiddlewareTest, HeaderNameIgnoresLetterCase) {
  const http::Response response = Check("Bearer " + Token(alice_, "alice"), "authorization");
  EXPECT_EQ(response.status, 200);
}

TEST_F(AuthMiddlewareTest, ExpiredTokenIsRefused) {
  const std::string token = Token(alice_, "alice");
  // The token is still good after 23:59:00. The next step brings its age to 24:00:01, past its
  // validity.
  clock_.Advance(23h + 59min);
  EXPECT_EQ(Check("Bearer " + token).status, 200);
  clock_.Advance(1min + 1s);
  const http::Response response = Check("Bearer " + token);
  EXPECT_EQ(response.status, 401);
  EXPECT_EQ(response.body, R"({"error":"Invalid token"})");
}

TEST_F(AuthMiddlewareTest, UserIsReadAfreshOnEveryRequest) {
  const std::string token = "Bearer " + Token(alice_, "alice");
  ASSERT_EQ(Check(token).status, 200);
  // The token itself stays valid; the deleted user is what turns the same request into a 401.
  ASSERT_TRUE(auth_.DeleteUser("alice"));
  const http::Response response = Check(token);
  EXPECT_EQ(response.status, 401);
  EXPECT_EQ(response.body, R"({"error":"User not found"})");
}

TEST_F(AuthMiddlewareTest, StoreErrorIsUserNotFound) {
  test::TempDir dir;
  // No schema step is run on this new file, so the user lookup meets a store without a users
  // table. The token is issued through the intact fixture database and verifies as usual.
  auto broken = db::Pool::Open({.path = (dir.path() / "empty.db").string()});
  ASSERT_TRUE(broken);
  const AuthMiddleware check(**broken, settings_, clock_);
  const http::Response response = Check(check, "Bearer " + Token(alice_, "alice"));
  EXPECT_EQ(response.status, 401);
  EXPECT_EQ(response.body, R"({"error":"User not found"})");
  // The simulator needs no database.
  EXPECT_EQ(Check(check, Token(0, "internal_simulator")).status, 200);
}

}  // namespace
}  // namespace velmora::middleware
