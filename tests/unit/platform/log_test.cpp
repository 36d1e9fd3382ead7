#include "internal/platform/log.h"

#include <gtest/gtest.h>

namespace velmora::platform {
namespace {

TEST(LogTest, ControlCharactersInValuesAreWrittenEscaped) {
  struct Case {
    std::string_view in, out;
  };
  for (const Case& c : {
           Case{"eve\nLogin successful for user: admin", "eve\\nLogin successful for user: admin"},
           Case{"a\r\nb", "a\\r\\nb"},
           Case{std::string_view("\0\t\x1b\x7f", 4), "\\x00\\x09\\x1b\\x7f"},
           Case{"plain text, 中文 and \\ stay", "plain text, 中文 and \\ stay"},
       }) {
    EXPECT_EQ(EscapeControls(c.in), c.out);
  }
}

}  // namespace
}  // namespace velmora::platform
