// Freed heap goes back to the system once the windows stop changing, and
// only then.
#include "interface/framework/memory_settle.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testing/interface_harness.h"

namespace tavrin::framework {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

bool run_events_until(const std::function<bool()>& done, Clock::duration limit = 30s) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > until) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Anonymous memory this process holds, in KiB (exact, unlike VmRSS).
long anonymous_kib() {
  std::ifstream rollup("/proc/self/smaps_rollup");
  std::string key;
  long kib = -1;
  while (rollup >> key) {
    if (key == "Anonymous:") {
      rollup >> kib;
      break;
    }
    rollup.ignore(1 << 12, '\n');
  }
  return kib;
}

TEST(MemorySettle, ComesOnceTheChangesRestAndGivesTheFreedHeapBack) {
  (void)testing::qt_application();
  // 64 MiB in blocks small enough to come from the heap, below a block
  // that stays: the allocator keeps what is freed under it.
  std::vector<std::unique_ptr<char[]>> blocks;
  for (int i = 0; i < 2048; ++i) {
    blocks.emplace_back(new char[32 << 10]);
    std::memset(blocks.back().get(), i & 0xff, 32 << 10);
  }
  auto pin = std::make_unique<char[]>(64);
  blocks.clear();
  const long held = anonymous_kib();
  ASSERT_GT(held, 0) << "no /proc/self/smaps_rollup";

  const unsigned before = memory_settles();
  const auto first = Clock::now();
  settle_memory_later();
  EXPECT_TRUE(memory_settle_pending());
  // A change half-way through the rest starts it again.
  ASSERT_TRUE(run_events_until([&] { return Clock::now() - first >= kMemorySettleAfter / 2; }));
  const auto last = Clock::now();
  // Unless this thread was held up past the rest, no trim has come yet.
  const bool in_time = last - first < kMemorySettleAfter;
  if (in_time) {
    EXPECT_EQ(memory_settles(), before);
  }
  settle_memory_later();
  ASSERT_TRUE(run_events_until([&] { return !memory_settle_pending(); }));
  EXPECT_GE(Clock::now() - last, kMemorySettleAfter);
  EXPECT_GE(memory_settle_rest(), kMemorySettleAfter);
  if (in_time) {
    EXPECT_EQ(memory_settles(), before + 1);
  } else {
    EXPECT_GE(memory_settles(), before + 1);
  }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // A sanitizer's allocator keeps its own heap.
  EXPECT_LT(anonymous_kib(), held - (32 << 10)) << "the freed 64 MiB stayed resident";
#endif
  EXPECT_EQ(pin[0], 0);
}

}  // namespace
}  // namespace tavrin::framework
