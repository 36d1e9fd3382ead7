// Reading multipart/form-data request bodies (avatar and FPGA uploads).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/http/message.h"

namespace velmora::http {

struct MultipartPart {
  std::string field_name;    // the "name" of its Content-Disposition
  std::string file_name;     // the "filename" as the client sent it; empty for a plain field
  std::string content_type;  // empty when the part has none
  std::uint64_t offset = 0;  // where its data starts in the body
  std::uint64_t size = 0;    // the length of its data
  std::string_view data;     // the data, in a body parsed in memory; empty for a stored body
};

// Splits `body` by the boundary of `content_type` (a "multipart/form-data"
// Content-Type value). Fails on another content type, a missing boundary, a
// malformed part header (or one over 64 KiB), more than 256 parts, over
// 64 KiB of part headers in all, or a body without its closing boundary.
// With `keep_field`, only the parts of that field are kept (all are still
// read and checked). The parts' data refer to `body`, which must outlive them.
Result<std::vector<MultipartPart>> ParseMultipart(std::string_view content_type,
                                                  std::string_view body,
                                                  std::string_view keep_field = {});
// The same for a stored body, read piece by piece; the parts carry only
// where their data lies.
Result<std::vector<MultipartPart>> ParseMultipart(std::string_view content_type,
                                                  const SpooledBody& body,
                                                  std::string_view keep_field = {});
// The same for a request's own Content-Type and body, stored or in memory.
Result<std::vector<MultipartPart>> ParseMultipart(const Request& request,
                                                  std::string_view keep_field = {});

// Reads one part's data, in pieces, out of the request it was parsed from.
// The request must outlive the reader.
class PartReader {
 public:
  PartReader(const Request& request, const MultipartPart& part);
  // Up to `capacity` bytes; 0 at the end of the part.
  Result<std::size_t> Read(char* buffer, std::size_t capacity);

 private:
  std::shared_ptr<const SpooledBody> body_;
  std::string_view memory_;
  std::uint64_t next_;
  std::uint64_t end_;
};

// The first part of that field that carries a file name; nullptr when none.
const MultipartPart* FindFilePart(const std::vector<MultipartPart>& parts,
                                  std::string_view field_name);

// The last path element of a client's file name; both "/" and "\" separate.
std::string_view FileBaseName(std::string_view file_name);

}  // namespace velmora::http
