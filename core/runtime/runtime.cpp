/*
 * Runs coroutine tasks on worker threads that share one io_context, and shuts them down in stages.
 * create() builds the runtime and start() launches its workers; a spawned task's TaskControl is
 * listed by track() through a weak pointer. close() waits for the kept tasks, cancels the others,
 * gives them a limited time, then calls stop(), which joins the threads and settles the tasks left
 * over. finish() flips a task's flag under the TaskEnds mutex and notifies, which is what
 * wait_for_tasks() sleeps on.
 */
#include "core/runtime/runtime.h"

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "core/support/log.h"
#include "core/support/thread.h"

namespace tavrin_core::runtime {

namespace {
spdlog::logger& logger() { return support::log::logger("tavrin_core::runtime"); }
}  // namespace

std::string JoinError::display() const {
  if (kind == Kind::Cancelled) return "task was cancelled";
  return "task failed: " + message;
}

namespace detail {

// The signal is emitted from a handler posted to the task's own executor, so on a strand it cannot
// overlap a step of the task. The flag is tested again there because the task may end while the
// handler is queued; `self` keeps the control alive until then.
void TaskControl::cancel(const std::shared_ptr<TaskControl>& self) {
  if (finished) return;
  std::lock_guard lock(mutex_);
  if (!executor_) return;  // the runtime has stopped; the task is gone
  asio::post(executor_, [self] {
    if (!self->finished) self->signal.emit(asio::cancellation_type::terminal);
  });
}

asio::any_io_executor TaskControl::executor() {
  std::lock_guard lock(mutex_);
  return executor_;
}

void TaskControl::finish() {
  // Under the lock, so a close that has just looked at this task waits.
  if (!ends) {
    finished = true;
    return;
  }
  {
    std::lock_guard lock(ends->mutex);
    finished = true;
  }
  ends->ended.notify_all();
}

void TaskControl::release_executor() {
  // Declared before the lock, so the old executor is destroyed only after mutex_ is released.
  asio::any_io_executor released;
  std::lock_guard lock(mutex_);
  released.swap(executor_);
  // The handler co_spawn installed in the slot holds an executor as well.
  signal.slot().clear();
}

// Call only inside a catch block: the bare `throw` terminates the program when no exception is
// being handled. The boost handler comes before std::exception, its base, or a cancellation would
// be reported as a failure.
JoinError current_exception_as_join_error() {
  try {
    throw;
  } catch (const boost::system::system_error& e) {
    if (e.code() == asio::error::operation_aborted) return JoinError{JoinError::Kind::Cancelled, {}};
    logger().error("task ended by an exception: {}", e.what());
    return JoinError{JoinError::Kind::Failed, e.what()};
  } catch (const std::exception& e) {
    logger().error("task ended by an exception: {}", e.what());
    return JoinError{JoinError::Kind::Failed, e.what()};
  } catch (...) {
    logger().error("task ended by an unknown exception");
    return JoinError{JoinError::Kind::Failed, "unknown exception"};
  }
}

}  // namespace detail

asio::awaitable<void> sleep(std::chrono::nanoseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<void> sleep_until(std::chrono::steady_clock::time_point deadline) {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await timer.async_wait(asio::use_awaitable);
}

namespace {
thread_local const Runtime* running_runtime = nullptr;

// hardware_concurrency() may return 0 when the count is unknown; the floor of 1 keeps start() from
// launching no workers.
std::size_t processors() { return std::max(1u, std::thread::hardware_concurrency()); }
}  // namespace

// The work guard keeps io_.run() from returning while no task is queued. With blocking_threads 0,
// 2 processors give a pool of 4 and 16 give 16.
Runtime::Runtime(RuntimeOptions options)
    : options_(std::move(options)),
      io_(),
      work_(asio::make_work_guard(io_)),
      blocking_(options_.blocking_threads ? options_.blocking_threads
                                          : std::max<std::size_t>(4, processors())) {}

std::expected<std::unique_ptr<Runtime>, std::error_code> Runtime::create(RuntimeOptions options) {
  try {
    std::unique_ptr<Runtime> runtime(new Runtime(std::move(options)));
    runtime->start();
    return runtime;
  } catch (const std::system_error& e) {
    return std::unexpected(e.code());
  } catch (const boost::system::system_error& e) {
    return std::unexpected(std::error_code(e.code().value(), std::system_category()));
  }
}

void Runtime::start() {
  std::size_t count = options_.workers ? options_.workers : processors();
  try {
    for (std::size_t i = 0; i < count; ++i) {
      workers_.push_back(support::spawn_named(options_.thread_name, [this] {
        running_runtime = this;
        // A handler that throws ends only that handler; the worker runs on.
        for (;;) {
          try {
            // run() returns normally once the context is stopped, which ends the thread; after a
            // throw it can be called again without a restart.
            io_.run();
            return;
          } catch (const std::exception& e) {
            logger().error("runtime handler ended by an exception: {}", e.what());
          } catch (...) {
            logger().error("runtime handler ended by an unknown exception");
          }
        }
      }));
    }
  } catch (...) {
    stop();
    throw;
  }
}

void Runtime::track(const std::shared_ptr<detail::TaskControl>& control) {
  std::lock_guard lock(tasks_mutex_);
  // Sweeps expired entries only when the next push would reallocate. At 64 of 64 with 50 expired,
  // 14 remain and the push makes 15; if none expired, the vector grows and the next sweep comes
  // later.
  if (tasks_.size() >= 64 && tasks_.size() == tasks_.capacity()) {
    std::erase_if(tasks_, [](const auto& task) { return task.expired(); });
  }
  tasks_.push_back(control);
}

// The threads are joined before the tasks are touched, so no worker is running a step while its
// control is released. Queued blocking work still runs to its end in blocking_.join(). A second
// call finds no workers left to join.
void Runtime::stop() {
  work_.reset();
  io_.stop();
  for (auto& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  workers_.clear();
  blocking_.join();
  std::lock_guard lock(tasks_mutex_);
  for (auto& task : tasks_) {
    auto control = task.lock();
    if (!control) continue;
    if (control->abandon) control->abandon();
    control->release_executor();
  }
  tasks_.clear();
}

bool Runtime::is_worker_thread() const { return running_runtime == this; }

template <class Pick>
bool Runtime::wait_for_tasks(Pick which, std::optional<std::chrono::steady_clock::time_point> deadline) {
  // Strong references keep the controls valid during the wait, and tasks_mutex_ is released first
  // so that running tasks can still spawn. Tasks added later are not in this snapshot; with
  // nothing picked, the wait returns true at once.
  std::vector<std::shared_ptr<detail::TaskControl>> waiting;
  {
    std::lock_guard lock(tasks_mutex_);
    for (auto& task : tasks_) {
      if (auto control = task.lock(); control && !control->finished && which(*control))
        waiting.push_back(std::move(control));
    }
  }
  std::unique_lock lock(ends_->mutex);
  auto all_finished = [&] {
    return std::ranges::all_of(waiting, [](const auto& control) { return control->finished.load(); });
  };
  if (!deadline) {
    ends_->ended.wait(lock, all_finished);
    return true;
  }
  return ends_->ended.wait_until(lock, *deadline, all_finished);
}

void Runtime::close() {
  std::lock_guard closing(close_mutex_);
  if (closed_) return;
  if (is_worker_thread()) {
    logger().error("the runtime cannot be closed from one of its own workers");
    std::abort();
  }
  // A kept task may start further tasks (kept or not) before it ends.
  for (;;) {
    wait_for_tasks([](const detail::TaskControl& control) { return control.kept; }, std::nullopt);
    std::vector<std::shared_ptr<detail::TaskControl>> running;
    {
      std::lock_guard lock(tasks_mutex_);
      for (auto& task : tasks_)
        if (auto control = task.lock(); control && !control->finished) running.push_back(std::move(control));
    }
    // A kept task that appeared after the wait sends the loop round again. closed_ is set before
    // the cancellations, so a task spawned by one that is unwinding is dropped.
    if (std::ranges::none_of(running, [](const auto& control) { return control->kept; })) {
      closed_ = true;
      for (auto& control : running) control->cancel(control);
      break;
    }
  }
  // Cancelled tasks end at their next suspension; a task that never
  // suspends again is destroyed with the context instead.
  const auto deadline = std::chrono::steady_clock::now() + options_.cancel_wait;
  if (!wait_for_tasks([](const detail::TaskControl&) { return true; }, deadline))
    logger().warn("some tasks were still running {} ms after the runtime began to close",
                  options_.cancel_wait.count());
  stop();
}

Runtime::~Runtime() { stop(); }

void Runtime::name_blocking_thread(const std::string& name) {
  // One flag per thread, so each pool thread is named on its first job only.
  thread_local bool named = false;
  if (!named) {
    support::set_current_thread_name(name);
    named = true;
  }
}

}  // namespace tavrin_core::runtime
