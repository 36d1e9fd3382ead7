/*
 * Checks the two text transformations applied to log content: escaping control characters, and
 * shortening a line that exceeds kMaxLogLineBytes. Both are called directly on strings, without
 * writing a log.
 */
#include "internal/platform/log.h"

#include <gtest/gtest.h>

namespace velmora::platform {
namespace {

TEST(LogTest, ControlCharactersInValuesAreWrittenEscaped) {
  struct Case {
    std::string_view in, out;
  };
  // The explicit length 4 keeps the leading NUL, which would otherwise end the string. A backslash
  // already in the input is not doubled.
  for (const Case& c : {
           Case{"eve\nLogin successful for user: admin", "eve\\nLogin successful for user: admin"},
           Case{"a\r\nb", "a\\r\\nb"},
           Case{std::string_view("\0\t\x1b\x7f", 4), "\\x00\\x09\\x1b\\x7f"},
           Case{"plain text, 中文 and \\ stay", "plain text, 中文 and \\ stay"},
       }) {
    EXPECT_EQ(EscapeControls(c.in), c.out);
  }
}

TEST(LogTest, LongLinesAreCutAtACharacterBoundaryWithinTheBound) {
  EXPECT_EQ(CutLongLine("short"), "short");
  const std::string at_bound(kMaxLogLineBytes, 'a');
  EXPECT_EQ(CutLongLine(at_bound), at_bound);

  const std::string long_line = "reply: " + std::string(1 << 20, 'x');
  const std::string cut = CutLongLine(long_line);
  EXPECT_LE(cut.size(), kMaxLogLineBytes);
  EXPECT_TRUE(cut.starts_with("reply: xxx")) << cut.substr(0, 20);
  const std::size_t kept = cut.find(" ... (");
  ASSERT_NE(kept, std::string::npos);
  // The marker's position equals the number of original bytes kept. The input has 7 + 1048576 =
  // 1048583 bytes, so the marker must report 1048583 minus that position.
  EXPECT_EQ(cut.substr(kept), text::Format(" ... (%d bytes cut)", long_line.size() - kept));

  // Three-byte characters: the cut never leaves half of one.
  std::string chinese;
  while (chinese.size() <= kMaxLogLineBytes) chinese += "中";
  const std::string cut_chinese = CutLongLine(chinese);
  const std::size_t end = cut_chinese.find(" ... (");
  ASSERT_NE(end, std::string::npos);
  // Each character takes three bytes in UTF-8, so a remainder would mean a split one.
  EXPECT_EQ(end % 3, 0u);
}

}  // namespace
}  // namespace velmora::platform
