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
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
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

// Cancellation of one task; emitted on the task's own executor.
struct TaskControl {
  explicit TaskControl(asio::any_io_executor executor) : executor_(std::move(executor)) {}
  asio::cancellation_signal signal;
  std::atomic<bool> finished{false};
  std::function<void()> abandon;  // gives waiters "cancelled" when the runtime stops first

  void cancel(const std::shared_ptr<TaskControl>& self);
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
  friend JoinHandle<U> spawn_on(asio::any_io_executor executor, asio::awaitable<U> task);
  friend class Runtime;
  JoinHandle(std::shared_ptr<detail::TaskControl> control, Outcome<TaskResult<T>> outcome)
      : control_(std::move(control)), outcome_(std::move(outcome)) {}

  std::shared_ptr<detail::TaskControl> control_;
  Outcome<TaskResult<T>> outcome_;
};

// Starts `task` on `executor` (a strand, so the task's steps never overlap).
template <class T>
JoinHandle<T> spawn_on(asio::any_io_executor executor, asio::awaitable<T> task) {
  auto control = std::make_shared<detail::TaskControl>(executor);
  Outcome<TaskResult<T>> outcome;
  control->abandon = [outcome] { outcome.set(std::unexpected(JoinError{JoinError::Kind::Cancelled, {}})); };
  asio::co_spawn(executor, detail::run_task(std::move(task), outcome),
                 asio::bind_cancellation_slot(control->signal.slot(),
                                              [control](std::exception_ptr) { control->finished = true; }));
  return JoinHandle<T>(std::move(control), std::move(outcome));
}

// Waits for a time on the calling task's executor (cancellable).
asio::awaitable<void> sleep(std::chrono::nanoseconds duration);
asio::awaitable<void> sleep_until(std::chrono::steady_clock::time_point deadline);

struct RuntimeOptions {
  std::size_t workers = 0;           // 0: one per processor
  std::size_t blocking_threads = 0;  // 0: max(4, processors)
  std::string thread_name = "tavrin-core";
};

class Runtime {
 public:
  static std::expected<std::unique_ptr<Runtime>, std::error_code> create(RuntimeOptions options = {});
  // Stops the workers; tasks still running are destroyed and count as cancelled.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& context() { return io_; }
  // A new strand on the workers.
  asio::any_io_executor executor() { return asio::make_strand(io_); }

  template <class T>
  JoinHandle<T> spawn(asio::awaitable<T> task) {
    auto handle = spawn_on(executor(), std::move(task));
    track(handle.control_);
    return handle;
  }

  // Starts the coroutine `function()`, keeping `function` (and its captures)
  // alive until the task ends.
  template <class F>
  requires std::invocable<F&>
  auto spawn(F function) { return spawn(detail::invoke_owned(std::move(function))); }

  // Runs `work()` on the blocking pool; awaiting it never blocks a worker.
  // Cancelling the awaiting task does not stop the work.
  template <class F, class R = std::invoke_result_t<F&>>
  asio::awaitable<TaskResult<R>> run_blocking(F work) {
    Outcome<TaskResult<R>> outcome;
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
  static void name_blocking_thread(const std::string& name);

  RuntimeOptions options_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::thread_pool blocking_;
  std::vector<std::thread> workers_;
  std::mutex tasks_mutex_;
  std::vector<std::weak_ptr<detail::TaskControl>> tasks_;
};

}  // namespace tavrin_core::runtime
