// Whether the calling thread serves a request or does background work
// (periodic polls, the simulator's passes). Shared resources such as the
// database pool keep a reserve for requests and let them go first.
#pragma once

namespace velmora::platform {

enum class WorkClass { kForeground, kBackground };

// kForeground unless a WorkClassScope on this thread says otherwise.
WorkClass CurrentWorkClass();

// Sets the calling thread's class for its lifetime, then restores the old one.
class WorkClassScope {
 public:
  explicit WorkClassScope(WorkClass work_class);
  ~WorkClassScope();
  WorkClassScope(const WorkClassScope&) = delete;
  WorkClassScope& operator=(const WorkClassScope&) = delete;

 private:
  WorkClass previous_;
};

}  // namespace velmora::platform
