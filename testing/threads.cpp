/*
 * Counts threads by the names the kernel reports, polls for conditions with a time limit, and
 * holds threads back just before they exit. Held threads and their HeldExits share one gate, whose
 * mutex guards both the open flag and the number waiting.
 */
#include "testing/threads.h"

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace tavrin_testing {

int threads_named(std::string_view name) {
  int count = 0;
  // With `ec`, a folder that can't be opened gives an empty loop and a count of 0 instead of an
  // exception.
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    // A thread may end between the listing and this read; it is then not counted. Linux keeps at
    // most 15 characters of a thread name, so a longer `name` matches nothing.
    if (std::getline(comm, line) && line == name) ++count;
  }
  return count;
}

bool wait_for_threads_named(std::string_view name, int count, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Checked before the deadline, so even a zero time-out gets one look.
    if (threads_named(name) == count) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

struct HeldExits::Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int waiting = 0;
};

HeldExits::HeldExits() : gate_(std::make_shared<Gate>()) {}

std::function<std::thread(std::string, std::function<void()>)> HeldExits::spawn() const {
  // The thread holds its own reference to the gate, which therefore outlives the HeldExits if need
  // be. The name is ignored.
  return [gate = gate_](std::string, std::function<void()> body) {
    return std::thread([gate, body = std::move(body)] {
      body();
      std::unique_lock lock(gate->mutex);
      ++gate->waiting;
      // Nothing sets `open` back to false, so a body that ends after open() passes straight
      // through.
      gate->changed.wait(lock, [&] { return gate->open; });
      --gate->waiting;
    });
  };
}

void HeldExits::open() const {
  {
    std::lock_guard lock(gate_->mutex);
    gate_->open = true;
  }
  gate_->changed.notify_all();
}

int HeldExits::waiting() const {
  std::lock_guard lock(gate_->mutex);
  return gate_->waiting;
}

}  // namespace tavrin_testing
