#include "internal/http/server_adapter.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "internal/http/body_store.h"
#include "internal/text/format.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace velmora::http {
namespace {

using namespace std::chrono_literals;

sockaddr_in LoopbackAddress(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

bool ConnectToLoopback(int fd, std::uint16_t port) {
  const sockaddr_in address = LoopbackAddress(port);
  return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

std::uint16_t FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = LoopbackAddress(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

struct RawResponse {
  int status = 0;
  HeaderList headers;
  std::string body;

  std::string_view Header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (text::EqualFold(key, name)) return value;
    }
    return {};
  }
};

// A plain-socket HTTP/1.1 client on 127.0.0.1, reads bounded by a 10 s time-out.
class Connection {
 public:
  explicit Connection(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    timeval limit{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    connected_ = ConnectToLoopback(fd_, port);
  }
  ~Connection() { ::close(fd_); }

  bool connected() const { return connected_; }

  void Send(std::string_view data) {
    while (!data.empty()) {
      const ssize_t sent = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (sent <= 0) return;
      data.remove_prefix(static_cast<std::size_t>(sent));
    }
  }

  // Absent when the connection ended or timed out before a whole response.
  std::optional<RawResponse> Read(bool head_request = false) {
    std::size_t header_end;
    while ((header_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return std::nullopt;
    }
    RawResponse response;
    const std::string head = buffer_.substr(0, header_end);
    buffer_.erase(0, header_end + 4);
    const auto lines = text::Split(head, "\r\n");
    const auto status_words = text::Split(lines[0], " ");
    if (status_words.size() < 2) return std::nullopt;
    response.status = text::ParseInt(status_words[1]).value_or(0);
    for (std::size_t i = 1; i < lines.size(); ++i) {
      const std::size_t colon = lines[i].find(':');
      if (colon == std::string::npos) continue;
      response.headers.emplace_back(lines[i].substr(0, colon),
                                    std::string(text::Trim(lines[i].substr(colon + 1))));
    }
    if (head_request) return response;
    if (text::EqualFold(response.Header("Transfer-Encoding"), "chunked")) {
      if (!ReadChunked(response.body)) return std::nullopt;
      return response;
    }
    const auto length = text::ParseUint64(response.Header("Content-Length"));
    if (!length) return std::nullopt;
    while (buffer_.size() < *length) {
      if (!Fill()) return std::nullopt;
    }
    response.body = buffer_.substr(0, *length);
    buffer_.erase(0, *length);
    return response;
  }

  // Whether the server ended the connection (rather than the read time-out).
  bool EndedByServer() {
    char chunk[4096];
    while (true) {
      const ssize_t received = ::recv(fd_, chunk, sizeof chunk, 0);
      if (received == 0) return true;
      if (received < 0) return false;
      buffer_.append(chunk, static_cast<std::size_t>(received));
    }
  }

  // What came and was not read as a response.
  const std::string& Received() const { return buffer_; }

  std::optional<RawResponse> Get(std::string_view path, std::string_view extra_headers = "") {
    Send(text::Format("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n%s\r\n", path, extra_headers));
    return Read();
  }

 private:
  // The chunks of a chunked body up to the empty one (no trailers expected).
  bool ReadChunked(std::string& body) {
    while (true) {
      std::size_t line_end;
      while ((line_end = buffer_.find("\r\n")) == std::string::npos) {
        if (!Fill()) return false;
      }
      std::size_t size = 0;
      try {
        size = std::stoul(buffer_.substr(0, line_end), nullptr, 16);
      } catch (const std::exception&) {
        return false;
      }
      buffer_.erase(0, line_end + 2);
      while (buffer_.size() < size + 2) {
        if (!Fill()) return false;
      }
      if (buffer_.compare(size, 2, "\r\n") != 0) return false;
      body.append(buffer_, 0, size);
      buffer_.erase(0, size + 2);
      if (size == 0) return true;
    }
  }

  bool Fill() {
    char chunk[65536];
    const ssize_t received = ::recv(fd_, chunk, sizeof chunk, 0);
    if (received <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(received));
    return true;
  }

  int fd_;
  bool connected_ = false;
  std::string buffer_;
};

// Holds handlers until opened; counts the ones that have arrived.
class Gate {
 public:
  void Enter() {
    std::unique_lock lock(mu_);
    ++entered_;
    changed_.notify_all();
    changed_.wait_for(lock, 10s, [this] { return open_; });
    ++left_;
  }
  bool WaitEntered(int count) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 10s, [&] { return entered_ >= count; });
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    changed_.notify_all();
  }
  // Handlers that have gone on, the gate open or their 10 s wait over.
  int Released() {
    std::lock_guard lock(mu_);
    return left_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int entered_ = 0;
  int left_ = 0;
  bool open_ = false;
};

class ServerAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(temp_.path() / "data.bin", std::ios::binary) << "0123456789";
    router_.GET("/quick", [](const Request&) { return Text(200, "quick"); });
    router_.GET("/block", [this](const Request&) {
      gate_.Enter();
      return Text(200, "unblocked");
    });
    router_.GET("/boom", [](const Request&) -> Response { throw std::runtime_error("handler failed"); });
    router_.GET("/echo/:word", [](const Request& request) {
      return Text(200, request.path + "|" + std::string(request.PathParam("word")) + "|" +
                           request.raw_query + "|" + request.Query("q") + "|" +
                           request.client_address + "|" + std::string(request.Header("x-test")));
    });
    router_.POST("/upload", [this](const Request& request) {
      uploads_called_ = true;
      return Text(200, std::to_string(request.body.size()));
    });
    auto root = router_.Group("");
    // Upload bodies reach the handler stored in a file, never in memory.
    root.Uploads().POST("/big", [](const Request& request) {
      if (!request.spooled_body || !request.body.empty()) return Text(500, "held in memory");
      return Text(200, std::to_string(request.spooled_body->size()));
    });
    root.Uploads().POST("/stored", [](const Request& request) {
      if (!request.spooled_body) return Text(500, "held in memory");
      std::string content(request.spooled_body->size(), '\0');
      auto read = request.spooled_body->ReadAt(0, content.data(), content.size());
      if (!read || *read != content.size()) return Text(500, "unreadable");
      return Text(200, std::move(content));
    });
    root.DeviceIO().GET("/device", [this](const Request&) {
      gate_.Enter();
      return Text(200, "device answered");
    });
    router_.GET("/file", [this](const Request&) {
      Response response;
      response.SetHeader("Content-Type", "application/octet-stream");
      response.file = FileBody{(temp_.path() / "data.bin").string(), 2, 5};
      return response;
    });
    router_.GET("/vanished", [this](const Request&) {
      Response response;
      response.file = FileBody{(temp_.path() / "none.bin").string(), 0, 5};
      return response;
    });
    router_.HEAD("/file", [this](const Request&) {
      Response response;
      response.file = FileBody{(temp_.path() / "data.bin").string(), 0, 10};
      return response;
    });
    // A body of kPieces pieces written while it is sent; the writer's state
    // reports how far it got when it is dropped.
    const auto pieces = [this](const Request&) {
      struct Writer {
        explicit Writer(ServerAdapterTest& test) : test(test) {}
        ~Writer() {
          std::lock_guard lock(test.pieces_mu_);
          test.pieces_done_ = true;
          test.pieces_changed_.notify_all();
        }
        ServerAdapterTest& test;
        int written = 0;
      };
      auto writer = std::make_shared<Writer>(*this);
      return JsonPieces(200, [this, writer](std::string& piece) {
        piece = PieceText(writer->written++);
        std::lock_guard lock(pieces_mu_);
        pieces_written_ = writer->written;
        return writer->written < kPieces;
      });
    };
    router_.GET("/kept", [this](const Request&) {
      std::string body = kept_bodies_->Take();
      body.append(kKeptBodyBytes, 'k');
      Response response = Text(200, std::move(body));
      response.body_store = kept_bodies_;
      return response;
    });
    // A long body in pieces whose first piece comes from kept_bodies_; each
    // later piece reports the room it was given to write into.
    router_.GET("/kept-pieces", [this](const Request&) {
      std::string first = kept_bodies_->Take();
      first.append(kKeptPieceBytes, 'f');
      Response response = JsonPieces(200, [this, written = 0](std::string& piece) mutable {
        {
          std::lock_guard lock(pieces_mu_);
          piece_rooms_.push_back(piece.capacity());
        }
        piece.append(kKeptPieceBytes, static_cast<char>('a' + written));
        return ++written < 8;
      });
      response.body.insert(0, first);
      response.body_store = kept_bodies_;
      return response;
    });
    router_.GET("/pieces", pieces);
    router_.HEAD("/pieces", pieces);
    // Three pieces, then a failure of the writer.
    router_.GET("/pieces-fail", [](const Request&) {
      return JsonPieces(200, [written = 0](std::string& piece) mutable {
        if (written == 3) throw std::runtime_error("the list failed half-way");
        piece = PieceText(written++);
        return true;
      });
    });
    port_ = FreeLoopbackPort();
    std::filesystem::create_directory(spool_dir());
    server_.emplace(router_, ServerOptions{.address = "127.0.0.1",
                                           .port = port_,
                                           .io_threads = 1,
                                           .min_workers = 1,
                                           .max_workers = 16,
                                           .max_device_workers = 64,
                                           .upload_dir = spool_dir()});
    const Result<> started = server_->Start();
    ASSERT_TRUE(started.has_value()) << started.error().message;
  }

  void TearDown() override {
    gate_.Open();
    if (server_) server_->Stop();
  }

  std::filesystem::path spool_dir() const { return temp_.path() / "spool"; }

  static constexpr int kPieces = 400;
  static std::string PieceText(int index) {
    return std::string(64 * 1024 - 8, static_cast<char>('a' + index % 26)) +
           text::Format("%08d", index);
  }
  bool WaitPiecesDone() {
    std::unique_lock lock(pieces_mu_);
    return pieces_changed_.wait_for(lock, 30s, [this] { return pieces_done_; });
  }

  static constexpr std::size_t kKeptBodyBytes = 3 << 20;
  static constexpr std::size_t kKeptPieceBytes = 64 << 10;
  std::vector<std::size_t> piece_rooms_;  // guarded by pieces_mu_
  std::shared_ptr<BodyStore> kept_bodies_ = std::make_shared<BodyStore>();

  std::mutex pieces_mu_;
  std::condition_variable pieces_changed_;
  int pieces_written_ = 0;    // guarded by pieces_mu_
  bool pieces_done_ = false;  // guarded by pieces_mu_

  test::TempDir temp_;
  Router router_;
  Gate gate_;
  bool uploads_called_ = false;
  std::uint16_t port_ = 0;
  std::optional<Server> server_;
};

TEST_F(ServerAdapterTest, AnswersWhileAnotherHandlerIsBlocked) {
  Connection blocked(port_);
  ASSERT_TRUE(blocked.connected());
  blocked.Send("GET /block HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_TRUE(gate_.WaitEntered(1));

  Connection quick(port_);
  const auto answer = quick.Get("/quick");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "quick");

  gate_.Open();
  const auto released = blocked.Read();
  ASSERT_TRUE(released.has_value());
  EXPECT_EQ(released->body, "unblocked");
}

TEST_F(ServerAdapterTest, ThrowingHandlerAnswers500AndServingGoesOn) {
  Connection connection(port_);
  ::testing::internal::CaptureStderr();
  const auto failed = connection.Get("/boom", "Authorization: Bearer very-secret-token\r\n");
  const std::string logged = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->status, 500);
  EXPECT_EQ(failed->body, "");
  EXPECT_NE(logged.find("handler failed"), std::string::npos) << logged;
  EXPECT_NE(logged.find("Authorization: ***masked***"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("very-secret-token"), std::string::npos) << logged;

  const auto next = connection.Get("/quick");
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->body, "quick");
}

TEST_F(ServerAdapterTest, RefusesADeclaredBodyOverTheCapWith413) {
  Connection connection(port_);
  connection.Send(
      "POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/octet-stream\r\n"
      "Content-Length: 269484032\r\n\r\nfirst bytes of a body of 257 MiB");
  const auto refused = connection.Read();
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->status, 413);
  EXPECT_EQ(refused->Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(refused->body, R"({"error":"request body too large"})");
  EXPECT_FALSE(uploads_called_);

  Connection next(port_);
  next.Send("POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nhello");
  const auto accepted = next.Read();
  ASSERT_TRUE(accepted.has_value());
  EXPECT_EQ(accepted->body, "5");
}

TEST_F(ServerAdapterTest, PassesTheDecodedPathQueryHeadersAndClient) {
  Connection connection(port_);
  const auto answer = connection.Get("/echo/a%20b?q=x+y&r=%2F", "X-Test: yes\r\n");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->body, "/echo/a b|a b|q=x+y&r=%2F|x y|127.0.0.1|yes");

  // An encoded slash is decoded before routing, so it is no parameter.
  const auto slash = connection.Get("/echo/a%2Fb");
  ASSERT_TRUE(slash.has_value());
  EXPECT_EQ(slash->status, 404);

  const auto malformed = connection.Get("/echo/%zz");
  ASSERT_TRUE(malformed.has_value());
  EXPECT_EQ(malformed->status, 400);
}

TEST_F(ServerAdapterTest, SendsFilesAndHeadAnswersCarryNoBody) {
  Connection connection(port_);
  const auto part = connection.Get("/file");
  ASSERT_TRUE(part.has_value());
  EXPECT_EQ(part->status, 200);
  EXPECT_EQ(part->body, "23456");

  connection.Send("HEAD /file HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  const auto head = connection.Read(/*head_request=*/true);
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->Header("Content-Length"), "10");

  // The same connection goes on: nothing of a body followed the HEAD answer.
  ::testing::internal::CaptureStderr();
  const auto vanished = connection.Get("/vanished");
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(vanished.has_value());
  EXPECT_EQ(vanished->status, 500);
  EXPECT_EQ(vanished->body, "");
}

TEST_F(ServerAdapterTest, PortInUseIsAnError) {
  Router other;
  Server second(other, ServerOptions{.address = "127.0.0.1", .port = port_});
  const Result<> started = second.Start();
  ASSERT_FALSE(started.has_value());
  EXPECT_NE(started.error().message.find(text::Format("127.0.0.1:%d", port_)), std::string::npos)
      << started.error().message;
}

TEST_F(ServerAdapterTest, ServeBlocksUntilStop) {
  server_->Stop();
  server_.reset();
  Server serving(router_, ServerOptions{.address = "127.0.0.1", .port = port_});
  Result<> outcome;
  std::thread runner([&] { outcome = serving.Serve(); });
  // Wait for the server to answer, bounded.
  std::optional<RawResponse> answer;
  test::Eventually(
      [&] {
        Connection connection(port_);
        if (connection.connected()) answer = connection.Get("/quick");
        return answer.has_value();
      },
      2s, 10ms);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->body, "quick");
  serving.Stop();
  runner.join();
  EXPECT_TRUE(outcome.has_value());
}

std::string Chunked(std::size_t total, std::size_t chunk) {
  std::string body;
  const std::string piece(chunk, 'x');
  for (std::size_t sent = 0; sent < total; sent += chunk) {
    body += text::Format("%x\r\n", chunk) + piece + "\r\n";
  }
  return body + "0\r\n\r\n";
}

TEST_F(ServerAdapterTest, EachRouteHasItsBodyCapAndChunkedBodiesOverItAre413) {
  const std::size_t nine_mib = std::size_t{9} << 20;
  const std::string body(nine_mib, 'b');
  struct Case {
    std::string_view path;
    bool chunked;
    int status;
  };
  for (const Case& c : {Case{"/upload", false, 413}, Case{"/upload", true, 413},
                        Case{"/big", false, 200}, Case{"/big", true, 200}}) {
    SCOPED_TRACE(std::string(c.path) + (c.chunked ? " chunked" : ""));
    Connection connection(port_);
    const std::string framing = c.chunked ? "Transfer-Encoding: chunked\r\n"
                                          : text::Format("Content-Length: %d\r\n", nine_mib);
    connection.Send(text::Format("POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\n%s\r\n", c.path, framing));
    connection.Send(c.chunked ? Chunked(nine_mib, 1 << 16) : body);
    const auto answer = connection.Read();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, c.status);
    if (c.status == 413) {
      EXPECT_EQ(answer->body, R"({"error":"request body too large"})");
      EXPECT_EQ(answer->Header("Connection"), "close");
      EXPECT_FALSE(connection.Get("/quick").has_value());  // closed
    } else {
      EXPECT_EQ(answer->body, std::to_string(nine_mib));
    }
  }
  EXPECT_FALSE(uploads_called_);
  // Under the cap a chunked body is whole.
  Connection connection(port_);
  connection.Send("POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n" +
                  Chunked(1 << 20, 1 << 16));
  const auto answer = connection.Read();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->body, std::to_string(1 << 20));
}

std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

TEST_F(ServerAdapterTest, UploadBodiesAreStoredAsTheyArriveAndLeaveNoFileBehind) {
  // Every byte value, line breaks and boundary-like text included, over
  // several of the store's write batches.
  std::string content;
  for (std::size_t i = 0; content.size() < (std::size_t{3} << 20); ++i) {
    content += static_cast<char>(i * 7919 % 251);
    if (i % 1000 == 0) content += "\r\n--boundary\r\n";
  }
  // The server's own descriptors before any upload; the served connection
  // stays open, so none of them is still on its way out.
  Connection warm(port_);
  ASSERT_TRUE(warm.Get("/quick").has_value());
  const std::size_t before = OpenDescriptors();
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "declared length");
    Connection connection(port_);
    const std::string framing = chunked ? "Transfer-Encoding: chunked\r\n"
                                        : text::Format("Content-Length: %d\r\n", content.size());
    connection.Send(text::Format("POST /stored HTTP/1.1\r\nHost: 127.0.0.1\r\n%s\r\n", framing));
    if (chunked) {
      for (std::size_t at = 0; at < content.size(); at += 1000) {
        const std::string_view piece = std::string_view(content).substr(at, 1000);
        connection.Send(text::Format("%x\r\n", piece.size()) + std::string(piece) + "\r\n");
      }
      connection.Send("0\r\n\r\n");
    } else {
      connection.Send(content);
    }
    const auto answer = connection.Read();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 200);
    EXPECT_TRUE(answer->body == content) << answer->body.substr(0, 40);
    // The same connection serves on.
    EXPECT_TRUE(connection.Get("/quick").has_value());
  }
  EXPECT_TRUE(std::filesystem::is_empty(spool_dir()));
  // Each stored body's file was closed with its request.
  test::Eventually([&] { return OpenDescriptors() <= before; }, 5s);
  EXPECT_LE(OpenDescriptors(), before);
}

TEST(ServerAdapterSpoolTest, AnUploadOverItsCapIs413AndWhatWasStoredIsDropped) {
  test::TempDir temp;
  Router router;
  router.GET("/quick", [](const Request&) { return Text(200, "quick"); });
  bool called = false;
  router.Group("").Uploads().POST("/big", [&called](const Request&) {
    called = true;
    return Text(200, "stored");
  });
  const std::uint16_t port = FreeLoopbackPort();
  Server server(router, ServerOptions{.address = "127.0.0.1",
                                      .port = port,
                                      .io_threads = 1,
                                      .max_body_bytes = 1 << 10,
                                      .max_upload_bytes = 1 << 20,
                                      .upload_dir = temp.path()});
  ASSERT_TRUE(server.Start().has_value());
  Connection warm(port);  // stays open: none of the server's descriptors is on its way out
  ASSERT_TRUE(warm.Get("/quick").has_value());
  const std::size_t before = OpenDescriptors();
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "declared length");
    Connection connection(port);
    const std::size_t size = std::size_t{2} << 20;
    const std::string framing = chunked ? "Transfer-Encoding: chunked\r\n"
                                        : text::Format("Content-Length: %d\r\n", size);
    connection.Send(text::Format("POST /big HTTP/1.1\r\nHost: 127.0.0.1\r\n%s\r\n", framing));
    connection.Send(chunked ? Chunked(size, 1 << 16) : std::string(size, 'u'));
    const auto answer = connection.Read();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 413);
    EXPECT_EQ(answer->Header("Connection"), "close");
  }
  EXPECT_FALSE(called);
  test::Eventually([&] { return OpenDescriptors() <= before; }, 5s);
  EXPECT_LE(OpenDescriptors(), before);
  server.Stop();
}

TEST(ServerAdapterSpoolTest, AnUploadThatCannotBeStoredIs500AndOtherRoutesServeOn) {
  test::TempDir temp;
  Router router;
  router.GET("/quick", [](const Request&) { return Text(200, "quick"); });
  router.Group("").Uploads().POST("/big", [](const Request&) { return Text(200, "stored"); });
  const std::uint16_t port = FreeLoopbackPort();
  Server server(router, ServerOptions{.address = "127.0.0.1",
                                      .port = port,
                                      .io_threads = 1,
                                      .upload_dir = temp.path() / "missing"});
  ASSERT_TRUE(server.Start().has_value());
  Connection connection(port);
  connection.Send("POST /big HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nhello");
  const auto answer = connection.Read();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 500);
  EXPECT_EQ(answer->body, R"({"error":"failed to store the request body"})");
  EXPECT_EQ(Connection(port).Get("/quick")->body, "quick");
  server.Stop();
}

// Two servers in one process, each with caps of its own: neither applies the
// other's, whichever started last.
TEST(ServerAdapterPolicyTest, TwoServersInOneProcessEachApplyTheirOwnCaps) {
  Router router;
  router.POST("/upload", [](const Request& request) {
    std::string names;
    for (const auto& [name, value] : request.headers) names += name + ";";
    return Text(200, std::to_string(request.body.size()) + " " + names);
  });
  const std::uint16_t small_port = FreeLoopbackPort();
  Server small(router, ServerOptions{.address = "127.0.0.1", .port = small_port, .io_threads = 1,
                                     .max_body_bytes = 1 << 10});
  ASSERT_TRUE(small.Start().has_value());
  const std::uint16_t large_port = FreeLoopbackPort();
  Server large(router, ServerOptions{.address = "127.0.0.1", .port = large_port, .io_threads = 1,
                                     .max_body_bytes = 4 << 10});
  ASSERT_TRUE(large.Start().has_value());

  const auto post = [](std::uint16_t port, std::size_t size) {
    Connection connection(port);
    connection.Send(text::Format("POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: %d\r\n\r\n",
                                 size) +
                    std::string(size, 'x'));
    return connection.Read();
  };
  const auto small_refused = post(small_port, 2 << 10);
  ASSERT_TRUE(small_refused.has_value());
  EXPECT_EQ(small_refused->status, 413);
  const auto small_taken = post(small_port, 1 << 10);
  ASSERT_TRUE(small_taken.has_value());
  // The handler sees the client's headers alone.
  EXPECT_EQ(small_taken->body, "1024 Host;Content-Length;");
  const auto large_taken = post(large_port, 2 << 10);
  ASSERT_TRUE(large_taken.has_value());
  EXPECT_EQ(large_taken->body, "2048 Host;Content-Length;");
  const auto large_refused = post(large_port, 8 << 10);
  ASSERT_TRUE(large_refused.has_value());
  EXPECT_EQ(large_refused->status, 413);

  // One stopped, the other serves on with its own cap.
  large.Stop();
  const auto after = post(small_port, 2 << 10);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->status, 413);
  small.Stop();
}

// Polls until the test process holds at most `count` descriptors; false
// after 8 s.
bool DescriptorsFallTo(std::size_t count) {
  return test::Eventually([count] { return OpenDescriptors() <= count; }, 8s);
}

class ServerAdapterAbuseTest : public ::testing::Test {
 protected:
  void Start(ServerOptions options) {
    router_.GET("/quick", [](const Request&) { return Text(200, "quick"); });
    router_.POST("/echo", [this](const Request& request) {
      ++echoed_;
      return Text(200, request.body);
    });
    router_.Group("").Uploads().POST("/big", [this](const Request& request) {
      ++called_;
      return Text(200, request.spooled_body ? std::to_string(request.spooled_body->size()) : "none");
    });
    port_ = FreeLoopbackPort();
    options.address = "127.0.0.1";
    options.port = port_;
    options.io_threads = 1;
    options.upload_dir = temp_.path();
    server_.emplace(router_, std::move(options));
    ASSERT_TRUE(server_->Start().has_value());
    const std::size_t before_first = OpenDescriptors();
    ASSERT_TRUE(Connection(port_).Get("/quick").has_value());
    // The first connection's end settles: back to what was open before it.
    ASSERT_TRUE(DescriptorsFallTo(before_first));
    idle_ = OpenDescriptors();
  }

  void TearDown() override {
    if (server_) server_->Stop();
  }

  static std::string UploadHead(std::size_t length, std::string_view token = "good") {
    return text::Format("POST /big HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: %s\r\n"
                        "Content-Length: %d\r\n\r\n",
                        token, length);
  }

  test::TempDir temp_;
  Router router_;
  std::atomic<int> called_ = 0;
  std::atomic<int> echoed_ = 0;
  std::uint16_t port_ = 0;
  std::size_t idle_ = 0;
  std::optional<Server> server_;
};

TEST_F(ServerAdapterAbuseTest, AHeaderNotInInTimeIsAnswered408AndASilentConnectionClosed) {
  Start({.header_timeout = 1s, .body_idle_timeout = 30s});
  Connection silent(port_);
  Connection half_a_header(port_);
  half_a_header.Send("GET /quick HTTP/1.1\r\nHost: 127.");
  EXPECT_TRUE(silent.EndedByServer());
  EXPECT_EQ(silent.Received(), "");  // no request: nothing to answer
  const auto answer = half_a_header.Read();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 408);
  EXPECT_EQ(answer->body, R"({"error":"the request header did not arrive in time"})");
  EXPECT_EQ(answer->Header("Connection"), "close");
  EXPECT_TRUE(half_a_header.EndedByServer());
}

// A body that keeps coming has no total time, whatever its route: each piece
// comes within the idle time-out, the whole takes longer than both time-outs.
TEST_F(ServerAdapterAbuseTest, ABodyThatKeepsArrivingIsServedWhateverItsTotalTime) {
  Start({.header_timeout = 1s, .body_idle_timeout = 2s});
  const struct { std::string_view path; std::string_view reply; } kCases[] = {
      {"/big", "12"}, {"/echo", "abcdefghijkl"}};
  std::vector<std::unique_ptr<Connection>> slow;
  for (const auto& c : kCases) {
    slow.push_back(std::make_unique<Connection>(port_));
    slow.back()->Send(text::Format("POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: good\r\n"
                                   "Content-Length: 12\r\n\r\n",
                                   c.path));
  }
  for (const char byte : std::string_view("abcdefghijkl")) {
    std::this_thread::sleep_for(300ms);
    for (auto& connection : slow) connection->Send(std::string_view(&byte, 1));
  }
  for (std::size_t i = 0; i < slow.size(); ++i) {
    SCOPED_TRACE(kCases[i].path);
    const auto answer = slow[i]->Read();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, kCases[i].reply);
  }
}

TEST_F(ServerAdapterAbuseTest, ABodyThatStopsArrivingIsAnswered408WhateverItsRoute) {
  Start({.header_timeout = 30s, .body_idle_timeout = 1s, .upload_idle_timeout = 30s});
  const struct { std::string_view path; std::string_view head; } kCases[] = {
      {"/echo", "Content-Length: 10"},
      {"/echo", "Transfer-Encoding: chunked"},
      {"/big", "Content-Length: 10"},
  };
  std::vector<std::unique_ptr<Connection>> stalled;
  for (const auto& c : kCases) {
    stalled.push_back(std::make_unique<Connection>(port_));
    stalled.back()->Send(text::Format(
        "POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: good\r\n%s\r\n\r\n%s", c.path,
        c.head, c.head.starts_with("Transfer") ? "5\r\n12345\r\n" : "12345"));
  }
  for (std::size_t i = 0; i < stalled.size(); ++i) {
    SCOPED_TRACE(kCases[i].head);
    SCOPED_TRACE(kCases[i].path);
    const auto answer = stalled[i]->Read();
    ASSERT_TRUE(answer.has_value()) << stalled[i]->Received();
    EXPECT_EQ(answer->status, 408);
    EXPECT_EQ(answer->body, R"({"error":"the request body stopped arriving"})");
    EXPECT_EQ(answer->Header("Content-Type"), kJsonContentType);
    EXPECT_TRUE(stalled[i]->EndedByServer());
  }
  EXPECT_EQ(called_, 0);
  EXPECT_EQ(echoed_, 0);
  // The server goes on, and the upload gave its file back.
  stalled.clear();
  EXPECT_TRUE(DescriptorsFallTo(idle_));
  const auto after = Connection(port_).Get("/quick");
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->body, "quick");
}

TEST_F(ServerAdapterAbuseTest, AnAbandonedUploadGivesItsFileBackWhenItsConnectionEnds) {
  Start({});
  {
    Connection abandoned(port_);
    abandoned.Send(UploadHead(1 << 20) + "part of the body");
    // Its socket and its spool file.
    test::Eventually([&] { return OpenDescriptors() >= idle_ + 3; }, 8s);
    EXPECT_GE(OpenDescriptors(), idle_ + 3);  // ours, the server's and the spool
  }
  EXPECT_TRUE(DescriptorsFallTo(idle_));
  EXPECT_EQ(called_, 0);
}

TEST_F(ServerAdapterAbuseTest, AnUploadWhoseBodyStallsLosesItsSpoolAndIsAnswered408) {
  Start({.upload_idle_timeout = 1s});
  Connection stalled(port_);
  stalled.Send(UploadHead(10) + "12345");
  test::Eventually([&] { return OpenDescriptors() >= idle_ + 3; }, 8s);
  ASSERT_GE(OpenDescriptors(), idle_ + 3);
  // Ours and the server's socket stay; the spool goes.
  EXPECT_TRUE(DescriptorsFallTo(idle_ + 2));
  stalled.Send("67890");
  const auto answer = stalled.Read();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 408);
  EXPECT_EQ(called_, 0);
}

TEST_F(ServerAdapterAbuseTest, UploadsBeyondTheCapAreAnswered503AndOthersGoOn) {
  Start({.max_uploads = 2});
  Connection first(port_);
  Connection second(port_);
  first.Send(UploadHead(4) + "ab");
  second.Send(UploadHead(4) + "ab");
  // Both uploads hold their spool before the third asks.
  test::Eventually([&] { return OpenDescriptors() >= idle_ + 6; }, 8s);
  Connection third(port_);
  third.Send(UploadHead(4) + "abcd");
  const auto refused = third.Read();
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->status, 503);
  first.Send("cd");
  const auto answered = first.Read();
  ASSERT_TRUE(answered.has_value());
  EXPECT_EQ(answered->body, "4");
}

TEST_F(ServerAdapterAbuseTest, AnUploadRefusedAdmissionIsServedWithoutItsBodyAndClosed) {
  Start({.upload_admission = [](std::string_view authorization) {
    return authorization == "good";
  }});
  Connection refused(port_);
  refused.Send(UploadHead(std::size_t{100} << 20, "bad"));  // none of the body follows
  const auto answer = refused.Read();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->body, "none");  // the route ran without a stored body
  EXPECT_EQ(answer->Header("Connection"), "close");
  EXPECT_TRUE(refused.EndedByServer());

  Connection admitted(port_);
  admitted.Send(UploadHead(4) + "abcd");
  const auto stored = admitted.Read();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->body, "4");
}

TEST_F(ServerAdapterTest, DeviceRoutesWaitingInNumbersNeverHoldUpOtherRoutes) {
  // Far more device handlers wait than the other pool has workers (16).
  constexpr int kWaiting = 40;
  std::vector<std::unique_ptr<Connection>> waiting;
  for (int i = 0; i < kWaiting; ++i) {
    waiting.push_back(std::make_unique<Connection>(port_));
    waiting.back()->Send("GET /device HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  }
  ASSERT_TRUE(gate_.WaitEntered(kWaiting));
  for (int i = 0; i < 20; ++i) {
    Connection quick(port_);
    const auto answer = quick.Get("/quick");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->body, "quick");
  }
  // None of the held device handlers has let go while the others were served.
  EXPECT_EQ(gate_.Released(), 0);
  gate_.Open();
  for (auto& connection : waiting) {
    const auto answer = connection->Read();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->body, "device answered");
  }
}

TEST(ConnectionCapTest, LeavesAQuarterOfTheDescriptorsWithinBounds) {
  EXPECT_EQ(ConnectionCapFor(0), 0u);
  EXPECT_EQ(ConnectionCapFor(256), 192u);
  EXPECT_EQ(ConnectionCapFor(1024), 768u);
  EXPECT_EQ(ConnectionCapFor(1048576), 1048576u - 4096u);
  EXPECT_EQ(ConnectionCapFor(100), 50u);
}

// Standard error written to a temporary file while the object lives, so that
// a test can wait for a line of the process log.
class StderrFile {
 public:
  StderrFile() {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
    // Opened now: it is read while no descriptor may be left to open it.
    reader_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  }
  ~StderrFile() {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    ::close(reader_);
  }
  std::string Text() const {
    std::string text;
    char chunk[4096];
    ssize_t got;
    while ((got = ::pread(reader_, chunk, sizeof chunk, static_cast<off_t>(text.size()))) > 0) {
      text.append(chunk, static_cast<std::size_t>(got));
    }
    return text;
  }
  // True once `line` is in the log; false when `limit` passed first.
  bool WaitFor(std::string_view line, std::chrono::milliseconds limit) const {
    return test::Eventually([&] { return Text().find(line) != std::string::npos; }, limit, 10ms);
  }

 private:
  test::TempDir dir_;
  std::filesystem::path path_ = dir_.path() / "stderr.log";
  int saved_ = -1;
  int reader_ = -1;
};

// The body of the answer to a GET on a connection of its own; absent without one.
std::optional<std::string> BodyOnANewConnection(std::uint16_t port, const std::string& path) {
  Connection connection(port);
  if (!connection.connected()) return std::nullopt;
  auto answer = connection.Get(path);
  if (!answer) return std::nullopt;
  return std::move(answer->body);
}

// Lowers the open-file limit to `spare` descriptors beyond those open; the
// limit before, to be set again.
std::optional<rlimit> LowerOpenFileLimit(std::size_t spare) {
  rlimit original{};
  if (getrlimit(RLIMIT_NOFILE, &original) != 0) return std::nullopt;
  rlimit low = original;
  low.rlim_cur = OpenDescriptors() + spare;
  if (setrlimit(RLIMIT_NOFILE, &low) != 0) return std::nullopt;
  return original;
}

// The open-file limit of this test process is lowered (ctest runs each test
// in a process of its own): the server's accepts fail with EMFILE until the
// clients let go of their descriptors.
TEST(ServerAdapterLimitTest, AcceptingResumesOnceDescriptorsAreFreeAgain) {
  Router router;
  router.GET("/quick", [](const Request&) { return Text(200, "quick"); });
  const std::uint16_t port = FreeLoopbackPort();
  Server server(router, ServerOptions{.address = "127.0.0.1", .port = port, .io_threads = 1,
                                      .min_workers = 1, .max_workers = 4});
  ASSERT_TRUE(server.Start().has_value());
  {
    Connection warm(port);
    ASSERT_TRUE(warm.Get("/quick").has_value());
  }
  StderrFile log;  // opened before the limit is lowered
  const auto original = LowerOpenFileLimit(24);
  ASSERT_TRUE(original);
  // The clients' sockets are made first, so the few descriptors left are
  // the server's: it accepts a handful and then fails with EMFILE while the
  // other connections wait in the listen queue.
  std::vector<int> clients;
  for (int i = 0; i < 20; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    clients.push_back(fd);
  }
  for (const int fd : clients) ASSERT_TRUE(ConnectToLoopback(fd, port));
  // The server has run out once it says so.
  const bool failed = log.WaitFor("accept failed: ", 10s);
  for (const int fd : clients) ::close(fd);
  ASSERT_TRUE(failed) << log.Text();
  EXPECT_EQ(BodyOnANewConnection(port, "/quick"), "quick");
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &*original), 0);
  server.Stop();
  EXPECT_NE(log.Text().find("accepting again shortly"), std::string::npos) << log.Text();
}

// Under a cap of one connection, one accept that fails for want of a
// descriptor must leave the server free to accept the next.
TEST(ServerAdapterLimitTest, AFailedAcceptLeavesItsSlotUnderTheConnectionCap) {
  Router router;
  router.GET("/quick", [](const Request&) { return Text(200, "quick"); });
  const std::uint16_t port = FreeLoopbackPort();
  Server server(router, ServerOptions{.address = "127.0.0.1", .port = port, .io_threads = 1,
                                      .min_workers = 1, .max_workers = 4, .max_connections = 1});
  ASSERT_TRUE(server.Start().has_value());
  const std::size_t idle = OpenDescriptors();
  {
    Connection warm(port);
    ASSERT_TRUE(warm.Get("/quick").has_value());
  }
  // The server let go of it: no descriptor comes free while they are taken.
  ASSERT_TRUE(DescriptorsFallTo(idle));
  StderrFile log;  // opened before the limit is lowered
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(client, 0);
  const auto original = LowerOpenFileLimit(8);
  ASSERT_TRUE(original);
  // Every descriptor left is taken, so the server's accept fails.
  std::vector<int> taken;
  for (int fd; taken.size() < 64 && (fd = ::dup(STDERR_FILENO)) >= 0;) taken.push_back(fd);
  const bool connected = ConnectToLoopback(client, port);
  const bool failed = connected && log.WaitFor("accept failed: ", 10s);
  for (const int fd : taken) ::close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &*original), 0);
  ::close(client);
  ASSERT_TRUE(connected);
  ASSERT_TRUE(failed) << log.Text();
  // The client that left is accepted and ends; then the next is answered.
  EXPECT_EQ(BodyOnANewConnection(port, "/quick"), "quick");
}

TEST_F(ServerAdapterTest, BodiesWrittenInPiecesGoOutChunkedAndWholeOnAKeptConnection) {
  std::string want;
  for (int i = 0; i < kPieces; ++i) want += PieceText(i);
  Connection connection(port_);
  ASSERT_TRUE(connection.connected());
  const auto answer = connection.Get("/pieces");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->Header("Content-Type"), kJsonContentType);
  EXPECT_EQ(answer->Header("Content-Length"), "");
  EXPECT_EQ(answer->body.size(), want.size());
  EXPECT_TRUE(answer->body == want);
  const auto next = connection.Get("/quick");
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->body, "quick");

  // HEAD gives the length of the whole body and no body.
  connection.Send("HEAD /pieces HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  const auto head = connection.Read(true);
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->Header("Content-Length"), std::to_string(want.size()));
}

TEST_F(ServerAdapterTest, ABodyWhoseWriterFailsHalfWayEndsCutOff) {
  Connection connection(port_);
  ASSERT_TRUE(connection.connected());
  const StderrFile log;
  connection.Send("GET /pieces-fail HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  // The chunked body never gets its end: no whole response can be read, and
  // the server, not the read time-out, ends the connection.
  EXPECT_FALSE(connection.Read().has_value());
  EXPECT_TRUE(connection.EndedByServer());
  // The worker logs the failure after it has cut the connection: the line
  // may come once the reader has seen the end.
  EXPECT_TRUE(log.WaitFor("the list failed half-way", 30s)) << log.Text();
  EXPECT_EQ(BodyOnANewConnection(port_, "/quick"), "quick");
}

TEST_F(ServerAdapterTest, BodiesWrittenInPiecesStopWhenTheReaderLeaves) {
  {
    Connection connection(port_);
    ASSERT_TRUE(connection.connected());
    connection.Send("GET /pieces HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    connection.Read(true);  // the head only; the socket then closes unread
  }
  ASSERT_TRUE(WaitPiecesDone());
  std::lock_guard lock(pieces_mu_);
  // 25 MiB were to come; the writer stopped within what the sockets buffer.
  EXPECT_LT(pieces_written_, kPieces);
}

// A piece written into fresh memory takes a page fault per 4 KiB: the later
// pieces of a body are written into the rooms of pieces sent before, and the
// first goes back to the response's own store.
TEST_F(ServerAdapterTest, PiecesOfABodyAreWrittenIntoTheRoomsOfPiecesSentBefore) {
  Connection connection(port_);
  ASSERT_TRUE(connection.connected());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const auto answer = connection.Get("/kept-pieces");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 200);
    std::string want(kKeptPieceBytes, 'f');
    for (char c = 'a'; c < 'a' + 8; ++c) want.append(kKeptPieceBytes, c);
    EXPECT_TRUE(answer->body == want);
    ASSERT_TRUE(test::Eventually([&] { return kept_bodies_->KeptCount() == 1; }, 30s));
  }
  std::lock_guard lock(pieces_mu_);
  ASSERT_EQ(piece_rooms_.size(), 24u);
  // The first body's pieces had to start in fresh memory, and each body's
  // first piece is the route's own. Later pieces get the room of one sent
  // before; one may still be on its way back when the next is begun, so
  // most, not all, do (without the rooms none would).
  std::size_t with_room = 0;
  for (std::size_t i = 8; i < piece_rooms_.size(); ++i) {
    if (i % 8 != 0 && piece_rooms_[i] >= kKeptPieceBytes) ++with_room;
  }
  EXPECT_GE(with_room, 7u);
  EXPECT_GE(kept_bodies_->Take().capacity(), kKeptPieceBytes);
}

TEST_F(ServerAdapterTest, ABodyFromAStoreGoesOutWholeAndBackToTheStore) {
  Connection connection(port_);
  ASSERT_TRUE(connection.connected());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const auto answer = connection.Get("/kept");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->Header("Content-Length"), std::to_string(kKeptBodyBytes));
    EXPECT_TRUE(answer->body == std::string(kKeptBodyBytes, 'k'));
    ASSERT_TRUE(test::Eventually([&] { return kept_bodies_->KeptCount() == 1; }, 30s));
  }
  EXPECT_GE(kept_bodies_->Take().capacity(), kKeptBodyBytes);
}

}  // namespace
}  // namespace velmora::http
