#pragma once
// Posting to the interface thread from threads that may outlive the
// application (once the gate is closed, posts are dropped), and draining a
// channel there as values arrive, without a timer.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/support/channel.h"
#include "interface/framework/app.h"

namespace tavrin::app {

class PostGate {
 public:
  static std::shared_ptr<PostGate> open(framework::App& app) { return std::make_shared<PostGate>(app); }
  explicit PostGate(framework::App& app) : app_(&app) {}

  // Thread-safe; fn runs on the interface thread unless the gate closed first.
  void post(std::function<void()> fn) {
    std::lock_guard guard(mutex_);
    if (app_) app_->post(std::move(fn));
  }
  // On the interface thread, before the App goes.
  void close() {
    std::lock_guard guard(mutex_);
    app_ = nullptr;
  }

 private:
  std::mutex mutex_;
  framework::App* app_;
};

// Hands every value of a channel, in order, to a handler on the interface
// thread; a send wakes it once per batch. Ends when the channel closes, when
// the handler answers false, or when the drain is dropped.
template <class T>
class ChannelDrain {
 public:
  using Handler = std::function<bool(T&&)>;

  static std::shared_ptr<ChannelDrain> start(std::shared_ptr<PostGate> gate,
                                             tavrin_core::support::Receiver<T> receiver, Handler handler) {
    auto drain = std::shared_ptr<ChannelDrain>(new ChannelDrain);
    drain->receiver_.emplace(std::move(receiver));
    drain->handler_ = std::move(handler);
    // The sending threads reach only the wake, never the drain itself.
    drain->wake_ = std::make_shared<Wake>();
    drain->wake_->gate = std::move(gate);
    drain->wake_->drain = drain;
    drain->receiver_->set_notify([wake = drain->wake_] { wake->schedule(); });
    // What was queued before now.
    drain->wake_->schedule();
    return drain;
  }

 private:
  struct Wake {
    std::shared_ptr<PostGate> gate;
    std::weak_ptr<ChannelDrain> drain;
    std::atomic<bool> scheduled{false};
    void schedule() {
      if (scheduled.exchange(true)) return;
      gate->post([weak = drain] {
        if (auto d = weak.lock()) d->run();
      });
    }
  };

  ChannelDrain() = default;

  void run() {
    wake_->scheduled = false;
    while (receiver_) {
      auto received = receiver_->try_recv();
      if (!received) {
        if (received.status == tavrin_core::support::RecvStatus::Disconnected) receiver_.reset();
        return;
      }
      if (!handler_(std::move(*received.value))) receiver_.reset();
    }
  }

  std::optional<tavrin_core::support::Receiver<T>> receiver_;
  Handler handler_;
  std::shared_ptr<Wake> wake_;
};

}  // namespace tavrin::app
