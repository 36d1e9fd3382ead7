/*
 * Reads one member of a JSON object as an exact signed 64-bit integer. The parser's events pass
 * through a reader that tracks the nesting depth and whether the wanted key has just been seen;
 * the next value at that level settles the kind. A final switch turns the kind into a value, an
 * absent member or an error text.
 */
#include "internal/text/json_integer.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "internal/text/format.h"

namespace velmora::text {
namespace {

// Walks the document without building it and notes the literal of the one
// top-level member asked for. nlohmann's SAX parser keeps its own stack, so
// depth costs no recursion here.
class TopLevelIntegerReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  // key_ only views the caller's text, which must outlive the reader.
  explicit TopLevelIntegerReader(std::string_view key) : key_(key) {}

  enum class Kind { kAbsent, kNull, kInteger, kOther };
  Kind kind() const { return kind_; }
  std::int64_t value() const { return value_; }
  bool too_large() const { return too_large_; }

  bool null() override { return Scalar(Kind::kNull); }
  bool boolean(bool) override { return Scalar(Kind::kOther); }
  bool number_integer(number_integer_t value) override {
    // The value is stored before Scalar runs, because Scalar clears at_key_ and Watching would
    // then be false.
    if (Watching()) value_ = value;
    return Scalar(Kind::kInteger);
  }
  bool number_unsigned(number_unsigned_t value) override {
    if (Watching()) {
      // Literals without a minus sign arrive here. 9223372036854775807 passes; 9223372036854775808
      // has no signed 64-bit form, so it is flagged and refused.
      if (value > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
        too_large_ = true;
        return Scalar(Kind::kOther);
      }
      value_ = static_cast<std::int64_t>(value);
    }
    return Scalar(Kind::kInteger);
  }
  bool number_float(number_float_t, const string_t&) override { return Scalar(Kind::kOther); }
  bool string(string_t&) override { return Scalar(Kind::kOther); }
  bool binary(binary_t&) override { return Scalar(Kind::kOther); }
  bool start_object(std::size_t) override { return Open(); }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(); }
  bool end_array() override { return Close(); }
  bool key(string_t& name) override {
    // Only names directly inside the top-level object count: {"a":{"id":1},"id":2} read for id
    // gives 2.
    if (depth_ == 1) at_key_ = (name == key_);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool Watching() const { return depth_ == 1 && at_key_; }
  bool Scalar(Kind kind) {
    if (Watching()) {
      // A repeated key overwrites the kind, so its last occurrence decides.
      kind_ = kind;
      at_key_ = false;
    }
    return true;
  }
  bool Open() {
    // A container is no integer. at_key_ is cleared before the depth rises, so no later value is
    // taken for this member's once the container closes.
    if (Watching()) {
      kind_ = Kind::kOther;
      at_key_ = false;
    }
    ++depth_;
    return true;
  }
  bool Close() {
    --depth_;
    return true;
  }

  std::string_view key_;
  std::size_t depth_ = 0;
  bool at_key_ = false;
  Kind kind_ = Kind::kAbsent;
  std::int64_t value_ = 0;
  bool too_large_ = false;
};

}  // namespace

Result<Int64Member> ReadInt64Member(std::string_view json, std::string_view key) {
  TopLevelIntegerReader reader(key);
  bool parsed = false;
  try {
    parsed = nlohmann::json::sax_parse(json.begin(), json.end(), &reader);
  } catch (const std::exception&) {
    parsed = false;
  }
  if (!parsed) return Fail("malformed JSON");
  switch (reader.kind()) {
    case TopLevelIntegerReader::Kind::kAbsent:
    case TopLevelIntegerReader::Kind::kNull:
      return Int64Member{};
    case TopLevelIntegerReader::Kind::kInteger:
      return Int64Member{.present = true, .value = reader.value()};
    case TopLevelIntegerReader::Kind::kOther:
      break;
  }
  if (reader.too_large()) return Fail(Format("value of %q overflows a 64-bit integer", key));
  return Fail(Format("value of %q is not an integer", key));
}

}  // namespace velmora::text
