/*
 * Runs an AuthService against a temporary database and a fake clock that moves when a test
 * advances it, so expiry can be checked to a fraction of a second. GoogleTest builds a fresh
 * fixture for each test, which is why "alice" can be registered in more than one of them. Issued
 * tokens are compared with what MintToken makes from the same inputs, and refusals are told apart
 * by message and error code.
 */
#include "internal/service/auth/account.h"

#include <gtest/gtest.h>

#include "tests/support/fake_clock.h"
#include "tests/support/temp_database.h"

namespace velmora::service {
namespace {

using namespace std::chrono_literals;

// Members are constructed in declaration order, and auth_ is built from db_, settings_ and clock_,
// so it has to stay last.
class AuthServiceTest : public ::testing::Test {
 protected:
  test::TempDatabase db_;
  platform::Settings settings_ = [] {
    platform::Settings settings;
    settings.jwt_secret = "service-test-key";
    return settings;
  }();
  // The three quarters of a second matter: rounding up instead of dropping the fraction would make
  // each exp below one second too late.
  test::FakeClock clock_{platform::Time::FromUnix(1'700'000'000, 750'000'000, 0)};
  AuthService auth_{db_.pool(), settings_, clock_};
};

TEST_F(AuthServiceTest, TokensExpireAfterTheirValidityInWholeSeconds) {
  const struct {
    std::uint64_t id;
    std::string_view name;
    std::chrono::seconds validity;
    // Written as a sum of literals, so a changed validity constant fails here: one day gives
    // 1'700'086'400.
    std::int64_t exp;
  } kCases[] = {
      {kSimulatorUserID, kSimulatorUsername, kSimulatorTokenValidity, 1'700'000'000 + 315'360'000},
      {5, "alice", kLoginTokenValidity, 1'700'000'000 + 86'400},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto token = auth_.GenerateToken(c.id, c.name, c.validity);
    ASSERT_TRUE(token) << token.error().message;
    const auto expected = MintToken(c.id, c.name, c.exp, settings_.jwt_secret);
    ASSERT_TRUE(expected);
    // HS256 is deterministic, so equal strings mean that header, claims and signature all agree.
    EXPECT_EQ(*token, *expected);
  }
}

TEST_F(AuthServiceTest, TokenIsValidUntilTheSecondOfItsExpiry) {
  const auto token = auth_.GenerateToken(5, "alice", kLoginTokenValidity);
  ASSERT_TRUE(token);
  // The clock now reads 1'700'086'340.75 and exp is 1'700'086'400, which leaves 59.25 seconds,
  // exactly the next advance.
  clock_.Advance(23h + 59min);
  EXPECT_TRUE(auth_.ValidateToken(*token));
  // Minted at .75 of a second, the fraction dropped: refused from exp itself on.
  clock_.Advance(1min - 750ms);
  EXPECT_FALSE(auth_.ValidateToken(*token));
}

TEST_F(AuthServiceTest, SigningFailureIsReported) {
  // The fixture's own service has a key, so a second one is built over the same pool and clock
  // with default settings. The expected text is the signer's "key is invalid" behind a prefix.
  const platform::Settings no_key;
  const AuthService auth(db_.pool(), no_key, clock_);
  const auto token = auth.GenerateToken(5, "alice", kLoginTokenValidity);
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error().message, "failed to sign token: key is invalid");
}

TEST_F(AuthServiceTest, RegisterStoresTheHashAndRereadsTheRow) {
  model::User user;
  user.username = "alice";
  user.password = "s3cret";
  ASSERT_TRUE(auth_.Register(user));
  // Register writes its results back into the user it is given: id, password hash and creation
  // time are read from the same object afterwards.
  EXPECT_GT(user.id, 0u);
  EXPECT_NE(user.password, "s3cret");
  EXPECT_EQ(user.password.substr(0, 7), "$2a$10$");
  EXPECT_FALSE(user.created_at.IsZero());
  EXPECT_TRUE(user.last_login_at.IsZero());

  // The password differs from the first one, so the name alone causes the conflict.
  model::User again;
  again.username = "alice";
  again.password = "other";
  const auto refused = auth_.Register(again);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kUsernameExists);
  EXPECT_EQ(refused.error().code, ErrorCode::kConflict);
}

TEST_F(AuthServiceTest, EachRefusalHasItsTextAndTheCodeThatTellsItApart) {
  model::User alice;
  alice.username = "alice";
  alice.password = "s3cret";
  ASSERT_TRUE(auth_.Register(alice));

  const struct {
    std::string_view username;
    std::string_view password;
    std::string_view text;
    ErrorCode code;
  } kCases[] = {
      {"bob", "s3cret", kUserNotFound, ErrorCode::kNotFound},
      {"alice", "wrong", kInvalidPassword, ErrorCode::kDenied},
  };
  // Alice is registered above so that her row gets past the name lookup and fails on the password,
  // while "bob" fails on the lookup.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const auto login = auth_.Login(c.username, c.password);
    ASSERT_FALSE(login);
    EXPECT_EQ(login.error().message, c.text);
    EXPECT_EQ(login.error().code, c.code);
  }

  // A name a deleted user still holds is refused by the store, never as taken.
  ASSERT_TRUE(auth_.DeleteUser("alice"));
  model::User again;
  again.username = "alice";
  again.password = "other";
  const auto refused = auth_.Register(again);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message, kUsernameExists);
  EXPECT_NE(refused.error().code, ErrorCode::kConflict);
}

// Deleting is judged by its outcome: a name that is already absent counts as success.
TEST_F(AuthServiceTest, DeletingANameNoUserHasIsNoError) {
  EXPECT_TRUE(auth_.DeleteUser("nobody"));
}

}  // namespace
}  // namespace velmora::service
