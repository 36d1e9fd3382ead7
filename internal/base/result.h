// Errors as values: every operation that can fail returns Result<T>.
// An Error carries the exact text the system shows or logs, and a small code
// for the callers that must branch on the kind of failure: they branch on the
// code, never on the text.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace velmora {

enum class ErrorCode {
  kOther,
  kNotFound,   // a lookup of one row found none
  kInvalid,    // the caller's input was refused
  kConflict,   // a unique value is already taken
  kTimeout,
  kUnavailable,  // a peer could not be reached
  kTooLarge,     // a peer's answer went past the bound set for it
  kGone,         // the device was deleted while an operation on it ran
  kBusy,         // refused at once: the peer has as much work waiting as it may
  kDenied,       // the credentials given were refused
  kRefused,      // the peer refused the connection
  kUnreachable,  // no route to the peer's host or network
  kClosed,       // the peer closed the connection before it answered
  kMalformedHeader,  // a header line of the peer's answer is not valid HTTP
  kCommandFailed,    // the board answered that it could not execute the AT command
  kNoTable,          // the store has no such table
};

struct Error {
  std::string message;
  ErrorCode code = ErrorCode::kOther;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string message, ErrorCode code = ErrorCode::kOther) {
  return std::unexpected(Error{std::move(message), code});
}

inline std::unexpected<Error> Fail(Error error) { return std::unexpected(std::move(error)); }

// "context: cause", keeping the cause's code.
inline std::unexpected<Error> Wrap(std::string_view context, const Error& cause) {
  std::string message(context);
  message += ": ";
  message += cause.message;
  return std::unexpected(Error{std::move(message), cause.code});
}

}  // namespace velmora
