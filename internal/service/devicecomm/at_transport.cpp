/*
 * Carries one AT command to a board and turns the answer into reply text. SendHTTPRequestToDevice
 * checks the address, picks a transport from the board type and calls one of three senders. The
 * two form transports pass their answer through ParseATResponse, the JSON one through
 * ParseATServiceReply. On the form transports a command the board refused can still be a
 * successful Result, whose text begins "device command failed:", so callers have to look at the
 * text as well as the error. No state is kept between calls.
 */
#include "internal/service/devicecomm/at_transport.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <utility>

#include "internal/platform/http_client.h"
#include "internal/platform/log.h"
#include "internal/platform/tcp.h"
#include "internal/service/devicecomm/board_type.h"
#include "internal/service/devicecomm/key_mask.h"
#include "internal/service/devicecomm/reply_limit.h"
#include "internal/text/format.h"
#include "internal/text/json.h"

namespace velmora::service {
namespace {

constexpr std::string_view kFormPath = "/boafrm/formAtcmdProcess";
constexpr std::string_view kATServicePath = "/atservice.fcgi";
constexpr std::uint16_t kDevicePort = 80;

// How a command's parameters are changed before they become the form value: left alone, stripped
// of double quotes, or reduced by PowerPair to the first two comma-separated parts.
enum class FieldValue { kUnchanged, kNoQuotes, kPowerPair };

// Ties the start of a command to the form field that carries the rest of it. The prefix includes
// the "=", so queries such as "AT^DRPC?" match no entry.
struct StarPrefix {
  std::string_view prefix;
  std::string_view field;
  FieldValue treatment;
};

// Tested in this order; the first prefix the command begins with wins.
constexpr std::array<StarPrefix, 24> kStarPrefixes = {{
    {"AT^DDTC=", "FormDdtc_Param_Type", FieldValue::kUnchanged},
    {"AT^DCIAC=", "FormDciac_Param_Algorithm", FieldValue::kUnchanged},
    {"AT^DACS=", "FormDacs_Param_State", FieldValue::kUnchanged},
    {"AT^DRPC=", "FormDrpc_Param_Config", FieldValue::kNoQuotes},
    {"AT^DRPS=", "FormDrps_Param_Config", FieldValue::kNoQuotes},
    {"AT^DSSMTP=", "FormDssmtp_Param_Power", FieldValue::kPowerPair},
    {"AT^DRPR=", "FormDrpr_Param_Report", FieldValue::kUnchanged},
    {"AT^DAPR=", "FormDapr_Param_Report", FieldValue::kUnchanged},
    {"AT^DSTC=", "FormDstc_Param_Config", FieldValue::kUnchanged},
    {"AT^DFHC=", "FormDfhc_Param_Control", FieldValue::kUnchanged},
    {"AT^DAOCNDI=", "FormDaocndi_Param_Band", FieldValue::kUnchanged},
    {"AT^DUBR=", "FormDubr_Param_Rate", FieldValue::kUnchanged},
    {"AT^ELFUN=", "FormElfun_Param_Mode", FieldValue::kUnchanged},
    {"AT^APLFUN=", "FormAplfun_Param_Mode", FieldValue::kUnchanged},
    {"AT^POWERCTL=", "FormPowerctl_Param_Value", FieldValue::kUnchanged},
    {"AT^RCVR=", "FormRcvr_Param_Config", FieldValue::kNoQuotes},
    {"AT^DAMR=", "FormDamr_Param_Config", FieldValue::kNoQuotes},
    {"AT^DSONMCS=", "FormDsonmcs_Param_Config", FieldValue::kUnchanged},
    {"AT^DLF=", "FormDlf_Param_Config", FieldValue::kUnchanged},
    {"AT^DHCPSET=", "FormDhcpset_Param_Mode", FieldValue::kUnchanged},
    {"AT^DHDRSET=", "FormDhdrset_Param_Range", FieldValue::kNoQuotes},
    {"AT^RNDISCTL=", "FormRndisctl_Param_Operation", FieldValue::kUnchanged},
    {"AT^MACCFG=", "FormMaccfg_Param_Config", FieldValue::kNoQuotes},
    {"AT^UARTSEND=", "FormUartsend_Param_Data", FieldValue::kNoQuotes},
}};

// Drops the quotes and everything after the second part, and trims both parts: "17", "20",3
// becomes 17,20. A value without a comma comes back alone.
std::string PowerPair(std::string_view value) {
  const std::vector<std::string> parts = text::Split(text::ReplaceAll(value, "\"", ""), ",");
  if (parts.size() >= 2) {
    return std::string(text::Trim(parts[0])) + "," + std::string(text::Trim(parts[1]));
  }
  return std::string(text::Trim(parts[0]));
}

// The command text as the content of a JSON string.
std::string JsonContent(std::string_view value) {
  std::string out;
  text::AppendJsonStringContent(out, value);
  return out;
}

std::string_view TrimRawBody(std::string_view body) {
  // The length is given because the set starts with a NUL; built from the bare literal, the view
  // would end there and be empty.
  constexpr std::string_view kCut("\0\r\n ", 4);
  const std::size_t first = body.find_first_not_of(kCut);
  if (first == std::string_view::npos) return {};
  const std::size_t last = body.find_last_not_of(kCut);
  return body.substr(first, last - first + 1);
}

// Returns -1 for a character that is no hexadecimal digit, which FormValues uses to leave a
// malformed percent sign as it stands.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The values of a form body, decoded and joined, to see whether it carries a key.
std::string FormValues(std::string_view body) {
  std::string out;
  for (const std::string& pair : text::Split(body, "&")) {
    const std::size_t equals = pair.find('=');
    // A pair without "=" counts as having no value.
    const std::string_view value =
        equals == std::string::npos ? std::string_view() : std::string_view(pair).substr(equals + 1);
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '+') {
        out += ' ';
      } else if (value[i] == '%' && i + 2 < value.size() && HexDigit(value[i + 1]) >= 0 &&
                 HexDigit(value[i + 2]) >= 0) {
        // Two hexadecimal digits make one byte: "%5E" is 5 * 16 + 14 = 94, the character "^". The
        // index then skips both digits.
        out += static_cast<char>(HexDigit(value[i + 1]) * 16 + HexDigit(value[i + 2]));
        i += 2;
      } else {
        out += value[i];
      }
    }
    // A line end after each value keeps the end of one from running into the start of the next.
    out += '\n';
  }
  return out;
}

// A line "+NAME:" (letters or digits between the plus and the colon) is a
// query's answer, as "+CFUN: 1" on 1.0 boards, and must reach the caller
// whole; "+CME ERROR: n" has a blank in its name and is no such line.
bool HasPlusReplyLine(std::string_view response) {
  for (const std::string& line : text::Split(text::ReplaceAll(response, "\r", "\n"), "\n")) {
    if (line.size() < 3 || line[0] != '+') continue;
    const std::size_t colon = line.find(':');
    // A colon at index 1 would mean an empty name, as in "+:", which is not an answer.
    if (colon == std::string::npos || colon < 2) continue;
    bool name = true;
    for (std::size_t i = 1; i < colon && name; ++i) {
      const auto c = static_cast<unsigned char>(line[i]);
      name = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    }
    if (name) return true;
  }
  return false;
}

// A read of the raw exchange that stopped at its bound says so in the device's terms.
Error BoundedReadFailure(const Error& error) {
  return error.code == ErrorCode::kTooLarge ? DeviceReplyTooLarge(error) : error;
}

std::string DeviceURL(std::string_view ip, std::string_view path) {
  return text::Format("http://%s%s", ip, path);
}

// One standard form post: the body on status 200, otherwise an error.
Result<std::string> SendATCommandStandard(std::string_view device_url,
                                          const platform::FormFields& form,
                                          std::chrono::milliseconds timeout) {
  const platform::HttpClient client(BoundedDeviceClient(timeout));
  auto response = WithinDeviceBounds(client.PostForm(device_url, form));
  if (!response) return Fail(response.error());
  if (response->status != 200) {
    // A board that could not run the command says so in the body of its answer.
    const ErrorCode code = text::Contains(response->body, "AT command execution failed")
                               ? ErrorCode::kCommandFailed
                               : ErrorCode::kOther;
    // The body goes into the message, so the caller sees the board's own words along with the
    // status.
    return Fail(text::Format("device returned HTTP %d: %s", response->status, response->body),
                code);
  }
  return std::move(response->body);
}

// Goes straight to plain TCP, without trying the HTTP client first. The command is split into a
// field name and value, form-encoded, and the reply is normalised with the original command, not
// the field value.
Result<std::string> SendStarForm(std::string_view ip, const ATCommandRequest& request) {
  const ATFormField field = StarFormField(request.command);
  const std::string body = platform::FormEncode({{field.name, field.value}});
  auto reply = SendATCommandRawTCP(ip, kDevicePort, kFormPath, body, request.timeout);
  if (!reply) return Wrap("failed to send AT command via raw TCP", reply.error());
  return ParseATResponse(request.command, *reply);
}

Result<std::string> SendJson(std::string_view ip, std::string_view board_type,
                             const ATCommandRequest& request) {
  // The command is escaped before it is put between the quotes; a command with quoted parameters
  // would otherwise end the JSON string early.
  const std::string body =
      text::Format("{\"action\":\"sendcmd\",\"AT\":\"%s\"}", JsonContent(request.command));
  const platform::HttpClient client(BoundedDeviceClient(request.timeout));
  auto response = WithinDeviceBounds(client.Post(DeviceURL(ip, kATServicePath), "text/plain", body));
  if (!response) return Fail(response.error());
  return ParseATServiceReply(board_type, response->body);
}

// Tries the HTTP client first and falls back to plain TCP only when the answer's header could not
// be parsed, because the raw exchange does not interpret the header. Other failures, such as a
// time-out or a non-200 status, are returned at once. The fallback posts the command again, and if
// it fails too, the error names both attempts.
Result<std::string> SendStandardForm(std::string_view ip, const ATCommandRequest& request) {
  const platform::FormFields form = {{"atcmd", request.command}};
  auto reply = SendATCommandStandard(DeviceURL(ip, kFormPath), form, request.timeout);
  if (reply) return ParseATResponse(request.command, *reply);
  if (!IsMimeHeaderError(reply.error())) return Fail(reply.error());
  auto retry =
      SendATCommandRawTCP(ip, kDevicePort, kFormPath, platform::FormEncode(form), request.timeout);
  if (!retry) {
    return Wrap(text::Format("standard: %v; raw tcp", reply.error()), retry.error());
  }
  return ParseATResponse(request.command, *retry);
}

// The parts of a 2.0 board's AT service body. Byte-wise matching: every
// marker is ASCII, and a body that is not valid UTF-8 still yields its msg.
const RE2 kRetcode(R"re("retcode":\s*(\d+))re", RE2::Latin1);
// Ends at the first quote that has no backslash before it, so escaped quotes stay inside the
// message.
const RE2 kQuotedMsg(R"re("msg":\s*"((?:[^"\\]|\\.)*)")re", RE2::Latin1);
// Takes everything up to the next key or the closing brace, so unescaped quotes inside the message
// do not end it. The message's own quotes are captured too: from "msg":"OK","retcode":1} it takes
// "OK" with both quotes.
const RE2 kLooseMsg(R"re("msg":\s*([^}]*?)(?:\s*,\s*"[^"]+"\s*:|}))re", RE2::Latin1);

}  // namespace

// The 1.0 tests come first, and a board type that matches no test falls to the standard form, so
// an unknown or empty type still gets a transport.
ATTransportKind ChooseATTransport(std::string_view board_type) {
  if (Contains1_0AndStarAnyCase(board_type) || IsBare1_0(board_type)) {
    return ATTransportKind::k1_0StarForm;
  }
  if (IsBoardOrShort2_0StarOr2W600(board_type) || Contains2_0AndMeshAnyCase(board_type)) {
    return ATTransportKind::k2_0Json;
  }
  return ATTransportKind::kStandardForm;
}

Result<std::string> CheckDeviceIP(std::string_view ip) {
  const auto refuse = [&] {
    return Fail(text::Format("invalid device IP address %q", ip), ErrorCode::kInvalid);
  };
  const std::vector<std::string> parts = text::Split(ip, ".");
  if (parts.size() != 4) return refuse();
  for (const std::string& part : parts) {
    // Three digits at most keep the value under 1000, so the sum below cannot overflow. "0"
    // passes, but "010" is refused, as some address parsers read a leading zero as octal.
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return refuse();
    int value = 0;
    for (const char c : part) {
      if (c < '0' || c > '9') return refuse();
      value = value * 10 + (c - '0');
    }
    if (value > 255) return refuse();
  }
  return std::string(ip);
}

Result<std::string> SendHTTPRequestToDevice(std::string_view ip, std::string_view board_type,
                                            const ATCommandRequest& request) {
  // Checked before any sender runs, because they paste the address into a URL or a Host line
  // unescaped.
  auto address = CheckDeviceIP(ip);
  if (!address) return Fail(address.error());
  switch (ChooseATTransport(board_type)) {
    case ATTransportKind::k1_0StarForm: return SendStarForm(*address, request);
    case ATTransportKind::k2_0Json: return SendJson(*address, board_type, request);
    case ATTransportKind::kStandardForm: break;
  }
  return SendStandardForm(*address, request);
}

// Matching is case-sensitive and only at the start of the command. For example, AT^DRPC=1,"2"
// gives field FormDrpc_Param_Config with value 1,2. A command with no matching prefix, queries
// included, travels whole in the general field.
ATFormField StarFormField(std::string_view command) {
  for (const StarPrefix& entry : kStarPrefixes) {
    if (!command.starts_with(entry.prefix)) continue;
    const std::string_view rest = command.substr(entry.prefix.size());
    switch (entry.treatment) {
      case FieldValue::kUnchanged: return {std::string(entry.field), std::string(rest)};
      case FieldValue::kNoQuotes: return {std::string(entry.field), text::ReplaceAll(rest, "\"", "")};
      case FieldValue::kPowerPair: return {std::string(entry.field), PowerPair(rest)};
    }
  }
  return {"FormAtcmd_Param_Atcmd", std::string(command)};
}

Result<std::string> SendATCommandRawTCP(std::string_view ip, std::uint16_t port,
                                        std::string_view path, std::string_view body,
                                        std::chrono::milliseconds timeout) {
  // Repeated here because this function can be called directly, and the host is written into the
  // request text.
  auto host = CheckDeviceIP(ip);
  if (!host) return Fail(host.error());
  const std::string address = text::Format("%s:%d", *host, port);
  const std::string carried = FormValues(body);
  // The body is percent-encoded, so the masking is tried on the decoded values; if it changes
  // anything, a key is present. The body and the request are then logged only as the mask, since
  // masking the encoded form could miss the key.
  const bool carries_key = MaskATText(carried) != carried;
  platform::Log("sendATCommandRawTCP: Connecting to %s, path: %s, body: %s", address, path,
                carries_key ? kMasked : body);

  auto connection = platform::TcpConnection::Dial(
      *host, port, {.timeout = timeout, .keep_alive = std::chrono::seconds(30)});
  if (!connection) {
    platform::Log("sendATCommandRawTCP: Failed to connect to %s: %v", address, connection.error());
    return Wrap(text::Format("failed to connect to %s", address), connection.error());
  }
  platform::Log("sendATCommandRawTCP: Successfully connected to %s", address);
  // The deadline starts once the connection stands. Dialling has its own limit of the same length,
  // so the whole call can take up to about twice the timeout.
  connection->SetDeadline(std::chrono::steady_clock::now() + timeout);

  // "Connection: close" matters: the reply is read until the board closes, so a connection kept
  // open would hold the read until the deadline.
  const std::string request = text::Format(
      "POST %s HTTP/1.1\r\nHost: %s\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: %d\r\nConnection: close\r\n\r\n%s",
      path, *host, body.size(), body);
  platform::Log("sendATCommandRawTCP: Sending request: %s", carries_key ? kMasked : request);
  if (auto written = connection->WriteAll(request); !written) {
    platform::Log("sendATCommandRawTCP: Failed to write request: %v", written.error());
    return Wrap("failed to write request", written.error());
  }
  platform::Log("sendATCommandRawTCP: Request sent successfully");

  // Both reads stop at their bounds, so a board that never stops sending
  // costs no more than they allow and fails the exchange at once.
  if (auto header = connection->ReadHeader(kDeviceHeaderBounds); !header) {
    const Error cause = BoundedReadFailure(header.error());
    platform::Log("sendATCommandRawTCP: Failed to read header: %v", cause);
    return Wrap("failed to read header", cause);
  }
  platform::Log("sendATCommandRawTCP: Header read completed");

  // The header was read only to get past it. Its status is not looked at, so the body of an error
  // answer is returned like that of a success.
  auto rest = connection->ReadUntilClose(kMaxDeviceReplyBytes);
  if (!rest) {
    const Error cause = BoundedReadFailure(rest.error());
    platform::Log("sendATCommandRawTCP: Failed to read response body: %v", cause);
    return Wrap("failed to read response body", cause);
  }
  std::string reply(TrimRawBody(*rest));
  // The returned reply is unmasked; only the logged copy is masked.
  platform::Log("sendATCommandRawTCP: Response received: %s", MaskATText(reply));
  return reply;
}

// The tests run from most to least specific, and the first match decides. Real answers are passed
// through, then three value-less queries get a fixed answer, then success and failure words are
// looked for, and the remainder is labelled "Response:".
std::string ParseATResponse(std::string_view command, std::string_view response) {
  if (text::Contains(response, "^") || HasPlusReplyLine(response)) return std::string(response);
  // A query that gets only "OK" or "+CME ERROR: 100" carries no value. For these three commands a
  // fixed reply in the usual answer form is returned, so code that searches for the marker finds
  // one. This has to precede the general "OK" test, which would report the query as executed.
  if (text::Contains(command, "?") &&
      (text::Contains(response, "OK") || text::Contains(response, "+CME ERROR: 100"))) {
    if (text::Contains(command, "AT^DDTC")) return "^DDTC: 1,1\r\nOK";
    if (text::Contains(command, "AT^DCIAC")) return "^DCIAC: 0\r\nOK";
    if (text::Contains(command, "AT^DAPI")) return "^DAPI: \"\"\r\nOK";
  }
  // Tested before the failure words, so a reply that holds both "OK" and "ERROR" counts as
  // executed.
  if (text::Contains(response, "OK") || text::Contains(response, "SUCCESS")) {
    return text::Format("OK: %s executed successfully", command);
  }
  if (text::Contains(response, "ERROR") || text::Contains(response, "FAIL")) {
    // ReportsDeviceError recognises this exact prefix, so the two must change together. The
    // board's text is cut to 200 bytes.
    return text::Format("device command failed: %s", response.substr(0, 200));
  }
  return text::Format("Response: %s", response.substr(0, 500));
}

Result<std::string> ParseATServiceReply(std::string_view board_type, std::string_view body) {
  std::string reply(text::Trim(body));
  // Some bodies arrive as one JSON string around the object. The outer quotes go and \" becomes a
  // plain quote so that the patterns can match; doubled backslashes are left for the message step.
  if (reply.size() >= 2 && reply.front() == '"' && reply.back() == '"') {
    reply = text::ReplaceAll(std::string_view(reply).substr(1, reply.size() - 2), "\\\"", "\"");
    reply = std::string(text::Trim(reply));
  }

  // Stays 0 when the body has no retcode, so such a body ends as an error instead of passing for
  // success.
  std::int64_t retcode = 0;
  std::string digits;
  if (RE2::PartialMatch(reply, kRetcode, &digits)) {
    // Digits past the 64-bit range read as the largest value, which is no success.
    retcode = text::ParseInt64(digits).value_or(std::numeric_limits<std::int64_t>::max());
  }

  std::string msg;
  std::string found;
  if (Contains2_0AndMeshAnyCase(board_type)) {
    // Mesh boards get their message unescaped here. If it is not a well-formed quoted string, the
    // looser pattern takes what it can. When neither matches, the message stays empty, which is
    // still a success if retcode is 1.
    if (RE2::PartialMatch(reply, kQuotedMsg, &found)) {
      msg = std::string(text::Trim(found));
      msg = text::ReplaceAll(msg, "\\\"", "\"");
      // Doubled backslashes are reduced before the line breaks are decoded, so a message escaped
      // twice, with \\r\\n in its text, still ends up with real breaks.
      msg = text::ReplaceAll(msg, "\\\\", "\\");
      msg = text::ReplaceAll(msg, "\\r\\n", "\r\n");
      msg = text::ReplaceAll(msg, "\\n", "\n");
      msg = text::ReplaceAll(msg, "\\r", "\r");
    } else if (RE2::PartialMatch(reply, kLooseMsg, &found)) {
      msg = std::string(text::Trim(found));
      msg = text::ReplaceAll(msg, "\\r\\n", "\r\n");
      msg = text::ReplaceAll(msg, "\\n", "\n");
      msg = text::ReplaceAll(msg, "\\r", "\r");
    }
  } else if (RE2::PartialMatch(reply, kLooseMsg, &found)) {
    // For other boards the message keeps its quotes and escapes; UnwrapQuotedReply can remove them
    // later.
    msg = std::string(text::Trim(found));
  }

  // Any code but 1 drops the message; the error carries only the number.
  if (retcode != 1) return Fail(text::Format("device returned error retcode: %d", retcode));
  return msg;
}

// Decides whether SendStandardForm repeats the command over plain TCP.
bool IsMimeHeaderError(const Error& error) { return error.code == ErrorCode::kMalformedHeader; }

}  // namespace velmora::service
