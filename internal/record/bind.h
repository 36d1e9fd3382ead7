// Binding a JSON request body to a declared record: a member is matched to a
// field by its JSON key exactly or, failing that, without regard to letter
// case; members no field takes are ignored; null leaves a field as it is,
// and a body of null binds like an empty object.
// "Required" fields refuse a missing or zero value; a minimum refuses a
// smaller number. Error texts never quote the body, which may hold a key.
//
// Named records. A route whose refusals must name its record declares the
// record's name in its schema, next to kFields:
//
//   struct CreateDeviceRequest::Schema {
//     using R = CreateDeviceRequest;
//     static constexpr std::string_view kRecord = "CreateDeviceRequest";
//     static constexpr auto kFields = record::Fields<R>(
//         VELMORA_KEY(&R::node_id, record::kRequired),   // field NodeID
//         VELMORA_KEY(&R::mac, record::kRequired).Name("MACAddress"),
//     ...
//
// A field's name is its JSON key in upper camel case, the parts between "_"
// and at each capital becoming words, with the usual initialisms in capitals
// ("node_id" NodeID, "board_type" BoardType, "commandName" CommandName,
// "ip" IP, "api_url" APIURL). Where that is not the name the record's users
// know, the field declares it with Name().
// Such a record is bound with these refusals, one text per body:
//   - an empty body (nothing but white space): "EOF";
//   - a body that is not JSON: the JSON reader's message, without the part
//     that quotes the body;
//   - a body that is JSON but no object, or a member of another JSON type:
//     the texts every record gives ("request body must be a JSON object",
//     `invalid value for field "x": expected a string`); decoding ends at the
//     first such member, before any rule is checked;
//   - otherwise every field whose rule fails, in declared order, one line each,
//     joined by "\n": "Key: 'CreateDeviceRequest.NodeID' Error:Field
//     validation for 'NodeID' failed on the 'required' tag" (the rule 'min'
//     for a number below its minimum).
// Records without kRecord keep the short texts (`field "x" is required`,
// "invalid JSON") and stop at the first failing field.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/record/layout.h"
#include "internal/record/record_json.h"
#include "internal/record/schema.h"
#include "internal/text/value.h"

namespace velmora::record {

// The largest id a request body may carry: 2^53. Every id stays exact in a
// JSON number for any client (a browser reads numbers as doubles), and a
// client-chosen id on creation leaves the table's counter at least
// 2^63 - 2^53 ids below the largest the store holds.
inline constexpr std::uint64_t kMaxBodyID = std::uint64_t{1} << 53;

namespace bind_detail {
// The name of a field in a named record's refusals (see above).
std::string FieldName(std::string_view declared, std::string_view json);

// Binds `body` to the record at `out`, laid out as `layout`.
Result<> BindRecordValue(const text::Value& body, void* out, const RecordLayout& layout);
Result<> BindRecordJson(std::string_view body, void* out, const RecordLayout& layout);
}  // namespace bind_detail

template <Declared T>
Result<> BindValue(const text::Value& body, T& out) {
  return bind_detail::BindRecordValue(body, &out, LayoutOf<T>());
}

template <Declared T>
Result<> BindJson(std::string_view body, T& out) {
  return bind_detail::BindRecordJson(body, &out, LayoutOf<T>());
}

}  // namespace velmora::record
