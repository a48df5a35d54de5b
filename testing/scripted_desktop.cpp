/*
 * Answers desktop queries from values a test has set, and records the requests made through the
 * Desktop interface. Each Layer holds a shared pointer to one script, so Layers made from the same
 * script see the same state and keep it alive. That state is read and written under a single
 * mutex, because test and core may run on different threads. The condition variable works in both
 * directions: it tells a waiting test that permissions were read, and tells a held read that it
 * may return.
 */
#include "testing/scripted_desktop.h"

#include <utility>

namespace tavrin_testing {

namespace platform = tavrin_core::platform;
namespace models = tavrin_core::models;
namespace shortcut = tavrin_core::shortcut;

// The Desktop the core owns; every call goes to the shared script.
class ScriptedDesktop::Layer final : public platform::Desktop {
 public:
  explicit Layer(std::shared_ptr<ScriptedDesktop> script) : script_(std::move(script)) {}

  // Runs `f` on the script under its lock.
  template <class F>
  std::invoke_result_t<F&, ScriptedDesktop&> read(F f) const {
    // The mutex is not recursive, so `f` must touch the fields directly and must not call a public
    // ScriptedDesktop method that locks. The lambdas passed here return by value, so no reference
    // to guarded state outlives the lock.
    std::lock_guard lock(script_->mutex_);
    return f(*script_);
  }

  std::string display_server() const override {
    return read([](ScriptedDesktop& s) { return s.display_server_; });
  }
  platform::DesktopEnvironment environment() const override {
    return read([](ScriptedDesktop& s) { return s.environment_; });
  }
  // Does its own locking instead of using read(), because a held call has to give up the mutex
  // while it waits.
  models::Permissions permissions() const override {
    std::unique_lock lock(script_->mutex_);
    // Copied before any wait: a set_permissions() made during the hold changes later reads, not
    // this one.
    models::Permissions answer = script_->permissions_;
    // Counted before the wait, so wait_for_permission_reads() can report a read that is still
    // being held.
    ++script_->permission_reads_;
    // The request to hold is used up by one read.
    bool hold = std::exchange(script_->hold_next_read_, false);
    // A read that is not to be held must not clear the flag for one that is. If A is waiting with
    // holding_ true and B arrives with hold false, the flag stays true and B returns at once.
    script_->holding_ = script_->holding_ || hold;
    script_->read_.notify_all();
    // Waiting releases the mutex, so setters and release_permission_read() can run meanwhile.
    // There is no timeout: a held read blocks until it is released.
    if (hold) script_->read_.wait(lock, [this] { return !script_->holding_; });
    return answer;
  }
  std::optional<std::string> permission_settings_url(models::PermissionKind kind) const override {
    return read([kind](ScriptedDesktop& s) -> std::optional<std::string> {
      auto found = s.settings_urls_.find(kind);
      if (found == s.settings_urls_.end()) return std::nullopt;
      return found->second;
    });
  }
  void request_permission(models::PermissionKind kind) override {
    read([kind](ScriptedDesktop& s) {
      s.permission_requests_.push_back(kind);
      return 0;
    });
  }
  std::vector<models::InstalledApplication> installed_applications() const override {
    return read([](ScriptedDesktop& s) { return s.applications_; });
  }
  std::optional<std::string> app_icon(const std::string& path) const override {
    return read([&path](ScriptedDesktop& s) -> std::optional<std::string> {
      auto found = s.icons_.find(path);
      if (found == s.icons_.end()) return std::nullopt;
      return found->second;
    });
  }
  std::optional<platform::FrontApp> frontmost_app() const override {
    return read([](ScriptedDesktop& s) { return s.frontmost_; });
  }
  std::optional<bool> has_focused_window() const override {
    return read([](ScriptedDesktop& s) { return s.focused_window_; });
  }
  platform::FocusedInput focused_input() const override {
    return read([](ScriptedDesktop& s) { return s.focused_input_; });
  }
  std::optional<platform::CursorText> text_around_cursor() const override {
    return read([](ScriptedDesktop& s) { return s.cursor_text_; });
  }
  // The count is recorded even when the call reports failure, and it is not compared with the
  // length of the scripted text.
  bool select_before_cursor(std::size_t count) override {
    return read([count](ScriptedDesktop& s) {
      s.selections_.push_back(count);
      return s.cursor_text_.has_value();
    });
  }
  // Records the request and reports success, but leaves frontmost_ alone; a test that wants the
  // front application to change must set it.
  bool activate_app(const platform::FrontApp& app) override {
    return read([&app](ScriptedDesktop& s) {
      s.activations_.push_back(app);
      return true;
    });
  }
  // The general error is checked before the one for a single keystroke. A failed keystroke is not
  // recorded, so keystrokes() lists the successful ones in order.
  std::expected<void, std::string> send_keystroke(platform::Keystroke keystroke) override {
    return read([keystroke](ScriptedDesktop& s) -> std::expected<void, std::string> {
      if (s.keystroke_error_) return std::unexpected(*s.keystroke_error_);
      if (auto only = s.single_keystroke_errors_.find(keystroke); only != s.single_keystroke_errors_.end())
        return std::unexpected(only->second);
      s.keystrokes_.push_back(keystroke);
      return {};
    });
  }
  // A scripted failure leaves an earlier callback in place; a success replaces it.
  std::expected<void, std::string> listen_for_hotkeys(platform::HotkeyCallback callback) override {
    return read([&callback](ScriptedDesktop& s) -> std::expected<void, std::string> {
      if (s.listen_error_) return std::unexpected(*s.listen_error_);
      s.callback_ = std::move(callback);
      return {};
    });
  }
  // Each call adds a list of its own, even an empty one, so a test can see the sequence of updates
  // and not just the latest.
  void set_consumed_shortcuts(std::vector<shortcut::HotkeyShortcut> shortcuts) override {
    read([&shortcuts](ScriptedDesktop& s) {
      s.consumed_.push_back(std::move(shortcuts));
      return 0;
    });
  }
  bool has_light_taskbar() const override {
    return read([](ScriptedDesktop& s) { return s.light_taskbar_; });
  }

 private:
  std::shared_ptr<ScriptedDesktop> script_;
};

// The constructor is private, which rules out std::make_shared. The result must be owned by a
// shared_ptr, since desktop() and factory() call shared_from_this().
std::shared_ptr<ScriptedDesktop> ScriptedDesktop::create() {
  return std::shared_ptr<ScriptedDesktop>(new ScriptedDesktop());
}

std::unique_ptr<platform::Desktop> ScriptedDesktop::desktop() {
  return std::make_unique<Layer>(shared_from_this());
}

// The function owns a share of the script, so it can still be called after the test has dropped
// its own pointer.
std::function<std::unique_ptr<platform::Desktop>()> ScriptedDesktop::factory() {
  return [script = shared_from_this()] { return script->desktop(); };
}

void ScriptedDesktop::set_display_server(std::string name) {
  std::lock_guard lock(mutex_);
  display_server_ = std::move(name);
}

void ScriptedDesktop::set_environment(platform::DesktopEnvironment environment) {
  std::lock_guard lock(mutex_);
  environment_ = environment;
}

void ScriptedDesktop::set_permissions(models::Permissions permissions) {
  std::lock_guard lock(mutex_);
  permissions_ = permissions;
}

void ScriptedDesktop::set_permission_settings_url(models::PermissionKind kind,
                                                  std::optional<std::string> url) {
  std::lock_guard lock(mutex_);
  if (url) {
    settings_urls_[kind] = std::move(*url);
  } else {
    settings_urls_.erase(kind);
  }
}

void ScriptedDesktop::set_installed_applications(std::vector<models::InstalledApplication> applications) {
  std::lock_guard lock(mutex_);
  applications_ = std::move(applications);
}

void ScriptedDesktop::set_app_icon(const std::string& path, std::optional<std::string> data_url) {
  std::lock_guard lock(mutex_);
  if (data_url) {
    icons_[path] = std::move(*data_url);
  } else {
    icons_.erase(path);
  }
}

void ScriptedDesktop::set_frontmost_app(std::optional<platform::FrontApp> app) {
  std::lock_guard lock(mutex_);
  frontmost_ = std::move(app);
}

void ScriptedDesktop::set_focused_window(std::optional<bool> focused) {
  std::lock_guard lock(mutex_);
  focused_window_ = focused;
}

void ScriptedDesktop::set_focused_input(platform::FocusedInput input) {
  std::lock_guard lock(mutex_);
  focused_input_ = input;
}

void ScriptedDesktop::set_text_around_cursor(std::optional<platform::CursorText> text) {
  std::lock_guard lock(mutex_);
  cursor_text_ = std::move(text);
}

// Independent of fail_keystroke(): clearing this error leaves the errors of single keystrokes in
// force.
void ScriptedDesktop::fail_keystrokes(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  keystroke_error_ = std::move(error);
}

void ScriptedDesktop::fail_keystroke(platform::Keystroke keystroke, std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  if (error) {
    single_keystroke_errors_[keystroke] = std::move(*error);
  } else {
    single_keystroke_errors_.erase(keystroke);
  }
}

void ScriptedDesktop::fail_listening(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  listen_error_ = std::move(error);
}

void ScriptedDesktop::set_light_taskbar(bool light) {
  std::lock_guard lock(mutex_);
  light_taskbar_ = light;
}

// A flag, not a counter: two calls before the next read still hold one read.
void ScriptedDesktop::hold_next_permission_read() {
  std::lock_guard lock(mutex_);
  hold_next_read_ = true;
}

// Frees the reads already waiting. Called before the held read has arrived it changes nothing, and
// that read will still wait; wait_for_permission_reads() lets a test get the order right.
void ScriptedDesktop::release_permission_read() {
  {
    std::lock_guard lock(mutex_);
    holding_ = false;
  }
  // Wakes all waiters, because held reads and wait_for_permission_reads() share this condition
  // variable and waking one could pick the wrong kind.
  read_.notify_all();
}

bool ScriptedDesktop::press(const shortcut::KeyEvent& event) {
  // Copied under the lock but called outside it: the callback may use the desktop again, which
  // would lock the same mutex.
  platform::HotkeyCallback callback;
  {
    std::lock_guard lock(mutex_);
    callback = callback_;
  }
  if (!callback) return false;
  (*callback)(event);
  return true;
}

std::vector<platform::Keystroke> ScriptedDesktop::keystrokes() const {
  std::lock_guard lock(mutex_);
  return keystrokes_;
}

std::vector<models::PermissionKind> ScriptedDesktop::permission_requests() const {
  std::lock_guard lock(mutex_);
  return permission_requests_;
}

std::vector<std::vector<shortcut::HotkeyShortcut>> ScriptedDesktop::consumed_shortcuts() const {
  std::lock_guard lock(mutex_);
  return consumed_;
}

std::vector<std::size_t> ScriptedDesktop::selections() const {
  std::lock_guard lock(mutex_);
  return selections_;
}

std::vector<platform::FrontApp> ScriptedDesktop::activations() const {
  std::lock_guard lock(mutex_);
  return activations_;
}

// Stays true after a Layer is destroyed, since the callback is kept in the script.
bool ScriptedDesktop::is_listening() const {
  std::lock_guard lock(mutex_);
  return callback_ != nullptr;
}

std::size_t ScriptedDesktop::permission_reads() const {
  std::lock_guard lock(mutex_);
  return permission_reads_;
}

// Counts from the creation of the script, not from this call: after two reads, a count of 2
// returns at once and 3 waits for another. False means the timeout passed first.
bool ScriptedDesktop::wait_for_permission_reads(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return read_.wait_for(lock, timeout, [&] { return permission_reads_ >= count; });
}

}  // namespace tavrin_testing
