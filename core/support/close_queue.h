#pragma once
// Releases that take long (closing a sound device whose plugin disconnects
// from a sound server) run on a named thread of their own, in the order
// they were handed in, so the caller does not wait for them.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tavrin_core::support {

class CloseQueue {
 public:
  explicit CloseQueue(std::string thread_name);
  // Runs what is still queued, then joins the thread.
  ~CloseQueue();
  CloseQueue(const CloseQueue&) = delete;
  CloseQueue& operator=(const CloseQueue&) = delete;

  // Queues `release`; the thread starts with the first one. When it cannot
  // start, `release` runs on the caller's thread.
  void add(std::function<void()> release);
  // Returns once nothing is queued or running: every release handed in
  // before the call has run.
  void wait_idle();

 private:
  void run();

  std::string thread_name_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
  bool running_one_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tavrin_core::support
