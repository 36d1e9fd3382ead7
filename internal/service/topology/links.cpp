#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "internal/db/record.h"
#include "internal/service/topology/service.h"

namespace velmora::service {
namespace {

// Bound parameters per IN list, well below SQLite's limit of 32766.
constexpr std::size_t kLinkLookupChunk = 500;

std::string LinkPlaceholders(std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += i == 0 ? "?" : ",?";
  return out;
}

// Node id to device id of the live devices that carry one of the texts.
Result<std::map<std::string, std::uint64_t, std::less<>>> DevicesByNodeID(
    db::Tx& tx, const std::vector<std::string>& node_ids) {
  std::map<std::string, std::uint64_t, std::less<>> found;
  for (std::size_t start = 0; start < node_ids.size(); start += kLinkLookupChunk) {
    const std::size_t count = std::min(kLinkLookupChunk, node_ids.size() - start);
    db::Filter filter{.where = "`node_id` IN (" + LinkPlaceholders(count) + ")"};
    for (std::size_t i = start; i < start + count; ++i) filter.params.emplace_back(node_ids[i]);
    auto devices = db::Find<model::Device>(tx, filter);
    if (!devices) return std::unexpected(devices.error());
    for (const model::Device& device : *devices) found.emplace(device.node_id, device.id);
  }
  return found;
}

model::DeviceLink LinkFrom(const model::Device& source, std::uint64_t target_id) {
  model::DeviceLink link;
  link.source_device_id = source.id;
  link.target_device_id = target_id;
  link.signal_strength = 0;
  link.snr = source.snr;
  link.rssi1 = source.rssi1;
  link.rssi2 = source.rssi2;
  link.snr1 = source.snr1;
  link.snr2 = source.snr2;
  link.noise_level1 = source.noise_level1;
  link.noise_level2 = source.noise_level2;
  link.airtime = source.airtime;
  link.data_rate = source.data_rate;
  link.distance = source.distance;
  return link;  // an empty status is stored as "active"
}

}  // namespace

Result<> TopologyService::UpdateDeviceLinks(
    std::uint64_t source_device_id, const std::vector<std::string>& neighbor_node_ids) const {
  if (neighbor_node_ids.empty()) {
    // An empty list on a device without live links changes nothing: one read
    // instead of a write transaction. A link added after this read comes
    // after the replace, as it would had the replace been made first.
    auto live = db::Count<model::DeviceLink>(
        db_, db::Filter{.where = "`source_device_id` = ?",
                        .params = {static_cast<std::int64_t>(source_device_id)}});
    if (!live) return std::unexpected(live.error());
    if (*live == 0) return {};
  }
  return db::InTransaction(db_, [&](db::Tx& tx) -> Result<> {
    // Only live rows go: links that another operation soft-deleted stay as they are.
    auto removed = db::HardDelete<model::DeviceLink>(
        tx, db::Filter{.where = "`source_device_id` = ? AND `deleted_at` IS NULL",
                       .params = {static_cast<std::int64_t>(source_device_id)}});
    if (!removed) return std::unexpected(removed.error());
    if (neighbor_node_ids.empty()) return {};

    auto neighbors = DevicesByNodeID(tx, neighbor_node_ids);
    if (!neighbors) return std::unexpected(neighbors.error());

    // Inside this write transaction the source row cannot change, so one read
    // serves every entry; it is made only once a neighbour is known.
    std::optional<std::optional<model::Device>> source;
    std::set<std::uint64_t> linked;
    for (const std::string& node_id : neighbor_node_ids) {
      const auto neighbor = neighbors->find(std::string_view(node_id));
      if (neighbor == neighbors->end()) continue;
      if (!source) {
        auto read = db::FindByID<model::Device>(tx, source_device_id);
        source = read ? std::move(*read) : std::nullopt;
      }
      if (!*source) continue;
      // The copied values are the same for every entry, so an identical live
      // link exists exactly when this neighbour was linked already.
      if (!linked.insert(neighbor->second).second) continue;
      model::DeviceLink link = LinkFrom(**source, neighbor->second);
      if (auto inserted = db::Insert(tx, link); !inserted) return inserted;
    }
    return {};
  });
}

}  // namespace velmora::service
