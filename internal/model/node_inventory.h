// The node inventory: network nodes kept by operators beside the devices.
#pragma once

#include <string>

#include "internal/db/record.h"
#include "internal/record/schema.h"

namespace velmora::model {

// One network node. Its own created_at/updated_at carry the real times.
struct Node : OwnTimesModel {
  std::string node_id = {};
  std::string name = {};
  std::string type = {};
  std::string ip = {};
  std::string status = {};
  platform::Time last_seen = {};
  double signal_strength = 0;
  std::string location = {};
  std::string config = {};
  std::string description = {};
  platform::Time created_at = {};
  platform::Time updated_at = {};
};

template <>
struct Schema<Node> {
  static constexpr std::string_view kTable = "nodes";
  static constexpr auto kFields = Fields(
      OwnTimesModelFields<Node>(),
      std::to_array<Field<Node>>({
          {&Node::node_id, "node_id", "node_id", "text", kNotNull | kUnique},
          {&Node::name, "name", "name", "text", kNotNull},
          {&Node::type, "type", "type", "text", kNotNull},
          {&Node::ip, "ip", "ip", "text", kNotNull},
          {&Node::status, "status", "status", "text", kNotNull},
          {&Node::last_seen, "last_seen", "last_seen", "datetime"},
          {&Node::signal_strength, "signal_strength", "signal_strength", "real"},
          {&Node::location, "location", "location", "text"},
          {&Node::config, "config", "config", "text"},
          {&Node::description, "description", "description", "text"},
      }),
      OwnTimeFields<Node>());
};

}  // namespace velmora::model

// Instantiated once, in node.cpp.
VELMORA_RECORD(extern, ::velmora::model::Node)
