// The echo engine on this machine's loopback: the tests run as root (raw
// socket), answered in the test's namespace and unanswered in a namespace of
// their own where no echo request is answered.
#include "internal/platform/icmp_echo.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/silent_namespace.h"

namespace velmora::platform {
namespace {

using namespace std::chrono_literals;

in_addr EchoAddress(int i) {
  return in_addr{htonl((127U << 24) | (1U << 16) | (static_cast<unsigned>(i / 250) << 8) |
                       static_cast<unsigned>(i % 250 + 1))};
}

// Counts outcomes and lets the test wait for all of them (failing after 60 s).
class EchoOutcomes {
 public:
  // The callback keeps a pointer to this object, so the object must still exist whenever the
  // engine reports a check.
  IcmpEcho::Done Record() {
    return [this](bool answered) {
      const std::lock_guard lock(mu_);
      ++(answered ? answered_ : unanswered_);
      changed_.notify_all();
    };
  }
  // Counts are cumulative and tested under the lock, so outcomes recorded before the call are not
  // missed. False means the time ran out.
  bool WaitFor(int count) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 60s, [&] { return answered_ + unanswered_ >= count; });
  }
  int answered() const { const std::lock_guard lock(mu_); return answered_; }
  int unanswered() const { const std::lock_guard lock(mu_); return unanswered_; }

 private:
  mutable std::mutex mu_;
  std::condition_variable changed_;
  int answered_ = 0;
  int unanswered_ = 0;
};

TEST(PlainIPv4Test, OnlyFourDecimalNumbersUpTo255WithoutLeadingZeros) {
  const struct {
    const char* text;
    bool plain;
  } cases[] = {
      {"127.0.0.1", true},   {"0.0.0.0", true},      {"255.255.255.255", true},
      {"127.0.0.01", false}, {"127.0.0", false},     {"127.0.0.1.2", false},
      {"256.0.0.1", false},  {"127.0.0.1 ", false},  {"-1.0.0.1", false},
      {"", false},           {"localhost", false},   {"::1", false},
      {"127..0.1", false},   {"1234.0.0.1", false},  {"127.0.0.1\n", false},
  };
  for (const auto& c : cases) {
    const auto parsed = ParsePlainIPv4(c.text);
    EXPECT_EQ(parsed.has_value(), c.plain) << c.text;
    if (parsed) {
      char back[INET_ADDRSTRLEN];
      // Turning the parsed address back into text must give the input again, which also catches
      // swapped bytes.
      EXPECT_STREQ(inet_ntop(AF_INET, &*parsed, back, sizeof back), c.text);
    }
  }
}

TEST(IcmpEchoTest, ABurstToAnsweringAddressesIsAnsweredEveryOne) {
  auto engine = IcmpEcho::Open();
  ASSERT_TRUE(engine) << engine.error().message;
  EXPECT_EQ((*engine)->socket_kind(), IcmpEcho::SocketKind::kRaw);
  EchoOutcomes outcomes;
  constexpr int kChecks = 10000;
  for (int i = 0; i < kChecks; ++i) (*engine)->Check(EchoAddress(i), 3s, outcomes.Record());
  ASSERT_TRUE(outcomes.WaitFor(kChecks));
  EXPECT_EQ(outcomes.answered(), kChecks);
  EXPECT_EQ(outcomes.unanswered(), 0);
}

TEST(IcmpEchoTest, UnansweredChecksEndAfterTheirWaitAndAtTheEnd) {
  // The first run only starts the rerun and expects zero from it; the checks below execute where
  // InSilentNamespace() is true.
  if (!test::InSilentNamespace()) {
    EXPECT_EQ(test::RerunInSilentNamespace(), 0);
    return;
  }
  EchoOutcomes outcomes;
  {
    // The engine lives in an inner block while the counter lives outside it, so callbacks made
    // during the engine's destruction still have a counter to write to.
    auto engine = IcmpEcho::Open();
    ASSERT_TRUE(engine) << engine.error().message;
    for (int i = 0; i < 500; ++i) (*engine)->Check(EchoAddress(i), 200ms, outcomes.Record());
    ASSERT_TRUE(outcomes.WaitFor(500));
    EXPECT_EQ(outcomes.unanswered(), 500);
    // One that would wait an hour is reported when the engine ends.
    (*engine)->Check(EchoAddress(1), std::chrono::hours(1), outcomes.Record());
  }
  // There is no wait here: the 500 timed-out checks plus the hour-long one make 501 only if the
  // destructor delivers its callback before it returns.
  EXPECT_EQ(outcomes.unanswered(), 501);
  EXPECT_EQ(outcomes.answered(), 0);
}

// The kernel switch means "ignore", hence the inverted value. The temporary stream closes at the
// end of the statement, so the write is flushed before the function returns.
void AnswerEchoes(bool answer) {
  std::ofstream("/proc/sys/net/ipv4/icmp_echo_ignore_all") << (answer ? "0" : "1");
}

// Without CAP_NET_RAW (dropped on one thread only, where the engine opens)
// the engine falls back to the datagram socket, which answers the same.
TEST(IcmpEchoTest, WithoutRawSocketsTheDatagramSocketServes) {
  if (!test::InSilentNamespace()) {
    EXPECT_EQ(test::RerunInSilentNamespace(), 0);
    return;
  }
  // Starts as a failure because an ASSERT inside the thread's lambda leaves only that lambda; the
  // check after the join then stops the test.
  Result<std::unique_ptr<IcmpEcho>> engine = Fail("not opened");
  // The raw system call changes the capabilities of the calling thread alone, so the main thread
  // keeps its own. Joining at once makes the assignment to engine visible before it is read.
  std::thread([&engine] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
    // The sets are read first so that the other capabilities survive. CAP_NET_RAW is number 13,
    // which gives word 0 and mask 1 << 13. It is cleared from both sets, since the kernel rejects
    // an effective capability that is not permitted.
    data[CAP_TO_INDEX(CAP_NET_RAW)].effective &= ~CAP_TO_MASK(CAP_NET_RAW);
    data[CAP_TO_INDEX(CAP_NET_RAW)].permitted &= ~CAP_TO_MASK(CAP_NET_RAW);
    ASSERT_EQ(syscall(SYS_capset, &header, data), 0);
    engine = IcmpEcho::Open();
  }).join();
  ASSERT_TRUE(engine) << engine.error().message;
  EXPECT_EQ((*engine)->socket_kind(), IcmpEcho::SocketKind::kDatagram);

  // This namespace starts out silent, so replies must be switched on before the answered half.
  AnswerEchoes(true);
  EchoOutcomes answered;
  for (int i = 0; i < 2000; ++i) (*engine)->Check(EchoAddress(i), 3s, answered.Record());
  ASSERT_TRUE(answered.WaitFor(2000));
  EXPECT_EQ(answered.answered(), 2000);

  AnswerEchoes(false);
  // A fresh counter is needed: the 2000 outcomes already in the first would satisfy a wait for 100
  // immediately.
  EchoOutcomes silent;
  for (int i = 0; i < 100; ++i) (*engine)->Check(EchoAddress(i), 200ms, silent.Record());
  ASSERT_TRUE(silent.WaitFor(100));
  EXPECT_EQ(silent.unanswered(), 100);
}

}  // namespace
}  // namespace velmora::platform
