#include "tests/support/processes.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace velmora::test {

std::vector<int> ChildrenOfThisProcess() { return ChildrenOf(static_cast<int>(::getpid())); }

std::vector<int> ChildrenOf(int parent_id) {
  std::vector<int> children;
  // Processes that end while the list is read are skipped, never an error.
  std::error_code error;
  std::filesystem::directory_iterator entry("/proc", error);
  for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry->path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid ...": the command may hold blanks, so read after the last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    int parent = 0;
    rest >> state >> parent;
    if (parent == parent_id) children.push_back(std::stoi(name));
  }
  return children;
}

}  // namespace velmora::test
