/*
 * Checks the profile, password and avatar routes of a UserHandler by calling its methods directly,
 * with no server or router in between. Each test gets its own temporary database, in which SetUp
 * registers one user, alice, and sends requests that already carry a user id and name. Replies are
 * compared as JSON text, and the tests that write then read the row back, so an answer that
 * disagrees with the database fails too. Password changes are also confirmed by logging in through
 * an AuthHandler on the same database.
 */
#include "internal/handler/user_handler.h"

#include <gtest/gtest.h>

#include "internal/db/record.h"
#include "internal/handler/auth_handler.h"
#include "internal/service/auth/account.h"
#include "internal/service/auth/password.h"
#include "internal/text/value.h"
#include "tests/support/temp_database.h"

namespace velmora::handler {
namespace {

constexpr std::string_view kBoundary = "XyZzy42";

// An empty `file_name` leaves the filename parameter out, which makes the part a plain field. The
// name goes in unescaped, so a caller that wants a backslash in the quoted name must pass it
// already escaped.
std::string Multipart(std::string_view field, std::string_view file_name) {
  std::string body = "--" + std::string(kBoundary) + "\r\n";
  body += "Content-Disposition: form-data; name=\"" + std::string(field) + "\"";
  if (!file_name.empty()) body += "; filename=\"" + std::string(file_name) + "\"";
  body += "\r\nContent-Type: image/png\r\n\r\n\x89PNG picture bytes\r\n";
  body += "--" + std::string(kBoundary) + "--\r\n";
  return body;
}

class UserHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model::User user;
    user.username = "alice";
    user.password = "old-password";
    // Register fills in the id of the user it is given, so the id is read only afterwards. A
    // failed ASSERT here keeps the test body from running without its user.
    ASSERT_TRUE(auth_.Register(user));
    alice_ = user.id;
  }

  // A request as the token check leaves it for the stored user `id`.
  http::Request As(std::uint64_t id, std::string_view username, std::string body = {}) {
    http::Request request;
    request.method = "POST";
    request.user_id = id;
    request.username = std::string(username);
    request.body = std::move(body);
    return request;
  }
  http::Request AsAlice(std::string body = {}) { return As(alice_, "alice", std::move(body)); }
  http::Request AsSimulator(std::string body = {}) {
    return As(service::kSimulatorUserID, service::kSimulatorUsername, std::move(body));
  }

  // Spells out the whole reply, so key order and the absence of a password field are checked as
  // well. The role is fixed to empty because no request here may give alice one.
  std::string Profile(std::string_view email, std::string_view full_name, std::string_view avatar,
                      std::string_view phone) {
    return text::Format(
        R"({"id":%d,"username":"alice","email":%s,"fullName":%s,"avatar":%s,"phone":%s,"role":""})",
        alice_, text::JsonQuote(email), text::JsonQuote(full_name), text::JsonQuote(avatar),
        text::JsonQuote(phone));
  }

  // Shows which password the database accepts now, whatever ChangePassword answered.
  int LoginStatus(std::string_view password) {
    const AuthHandler auth_handler(auth_);
    http::Request request;
    request.body = text::JsonObject().Add("username", "alice").Add("password", password).str();
    return auth_handler.Login(request).status;
  }

  // The outer result says whether the query worked, the inner one whether a row was found. ASSERT
  // cannot be used in a function that returns a value, so a missing row gives an empty User and
  // the test goes on.
  model::User Row() {
    auto row = db::FindByID<model::User>(db_.pool(), alice_);
    EXPECT_TRUE(row && *row);
    return row && *row ? **row : model::User{};
  }

  // Members are built in this order and destroyed in reverse, so whatever a later constructor
  // takes must stand above it: pool, settings and clock before the services, users_ before
  // handler_.
  test::TempDatabase db_;
  platform::Settings settings_ = [] {
    platform::Settings settings;
    settings.jwt_secret = "user-test-key";
    return settings;
  }();
  platform::SystemClock clock_;
  service::AuthService auth_{db_.pool(), settings_, clock_};
  service::UserService users_{db_.pool()};
  UserHandler handler_{users_};
  std::uint64_t alice_ = 0;
};

TEST_F(UserHandlerTest, EveryRouteNeedsTheUserInTheRequest) {
  const http::Request anonymous;
  // An empty body alone would earn 400 from UpdateProfile, so the 401 shows that the user is
  // checked before the body.
  for (const auto& response :
       {handler_.GetProfile(anonymous), handler_.UpdateProfile(anonymous),
        handler_.ChangePassword(anonymous), handler_.UploadAvatar(anonymous)}) {
    EXPECT_EQ(response.status, 401);
    EXPECT_EQ(response.body, R"({"error":"User not found"})");
  }
}

TEST_F(UserHandlerTest, ProfileOfANewUserHasEmptyFields) {
  const http::Response response = handler_.GetProfile(AsAlice());
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, Profile("", "", "", ""));
}

TEST_F(UserHandlerTest, UpdateProfileAlwaysSetsAllThreeFields) {
  const struct {
    std::string body;
    std::string email, full_name, phone;
  } kCases[] = {
      {R"({"email":"a@x","fullName":"Alice A","phone":"123","role":"admin"})", "a@x", "Alice A",
       "123"},
      {R"({"email":"b@x"})", "b@x", "", ""},
      {R"({"FULLNAME":"Big Al","phone":null})", "", "Big Al", ""},
      {"{}", "", "", ""},
  };
  // The cases share one row, so their order matters. The first stores "Alice A" and "123"; the
  // second sends only an email and must find both cleared, not kept. The third shows that keys
  // match in any case and that null counts as empty. The role sent in the first case must not
  // reach the row.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.body);
    const http::Response response = handler_.UpdateProfile(AsAlice(c.body));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, Profile(c.email, c.full_name, "", c.phone));
    const model::User row = Row();
    EXPECT_EQ(row.email, c.email);
    EXPECT_EQ(row.full_name, c.full_name);
    EXPECT_EQ(row.phone, c.phone);
    EXPECT_TRUE(row.role.empty());
  }
}

TEST_F(UserHandlerTest, UpdateProfileRefusesBodiesTheBinderRefuses) {
  // An accepted body without an email would clear it, so finding this value at the end proves that
  // none of the refused bodies wrote to the row.
  ASSERT_EQ(handler_.UpdateProfile(AsAlice(R"({"email":"keep@x"})")).status, 200);
  for (const std::string_view body : {"[]", "", "not json", R"({"email":5})"}) {
    SCOPED_TRACE(body);
    const http::Response response = handler_.UpdateProfile(AsAlice(std::string(body)));
    EXPECT_EQ(response.status, 400);
    const auto reply = text::ParseJson(response.body);
    ASSERT_TRUE(reply && reply->Find("error") && reply->Find("error")->is_string());
  }
  EXPECT_EQ(Row().email, "keep@x");
}

TEST_F(UserHandlerTest, ChangePasswordAnswersEachFailure) {
  const struct {
    std::string name;
    std::string body;
    int status;
    std::string reply;  // empty: the binder's message
  } kCases[] = {
      {"wrong current password",
       R"({"currentPassword":"nope","newPassword":"new-password"})", 400,
       R"({"error":"Current password is incorrect"})"},
      {"no new password", R"({"currentPassword":"old-password"})", 400, ""},
      {"empty current password", R"({"currentPassword":"","newPassword":"x"})", 400, ""},
      {"not JSON", "", 400, ""},
      {"73-byte new password",
       R"({"currentPassword":"old-password","newPassword":")" + std::string(73, 'n') + "\"}",
       500, R"({"error":"Failed to hash password"})"},
  };
  // The 73-byte case gives the right current password, so what it meets is the hashing failure,
  // answered with 500 instead of 400. Where `reply` is empty, only the presence of an error string
  // is checked, not its wording.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const http::Response response = handler_.ChangePassword(AsAlice(c.body));
    EXPECT_EQ(response.status, c.status);
    if (!c.reply.empty()) {
      EXPECT_EQ(response.body, c.reply);
    } else {
      const auto reply = text::ParseJson(response.body);
      ASSERT_TRUE(reply && reply->Find("error") && reply->Find("error")->is_string());
    }
  }
  // None of the failures above may have touched the stored password.
  EXPECT_EQ(LoginStatus("old-password"), 200);
}

TEST_F(UserHandlerTest, ChangePasswordReplacesTheHash) {
  const http::Response response = handler_.ChangePassword(
      AsAlice(R"({"currentPassword":"old-password","newPassword":"new-password"})"));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, R"({"message":"Password changed successfully"})");
  EXPECT_TRUE(service::ComparePassword(Row().password, "new-password"));
  EXPECT_EQ(LoginStatus("old-password"), 401);
  EXPECT_EQ(LoginStatus("new-password"), 200);
  // The same value again is allowed.
  EXPECT_EQ(handler_
                .ChangePassword(
                    AsAlice(R"({"currentPassword":"new-password","newPassword":"new-password"})"))
                .status,
            200);
}

TEST_F(UserHandlerTest, AvatarStoresOnlyTheLastPathElementOfTheFileName) {
  const struct {
    std::string file_name;
    std::string avatar;
  } kCases[] = {
      {"me.png", "me.png"},
      {"../../etc/passwd", "passwd"},
      // Backslashes as a conforming client escapes them in the quoted file name.
      {R"(C:\\Users\\alice\\me.jpg)", "me.jpg"},
      {R"(dir/sub\\mixed.gif)", "mixed.gif"},
  };
  // The form parser first turns each escaped pair of backslashes into one; the name is then cut at
  // the last separator of either kind. So dir/sub\mixed.gif is stored as mixed.gif.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file_name);
    http::Request request = AsAlice(Multipart("avatar", c.file_name));
    request.headers = {
        {"Content-Type", "multipart/form-data; boundary=" + std::string(kBoundary)}};
    const http::Response response = handler_.UploadAvatar(request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, Profile("", "", c.avatar, ""));
    EXPECT_EQ(Row().avatar, c.avatar);
  }
}

TEST_F(UserHandlerTest, AvatarWithoutAFilePartIsRefused) {
  const std::string multipart_type = "multipart/form-data; boundary=" + std::string(kBoundary);
  const struct {
    std::string name;
    std::string content_type;
    std::string body;
  } kCases[] = {
      {"other field", multipart_type, Multipart("picture", "me.png")},
      {"no file name", multipart_type, Multipart("avatar", "")},
      {"JSON body", "application/json", R"({"avatar":"me.png"})"},
      {"no body", "", ""},
      {"unterminated form", multipart_type, "--" + std::string(kBoundary) + "\r\n"},
  };
  // All five cases get the same answer, whether the form is broken, absent or merely lacks a file
  // named "avatar". An empty content type means that no header is sent.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    http::Request request = AsAlice(c.body);
    if (!c.content_type.empty()) request.headers = {{"Content-Type", c.content_type}};
    const http::Response response = handler_.UploadAvatar(request);
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(response.body, R"({"error":"No file uploaded"})");
  }
  EXPECT_TRUE(Row().avatar.empty());
}

TEST_F(UserHandlerTest, SimulatorHasNoStoredProfile) {
  const http::Response profile = handler_.GetProfile(AsSimulator());
  EXPECT_EQ(profile.status, 500);
  EXPECT_EQ(profile.body, R"({"error":"record not found"})");
  // The simulator has no row, yet here that reads as a wrong password with 400, while the two
  // profile routes pass on the store's error with 500.
  const http::Response password = handler_.ChangePassword(
      AsSimulator(R"({"currentPassword":"anything","newPassword":"other"})"));
  EXPECT_EQ(password.status, 400);
  EXPECT_EQ(password.body, R"({"error":"Current password is incorrect"})");
  const http::Response update = handler_.UpdateProfile(AsSimulator(R"({"email":"sim@x"})"));
  EXPECT_EQ(update.status, 500);
  EXPECT_EQ(update.body, R"({"error":"record not found"})");
}

TEST_F(UserHandlerTest, StoreErrorsAnswerTheStoresText) {
  test::TempDir dir;
  // Opening succeeds; it is the later queries that fail. The pool is declared before the service
  // and handler that use it, so it is destroyed after them.
  auto broken = db::Pool::Open({.path = (dir.path() / "empty.db").string()});
  ASSERT_TRUE(broken);
  const service::UserService users(**broken);
  const UserHandler handler(users);
  for (const auto& response :
       {handler.GetProfile(AsAlice()), handler.UpdateProfile(AsAlice("{}")),
        handler.ChangePassword(
            AsAlice(R"({"currentPassword":"old-password","newPassword":"x"})"))}) {
    EXPECT_EQ(response.status, 500);
    const auto reply = text::ParseJson(response.body);
    ASSERT_TRUE(reply && reply->Find("error") && reply->Find("error")->is_string());
    // Tells a failing store from a working one that merely lacks the row.
    EXPECT_NE(reply->Find("error")->as_string(), "record not found");
  }
}

}  // namespace
}  // namespace velmora::handler
