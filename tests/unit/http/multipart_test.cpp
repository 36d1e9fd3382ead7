/*
 * Tests ParseMultipart on bodies held in memory and on bodies spooled to a file, and requires both
 * to accept, refuse and split the same input alike. The parser takes the boundary from the content
 * type and yields parts, which FindFilePart searches by field name. Parts of an in-memory body
 * carry their data, while those of a stored body carry only offset and size and are read through
 * PartReader. Limits on part count and header bytes are tested at both sources as well.
 */
#include "internal/http/multipart.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "internal/http/body_spool.h"
#include "tests/support/temp_dir.h"

namespace velmora::http {
namespace {

constexpr std::string_view kType = "multipart/form-data; boundary=XyZ";

TEST(MultipartTest, ParsesFieldsAndFiles) {
  const std::string body =
      "preamble to ignore\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"note\"\r\n"
      "\r\n"
      "hello\r\n"
      "--XyZ\r\n"
      "content-disposition: form-data; name=\"avatar\"; filename=\"C:\\\\photos\\\\me.png\"\r\n"
      "Content-Type: image/png\r\n"
      "\r\n"
      "PNG\r\nDATA\r\n"
      "--XyZ--\r\n"
      "epilogue";
  // The text before the first delimiter and after the closing one is dropped. The line break in
  // front of a delimiter belongs to the delimiter, so the file's data keeps its inner CRLF but not
  // the last one. The doubled backslashes in the quoted file name come out single.
  const auto parts = ParseMultipart(kType, body);
  ASSERT_TRUE(parts.has_value()) << parts.error().message;
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[0].field_name, "note");
  EXPECT_EQ((*parts)[0].file_name, "");
  EXPECT_EQ((*parts)[0].content_type, "");
  EXPECT_EQ((*parts)[0].data, "hello");
  EXPECT_EQ((*parts)[1].field_name, "avatar");
  EXPECT_EQ((*parts)[1].file_name, "C:\\photos\\me.png");
  EXPECT_EQ((*parts)[1].content_type, "image/png");
  EXPECT_EQ((*parts)[1].data, "PNG\r\nDATA");

  const MultipartPart* file = FindFilePart(*parts, "avatar");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(FileBaseName(file->file_name), "me.png");
  EXPECT_EQ(FindFilePart(*parts, "note"), nullptr);  // a plain field is no file
  EXPECT_EQ(FindFilePart(*parts, "file"), nullptr);
}

TEST(MultipartTest, KeepsBareBackslashesOfWindowsPaths) {
  const std::string body =
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"avatar\"; filename=\"C:\\Users\\a\\me.jpg\"\r\n"
      "\r\n"
      "x\r\n"
      "--XyZ--\r\n";
  // Here the body holds single backslashes, each before an ordinary letter. They must survive as
  // they are, or the separators that FileBaseName splits on would be lost.
  const auto parts = ParseMultipart(kType, body);
  ASSERT_TRUE(parts.has_value()) << parts.error().message;
  ASSERT_EQ(parts->size(), 1u);
  EXPECT_EQ((*parts)[0].file_name, "C:\\Users\\a\\me.jpg");
  EXPECT_EQ(FileBaseName((*parts)[0].file_name), "me.jpg");
}

TEST(MultipartTest, KeepsBinaryDataWithNulsAndBoundaryLookalikes) {
  // The length of 20 is given because the text starts with a NUL, where a plain C string would
  // end. After "--XyZ" comes "a" in one line and "-x" in the other, neither a line end nor "--",
  // so both lines are data.
  std::string data("\0\x01\xff\r\n--XyZa\r\n--XyZ-x", 20);
  data += std::string(1, '\0');
  const std::string body = "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"fw.bin\"\r\n\r\n" +
                           data + "\r\n--XyZ--";
  const auto parts = ParseMultipart(kType, body);
  ASSERT_TRUE(parts.has_value()) << parts.error().message;
  ASSERT_EQ(parts->size(), 1u);
  EXPECT_EQ((*parts)[0].data, data);
  EXPECT_EQ((*parts)[0].file_name, "fw.bin");
}

TEST(MultipartTest, BoundaryParameterForms) {
  const struct {
    const char* content_type;
    const char* boundary;
  } kCases[] = {
      {"multipart/form-data; boundary=abc", "abc"},
      {"Multipart/Form-Data; BOUNDARY=\"a b:c\"", "a b:c"},
      {"multipart/form-data;boundary=\"q\\\"x\"; charset=utf-8", "q\"x"},
      {"multipart/form-data; charset=utf-8; boundary=----WebKitFormBoundary7MA4YWxkTrZu0gW",
       "----WebKitFormBoundary7MA4YWxkTrZu0gW"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.content_type);
    // The body uses the boundary with quotes and escapes already removed, so parsing works only if
    // the parameter was decoded to exactly that. In the last case the delimiter line starts with
    // six dashes, two of the delimiter and four of the boundary itself.
    const std::string body = std::string("--") + c.boundary +
                             "\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nv\r\n--" +
                             c.boundary + "--\r\n";
    const auto parts = ParseMultipart(c.content_type, body);
    ASSERT_TRUE(parts.has_value()) << parts.error().message;
    ASSERT_EQ(parts->size(), 1u);
    EXPECT_EQ((*parts)[0].data, "v");
  }
}

TEST(MultipartTest, BareLineFeedsAndExtendedFileNames) {
  const std::string body =
      "--XyZ  \n"
      "Content-Disposition: form-data; name=\"file\"; filename=\"plain.txt\"; "
      "filename*=UTF-8''%E4%B8%AD.txt\n"
      "\n"
      "abc\n"
      "--XyZ--";
  const auto parts = ParseMultipart(kType, body);
  ASSERT_TRUE(parts.has_value()) << parts.error().message;
  ASSERT_EQ(parts->size(), 1u);
  // The extended filename* wins over the plain filename, and its percent escapes decode to three
  // UTF-8 bytes. The spaces after the first delimiter are tolerated.
  EXPECT_EQ((*parts)[0].file_name, "\xE4\xB8\xAD.txt");
  EXPECT_EQ((*parts)[0].data, "abc");
}

TEST(MultipartTest, RefusesMalformedBodies) {
  const struct {
    const char* name;
    std::string_view content_type;
    std::string body;
  } kCases[] = {
      {"not multipart", "application/json", "{}"},
      {"no boundary", "multipart/form-data", "--XyZ\r\n\r\nx\r\n--XyZ--"},
      {"empty boundary", "multipart/form-data; boundary=\"\"", "--\r\n\r\nx\r\n----"},
      {"unterminated quote", "multipart/form-data; boundary=\"XyZ", "--XyZ--"},
      {"no boundary line", kType, "just text"},
      {"missing closing boundary", kType,
       "--XyZ\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\ndata"},
      {"closing boundary of another", kType,
       "--XyZ\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\ndata\r\n--Other--"},
      {"part headers never end", kType, "--XyZ\r\nContent-Disposition: form-data; name=\"f\""},
      {"header without colon", kType, "--XyZ\r\nbroken header\r\n\r\nx\r\n--XyZ--"},
      {"malformed disposition", kType,
       "--XyZ\r\nContent-Disposition: form-data; name=\"f\r\n\r\nx\r\n--XyZ--"},
  };
  // The body of the "empty boundary" case would fit a delimiter of just "--", so its refusal has
  // to come from the empty parameter and not from the body.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(ParseMultipart(c.content_type, c.body).has_value());
  }
}

TEST(MultipartTest, ReadsTheRequestsOwnContentType) {
  Request request;
  request.headers.emplace_back("content-type", std::string(kType));
  request.body = "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a\"\r\n\r\n1\r\n--XyZ--";
  // This overload takes both the type and the body from the request, and finds the header whatever
  // its case.
  const auto parts = ParseMultipart(request);
  ASSERT_TRUE(parts.has_value());
  ASSERT_NE(FindFilePart(*parts, "file"), nullptr);
  EXPECT_EQ(FindFilePart(*parts, "file")->data, "1");

  Request json;
  json.headers.emplace_back("Content-Type", "application/json");
  json.body = "{}";
  EXPECT_FALSE(ParseMultipart(json).has_value());
}

// A request whose body was stored on its way in, as upload routes get it.
Request StoredRequest(const std::filesystem::path& dir, std::string_view content_type,
                      std::string_view body) {
  // The spools go away at the return, but a body that was taken belongs to the request and stays
  // readable. If any step fails, spooled_body is left unset and the request has no body at all.
  BodySpools spools(dir, std::chrono::minutes(1));
  const std::uint64_t id = spools.Open();
  Request request;
  request.headers.emplace_back("Content-Type", std::string(content_type));
  if (id != 0 && spools.Append(id, body)) {
    if (auto stored = spools.Take(id)) request.spooled_body = std::move(*stored);
  }
  return request;
}

std::string ReadPart(const Request& request, const MultipartPart& part) {
  // Reads until a call gives 0 bytes, which marks the end of the part. A failure is returned as
  // text, so the caller's comparison fails and shows the message.
  PartReader reader(request, part);
  std::string out;
  char buffer[4096];
  while (true) {
    auto got = reader.Read(buffer, sizeof buffer);
    if (!got) return "<failed: " + got.error().message + ">";
    if (*got == 0) return out;
    out.append(buffer, *got);
  }
}

TEST(MultipartTest, AStoredBodyParsesAsTheSameBodyInMemory) {
  test::TempDir dir;
  const std::string part_head =
      "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"fw.bin\"\r\n\r\n";
  // Lines that look like a delimiter but are not one, and the real one,
  // across the 256 KiB pieces a stored body is read in.
  std::string big = part_head;
  // With the fill ending 5 bytes short of 256 KiB, the lookalike is cut into "\r\n--X" and "yZa".
  // The real delimiter further on starts 3 bytes short of 512 KiB and is cut into "\r\n-" and
  // "-XyZ". A parser that searched each piece alone would miss the second one.
  big.resize((std::size_t{256} << 10) - 5, 'a');
  big += "\r\n--XyZa";
  big.resize((std::size_t{512} << 10) - 3, 'b');
  big += "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhi\r\n--XyZ--";
  const struct {
    const char* name;
    std::string body;
    std::size_t parts;
  } kCases[] = {
      {"fields and files",
       "preamble\r\n--XyZ\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhello\r\n" +
           part_head + "PNG\r\nDATA\r\n--XyZ--\r\nepilogue",
       2},
      {"bare line feeds", "--XyZ\nContent-Disposition: form-data; name=\"f\"\n\nv\n--XyZ--", 1},
      {"no parts", "--XyZ--", 0},
      {"over several pieces", big, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Request memory;
    memory.headers.emplace_back("Content-Type", std::string(kType));
    memory.body = c.body;
    const Request stored = StoredRequest(dir.path(), kType, c.body);
    ASSERT_TRUE(stored.spooled_body);
    const auto in_memory = ParseMultipart(memory);
    const auto from_file = ParseMultipart(stored);
    ASSERT_TRUE(in_memory.has_value()) << in_memory.error().message;
    ASSERT_TRUE(from_file.has_value()) << from_file.error().message;
    // The counts are asserted before the loop indexes both lists.
    ASSERT_EQ(in_memory->size(), c.parts);
    ASSERT_EQ(from_file->size(), c.parts);
    for (std::size_t i = 0; i < c.parts; ++i) {
      const MultipartPart& a = (*in_memory)[i];
      const MultipartPart& b = (*from_file)[i];
      EXPECT_EQ(a.field_name, b.field_name);
      EXPECT_EQ(a.file_name, b.file_name);
      EXPECT_EQ(a.offset, b.offset);
      EXPECT_EQ(a.size, b.size);
      EXPECT_TRUE(b.data.empty());  // a stored body is read through PartReader
      const std::string data = ReadPart(stored, b);
      // Compared as a plain bool, so a mismatch prints 40 characters and not several hundred KiB.
      EXPECT_TRUE(data == a.data) << data.substr(0, 40);
      // PartReader serves in-memory bodies as well, so callers need not know where the body lies.
      EXPECT_TRUE(ReadPart(memory, a) == a.data);
    }
  }
}

TEST(MultipartTest, AStoredBodyIsRefusedWhereTheSameBodyInMemoryIs) {
  test::TempDir dir;
  // A single header of 70 KiB is too long from either source, though the form is otherwise well
  // made.
  const std::string huge_header = "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; x=\"" +
                                  std::string(std::size_t{70} << 10, 'h') + "\"\r\n\r\nx\r\n--XyZ--";
  for (const std::string& body :
       {std::string("just text"), std::string("--XyZ\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\ndata"),
        std::string("--XyZ\r\nbroken header\r\n\r\nx\r\n--XyZ--"), huge_header}) {
    SCOPED_TRACE(body.substr(0, 40));
    EXPECT_FALSE(ParseMultipart(kType, body).has_value());
    EXPECT_FALSE(ParseMultipart(StoredRequest(dir.path(), kType, body)).has_value());
  }
}

// `count` parts, each of field "f<i>" and `header_padding` more header bytes.
std::string Parts(std::size_t count, std::size_t header_padding = 0) {
  std::string body;
  for (std::size_t i = 0; i < count; ++i) {
    // The padding is trailing spaces, which enlarge the header without changing the field name.
    body += "--XyZ\r\nContent-Disposition: form-data; name=\"f" + std::to_string(i) + "\"" +
            std::string(header_padding, ' ') + "\r\n\r\nx\r\n";
  }
  return body + "--XyZ--";
}

TEST(MultipartTest, BoundsThePartsAndTheirHeadersInAll) {
  test::TempDir dir;
  const struct {
    const char* name;
    std::string body;
    bool ok;
  } kCases[] = {
      {"256 parts", Parts(256), true},
      {"257 parts", Parts(257), false},
      {"257 empty parts", [] {
         std::string body;
         for (int i = 0; i < 257; ++i) body += "--XyZ\r\n\r\n\r\n";
         return body + "--XyZ--";
       }(), false},
      {"headers of 60 KiB in all", Parts(60, 1000), true},
      {"headers of 70 KiB in all, each small", Parts(70, 1000), false},
  };
  // With 1000 bytes of padding, each part has a header line of about 1042 bytes. Sixty parts make
  // some 62,500 bytes and pass, while seventy make some 72,900 and fail, though no single header
  // is large. The 257 empty parts have no header bytes at all, so only the limit on the number of
  // parts can refuse them.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseMultipart(kType, c.body).has_value(), c.ok);
    EXPECT_EQ(ParseMultipart(StoredRequest(dir.path(), kType, c.body)).has_value(), c.ok);
  }
}

TEST(MultipartTest, KeepsOnlyThePartsOfTheFieldAsked) {
  const std::string body = Parts(3) + "";
  const auto all = ParseMultipart(kType, body);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 3u);
  const auto kept = ParseMultipart(kType, body, "f1");
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_EQ((*kept)[0].field_name, "f1");
  EXPECT_EQ((*kept)[0].data, "x");
  // The others are still read: a broken body is refused whatever is kept.
  EXPECT_FALSE(ParseMultipart(kType, body.substr(0, body.size() - 7), "f1"));
}

TEST(MultipartTest, FileBaseNameSplitsOnBothSeparators) {
  const struct {
    const char* in;
    const char* out;
  } kCases[] = {
      {"me.png", "me.png"},
      {"dir/me.png", "me.png"},
      {"C:\\Users\\me\\me.png", "me.png"},
      {"a/b\\c.png", "c.png"},
      {"dir/", ""},
  };
  // The last separator of either kind decides, so a/b\c.png gives c.png. A name that ends in a
  // separator gives an empty result, which callers must expect.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(FileBaseName(c.in), c.out);
  }
}

}  // namespace
}  // namespace velmora::http
