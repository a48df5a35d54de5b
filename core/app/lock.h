#pragma once
// The core's shared items: each value sits with its own mutex and is reached
// only through a guard from `lock`. A thread that fails while holding a guard
// releases it as the failure unwinds; the next caller takes the mutex and
// works on the value as it was left, so one failed task never disables the
// core.

#include <mutex>
#include <utility>

namespace tavrin_core::app {

template <class T>
class Guard;

template <class T>
class Mutex {
 public:
  Mutex() = default;
  explicit Mutex(T value) : value_(std::move(value)) {}
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

 private:
  template <class U>
  friend Guard<U> lock(Mutex<U>& mutex);

  std::mutex mutex_;
  T value_;
};

template <class T>
class Guard {
 public:
  T& operator*() const { return *value_; }
  T* operator->() const { return value_; }

 private:
  template <class U>
  friend Guard<U> lock(Mutex<U>& mutex);
  Guard(std::mutex& mutex, T& value) : lock_(mutex), value_(&value) {}

  std::unique_lock<std::mutex> lock_;
  T* value_;
};

// The only way the core takes its mutexes.
template <class T>
Guard<T> lock(Mutex<T>& mutex) {
  return Guard<T>(mutex.mutex_, mutex.value_);
}

}  // namespace tavrin_core::app
