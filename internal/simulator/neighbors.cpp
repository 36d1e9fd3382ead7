/*
 * Works out, without state kept between calls, which node ids each device of a simulator pass
 * reports: GroupDevices sorts copies of the devices into groups, and CalculateAllNeighbors looks
 * those groups up by the same key strings.
 */
#include "internal/simulator/neighbors.h"

#include <optional>
#include <string_view>

#include "internal/service/devicecomm/board_type.h"

namespace velmora::simulator {
namespace {

// Mesh is tried first, so a board type naming both words is always mesh and
// passes come out the same every time.
std::optional<std::string_view> NeighborGroupOf(std::string_view board_type) {
  if (service::ContainsMeshAnyCase(board_type)) return "mesh";
  if (service::ContainsStarAnyCase(board_type)) return "star";
  return std::nullopt;
}

}  // namespace

std::map<std::string, std::vector<Device>> GroupDevices(const std::vector<Device>& devices) {
  std::map<std::string, std::vector<Device>> groups;
  for (const Device& device : devices) {
    if (const auto group = NeighborGroupOf(device.board_type)) {
      groups[std::string(*group)].push_back(device);
    }
  }
  return groups;
}

std::map<std::uint64_t, std::vector<std::string>> CalculateAllNeighbors(
    const std::map<std::string, std::vector<Device>>& groups) {
  std::map<std::uint64_t, std::vector<std::string>> neighbors;
  // Without the size check a lone mesh device would get an empty list instead of no entry, and
  // RunPass would report an empty array instead of null.
  if (const auto mesh = groups.find("mesh"); mesh != groups.end() && mesh->second.size() > 1) {
    for (const Device& device : mesh->second) {
      auto& list = neighbors[device.id];
      for (const Device& other : mesh->second) {
        // Mesh ids 1, 2, 3: device 2 lists the node ids of 1 and 3.
        if (other.id != device.id) list.push_back(other.node_id);
      }
    }
  }
  if (const auto star = groups.find("star"); star != groups.end() && star->second.size() > 1) {
    // Input order picks the hub: with ids 4, 7, 9, device 4 lists both others, while 7 and 9 list
    // only 4.
    const Device& hub = star->second.front();
    for (std::size_t i = 1; i < star->second.size(); ++i) {
      const Device& spoke = star->second[i];
      neighbors[hub.id].push_back(spoke.node_id);
      neighbors[spoke.id].push_back(hub.node_id);
    }
  }
  return neighbors;
}

}  // namespace velmora::simulator
