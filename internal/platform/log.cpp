/*
 * Assembles complete log lines and writes them to standard error or standard output. Both streams
 * share one writer and one mutex, so each line goes out in a single write and is flushed at once.
 * Lines for standard error get a local time stamp and are cut to a bounded length; those for
 * standard output are written whole. Escaping is a separate step that the caller takes beforehand.
 */
#include "internal/platform/log.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

namespace velmora::platform {
namespace {

std::mutex& LogMutex() {
  static std::mutex mu;
  return mu;
}

std::string LocalStamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y/%m/%d %H:%M:%S ", &local);
  return buffer;
}

void WriteLine(std::FILE* stream, std::string_view prefix, std::string_view line) {
  std::string out;
  out.reserve(prefix.size() + line.size() + 1);
  out.append(prefix).append(line);
  // The emptiness test comes first, since back() on an empty string is undefined.
  if (out.empty() || out.back() != '\n') out.push_back('\n');
  std::lock_guard lock(LogMutex());
  std::fwrite(out.data(), 1, out.size(), stream);
  std::fflush(stream);
}

}  // namespace

std::string EscapeControls(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Unsigned, so that UTF-8 bytes from 0x80 up pass the range test instead of comparing as
    // negative.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      out.push_back(c);
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += "\\x";
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    }
  }
  return out;
}

std::string CutLongLine(std::string_view line) {
  if (line.size() <= kMaxLogLineBytes) return std::string(line);
  // The note takes at most 37 bytes (" ... (", 20 digits, " bytes cut)").
  std::size_t keep = kMaxLogLineBytes - 40;
  // Back to the first byte of a UTF-8 sequence, so the cut never splits a character.
  while (keep > 0 && (static_cast<unsigned char>(line[keep]) & 0xC0) == 0x80) --keep;
  std::string out(line.substr(0, keep));
  // A 5000-byte ASCII line keeps 4056 bytes and notes 944 as cut.
  out += text::Format(" ... (%d bytes cut)", line.size() - keep);
  return out;
}

void LogLine(std::string_view line) { WriteLine(stderr, LocalStamp(), CutLongLine(line)); }

void PrintLine(std::string_view line) { WriteLine(stdout, "", line); }

}  // namespace velmora::platform
