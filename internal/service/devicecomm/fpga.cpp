#include "internal/service/devicecomm/fpga.h"

#include <optional>
#include <set>
#include <utility>

#include "internal/db/record.h"
#include "internal/model/device.h"
#include "internal/platform/http_client.h"
#include "internal/platform/log.h"
#include "internal/platform/udp.h"
#include "internal/service/devicecomm/board_type.h"
#include "internal/service/devicecomm/key_mask.h"
#include "internal/text/format.h"

namespace velmora::service {
namespace {

constexpr std::string_view kDiscoverRequest = R"({"device":"mesh","method":"discover"})";
constexpr std::size_t kDiscoverReplyBytes = 4096;
// A board describes itself in a few members; an answer of hundreds of tiny
// ones would cost far more memory than its bytes.
constexpr std::size_t kMaxDiscoveryMembers = 64;
constexpr auto kDiscoverStep = std::chrono::milliseconds(500);
// More than the 64 KiB receive buffer can hold when the time-out passes.
constexpr std::size_t kMaxWaitingDatagrams = 1024;

using UdpDatagramResult = Result<platform::UdpDatagram>;

bool IsSuccess(int status) { return status >= 200 && status <= 299; }

// The exchange failure of a reply body past the limit, in the client's
// "METHOD URL: cause" form.
Error ReplyTooLong(std::string_view method, std::string_view url, std::size_t limit) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  const std::string size = limit % kMiB == 0 ? text::Format("%d MiB", limit / kMiB)
                                             : text::Format("%d bytes", limit);
  return Error{text::Format("%s %s: reply body exceeds %s", method, url, size), ErrorCode::kOther};
}

// The device row and the board-type check that every board operation starts with.
Result<model::Device> LoadFPGADevice(db::Pool& db, std::uint64_t device_id) {
  auto row = db::FindByID<model::Device>(db, device_id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return Fail("record not found", ErrorCode::kNotFound);
  return std::move(**row);
}

std::unexpected<Error> NotFPGA(std::uint64_t device_id) {
  return Fail(text::Format("device %d is not board_fpga", device_id), ErrorCode::kInvalid);
}

// "http://HOST[:port]": the stored address must be a bare host (an IPv6
// address is bracketed), so that it cannot carry a path, user or port of its
// own into the URL.
Result<std::string> BoardURL(std::string_view ip, std::string_view port_suffix,
                             std::string_view path) {
  bool valid = !ip.empty();
  const bool v6 = text::Contains(ip, ":");
  for (const char c : ip) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!(alnum || c == '.' || c == '-' || c == '_' || (v6 && c == ':'))) valid = false;
  }
  const std::string host = v6 ? "[" + std::string(ip) + "]" : std::string(ip);
  std::string url = "http://" + host + std::string(port_suffix) + std::string(path);
  if (!valid) return Fail(text::Format("parse %q: invalid host %q", url, ip), ErrorCode::kInvalid);
  return url;
}

// A discovery answer: a JSON object whose members are all texts.
std::optional<DiscoveredFPGA> ReadDiscoveryAnswer(std::string_view datagram) {
  auto parsed = text::ParseJson(datagram);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  if (parsed->as_object().size() > kMaxDiscoveryMembers) return std::nullopt;
  DiscoveredFPGA board;
  for (const auto& [name, value] : parsed->as_object()) {
    if (!value.is_string()) return std::nullopt;
    board.emplace(name, value.as_string());
  }
  return board;
}

const platform::SystemSteadyClock kSystemSteadyClock;

// Counts a running discovery while it lives; `admitted` false when the bound
// was reached and it is not counted.
class DiscoverySlot {
 public:
  DiscoverySlot(std::atomic<std::size_t>& running, std::size_t bound) : running_(running) {
    admitted_ = running_.fetch_add(1) < bound;
    if (!admitted_) running_.fetch_sub(1);
  }
  ~DiscoverySlot() {
    if (admitted_) running_.fetch_sub(1);
  }
  DiscoverySlot(const DiscoverySlot&) = delete;
  DiscoverySlot& operator=(const DiscoverySlot&) = delete;
  bool admitted() const { return admitted_; }

 private:
  std::atomic<std::size_t>& running_;
  bool admitted_ = false;
};

}  // namespace

Result<std::optional<DeviceTurns::Turn>> FPGAService::TakeTurn(const std::string& ip) const {
  if (options_.turns == nullptr) return std::nullopt;
  auto turn = options_.turns->Take(ip, options_.request_timeout, TurnKind::kService);
  if (!turn) return std::unexpected(turn.error());
  return std::optional<DeviceTurns::Turn>(std::move(*turn));
}

Result<> FPGAService::UpdateFPGAConfig(std::uint64_t device_id,
                                       const text::Value::Object& cfg) const {
  platform::Log("UpdateFPGAConfig: Starting config update for device %d", device_id);
  auto device = LoadFPGADevice(db_, device_id);
  if (!device) {
    platform::Log("UpdateFPGAConfig: Failed to get device %d: %v", device_id, device.error());
    return std::unexpected(device.error());
  }
  if (!IsBoardFPGA(device->board_type)) {
    platform::Log("UpdateFPGAConfig: Device %d is not board_fpga (type: %s)", device_id,
                  device->board_type);
    return NotFPGA(device_id);
  }
  platform::Log("UpdateFPGAConfig: Device %d (IP: %s) is board_fpga, proceeding with config update",
                device_id, device->ip);

  // A free-form value always writes as JSON, so there is no marshal failure.
  const text::Value config(cfg);
  const std::string body = text::ToJson(config);
  const std::string shown_url = "http://" + device->ip + "/config";
  platform::Log("UpdateFPGAConfig: Sending POST request to %s with body: %s", shown_url,
                text::ToJson(MaskSecrets(config)));

  auto url = BoardURL(device->ip, "", "/config");
  if (!url) {
    platform::Log("UpdateFPGAConfig: Failed to create request: %v", url.error());
    return Wrap("failed to create request", url.error());
  }
  platform::Log("UpdateFPGAConfig: Request headers: %+v", "map[Content-Type:[application/json]]");

  const auto turn = TakeTurn(device->ip);
  if (!turn) {
    platform::Log("UpdateFPGAConfig: POST /config failed for device %d (IP: %s): %v", device_id,
                  device->ip, turn.error());
    return Wrap("post /config failed", turn.error());
  }
  const platform::HttpClient client(
      {.timeout = options_.request_timeout, .max_body_bytes = options_.max_reply_bytes});
  auto response = client.PostJson(*url, body);
  if (!response) {
    platform::Log("UpdateFPGAConfig: POST /config failed for device %d (IP: %s): %v", device_id,
                  device->ip, response.error());
    return Wrap("post /config failed", response.error());
  }
  platform::Log("UpdateFPGAConfig: Received response status %d for device %d", response->status,
                device_id);
  if (IsSuccess(response->status)) {
    platform::Log("UpdateFPGAConfig: Successfully updated config for device %d", device_id);
    return {};
  }
  if (response->body_over_limit) {
    const Error too_long = ReplyTooLong("POST", *url, options_.max_reply_bytes);
    platform::Log("UpdateFPGAConfig: POST /config failed for device %d (IP: %s): %v", device_id,
                  device->ip, too_long);
    return Wrap("post /config failed", too_long);
  }
  platform::Log("UpdateFPGAConfig: Error response body: %s", response->body);
  return Fail(text::Format("post /config status %d: %s", response->status, response->body));
}

Result<std::string> FPGAService::UploadFPGAFile(std::uint64_t device_id,
                                                std::string_view field_name,
                                                std::string_view file_name,
                                                const FPGAFileSource& source) const {
  auto device = LoadFPGADevice(db_, device_id);
  if (!device) return std::unexpected(device.error());
  if (!IsBoardFPGA(device->board_type)) return NotFPGA(device_id);
  auto url = BoardURL(device->ip, ":8080", "/upload");
  if (!url) return Wrap("failed to create request", url.error());

  // A source that fails part-way abandons the transfer, so the board never
  // receives a complete form holding a cut-off file.
  std::optional<Error> read_failure;
  platform::MultipartFile file{
      .field_name = std::string(field_name),
      .file_name = std::string(file_name),
      .reader = [&](char* buffer, std::size_t capacity) -> platform::BodyRead {
        auto got = source(buffer, capacity);
        if (!got) {
          read_failure = got.error();
          return platform::BodyRead::Failed();
        }
        return platform::BodyRead::Bytes(*got);
      },
  };
  const platform::HttpClient client(
      {.timeout = options_.upload_timeout, .max_body_bytes = options_.max_reply_bytes});
  auto response = client.PostMultipartFile(*url, file);
  if (read_failure) return Wrap("upload failed", *read_failure);
  if (!response) return Wrap("upload failed", response.error());
  if (response->body_over_limit) {
    return Wrap("upload failed", ReplyTooLong("POST", *url, options_.max_reply_bytes));
  }
  if (!IsSuccess(response->status)) {
    return Fail(text::Format("upload status %d: %s", response->status, response->body));
  }
  return std::move(response->body);
}

Result<std::string> FPGAService::TriggerFPGAUpdate(std::uint64_t device_id) const {
  auto device = LoadFPGADevice(db_, device_id);
  if (!device) return std::unexpected(device.error());
  if (!IsBoardFPGA(device->board_type)) return NotFPGA(device_id);
  auto url = BoardURL(device->ip, "", "/update");
  if (!url) return Wrap("update failed", url.error());
  const auto turn = TakeTurn(device->ip);
  if (!turn) return Wrap("update failed", turn.error());
  const platform::HttpClient client(
      {.timeout = options_.request_timeout, .max_body_bytes = options_.max_reply_bytes});
  auto response = client.Get(*url);
  if (!response) return Wrap("update failed", response.error());
  if (response->body_over_limit) {
    return Wrap("update failed", ReplyTooLong("GET", *url, options_.max_reply_bytes));
  }
  if (!IsSuccess(response->status)) {
    return Fail(text::Format("update status %d: %s", response->status, response->body));
  }
  return std::move(response->body);
}

const platform::SteadyClock& FPGAService::SystemClock() { return kSystemSteadyClock; }

Result<std::vector<DiscoveredFPGA>> FPGAService::DiscoverFPGA(
    std::chrono::milliseconds timeout, const FPGADiscoveryTarget& target) const {
  // The time-out counts from the call, not from the send: an answer may come
  // back before this thread runs again.
  const auto end = clock_.Now() + timeout;
  const DiscoverySlot slot(discoveries_, options_.max_discoveries);
  if (!slot.admitted()) {
    return Fail(text::Format("too many FPGA discoveries at once: %d are running, the most the "
                             "server runs together; try again when one has ended",
                             options_.max_discoveries),
                ErrorCode::kBusy);
  }
  auto socket = platform::UdpSocket::Open();
  if (!socket) return Wrap("udp listen failed", socket.error());
  // Buffer sizes are a hint to the system; a refusal changes nothing here.
  (void)socket->SetSendBufferSize(1024);
  (void)socket->SetReceiveBufferSize(65535);
  socket->SetSendDeadline(std::chrono::steady_clock::now() + timeout);
  if (auto sent = socket->SendTo(target.address, target.port, kDiscoverRequest); !sent) {
    if (sent.error().code == ErrorCode::kInvalid) return std::unexpected(sent.error());
    return Wrap("broadcast failed", sent.error());
  }

  std::vector<DiscoveredFPGA> boards;
  std::set<std::string, std::less<>> senders;  // addresses already answered
  std::size_t answer_bytes = 0;
  bool full = false;
  // Takes one datagram; false once the bounds are reached.
  const auto take = [&](UdpDatagramResult datagram) {
    if (datagram->truncated) return true;
    const std::string_view from = datagram->from;
    const std::string_view sender = from.substr(0, from.rfind(':'));
    if (senders.contains(sender)) return true;
    if (answer_bytes + datagram->data.size() > options_.max_discovery_bytes) return false;
    auto board = ReadDiscoveryAnswer(datagram->data);
    if (!board) return true;
    (*board)["from"] = datagram->from;
    answer_bytes += datagram->data.size();
    senders.emplace(sender);
    boards.push_back(std::move(*board));
    return boards.size() < options_.max_discovered_boards;
  };
  for (auto now = clock_.Now(); now < end && !full; now = clock_.Now()) {
    // Short waits, so the call ends close to its time-out when nobody answers.
    const auto wait = std::min<std::chrono::steady_clock::duration>(kDiscoverStep, end - now);
    socket->SetReadDeadline(std::chrono::steady_clock::now() + wait);
    auto datagram = socket->Receive(kDiscoverReplyBytes);
    if (!datagram) {
      if (datagram.error().code == ErrorCode::kTimeout) continue;
      return boards;
    }
    full = !take(std::move(datagram));
  }
  if (full) return boards;
  // What arrived before the time-out but was not read yet is still an
  // answer. The socket's buffer holds fewer datagrams than this read takes,
  // so a flood that goes on arriving cannot keep the call from ending.
  socket->SetReadDeadline(std::chrono::steady_clock::now());
  for (std::size_t read = 0; read < kMaxWaitingDatagrams && !full; ++read) {
    auto datagram = socket->Receive(kDiscoverReplyBytes);
    if (!datagram) break;
    full = !take(std::move(datagram));
  }
  return boards;
}

}  // namespace velmora::service
