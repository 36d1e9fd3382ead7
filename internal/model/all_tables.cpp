#include "internal/model/all_tables.h"

#include <array>

#include "internal/model/config.h"
#include "internal/model/config_types.h"
#include "internal/model/device.h"
#include "internal/model/group.h"
#include "internal/model/monitoring.h"
#include "internal/model/node_inventory.h"
#include "internal/model/topology.h"
#include "internal/model/user.h"

namespace velmora::model {

std::span<const db::TableInfo* const> AllTables() {
  using db::TableOf;
  static const std::array<const db::TableInfo*, 58> tables = {
      &TableOf<User>(),
      &TableOf<Device>(),
      &TableOf<DeviceLink>(),
      &TableOf<DeviceLog>(),
      &TableOf<CommandLog>(),
      &TableOf<ATCommandMapping>(),
      &TableOf<Node>(),
      &TableOf<Config>(),
      &TableOf<DeviceConfig>(),
      &TableOf<ConfigTemplate>(),
      &TableOf<ConfigField>(),
      &TableOf<ConfigCategory>(),
      &TableOf<ConfigHistory>(),
      &TableOf<ConfigBackup>(),
      &TableOf<ConfigImport>(),
      &TableOf<ConfigExport>(),
      &TableOf<ConfigAudit>(),
      &TableOf<ConfigSchedule>(),
      &TableOf<ConfigScheduleLog>(),
      &TableOf<ConfigTemplateGroup>(),
      &TableOf<ConfigTemplateGroupRelation>(),
      &TableOf<ConfigTemplateVersion>(),
      &TableOf<ConfigTemplateTag>(),
      &TableOf<ConfigTemplateComment>(),
      &TableOf<ConfigTemplateFavorite>(),
      &TableOf<ConfigTemplateShare>(),
      &TableOf<ConfigTemplateUsage>(),
      &TableOf<ConfigTemplateRating>(),
      &TableOf<ConfigTemplateReport>(),
      &TableOf<ConfigTemplateNotification>(),
      &TableOf<ConfigTemplateSubscription>(),
      &TableOf<ConfigTemplateCollaboration>(),
      &TableOf<ConfigTemplateChange>(),
      &TableOf<ConfigTemplateApproval>(),
      &TableOf<ConfigTemplateReview>(),
      &TableOf<ConfigTemplatePublish>(),
      &TableOf<ConfigTemplateArchive>(),
      &TableOf<ConfigTemplateRestore>(),
      &TableOf<ConfigTemplateDelete>(),
      &TableOf<Topology>(),
      &TableOf<TopologyNode>(),
      &TableOf<TopologyLink>(),
      &TableOf<MonitorData>(),
      &TableOf<MonitorAlert>(),
      &TableOf<SecurityConfig>(),
      &TableOf<NetworkConfig>(),
      &TableOf<WirelessConfig>(),
      &TableOf<SystemConfig>(),
      &TableOf<UpDownConfig>(),
      &TableOf<DebugConfig>(),
      &TableOf<DRPRMessage>(),
      &TableOf<Group>(),
      &TableOf<GroupMember>(),
      &TableOf<RadioQualityMonitorConfig>(),
      &TableOf<RadioQualityReport>(),
      &TableOf<RadioQualityAlarm>(),
      &TableOf<AlarmRetentionConfig>(),
      &TableOf<MonitorConfig>(),
  };
  return tables;
}

}  // namespace velmora::model
