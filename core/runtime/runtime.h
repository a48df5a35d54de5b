#pragma once
// The core's asynchronous runtime: an io_context run by worker threads named
// "tavrin-core", a blocking pool, and tasks (C++20 coroutines) started with
// `spawn`. A task's handle can await its result or cancel it; dropping the
// handle lets the task run on. Cancellation stops a task at its next
// suspension (the awaited operation ends with operation_aborted). No
// exception leaves a task: it becomes the task's JoinError and is logged.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/runtime/outcome.h"

namespace tavrin_core::runtime {

namespace asio = boost::asio;

// Why a task gave no value.
struct JoinError {
  enum class Kind : uint8_t { Cancelled, Failed };
  Kind kind = Kind::Failed;
  std::string message;  // Failed: what the escaping exception said

  // "task was cancelled" or "task failed: {message}".
  std::string display() const;
  bool operator==(const JoinError&) const = default;
};

template <class T>
using TaskResult = std::expected<T, JoinError>;

namespace detail {

// Wakes a runtime's close when one of its tasks ends.
struct TaskEnds {
  std::mutex mutex;
  std::condition_variable ended;
};

// Cancellation of one task; emitted on the task's own executor.
struct TaskControl {
  explicit TaskControl(asio::any_io_executor executor) : executor_(std::move(executor)) {}
  asio::cancellation_signal signal;
  std::atomic<bool> finished{false};
  std::function<void()> abandon;  // gives waiters "cancelled" when the runtime stops first
  // Runs to its end when the runtime closes instead of being cancelled.
  bool kept = false;
  std::shared_ptr<TaskEnds> ends;  // set for the tasks a runtime tracks

  void finish();

  void cancel(const std::shared_ptr<TaskControl>& self);
  asio::any_io_executor executor();
  // Called when the runtime stops: a handle that outlives it must not keep
  // (and later destroy) an executor of the destroyed context.
  void release_executor();

 private:
  std::mutex mutex_;
  asio::any_io_executor executor_;
};

// The JoinError for the exception being handled; logs it unless it is a
// cancellation.
JoinError current_exception_as_join_error();

template <class T>
struct SetCancelledOnExit {
  Outcome<TaskResult<T>> outcome;
  // A task destroyed before it finished (runtime shut down) counts as cancelled.
  ~SetCancelledOnExit() { outcome.set(std::unexpected(JoinError{JoinError::Kind::Cancelled, {}})); }
};

// g++ 12 pairs these coroutine frames' sized delete with the wrong allocation.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
template <class T>
asio::awaitable<void> run_task(asio::awaitable<T> task, Outcome<TaskResult<T>> outcome) {
  SetCancelledOnExit<T> on_exit{outcome};
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      outcome.set(TaskResult<T>{});
    } else {
      outcome.set(TaskResult<T>(co_await std::move(task)));
    }
  } catch (...) {
    outcome.set(std::unexpected(current_exception_as_join_error()));
  }
}

// Keeps a callable alive for as long as the coroutine it returns.
template <class F>
auto invoke_owned(F function) -> std::invoke_result_t<F&> {
  co_return co_await function();
}
#pragma GCC diagnostic pop

}  // namespace detail

template <class T>
class JoinHandle;

namespace detail {
template <class T>
JoinHandle<T> spawn_with(std::shared_ptr<TaskControl> control, asio::awaitable<T> task);
}

template <class T>
class JoinHandle {
 public:
  // Stops the task at its next suspension; no effect once it finished.
  void cancel() const { control_->cancel(control_); }
  bool is_finished() const { return outcome_.is_set(); }

  // Any number of tasks may await the result.
  asio::awaitable<TaskResult<T>> join() const { return outcome_.wait(); }
  // For plain threads only (never on a runtime worker).
  TaskResult<T> wait() const { return outcome_.wait_blocking(); }
  const Outcome<TaskResult<T>>& outcome() const { return outcome_; }

 private:
  template <class U>
  friend JoinHandle<U> detail::spawn_with(std::shared_ptr<detail::TaskControl> control,
                                          asio::awaitable<U> task);
  friend class Runtime;
  JoinHandle(std::shared_ptr<detail::TaskControl> control, Outcome<TaskResult<T>> outcome)
      : control_(std::move(control)), outcome_(std::move(outcome)) {}

  std::shared_ptr<detail::TaskControl> control_;
  Outcome<TaskResult<T>> outcome_;
};

namespace detail {
// Starts `task` on the control's executor.
template <class T>
JoinHandle<T> spawn_with(std::shared_ptr<TaskControl> control, asio::awaitable<T> task) {
  Outcome<TaskResult<T>> outcome;
  control->abandon = [outcome] { outcome.set(std::unexpected(JoinError{JoinError::Kind::Cancelled, {}})); };
  asio::co_spawn(control->executor(), run_task(std::move(task), outcome),
                 asio::bind_cancellation_slot(control->signal.slot(),
                                              [control](std::exception_ptr) { control->finish(); }));
  return JoinHandle<T>(std::move(control), std::move(outcome));
}
}  // namespace detail

// Starts `task` on `executor` (a strand, so the task's steps never overlap).
template <class T>
JoinHandle<T> spawn_on(asio::any_io_executor executor, asio::awaitable<T> task) {
  return detail::spawn_with(std::make_shared<detail::TaskControl>(std::move(executor)), std::move(task));
}

// Waits for a time on the calling task's executor (cancellable).
asio::awaitable<void> sleep(std::chrono::nanoseconds duration);
asio::awaitable<void> sleep_until(std::chrono::steady_clock::time_point deadline);

struct RuntimeOptions {
  std::size_t workers = 0;           // 0: one per processor
  std::size_t blocking_threads = 0;  // 0: max(4, processors)
  std::string thread_name = "tavrin-core";
  // How long `close` waits for cancelled tasks to unwind.
  std::chrono::milliseconds cancel_wait{2000};
};

class Runtime {
 public:
  static std::expected<std::unique_ptr<Runtime>, std::error_code> create(RuntimeOptions options = {});
  // Stops the workers; tasks still running are destroyed and count as cancelled.
  ~Runtime();
  // Lets the kept tasks run to their end, cancels the others and waits for
  // them to unwind, then stops and joins the workers and the blocking pool.
  // Later tasks and blocking work are dropped at once as cancelled. Called
  // from a thread that is not one of the workers; once is enough.
  void close();
  bool is_closed() const { return closed_; }
  // Whether the calling thread is one of this runtime's workers.
  bool is_worker_thread() const;
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& context() { return io_; }
  // A new strand on the workers.
  asio::any_io_executor executor() { return asio::make_strand(io_); }

  template <class T>
  JoinHandle<T> spawn(asio::awaitable<T> task) {
    return spawn_tracked(std::move(task), false);
  }
  // A task that `close` waits for rather than cancels: work whose loss the
  // user would notice (a dictation being stored). It must end by itself.
  template <class T>
  JoinHandle<T> spawn_kept(asio::awaitable<T> task) {
    return spawn_tracked(std::move(task), true);
  }

  // Starts the coroutine `function()`, keeping `function` (and its captures)
  // alive until the task ends.
  template <class F>
  requires std::invocable<F&>
  auto spawn(F function) { return spawn(detail::invoke_owned(std::move(function))); }
  template <class F>
  requires std::invocable<F&>
  auto spawn_kept(F function) { return spawn_kept(detail::invoke_owned(std::move(function))); }

  // Runs `work()` on the blocking pool; awaiting it never blocks a worker.
  // Cancelling the awaiting task does not stop the work.
  template <class F, class R = std::invoke_result_t<F&>>
  asio::awaitable<TaskResult<R>> run_blocking(F work) {
    Outcome<TaskResult<R>> outcome;
    if (closed_) {
      outcome.set(std::unexpected(JoinError{JoinError::Kind::Cancelled, {}}));
      return outcome.wait();
    }
    asio::post(blocking_, [work = std::move(work), outcome, name = options_.thread_name]() mutable {
      name_blocking_thread(name);
      try {
        if constexpr (std::is_void_v<R>) {
          work();
          outcome.set(TaskResult<R>{});
        } else {
          outcome.set(TaskResult<R>(work()));
        }
      } catch (...) {
        outcome.set(std::unexpected(detail::current_exception_as_join_error()));
      }
    });
    return outcome.wait();
  }

  // Runs a task and blocks the calling plain thread until it ends.
  template <class T>
  TaskResult<T> block_on(asio::awaitable<T> task) {
    return spawn(std::move(task)).wait();
  }

 private:
  explicit Runtime(RuntimeOptions options);
  void start();
  void stop();
  void track(const std::shared_ptr<detail::TaskControl>& control);
  // Waits until every tracked task that `which` picks has finished, or
  // until `deadline`; false when some are still running then.
  template <class Pick>
  bool wait_for_tasks(Pick which, std::optional<std::chrono::steady_clock::time_point> deadline);

  template <class T>
  JoinHandle<T> spawn_tracked(asio::awaitable<T> task, bool kept) {
    if (closed_) {
      Outcome<TaskResult<T>> outcome;
      outcome.set(std::unexpected(JoinError{JoinError::Kind::Cancelled, {}}));
      { [[maybe_unused]] auto dropped = std::move(task); }
      return JoinHandle<T>(std::make_shared<detail::TaskControl>(asio::any_io_executor()), outcome);
    }
    auto control = std::make_shared<detail::TaskControl>(executor());
    control->kept = kept;
    control->ends = ends_;
    track(control);
    return detail::spawn_with(std::move(control), std::move(task));
  }
  static void name_blocking_thread(const std::string& name);

  RuntimeOptions options_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::thread_pool blocking_;
  std::vector<std::thread> workers_;
  std::mutex tasks_mutex_;
  std::vector<std::weak_ptr<detail::TaskControl>> tasks_;
  std::shared_ptr<detail::TaskEnds> ends_ = std::make_shared<detail::TaskEnds>();
  std::atomic<bool> closed_{false};
  std::mutex close_mutex_;
};

}  // namespace tavrin_core::runtime
