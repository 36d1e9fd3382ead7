// SIGTERM and SIGINT end the process as their default action does (killed by
// that signal, at once), after one last step such as a database checkpoint.
#pragma once

#include <functional>
#include <memory>

namespace velmora::platform {

class TerminationSignals {
  struct State;

 public:
  // Blocks both signals for the calling thread and every thread started from
  // it later, and starts the thread that waits for them: construct it first
  // in main, before any other thread exists.
  TerminationSignals();

  // While it lives, `step` runs on a termination signal before the process
  // ends. End it before what the step uses.
  class LastStep {
   public:
    ~LastStep();
    LastStep(const LastStep&) = delete;
    LastStep& operator=(const LastStep&) = delete;

   private:
    friend class TerminationSignals;
    explicit LastStep(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };
  [[nodiscard]] LastStep SetLastStep(std::function<void()> step);

 private:
  std::shared_ptr<State> state_;  // shared with the waiting thread, which outlives this object
};

}  // namespace velmora::platform
