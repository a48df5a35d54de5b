#pragma once
// Releases that take long (closing a sound device whose plugin disconnects
// from a sound server) run on a named thread of their own, in the order
// they were handed in, so the caller does not wait for them. A queue with a
// delay holds each release back that long after it was handed in, unless
// someone waits for the queue or it is destroyed.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tavrin_core::support {

class CloseQueue {
 public:
  explicit CloseQueue(std::string thread_name, std::chrono::steady_clock::duration delay =
                                                   std::chrono::steady_clock::duration::zero());
  // Runs what is still queued at once, then joins the thread.
  ~CloseQueue();
  CloseQueue(const CloseQueue&) = delete;
  CloseQueue& operator=(const CloseQueue&) = delete;

  // Queues `release`; the thread starts with the first one. When it cannot
  // start, `release` runs on the caller's thread.
  void add(std::function<void()> release);
  // Returns once nothing is queued or running: every release handed in
  // before the call has run, without waiting out its delay.
  void wait_idle();

 private:
  struct Queued {
    std::function<void()> release;
    std::chrono::steady_clock::time_point due;
  };
  void run();

  std::string thread_name_;
  std::chrono::steady_clock::duration delay_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Queued> queue_;
  bool running_one_ = false;
  int waiting_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tavrin_core::support
