// Board command catalogues: one YAML file per board type that lists the board's
// AT commands by name, each with a printf-style template and typed parameters.
// The manager loads a board's file on first use, keeps it for its own lifetime,
// checks the values a caller gives for a command and renders the AT text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/text/value.h"

namespace velmora::service {

// One entry of a parameter's allowed values, of the kind the YAML reader gave it.
struct AllowedValue {
  enum class Kind { kNull, kBool, kInt, kFloat, kString };
  Kind kind = Kind::kNull;
  bool bool_value = false;
  std::int64_t int_value = 0;
  double float_value = 0;
  std::string string_value;

  friend bool operator==(const AllowedValue&, const AllowedValue&) = default;
};

struct BoardParameter {
  std::string name;  // the key under which the caller passes the value
  // "int" and "string" values are checked and converted; any other type passes
  // its value on unchecked.
  std::string type;
  std::vector<AllowedValue> values;  // empty: any value
  std::vector<std::int64_t> range;   // used only with exactly two entries: min, max
  // Not a regular expression: holding "[0-9A-Fa-f]+" switches on the hexadecimal
  // check of a "string" parameter.
  std::string pattern;
  std::string description;
  bool optional = false;

  friend bool operator==(const BoardParameter&, const BoardParameter&) = default;
};

struct CommandDef {
  std::string at_command;  // the template; sent as written when no parameters are declared
  std::string description;
  std::string response_format;
  std::vector<BoardParameter> parameters;  // in the order their values fill the template

  friend bool operator==(const CommandDef&, const CommandDef&) = default;
};

using CommandTable = std::map<std::string, CommandDef, std::less<>>;

struct BoardConfig {
  std::string board_type;
  std::string description;
  std::string version;
  CommandTable commands;
};

struct BoardConfigOptions {
  // Relative paths are taken from the working directory.
  std::filesystem::path config_dir = std::filesystem::path("config") / "boards";
};

// Thread-safe. Each manager has its own cache: a catalogue is read once per
// board-type text (exactly as the caller wrote it) and never refreshed; a failed
// load is not remembered. Only the six known board types, with or without their
// "board_" prefix, name a file.
class BoardConfigManager {
 public:
  explicit BoardConfigManager(BoardConfigOptions options = {});
  BoardConfigManager(const BoardConfigManager&) = delete;
  BoardConfigManager& operator=(const BoardConfigManager&) = delete;

  Result<std::shared_ptr<const BoardConfig>> LoadBoardConfig(std::string_view board_type);
  Result<std::shared_ptr<const BoardConfig>> GetBoardConfig(std::string_view board_type) {
    return LoadBoardConfig(board_type);
  }
  // The commands of the board's catalogue; the load error unchanged.
  Result<std::shared_ptr<const CommandTable>> GetAvailableCommands(std::string_view board_type);
  Result<CommandDef> GetCommand(std::string_view board_type, std::string_view command_name);

  // The AT text of a command with the caller's parameter values. Keys that the
  // command does not declare (such as "board_type") are ignored.
  Result<std::string> FormatATCommand(std::string_view board_type, std::string_view command_name,
                                      const text::Value::Object& params);
  Result<std::string> FormatATCommand(std::string_view board_type, std::string_view command_name);

  const std::filesystem::path& config_dir() const { return options_.config_dir; }

 private:
  const BoardConfigOptions options_;
  std::mutex mu_;  // guards configs_; held for the whole of a load
  std::map<std::string, std::shared_ptr<const BoardConfig>, std::less<>> configs_;
};

// Checks one value against its declaration; the error is the refusal's text
// (for example "value 7 out of range [0, 3]").
[[nodiscard]] Result<> ValidateParameter(const BoardParameter& param, const text::Value& value);

// The JSON form of a command table as the command listing shows it: one member
// per command with "at_command", "description", "parameters" (the parameter
// records with "Name", "Type", "Values", "Range", "Pattern", "Description" and
// "Optional", empty lists as null; no parameters as null) and "response_format".
std::string CommandTableJson(const CommandTable& commands);

}  // namespace velmora::service
