/*
 * Checks the coroutine runtime: starting, cancelling and joining tasks, blocking work, shared
 * outcomes, time limits, the async mutex and shutdown. The test thread starts coroutines on worker
 * threads and follows them through join handles, whose result is either the value or a JoinError.
 * Flags shared between the threads are atomic, and outcomes or short sleeps put the steps in
 * order. Tests on the fixture get a fresh runtime each, while those that depend on the worker
 * count, the thread name or the moment of shutdown create their own.
 */
#include "core/runtime/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "core/runtime/async_mutex.h"
#include "core/runtime/within.h"
#include "core/support/log.h"
#include "core/support/thread.h"
#include "testing/threads.h"

namespace tavrin_core::runtime {
namespace {

using namespace std::chrono_literals;

// Gives each test its own runtime, destroyed with the fixture. Tasks that capture test locals by
// reference must therefore end inside the test body, because those locals are gone before the
// runtime is.
class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = Runtime::create(RuntimeOptions{.workers = 3, .blocking_threads = 2});
    ASSERT_TRUE(created) << created.error().message();
    runtime = std::move(*created);
  }
  std::unique_ptr<Runtime> runtime;
};

TEST_F(RuntimeTest, WorkersAndBlockingPoolCarryTheRuntimeName) {
  auto name =
      runtime->block_on([]() -> asio::awaitable<std::string> { co_return support::current_thread_name(); }());
  ASSERT_TRUE(name);
  EXPECT_EQ(*name, "tavrin-core");

  // The lambda is called at once, and its coroutine reads the captures from the closure object.
  // That temporary lives until the end of the full expression, and block_on returns within it.
  auto blocking = runtime->block_on([&]() -> asio::awaitable<std::string> {
    auto work = [] { return support::current_thread_name(); };
    auto result = co_await runtime->run_blocking(work);
    co_return result.value_or("failed");
  }());
  ASSERT_TRUE(blocking);
  EXPECT_EQ(*blocking, "tavrin-core");
}

// Cancellation is cooperative: a request made while the task is spinning takes effect only when
// the task reaches a co_await.
TEST_F(RuntimeTest, CancelledTaskStopsAtItsNextSuspension) {
  std::atomic<bool> spinning = false, release = false, reached_suspension = false, after = false;
  auto handle = runtime->spawn([&]() -> asio::awaitable<int> {
    spinning = true;
    while (!release) std::this_thread::yield();  // no suspension here: cancel cannot interrupt
    reached_suspension = true;
    co_await sleep(50ms);
    after = true;
    co_return 1;
  });
  while (!spinning) std::this_thread::yield();
  handle.cancel();
  // Leaves time for a wrong, immediate cancellation to show before the handle is checked.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(handle.is_finished());
  release = true;
  // The sleep is the first suspension after the request, so the task ends there:
  // reached_suspension is set, while after stays false.
  auto result = handle.wait();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, JoinError::Kind::Cancelled);
  EXPECT_EQ(result.error().display(), "task was cancelled");
  EXPECT_TRUE(reached_suspension);
  EXPECT_FALSE(after);
}

TEST_F(RuntimeTest, CancelStopsAWaitingTaskAndIsHarmlessOnceFinished) {
  std::atomic<int> ticks = 0;
  auto looping = runtime->spawn([&]() -> asio::awaitable<void> {
    for (;;) {
      co_await sleep(5ms);
      ++ticks;
    }
  });
  std::this_thread::sleep_for(30ms);
  looping.cancel();
  EXPECT_FALSE(looping.wait());
  // Once wait has returned the loop must be over, so the count read here may not move during the
  // next 30 ms, room for about six more ticks.
  int seen = ticks;
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(ticks, seen);

  auto done = runtime->spawn([]() -> asio::awaitable<int> { co_return 7; });
  EXPECT_EQ(done.wait(), 7);
  // Cancelling a finished task must leave its stored result alone, and wait can be called again to
  // read it.
  done.cancel();
  EXPECT_EQ(done.wait(), 7);
}

TEST_F(RuntimeTest, NoExceptionEscapesATaskTheBlockingPoolOrAWorker) {
  // Must exist before the first throw, since the log lines checked at the end are collected
  // through it.
  support::log::Capture capture;
  auto failing = runtime->spawn([]() -> asio::awaitable<int> {
    co_await sleep(1ms);
    throw std::runtime_error("boom");
  });
  auto result = failing.wait();
  ASSERT_FALSE(result);
  // The exception becomes a Failed error carrying the text of what(), and display puts the prefix
  // in front.
  EXPECT_EQ(result.error(), (JoinError{JoinError::Kind::Failed, "boom"}));
  EXPECT_EQ(result.error().display(), "task failed: boom");

  // Two layers come back: the outer one tells whether the coroutine itself ended normally, the
  // inner one whether the blocking work did.
  auto blocking = runtime->block_on([&]() -> asio::awaitable<TaskResult<int>> {
    auto work = []() -> int { throw std::logic_error("blocking boom"); };
    co_return co_await runtime->run_blocking(work);
  }());
  ASSERT_TRUE(blocking);
  ASSERT_FALSE(*blocking);
  EXPECT_EQ(blocking->error().message, "blocking boom");

  // A plain handler that throws: every worker keeps running.
  for (int i = 0; i < 3; ++i)
    asio::post(runtime->context(), [] { throw std::runtime_error("handler boom"); });
  // Lets the posted handlers run and throw before new work is queued.
  std::this_thread::sleep_for(20ms);
  // Six tasks for three workers, each returning its own index, show that work is still served
  // after the throws.
  std::vector<JoinHandle<int>> handles;
  for (int i = 0; i < 6; ++i)
    handles.push_back(runtime->spawn([i]() -> asio::awaitable<int> { co_return i; }));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(handles[i].wait(), i);

  EXPECT_TRUE(
      capture.contains(spdlog::level::err, "tavrin_core::runtime", "task ended by an exception: boom"));
  EXPECT_TRUE(capture.contains(spdlog::level::err, "tavrin_core::runtime",
                               "runtime handler ended by an exception: handler boom"));
}

// An Outcome is a handle to shared state: the tasks capture copies, and a value set through one
// copy is seen through the others.
TEST_F(RuntimeTest, ThreeWaitersShareOneOutcomeAndAGivingUpWaiterLeavesTheProducer) {
  Outcome<std::string> warmup;
  Outcome<bool> go;
  std::atomic<bool> produced = false;
  // The producer waits until the impatient waiter has given up.
  auto producer = runtime->spawn([&, warmup, go]() -> asio::awaitable<void> {
    // Holds the value back until the test sets go, so the 10 ms wait below is bound to expire
    // first.
    co_await go.wait();
    warmup.set("warm");
    produced = true;
  });
  std::vector<JoinHandle<std::string>> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.push_back(
        runtime->spawn([warmup]() -> asio::awaitable<std::string> { co_return co_await warmup.wait(); }));
  }
  auto impatient = runtime->spawn([warmup]() -> asio::awaitable<std::optional<std::string>> {
    co_return co_await warmup.wait_for(10ms);
  });
  // The task itself succeeds, and the nullopt inside its result is the expired wait. Giving up
  // must not cancel the producer, which still delivers to the three others.
  EXPECT_EQ(impatient.wait(), TaskResult<std::optional<std::string>>(std::nullopt));
  EXPECT_FALSE(produced);
  go.set(true);
  for (auto& waiter : waiters) EXPECT_EQ(waiter.wait(), "warm");
  EXPECT_TRUE(producer.wait());
  EXPECT_TRUE(produced);
  // An outcome is set once: the second set returns false and the first value stays.
  EXPECT_FALSE(warmup.set("again"));
  EXPECT_EQ(warmup.try_get(), "warm");
  // A late waiter gets the stored value at once.
  EXPECT_EQ(runtime->block_on(warmup.wait()), "warm");
}

TEST_F(RuntimeTest, CancelledWaiterOfAnOutcomeEndsWithoutTheValue) {
  Outcome<int> never;
  auto waiter = runtime->spawn([never]() -> asio::awaitable<int> { co_return co_await never.wait(); });
  std::this_thread::sleep_for(10ms);
  waiter.cancel();
  auto result = waiter.wait();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, JoinError::Kind::Cancelled);
  // Cancelling the waiter must not settle the outcome itself, so the first set still succeeds.
  EXPECT_TRUE(never.set(1));
}

// The step is a factory and not a ready coroutine, because an awaitable can be run only once and
// should start when the test asks for it.
struct WithinCase {
  const char* name;
  std::function<asio::awaitable<std::expected<int, api::ApiError>>()> step;
  std::expected<int, Failure> expected;
};

// The outer result belongs to block_on and holds a value in each case, even when the step throws.
// The inner one is what within made of the step: its value, its service error converted by
// from_api, or the exception's text after "task failed: ".
TEST_F(RuntimeTest, WithinConvertsOutcomesOfTheStep) {
  auto cases = std::vector<WithinCase>{
      {"value", []() -> asio::awaitable<std::expected<int, api::ApiError>> { co_return 5; }, 5},
      {"service error",
       []() -> asio::awaitable<std::expected<int, api::ApiError>> {
         co_return std::unexpected(api::ApiError::http(500, " busy "));
       },
       std::unexpected(Failure::from_api(api::ApiError::http(500, " busy ")))},
      {"exception",
       []() -> asio::awaitable<std::expected<int, api::ApiError>> {
         co_await sleep(1ms);
         throw std::runtime_error("step broke");
       },
       std::unexpected(Failure::other("task failed: step broke"))},
  };
  for (auto& c : cases) {
    auto result = runtime->block_on(within(1s, c.step()));
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(*result, c.expected) << c.name;
  }
}

TEST_F(RuntimeTest, WithinTurnsAnExpiryIntoTheTimeOutAndStopsTheStep) {
  std::atomic<bool> step_finished = false;
  // The closure is a named local because its coroutines use it while they run, and it has to
  // outlive both calls below.
  auto slow = [&]() -> asio::awaitable<std::expected<void, api::ApiError>> {
    co_await sleep(300ms);
    step_finished = true;
    co_return std::expected<void, api::ApiError>{};
  };
  auto started = std::chrono::steady_clock::now();
  auto result = runtime->block_on(within(1500ms, slow()));
  auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result);
  // The step needs 300 ms and the limit is 1500 ms, so staying under one second shows that within
  // returns when the step ends and not when the limit does.
  EXPECT_LT(elapsed, 1s);

  // The flag is still true from the first run and has to be cleared for the check at the end.
  step_finished = false;
  started = std::chrono::steady_clock::now();
  result = runtime->block_on(within(50ms, slow()));
  elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error(), Failure::timed_out(50ms));
  // The text counts whole seconds, so a 50 ms limit reads as 0.
  EXPECT_EQ(result->error().description(), "The request took longer than 0 seconds. Please try again.");
  EXPECT_LT(elapsed, 250ms);
  // Waits longer than the step's own 300 ms, so a step that had only been abandoned and not
  // stopped would set the flag by now.
  std::this_thread::sleep_for(350ms);
  EXPECT_FALSE(step_finished) << "the step ran on after its limit";
}

TEST(RuntimeMutex, AsyncMutexIsHeldAcrossWaitsAndServesWaitersInOrder) {
  // One worker runs the tasks as their timers expire, earliest first, so
  // they ask for the mutex in that order however late the worker wakes.
  auto created = Runtime::create(RuntimeOptions{.workers = 1, .blocking_threads = 1});
  ASSERT_TRUE(created);
  auto& runtime = *created;
  AsyncLocked<std::vector<std::string>> journal;
  std::vector<JoinHandle<void>> tasks;
  for (int i = 0; i < 3; ++i) {
    tasks.push_back(runtime->spawn([&journal, i]() -> asio::awaitable<void> {
      // The tasks ask after 0, 5 and 10 ms while the first holds the mutex for 20 ms, so the other
      // two have to queue.
      co_await sleep(std::chrono::milliseconds(5 * i));
      auto access = co_await journal.lock();
      access->push_back(fmt::format("enter {}", i));
      // The guard stays alive over this suspension. If the mutex were let go here, the next task's
      // enter line would land before this leave line.
      co_await sleep(20ms);
      access->push_back(fmt::format("leave {}", i));
    }));
  }
  for (auto& task : tasks) EXPECT_TRUE(task.wait());
  // Succeeds only if the last task has released the mutex. Of the two dereferences below, one
  // opens the optional and the other the guard.
  auto access = journal.try_lock();
  ASSERT_TRUE(access);
  EXPECT_EQ(**access,
            (std::vector<std::string>{"enter 0", "leave 0", "enter 1", "leave 1", "enter 2", "leave 2"}));
}

TEST_F(RuntimeTest, CancelledMutexWaiterLeavesTheQueue) {
  AsyncMutex mutex;
  // The test thread holds the mutex, so the waiter below is forced into the queue.
  auto held = mutex.try_lock();
  ASSERT_TRUE(held);
  EXPECT_FALSE(mutex.try_lock());
  auto waiter = runtime->spawn([&]() -> asio::awaitable<void> { auto guard = co_await mutex.lock(); });
  std::this_thread::sleep_for(10ms);
  waiter.cancel();
  EXPECT_FALSE(waiter.wait());
  // Releases the mutex after its only waiter was cancelled. If the waiter were still queued,
  // ownership could pass to a task that no longer exists.
  held.reset();
  EXPECT_TRUE(mutex.try_lock()) << "the cancelled waiter kept the mutex";
}

// Times this process's threads of that name went to sleep.
long sleeps_of_threads(const std::string& name) {
  // Reads Linux's /proc, where a thread's name is cut to 15 characters, so a longer name would
  // match nothing. A thread that ends during the walk leaves unreadable files and adds nothing.
  long total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string got;
    std::getline(comm, got);
    if (got != name) continue;
    std::ifstream status(task.path() / "status");
    // The label is 24 characters long, hence the substr, and stol skips the whitespace before the
    // number.
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stol(line.substr(24));
  }
  return total;
}

TEST(RuntimeWakes, ATaskWokenByAnotherTaskGoesOnWithoutWakingAWorker) {
  auto created =
      Runtime::create(RuntimeOptions{.workers = 3, .blocking_threads = 1, .thread_name = "wake-test"});
  ASSERT_TRUE(created) << created.error().message();
  auto runtime = std::move(*created);
  constexpr int kRounds = 200;
  // This constructor builds each element on its own, which matters because copies of an Outcome
  // share state: filling the vectors from one value would join all rounds into one.
  std::vector<Outcome<int>> pings(kRounds), pongs(kRounds);
  // Keeps the pinger waiting until the sleep count has been read, so the exchange falls wholly
  // inside the measurement.
  Outcome<bool> go;
  auto ponger = runtime->spawn([pings, pongs]() -> asio::awaitable<int> {
    int sum = 0;
    for (int i = 0; i < kRounds; ++i) {
      sum += co_await pings[i].wait();
      pongs[i].set(i);
    }
    co_return sum;
  });
  auto pinger = runtime->spawn([pings, pongs, go]() -> asio::awaitable<int> {
    co_await go.wait();
    int sum = 0;
    for (int i = 0; i < kRounds; ++i) {
      pings[i].set(i);
      sum += co_await pongs[i].wait();
    }
    co_return sum;
  });
  // The 200 rounds make 400 hand-offs, and the check below allows fewer than 20 new sleeps for
  // them.
  const long before = sleeps_of_threads("wake-test");
  go.set(true);
  // The sum of 0 to 199, which is 19,900. Both sides reach it only if no round is lost or mixed
  // up.
  constexpr int kSum = kRounds * (kRounds - 1) / 2;
  EXPECT_EQ(pinger.wait(), kSum);
  EXPECT_EQ(ponger.wait(), kSum);
  // Handed to another worker, about every second hand-off would wake one.
  EXPECT_LT(sleeps_of_threads("wake-test") - before, kRounds / 10);
}

TEST(RuntimeShutdown, UnfinishedTasksCountAsCancelled) {
  auto runtime = Runtime::create(RuntimeOptions{.workers = 1});
  ASSERT_TRUE(runtime);
  auto handle = (*runtime)->spawn([]() -> asio::awaitable<int> {
    co_await sleep(1h);
    co_return 1;
  });
  // Destroys the Runtime held by the unique_ptr. The handle must outlive it and still receive a
  // result.
  runtime->reset();
  // An empty optional would mean that nothing arrived within the second; the inner result is the
  // task's own.
  auto result = handle.outcome().wait_blocking_for(1s);
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().kind, JoinError::Kind::Cancelled);
}

// Kept work runs to its end (through the tasks and blocking work it starts
// on the way), everything else is cancelled where it waits, later work is
// refused, and the workers are gone once close returns.
TEST(RuntimeShutdown, CloseLetsKeptTasksEndAndCancelsTheRest) {
  const std::string name = "close-test";
  auto created = Runtime::create(RuntimeOptions{.workers = 2, .blocking_threads = 1, .thread_name = name});
  ASSERT_TRUE(created);
  Runtime& runtime = **created;
  std::atomic<bool> waiting = false, unwound = false;
  auto endless = runtime.spawn([&]() -> asio::awaitable<int> {
    // Its destructor runs when the coroutine frame is destroyed, which shows that cancellation
    // releases the task's locals.
    struct Unwound {
      std::atomic<bool>& flag;
      ~Unwound() { flag = true; }
    } on_exit{unwound};
    waiting = true;
    for (;;) co_await sleep(1h);
  });
  auto kept = runtime.spawn_kept([&]() -> asio::awaitable<int> {
    // Outlasts the call to close, so the spawn and the blocking work after it are requested while
    // the runtime is closing. They must be accepted because a kept task starts them, and their
    // results add up to 2 + 3 = 5.
    co_await sleep(100ms);
    auto later = runtime.spawn([]() -> asio::awaitable<int> {
      co_await sleep(50ms);
      co_return 2;
    });
    auto step = co_await later.join();
    auto work = co_await runtime.run_blocking([] { return 3; });
    co_return step.value_or(0) + work.value_or(0);
  });
  while (!waiting) std::this_thread::yield();

  runtime.close();

  ASSERT_TRUE(kept.is_finished());
  auto kept_result = kept.wait();
  ASSERT_TRUE(kept_result);
  EXPECT_EQ(*kept_result, 5);
  // A zero wait suffices because close has to settle each task's outcome before it returns.
  auto endless_result = endless.outcome().wait_blocking_for(0s);
  ASSERT_TRUE(endless_result);
  ASSERT_FALSE(*endless_result);
  EXPECT_EQ(endless_result->error().kind, JoinError::Kind::Cancelled);
  EXPECT_TRUE(unwound) << "the cancelled task was not unwound";
  EXPECT_TRUE(runtime.is_closed());
  // A joined thread can stay listed for a moment after its join.
  EXPECT_TRUE(tavrin_testing::wait_for_threads_named(name, 0, 10s));

  bool ran = false;
  auto refused = runtime.spawn([&]() -> asio::awaitable<void> {
    ran = true;
    co_return;
  });
  // A refused task gets its error at once, and its body must not run.
  auto refused_result = refused.outcome().wait_blocking_for(0s);
  ASSERT_TRUE(refused_result);
  EXPECT_FALSE(*refused_result);
  auto blocking = runtime.run_blocking([&] { ran = true; });
  EXPECT_FALSE(ran);
  // A second close has to return without harm.
  runtime.close();
}

}  // namespace
}  // namespace tavrin_core::runtime
