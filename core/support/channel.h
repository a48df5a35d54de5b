#pragma once
// Unbounded multi-producer channel for plain threads. A send tells the sender
// when the receiver is gone; a receive tells the receiver when every sender is
// gone, after everything sent before has been delivered.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tavrin_core::support {

template <class T>
class Sender;
template <class T>
class Receiver;

namespace detail {

template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> items;
  size_t senders = 1;
  bool receiver_alive = true;
  // Called after each delivered send, outside the lock (wakes an executor).
  std::function<void()> notify;
};

}  // namespace detail

enum class RecvStatus { Value, Empty, Timeout, Disconnected };

template <class T>
struct Received {
  RecvStatus status;
  std::optional<T> value;

  explicit operator bool() const { return status == RecvStatus::Value; }
};

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) { attach(); }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { detach(); }

  // Queues the value; false when the receiver is gone (the value is dropped).
  bool send(T value) const {
    std::function<void()> notify;
    {
      std::lock_guard guard(state_->mutex);
      if (!state_->receiver_alive) return false;
      state_->items.push_back(std::move(value));
      notify = state_->notify;
    }
    state_->ready.notify_one();
    if (notify) notify();
    return true;
  }

  bool is_closed() const {
    std::lock_guard guard(state_->mutex);
    return !state_->receiver_alive;
  }

 private:
  friend struct ChannelAccess;
  friend class Receiver<T>;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  void attach() {
    std::lock_guard guard(state_->mutex);
    ++state_->senders;
  }
  void detach() {
    if (!state_) return;
    bool last;
    std::function<void()> notify;
    {
      std::lock_guard guard(state_->mutex);
      last = --state_->senders == 0;
      if (last) notify = state_->notify;
    }
    if (last) {
      state_->ready.notify_all();
      // An executor draining with try_recv learns of the end this way.
      if (notify) notify();
    }
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    close();
    state_ = std::move(other.state_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Blocks for the next value; nothing once every sender is gone and the
  // queue is drained.
  std::optional<T> recv() {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return !state_->items.empty() || state_->senders == 0; });
    return pop(lock);
  }

  Received<T> try_recv() {
    std::unique_lock lock(state_->mutex);
    if (!state_->items.empty()) return {RecvStatus::Value, pop(lock)};
    return {state_->senders == 0 ? RecvStatus::Disconnected : RecvStatus::Empty, std::nullopt};
  }

  template <class Clock, class Duration>
  Received<T> recv_until(std::chrono::time_point<Clock, Duration> deadline) {
    std::unique_lock lock(state_->mutex);
    bool woke = state_->ready.wait_until(lock, deadline,
                                         [&] { return !state_->items.empty() || state_->senders == 0; });
    if (!state_->items.empty()) return {RecvStatus::Value, pop(lock)};
    return {woke ? RecvStatus::Disconnected : RecvStatus::Timeout, std::nullopt};
  }

  template <class Rep, class Period>
  Received<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
    return recv_until(std::chrono::steady_clock::now() + timeout);
  }

  // A hook run on the sending thread after every send and when the last
  // sender goes, e.g. to wake an event loop that then drains with try_recv.
  void set_notify(std::function<void()> notify) {
    std::lock_guard guard(state_->mutex);
    state_->notify = std::move(notify);
  }

  // One more sender while another still exists; none once every sender is
  // gone (the channel never reopens).
  std::optional<Sender<T>> sender() {
    if (!state_) return std::nullopt;
    {
      std::lock_guard guard(state_->mutex);
      if (state_->senders == 0) return std::nullopt;
      ++state_->senders;
    }
    return Sender<T>(state_);
  }

  // Drops what is queued and makes later sends fail.
  void close() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard guard(state_->mutex);
      state_->receiver_alive = false;
      state_->notify = nullptr;
      dropped.swap(state_->items);
    }
    state_.reset();
  }

 private:
  friend struct ChannelAccess;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  std::optional<T> pop(std::unique_lock<std::mutex>&) {
    if (state_->items.empty()) return std::nullopt;
    T value = std::move(state_->items.front());
    state_->items.pop_front();
    return value;
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

struct ChannelAccess {
  template <class T>
  static std::pair<Sender<T>, Receiver<T>> make() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
  }
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  return ChannelAccess::make<T>();
}

}  // namespace tavrin_core::support
