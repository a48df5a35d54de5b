#pragma once
// What the kernel knows of this process's threads.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace tavrin_testing {

// Threads of this process whose kernel name is `name`.
int threads_named(std::string_view name);

// Waits until exactly `count` threads carry `name`; false at the time-out.
bool wait_for_threads_named(std::string_view name, int count, std::chrono::milliseconds timeout);

// Polls `condition` every few milliseconds until it holds; false at the
// time-out.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(5));

// Threads started through `spawn()` wait at a gate once their body has
// ended, until `open()`: whoever joins one waits until then.
class HeldExits {
 public:
  HeldExits();
  std::function<std::thread(std::string name, std::function<void()> body)> spawn() const;
  void open() const;
  // Threads whose body has ended and that wait at the gate.
  int waiting() const;

  // Opens the gate as the scope ends, before the owners declared earlier
  // join their threads.
  struct OpenAtScopeEnd {
    const HeldExits& held;
    ~OpenAtScopeEnd() { held.open(); }
  };

 private:
  struct Gate;
  std::shared_ptr<Gate> gate_;
};

}  // namespace tavrin_testing
