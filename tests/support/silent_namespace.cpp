/*
 * Runs the current test a second time in a child under unshare, and lets the test find out that it
 * is that second run. Both sides meet through an environment variable that holds the path of a
 * proof file: the child writes "ran" to it once the kernel setting is confirmed, and the parent
 * trusts the child's exit status only after reading that word back.
 */
#include "tests/support/silent_namespace.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace velmora::test {
namespace {

constexpr const char* kMarker = "VELMORA_TEST_SILENT_NAMESPACE";

}  // namespace

bool InSilentNamespace() {
  const char* proof = std::getenv(kMarker);
  if (proof == nullptr) return false;
  std::ifstream setting("/proc/sys/net/ipv4/icmp_echo_ignore_all");
  int value = 0;
  if (!(setting >> value) || value != 1) return false;
  // Tells the program that asked for the rerun that the test did run here.
  std::ofstream(proof) << "ran";
  return true;
}

int RerunInSilentNamespace() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter =
      std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string proof = (std::filesystem::temp_directory_path() /
                             ("velmora-silent-" + std::to_string(getpid()) + "-" +
                              info->name())).string();
  // A file left over under this name would pass for proof of a run.
  std::filesystem::remove(proof);
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    ::setenv(kMarker, proof.c_str(), 1);
    const char* script =
        "ip link set lo up && sysctl -qw net.ipv4.icmp_echo_ignore_all=1 && "
        "echo '0 2147483647' >/proc/sys/net/ipv4/ping_group_range && exec \"$0\" \"$1\"";
    // The shell takes the arguments after the script as $0 and $1, so the program path and the
    // filter are never parsed as shell code.
    execlp("unshare", "unshare", "-n", "sh", "-c", script, self.c_str(), filter.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  std::string ran;
  std::ifstream(proof) >> ran;
  std::filesystem::remove(proof);
  // The exit status alone is no proof, since gtest can also end with 0 when the filter matches no
  // test.
  if (ran != "ran") return -2;  // the rerun did not run the test
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace velmora::test
