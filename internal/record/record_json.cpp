/*
 * Writes records as JSON objects by walking their layout, with AppendValue choosing the form for
 * each member's type. FinishLayout prepares the quoted keys that AppendRecordJson copies out, so a
 * layout must pass through it before a record is written. It also renders the default value of
 * fields that have a JSON key but no column.
 */
#include "internal/record/record_json.h"

namespace velmora::record::record_json_detail {

void AppendTime(std::string& out, const platform::Time& time) {
  out.push_back('"');
  platform::AppendJsonText(out, time);
  out.push_back('"');
}

void AppendStrings(std::string& out, const std::vector<std::string>& items) {
  out.push_back('[');
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(',');
    text::AppendJsonQuoted(out, items[i]);
  }
  out.push_back(']');
}

void AppendStringMap(std::string& out, const std::map<std::string, std::string>& items) {
  out.push_back('{');
  bool first = true;
  // std::map iterates in key order, so equal maps give the same text.
  for (const auto& [key, value] : items) {
    if (!first) out.push_back(',');
    first = false;
    text::AppendJsonQuoted(out, key);
    out.push_back(':');
    text::AppendJsonQuoted(out, value);
  }
  out.push_back('}');
}

}  // namespace velmora::record::record_json_detail

namespace velmora::record {

void AppendRecordJson(std::string& out, const void* record, const RecordLayout& layout) {
  out.push_back('{');
  bool first = true;
  for (const auto& field : layout.fields) {
    if (field.json.empty()) continue;
    WithMember(record, field, [&](const auto& value) {
      // Leaves only the lambda, so the loop goes on with the next field.
      if ((field.flags & kOmitEmpty) && record_json_detail::IsEmpty(value)) return;
      // The comma depends on what was written, not on the field's index: if the first field is
      // omitted, the second must not start with one.
      if (!first) out.push_back(',');
      first = false;
      out.append(field.key_text);
      record_json_detail::AppendValue(out, value);
    });
  }
  out.push_back('}');
}

}  // namespace velmora::record

namespace velmora::record::layout_detail {

void FinishLayout(RecordLayout& layout) {
  for (auto& field : layout.fields) {
    if (field.json.empty()) continue;
    // Appends to key_text, so running this twice on one layout would double the keys.
    text::AppendJsonQuoted(field.key_text, field.json);
    field.key_text.push_back(':');
    if (!field.column.empty()) continue;
    WithMember(layout.unset, field, [&](const auto& value) {
      field.unstored_omitted =
          (field.flags & kOmitEmpty) && record::record_json_detail::IsEmpty(value);
      record::record_json_detail::AppendValue(field.unstored_value, value);
    });
  }
}

}  // namespace velmora::record::layout_detail
