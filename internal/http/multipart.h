// Reading multipart/form-data request bodies (avatar and FPGA uploads).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/http/message.h"
#include "internal/platform/result.h"

namespace velmora::http {

struct MultipartPart {
  std::string field_name;    // the "name" of its Content-Disposition
  std::string file_name;     // the "filename" as the client sent it; empty for a plain field
  std::string content_type;  // empty when the part has none
  std::string_view data;     // points into the body that was parsed
};

// Splits `body` by the boundary of `content_type` (a "multipart/form-data"
// Content-Type value). Fails on another content type, a missing boundary, a
// malformed part header or a body without its closing boundary. The parts'
// data refer to `body`, which must outlive them.
Result<std::vector<MultipartPart>> ParseMultipart(std::string_view content_type,
                                                  std::string_view body);
// The same for a request's own Content-Type and body.
Result<std::vector<MultipartPart>> ParseMultipart(const Request& request);

// The first part of that field that carries a file name; nullptr when none.
const MultipartPart* FindFilePart(const std::vector<MultipartPart>& parts,
                                  std::string_view field_name);

// The last path element of a client's file name; both "/" and "\" separate.
std::string_view FileBaseName(std::string_view file_name);

}  // namespace velmora::http
