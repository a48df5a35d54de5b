/*
 * Runs the callables handed to it one at a time on a single thread. One mutex guards the queue and
 * flags, and one condition variable announces new work, waiters, finished releases and shutdown.
 */
#include "core/support/close_queue.h"

#include <system_error>

#include "core/support/thread.h"

namespace tavrin_core::support {

CloseQueue::CloseQueue(std::string thread_name, std::chrono::steady_clock::duration delay)
    : thread_name_(std::move(thread_name)), delay_(delay) {}

CloseQueue::~CloseQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void CloseQueue::add(std::function<void()> release) {
  {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) {
      try {
        thread_ = spawn_named(thread_name_, [this] { run(); });
      } catch (const std::system_error&) {
      }
    }
    if (thread_.joinable()) {
      queue_.push_back({std::move(release), std::chrono::steady_clock::now() + delay_});
      release = nullptr;
    }
  }
  if (release) {
    release();
    return;
  }
  changed_.notify_all();
}

void CloseQueue::wait_idle() {
  std::unique_lock lock(mutex_);
  ++waiting_;
  changed_.notify_all();
  changed_.wait(lock, [this] { return queue_.empty() && !running_one_; });
  --waiting_;
}

void CloseQueue::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    // Stopping alone does not end the loop; what is queued runs first.
    if (queue_.empty()) return;
    // Run once due, or sooner for a waiter or the end of the queue.
    changed_.wait_until(lock, queue_.front().due, [this] { return stopping_ || waiting_ > 0; });
    auto release = std::move(queue_.front().release);
    queue_.pop_front();
    // Set under the same lock as the pop, so `wait_idle` cannot see an empty queue while a release
    // is pending.
    running_one_ = true;
    lock.unlock();
    release();
    // Destroys the captured objects outside the lock and before idleness is announced.
    release = nullptr;
    lock.lock();
    running_one_ = false;
    changed_.notify_all();
  }
}

}  // namespace tavrin_core::support
