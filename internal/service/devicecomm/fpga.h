// FPGA boards ("board_fpga"): they run a small HTTP service of their own
// ("/config" and "/update" on port 80, "/upload" on port 8080) and answer a
// discovery datagram. Each call makes its own client or socket; nothing is
// kept between calls.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/db/connection.h"
#include "internal/platform/scheduler.h"
#include "internal/service/devicecomm/device_turns.h"
#include "internal/text/value.h"

namespace velmora::service {

// Pulls the file to upload: fills `buffer` with up to `capacity` bytes and
// returns how many, 0 at the end, or an error when the file cannot be read
// (the upload is then abandoned, never sent as a complete form).
using FPGAFileSource = std::function<Result<std::size_t>(char* buffer, std::size_t capacity)>;

struct FPGAOptions {
  std::chrono::milliseconds request_timeout{10000};  // "/config" and "/update"
  std::chrono::milliseconds upload_timeout{60000};   // the whole upload
  // A board's reply body is read whole into memory and passed on, so a longer
  // one fails the operation instead.
  std::size_t max_reply_bytes = std::size_t{1} << 20;
  // Discovery takes one answer per sender address and stops collecting once
  // it holds this many boards or answers of this many bytes in all, so that
  // a flood of datagrams costs no more than a large answer. Real boards are
  // dozens, each answering a few hundred bytes.
  std::size_t max_discovered_boards = 1024;
  std::size_t max_discovery_bytes = std::size_t{1} << 20;
  // Discoveries that may run at once; past it one is refused at once. Each
  // holds a worker and a socket for its whole time-out (up to a minute),
  // while an operator needs one at a time.
  std::size_t max_discoveries = 16;
  // The process's turns: "/config" and "/update" then take the board's
  // service turn (TurnKind::kService), so requests to a board that does not
  // answer wait for it without holding a worker each. None: no turn.
  DeviceTurns* turns = nullptr;
};

// Where the discovery datagram goes; tests pass a loopback address.
struct FPGADiscoveryTarget {
  std::string address = "255.255.255.255";
  std::uint16_t port = 7005;
};

// One board that answered discovery: the members of its answer plus "from",
// the sender as "a.b.c.d:port".
using DiscoveredFPGA = std::map<std::string, std::string>;

class FPGAService {
 public:
  // `clock` times the discovery; tests pass a hand-driven one.
  explicit FPGAService(db::Pool& db, FPGAOptions options = {},
                       const platform::SteadyClock& clock = SystemClock())
      : db_(db), options_(options), clock_(clock) {}

  // POSTs `cfg` as JSON to the board's "/config"; any 2xx is success.
  [[nodiscard]] Result<> UpdateFPGAConfig(std::uint64_t device_id,
                                          const text::Value::Object& cfg) const;
  // Streams a multipart form with one file part to the board's "/upload" on
  // port 8080 while reading `source`; returns the board's reply body.
  Result<std::string> UploadFPGAFile(std::uint64_t device_id, std::string_view field_name,
                                     std::string_view file_name,
                                     const FPGAFileSource& source) const;
  // GET of the board's "/update"; returns the reply body.
  Result<std::string> TriggerFPGAUpdate(std::uint64_t device_id) const;
  // Sends the discovery datagram and collects the answers that arrive within
  // `timeout`, in their order of arrival: the first well-formed answer of
  // each sender address (a JSON object of at most 64 members, all texts);
  // later ones from that address are dropped. Answers already waiting in the
  // socket when the time-out passes count too. Past the bounds of the
  // options it ends at once with the boards it has. Refused (kBusy) while
  // `max_discoveries` run already.
  Result<std::vector<DiscoveredFPGA>> DiscoverFPGA(
      std::chrono::milliseconds timeout, const FPGADiscoveryTarget& target = {}) const;

 private:
  static const platform::SteadyClock& SystemClock();
  // The board's service turn, waited for as long as an exchange may take,
  // when the options name the turns; else none.
  Result<std::optional<DeviceTurns::Turn>> TakeTurn(const std::string& ip) const;

  db::Pool& db_;
  FPGAOptions options_;
  const platform::SteadyClock& clock_;
  mutable std::atomic<std::size_t> discoveries_{0};  // running now
};

}  // namespace velmora::service
