/*
 * Builds signed tokens by hand, valid and broken, and checks what ParseToken accepts at one fixed
 * moment. The small helpers assemble claims and sign them with any header, so header, algorithm
 * and key can disagree on purpose. One table of cases serves two tests: the first compares
 * ParseToken with the expected answers, the second compares VerifiedTokens with ParseToken. The
 * remaining cache tests count full verifications to show when a kept token is reused.
 */
#include "internal/service/auth/token.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/text/format.h"

namespace velmora::service {
namespace {

constexpr std::string_view kKey = "test-signing-key";
// The signature covers the encoded text, so spacing and member order here are part of the expected
// bytes.
constexpr std::string_view kHeader256 = R"({"alg":"HS256","typ":"JWT"})";
constexpr std::int64_t kNow = 1'700'000'000;
// Half a second into kNow, so that a claim equal to the current second is tested.
const platform::Time kNowTime = platform::Time::FromUnix(kNow, 500'000'000, 0);

// The algorithm is passed separately from the header and is not checked against it here, which
// lets a case name HS512 in the header and sign with HS256. ASSERT macros cannot be used in a
// function that returns a value, so a signing failure is recorded and an empty string returned.
std::string Sign(std::string_view header, std::string_view claims,
                 TokenAlgorithm algorithm = TokenAlgorithm::kHS256, std::string_view key = kKey) {
  auto token = SignToken(header, claims, algorithm, key);
  EXPECT_TRUE(token) << token.error().message;
  return token ? *token : std::string();
}

std::string Claims(std::string_view members) { return "{" + std::string(members) + "}"; }

// The i-th dot-separated part of a token.
std::string Segment(const std::string& token, int index) {
  // For "a.b.c" and index 1, start becomes 2 and the next dot is at 3, giving "b". For the last
  // part find returns npos, and the huge length is clipped to the end of the string. The index
  // must name an existing part, because a missing dot would wrap start back to 0.
  std::size_t start = 0;
  for (int i = 0; i < index; ++i) start = token.find('.', start) + 1;
  return token.substr(start, token.find('.', start) - start);
}

// The offset is in seconds from kNow, so Exp(60) yields "exp":1700000060.
std::string Exp(std::int64_t offset) { return text::Format(R"("exp":%d)", kNow + offset); }

TEST(TokenTest, SignsTheStandardExample) {
  // The widely published HS256 example token, reproduced byte for byte.
  const auto token =
      SignToken(kHeader256, R"({"sub":"1234567890","name":"John Doe","iat":1516239022})",
                TokenAlgorithm::kHS256, "your-256-bit-secret");
  ASSERT_TRUE(token);
  EXPECT_EQ(*token,
            "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."
            "eyJzdWIiOiIxMjM0NTY3ODkwIiwibmFtZSI6IkpvaG4gRG9lIiwiaWF0IjoxNTE2MjM5MDIyfQ."
            "SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c");
}

TEST(TokenTest, MintWritesExactlyTheHeaderAndTheThreeClaims) {
  const auto minted = MintToken(42, "alice", kNow + 86400, kKey);
  ASSERT_TRUE(minted);
  // Pins the claims to this member order without blanks; the same members in another order would
  // encode and sign differently.
  EXPECT_EQ(*minted, Sign(kHeader256, text::Format(R"({"exp":%d,"user_id":42,"username":"alice"})",
                                                   kNow + 86400)));
  const auto claims = ParseToken(*minted, kKey, kNowTime);
  ASSERT_TRUE(claims) << claims.error().message;
  EXPECT_EQ(claims->user_id, 42u);
  EXPECT_EQ(claims->username, "alice");
  // Exact comparison of doubles works here because whole numbers of this size are represented
  // without rounding.
  EXPECT_EQ(claims->expires_at, static_cast<double>(kNow + 86400));
  EXPECT_FALSE(claims->not_before);
  EXPECT_FALSE(claims->issued_at);
}

TEST(TokenTest, RefusesAnEmptyKey) {
  const auto minted = MintToken(1, "alice", kNow + 60, "");
  ASSERT_FALSE(minted);
  EXPECT_EQ(minted.error().message, "key is invalid");
  // This token is properly signed, so the refusal below comes from the key given to the check and
  // not from the token.
  const auto signed_elsewhere = MintToken(1, "alice", kNow + 60, kKey);
  ASSERT_TRUE(signed_elsewhere);
  EXPECT_FALSE(ParseToken(*signed_elsewhere, "", kNowTime));
}

// The two defaults let refused rows leave the claims out, and let accepted rows omit a claim that
// is expected to read as 0 or empty.
struct CheckCase {
  std::string name;
  std::string token;
  bool ok;
  std::uint64_t user_id = 0;
  std::string username = {};
};

// Tokens of every kind the check meets, and whether it accepts each at kNowTime.
std::vector<CheckCase> CheckCases() {
  const std::string good_claims = Claims(Exp(60) + R"(,"user_id":7,"username":"bob")");
  const std::string good = Sign(kHeader256, good_claims);
  const std::string none_header = R"({"alg":"none","typ":"JWT"})";
  // Carries a real HS256 signature under a header that says "none". The case without a signature
  // cuts it just after the last dot, leaving three segments with an empty third.
  const std::string none_signed = Sign(none_header, good_claims);
  // Time rows sit on the edges. With the clock half a second into kNow, exp equal to kNow is
  // already refused and kNow + 1 accepted, while nbf equal to kNow is accepted and kNow + 1
  // refused. The row with swapped claims puts the payload for user 8 between the header and
  // signature of the good token. A missing user_id or username is tolerated, but one of the wrong
  // type is not.
  return {
      {"good token", good, true, 7, "bob"},
      {"other key", Sign(kHeader256, good_claims, TokenAlgorithm::kHS256, "other-key"), false},
      {"HS384 accepted",
       Sign(R"({"alg":"HS384","typ":"JWT"})", good_claims, TokenAlgorithm::kHS384), true, 7, "bob"},
      {"HS512 accepted",
       Sign(R"({"alg":"HS512","typ":"JWT"})", good_claims, TokenAlgorithm::kHS512), true, 7, "bob"},
      {"header names HS512, signed HS256", Sign(R"({"alg":"HS512"})", good_claims), false},
      {"alg none with an HS256 signature", none_signed, false},
      {"alg none without signature", none_signed.substr(0, none_signed.rfind('.') + 1), false},
      {"alg RS256", Sign(R"({"alg":"RS256","typ":"JWT"})", good_claims), false},
      {"alg lower case", Sign(R"({"alg":"hs256","typ":"JWT"})", good_claims), false},
      {"alg missing", Sign(R"({"typ":"JWT"})", good_claims), false},
      {"header not an object", Sign(R"(["HS256"])", good_claims), false},
      {"claims not an object", Sign(kHeader256, "[1]"), false},
      {"claims not JSON", Sign(kHeader256, "{user_id:7}"), false},
      {"claims swapped under a valid signature",
       Segment(good, 0) + "." + Segment(Sign(kHeader256, Claims(Exp(60) + R"(,"user_id":8)")), 1) +
           "." + Segment(good, 2),
       false},
      {"signature cut short", good.substr(0, good.size() - 2), false},
      {"two segments", good.substr(0, good.rfind('.')), false},
      {"four segments", good + ".x", false},
      {"empty", "", false},
      {"bad base64", "e$J." + good.substr(good.find('.') + 1), false},
      {"padded signature", good + "=", false},
      {"exp one second ago", Sign(kHeader256, Claims(Exp(-1) + R"(,"user_id":7)")), false},
      {"exp is the current second", Sign(kHeader256, Claims(Exp(0) + R"(,"user_id":7)")), false},
      {"exp the next second", Sign(kHeader256, Claims(Exp(1) + R"(,"user_id":7)")), true, 7},
      {"exp a string", Sign(kHeader256, Claims(R"("exp":"9999999999","user_id":7)")), false},
      {"no exp", Sign(kHeader256, R"({"user_id":7})"), false},
      {"exp null", Sign(kHeader256, R"({"exp":null,"user_id":7})"), false},
      {"nbf in the future",
       Sign(kHeader256, Claims(Exp(60) + text::Format(R"(,"nbf":%d)", kNow + 1))), false},
      {"nbf the current second",
       Sign(kHeader256, Claims(Exp(60) + text::Format(R"(,"nbf":%d)", kNow))), true},
      {"iat in the future",
       Sign(kHeader256, Claims(Exp(60) + text::Format(R"(,"iat":%d)", kNow + 1))), false},
      {"iat in the past",
       Sign(kHeader256, Claims(Exp(60) + text::Format(R"(,"iat":%d)", kNow - 10))), true},
      {"user_id negative", Sign(kHeader256, Claims(Exp(60) + R"(,"user_id":-1)")), false},
      {"user_id fraction", Sign(kHeader256, Claims(Exp(60) + R"(,"user_id":1.5)")), false},
      {"user_id string", Sign(kHeader256, Claims(Exp(60) + R"(,"user_id":"7")")), false},
      {"user_id beyond exact doubles", Sign(kHeader256, Claims(Exp(60) + R"(,"user_id":1e300)")),
       false},
      {"user_id missing", Sign(kHeader256, Claims(Exp(60) + R"(,"username":"bob")")), true, 0,
       "bob"},
      {"username a number", Sign(kHeader256, Claims(Exp(60) + R"(,"user_id":7,"username":5)")),
       false},
      {"iss a number", Sign(kHeader256, Claims(Exp(60) + R"(,"user_id":7,"iss":5)")), false},
      {"aud a list of texts", Sign(kHeader256, Claims(Exp(60) + R"(,"user_id":7,"aud":["a"])")),
       true, 7},
      {"other members ignored", Sign(kHeader256, Claims(Exp(60) + R"(,"user_id":7,"role":[1])")),
       true, 7},
  };
}

TEST(TokenTest, ChecksMethodSignatureTimesAndClaimTypes) {
  for (const auto& c : CheckCases()) {
    SCOPED_TRACE(c.name);
    const auto claims = ParseToken(c.token, kKey, kNowTime);
    // Stops the test on a mismatch, since the lines below read either the error or the claims
    // according to this result.
    ASSERT_EQ(claims.has_value(), c.ok) << (claims ? "accepted" : claims.error().message);
    if (!claims) {
      EXPECT_FALSE(claims.error().message.empty());
      // A refusal may be logged or shown, so its text must not contain the signing key.
      EXPECT_EQ(claims.error().message.find(kKey), std::string::npos);
      continue;
    }
    EXPECT_EQ(claims->user_id, c.user_id);
    EXPECT_EQ(claims->username, c.username);
  }
}

// The kept tokens answer exactly as the full check, on the first use and on
// every use after it.
TEST(TokenTest, VerifiedTokensAnswerAsTheFullCheck) {
  VerifiedTokens tokens{std::string(kKey)};
  const auto cases = CheckCases();
  // The first round fills the cache and the second meets the tokens it kept; refused tokens go
  // through the full check in both.
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + (round == 0 ? " (first use)" : " (again)"));
      // Recomputed in each round, so the cached answer is compared with an independent one, error
      // text included.
      const auto want = ParseToken(c.token, kKey, kNowTime);
      const auto got = tokens.Check(c.token, kNowTime);
      ASSERT_EQ(got.has_value(), want.has_value());
      if (!got) {
        EXPECT_EQ(got.error().message, want.error().message);
        continue;
      }
      EXPECT_EQ(got->user_id, want->user_id);
      EXPECT_EQ(got->username, want->username);
    }
  }
  // Only tokens refused on their first use were checked again.
  std::size_t accepted = 0;
  for (const auto& c : cases) accepted += c.ok ? 1 : 0;
  // An accepted token costs one verification over both rounds and a refused one costs two. With
  // one of each that is 3, or 2 * 2 - 1. This relies on the accepted tokens being distinct and on
  // the default capacity holding them all.
  EXPECT_EQ(tokens.Verifications(), 2 * cases.size() - accepted);
}

TEST(TokenTest, AKeptTokenIsVerifiedOnceAndItsTimesOnEveryUse) {
  VerifiedTokens tokens{std::string(kKey)};
  const std::string token = Sign(kHeader256, Claims(Exp(60) + R"(,"user_id":7)"));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(tokens.Check(token, kNowTime));
  EXPECT_EQ(tokens.Verifications(), 1u);

  // It expires as it would uncached.
  const auto later = platform::Time::FromUnix(kNow + 60, 0, 0);
  // The time equals exp, so the token is refused although its signature was verified earlier;
  // keeping it must not freeze the verdict on its times.
  const auto expired = tokens.Check(token, later);
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().message, ParseToken(token, kKey, later).error().message);

  // "nbf" too: accepted once it has come, refused at a time before it.
  const std::string waiting =
      Sign(kHeader256, Claims(Exp(60) + text::Format(R"(,"user_id":7,"nbf":%d)", kNow + 10)));
  // With nbf at kNow + 10, the token is refused at kNow, accepted at kNow + 20 and so kept, then
  // refused again when asked with the earlier time.
  ASSERT_FALSE(tokens.Check(waiting, kNowTime));
  ASSERT_TRUE(tokens.Check(waiting, platform::Time::FromUnix(kNow + 20, 0, 0)));
  EXPECT_FALSE(tokens.Check(waiting, kNowTime));

  // A text that differs from a kept one in its signature alone is checked in
  // full, and refused.
  std::string forged = token;
  // The replacement has to differ from the character it replaces, so 'B' is used when the
  // signature already ends in 'A'.
  forged.back() = forged.back() == 'A' ? 'B' : 'A';
  const auto refused = tokens.Check(forged, kNowTime);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, ParseToken(forged, kKey, kNowTime).error().message);
}

TEST(TokenTest, KeptTokensBeyondTheCapacityStayCorrect) {
  // The second argument is the capacity, set below the five tokens issued so that some must be
  // dropped.
  VerifiedTokens tokens{std::string(kKey), 2};
  std::vector<std::string> issued;
  for (int id = 1; id <= 5; ++id) {
    issued.push_back(Sign(kHeader256, Claims(Exp(60) + text::Format(R"(,"user_id":%d)", id))));
  }
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < issued.size(); ++i) {
      const auto claims = tokens.Check(issued[i], kNowTime);
      ASSERT_TRUE(claims);
      // Ids start at 1 and indexes at 0; a mix-up between kept entries would show as another
      // token's id.
      EXPECT_EQ(claims->user_id, i + 1);
    }
  }
  // Two at most were kept at a time, so most checks were made in full.
  EXPECT_GE(tokens.Verifications(), 8u);
}

}  // namespace
}  // namespace velmora::service
