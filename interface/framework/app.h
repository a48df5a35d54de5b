#pragma once

// The application context the interface runs in: the foreground executor
// and its timers and coroutine tasks, app-global values, entities and their
// observers, focus handles, the keymap and the registered actions, and the
// open windows.

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "interface/framework/entity.h"
#include "interface/framework/input.h"
#include "interface/framework/keymap.h"

class QThreadPool;

namespace tavrin::framework {

class AssetSource;
class TextSystem;
class Window;
struct WindowOptions;
struct OpenWindowError;
class AnyElement;
struct PromptRequest;
class PromptHandle;

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

// A scheduled callback; cancelled when dropped.
class Timer {
 public:
  Timer() = default;
  Timer(App* app, std::uint64_t id) : app_(app), id_(id) {}
  Timer(Timer&& o) noexcept : app_(std::exchange(o.app_, nullptr)), id_(o.id_) {}
  Timer& operator=(Timer&& o) noexcept;
  ~Timer() { cancel(); }
  void cancel();
  void detach() { app_ = nullptr; }

 private:
  App* app_ = nullptr;
  std::uint64_t id_ = 0;
};

class FocusHandle;

// The application context: the foreground executor, app-global values,
// entities, focus handles, the keymap and registered actions.
class App {
 public:
  App();
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Time. Tests switch to a manual clock and advance it; timers due by then fire.
  Instant now() const;
  void use_manual_clock(Instant start = Instant{} + std::chrono::hours(1));
  void advance_clock(Duration by);
  bool manual_clock() const { return manual_now_.has_value(); }

  // Runs fn on the interface thread after `delay`. Work that touches a
  // window is scheduled through Window::schedule, which its closing cancels.
  [[nodiscard]] Timer schedule(Duration delay, std::function<void()> fn);
  // Timers fired so far.
  std::uint64_t fired_timers() const { return fired_timers_; }
  // Thread-safe: queues fn for the interface thread.
  void post(std::function<void()> fn);
  // Runs queued closures, due timers and pending effects (tests; the event loop does it otherwise).
  void run_until_idle();
  // After the current update: runs fn once.
  void defer(std::function<void()> fn);
  // Timers waiting to fire.
  std::size_t scheduled_count() const { return timers_.size(); }

  // The background executor: runs `work` on a worker thread, then
  // `done(result)` on the interface thread. The App waits for work still
  // running when it ends, and drops its `done`.
  template <class Work, class Done>
  void spawn_background(Work work, Done done) {
    run_in_background([this, work = std::move(work), done = std::move(done)]() mutable {
      auto result = work();
      post([done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
    });
  }
  void run_in_background(std::function<void()> job);
  // Jobs handed to the background executor so far.
  std::uint64_t background_jobs() const { return background_jobs_; }

  // App-global values. Reading one that was never set stops the program.
  template <class T>
  void set_global(T value) {
    globals_[std::type_index(typeid(T))] = std::make_shared<T>(std::move(value));
  }
  template <class T>
  T& global() {
    auto it = globals_.find(std::type_index(typeid(T)));
    if (it == globals_.end()) missing_global(typeid(T).name());
    return *static_cast<T*>(it->second.get());
  }
  template <class T>
  T* try_global() {
    auto it = globals_.find(std::type_index(typeid(T)));
    return it == globals_.end() ? nullptr : static_cast<T*>(it->second.get());
  }
  template <class T>
  bool has_global() const {
    return globals_.contains(std::type_index(typeid(T)));
  }

  // Entities.
  template <class T, class... A>
  Entity<T> new_entity(A&&... args) {
    auto slot = std::make_shared<EntitySlot<T>>(std::forward<A>(args)...);
    slot->id = next_entity_id_++;
    return Entity<T>(std::move(slot));
  }
  // fn(App&) after each notify of the entity.
  template <class T>
  [[nodiscard]] Subscription observe(const Entity<T>& e, std::function<void(App&)> fn) {
    auto slot = e.slot();
    auto key = slot->next_key++;
    slot->observers.push_back({key, std::move(fn)});
    std::weak_ptr<EntitySlotBase> weak = slot;
    return Subscription([weak, key] {
      if (auto s = weak.lock()) std::erase_if(s->observers, [&](auto& o) { return o.key == key; });
    });
  }
  // fn(App&, const Event&) for each event of that type the entity emits.
  template <class Event, class T>
  [[nodiscard]] Subscription subscribe(const Entity<T>& e, std::function<void(App&, const Event&)> fn) {
    auto slot = e.slot();
    auto key = slot->next_key++;
    slot->subscribers.push_back(
        {key, std::type_index(typeid(Event)),
         [fn = std::move(fn)](App& app, const void* ev) { fn(app, *static_cast<const Event*>(ev)); }});
    std::weak_ptr<EntitySlotBase> weak = slot;
    return Subscription([weak, key] {
      if (auto s = weak.lock()) std::erase_if(s->subscribers, [&](auto& o) { return o.key == key; });
    });
  }
  void notify(EntityId id, std::weak_ptr<EntitySlotBase> slot);
  template <class Event>
  void emit(std::weak_ptr<EntitySlotBase> slot, Event event) {
    auto boxed = std::make_shared<Event>(std::move(event));
    queue_effect([this, slot, boxed] {
      auto s = slot.lock();
      if (!s) return;
      auto subs = s->subscribers;
      for (auto& sub : subs)
        if (sub.event == std::type_index(typeid(Event))) sub.fn(*this, boxed.get());
    });
  }

  // Focus handles.
  FocusHandle focus_handle();

  // Keymap and actions.
  Keymap& keymap() { return keymap_; }
  void bind_keys(std::vector<KeyBinding> bindings) { keymap_.add(std::move(bindings)); }
  ActionRegistry& actions() { return actions_; }
  // Handlers that run after every window's listeners passed an action on:
  // fn(action, window, app) with the window the action was dispatched in,
  // or fn(action, app).
  template <class A, class F>
  void on_action(F fn) {
    global_actions_.push_back(
        {std::string(A::kName), [fn = std::move(fn)](const Action& a, Window* w, App& app) {
           if constexpr (std::is_invocable_v<F&, const A&, Window&, App&>) {
             if (!w) return false;
             fn(static_cast<const A&>(a), *w, app);
           } else {
             fn(static_cast<const A&>(a), app);
           }
           return true;
         }});
  }
  bool dispatch_global_action(const Action& a, Window& window);
  // With no window (the application runs with none open): only the handlers
  // that take no window run.
  bool dispatch_global_action(const Action& a);

  // The application-wide keystroke interceptor: fn sees each key of every
  // window before the window dispatches it; Window::stop_propagation() in fn
  // ends a press there. Interceptors run in the order they were installed.
  [[nodiscard]] Subscription intercept_keystrokes(
      std::function<void(const InterceptedKey&, Window&, App&)> fn);
  // Runs the interceptors; true when one stopped the key.
  bool run_interceptors(const InterceptedKey& key, Window& window);

  // Whether animations should be cut short (the desktop's reduced-motion
  // setting, or the application's own); observers run on each change.
  bool reduced_motion() const { return reduced_motion_; }
  void set_reduced_motion(bool on);
  [[nodiscard]] Subscription observe_reduced_motion(std::function<void(bool, App&)> fn);

  // The re-open hook: what a later launch of the application asks for
  // (typically showing the main window again).
  void on_reopen(std::function<void(App&)> fn) { reopen_ = std::move(fn); }
  // Runs the hook; false when none is installed.
  bool reopen();

  // Assets and text.
  void set_asset_source(std::shared_ptr<AssetSource> source) { assets_ = std::move(source); }
  AssetSource* asset_source() const { return assets_.get(); }
  TextSystem& text_system();

  // Windows.
  Window& open_window(const WindowOptions& options, std::function<AnyElement(Window&, App&)> root);
  // As open_window, but a window the platform cannot open as asked fails
  // with the reason (layer_shell_fallback is taken as false).
  std::expected<Window*, OpenWindowError> try_open_window(WindowOptions options,
                                                          std::function<AnyElement(Window&, App&)> root);
  // The open window with that id, or nullptr.
  Window* window(std::uint64_t id) const;
  void close_window(Window& w);
  // fn(id, app) after any window of the application has closed.
  [[nodiscard]] Subscription observe_window_closed(std::function<void(std::uint64_t, App&)> fn);
  std::vector<Window*> windows() const;
  // Asks every window that drew this entity for a new frame.
  void refresh_windows_showing(EntityId id);
  void refresh_all_windows();

  // Prompts: the builder makes the element drawn over the window's content.
  using PromptBuilder = std::function<AnyElement(const PromptRequest&, PromptHandle, Window&, App&)>;
  void set_prompt_builder(PromptBuilder b) { prompt_builder_ = std::move(b); }
  const PromptBuilder& prompt_builder() const { return prompt_builder_; }

  // Effects.
  void queue_effect(std::function<void()> fn);
  void flush_effects();
  struct UpdateScope {
    explicit UpdateScope(App& a) : app(a) { ++app.update_depth_; }
    ~UpdateScope() {
      if (--app.update_depth_ == 0) app.flush_effects();
    }
    App& app;
  };

 private:
  [[noreturn]] static void missing_global(const char* type);
  void fire_due_timers();
  void arm_platform_timer();
  void drain_posted();
  friend class Timer;
  friend class FocusHandle;
  void cancel_timer(std::uint64_t id);
  Timer schedule_for(std::uint64_t window, Duration delay, std::function<void()> fn);
  void cancel_window_timers(std::uint64_t window);

  std::unordered_map<std::type_index, std::shared_ptr<void>> globals_;
  EntityId next_entity_id_ = 1;
  std::optional<Instant> manual_now_;
  struct Scheduled {
    std::uint64_t id;
    std::function<void()> fn;
    std::uint64_t window = 0;  // the window whose closing cancels it (0: none)
  };
  std::multimap<Instant, Scheduled> timers_;
  std::uint64_t next_timer_id_ = 1;
  std::uint64_t fired_timers_ = 0;
  struct PlatformTimer;
  std::unique_ptr<PlatformTimer> platform_timer_;
  std::mutex posted_mutex_;
  std::vector<std::function<void()>> posted_;
  bool drain_queued_ = false;
  std::vector<std::function<void()>> effects_;
  int update_depth_ = 0;
  bool flushing_ = false;
  Keymap keymap_;
  ActionRegistry actions_;
  std::vector<std::pair<std::string, std::function<bool(const Action&, Window*, App&)>>> global_actions_;
  std::shared_ptr<AssetSource> assets_;
  std::unique_ptr<TextSystem> text_system_;
  std::vector<std::unique_ptr<Window>> windows_;
  std::uint64_t next_window_id_ = 1;
  friend class Window;
  std::uint64_t next_focus_id_ = 1;
  PromptBuilder prompt_builder_;
  struct Interceptor {
    std::uint64_t key;
    std::function<void(const InterceptedKey&, Window&, App&)> fn;
  };
  std::vector<Interceptor> interceptors_;
  bool reduced_motion_ = false;
  std::vector<std::pair<std::uint64_t, std::function<void(bool, App&)>>> motion_observers_;
  std::uint64_t next_listener_key_ = 1;
  std::function<void(App&)> reopen_;
  std::vector<std::pair<std::uint64_t, std::function<void(std::uint64_t, App&)>>> closed_observers_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::unique_ptr<QThreadPool> background_;
  std::uint64_t background_jobs_ = 0;
};

// Notifies and emits on behalf of the entity being updated.
template <class T>
class Context {
 public:
  Context(App& app, Entity<T> self) : app_(app), self_(std::move(self)) {}
  App& app() { return app_; }
  operator App&() { return app_; }
  const Entity<T>& entity() const { return self_; }
  WeakEntity<T> weak_entity() const { return self_.downgrade(); }
  void notify() { app_.notify(self_.id(), self_.slot()); }
  template <class Event>
  void emit(Event e) {
    app_.emit(std::weak_ptr<EntitySlotBase>(self_.slot()), std::move(e));
  }

 private:
  App& app_;
  Entity<T> self_;
};

template <class T>
template <class F>
decltype(auto) Entity<T>::update(App& app, F&& fn) const {
  App::UpdateScope scope(app);
  Context<T> cx(app, *this);
  return fn(slot_->value, cx);
}

// Shared identity of a focusable element.
class FocusHandle {
 public:
  FocusHandle() = default;
  std::uint64_t id() const { return state_ ? state_->id : 0; }
  explicit operator bool() const { return bool(state_); }
  FocusHandle& tab_index(int i) {
    state_->tab_index = i;
    return *this;
  }
  FocusHandle& tab_stop(bool on) {
    state_->tab_stop = on;
    return *this;
  }
  int get_tab_index() const { return state_->tab_index; }
  bool is_tab_stop() const { return state_->tab_stop; }
  bool is_focused(const Window& w) const;
  bool contains_focused(const Window& w) const;
  void focus(Window& w) const;
  friend bool operator==(const FocusHandle& a, const FocusHandle& b) { return a.id() == b.id(); }

 private:
  friend class App;
  struct State {
    std::uint64_t id = 0;
    int tab_index = 0;
    bool tab_stop = false;
  };
  std::shared_ptr<State> state_;
};

// A coroutine on the interface thread; dropping the handle cancels it.
template <class T = void>
class Task;

namespace detail {
struct TaskPromiseBase {
  std::coroutine_handle<> continuation;
  std::exception_ptr error;
  bool detached = false;
  std::suspend_never initial_suspend() noexcept { return {}; }
  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
      auto& p = h.promise();
      auto next = p.continuation ? p.continuation : std::noop_coroutine();
      if (p.detached) h.destroy();
      return next;
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() { error = std::current_exception(); }
};
template <class T>
struct TaskPromise : TaskPromiseBase {
  std::optional<T> value;
  Task<T> get_return_object();
  void return_value(T v) { value = std::move(v); }
};
template <>
struct TaskPromise<void> : TaskPromiseBase {
  Task<void> get_return_object();
  void return_void() {}
};
}  // namespace detail

template <class T>
class Task {
 public:
  using promise_type = detail::TaskPromise<T>;
  Task() = default;
  explicit Task(std::coroutine_handle<promise_type> h) : h_(h) {}
  Task(Task&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  ~Task() { reset(); }
  bool done() const { return !h_ || h_.done(); }
  // Lets the coroutine run to its end without a handle.
  void detach() {
    if (!h_) return;
    if (h_.done())
      h_.destroy();
    else
      h_.promise().detached = true;
    h_ = nullptr;
  }
  bool await_ready() const { return done(); }
  void await_suspend(std::coroutine_handle<> c) { h_.promise().continuation = c; }
  T await_resume() {
    if (h_.promise().error) std::rethrow_exception(h_.promise().error);
    if constexpr (!std::is_void_v<T>) return std::move(*h_.promise().value);
  }

 private:
  void reset() {
    if (h_) h_.destroy();
    h_ = nullptr;
  }
  std::coroutine_handle<promise_type> h_;
};

namespace detail {
template <class T>
Task<T> TaskPromise<T>::get_return_object() {
  return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}
inline Task<void> TaskPromise<void>::get_return_object() {
  return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this));
}
}  // namespace detail

// co_await sleep(app, d): resumes on the interface thread after d. A
// cancelled task drops its timer with its frame.
struct Sleep {
  App& app;
  Duration delay;
  Timer timer;
  bool await_ready() const { return delay <= Duration::zero(); }
  void await_suspend(std::coroutine_handle<> h) {
    timer = app.schedule(delay, [h] { h.resume(); });
  }
  void await_resume() {}
};
inline Sleep sleep(App& app, Duration d) { return Sleep{app, d, {}}; }

}  // namespace tavrin::framework
