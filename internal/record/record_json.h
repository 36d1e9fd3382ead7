// The JSON form of declared records: fields in their declared order under
// their JSON keys; fields without a key are never written.
#pragma once

#include <string>
#include <vector>

#include "internal/record/layout.h"
#include "internal/record/schema.h"
#include "internal/text/json.h"

namespace velmora::record {

namespace record_json_detail {
void AppendTime(std::string& out, const platform::Time& time);
void AppendStrings(std::string& out, const std::vector<std::string>& items);
void AppendStringMap(std::string& out, const std::map<std::string, std::string>& items);

template <class V>
bool IsEmpty(const V& value) {
  if constexpr (std::is_same_v<V, platform::Time>) {
    return value.IsZero();
  } else if constexpr (std::is_same_v<V, text::RawJson>) {
    return value.text.empty() || value.text == "null";
  } else if constexpr (std::is_same_v<V, std::optional<platform::Time>> ||
                       std::is_same_v<V, std::optional<std::uint64_t>>) {
    return !value.has_value();
  } else if constexpr (std::is_arithmetic_v<V>) {
    return value == V{};
  } else {
    return value.empty();
  }
}

template <class V>
void AppendValue(std::string& out, const V& value) {
  if constexpr (std::is_same_v<V, std::string>) {
    text::AppendJsonQuoted(out, value);
  } else if constexpr (std::is_same_v<V, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_same_v<V, double>) {
    text::AppendJsonNumber(out, value);
  } else if constexpr (std::is_integral_v<V>) {
    text::AppendJsonInteger(out, value);
  } else if constexpr (std::is_same_v<V, platform::Time>) {
    AppendTime(out, value);
  } else if constexpr (std::is_same_v<V, std::optional<platform::Time>>) {
    if (value) {
      AppendTime(out, *value);
    } else {
      out += "null";
    }
  } else if constexpr (std::is_same_v<V, std::optional<std::uint64_t>>) {
    if (value) {
      text::AppendJsonInteger(out, *value);
    } else {
      out += "null";
    }
  } else if constexpr (std::is_same_v<V, std::vector<std::string>>) {
    AppendStrings(out, value);
  } else if constexpr (std::is_same_v<V, std::map<std::string, std::string>>) {
    AppendStringMap(out, value);
  } else if constexpr (std::is_same_v<V, text::RawJson>) {
    out += value.text.empty() ? std::string_view("null") : std::string_view(value.text);
  }
}
}  // namespace record_json_detail

// Appends the JSON object of the record at `record`, laid out as `layout`.
void AppendRecordJson(std::string& out, const void* record, const RecordLayout& layout);

template <Declared T>
void AppendJson(std::string& out, const T& record) {
  AppendRecordJson(out, &record, LayoutOf<T>());
}

template <Declared T>
std::string ToJson(const T& record) {
  std::string out;
  AppendJson(out, record);
  return out;
}

template <Declared T>
std::string ToJson(const std::vector<T>& records) {
  std::string out = "[";
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i > 0) out.push_back(',');
    AppendJson(out, records[i]);
  }
  out.push_back(']');
  return out;
}

template <Declared T>
text::RawJson AsJson(const T& record) {
  return text::RawJson{ToJson(record)};
}

template <Declared T>
text::RawJson AsJson(const std::vector<T>& records) {
  return text::RawJson{ToJson(records)};
}

}  // namespace velmora::record

// The JSON writers of a record are instantiated once, in the record's model
// .cpp (VELMORA_RECORD_JSON(, T)); its header declares them for every other
// unit (VELMORA_RECORD_JSON(extern, T)), so a unit that writes the record does
// not instantiate them again. Used at global scope with a qualified T.
#define VELMORA_RECORD_JSON(spec, T)                                 \
  namespace velmora::record {                                        \
  spec template void AppendJson<T>(std::string&, const T&);          \
  spec template std::string ToJson<T>(const T&);                     \
  spec template std::string ToJson<T>(const std::vector<T>&);        \
  spec template text::RawJson AsJson<T>(const T&);                   \
  spec template text::RawJson AsJson<T>(const std::vector<T>&);      \
  }
