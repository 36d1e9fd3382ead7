#include "internal/record/record_json.h"

namespace velmora::text::record_json_detail {

void AppendTime(std::string& out, const platform::Time& time) {
  out.push_back('"');
  platform::AppendJsonText(out, time);
  out.push_back('"');
}

void AppendStrings(std::string& out, const std::vector<std::string>& items) {
  out.push_back('[');
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(',');
    AppendJsonQuoted(out, items[i]);
  }
  out.push_back(']');
}

void AppendStringMap(std::string& out, const std::map<std::string, std::string>& items) {
  out.push_back('{');
  bool first = true;
  for (const auto& [key, value] : items) {
    if (!first) out.push_back(',');
    first = false;
    AppendJsonQuoted(out, key);
    out.push_back(':');
    AppendJsonQuoted(out, value);
  }
  out.push_back('}');
}

}  // namespace velmora::text::record_json_detail
