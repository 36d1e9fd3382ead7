#include "internal/simulator/neighbors.h"

#include <array>
#include <string_view>
#include <utility>

#include "internal/text/format.h"

namespace velmora::simulator {
namespace {

struct GroupRule {
  std::string_view group;
  std::string_view keyword;
};

// Tried in this order, so a board type naming both words is always mesh and
// passes come out the same every time.
constexpr std::array<GroupRule, 2> kGroupRules = {{{"mesh", "mesh"}, {"star", "star"}}};

}  // namespace

std::map<std::string, std::vector<Device>> GroupDevices(const std::vector<Device>& devices) {
  std::map<std::string, std::vector<Device>> groups;
  for (const Device& device : devices) {
    const std::string board_type = text::ToLower(device.board_type);
    for (const GroupRule& rule : kGroupRules) {
      if (text::Contains(board_type, text::ToLower(rule.keyword))) {
        groups[std::string(rule.group)].push_back(device);
        break;
      }
    }
  }
  return groups;
}

std::map<std::uint64_t, std::vector<std::string>> CalculateAllNeighbors(
    const std::map<std::string, std::vector<Device>>& groups) {
  std::map<std::uint64_t, std::vector<std::string>> neighbors;
  if (const auto mesh = groups.find("mesh"); mesh != groups.end() && mesh->second.size() > 1) {
    for (const Device& device : mesh->second) {
      auto& list = neighbors[device.id];
      for (const Device& other : mesh->second) {
        if (other.id != device.id) list.push_back(other.node_id);
      }
    }
  }
  if (const auto star = groups.find("star"); star != groups.end() && star->second.size() > 1) {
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
