/*
 * Checks a queue that runs release callbacks one after another on its own named thread. Callers
 * add work without blocking, and wait_idle or the queue's destructor holds them until that work is
 * done. Promises serve as gates that keep a release from finishing, so the tests don't depend on
 * timing to catch the queue while it is busy.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "core/support/close_queue.h"
#include "core/support/thread.h"

namespace {

using tavrin_core::support::CloseQueue;

TEST(CloseQueue, ReleasesRunInOrderOnTheirOwnThread) {
  std::vector<int> order;
  std::vector<std::string> threads;
  {
    CloseQueue queue("tavrin-test-close");
    for (int i = 0; i < 5; ++i)
      queue.add([&, i] {
        order.push_back(i);
        threads.push_back(tavrin_core::support::current_thread_name());
      });
    queue.wait_idle();
    // The vectors have no lock; they are read here only because wait_idle has returned and nothing
    // more is queued.
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  }
  EXPECT_EQ(threads, std::vector<std::string>(5, "tavrin-test-close"));
}

TEST(CloseQueue, AddDoesNotWaitAndWaitIdleWaitsForTheRunningRelease) {
  CloseQueue queue("tavrin-test-close");
  std::promise<void> let_go;
  std::shared_future<void> gate = let_go.get_future().share();
  std::atomic<bool> released{false};
  // add returns while the release is still held back.
  queue.add([gate, &released] {
    gate.wait();
    released = true;
  });
  // Whether or not the worker has started, the gate is still shut, so the flag can't be set yet.
  EXPECT_FALSE(released.load());
  // The wait needs a thread of its own, since this one must open the gate. Whether wait_idle
  // begins before or after that, it must not return until the flag is set.
  auto waited = std::async(std::launch::async, [&] {
    queue.wait_idle();
    return released.load();
  });
  let_go.set_value();
  EXPECT_TRUE(waited.get());
}

TEST(CloseQueue, DestructionRunsWhatIsStillQueued) {
  std::atomic<int> released{0};
  std::promise<void> let_go;
  std::shared_future<void> gate = let_go.get_future().share();
  {
    CloseQueue queue("tavrin-test-close");
    // This release blocks the worker, so the three added next are still queued behind it until the
    // gate opens just before destruction: 1 + 3 = 4.
    queue.add([gate, &released] {
      gate.wait();
      ++released;
    });
    for (int i = 0; i < 3; ++i) queue.add([&] { ++released; });
    let_go.set_value();
  }
  EXPECT_EQ(released.load(), 4);
}

// Held back ten minutes: only a waiter or the end of the queue runs it now.
TEST(CloseQueue, ADelayedReleaseRunsAtOnceForAWaiterOrTheEnd) {
  using namespace std::chrono_literals;
  for (const bool waited : {true, false}) {
    SCOPED_TRACE(waited ? "waited for" : "destroyed");
    std::atomic<bool> released{false};
    const auto began = std::chrono::steady_clock::now();
    {
      CloseQueue queue("tavrin-test-close", 10min);
      queue.add([&] { released = true; });
      EXPECT_FALSE(released.load());
      if (waited) {
        queue.wait_idle();
        EXPECT_TRUE(released.load());
      }
    }
    EXPECT_TRUE(released.load());
    // One minute lies far from both an immediate run and the ten-minute delay, so a slow machine
    // doesn't fail the test.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 1min);
  }
}

}  // namespace
