/*
 * Drives registration, login, deletion and the token check through the handler, with an auth
 * service on a temporary database. A token is taken from a reply, checked by the service and
 * matched to a stored user before the handler gets a request that carries the user's id and name.
 * Rows are also read straight from the database, to check what a reply cannot show. Failure cases
 * build further services, either without a signing key on the same database or on a database that
 * has no tables.
 */
#include "internal/handler/auth_handler.h"

#include <gtest/gtest.h>

#include "internal/db/record.h"
#include "internal/text/value.h"
#include "tests/support/temp_database.h"

namespace velmora::handler {
namespace {

http::Request WithBody(std::string body) {
  http::Request request;
  request.method = "POST";
  request.body = std::move(body);
  return request;
}

// Deletion takes the name from the path parameters, so the body stays empty.
http::Request ForUsername(std::string_view username) {
  http::Request request;
  request.method = "DELETE";
  request.path_params = {{"username", std::string(username)}};
  return request;
}

std::string Credentials(std::string_view username, std::string_view password) {
  return text::JsonObject().Add("username", username).Add("password", password).str();
}

class AuthHandlerTest : public ::testing::Test {
 protected:
  // Registers and answers the reply's token; fails the test otherwise.
  std::string RegisterOk(std::string_view username, std::string_view password) {
    const http::Response response = handler_.Register(WithBody(Credentials(username, password)));
    EXPECT_EQ(response.status, 200) << response.body;
    const auto reply = text::ParseJson(response.body);
    // The reply may fail to parse, lack the key or hold another type, and each must be ruled out
    // before as_string is called. The empty string returned on failure lets the caller carry on in
    // a test that is already marked as failed.
    if (!reply || reply->Find("token") == nullptr || !reply->Find("token")->is_string()) {
      ADD_FAILURE() << "no token in " << response.body;
      return {};
    }
    return reply->Find("token")->as_string();
  }

  model::User Row(std::string_view username) {
    // with_deleted makes soft-deleted rows visible, which the deletion test needs to read
    // deleted_at. The result has two levels: the outer one tells whether the query worked, the
    // inner one whether a row was found.
    auto row = db::First<model::User>(
        db_.pool(),
        {.where = "`username` = ?", .params = {std::string(username)}, .with_deleted = true});
    EXPECT_TRUE(row && *row) << "no row for " << username;
    return row && *row ? **row : model::User{};
  }

  // The token's claims must name the stored user; ValidateToken then answers
  // for the user the token check put into the request.
  http::Response Validate(const std::string& token) {
    const auto claims = auth_.ValidateToken(token);
    if (!claims) return http::JsonError(401, "Invalid token");
    // Unlike Row, this lookup does not ask for deleted rows, so a well-formed token of a deleted
    // user ends in "User not found". Both 401 replies are made in this helper; the handler is
    // reached only when the claims and the row are there.
    auto row = db::FindByID<model::User>(db_.pool(), claims->user_id);
    if (!row || !*row) return http::JsonError(401, "User not found");
    http::Request request;
    request.user_id = (*row)->id;
    request.username = (*row)->username;
    return handler_.ValidateToken(request);
  }

  // Order matters here: the settings must already hold their key when auth_ is built from them,
  // and handler_ is built from auth_.
  test::TempDatabase db_;
  platform::Settings settings_ = [] {
    platform::Settings settings;
    settings.jwt_secret = "handler-test-key";
    return settings;
  }();
  platform::SystemClock clock_;
  service::AuthService auth_{db_.pool(), settings_, clock_};
  AuthHandler handler_{auth_};
};

TEST_F(AuthHandlerTest, RegisterRefusesBodiesItCannotUse) {
  // Two groups are told apart. Text that does not parse, a value that is no object, or a field of
  // the wrong type is "Invalid request data". A body of null behaves like {}, and an empty
  // username like a missing one, so these get the "required" text.
  const struct {
    std::string body;
    std::string reply;
  } kCases[] = {
      {"", R"({"error":"Invalid request data"})"},
      {"not json", R"({"error":"Invalid request data"})"},
      {"[]", R"({"error":"Invalid request data"})"},
      {R"("alice")", R"({"error":"Invalid request data"})"},
      {R"({"username":5,"password":"x"})", R"({"error":"Invalid request data"})"},
      {R"({"username":"alice","password":true})", R"({"error":"Invalid request data"})"},
      {"null", R"({"error":"Username and password are required"})"},
      {"{}", R"({"error":"Username and password are required"})"},
      {R"({"username":"alice"})", R"({"error":"Username and password are required"})"},
      {R"({"password":"x"})", R"({"error":"Username and password are required"})"},
      {R"({"username":"","password":"x"})", R"({"error":"Username and password are required"})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.body);
    const http::Response response = handler_.Register(WithBody(c.body));
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.body, c.reply);
  }
  // None of the refused bodies may leave a row behind, not even those with one usable field.
  EXPECT_EQ(*db::Count<model::User>(db_.pool()), 0);
}

TEST_F(AuthHandlerTest, RegisterAnswersATokenThatWorksAtOnce) {
  // Three things are accepted at once: a key in another letter case, a username of a single space
  // that is not trimmed away, and an unknown key x.
  const http::Response response =
      handler_.Register(WithBody(R"({"Username":" ","password":"pw","x":1})"));
  ASSERT_EQ(response.status, 200) << response.body;
  const auto reply = text::ParseJson(response.body);
  ASSERT_TRUE(reply && reply->Find("token") && reply->Find("token")->is_string());
  const std::string& token = reply->Find("token")->as_string();
  const model::User row = Row(" ");
  // The whole text is compared, so the user part may hold nothing but id and username, in this
  // order.
  EXPECT_EQ(response.body,
            text::JsonObject()
                .Add("token", token)
                .Add("user", text::JsonObject().Add("id", row.id).Add("username", " "))
                .str());
  // Registration fills only the name, password and creation data; the profile fields stay empty
  // and the last login stays unset until a real login.
  EXPECT_TRUE(row.email.empty() && row.full_name.empty() && row.role.empty());
  EXPECT_TRUE(row.last_login_at.IsZero());
  EXPECT_FALSE(row.created_at.IsZero());

  // No login happens in between, so the token from registration must be enough by itself.
  const http::Response valid = Validate(token);
  EXPECT_EQ(valid.status, 200);
  EXPECT_EQ(valid.body, text::Format(R"({"valid":true,"user":{"id":%d,"username":" "}})", row.id));
}

TEST_F(AuthHandlerTest, RegisterKeepsNamesUniqueExactlyAndForever) {
  RegisterOk("alice", "pw");
  // "alice" is already stored, and names are compared with letter case, so "Alice" is a new user.
  // The password limit counts bytes: 72 pass, 73 give 500. An empty reply means that only the
  // status is checked.
  const struct {
    std::string name;
    std::string body;
    int status;
    std::string reply;
  } kCases[] = {
      {"same name", Credentials("alice", "pw2"), 400, R"({"error":"Username already exists"})"},
      {"other letter case", Credentials("Alice", "pw"), 200, ""},
      {"72-byte password", Credentials("long", std::string(72, 'p')), 200, ""},
      {"73-byte password", Credentials("longer", std::string(73, 'p')), 500,
       R"({"error":"Registration failed"})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const http::Response response = handler_.Register(WithBody(c.body));
    EXPECT_EQ(response.status, c.status) << response.body;
    if (!c.reply.empty()) {
      EXPECT_EQ(response.body, c.reply);
    }
  }

  // A deleted user still blocks the name, but the answer differs: 500 with "Registration failed"
  // here, against 400 with "Username already exists" while the user is live.
  ASSERT_EQ(handler_.DeleteUser(ForUsername("alice")).status, 200);
  const http::Response again = handler_.Register(WithBody(Credentials("alice", "pw")));
  EXPECT_EQ(again.status, 500);
  EXPECT_EQ(again.body, R"({"error":"Registration failed"})");
}

TEST_F(AuthHandlerTest, RegisterWithoutSigningKeyKeepsTheUser) {
  // These settings have no signing key, while the service shares the fixture's database, so the
  // user is stored and only the token step fails.
  const platform::Settings no_key;
  const service::AuthService auth(db_.pool(), no_key, clock_);
  const AuthHandler handler(auth);
  const http::Response response = handler.Register(WithBody(Credentials("alice", "pw")));
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, R"({"error":"Registration successful but failed to generate token"})");
  // The row is kept in spite of the 500, so a client that repeats the call would meet its own
  // username as taken.
  EXPECT_EQ(Row("alice").username, "alice");
}

TEST_F(AuthHandlerTest, LoginAnswersEachFailure) {
  RegisterOk("alice", "pw");
  RegisterOk("gone", "pw");
  ASSERT_EQ(handler_.DeleteUser(ForUsername("gone")).status, 200);
  // An unknown name, a deleted user and another letter case give the same answer, while a wrong
  // password has its own. A missing or empty password is a bad request with 400, although "alice"
  // exists.
  const struct {
    std::string name;
    std::string body;
    int status;
    std::string reply;  // empty: the binder's message under "error"
  } kCases[] = {
      {"unknown name", Credentials("bob", "pw"), 401,
       R"({"error":"User not found. Please register first."})"},
      {"deleted user", Credentials("gone", "pw"), 401,
       R"({"error":"User not found. Please register first."})"},
      {"other letter case", Credentials("Alice", "pw"), 401,
       R"({"error":"User not found. Please register first."})"},
      {"wrong password", Credentials("alice", "PW"), 401, R"({"error":"Invalid password"})"},
      {"no password", R"({"username":"alice"})", 400, ""},
      {"empty password", Credentials("alice", ""), 400, ""},
      {"no body", "", 400, ""},
      {"not an object", "[]", 400, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const http::Response response = handler_.Login(WithBody(c.body));
    EXPECT_EQ(response.status, c.status);
    if (!c.reply.empty()) {
      EXPECT_EQ(response.body, c.reply);
    } else {
      const auto reply = text::ParseJson(response.body);
      // For these cases the wording is left open, but not the shape: one object with "error" as
      // its single key and a text that is not empty.
      ASSERT_TRUE(reply && reply->is_object() && reply->as_object().size() == 1);
      ASSERT_TRUE(reply->Find("error") && reply->Find("error")->is_string());
      EXPECT_FALSE(reply->Find("error")->as_string().empty());
    }
  }
  // The failed logins above include one with the right name and a wrong password, and even that
  // must not set the login time.
  EXPECT_TRUE(Row("alice").last_login_at.IsZero());
}

TEST_F(AuthHandlerTest, LoginStampsOnlyTheLastLoginTime) {
  RegisterOk("alice", "pw");
  RegisterOk("bob", "pw");
  const model::User before = Row("alice");
  // Taken before the call, so the stamp written by the login can be equal or later but never
  // earlier, given a clock that does not step back.
  const platform::Time started = platform::Time::Now();

  const http::Response response = handler_.Login(WithBody(Credentials("alice", "pw")));
  ASSERT_EQ(response.status, 200) << response.body;
  const auto reply = text::ParseJson(response.body);
  ASSERT_TRUE(reply && reply->Find("token") && reply->Find("token")->is_string());
  EXPECT_EQ(response.body,
            text::JsonObject()
                .Add("token", reply->Find("token")->as_string())
                .Add("user", text::JsonObject().Add("id", before.id).Add("username", "alice"))
                .str());
  EXPECT_EQ(Validate(reply->Find("token")->as_string()).status, 200);

  // Only last_login_at and updated_at may differ from the earlier copy. updated_at is compared
  // with "not before" because both writes can fall on the same clock reading.
  const model::User after = Row("alice");
  EXPECT_GE(after.last_login_at, started);
  EXPECT_GE(after.updated_at, before.updated_at);
  EXPECT_EQ(after.id, before.id);
  EXPECT_EQ(after.username, before.username);
  EXPECT_EQ(after.password, before.password);
  EXPECT_EQ(after.created_at, before.created_at);
  EXPECT_EQ(after.deleted_at, before.deleted_at);
  EXPECT_EQ(after.email, before.email);
  EXPECT_EQ(after.avatar, before.avatar);
  // The second user shows that the update is limited to the row of the user who logged in.
  EXPECT_TRUE(Row("bob").last_login_at.IsZero());
}

TEST_F(AuthHandlerTest, StoreAndSigningFailuresAnswerTheirTexts) {
  // A database without the users table makes every statement fail.
  test::TempDir dir;
  // The file lies in a new temporary directory and no schema is applied to it here, so opening
  // succeeds and the failures come later, from the statements.
  auto broken = db::Pool::Open({.path = (dir.path() / "empty.db").string()});
  ASSERT_TRUE(broken);
  const service::AuthService broken_auth(**broken, settings_, clock_);
  const AuthHandler broken_handler(broken_auth);
  // A failing lookup is not reported as an unknown user: the text is the general "Invalid
  // credentials", not the hint to register first.
  EXPECT_EQ(broken_handler.Login(WithBody(Credentials("alice", "pw"))).body,
            R"({"error":"Invalid credentials"})");
  const http::Response registered = broken_handler.Register(WithBody(Credentials("alice", "pw")));
  EXPECT_EQ(registered.status, 500);
  EXPECT_EQ(registered.body, R"({"error":"Registration failed"})");
  const http::Response deleted = broken_handler.DeleteUser(ForUsername("alice"));
  EXPECT_EQ(deleted.status, 500);
  EXPECT_EQ(deleted.body, R"({"error":"Failed to delete user"})");

  // Back on the working database with the right password, so signing is the one step left to fail.
  // Login then answers 401 with the same text as a store failure, where registration answers 500
  // with a text of its own.
  RegisterOk("alice", "pw");
  const platform::Settings no_key;
  const service::AuthService unsigned_auth(db_.pool(), no_key, clock_);
  const http::Response login =
      AuthHandler(unsigned_auth).Login(WithBody(Credentials("alice", "pw")));
  EXPECT_EQ(login.status, 401);
  EXPECT_EQ(login.body, R"({"error":"Invalid credentials"})");
}

TEST_F(AuthHandlerTest, DeleteUserIsSoftAndEndsTheUsersTokens) {
  const std::string token = RegisterOk("alice", "pw");
  // The cases run in order on the same database, so the second "alice" deletes a user who is
  // already gone. That and an unknown name still answer 200; only an empty name is refused.
  const struct {
    std::string name;
    int status;
    std::string reply;
  } kCases[] = {
      {"", 400, R"({"error":"Username is required"})"},
      {"nobody", 200, R"({"message":"User deleted successfully"})"},
      {"alice", 200, R"({"message":"User deleted successfully"})"},
      {"alice", 200, R"({"message":"User deleted successfully"})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const http::Response response = handler_.DeleteUser(ForUsername(c.name));
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.reply);
  }
  const model::User row = Row("alice");
  EXPECT_TRUE(row.deleted_at.has_value());
  // The token was issued before the deletion and its claims still pass; it is refused because the
  // user lookup no longer finds a live row.
  const http::Response refused = Validate(token);
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, R"({"error":"User not found"})");
}

TEST_F(AuthHandlerTest, ValidateWithoutUserInContext) {
  // An untouched request has no user set, and the handler must refuse it by itself instead of
  // answering for an empty user.
  const http::Response response = handler_.ValidateToken(http::Request{});
  EXPECT_EQ(response.status, 401);
  EXPECT_EQ(response.body, R"({"error":"User not found in context"})");
}

TEST_F(AuthHandlerTest, ValidateAnswersTheSimulatorWithoutStoredRow) {
  http::Request request;
  // The simulator's id is 0 and no row exists for it. An id of 0 must therefore count as set, and
  // the handler must answer from the request without a database lookup.
  request.user_id = service::kSimulatorUserID;
  request.username = std::string(service::kSimulatorUsername);
  const http::Response response = handler_.ValidateToken(request);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, R"({"valid":true,"user":{"id":0,"username":"internal_simulator"}})");
}

}  // namespace
}  // namespace velmora::handler
