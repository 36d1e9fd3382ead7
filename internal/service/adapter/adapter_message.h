// Reading an adapter message from its request body, and the masked text of a
// message for the arrival log line.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/model/adapter.h"
#include "internal/text/value.h"

namespace velmora::service {

// A message as the operations take it: its fields, and its "parameters"
// object read once (numbers as doubles; empty when absent or null).
struct AdapterRequest {
  model::AdapterMessage message;
  text::Value::Object parameters;
};

// Binds one JSON object through the message's declared fields: keys matched
// exactly, else without regard to letter case; unknown keys ignored; null counts as absent; texts must be
// texts, "parameters" an object and "retention_days" an integer literal
// within 64 signed bits. The error is the reader's description of the fault
// ("EOF" for an empty body) and never quotes the body, which holds the key.
Result<AdapterRequest> ReadAdapterMessage(std::string_view body);

// The message's fields by name and value, as the arrival log line prints
// them: the API key, every parameter whose name says it holds a key or a
// password, and device keys inside text parameters written as "***masked***".
std::string MaskedMessageText(const AdapterRequest& request);

}  // namespace velmora::service
