// How the simulator invents neighbours: devices are grouped by the words
// "mesh" and "star" in their board type; a mesh group is fully meshed, a star
// group links its first device (the hub) with each further one.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/record/schema.h"

namespace velmora::simulator {

// The simulator's read-only view of one row of the devices table.
struct Device {
  std::uint64_t id = 0;
  std::string node_id = {};
  std::string board_type = {};
};

// Group name to its devices, in the order read. A board type is matched
// without regard to letter case, "mesh" before "star"; one holding neither
// word is in no group.
std::map<std::string, std::vector<Device>> GroupDevices(const std::vector<Device>& devices);

// Device id to the node ids it reports. A device of no group, and the only
// device of its group, has no entry.
std::map<std::uint64_t, std::vector<std::string>> CalculateAllNeighbors(
    const std::map<std::string, std::vector<Device>>& groups);

}  // namespace velmora::simulator

namespace velmora {

template <>
struct record::Schema<simulator::Device> {
  using R = simulator::Device;
  // Every row, as stored: the simulator's view declares no soft deletion.
  static constexpr std::string_view kTable = "devices";
  static constexpr auto kFields = Fields<R>(
      Column{&R::id, "id", "integer", kPrimaryKey},
      Column{&R::node_id, "node_id", "text"},
      Column{&R::board_type, "board_type", "text"});
};

}  // namespace velmora
