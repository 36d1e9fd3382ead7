#include "internal/service/devicecomm/key_mask.h"

#include <gtest/gtest.h>

namespace velmora::service {
namespace {

TEST(KeyMaskTest, MasksKeysInsideATTexts) {
  const struct {
    std::string_view text;
    std::string_view masked;
  } kCases[] = {
      {"AT^DAPI=\"0123456789abcdef\"", "AT^DAPI=***masked***"},
      {"AT+CFUN=0; AT^DAPI=\"k\"; AT+CFUN=1", "AT+CFUN=0; AT^DAPI=***masked***; AT+CFUN=1"},
      {"AT^DAPI=", "AT^DAPI=***masked***"},
      {"AT^KEY=abc\r\nAT^KEY=def", "AT^KEY=***masked***\r\nAT^KEY=***masked***"},
      // The sixth field and the last one: a set of any length keeps no key.
      {"AT+CONFIG=1,2,3,4,5,secret,7", "AT+CONFIG=1,2,3,4,5,***masked***,***masked***"},
      {"AT+CONFIG=0,0,0,0,2,secret", "AT+CONFIG=0,0,0,0,2,***masked***"},
      {"AT+CONFIG=0,KEY", "AT+CONFIG=0,***masked***"},
      {"AT+CONFIG=KEY;AT+CFUN=1", "AT+CONFIG=***masked***;AT+CFUN=1"},
      {"AT+CONFIG=0, KEY\r\nOK", "AT+CONFIG=0, ***masked***\r\nOK"},
      // A quoted field is one field, commas and all.
      {"AT+CONFIG=0,0,0,0,2,\"ab,cd\"", "AT+CONFIG=0,0,0,0,2,***masked***"},
      {"AT+CONFIG=0,0,0,0,2,\"ab,cd\",7;AT", "AT+CONFIG=0,0,0,0,2,***masked***,***masked***;AT"},
      {"AT+CONFIG=0,\"ab;cd\"", "AT+CONFIG=0,***masked***"},
      // The 1.0 mesh answer to "AT+CONFIG?" echoes the key.
      {"+CONFIG: AES256,0123456789abcdef\r\nOK", "+CONFIG: AES256,***masked***\r\nOK"},
      {"+config: aes256,\"k,5\"\r\nOK", "+config: aes256,***masked***\r\nOK"},
      {"+CONFIG: 0,0,0,0,2,secret,7", "+CONFIG: 0,0,0,0,2,***masked***,***masked***"},
      // A key on the line after a bare "^DAPI:" line.
      {"^DAPI:\r\n\"secret\"\r\nOK", "^DAPI: ***masked***\r\n***masked***\r\nOK"},
      {"^DAPI: \r\n\r\nsecret", "^DAPI: ***masked***\r\n\r\n***masked***"},
      {"^DAPI:\r\nOK", "^DAPI: ***masked***\r\nOK"},
      {"AT+CONFIG=1,2,3,4,5,secret;AT+X", "AT+CONFIG=1,2,3,4,5,***masked***;AT+X"},
      {"AT+CONFIG=1,2,3,4,5,", "AT+CONFIG=1,2,3,4,5,***masked***"},
      // The fifth comma is past the command: only its last field goes.
      {"AT+CONFIG=1,2,3,4;AT,a,b,c,d,e", "AT+CONFIG=1,2,3,***masked***;AT,a,b,c,d,e"},
      {"^DAPI: \"secret\"\r\nOK", "^DAPI: ***masked***\r\nOK"},
      {"^DAPI:\"\"", "^DAPI: ***masked***"},
      // Devices take AT texts in any letter case; so does the masking.
      {"at^dapi=\"k1\"", "at^dapi=***masked***"},
      {"At^Key=k2", "At^Key=***masked***"},
      {"at+config=1,2,3,4,5,k3", "at+config=1,2,3,4,5,***masked***"},
      {"^dapi: \"k4\"\r\nOK", "^dapi: ***masked***\r\nOK"},
      {"AT+CFUN=0;aT^dApI=x;at^key=y;At+Config=1,2,3,4,5,z,6",
       "AT+CFUN=0;aT^dApI=***masked***;at^key=***masked***;At+Config=1,2,3,4,5,***masked***,"
       "***masked***"},
      // A quoted key goes whole, whatever it holds; the stops count outside quotes only.
      {"AT^DAPI=\"0a;SECRET\"", "AT^DAPI=***masked***"},
      {"AT^KEY=\"x;y\"", "AT^KEY=***masked***"},
      {"AT^DAPI=\"ab\rcd\"", "AT^DAPI=***masked***"},
      {"AT^KEY=\"ab\ncd\";AT+CFUN=1", "AT^KEY=***masked***;AT+CFUN=1"},
      {"AT^DAPI=\"ab,cd\"\r\nOK", "AT^DAPI=***masked***\r\nOK"},
      {"AT^KEY=\"ab\\\"c;d\"; AT+CFUN=1", "AT^KEY=***masked***; AT+CFUN=1"},
      {"AT^DAPI=\"ab\\\\\";AT", "AT^DAPI=***masked***;AT"},
      {"AT+CFUN=0; AT^DAPI=\"k;\r\n\\\"\"; AT+CFUN=1",
       "AT+CFUN=0; AT^DAPI=***masked***; AT+CFUN=1"},
      {"AT^DAPI=1,\"a;b\",2;AT", "AT^DAPI=***masked***;AT"},
      // A quote never closed runs to the end: what follows may be key.
      {"AT^DAPI=\"ab;cd\r\nOK", "AT^DAPI=***masked***"},
      {"AT+CONFIG=0,0,0,0,2,\"a\r\nb\",7", "AT+CONFIG=0,0,0,0,2,***masked***,***masked***"},
      {"AT+CONFIG=0,0,0,0,2,\"a\\\",b\"", "AT+CONFIG=0,0,0,0,2,***masked***"},
      {"^DAPI: \"a\r\nb;c\"\r\nOK", "^DAPI: ***masked***\r\nOK"},
      {"^DAPI:\r\n\"a\nb\\\"c\"\r\nOK", "^DAPI: ***masked***\r\n***masked***\r\nOK"},
      {"AT^DAPI?", "AT^DAPI?"},
      {"AT^DDTC=1,2", "AT^DDTC=1,2"},
      {"", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(MaskATText(c.text), c.masked);
  }
}

TEST(KeyMaskTest, SecretNamesContainKeyOrPasswordInAnyCase) {
  const struct {
    std::string_view name;
    bool secret;
  } kCases[] = {
      {"key", true},         {"dataEncryptionKey", true}, {"KEYBOARD", true},
      {"password", true},    {"currentPassword", true},   {"PASSWORD_ID", true},
      {"mode", false},       {"k_e_y", false},            {"passwd", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsSecretName(c.name), c.secret);
  }
}

TEST(KeyMaskTest, KeyMapLogTextMasksSecretEntriesAtAnyDepth) {
  const text::Value::Object entries = {
      {"mode", text::Value("normal")},
      {"key", text::Value("abc")},
      {"channel", text::Value(60)},
      {"list", text::Value(text::Value::Array{text::Value("a"), text::Value("b")})},
      {"nested", text::Value(text::Value::Object{{"Password", text::Value("p")}, {"n", text::Value(1)}})},
  };
  EXPECT_EQ(MaskedKeyMapText(entries),
            "map[channel:60 key:***masked*** list:[a b] mode:normal "
            "nested:map[Password:***masked*** n:1]]");
  const text::Value masked = MaskSecrets(text::Value(text::Value::Array{text::Value(entries)}));
  EXPECT_EQ(masked.as_array()[0].Find("key")->as_string(), "***masked***");
  EXPECT_EQ(masked.as_array()[0].Find("mode")->as_string(), "normal");
}

}  // namespace
}  // namespace velmora::service
