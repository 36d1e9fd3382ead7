// The inventory operations of the adapter gateway: add_device with its
// status probe a second later, delete_device and modify_ip.
#include <optional>
#include <utility>

#include "internal/db/record.h"
#include "internal/platform/log.h"
#include "internal/service/adapter/board.h"
#include "internal/service/adapter/service.h"
#include "internal/service/devicecomm/ping_status.h"
#include "internal/text/format.h"

namespace velmora::service {
namespace {

// add_device's form check of the address, its refusal text or nothing.
std::optional<std::string_view> AddressFormError(std::string_view ip) {
  if (!text::Contains(ip, ".")) return "IP地址格式无效: 必须包含点号";
  const std::vector<std::string> pieces = text::Split(ip, ".");
  if (pieces.size() != 4) return "IP地址格式无效: 必须是有效的IPv4地址";
  for (const std::string& piece : pieces) {
    if (piece.empty()) return "IP地址格式无效: 不能包含空段";
    for (const char c : piece) {
      if (c < '0' || c > '9') return "IP地址格式无效: 每段必须是数字";
    }
  }
  return std::nullopt;
}

// Another device that holds `ip`: its refusal text, or nothing when the
// address is free. A lookup failure that is not "not found" refuses too.
Result<std::optional<model::Device>> DeviceAtIP(const DeviceService& devices, db::Tx& tx,
                                                std::string_view ip) {
  auto found = devices.GetDeviceByIP(tx, ip);
  if (found) return std::optional<model::Device>(std::move(*found));
  if (found.error().code == ErrorCode::kNotFound) return std::optional<model::Device>();
  return std::unexpected(found.error());
}

std::string IPTakenText(std::string_view ip, const model::Device& holder) {
  return text::Format("添加设备失败: IP地址 %s 已被设备 %s (NodeID: %s) 使用", ip, holder.name,
                      holder.node_id);
}

}  // namespace

Result<model::AdapterResponse> AdapterService::HandleAddDevice(const AdapterRequest& request) const {
  const model::AdapterMessage& message = request.message;
  if (message.ip_address.empty()) return Fail("设备IP地址不能为空");

  std::string node_id;
  if (const auto it = request.parameters.find("node_id"); it != request.parameters.end()) {
    if (!it->second.is_string() || it->second.as_string().empty()) return Fail("自定义NodeID参数无效");
    node_id = it->second.as_string();
    platform::Log("使用自定义NodeID: %s", node_id);
  } else {
    node_id = text::Format("device_%d", clock_.Now().unix_seconds());
    platform::Log("自动生成NodeID: %s", node_id);
  }

  if (auto form = AddressFormError(message.ip_address)) return Fail(std::string(*form));

  std::string board_type = message.board_type;
  if (!board_type.empty()) {
    platform::Log("使用指定的板子类型: %s", board_type);
  } else {
    board_type = "board_2.0_mesh";
    platform::Log("使用默认板子类型: %s", board_type);
  }
  board_type = MapBoardType(board_type);
  const std::string role = ContainsStar(board_type) ? "master" : "auto";

  // The checks and the insert share one write transaction, so two messages
  // at once cannot both find an address free and both store it; the checks
  // read on the transaction's own connection.
  db::Pool& pool = devices_.GetDB();
  auto tx = db::Tx::Begin(pool);
  if (!tx) return Wrap("添加设备失败", tx.error());

  if (auto existing = devices_.GetDeviceByNodeID(*tx, node_id)) {
    platform::Log("NodeID重复检查: NodeID %s 已存在，设备: %s (IP: %s)", node_id, existing->name,
                  existing->ip);
    return Fail(text::Format("添加设备失败: NodeID %s 已被设备 %s (IP: %s) 使用", node_id,
                             existing->name, existing->ip));
  } else {
    platform::Log("NodeID检查: NodeID %s 不存在，错误: %s", node_id, existing.error().message);
    if (existing.error().code != ErrorCode::kNotFound) {
      return Wrap("检查NodeID重复时发生错误", existing.error());
    }
  }

  auto holder = DeviceAtIP(devices_, *tx, message.ip_address);
  if (!holder) return Wrap("检查IP地址重复时发生错误", holder.error());
  if (*holder) return Fail(IPTakenText(message.ip_address, **holder));

  platform::Log("设备网络角色分配: 板子类型=%s, 网络角色=%s", board_type, role);
  if (auto consistent =
          devices_.CheckBoardTypeConsistency(*tx, board_type, node_id, message.ip_address);
      !consistent) {
    return Wrap("添加设备失败", consistent.error());
  }

  model::Device device;
  device.node_id = node_id;
  device.name = text::Format("Device_%s", message.ip_address);
  device.type = role;
  device.board_type = board_type;
  device.ip = message.ip_address;
  device.status = "offline";
  device.last_seen = clock_.Now();
  if (auto inserted = db::Insert(*tx, device); !inserted) {
    return Wrap("添加设备失败", inserted.error());
  }
  if (auto committed = tx->Commit(); !committed) {
    return Wrap("添加设备失败", committed.error());
  }

  // The probe owns copies of what it needs: the reply is gone by the time it runs.
  scheduler_.RunOnce(this, options_.probe_delay, platform::WorkKind::kPing,
                     [this, id = device.id, node_id] { ProbeNewDevice(id, node_id); });

  model::AdapterResponse response = Success(request);
  response.node_id = node_id;
  return response;
}

void AdapterService::ProbeNewDevice(std::uint64_t device_id, const std::string& node_id) const {
  auto status = devices_.status_checker().GetDeviceStatus(device_id);
  if (!status) {
    platform::Log("警告：检查新添加设备 %s 状态失败: %s", node_id, status.error().message);
    return;
  }
  if (status->empty()) return;
  if (auto device = devices_.GetDeviceByID(device_id); !device) {
    platform::Log("警告：获取设备 %s 信息失败: %s", node_id, device.error().message);
    return;
  }
  const std::string stored = *status == "Online" ? "Online" : "Offline";
  // Only the two columns the probe owns: others may have written the row since.
  const std::string now = platform::StoredText(clock_.Now());
  auto updated = db::UpdateByID<model::Device>(
      devices_.GetDB(), device_id, {{"status", stored}, {"last_seen", now}, {"updated_at", now}});
  if (!updated) {
    platform::Log("警告：更新设备 %s 状态失败: %s", node_id, updated.error().message);
    return;
  }
  platform::Log("设备 %s 状态已更新为: %s", node_id, stored);
}

Result<model::AdapterResponse> AdapterService::HandleDeleteDevice(
    const AdapterRequest& request) const {
  auto device = GetDeviceByNodeID(request.message.device_id);
  if (!device) return std::unexpected(device.error());
  if (auto deleted = devices_.DeleteDevice(device->id); !deleted) {
    return Wrap("删除设备失败", deleted.error());
  }
  return Success(request);
}

Result<model::AdapterResponse> AdapterService::HandleModifyIP(const AdapterRequest& request) const {
  auto device = GetDeviceByNodeID(request.message.device_id);
  if (!device) return std::unexpected(device.error());
  const auto it = request.parameters.find("new_ip");
  if (it == request.parameters.end() || !it->second.is_string()) return Fail("新IP地址参数无效");
  const std::string& new_ip = it->second.as_string();
  // Later AT traffic, keys included, goes to this address: only the dotted
  // form that add_device takes, never a host name, port or path.
  if (AddressFormError(new_ip)) return Fail("新IP地址格式无效");

  const std::string old_ip = device->ip;
  // Only the address-in-use check's own refusal goes back bare: a refusal of
  // the store (a constraint or trigger) may carry a conflict code as well.
  std::optional<Error> in_use;
  auto written = db::InTransaction(devices_.GetDB(), [&](db::Tx& tx) -> Result<> {
    if (auto holder = devices_.GetDeviceByIP(tx, new_ip); holder && holder->id != device->id) {
      in_use = Error{text::Format("IP地址 %s 已被设备 %s 使用", new_ip, holder->node_id),
                     ErrorCode::kConflict};
      return std::unexpected(*in_use);
    }
    auto updated = db::UpdateByID<model::Device>(tx, device->id, {{"ip", new_ip}});
    if (!updated) return std::unexpected(updated.error());
    return {};
  });
  if (!written) {
    if (in_use) return std::unexpected(*in_use);
    return Wrap("修改设备IP失败", written.error());
  }
  return Success(request, DataText(text::Format("Device IP modified successfully, from %s to %s",
                                                old_ip, new_ip)));
}

}  // namespace velmora::service
