#include "internal/http/multipart.h"

#include <optional>
#include <utility>

#include "internal/text/format.h"

namespace velmora::http {
namespace {

struct MediaType {
  std::string type;  // lower case
  std::vector<std::pair<std::string, std::string>> params;  // names in lower case

  const std::string* Param(std::string_view name) const {
    for (const auto& [key, value] : params) {
      if (key == name) return &value;
    }
    return nullptr;
  }
};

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
          param_value.push_back(rest[++j]);
        } else if (rest[j] == '"') {
          closed = true;
          break;
        } else {
          param_value.push_back(rest[j]);
        }
      }
      if (!closed) return std::nullopt;
      rest = rest.substr(j + 1);
    } else {
      std::size_t j = 0;
      while (j < rest.size() && IsTokenChar(rest[j])) ++j;
      if (j == 0) return std::nullopt;
      param_value = std::string(rest.substr(0, j));
      rest = rest.substr(j);
    }
    for (const auto& existing : media.params) {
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
  const std::size_t first = value.find('\'');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = value.find('\'', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const std::string charset = text::ToLower(value.substr(0, first));
  if (charset != "utf-8" && charset != "us-ascii") return std::nullopt;
  return PercentDecode(value.substr(second + 1), false);
}

bool IsLinearSpace(char c) { return c == ' ' || c == '\t'; }

// After a delimiter at `at`: the closing "--", or optional blanks and the
// line break `newline`. Returns the position after it, or npos when the text
// there is no boundary line after all.
struct AfterDelimiter {
  bool closing = false;
  std::size_t next = std::string_view::npos;
};

AfterDelimiter ReadAfterDelimiter(std::string_view body, std::size_t at, std::string_view newline) {
  if (body.substr(at, 2) == "--") return {true, at + 2};
  std::size_t i = at;
  while (i < body.size() && IsLinearSpace(body[i])) ++i;
  if (body.substr(i, newline.size()) == newline) return {false, i + newline.size()};
  return {};
}

}  // namespace

Result<std::vector<MultipartPart>> ParseMultipart(std::string_view content_type,
                                                  std::string_view body) {
  const std::optional<MediaType> media = ParseMediaType(content_type);
  if (!media || media->type != "multipart/form-data") {
    return Fail("request Content-Type isn't multipart/form-data", ErrorCode::kInvalid);
  }
  const std::string* boundary = media->Param("boundary");
  if (boundary == nullptr || boundary->empty() || boundary->size() > 70) {
    return Fail("no multipart boundary param in Content-Type", ErrorCode::kInvalid);
  }
  const std::string delimiter = "--" + *boundary;

  // The first delimiter line decides whether lines end in CRLF or a bare LF.
  std::size_t position = std::string_view::npos;
  std::string_view newline;
  for (std::size_t line = 0; line <= body.size();) {
    if (body.substr(line, delimiter.size()) == delimiter) {
      std::size_t i = line + delimiter.size();
      if (body.substr(i, 2) == "--") {
        return std::vector<MultipartPart>{};  // a form without parts
      }
      while (i < body.size() && IsLinearSpace(body[i])) ++i;
      if (body.substr(i, 2) == "\r\n") {
        newline = "\r\n";
        position = i + 2;
        break;
      }
      if (body.substr(i, 1) == "\n") {
        newline = "\n";
        position = i + 1;
        break;
      }
    }
    const std::size_t end = body.find('\n', line);
    if (end == std::string_view::npos) break;
    line = end + 1;
  }
  if (position == std::string_view::npos) {
    return Fail("multipart body has no boundary", ErrorCode::kInvalid);
  }

  const std::string next_delimiter = std::string(newline) + delimiter;
  const std::string header_end = std::string(newline) + std::string(newline);
  std::vector<MultipartPart> parts;
  while (true) {
    MultipartPart part;
    // Part headers up to an empty line; a part may have none.
    std::size_t data_start;
    if (body.substr(position, newline.size()) == newline) {
      data_start = position + newline.size();
    } else {
      const std::size_t headers_end = body.find(header_end, position);
      if (headers_end == std::string_view::npos) {
        return Fail("malformed multipart part header", ErrorCode::kInvalid);
      }
      std::string_view headers = body.substr(position, headers_end - position);
      data_start = headers_end + header_end.size();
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
          if (const std::string* extended = disposition->Param("filename*")) {
            if (auto decoded = DecodeExtendedValue(*extended)) part.file_name = std::move(*decoded);
          }
        } else if (text::EqualFold(name, "Content-Type")) {
          part.content_type = std::string(value);
        }
      }
    }

    // The data runs up to the next line that holds a delimiter.
    std::size_t search = data_start;
    while (true) {
      const std::size_t found = body.find(next_delimiter, search);
      if (found == std::string_view::npos) {
        return Fail("multipart body has no closing boundary", ErrorCode::kInvalid);
      }
      const AfterDelimiter after = ReadAfterDelimiter(body, found + next_delimiter.size(), newline);
      if (after.next == std::string_view::npos) {
        search = found + 1;  // the delimiter text is part of the data here
        continue;
      }
      part.data = body.substr(data_start, found - data_start);
      parts.push_back(std::move(part));
      if (after.closing) return parts;
      position = after.next;
      break;
    }
  }
}

Result<std::vector<MultipartPart>> ParseMultipart(const Request& request) {
  return ParseMultipart(request.Header("Content-Type"), request.body);
}

const MultipartPart* FindFilePart(const std::vector<MultipartPart>& parts,
                                  std::string_view field_name) {
  for (const MultipartPart& part : parts) {
    if (part.field_name == field_name && !part.file_name.empty()) return &part;
  }
  return nullptr;
}

std::string_view FileBaseName(std::string_view file_name) {
  const std::size_t separator = file_name.find_last_of("/\\");
  if (separator == std::string_view::npos) return file_name;
  return file_name.substr(separator + 1);
}

}  // namespace velmora::http
