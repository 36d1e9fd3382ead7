/*
 * Splits a multipart/form-data body into parts by noting where each part's data lies. The boundary
 * comes from the Content-Type; ParseParts then works from front to back through MemoryText or
 * FileText, whose matching size, Find and View let one parser serve both kinds of body. Positions
 * are 64-bit offsets into the whole body, with kNone for "not found". A body in memory also gives
 * its parts a data view, while PartReader copies a part's bytes from either source in steps.
 */
#include "internal/http/multipart.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "internal/text/format.h"

namespace velmora::http {
namespace {

struct MediaType {
  std::string type;  // lower case
  std::vector<std::pair<std::string, std::string>> params;  // names in lower case

  // Names are stored in lower case and must be asked for that way. A null result means absent, as
  // distinct from present but empty; the pointer lasts as long as this MediaType is unchanged.
  const std::string* Param(std::string_view name) const {
    for (const auto& [key, value] : params) {
      if (key == name) return &value;
    }
    return nullptr;
  }
};

// The casts matter where char is signed: bytes from 128 up would otherwise be negative and be
// refused as control characters only by accident of the first test.
bool IsTokenChar(char c) {
  if (static_cast<unsigned char>(c) <= 32 || static_cast<unsigned char>(c) >= 127) return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

// "type/subtype; name=value; name=\"quoted\"" as in Content-Type and
// Content-Disposition. Absent when malformed.
std::optional<MediaType> ParseMediaType(std::string_view value) {
  MediaType media;
  const std::size_t semicolon = value.find(';');
  media.type = text::ToLower(text::Trim(value.substr(0, semicolon)));
  if (media.type.empty()) return std::nullopt;
  std::string_view rest =
      semicolon == std::string_view::npos ? std::string_view() : value.substr(semicolon + 1);
  while (true) {
    rest = text::TrimLeft(rest);
    if (rest.empty()) break;
    std::size_t i = 0;
    while (i < rest.size() && IsTokenChar(rest[i])) ++i;
    // An empty name, as in "a;;b=c", is malformed. A single trailing ';' is accepted, because the
    // loop ends before it gets here.
    if (i == 0) return std::nullopt;
    std::string name = text::ToLower(rest.substr(0, i));
    rest = text::TrimLeft(rest.substr(i));
    if (!rest.starts_with('=')) return std::nullopt;
    rest = text::TrimLeft(rest.substr(1));
    std::string param_value;
    if (rest.starts_with('"')) {
      std::size_t j = 1;
      bool closed = false;
      for (; j < rest.size(); ++j) {
        // Only \" and \\ are escapes: browsers send Windows paths with
        // bare backslashes, which must survive for the base name to be found.
        if (rest[j] == '\\' && j + 1 < rest.size() && (rest[j + 1] == '"' || rest[j + 1] == '\\')) {
          // Skips the backslash and keeps the character after it, so an escaped quote doesn't end
          // the value.
          param_value.push_back(rest[++j]);
        } else if (rest[j] == '"') {
          closed = true;
          break;
        } else {
          param_value.push_back(rest[j]);
        }
      }
      if (!closed) return std::nullopt;
      // j is at the closing quote, so the rest starts one past it.
      rest = rest.substr(j + 1);
    } else {
      std::size_t j = 0;
      while (j < rest.size() && IsTokenChar(rest[j])) ++j;
      if (j == 0) return std::nullopt;
      param_value = std::string(rest.substr(0, j));
      rest = rest.substr(j);
    }
    for (const auto& existing : media.params) {
      // Refused, so that nobody has to choose between two boundaries or two file names.
      if (existing.first == name) return std::nullopt;  // a parameter given twice
    }
    media.params.emplace_back(std::move(name), std::move(param_value));
    rest = text::TrimLeft(rest);
    if (rest.empty()) break;
    if (!rest.starts_with(';')) return std::nullopt;
    rest = rest.substr(1);
  }
  return media;
}

// RFC 5987 "charset'language'percent-encoded" as in filename*=UTF-8''...
std::optional<std::string> DecodeExtendedValue(std::string_view value) {
  // For "UTF-8''a%20b" the quotes are at 5 and 6, and the text from 7 on decodes to "a b". The
  // language between the quotes is ignored, and a '+' stays a '+'.
  const std::size_t first = value.find('\'');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = value.find('\'', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string charset = text::ToLower(value.substr(0, first));
  if (charset != "utf-8" && charset != "us-ascii") return std::nullopt;
  return PercentDecode(value.substr(second + 1), false);
}

bool IsLinearSpace(char c) { return c == ' ' || c == '\t'; }

// Stands for "no position"; comparisons with it are exact, so it must be tested before doing
// arithmetic on a result.
constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
// A part's header block larger than this is refused rather than read.
constexpr std::uint64_t kMaxPartHeaderBytes = std::uint64_t{64} << 10;
// The forms we take have a few parts; a body of more, or of more header
// bytes in all, is refused before it can cost more than a few pages.
constexpr std::size_t kMaxParts = 256;
constexpr std::uint64_t kMaxHeaderBytesInAll = std::uint64_t{64} << 10;

// A body held in memory, as the parser reads it.
class MemoryText {
 public:
  // Holds only a view, so the body must outlive this object.
  explicit MemoryText(std::string_view body) : body_(body) {}
  std::uint64_t size() const { return body_.size(); }
  std::uint64_t Find(std::string_view needle, std::uint64_t from) const {
    if (from > body_.size()) return kNone;
    const std::size_t found = body_.find(needle, static_cast<std::size_t>(from));
    return found == std::string_view::npos ? kNone : found;
  }
  // Up to `length` bytes at `at`; fewer at the end.
  std::string_view View(std::uint64_t at, std::uint64_t length) const {
    // substr throws when it starts past the end; returning an empty view lets the parser probe
    // beyond the body and simply find no match.
    if (at >= body_.size()) return {};
    return body_.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(length));
  }

 private:
  std::string_view body_;
};

// A stored body, read a window at a time. A view stays valid until the next
// call.
class FileText {
 public:
  explicit FileText(const SpooledBody& body) : body_(body) {}
  std::uint64_t size() const { return body_.size(); }
  // Searches window by window. Successive windows overlap by one byte less than the needle, so a
  // match across the edge is still found: a 262144-byte window and a 10-byte needle advance by
  // 262135, leaving 9 bytes to be seen again.
  std::uint64_t Find(std::string_view needle, std::uint64_t from) const {
    while (from <= size() && size() - from >= needle.size()) {
      const std::string_view window = Window(from, needle.size());
      // The loop condition guarantees that enough bytes remain, so a short window can only come
      // from a read error. The caller learns this from failed(), as kNone alone looks like "not
      // found".
      if (window.size() < needle.size()) return kNone;  // a failed read
      const std::size_t found = window.find(needle);
      if (found != std::string_view::npos) return from + found;
      from += window.size() - needle.size() + 1;
    }
    return kNone;
  }
  std::string_view View(std::uint64_t at, std::uint64_t length) const {
    // The window usually reaches well past the request, so it is cut to the length asked for.
    return Window(at, length).substr(0, static_cast<std::size_t>(length));
  }
  bool failed() const { return failed_; }

 private:
  static constexpr std::uint64_t kWindow = std::uint64_t{256} << 10;

  // The bytes from `at` to the end of the window, at least `wanted` of them
  // unless the body ends first.
  std::string_view Window(std::uint64_t at, std::uint64_t wanted) const {
    if (at >= size()) return {};
    const std::uint64_t end = window_at_ + window_.size();
    // The loaded window serves if it holds enough bytes from this position, or if it already
    // reaches the end of the body and there are no more to load.
    const bool covered = at >= window_at_ && at < end && (end - at >= wanted || end == size());
    if (!covered) {
      // Never reads past the body, and grows beyond kWindow when one view needs more than that.
      const std::uint64_t length = std::min(size() - at, std::max(kWindow, wanted));
      window_.resize(static_cast<std::size_t>(length));
      window_at_ = at;
      auto read = body_.ReadAt(at, window_.data(), window_.size());
      if (!read || *read != window_.size()) {
        // The flag is never reset, and the emptied window keeps later calls from returning bytes
        // that were not fully read.
        failed_ = true;
        window_.clear();
        return {};
      }
    }
    return std::string_view(window_).substr(static_cast<std::size_t>(at - window_at_));
  }

  const SpooledBody& body_;
  mutable std::string window_;
  mutable std::uint64_t window_at_ = 0;
  mutable bool failed_ = false;
};

// After a delimiter at `at`: the closing "--", or optional blanks and the
// line break `newline`. Returns the position after it, or kNone when the text
// there is no boundary line after all.
struct AfterDelimiter {
  bool closing = false;
  std::uint64_t next = kNone;
};

template <class Text>
AfterDelimiter ReadAfterDelimiter(const Text& body, std::uint64_t at, std::string_view newline) {
  // The closing dashes must follow the delimiter directly, with no blanks between. Whatever comes
  // after them is not looked at.
  if (body.View(at, 2) == "--") return {true, at + 2};
  std::uint64_t i = at;
  while (i < body.size() && IsLinearSpace(body.View(i, 1)[0])) ++i;
  // With boundary "ab", a data line starting "--abc" reaches this test at 'c', which is no line
  // break, so it isn't taken for a boundary.
  if (body.View(i, newline.size()) == newline) return {false, i + newline.size()};
  return {};
}

Result<std::string> BoundaryOf(std::string_view content_type) {
  const std::optional<MediaType> media = ParseMediaType(content_type);
  if (!media || media->type != "multipart/form-data") {
    return Fail("request Content-Type isn't multipart/form-data", ErrorCode::kInvalid);
  }
  const std::string* boundary = media->Param("boundary");
  // 70 characters is the longest boundary MIME allows.
  if (boundary == nullptr || boundary->empty() || boundary->size() > 70) {
    return Fail("no multipart boundary param in Content-Type", ErrorCode::kInvalid);
  }
  // The value keeps its letter case, unlike the parameter name, because the body is compared with
  // it byte by byte.
  return *boundary;
}

// One part's header block (without its closing empty line) into `part`.
Result<> ReadPartHeaders(std::string_view headers, std::string_view newline, MultipartPart& part) {
  // Takes one line off the front each time round. Headers other than the two below are ignored,
  // but they still need a name and a colon.
  while (!headers.empty()) {
    const std::size_t end = headers.find(newline);
    std::string_view line = headers.substr(0, end);
    headers = end == std::string_view::npos ? std::string_view() : headers.substr(end + newline.size());
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      return Fail("malformed multipart part header", ErrorCode::kInvalid);
    }
    const std::string_view name = text::Trim(line.substr(0, colon));
    const std::string_view value = text::Trim(line.substr(colon + 1));
    if (text::EqualFold(name, "Content-Disposition")) {
      const std::optional<MediaType> disposition = ParseMediaType(value);
      if (!disposition) return Fail("malformed multipart Content-Disposition", ErrorCode::kInvalid);
      if (const std::string* field = disposition->Param("name")) part.field_name = *field;
      if (const std::string* file = disposition->Param("filename")) part.file_name = *file;
      // Looked at after the plain filename, so it wins in whatever order the two were sent. If it
      // can't be decoded, the plain name stays.
      if (const std::string* extended = disposition->Param("filename*")) {
        if (auto decoded = DecodeExtendedValue(*extended)) part.file_name = std::move(*decoded);
      }
    } else if (text::EqualFold(name, "Content-Type")) {
      part.content_type = std::string(value);
    }
  }
  return {};
}

template <class Text>
Result<std::vector<MultipartPart>> ParseParts(std::string_view boundary, const Text& body,
                                              std::string_view keep_field) {
  const std::string delimiter = "--" + std::string(boundary);

  // The first delimiter line decides whether lines end in CRLF or a bare LF.
  std::uint64_t position = kNone;
  std::string_view newline;
  // Tests only the starts of lines, so text before the first boundary line is skipped and a
  // delimiter in the middle of a line doesn't count.
  for (std::uint64_t line = 0; line <= body.size();) {
    if (body.View(line, delimiter.size()) == delimiter) {
      std::uint64_t i = line + delimiter.size();
      if (body.View(i, 2) == "--") {
        return std::vector<MultipartPart>{};  // a form without parts
      }
      while (i < body.size() && IsLinearSpace(body.View(i, 1)[0])) ++i;
      if (body.View(i, 2) == "\r\n") {
        newline = "\r\n";
        position = i + 2;
        break;
      }
      if (body.View(i, 1) == "\n") {
        newline = "\n";
        position = i + 1;
        break;
      }
    }
    const std::uint64_t end = body.Find("\n", line);
    if (end == kNone) break;
    line = end + 1;
  }
  if (position == kNone) return Fail("multipart body has no boundary", ErrorCode::kInvalid);

  // The line break before a delimiter belongs to the delimiter, not to the data, so it is part of
  // the search text.
  const std::string next_delimiter = std::string(newline) + delimiter;
  const std::string header_end = std::string(newline) + std::string(newline);
  std::vector<MultipartPart> parts;
  std::size_t part_count = 0;
  std::uint64_t header_bytes = 0;
  while (true) {
    // Counted before keep_field is applied, so parts that are not kept use up the limit too.
    if (++part_count > kMaxParts) {
      return Fail("multipart body has too many parts", ErrorCode::kInvalid);
    }
    MultipartPart part;
    // Part headers up to an empty line; a part may have none.
    std::uint64_t data_start;
    // An empty line right here means no headers. Searching for header_end instead would run on
    // into the part's data.
    if (body.View(position, newline.size()) == newline) {
      data_start = position + newline.size();
    } else {
      const std::uint64_t headers_end = body.Find(header_end, position);
      if (headers_end == kNone || headers_end - position > kMaxPartHeaderBytes) {
        return Fail("malformed multipart part header", ErrorCode::kInvalid);
      }
      header_bytes += headers_end - position;
      if (header_bytes > kMaxHeaderBytesInAll) {
        return Fail("multipart part headers are too large", ErrorCode::kInvalid);
      }
      // Copied, since a view from FileText lasts only until the next call.
      const std::string headers(body.View(position, headers_end - position));
      if (auto read = ReadPartHeaders(headers, newline, part); !read) {
        return std::unexpected(read.error());
      }
      data_start = headers_end + header_end.size();
    }

    // The data runs up to the next line that holds a delimiter.
    std::uint64_t search = data_start;
    while (true) {
      const std::uint64_t found = body.Find(next_delimiter, search);
      if (found == kNone) return Fail("multipart body has no closing boundary", ErrorCode::kInvalid);
      const AfterDelimiter after = ReadAfterDelimiter(body, found + next_delimiter.size(), newline);
      if (after.next == kNone) {
        // Goes on one byte further, not past the whole match, so a real delimiter that starts soon
        // after is not missed.
        search = found + 1;  // the delimiter text is part of the data here
        continue;
      }
      part.offset = data_start;
      // found is at the line break before the delimiter: data from 100 with a match at 105 has 5
      // bytes. A match at data_start itself gives an empty part.
      part.size = found - data_start;
      // The filter comes last, so a malformed part fails the whole parse even when its field isn't
      // wanted.
      if (keep_field.empty() || part.field_name == keep_field) parts.push_back(std::move(part));
      if (after.closing) return parts;
      position = after.next;
      break;
    }
  }
}

}  // namespace

Result<std::vector<MultipartPart>> ParseMultipart(std::string_view content_type,
                                                  std::string_view body,
                                                  std::string_view keep_field) {
  auto boundary = BoundaryOf(content_type);
  if (!boundary) return std::unexpected(boundary.error());
  // The temporary text may go after this call, because the parts hold offsets and not views into
  // it.
  auto parts = ParseParts(*boundary, MemoryText(body), keep_field);
  if (!parts) return parts;
  for (MultipartPart& part : *parts) {
    // These views point into the caller's body, which must outlive the parts.
    part.data = body.substr(static_cast<std::size_t>(part.offset), static_cast<std::size_t>(part.size));
  }
  return parts;
}

Result<std::vector<MultipartPart>> ParseMultipart(std::string_view content_type,
                                                  const SpooledBody& body,
                                                  std::string_view keep_field) {
  auto boundary = BoundaryOf(content_type);
  if (!boundary) return std::unexpected(boundary.error());
  const FileText text(body);
  auto parts = ParseParts(*boundary, text, keep_field);
  // Tested before the parse result is used: a failed read looks like missing text to the parser,
  // which would then blame the client's body.
  if (text.failed()) return Fail("failed to read the stored request body");
  return parts;
}

Result<std::vector<MultipartPart>> ParseMultipart(const Request& request,
                                                  std::string_view keep_field) {
  if (request.spooled_body) {
    return ParseMultipart(request.Header("Content-Type"), *request.spooled_body, keep_field);
  }
  return ParseMultipart(request.Header("Content-Type"), request.body, keep_field);
}

// next_ and end_ are positions in the whole body, not in the part, so the part must come from
// parsing this same request.
PartReader::PartReader(const Request& request, const MultipartPart& part)
    : body_(request.spooled_body), memory_(request.body), next_(part.offset),
      end_(part.offset + part.size) {}

Result<std::size_t> PartReader::Read(char* buffer, std::size_t capacity) {
  // Shrinks to 0 once the part is used up, which is how a caller sees the end; a capacity of 0
  // gives the same answer.
  const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(capacity, end_ - next_));
  if (count == 0) return std::size_t{0};
  if (body_) {
    auto read = body_->ReadAt(next_, buffer, count);
    if (!read) return read;
    // ReadAt returns fewer bytes only at the end of the body, so a short count means that the part
    // reaches beyond it.
    if (*read != count) return Fail("the stored request body ends early");
  } else {
    if (end_ > memory_.size()) return Fail("the part lies outside the request body");
    std::memcpy(buffer, memory_.data() + next_, count);
  }
  // Moves on only after a full read; a failed call leaves the position where it was.
  next_ += count;
  return count;
}

// Passes over plain fields of the same name, which have no file name. The result points into
// parts, so it is valid only while that vector is unchanged; null when there is no match.
const MultipartPart* FindFilePart(const std::vector<MultipartPart>& parts,
                                  std::string_view field_name) {
  for (const MultipartPart& part : parts) {
    if (part.field_name == field_name && !part.file_name.empty()) return &part;
  }
  return nullptr;
}

// Cuts at the last separator of either kind, whichever system the client runs: "C:\tmp\a.txt"
// gives "a.txt". A name ending in a separator gives an empty one, which the caller must expect.
std::string_view FileBaseName(std::string_view file_name) {
  const std::size_t separator = file_name.find_last_of("/\\");
  if (separator == std::string_view::npos) return file_name;
  return file_name.substr(separator + 1);
}

}  // namespace velmora::http
