// frequency_hopping, algorithm and key: one catalogue command each, chosen
// by the normalised board type.
#include <array>
#include <string>

#include "internal/service/adapter/board.h"
#include "internal/service/adapter/radio.h"
#include "internal/service/adapter/service.h"
#include "internal/text/format.h"

namespace velmora::service {
namespace {

// Ties a label a request may send to the value it becomes for a board family. A sentinel refuses
// the label on that column's boards while leaving it valid for the others.
struct AlgorithmLabel {
  std::string_view label;
  int mesh_and_1_0_star;  // -1: refused
  int star_2_0;
  std::string_view mesh_1_0;  // empty: refused
};

// The numbers are not portable between columns: 1 goes out for "SNOW" on 2.0 mesh and 1.0 star,
// but for "SNOW3G" on the 2.0 star types. Keep the array size equal to the row count, since a
// spare row would be zero-filled, with an empty label and the value 0.
constexpr std::array<AlgorithmLabel, 5> kAlgorithmLabels = {{
    {"AES", 2, 2, "AES"},
    {"ZUC", 3, 3, "ZUC"},
    {"SNOW", 1, -1, "SNOW"},
    {"SNOW3G", -1, 1, ""},
    {"无加密", 0, 0, "none"},
}};

// The match is exact and case-sensitive, so "aes" finds nothing. The pointer refers to the
// constant table and stays valid after the call.
const AlgorithmLabel* FindAlgorithmLabel(std::string_view label) {
  for (const auto& entry : kAlgorithmLabels) {
    if (entry.label == label) return &entry;
  }
  return nullptr;
}

// The name is a view and owns nothing, so give it string literals, as the handlers below do.
struct CatalogueCommand {
  std::string_view name;
  text::Value::Object params;
};

}  // namespace

Result<model::AdapterResponse> AdapterService::HandleFrequencyHopping(
    const AdapterRequest& request) const {
  auto device = GetOnlineDevice(request);
  if (!device) return std::unexpected(device.error());
  auto enabled = RadioBoolParam(request.parameters, "enabled");
  // The second name is a fallback: when both can be read, "enabled" wins.
  if (!enabled) enabled = RadioBoolParam(request.parameters, "frequencyhopping");
  if (!enabled) return Fail("跳频参数无效");

  const std::string board_type = MapBoardType(device->board_type);
  CatalogueCommand command;
  if (IsAnyBoard2_0(board_type)) {
    // The 2.0 boards take a number under "n", while the 1.0 star command of the same name takes a
    // boolean under "enabled".
    command = {"set_frequency_hopping", {{"n", *enabled ? 1 : 0}}};
  } else if (IsBoard1_0Mesh(board_type)) {
    // The 1.0 mesh command also sets channel 140 and power 20.
    command = {"set_network_config",
               {{"mode", *enabled ? "hopping" : "fixed"}, {"channel", 140}, {"power", 20}}};
  } else if (IsBoard1_0Star(board_type)) {
    command = {"set_frequency_hopping", {{"enabled", *enabled}}};
  } else {
    return Fail(text::Format("不支持的板子类型: %s", board_type));
  }
  auto reply = SendNamedCommand(*device, board_type, command.name, std::move(command.params));
  if (!reply) return Wrap("设置跳频机制失败", reply.error());
  // The span borrows the local reply as a one-element list, so the reply must stay alive until the
  // judgement returns.
  return JudgeSettingReplies(request, std::span(&*reply, 1));
}

Result<model::AdapterResponse> AdapterService::HandleAlgorithm(const AdapterRequest& request) const {
  auto device = GetOnlineDevice(request);
  if (!device) return std::unexpected(device.error());
  const auto label = RadioTextParam(request.parameters, "algorithm");
  if (!label) return Fail("算法参数无效");

  const std::string board_type = MapBoardType(device->board_type);
  // Refusing unknown boards first lets the final else below assume a 2.0 board or a 1.0 star.
  if (!IsAnyBoard2_0(board_type) && !IsAnyBoard1_0(board_type)) {
    return Fail(text::Format("不支持的板子类型: %s", board_type));
  }
  const AlgorithmLabel* entry = FindAlgorithmLabel(*label);
  const auto refused = [&] { return Fail(text::Format("不支持的算法: %s", *label)); };
  if (entry == nullptr) return refused();

  CatalogueCommand command;
  if (IsBoard1_0Mesh(board_type)) {
    // "SNOW3G" is in the table yet stops here, because its 1.0 mesh column is empty.
    if (entry->mesh_1_0.empty()) return refused();
    // The board takes the algorithm only together with a key; without the
    // setting an empty key would go out.
    if (options_.mesh_placeholder_key.empty()) return Fail("设置算法失败: 1.0 mesh占位密钥未配置");
    command = {"set_security_config",
               {{"encryption", entry->mesh_1_0}, {"key", options_.mesh_placeholder_key}}};
  } else {
    // "SNOW" on a 2.0 star board reads -1 and is refused; on a 2.0 mesh board it reads 1 and is
    // sent.
    const int value =
        IsBoard2_0StarOr2W600(board_type) ? entry->star_2_0 : entry->mesh_and_1_0_star;
    if (value < 0) return refused();
    command = {"set_encryption_algorithm", {{"algorithm", value}}};
  }
  auto reply = SendNamedCommand(*device, board_type, command.name, std::move(command.params));
  if (!reply) return Wrap("设置算法失败", reply.error());
  return JudgeSettingReplies(request, std::span(&*reply, 1));
}

Result<model::AdapterResponse> AdapterService::HandleKey(const AdapterRequest& request) const {
  auto device = GetOnlineDevice(request);
  if (!device) return std::unexpected(device.error());
  const auto key = RadioTextParam(request.parameters, "key");
  if (!key) return Fail("密钥参数无效");
  // Bytes of the UTF-8 form, not characters.
  if (key->size() < 8) return Fail("密钥长度不能少于8位");

  const std::string board_type = MapBoardType(device->board_type);
  // The key must not end or split the command: the 1.0 mesh command carries
  // it as a bare field, the others between double quotes.
  if (key->find_first_of(IsBoard1_0Mesh(board_type) ? "\",;\r\n" : "\";\r\n") !=
      std::string::npos) {
    return Fail("密钥参数无效");
  }
  CatalogueCommand command;
  if (IsAnyBoard2_0(board_type)) {
    command = {"set_encryption_key", {{"key", *key}}};
  } else if (IsBoard1_0Mesh(board_type)) {
    // This is the command HandleAlgorithm also sends to this board, and it carries both fields.
    // Setting a key therefore sends "AES256" too, whichever algorithm was requested before.
    command = {"set_security_config", {{"encryption", "AES256"}, {"key", *key}}};
  } else if (IsBoard1_0Star(board_type)) {
    command = {"set_access_password", {{"password_id", *key}}};
  } else {
    // The key checks come first, so an unsupported board given a short key is answered with the
    // length error instead of this one.
    return Fail(text::Format("不支持的板子类型: %s", board_type));
  }
  auto reply = SendNamedCommand(*device, board_type, command.name, std::move(command.params));
  if (!reply) return Wrap("设置密钥失败", reply.error());
  return JudgeSettingReplies(request, std::span(&*reply, 1));
}

}  // namespace velmora::service
