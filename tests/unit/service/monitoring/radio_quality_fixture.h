// A radio-quality monitor on a temporary database, with a hand-driven
// scheduler clock and a settable wall clock, for the monitoring unit tests.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "internal/db/record.h"
#include "internal/model/device.h"
#include "internal/platform/scheduler.h"
#include "internal/service/device/inventory.h"
#include "internal/service/devicecomm/comm_service.h"
#include "internal/service/monitoring/radio_quality_monitor.h"
#include "tests/support/fake_clock.h"
#include "tests/support/temp_database.h"
#include "tests/support/wait.h"

namespace velmora::test {

// One DRPR report line: cell, channel, target IP, RSRP and SNR chosen, the
// other fields plausible.
inline std::string DRPRLine(int cell, int channel, std::string_view ip, std::string_view rsrp,
                            std::string_view snr) {
  return "^DRPR: " + std::to_string(cell) + ",1450,7,0,SN-" + std::string(ip) + "," +
         std::string(ip) + "," + std::to_string(channel) + ",-50,100," + std::string(rsrp) + "," +
         std::string(snr) + ",12,23";
}

// Standard error sent to a file for the object's life, readable while it
// lasts, so that a test can wait for a log line written by another thread.
class StderrFile {
 public:
  StderrFile() {
    std::fflush(stderr);
    char path[] = "/tmp/velmora-stderr-XXXXXX";
    fd_ = mkstemp(path);
    unlink(path);
    saved_ = dup(STDERR_FILENO);
    dup2(fd_, STDERR_FILENO);
  }
  ~StderrFile() {
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    close(fd_);
  }
  StderrFile(const StderrFile&) = delete;
  StderrFile& operator=(const StderrFile&) = delete;

  std::string Read() const {
    std::string out;
    char buffer[4096];
    off_t at = 0;
    for (ssize_t n; (n = pread(fd_, buffer, sizeof buffer, at)) > 0; at += n) out.append(buffer, n);
    return out;
  }
  // True once the text holds `line`; false after `timeout`.
  bool WaitFor(std::string_view line, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    return Eventually([&] { return Read().find(line) != std::string::npos; }, timeout,
                      std::chrono::milliseconds(10));
  }

 private:
  int fd_ = -1;
  int saved_ = -1;
};

class RadioQualityTest : public ::testing::Test {
 protected:
  RadioQualityTest()
      : devices_(db_.pool(), clock_, turns_),
        comm_(db_.pool(), turns_, service::DeviceCommOptions{.send_timeout = std::chrono::seconds(3),
                                                     .verify_timeout = std::chrono::seconds(3),
                                                     .clock = &clock_}),
        scheduler_(steady_),
        monitor_(std::make_unique<service::RadioQualityMonitorService>(
            db_.pool(), devices_, comm_, model::GetDefaultAlertRules(), scheduler_,
            service::RadioQualityMonitorOptions{.clock = &clock_})) {}

  std::uint64_t AddDevice(std::string_view node_id, std::string_view ip,
                          std::string_view board_type = "board_2.0_mesh") {
    model::Device device;
    device.node_id = std::string(node_id);
    device.name = std::string(node_id);
    device.board_type = std::string(board_type);
    device.ip = std::string(ip);
    EXPECT_TRUE(db::Insert(db_.pool(), device));
    return device.id;
  }

  std::vector<model::RadioQualityAlarm> Alarms() {
    auto rows = db::Find<model::RadioQualityAlarm>(db_.pool(), {.order = "`id`"});
    EXPECT_TRUE(rows);
    return rows ? *rows : std::vector<model::RadioQualityAlarm>{};
  }

  TempDatabase db_;
  FakeClock clock_;
  platform::ManualSteadyClock steady_;
  service::DeviceTurns turns_;
  service::DeviceService devices_;
  service::DeviceCommService comm_;
  platform::Scheduler scheduler_;
  std::unique_ptr<service::RadioQualityMonitorService> monitor_;
};

}  // namespace velmora::test
