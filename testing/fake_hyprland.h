#pragma once
// A Hyprland of our own for tests: an instance folder whose request socket
// answers Lua evals, the active window and the rounding option, recording
// every request; an event socket to which the test writes event lines; and a
// Wayland compositor offering hyprland_global_shortcuts_manager_v1 that the
// test drives to press and release registered shortcuts.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_dir.h"
#include "testing/unix_socket_server.h"

struct wl_display;
struct wl_resource;

namespace tavrin_testing {

class FakeHyprland {
 public:
  static std::expected<std::unique_ptr<FakeHyprland>, std::string> start();
  ~FakeHyprland();
  FakeHyprland(const FakeHyprland&) = delete;
  FakeHyprland& operator=(const FakeHyprland&) = delete;

  // XDG_RUNTIME_DIR and HYPRLAND_INSTANCE_SIGNATURE values.
  std::filesystem::path runtime() const { return dir_.path(); }
  static constexpr const char* kSignature = "fake";
  std::filesystem::path instance_folder() const { return dir_.path() / "hypr" / kSignature; }

  // The answer to every eval; none leaves the request without an answer.
  void set_eval_answer(std::optional<std::string> answer);
  // Called with each eval's Lua before it is answered (on the server thread).
  void on_eval(std::function<void(const std::string&)> hook);
  void set_active_window(std::string json);
  // Every answer trickles out one byte per `pause` (zero: sent whole).
  void set_answer_pace(std::chrono::milliseconds pause) { requests_->set_pace(pause); }
  void set_rounding(std::string json);

  std::vector<std::string> requests() const { return requests_->requests(); }
  // The Lua texts of the evals received, in order.
  std::vector<std::string> evals() const;

  // Waits for a client of the event socket; false at the time-out.
  bool wait_for_event_client(std::chrono::milliseconds limit);
  // Writes `text` to every event client.
  void send_events(const std::string& text);
  // Closes every event connection (the compositor went away).
  void close_events();

 private:
  FakeHyprland() = default;
  std::optional<std::string> answer(const std::string& request);
  void accept_events();

  TempDir dir_;
  mutable std::mutex mutex_;
  std::optional<std::string> eval_answer_ = "ok";
  std::function<void(const std::string&)> eval_hook_;
  std::string active_window_ = "{}";
  std::string rounding_ = R"({"option":"decoration:rounding","int":0,"set":false})";
  std::unique_ptr<UnixSocketServer> requests_;

  int event_listener_ = -1;
  std::condition_variable event_clients_changed_;
  std::vector<int> event_clients_;
  std::atomic<bool> stop_{false};
  std::thread event_thread_;
};

// A compositor offering only the global-shortcuts manager.
class FakeShortcutsCompositor {
 public:
  struct Registration {
    std::string id;
    std::string app_id;
    std::string description;
    std::string trigger_description;

    bool operator==(const Registration&) const = default;
  };

  static std::expected<std::unique_ptr<FakeShortcutsCompositor>, std::string> start();
  ~FakeShortcutsCompositor();
  FakeShortcutsCompositor(const FakeShortcutsCompositor&) = delete;
  FakeShortcutsCompositor& operator=(const FakeShortcutsCompositor&) = delete;

  // The socket's absolute path (a WAYLAND_DISPLAY value).
  std::string socket() const { return (dir_ / "wayland-0").string(); }

  std::vector<Registration> registrations() const;
  // Sends `pressed` or `released` to the shortcut registered as `id`; false
  // when there is none.
  bool press(const std::string& id);
  bool release(const std::string& id);
  // Disconnects every client.
  void drop_clients();

  // Called by the protocol handlers.
  void add(Registration registration, wl_resource* resource);
  void remove(wl_resource* resource);

 private:
  FakeShortcutsCompositor() = default;
  bool send(const std::string& id, bool pressed);
  // Runs `task` on the compositor thread and waits for it.
  void run_on_loop(std::function<void()> task);

  TempDir dir_;
  wl_display* display_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<std::pair<Registration, wl_resource*>> registered_;
  std::vector<std::function<void()>> tasks_;
  std::condition_variable tasks_done_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tavrin_testing
