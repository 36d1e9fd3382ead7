// Looking at this test program's child processes, to show that nothing is
// left running behind a test.
#pragma once

#include <vector>

namespace velmora::test {

// The ids of the live processes whose parent is this test program.
std::vector<int> ChildrenOfThisProcess();
// The ids of the live processes whose parent is `parent`.
std::vector<int> ChildrenOf(int parent);

}  // namespace velmora::test
