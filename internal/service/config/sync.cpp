/*
 * Reads a device's current settings, by AT queries or, for FPGA boards, by HTTP requests for JSON
 * documents, and stores them. A query that succeeds has its values merged into `config_data` and
 * is recorded under its command name in `sync_results`; one that fails leaves an entry with the
 * error and the pass goes on. Once the queries have begun, a deleted device is the one thing that
 * ends a pass early. The full sync finally writes `config_data` as the device row's `config` text,
 * while the sync by type leaves that text alone. Values are merged before they are moved into a
 * result entry, and the band display rule trims the entries without touching `config_data`.
 */
#include "internal/service/config/sync.h"

#include <array>
#include <chrono>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "internal/db/record.h"
#include "internal/model/device.h"
#include "internal/platform/http_client.h"
#include "internal/platform/log.h"
#include "internal/service/devicecomm/at_transport.h"
#include "internal/service/devicecomm/board_type.h"
#include "internal/service/devicecomm/device_rows.h"
#include "internal/service/config/commands.h"
#include "internal/service/config/parser.h"
#include "internal/service/config/store.h"
#include "internal/service/devicecomm/key_mask.h"
#include "internal/service/devicecomm/reply_limit.h"
#include "internal/text/format.h"
#include "internal/text/json.h"

namespace velmora::service {
namespace {

// The key under which ApplyBandDisplayRule finds the band reading among the results, so it has to
// equal the command's name in the command table.
constexpr std::string_view kBandConfigCommand = "get_band_config";
constexpr std::chrono::seconds kFPGATimeout{5};

// Recorded by the sync by type when "get_tdd_config" is answered with "+CME ERROR: 100". The full
// sync records the general "device returned error: ..." text for the same reply.
constexpr std::string_view kTDDNotAvailable =
    "TDD configuration is not supported by this device or device is not in the correct state";
constexpr std::string_view kTDDNote =
    "This device may not support TDD configuration, or the device needs to be powered "
    "on/connected properly";
// Goes with an entry marked successful although the parser kept nothing but the raw reply.
constexpr std::string_view kUnrecognisedNote =
    "Command executed successfully but response format not recognized";

// Turns a parsed value into a JSON value for the result entries and the collected values.
text::Value SyncValueOf(const ParsedValue& value) {
  return std::visit(
      [](const auto& item) -> text::Value {
        using T = std::decay_t<decltype(item)>;
        // A list of texts is rebuilt element by element as a JSON array. The compile-time test
        // keeps the direct conversion below from being instantiated for a vector.
        if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          text::Value::Array items(item.begin(), item.end());
          return text::Value(std::move(items));
        } else {
          return text::Value(item);
        }
      },
      value);
}

text::Value::Object SyncObjectOf(const ParsedValues& values) {
  text::Value::Object out;
  for (const auto& [key, value] : values) out.emplace(key, SyncValueOf(value));
  return out;
}

// The "success" and "error" members are read back by CountSuccesses and by the FPGA summary, so
// their names and kinds have to stay the same in each entry built here or by hand.
text::Value::Object FailedEntry(std::string error) {
  return {{"success", false}, {"error", std::move(error)}};
}

// Takes `config` by value so that callers can move it in; they merge it into the collected values
// first, because it is empty or unspecified afterwards.
text::Value::Object SucceededEntry(text::Value::Object config) {
  return {{"success", true}, {"config", std::move(config)}};
}

// The later value wins: when two commands report the same key, the collected values hold what the
// second one read.
void MergeInto(text::Value::Object& collected, const text::Value::Object& values) {
  for (const auto& [key, value] : values) collected.insert_or_assign(key, value);
}

// Each end is handled by itself, because splitting a quoted message into lines leaves the opening
// quote on the first line and the closing one on the last: the line `"ERROR` becomes `ERROR`. A
// line that is a single quote becomes empty.
std::string_view WithoutQuotes(std::string_view line) {
  if (line.starts_with('"')) line.remove_prefix(1);
  if (line.ends_with('"')) line.remove_suffix(1);
  return text::Trim(line);
}

// A reply in which the device refuses the command: the form transports'
// "device command failed: ..." text, or a line that reads "ERROR", "FAIL" or
// "+CME ERROR: n". Returns the error to record.
std::optional<std::string> DeviceErrorOf(std::string_view reply) {
  const std::string_view trimmed = text::Trim(reply);
  // Such a reply is already a full error message, so it is returned without a further prefix.
  if (trimmed.starts_with("device command failed:")) return std::string(trimmed);
  // 2.0 star boards hand their message over still quoted, line breaks as the
  // two characters \r\n.
  const std::string lines = text::ReplaceAll(text::ReplaceAll(trimmed, "\\r", "\r"), "\\n", "\n");
  std::size_t start = 0;
  // The bound includes the size itself, so an empty reply is looked at once as one empty line;
  // `start` then becomes 1 and the loop ends. A CR LF pair yields an extra empty line, which
  // matches nothing.
  while (start <= lines.size()) {
    std::size_t end = lines.find_first_of("\r\n", start);
    if (end == std::string::npos) end = lines.size();
    const std::string_view line =
        WithoutQuotes(text::Trim(std::string_view(lines).substr(start, end - start)));
    // "ERROR" and "FAIL" must be the entire line, so a reading that merely contains the word is
    // not taken for a refusal. "+CME ERROR" is matched as a prefix because a number follows it.
    if (line == "ERROR" || line == "FAIL" || line.starts_with("+CME ERROR")) {
      return text::Format("device returned error: %s", trimmed);
    }
    start = end + 1;
  }
  return std::nullopt;
}

// `at` is the index of the opening quote, and the result is the index just after the closing one.
// For `"a\"b"` at 0 the backslash at 2 makes the loop step over the quote at 3, and the quote at 5
// gives 6. An unterminated string gives the size of the text.
std::size_t SkipJsonString(std::string_view text, std::size_t at) {
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return text.size();
}

// The end of the JSON value that starts at `at`; a text cut short ends it.
std::size_t SkipJsonValue(std::string_view text, std::size_t at) {
  if (at >= text.size()) return at;
  if (text[at] == '"') return SkipJsonString(text, at);
  // One counter serves both kinds of bracket, and strings are skipped whole so that brackets
  // inside them do not count. For `{"a":[1]}` the depth goes 1, 2, 1, 0, and the result is 9, just
  // after the last brace.
  if (text[at] == '{' || text[at] == '[') {
    int depth = 0;
    for (std::size_t i = at; i < text.size();) {
      const char c = text[i];
      if (c == '"') {
        i = SkipJsonString(text, i);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if ((c == '}' || c == ']') && --depth == 0) return i + 1;
      ++i;
    }
    return text.size();
  }
  // A number, true, false or null runs up to the next delimiter, which is left in place: for
  // `12,"b":3` the result is 2.
  const std::size_t end = text.find_first_of(",}]\r\n", at);
  return end == std::string_view::npos ? text.size() : end;
}

std::size_t SkipBlanks(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' ||
                              text[at] == '\n')) {
    ++at;
  }
  return at;
}

// A board's body for the log: the value of every member whose name holds
// "key" or "password" replaced, at any depth. Works on the text itself, so
// the logged body keeps its layout and a body cut short is masked too.
std::string MaskedBodyText(std::string_view body) {
  std::string out;
  // Start of the part of `body` not yet written to `out`. Text is copied over only when a value is
  // masked and once at the end, which keeps everything between masked values byte for byte.
  std::size_t copied = 0;
  std::size_t i = 0;
  while (i < body.size()) {
    if (body[i] != '"') {
      ++i;
      continue;
    }
    const std::size_t end = SkipJsonString(body, i);
    if (end <= i + 1 || body[end - 1] != '"') break;  // unterminated: nothing more to find
    // Leaves out both quotes: for `"key"` at 0, `end` is 5 and the name has 5 - 2 = 3 characters.
    const std::string_view name = body.substr(i + 1, end - i - 2);
    std::size_t value = SkipBlanks(body, end);
    // A string is a member name only when a colon follows. The text "key" used as a value is
    // therefore passed over like other strings.
    if (value < body.size() && body[value] == ':' && IsSecretName(name)) {
      value = SkipBlanks(body, value + 1);
      // The whole value goes, so a nested object or array under a secret name is replaced by one
      // quoted mask. If the body is cut inside the value, SkipJsonValue gives the end of the body
      // and the fragment is masked too.
      const std::size_t value_end = SkipJsonValue(body, value);
      out.append(body.substr(copied, value - copied));
      out.append(text::JsonQuote(kMasked));
      copied = value_end;
      i = value_end;
      continue;
    }
    i = end;
  }
  out.append(body.substr(copied));
  return out;
}

// Counts entries, not queries: a command run twice in one pass has a single entry, the later one,
// and counts at most once.
std::int64_t CountSuccesses(const text::Value::Object& results) {
  std::int64_t count = 0;
  for (const auto& [name, entry] : results) {
    const text::Value* success = entry.Find("success");
    if (success && success->is_bool() && success->as_bool()) ++count;
  }
  return count;
}

// Outside 1.0 star boards the band reading is shown by its two band lists
// only; the stored rows and the collected values keep all of it.
void ApplyBandDisplayRule(text::Value::Object& results, std::string_view board_type) {
  if (Contains1_0AndStarAnyCase(board_type)) return;
  const auto found = results.find(kBandConfigCommand);
  if (found == results.end() || !found->second.is_object()) return;
  text::Value::Object& entry = found->second.as_object();
  const text::Value* success = found->second.Find("success");
  // A failed entry is left as it is, so its error stays visible.
  if (!success || !success->is_bool() || !success->as_bool()) return;
  const auto config = entry.find("config");
  if (config == entry.end() || !config->second.is_object()) return;
  text::Value::Object bands;
  for (const std::string_view key : {"primary_frequency_band", "secondary_frequency_band"}) {
    // The value is copied because `value` points into the object that the assignment below
    // replaces. A band list that was not read is simply left out, so the shown config can be
    // empty.
    if (const text::Value* value = config->second.Find(key)) bands.emplace(key, *value);
  }
  config->second = text::Value(std::move(bands));
}

// Writes the collected values as the device's `config` text.
Result<> WriteDeviceConfigText(db::Pool& db, std::uint64_t device_id,
                               const text::Value::Object& collected) {
  // The text is replaced as a whole: a setting that this pass did not read is no longer in
  // `config` afterwards, though its stored row remains.
  const std::string json = text::ToJson(text::Value(collected));
  auto updated = db::UpdateByID<model::Device>(db, device_id, {{"config", json}});
  if (!updated) return Wrap("failed to update device config", updated.error());
  // The sync began on a stored device: no row now means it was deleted meanwhile.
  if (*updated == 0) return DeviceDeleted();
  return {};
}

// Masking sees the full line and cutting comes second; in the other order a secret would be judged
// by a truncated text.
void PrintSyncLine(std::string_view line) {
  platform::PrintLine(platform::CutLongLine(MaskATText(line)));
}

// Whether a pass writes a diagnostic line per command to standard output.
enum class CommandLines { kQuiet, kPrint };

// One AT query of the full sync: send, judge, parse, store, record. Fails
// only when the device was deleted meanwhile, which ends the sync.
[[nodiscard]] Result<> SyncCommand(DeviceCommService& comm, const model::Device& device,
                                   const std::string& name, CommandLines lines,
                                   ConfigSyncResult& result) {
  const bool print = lines == CommandLines::kPrint;
  auto reply = comm.SendATCommandByName(device, name);
  // Holds either the transport's error or a refusal found in a reply that arrived. Both are
  // recorded in the same way and stop the command before anything is parsed or stored.
  std::optional<std::string> failure;
  if (!reply) {
    if (IsDeviceDeleted(reply.error())) return Fail(reply.error());
    failure = reply.error().message;
  } else {
    failure = DeviceErrorOf(*reply);
  }
  if (failure) {
    if (print) PrintSyncLine(text::Format("[SyncDeviceConfig] Command %s failed: %v", name, *failure));
    result.sync_results.insert_or_assign(name, FailedEntry(std::move(*failure)));
    return {};
  }
  // An empty parse is not a failure in the full sync: nothing is stored and the entry is a success
  // with an empty config. The sync by type records a failure in that case.
  const ParsedValues parsed = ParseATResponseToConfig(name, *reply, device.board_type);
  // The device's existence is checked again inside each value's write transaction, so a device
  // deleted while the query was under way gets no new rows. When a later value fails, the earlier
  // ones stay stored, yet none of them reaches `config_data`.
  if (auto saved =
          SaveConfigToDatabase(comm.db(), device.id, name, parsed, DeviceCheck::kMustExist);
      !saved) {
    if (IsDeviceDeleted(saved.error())) return saved;
    if (print) {
      PrintSyncLine(text::Format("[SyncDeviceConfig] Command %s save failed: %v", name, saved.error()));
    }
    result.sync_results.insert_or_assign(name, FailedEntry(saved.error().message));
    return {};
  }
  text::Value::Object config = SyncObjectOf(parsed);
  MergeInto(result.config_data, config);
  result.sync_results.insert_or_assign(name, SucceededEntry(std::move(config)));
  if (print) PrintSyncLine(text::Format("[SyncDeviceConfig] Command %s completed successfully", name));
  return {};
}

// `path` is appended to the board's address; `name` selects the storage category and is the key of
// the result entry, as a command name is for AT boards.
struct FPGAEndpoint {
  std::string_view path;
  std::string_view name;
};

constexpr std::array<FPGAEndpoint, 4> kFPGAEndpoints = {{
    {"/config", "get_network_config"},
    {"/status", "get_status"},
    {"/statusadvanced", "get_status_advanced"},
    {"/spectrum", "get_noise_spectrum"},
}};

// Reads one endpoint of the board's JSON service: the decoded object, or the
// failure to record.
Result<text::Value::Object> FetchFPGAEndpoint(const platform::HttpClient& client,
                                              std::string_view ip, std::string_view path) {
  const std::string url = text::Format("http://%s%s", ip, path);
  platform::Log("FPGA Sync: Fetching %s from %s", path, url);
  // The stored address ends up in the URL: anything but a dotted quad could
  // change what is requested, or from whom.
  auto response = [&]() -> Result<platform::HttpResponse> {
    // Runs before the request, so a refused address sends nothing. The lambda lets that refusal
    // take the same logging and wrapping path as a failed request.
    if (auto address = CheckDeviceIP(ip); !address) return Fail(address.error());
    return WithinDeviceBounds(client.Get(url));
  }();
  if (!response) {
    platform::Log("FPGA Sync: %s request failed: %v", path, response.error());
    return Wrap(text::Format("fetch %s failed", path), response.error());
  }
  // For the log lines only; decoding below uses the unmasked body.
  const std::string masked = MaskedBodyText(response->body);
  platform::Log("FPGA Sync: %s response status: %d", path, response->status);
  platform::Log("FPGA Sync: %s raw response body: %s", path, masked);
  // An error page is no configuration, whatever its body holds.
  if (response->status < 200 || response->status > 299) {
    return Fail(text::Format("fetch %s status %d", path, response->status));
  }
  auto decoded = text::ParseJson(response->body);
  // A body of null passes and is treated as an empty object, giving a successful entry without
  // values. An array, a number or a text is recorded as invalid JSON.
  if (!decoded || !(decoded->is_object() || decoded->is_null())) {
    platform::Log("FPGA Sync: %s JSON parse failed, raw body: %s", path, masked);
    return Fail(text::Format("invalid JSON from %s", path));
  }
  text::Value::Object members = decoded->is_object() ? std::move(decoded->as_object())
                                                     : text::Value::Object{};
  platform::Log("FPGA Sync: %s parsed JSON successfully, fields: %d", path, members.size());
  return members;
}

// Fails only when the device was deleted meanwhile.
[[nodiscard]] Result<> SyncFPGABoard(DeviceCommService& comm, const model::Device& device,
                                     ConfigSyncResult& result) {
  platform::Log("=== FPGA Device Sync Start for Device ID: %d, IP: %s ===", device.id, device.ip);
  const platform::HttpClient client(BoundedDeviceClient(kFPGATimeout));
  for (const FPGAEndpoint& endpoint : kFPGAEndpoints) {
    const std::string name(endpoint.name);
    auto members = FetchFPGAEndpoint(client, device.ip, endpoint.path);
    // One unreachable endpoint does not stop the others; its failure is recorded under its own
    // name.
    if (!members) {
      result.sync_results.insert_or_assign(name, FailedEntry(members.error().message));
      continue;
    }
    // Each document is stored in one transaction, so a failed save leaves none of its members
    // behind, and the `continue` keeps them out of `config_data` as well.
    if (auto saved =
            SaveConfigToDatabase(comm.db(), device.id, name, *members, DeviceCheck::kMustExist);
        !saved) {
      if (IsDeviceDeleted(saved.error())) return saved;
      result.sync_results.insert_or_assign(name, FailedEntry(saved.error().message));
      continue;
    }
    // "/config" wins over "/status"; the other two are stored and shown only.
    if (endpoint.path == "/config") {
      MergeInto(result.config_data, *members);
    } else if (endpoint.path == "/status") {
      // `emplace` keeps a key that is already there. With {"a":1} from "/config" and {"a":2,"b":3}
      // from "/status", the collected values are a = 1 and b = 3.
      for (const auto& [key, value] : *members) result.config_data.emplace(key, value);
    }
    result.sync_results.insert_or_assign(name, SucceededEntry(std::move(*members)));
  }

  // With nothing collected the old `config` text is kept rather than overwritten by an empty
  // object. This also happens when only "/statusadvanced" or "/spectrum" answered, since their
  // values are not collected.
  if (!result.config_data.empty()) {
    if (auto written = WriteDeviceConfigText(comm.db(), device.id, result.config_data); !written) {
      if (IsDeviceDeleted(written.error())) return written;
      // The rows are already stored at this point, so a failed write of the `config` text is
      // reported beside the results instead of failing the sync.
      result.config_update_error = written.error().message;
    } else {
      platform::Log("FPGA Sync: Updated device config in database with %d fields",
                    result.config_data.size());
    }
  }
  platform::Log("=== FPGA Device Sync Complete for Device ID: %d ===", device.id);
  platform::Log("FPGA Sync: Final sync results summary:");
  for (const auto& [name, entry] : result.sync_results) {
    const text::Value* success = entry.Find("success");
    if (success && success->is_bool() && success->as_bool()) {
      platform::Log("FPGA Sync: %s - SUCCESS", name);
    } else {
      const text::Value* error = entry.Find("error");
      platform::Log("FPGA Sync: %s - FAILED: %v", name, error ? text::PlainText(*error) : "");
    }
  }
  return {};
}

}  // namespace

// The members are added in alphabetical order. The two optional ones are left out when unset:
// `config_type` is set by the sync by type, `config_update_error` by the full sync. The nested
// objects are already JSON text, hence RawJson.
std::string ConfigSyncResult::ToJson() const {
  text::JsonObject out;
  out.Add("board_type", board_type);
  out.Add("config_data", text::RawJson{text::ToJson(text::Value(config_data))});
  if (config_type) out.Add("config_type", *config_type);
  if (config_update_error) out.Add("config_update_error", *config_update_error);
  out.Add("device_id", device_id);
  out.Add("success_count", success_count);
  out.Add("sync_results", text::RawJson{text::ToJson(text::Value(sync_results))});
  out.Add("total_commands", total_commands);
  return out.str();
}

Result<ConfigSyncResult> SyncDeviceConfig(DeviceCommService& comm, std::uint64_t device_id) {
  auto device = comm.GetDeviceByID(device_id);
  if (!device) return Wrap("failed to get device", device.error());
  return SyncDeviceConfig(comm, *device);
}

// Works on the caller's row without reading it again; a deletion since then is noticed by a later
// send, save or update, and ends the sync with that error.
Result<ConfigSyncResult> SyncDeviceConfig(DeviceCommService& comm, const model::Device& row) {
  const std::uint64_t device_id = row.id;
  const model::Device* device = &row;
  auto board = comm.board_config().GetBoardConfig(device->board_type);
  if (!board) return Wrap("failed to get board config", board.error());

  ConfigSyncResult result;
  result.device_id = device_id;
  result.board_type = device->board_type;

  // This branch sends no AT commands, and SyncFPGABoard writes the `config` text itself, so the
  // write further down belongs to the AT boards alone.
  if (IsBoardFPGA(device->board_type)) {
    if (auto synced = SyncFPGABoard(comm, *device, result); !synced) return Fail(synced.error());
  } else {
    const CommandTable& commands = (*board)->commands;
    // Mesh boards are asked for the commands of a fixed list of configuration types. The other AT
    // boards are asked for each command of their table whose name starts with "get_".
    if (IsBoard2_0Mesh(device->board_type)) {
      for (const std::string_view type : kMeshSyncConfigTypes) {
        for (const std::string& name : GetCommandsForConfigType(type, commands, device->board_type)) {
          if (auto synced = SyncCommand(comm, *device, name, CommandLines::kQuiet, result);
              !synced) {
            return Fail(synced.error());
          }
        }
      }
    } else {
      for (const auto& [name, definition] : commands) {
        if (!name.starts_with("get_")) continue;
        if (auto synced = SyncCommand(comm, *device, name, CommandLines::kPrint, result); !synced) {
          return Fail(synced.error());
        }
      }
    }
    ApplyBandDisplayRule(result.sync_results, device->board_type);
    if (!result.config_data.empty()) {
      if (auto written = WriteDeviceConfigText(comm.db(), device_id, result.config_data); !written) {
        if (IsDeviceDeleted(written.error())) return Fail(written.error());
        result.config_update_error = written.error().message;
      }
    }
  }
  // Counts distinct names: a command selected by two mesh types is sent twice but adds one to the
  // total.
  result.total_commands = static_cast<std::int64_t>(result.sync_results.size());
  result.success_count = CountSuccesses(result.sync_results);
  return result;
}

Result<ConfigSyncResult> SyncDeviceConfigByType(DeviceCommService& comm, std::uint64_t device_id,
                                                std::string_view config_type) {
  auto device = comm.GetDeviceByID(device_id);
  if (!device) return Wrap("failed to get device", device.error());
  return SyncDeviceConfigByType(comm, *device, config_type);
}

// Differs from the full sync in what an entry holds: the raw reply is included on success, and a
// reply without usable values is a failure. The device row's `config` text is not updated.
Result<ConfigSyncResult> SyncDeviceConfigByType(DeviceCommService& comm, const model::Device& row,
                                                std::string_view config_type) {
  const std::uint64_t device_id = row.id;
  const model::Device* device = &row;
  auto commands = comm.board_config().GetAvailableCommands(device->board_type);
  if (!commands) {
    return Wrap(text::Format("failed to get commands for board type %s", device->board_type),
                commands.error());
  }

  ConfigSyncResult result;
  result.device_id = device_id;
  result.board_type = device->board_type;
  result.config_type = std::string(config_type);

  const std::vector<std::string> names =
      GetCommandsForConfigType(config_type, **commands, device->board_type);
  for (const std::string& name : names) {
    auto reply = comm.SendATCommandByName(*device, name);
    if (!reply) {
      if (IsDeviceDeleted(reply.error())) return Fail(reply.error());
      result.sync_results.insert_or_assign(name, FailedEntry(reply.error().message));
      continue;
    }
    const ParsedValues parsed = ParseATResponseToConfig(name, *reply, device->board_type);
    // Must come before the general refusal test, which would match the same "+CME ERROR: 100" line
    // and record its plain text without the note.
    if (name == "get_tdd_config" && text::Contains(*reply, "+CME ERROR: 100")) {
      result.sync_results.insert_or_assign(
          name, text::Value::Object{{"success", false},
                                    {"error", kTDDNotAvailable},
                                    {"note", kTDDNote}});
      continue;
    }
    if (auto refused = DeviceErrorOf(*reply)) {
      result.sync_results.insert_or_assign(name, FailedEntry(std::move(*refused)));
      continue;
    }
    // The reply is handed back with the failure so that the caller can see what the parser could
    // not read.
    if (parsed.empty()) {
      result.sync_results.insert_or_assign(
          name, text::Value::Object{{"success", false},
                                    {"error", "No configuration data parsed"},
                                    {"response", *reply},
                                    {"parsed_config", text::Value::Object{}}});
      continue;
    }
    text::Value::Object config = SyncObjectOf(parsed);
    // True when the raw reply is all that the parser returned, so no setting was recognised in it.
    if (const auto raw = parsed.find(std::string(kRawResponseKey));
        parsed.size() == 1 && raw != parsed.end()) {
      const auto* raw_text = std::get_if<std::string>(&raw->second);
      const std::string upper = raw_text ? text::ToUpper(*raw_text) : std::string();
      // The command counts as done and its raw text is shown and collected, but the `continue`
      // skips the save, so no row is written. A raw reply without one of these words goes on to be
      // stored like an ordinary reading.
      if (text::Contains(upper, "OK") || text::Contains(upper, "SUCCESS") ||
          text::Contains(upper, "EXECUTED")) {
        MergeInto(result.config_data, config);
        result.sync_results.insert_or_assign(
            name, text::Value::Object{{"success", true},
                                      {"response", *reply},
                                      {"config", std::move(config)},
                                      {"note", kUnrecognisedNote}});
        continue;
      }
    }
    if (auto saved =
            SaveConfigToDatabase(comm.db(), device_id, name, parsed, DeviceCheck::kMustExist);
        !saved) {
      if (IsDeviceDeleted(saved.error())) return Fail(saved.error());
      result.sync_results.insert_or_assign(name, FailedEntry(saved.error().message));
      continue;
    }
    // Comes after the save, so values whose save failed are not reported as collected.
    MergeInto(result.config_data, config);
    result.sync_results.insert_or_assign(
        name, text::Value::Object{{"success", true}, {"response", *reply}, {"config", std::move(config)}});
  }

  // Counts the commands asked for, repeats included, whereas the full sync counts result entries.
  // The display rule below changes only an entry's config, so it does not affect the success
  // count.
  result.total_commands = static_cast<std::int64_t>(names.size());
  result.success_count = CountSuccesses(result.sync_results);
  ApplyBandDisplayRule(result.sync_results, device->board_type);
  return result;
}

}  // namespace velmora::service
