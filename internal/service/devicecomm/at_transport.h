// The three ways an AT text reaches a radio board, chosen by the board type
// stored on the device: a hand-written form request over plain TCP (1.0 star),
// a JSON post to "/atservice.fcgi" (2.0 boards), or a form post of "atcmd" to
// "/boafrm/formAtcmdProcess" retried once over plain TCP when the answer's
// header is not valid HTTP (all others). All use port 80 of the device.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace velmora::service {

enum class ATTransportKind { k1_0StarForm, k2_0Json, kStandardForm };

ATTransportKind ChooseATTransport(std::string_view board_type);

struct ATCommandRequest {
  std::string command;  // the complete AT text, sent unchanged
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
};

// Sends the command to the board at `ip` over the transport its board type
// chooses (HTTP, or a hand-written request over plain TCP: see above) and
// returns the reply text. The address must be a plain dotted-quad IPv4
// address; anything else is refused before a socket is made, since it ends up
// in URLs and request lines. One exchange: the caller takes the device's turn
// first (DeviceTurns). Failures
// keep the transport's code (kRefused, kTimeout, kUnreachable, ...); a
// non-200 answer whose body says "AT command execution failed" is
// kCommandFailed.
Result<std::string> SendHTTPRequestToDevice(std::string_view ip, std::string_view board_type,
                                            const ATCommandRequest& request);

// The address when it is a plain dotted-quad IPv4 address (four decimal parts
// of 0 to 255, no leading zeros), else "invalid device IP address %q".
Result<std::string> CheckDeviceIP(std::string_view ip);

// The one form field of the 1.0-star form transport for a command.
struct ATFormField {
  std::string name;
  std::string value;
};
ATFormField StarFormField(std::string_view command);

// The raw TCP exchange: connect (dial time-out `timeout`), send the
// hand-written POST with the form `body`, read the header block
// uninterpreted, then the body until the device closes, all within one
// deadline of `timeout`. Returns the body trimmed of NUL, CR, LF and blanks.
Result<std::string> SendATCommandRawTCP(std::string_view ip, std::uint16_t port,
                                        std::string_view path, std::string_view body,
                                        std::chrono::milliseconds timeout);

// Normalises a form transport's reply; never fails. A reply holding "^" or a
// line "+NAME:" (letters or digits before the colon, as "+CFUN: 1") is an
// answer and comes back unchanged; "+CME ERROR: n" is no such line.
std::string ParseATResponse(std::string_view command, std::string_view response);

// The reply of a 2.0 board's AT service body: msg when retcode is 1, else
// the error "device returned error retcode: %d".
Result<std::string> ParseATServiceReply(std::string_view board_type, std::string_view body);

// The HTTP client's report of an answer whose header lines are not valid HTTP.
bool IsMimeHeaderError(const Error& error);

}  // namespace velmora::service
