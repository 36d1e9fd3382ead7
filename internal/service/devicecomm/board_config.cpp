/*
 * Loads a board's YAML catalogue of AT commands into typed records and renders a named command as
 * the text to send. Lookups go through LoadBoardConfig, which takes the lock, reads and parses the
 * file on a cache miss and shares one immutable result. Parsing descends from catalogue to command
 * to parameter, and the first bad entry rejects the whole file. FormatATCommand takes the declared
 * parameters in order: it validates each value, converts it, checks its characters and finally
 * fills the template. Validation and conversion share their number rules, so the integer that
 * passes a range check is the one sent.
 */
#include "internal/service/devicecomm/board_config.h"

#include <yaml-cpp/yaml.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>

#include "internal/text/format.h"
#include "internal/text/json.h"
#include "internal/service/devicecomm/board_type.h"

namespace velmora::service {
namespace {

// The board types that have a catalogue, without their "board_" prefix. Only
// these name a file, so no board-type text can reach outside the directory.
constexpr std::array<std::string_view, 6> kCatalogueBoardTypes = {
    "1.0_mesh", "1.0_star", "2.0_mesh", "2.0_star", "2.0_star_2w_600", "fpga"};

constexpr std::string_view kHexPatternMarker = "[0-9A-Fa-f]+";
// Counted in hex characters, so a value carries at most 32 bytes.
constexpr std::size_t kMaxHexLength = 64;

// The match is exact and case-sensitive, and the caller has to strip the "board_" prefix first.
// LoadBoardConfig relies on this test before it opens a path built from the caller's text.
bool IsCatalogueBoardType(std::string_view name) {
  for (const auto known : kCatalogueBoardTypes) {
    if (name == known) return true;
  }
  return false;
}

Result<std::string> ReadCatalogueFile(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    // errno is captured at once, before formatting the message can overwrite it. A missing file
    // becomes kNotFound, and other open failures become kOther.
    const std::error_code error(errno, std::generic_category());
    return Fail(
        text::Format("open %s: %s", path.string(), error.message()),
        error == std::errc::no_such_file_or_directory ? ErrorCode::kNotFound : ErrorCode::kOther);
  }
  std::string content;
  char buffer[8192];
  std::size_t read = 0;
  while ((read = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, read);
  // fread returns 0 both at the end of the file and on an error, so ferror has to tell them apart;
  // otherwise a catalogue cut short by a read error would be parsed as if complete. The flag and
  // errno are both taken before fclose, which may change errno and ends the use of the stream.
  const bool failed = std::ferror(file) != 0;
  const std::error_code error(errno, std::generic_category());
  std::fclose(file);
  if (failed) return Fail(text::Format("read %s: %s", path.string(), error.message()));
  return content;
}

// ---- YAML reading -------------------------------------------------------------
// yaml-cpp leaves plain scalars untyped, so the scalar kinds of the YAML core
// schema are resolved here: a catalogue's "values" keep the kind the file gives
// them, and a "range" entry must really be an integer.

std::string AtLine(const YAML::Node& node, std::string_view message) {
  const YAML::Mark mark = node.Mark();
  if (mark.line < 0) return std::string(message);
  return text::Format("line %d: %s", mark.line + 1, message);
}

// Reads decimal, "0x" and "0o" integers with an optional sign: "0x1F" gives 31 and "-0o17" gives
// -15. Absent means "not an integer", which lets ResolvedScalar go on to try a float.
std::optional<std::int64_t> YamlInteger(std::string_view text) {
  std::string_view digits = text;
  std::string_view sign;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    sign = digits.substr(0, 1);
    digits.remove_prefix(1);
  }
  int base = 10;
  if (digits.starts_with("0x")) {
    base = 16;
    digits.remove_prefix(2);
  } else if (digits.starts_with("0o")) {
    base = 8;
    digits.remove_prefix(2);
  }
  // One sign, before the prefix.
  if (digits.empty() || digits.front() == '+' || digits.front() == '-') return std::nullopt;
  // The sign is joined back on before parsing because the lowest 64-bit value has no positive
  // counterpart: 9223372036854775808 without its minus would overflow.
  return text::ParseInt64(std::string(sign) + std::string(digits), base);
}

// Checks the whole text against the YAML float grammar before converting it, so a text with
// anything left over, such as "1.0_star", is not a number. "-1.5e3" is scanned and converted as
// "1.5e3", giving 1500, and the sign is applied at the end.
std::optional<double> YamlFloat(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (body == ".inf" || body == ".Inf" || body == ".INF") {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  // Compared with the full text and not with the unsigned body: infinity may carry a sign but NaN
  // may not, so "-.nan" fails the digit check below and stays a text.
  if (text == ".nan" || text == ".NaN" || text == ".NAN") {
    return std::numeric_limits<double>::quiet_NaN();
  }
  // [0-9]* ( "." [0-9]* )? ( [eE] [-+]? [0-9]+ )? with at least one mantissa digit
  std::size_t i = 0;
  // Counted on both sides of the point, so "5." and ".5" are numbers while a lone "." is not.
  std::size_t mantissa_digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++mantissa_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    // An exponent needs a digit of its own: "1e" and "1e+" are refused.
    const std::size_t exponent_start = i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i;
    if (i == exponent_start) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  double value = 0;
  // from_chars takes no leading plus, hence the stripped body. A number beyond the range of
  // double, such as "1e400", is an error here, so an untagged one ends up as a text.
  const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (error != std::errc() || end != body.data() + body.size()) return std::nullopt;
  return negative ? -value : value;
}

// Words such as "yes" and "on" are left out on purpose of the value lists: there they stay texts,
// and BoolField alone accepts them as booleans.
std::optional<bool> YamlBool(std::string_view text) {
  if (text == "true" || text == "True" || text == "TRUE") return true;
  if (text == "false" || text == "False" || text == "FALSE") return false;
  return std::nullopt;
}

AllowedValue TextScalar(std::string text) {
  AllowedValue value;
  value.kind = AllowedValue::Kind::kString;
  value.string_value = std::move(text);
  return value;
}

// Gives a scalar the kind its tag or spelling calls for. A plain scalar is tried as boolean,
// integer, float and then text; a tagged one gets only the tests its tag allows, so "!!float 5"
// skips the integer test and becomes the float 5. A null node keeps the default kind, kNull.
Result<AllowedValue> ResolvedScalar(const YAML::Node& node) {
  AllowedValue value;
  if (node.IsNull()) return value;
  if (!node.IsScalar()) return Fail(AtLine(node, "expected a scalar value"));
  const std::string& tag = node.Tag();
  const std::string& scalar = node.Scalar();
  // "!" marks a quoted scalar, which is always a text.
  if (tag == "!" || tag == "tag:yaml.org,2002:str") return TextScalar(scalar);
  // yaml-cpp gives an unquoted scalar without an explicit tag the tag "?".
  const bool plain = tag == "?" || tag.empty();
  const bool want_int = tag == "tag:yaml.org,2002:int";
  const bool want_float = tag == "tag:yaml.org,2002:float";
  const bool want_bool = tag == "tag:yaml.org,2002:bool";
  if (plain || want_bool) {
    if (const auto flag = YamlBool(scalar)) {
      value.kind = AllowedValue::Kind::kBool;
      value.bool_value = *flag;
      return value;
    }
  }
  // Integers must be tried before floats, because the float grammar also matches "5" and would
  // take the integer kind away from it.
  if (plain || want_int) {
    if (const auto number = YamlInteger(scalar)) {
      value.kind = AllowedValue::Kind::kInt;
      value.int_value = *number;
      return value;
    }
  }
  // An integer too large for 64 bits fails the test above and is kept here as a float, even under
  // an int tag. RangeField then refuses it, since it insists on the integer kind.
  if (plain || want_float || want_int) {
    if (const auto number = YamlFloat(scalar)) {
      value.kind = AllowedValue::Kind::kFloat;
      value.float_value = *number;
      return value;
    }
  }
  // A tag is a promise about the content: "!!int abc" fails the load, while a plain abc falls
  // through and becomes a text. Scalars with a tag not tested above also end as texts.
  if (want_int || want_float || want_bool) {
    return Fail(AtLine(node, text::Format("%s does not match its tag %s", scalar, tag)));
  }
  return TextScalar(scalar);
}

// The scalar is taken as spelled, whatever kind it looks like, so an unquoted version 1.0 stays
// "1.0". Null gives an empty text; a list or mapping is refused.
Result<std::string> TextField(const YAML::Node& node, std::string_view key) {
  if (node.IsNull()) return std::string();
  if (!node.IsScalar()) return Fail(AtLine(node, text::Format("%s must be a text", key)));
  return node.Scalar();
}

// A member with no value reads as false, the same as an absent one.
Result<bool> BoolField(const YAML::Node& node, std::string_view key) {
  if (node.IsNull()) return false;
  if (node.IsScalar()) {
    const std::string& scalar = node.Scalar();
    const auto resolved = ResolvedScalar(node);
    if (resolved && resolved->kind == AllowedValue::Kind::kBool) return resolved->bool_value;
    // Only an unquoted word counts: yes is true, but "yes" in quotes is a text and is refused.
    if (node.Tag() == "?") {
      // The YAML 1.1 words a boolean field also takes.
      for (const std::string_view yes : {"y", "Y", "yes", "Yes", "YES", "on", "On", "ON"}) {
        if (scalar == yes) return true;
      }
      for (const std::string_view no : {"n", "N", "no", "No", "NO", "off", "Off", "OFF"}) {
        if (scalar == no) return false;
      }
    }
  }
  return Fail(AtLine(node, text::Format("%s must be true or false", key)));
}

// A null list reads as empty, which means that any value is allowed. A null inside the list is
// different: it becomes an entry of kind kNull.
Result<std::vector<AllowedValue>> ValuesField(const YAML::Node& node) {
  std::vector<AllowedValue> values;
  if (node.IsNull()) return values;
  if (!node.IsSequence()) return Fail(AtLine(node, "values must be a list"));
  for (const auto& item : node) {
    auto value = ResolvedScalar(item);
    if (!value) return Fail(value.error());
    values.push_back(std::move(*value));
  }
  return values;
}

// Entries may be in any spelling YamlInteger knows, so 0x10 is 16, but 5.0 is refused as a float.
// The number of entries is not checked here; ValidateParameter applies a range only when there are
// exactly two.
Result<std::vector<std::int64_t>> RangeField(const YAML::Node& node) {
  std::vector<std::int64_t> range;
  if (node.IsNull()) return range;
  if (!node.IsSequence()) return Fail(AtLine(node, "range must be a list of integers"));
  for (const auto& item : node) {
    const auto value = ResolvedScalar(item);
    if (!value || value->kind != AllowedValue::Kind::kInt) {
      return Fail(AtLine(item, text::Format("range entry %s is not an integer",
                                            item.IsScalar() ? item.Scalar() : "")));
    }
    range.push_back(value->int_value);
  }
  return range;
}

// A record read from a mapping: `read(record, key, value)` for each member
// whose key is a text, in order, until one fails. Null reads as an empty
// mapping; any other kind of node is refused with `refusal`.
template <class Record, class Read>
Result<Record> ReadRecord(const YAML::Node& node, std::string_view refusal, Read read) {
  Record record;
  if (node.IsNull()) return record;
  if (!node.IsMap()) return Fail(AtLine(node, refusal));
  for (const auto& member : node) {
    if (!member.first.IsScalar()) continue;
    // The first failure stops the walk and discards the partly filled record, so a caller gets a
    // complete record or an error.
    if (Result<> done = read(record, member.first.Scalar(), member.second); !done) {
      return Fail(done.error());
    }
  }
  return record;
}

// A text member of a record, by its key.
struct TextMember {
  std::string_view key;
  std::string* field;
};

// Stores the member `key` into the text field of that key among `members`;
// a key the record does not name is ignored.
Result<> ReadTextMember(std::initializer_list<TextMember> members, std::string_view key,
                        const YAML::Node& value) {
  for (const TextMember& member : members) {
    // The value is looked at only once its key has matched, so an unknown member may hold a list
    // or mapping without failing the load.
    if (member.key != key) continue;
    auto content = TextField(value, key);
    if (!content) return Fail(content.error());
    *member.field = std::move(*content);
    break;
  }
  return {};
}

// Members with a shape of their own are handled first, and the rest go to ReadTextMember. Members
// absent from the file keep the defaults of BoardParameter: no limits and not optional.
Result<BoardParameter> ParameterEntry(const YAML::Node& node) {
  return ReadRecord<BoardParameter>(
      node, "a parameter must be a mapping",
      [](BoardParameter& param, const std::string& key, const YAML::Node& value) -> Result<> {
        if (key == "values") {
          auto values = ValuesField(value);
          if (!values) return Fail(values.error());
          param.values = std::move(*values);
          return {};
        }
        if (key == "range") {
          auto range = RangeField(value);
          if (!range) return Fail(range.error());
          param.range = std::move(*range);
          return {};
        }
        if (key == "optional") {
          const auto optional = BoolField(value, key);
          if (!optional) return Fail(optional.error());
          param.optional = *optional;
          return {};
        }
        return ReadTextMember({{"name", &param.name},
                               {"type", &param.type},
                               {"pattern", &param.pattern},
                               {"description", &param.description}},
                              key, value);
      });
}

Result<CommandDef> CommandEntry(const YAML::Node& node) {
  return ReadRecord<CommandDef>(
      node, "a command must be a mapping",
      [](CommandDef& command, const std::string& key, const YAML::Node& value) -> Result<> {
        if (key == "parameters") {
          if (value.IsNull()) return {};
          if (!value.IsSequence()) return Fail(AtLine(value, "parameters must be a list"));
          for (const auto& item : value) {
            auto param = ParameterEntry(item);
            if (!param) return Fail(param.error());
            // File order must be kept, because FormatATCommand fills the placeholders by position
            // and not by name.
            command.parameters.push_back(std::move(*param));
          }
          return {};
        }
        return ReadTextMember({{"at_command", &command.at_command},
                               {"description", &command.description},
                               {"response_format", &command.response_format}},
                              key, value);
      });
}

Result<BoardConfig> ParseCatalogue(const std::string& content) {
  // yaml-cpp reports errors by throwing, both on load and on node access, so the whole walk stays
  // inside the try block and callers see only a Result.
  try {
    const YAML::Node root = YAML::Load(content);
    return ReadRecord<BoardConfig>(
        root, "the catalogue must be a mapping",
        [](BoardConfig& config, const std::string& key, const YAML::Node& value) -> Result<> {
          if (key == "commands") {
            if (value.IsNull()) return {};
            if (!value.IsMap()) return Fail(AtLine(value, "commands must be a mapping"));
            for (const auto& entry : value) {
              // Stricter than ReadRecord, which skips a member whose key is not a scalar: here
              // such a key would silently lose a command.
              if (!entry.first.IsScalar()) {
                return Fail(AtLine(entry.first, "a command name must be a text"));
              }
              // A name with a null value still gives an entry, with empty texts and no parameters.
              auto command = CommandEntry(entry.second);
              if (!command) return Fail(command.error());
              // If a name reaches this line twice, the later definition replaces the earlier one.
              config.commands.insert_or_assign(entry.first.Scalar(), std::move(*command));
            }
            return {};
          }
          return ReadTextMember({{"board_type", &config.board_type},
                                 {"description", &config.description},
                                 {"version", &config.version}},
                                key, value);
        });
  } catch (const YAML::Exception& error) {
    return Fail(error.what());
  }
}

// ---- parameter values -----------------------------------------------------------

// The name of a value's kind in the refusal texts ("expected int, got float64").
std::string_view ValueTypeName(const text::Value& value) {
  switch (value.kind()) {
    case text::Value::Kind::kNull:
      return "<nil>";
    case text::Value::Kind::kBool:
      return "bool";
    case text::Value::Kind::kNumber:
      // Whole numbers are named this way too, so passing 5 to a "string" parameter reads "expected
      // string, got float64".
      return "float64";
    case text::Value::Kind::kString:
      return "string";
    case text::Value::Kind::kArray:
      return "[]interface {}";
    case text::Value::Kind::kObject:
      return "map[string]interface {}";
  }
  return "?";
}

// A text whose beginning reads as a decimal integer: leading blanks skipped, an
// optional sign, whatever follows the digits ignored. Absent on overflow.
std::optional<std::int64_t> LeadingDecimal(std::string_view value) {
  // For example, " 12abc" gives 12 and "-7.9" gives -7, while "abc" and a lone "+" give nothing.
  std::size_t i = 0;
  while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
  std::size_t end = i;
  if (end < value.size() && (value[end] == '+' || value[end] == '-')) ++end;
  const std::size_t digits = end;
  while (end < value.size() && value[end] >= '0' && value[end] <= '9') ++end;
  if (end == digits) return std::nullopt;
  return text::ParseInt64(value.substr(i, end - i));
}

// A float cut toward zero, held within the 64-bit range.
std::int64_t TruncatedInteger(double value) {
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  // The limits are tested before the cast because converting an out-of-range or NaN double to an
  // integer is undefined in C++. The upper test compares with 2^63, which a double holds exactly,
  // unlike the largest 64-bit integer. NaN maps to the lowest value; 2.9 gives 2 and -2.9 gives
  // -2.
  if (std::isnan(value) || value <= -kLimit) return std::numeric_limits<std::int64_t>::min();
  if (value >= kLimit) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(std::trunc(value));
}

// These are the same conversions ArgumentForValue uses, and the two must stay in step: otherwise
// the range check would judge a different number from the one sent. Booleans, nulls, lists and
// objects have no integer.
std::optional<std::int64_t> IntegerOfValue(const text::Value& value) {
  if (value.is_number()) return TruncatedInteger(value.as_number());
  if (value.is_string()) return LeadingDecimal(value.as_string());
  return std::nullopt;
}

std::string AllowedValueText(const AllowedValue& entry) {
  switch (entry.kind) {
    case AllowedValue::Kind::kNull:
      return "<nil>";
    case AllowedValue::Kind::kBool:
      return entry.bool_value ? "true" : "false";
    case AllowedValue::Kind::kInt:
      return std::to_string(entry.int_value);
    case AllowedValue::Kind::kFloat:
      return text::FloatText(entry.float_value);
    case AllowedValue::Kind::kString:
      return entry.string_value;
  }
  return {};
}

// Used in refusal texts: the integers 1 and 2 and the text auto read "[1 2 auto]", with no quotes
// to show the kind.
std::string AllowedValuesText(const std::vector<AllowedValue>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += AllowedValueText(values[i]);
  }
  return out + "]";
}

// Unlike the range check, this does not truncate: 5.0 equals 5, but 5.5 does not. The bounds come
// before the cast, which is undefined outside the 64-bit range.
bool IsWholeNumber(double value, std::int64_t whole) {
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  return std::isfinite(value) && std::trunc(value) == value && value >= -kLimit && value < kLimit &&
         static_cast<std::int64_t>(value) == whole;
}

// Free-form values carry no integer kind (every number is a float, as JSON
// decodes it), so the integer-value rules never apply here.
bool MatchesAllowedValue(const text::Value& value, const AllowedValue& entry) {
  switch (entry.kind) {
    case AllowedValue::Kind::kNull:
      return value.is_null();
    case AllowedValue::Kind::kBool:
      return value.is_bool() && value.as_bool() == entry.bool_value;
    case AllowedValue::Kind::kInt:
      if (value.is_number()) return IsWholeNumber(value.as_number(), entry.int_value);
      if (value.is_string()) {
        // A text counts by its leading number, so "5abc" matches an allowed 5; ArgumentForValue
        // then sends just the 5.
        const auto number = LeadingDecimal(value.as_string());
        return number && *number == entry.int_value;
      }
      return false;
    case AllowedValue::Kind::kFloat:
      return value.is_number() && value.as_number() == entry.float_value;
    case AllowedValue::Kind::kString:
      return value.is_string() && value.as_string() == entry.string_value;
  }
  return false;
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A text put into an AT command must not end its field or the command: a quote,
// a semicolon (which chains a further command), a comma (which shifts the fields
// after it, and would leave the rest of a key unmasked in the command log) or a
// control character.
bool FitsInATCommand(std::string_view value) {
  for (const char c : value) {
    // Where char is signed, bytes of 0x80 and above would be negative and count as control
    // characters. The cast lets non-ASCII UTF-8 text through.
    const auto code = static_cast<unsigned char>(c);
    if (c == '"' || c == ';' || c == ',' || code < 0x20 || code == 0x7f) return false;
  }
  return true;
}

// The value that fills the parameter's placeholder. Texts made here (the plain
// form of lists and objects) are kept in `made_texts`, which must not grow past
// its reserved size while the arguments are in use.
text::FormatArg ArgumentForValue(const BoardParameter& param, const text::Value& value,
                                 std::vector<std::string>& made_texts) {
  if (param.type == "int") {
    if (value.is_number()) return text::FormatArg(TruncatedInteger(value.as_number()));
    if (value.is_string()) {
      if (const auto number = LeadingDecimal(value.as_string())) return text::FormatArg(*number);
    }
  }
  switch (value.kind()) {
    case text::Value::Kind::kNumber:
      return text::FormatArg(value.as_number());
    case text::Value::Kind::kString:
      return text::FormatArg(std::string_view(value.as_string()));
    case text::Value::Kind::kBool:
      return text::FormatArg(value.as_bool());
    default:
      break;
  }
  // Null, lists and objects get here. The argument views the stored text, so growth that moves the
  // strings would leave earlier arguments dangling.
  made_texts.push_back(text::PlainText(value));
  return text::FormatArg(std::string_view(made_texts.back()));
}

// Names the one command whose template FormatATCommand may shorten; the name must match exactly.
bool IsStarRadioParamsRule(std::string_view board_type, std::string_view command_name) {
  return IsBoard2_0StarOr2W600(board_type) && command_name == "set_radio_params";
}

text::JsonObject ParameterJson(const BoardParameter& param) {
  text::JsonObject out;
  out.Add("Name", param.name).Add("Type", param.type);
  if (param.values.empty()) {
    out.AddNull("Values");
  } else {
    text::JsonArray values;
    for (const auto& entry : param.values) {
      // The kind from the YAML file carries over to the JSON: the integer 1 is written as a number
      // and the text "1" as a string.
      switch (entry.kind) {
        case AllowedValue::Kind::kNull:
          values.PushRaw("null");
          break;
        case AllowedValue::Kind::kBool:
          values.Push(entry.bool_value);
          break;
        case AllowedValue::Kind::kInt:
          values.Push(entry.int_value);
          break;
        case AllowedValue::Kind::kFloat:
          values.Push(entry.float_value);
          break;
        case AllowedValue::Kind::kString:
          values.Push(entry.string_value);
          break;
      }
    }
    out.Add("Values", values);
  }
  if (param.range.empty()) {
    out.AddNull("Range");
  } else {
    text::JsonArray range;
    for (const auto bound : param.range) range.Push(bound);
    out.Add("Range", range);
  }
  out.Add("Pattern", param.pattern).Add("Description", param.description);
  out.Add("Optional", param.optional);
  return out;
}

}  // namespace

// Touches no file: a wrong directory shows up at the first load.
BoardConfigManager::BoardConfigManager(BoardConfigOptions options) : options_(std::move(options)) {}

Result<std::shared_ptr<const BoardConfig>> BoardConfigManager::LoadBoardConfig(
    std::string_view board_type) {
  // Held for the whole load, so a second caller of the same board type waits and
  // then finds the entry instead of reading the file again.
  std::lock_guard lock(mu_);
  // The key is the text as given, before the prefix is stripped, so "2.0_star" and
  // "board_2.0_star" read the same file but fill two entries.
  if (const auto it = configs_.find(board_type); it != configs_.end()) return it->second;

  std::string_view name = board_type;
  if (name.starts_with("board_")) name.remove_prefix(6);
  // The path is built before the type check just to appear in the error text; nothing is opened
  // until the name has passed.
  const std::string path = (options_.config_dir / text::Format("board_%s.yaml", name)).string();
  if (!IsCatalogueBoardType(name)) {
    return Fail(text::Format("failed to read board config file %s: unknown board type", path),
                ErrorCode::kInvalid);
  }
  const auto content = ReadCatalogueFile(path);
  if (!content) {
    return Wrap(text::Format("failed to read board config file %s", path), content.error());
  }
  auto config = ParseCatalogue(*content);
  if (!config) {
    // Whatever the reader's failure, a catalogue that does not parse is an invalid one.
    config.error().code = ErrorCode::kInvalid;
    return Wrap(text::Format("failed to parse board config file %s", path), config.error());
  }
  // This also catches an empty file: it parses as null, which ReadRecord turns into an empty
  // record.
  if (config->board_type.empty()) {
    return Fail("invalid board config: missing board_type", ErrorCode::kInvalid);
  }
  auto loaded = std::make_shared<const BoardConfig>(std::move(*config));
  // Stored after all checks have passed, so a failed load leaves no entry and the next call reads
  // the file again.
  configs_.emplace(std::string(board_type), loaded);
  return loaded;
}

Result<std::shared_ptr<const CommandTable>> BoardConfigManager::GetAvailableCommands(
    std::string_view board_type) {
  auto config = LoadBoardConfig(board_type);
  if (!config) return Fail(config.error());
  const BoardConfig& loaded = **config;
  // This shared_ptr points at the command table but shares ownership of the whole catalogue, so
  // the table is not copied and stays valid for as long as the caller holds it.
  return std::shared_ptr<const CommandTable>(*config, &loaded.commands);
}

Result<CommandDef> BoardConfigManager::GetCommand(std::string_view board_type,
                                                  std::string_view command_name) {
  const auto config = LoadBoardConfig(board_type);
  if (!config) return Fail(config.error());
  const auto& commands = (*config)->commands;
  const auto it = commands.find(command_name);
  if (it == commands.end()) {
    return Fail(text::Format("command %s not found in board type %s", command_name, board_type),
                ErrorCode::kNotFound);
  }
  // Returned as a copy, so the caller can keep it independently of the cached catalogue.
  return it->second;
}

Result<std::string> BoardConfigManager::FormatATCommand(std::string_view board_type,
                                                        std::string_view command_name) {
  // With no values given, a command still works if all its parameters are optional; otherwise the
  // first required one is reported as missing.
  return FormatATCommand(board_type, command_name, text::Value::Object{});
}

Result<std::string> BoardConfigManager::FormatATCommand(std::string_view board_type,
                                                        std::string_view command_name,
                                                        const text::Value::Object& params) {
  const auto command = GetCommand(board_type, command_name);
  if (!command) return Fail(command.error());
  // The template bypasses the formatter, so a percent sign in it is sent as written.
  if (command->parameters.empty()) return command->at_command;

  std::vector<text::FormatArg> args;
  std::vector<std::string> made_texts;
  // Each parameter adds at most one made text, so this reservation guarantees that made_texts
  // never reallocates under the views held in args.
  args.reserve(command->parameters.size());
  made_texts.reserve(command->parameters.size());
  for (const auto& param : command->parameters) {
    // Presence is decided by the key alone. A key given as null is not missing: it goes on to
    // validation, where a "string" parameter refuses it.
    const auto given = params.find(param.name);
    if (given == params.end()) {
      if (param.optional) continue;  // the later values move up one placeholder
      return Fail(text::Format("missing required parameter: %s", param.name), ErrorCode::kInvalid);
    }
    if (const auto checked = ValidateParameter(param, given->second); !checked) {
      return Wrap(text::Format("invalid parameter %s", param.name), checked.error());
    }
    const text::FormatArg arg = ArgumentForValue(param, given->second, made_texts);
    // Checked after conversion, so it judges what will be sent. For an "int" parameter "12;3" has
    // already become the number 12, while a text with no leading number is still a string and is
    // examined here. Plain forms of lists and objects are examined as well.
    if (arg.kind() == text::FormatArg::Kind::kString && !FitsInATCommand(arg.string())) {
      return Fail(text::Format("invalid parameter %s: value holds a quote, semicolon, comma or "
                               "control character, which an AT command cannot carry",
                               param.name),
                  ErrorCode::kInvalid);
    }
    args.push_back(arg);
  }

  std::string_view format = command->at_command;
  // An omitted optional cellid leaves one value too few for the placeholders, so the last one is
  // dropped with its comma: a template ending in "%d,%d" then ends in "%d". The suffix removed is
  // the three characters of ",%d", and just the local view is shortened.
  if (IsStarRadioParamsRule(board_type, command_name) && !params.contains("cellid") &&
      format.ends_with(",%d")) {
    format.remove_suffix(3);
  }
  return text::FormatArgs(format, args);
}

// For an "int" both limits apply, the range first and then the allowed values, so a value has to
// satisfy each one that is declared.
Result<> ValidateParameter(const BoardParameter& param, const text::Value& value) {
  if (param.type == "int") {
    if (param.range.size() == 2) {
      const auto number = IntegerOfValue(value);
      if (!number) {
        return Fail(text::Format("expected int, got %s", ValueTypeName(value)),
                    ErrorCode::kInvalid);
      }
      // Both ends are included, and the number is already truncated: with a range of 0 to 3, 3.9
      // counts as 3 and passes, while 4 is refused.
      if (*number < param.range[0] || *number > param.range[1]) {
        return Fail(
            text::Format("value %d out of range [%d, %d]", *number, param.range[0], param.range[1]),
            ErrorCode::kInvalid);
      }
    }
    if (!param.values.empty()) {
      for (const auto& entry : param.values) {
        if (MatchesAllowedValue(value, entry)) return {};
      }
      return Fail(text::Format("value %s not in allowed values %s", text::PlainText(value),
                               AllowedValuesText(param.values)),
                  ErrorCode::kInvalid);
    }
    return {};
  }
  if (param.type == "string") {
    if (!value.is_string()) {
      return Fail(text::Format("expected string, got %s", ValueTypeName(value)),
                  ErrorCode::kInvalid);
    }
    const std::string& content = value.as_string();
    // The marker may stand anywhere in the pattern; a length or anchor written around it has no
    // effect. An empty text passes these checks, having an even length and no wrong digit.
    if (text::Contains(param.pattern, kHexPatternMarker)) {
      if (content.size() > kMaxHexLength) {
        return Fail("hex string too long, maximum 64 characters allowed", ErrorCode::kInvalid);
      }
      // Two characters make one byte: "ABC" is refused and "0ABC" is accepted as two bytes.
      if (content.size() % 2 != 0) {
        return Fail("hex string must have even length (each byte requires 2 hex characters)",
                    ErrorCode::kInvalid);
      }
      for (const char c : content) {
        if (!IsHexDigit(c)) {
          return Fail(text::Format("value %s contains invalid hex characters, only 0-9, A-F, a-f "
                                   "allowed",
                                   content),
                      ErrorCode::kInvalid);
        }
      }
    }
    if (!param.values.empty()) {
      for (const auto& entry : param.values) {
        // Only text entries can match, and case matters. An unquoted 1 in the catalogue is an
        // integer entry and does not match the text "1", so digits allowed for a "string"
        // parameter must be quoted in the file.
        if (entry.kind == AllowedValue::Kind::kString && entry.string_value == content) return {};
      }
      return Fail(text::Format("value %s not in allowed values %s", content,
                               AllowedValuesText(param.values)),
                  ErrorCode::kInvalid);
    }
    return {};
  }
  // Other types have no rules here, but FormatATCommand still examines the characters of any text
  // they produce.
  return {};
}

std::string CommandTableJson(const CommandTable& commands) {
  text::JsonObject out;
  // The table is a sorted map, so commands are added in name order and not in the order of the
  // file.
  for (const auto& [name, command] : commands) {
    text::JsonObject entry;
    entry.Add("at_command", command.at_command).Add("description", command.description);
    if (command.parameters.empty()) {
      entry.AddNull("parameters");
    } else {
      text::JsonArray params;
      for (const auto& param : command.parameters) params.Push(ParameterJson(param));
      entry.Add("parameters", params);
    }
    entry.Add("response_format", command.response_format);
    out.Add(name, entry);
  }
  return out.str();
}

}  // namespace velmora::service
