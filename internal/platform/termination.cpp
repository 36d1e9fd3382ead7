#include "internal/platform/termination.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "internal/platform/log.h"

namespace velmora::platform {

struct TerminationSignals::State {
  std::mutex mu;  // guards step; held from the signal to the end of the process
  std::function<void()> step;
};

namespace {

sigset_t TerminationSet() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  return signals;
}

}  // namespace

TerminationSignals::TerminationSignals() : state_(std::make_shared<State>()) {
  const sigset_t signals = TerminationSet();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([state = state_, signals] {
    int number = 0;
    while (sigwait(&signals, &number) != 0) {
    }
    platform::Log("Received %s: stopping", number == SIGTERM ? "SIGTERM" : "SIGINT");
    std::lock_guard lock(state->mu);
    if (state->step) state->step();
    // The default action, so the process ends as it did without the step:
    // killed by the signal, its exit status saying so.
    signal(number, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, number);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(number);
    _exit(128 + number);
  }).detach();
}

TerminationSignals::LastStep TerminationSignals::SetLastStep(std::function<void()> step) {
  {
    std::lock_guard lock(state_->mu);
    state_->step = std::move(step);
  }
  return LastStep(state_);
}

TerminationSignals::LastStep::~LastStep() {
  std::lock_guard lock(state_->mu);
  state_->step = nullptr;
}

}  // namespace velmora::platform
