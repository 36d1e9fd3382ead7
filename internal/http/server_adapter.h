// Serves a Router over plain HTTP. The I/O threads only read and write: every
// request is answered by the router on a worker thread, files go out with
// sendfile. A failure thrown out of the router is answered 500 with an empty
// body and logged with the request; the server goes on.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/http/path_router.h"

namespace velmora::http {

struct ServerOptions {
  std::string address = "0.0.0.0";
  std::uint16_t port = 8080;
  // One I/O thread: it only reads, parses and writes, and a second one costs
  // more in hand-offs between the two than it adds.
  std::size_t io_threads = 1;
  // Workers grow with demand up to their caps. Routes marked as device I/O
  // (see RouteTraits) run on a pool of their own, whose workers may each wait
  // on a device for a long time; the others never wait behind them.
  std::size_t min_workers = 4;
  std::size_t max_workers = 256;
  std::size_t min_device_workers = 2;
  std::size_t max_device_workers = 512;
  // Open client connections at most; more wait in the listen queue. 0: no cap.
  std::size_t max_connections = 0;
  // Larger bodies are refused with 413 (and the connection closed) before
  // more than the cap is kept: the upload cap for upload routes, the other
  // for every other route.
  std::uint64_t max_body_bytes = std::uint64_t{8} << 20;
  std::uint64_t max_upload_bytes = std::uint64_t{256} << 20;
  // Where upload bodies are written while they arrive (unlinked files);
  // empty: the system's temporary directory.
  std::filesystem::path upload_dir = {};
  // The time for a request's header to arrive, counted from the end of the
  // previous request (or the connection's opening), so it is also how long
  // an idle keep-alive connection stays. A body has no total time: it is cut
  // only when nothing of it arrives for `body_idle_timeout` (or past its
  // cap). A request cut for time is answered 408 and its connection closed.
  std::chrono::seconds header_timeout{15};
  std::chrono::seconds body_idle_timeout{15};
  // Uploads being received at once, at most; more are answered 503. An
  // upload whose body stops arriving for `upload_idle_timeout` is dropped.
  std::size_t max_uploads = 64;
  std::chrono::seconds upload_idle_timeout{15};
  // Whether an upload with this "Authorization" header value may have its
  // body stored; a refused one is answered by the route (its token check)
  // without its body, and the connection closes. Empty: every upload may.
  std::function<bool(std::string_view authorization)> upload_admission = {};
  std::chrono::seconds write_timeout{60};
  // Longer than the slowest operation: a configuration sync sends many AT
  // commands one after another, each allowed 30 s.
  std::chrono::seconds handle_timeout{30 * 60};
};

// The cap on open client connections that leaves room, below the process's
// open-file limit, for device sockets, the database and child-process pipes:
// a quarter of the limit, at least 64 and at most 4096 descriptors. 0 (no
// cap) for an unknown limit.
std::size_t ConnectionCapFor(std::uint64_t open_file_limit);

class Server {
 public:
  // `router` must outlive the server and not change while it serves.
  Server(const Router& router, ServerOptions options);
  // Stops the server if it still runs.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and starts serving in the background; an error when the address
  // cannot be bound (port taken). A server starts once: after Stop it stays
  // stopped.
  [[nodiscard]] Result<> Start();
  // Starts, then blocks until Stop is called from another thread.
  [[nodiscard]] Result<> Serve();
  // Stops accepting and serving, lets the running handlers finish and joins
  // every thread. Idempotent.
  void Stop();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::http
