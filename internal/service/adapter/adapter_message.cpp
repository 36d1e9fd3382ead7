#include "internal/service/adapter/adapter_message.h"

#include <cstdint>
#include <map>
#include <optional>

#include "internal/record/bind.h"
#include "internal/service/devicecomm/key_mask.h"
#include "internal/text/format.h"

namespace velmora::service {
namespace {

// The name under which `key` stands in the body: itself, else the member
// that matches it without regard to letter case.
std::string_view MemberName(const text::Value::Object& object, std::string_view key) {
  if (object.contains(key)) return key;
  for (const auto& [name, value] : object) {
    if (text::EqualFold(name, key)) return name;
  }
  return {};
}

// The masked copy of one parameter value for the log.
text::Value MaskedParameter(std::string_view name, const text::Value& value) {
  if (IsSecretName(name)) return text::Value(kMasked);
  if (value.is_string()) return text::Value(MaskATText(value.as_string()));
  return MaskSecrets(value);
}

}  // namespace

Result<AdapterRequest> ReadAdapterMessage(std::string_view body) {
  if (text::Trim(body).empty()) return Fail("EOF");
  auto parsed = text::ParseJson(body);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->is_object()) return Fail("the message must be a JSON object");
  text::Value::Object& object = parsed->as_object();

  // Read from the body's own text, not by the binder: a JSON number passes
  // through a double there, which rounds the largest 64-bit counts. Every
  // spelling of the key leaves the object, so the binder sees none of them.
  std::optional<std::int64_t> retention_days;
  if (const std::string_view name = MemberName(object, "retention_days"); !name.empty()) {
    if (!object.find(name)->second.is_null()) {
      retention_days = text::ExactIntegerMember(body, name);
      if (!retention_days) {
        return Fail(text::Format("value of %q must be an integer", "retention_days"));
      }
    }
    std::erase_if(object, [](const auto& member) {
      return text::EqualFold(member.first, "retention_days");
    });
  }

  AdapterRequest request;
  if (auto bound = record::BindValue(*parsed, request.message); !bound) {
    return std::unexpected(bound.error());
  }
  if (retention_days) request.message.retention_days = *retention_days;
  if (!request.message.parameters.text.empty()) {
    const text::Value& parameters = object.find(MemberName(object, "parameters"))->second;
    if (!parameters.is_object()) return Fail("value of \"parameters\" must be an object");
    request.parameters = parameters.as_object();
  }
  return request;
}

std::string MaskedMessageText(const AdapterRequest& request) {
  const model::AdapterMessage& m = request.message;
  text::Value::Object parameters;
  for (const auto& [name, value] : request.parameters) {
    parameters.emplace(name, MaskedParameter(name, value));
  }
  return text::Format(
      "{Type:%s Operation:%s DeviceID:%s NodeID:%s Parameters:%s RequestID:%s Timestamp:%s "
      "APIKey:%s ClientID:%s RetentionDays:%d IPAddress:%s BoardType:%s}",
      m.type, m.operation, m.device_id, m.node_id, text::PlainText(text::Value(parameters)),
      m.request_id, m.timestamp, m.api_key.empty() ? std::string() : std::string(kMasked),
      m.client_id, m.retention_days, m.ip_address, m.board_type);
}

}  // namespace velmora::service
