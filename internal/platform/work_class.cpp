/*
 * Keeps a work class per thread and swaps it for a scope's lifetime, so nested scopes must end in
 * reverse order.
 */
#include "internal/platform/work_class.h"

namespace velmora::platform {
namespace {

thread_local WorkClass current_work_class = WorkClass::kForeground;

}  // namespace

WorkClass CurrentWorkClass() { return current_work_class; }

WorkClassScope::WorkClassScope(WorkClass work_class) : previous_(current_work_class) {
  current_work_class = work_class;
}

WorkClassScope::~WorkClassScope() { current_work_class = previous_; }

}  // namespace velmora::platform
