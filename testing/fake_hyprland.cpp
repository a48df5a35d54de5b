/*
 * Plays two parts of a Hyprland session for tests: its pair of Unix sockets, and a Wayland
 * compositor offering the global shortcuts protocol. FakeHyprland answers requests from values the
 * test sets, while a thread of its own collects the clients that connect for events.
 * FakeShortcutsCompositor runs a Wayland event loop on another thread and records the shortcuts
 * clients register. Test calls that touch Wayland objects are queued to that loop through
 * run_on_loop. In each class one mutex guards what the test and the background threads share.
 */
#include "testing/fake_hyprland.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-server.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "hyprland-global-shortcuts-v1-server.h"
#include "testing/wayland_display.h"

namespace tavrin_testing {

namespace {

constexpr std::string_view kEval = "eval ";

}  // namespace

std::expected<std::unique_ptr<FakeHyprland>, std::string> FakeHyprland::start() {
  std::unique_ptr<FakeHyprland> fake(new FakeHyprland());
  std::filesystem::create_directories(fake->instance_folder());
  // The callback and the thread keep this plain pointer; it stays valid when the unique_ptr is
  // moved, because the object itself does not move.
  FakeHyprland* self = fake.get();
  auto requests =
      UnixSocketServer::start(fake->instance_folder() / ".socket.sock",
                              [self](const std::string& request) { return self->answer(request); });
  if (!requests) return std::unexpected(requests.error());
  fake->requests_ = std::move(*requests);

  const std::string path = (fake->instance_folder() / ".socket2.sock").string();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The closing null byte must fit as well, hence >= and the copy of size() + 1 bytes.
  if (path.size() >= sizeof(address.sun_path)) return std::unexpected("socket path too long: " + path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  fake->event_listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fake->event_listener_ < 0 ||
      ::bind(fake->event_listener_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fake->event_listener_, 8) != 0) {
    return std::unexpected(std::system_category().message(errno));
  }
  // Started last, so the thread only ever polls a socket that is already listening.
  fake->event_thread_ = std::thread([self] { self->accept_events(); });
  return fake;
}

FakeHyprland::~FakeHyprland() {
  stop_ = true;
  // Once the thread is joined no client can be added, so close_events() gets them all and the
  // listener is no longer being polled.
  if (event_thread_.joinable()) event_thread_.join();
  close_events();
  if (event_listener_ >= 0) ::close(event_listener_);
  // Its handler calls answer() on this object, so the server is dropped while the mutex and the
  // answers still exist.
  requests_.reset();
}

void FakeHyprland::set_eval_answer(std::optional<std::string> answer) {
  std::lock_guard guard(mutex_);
  eval_answer_ = std::move(answer);
}

void FakeHyprland::on_eval(std::function<void(const std::string&)> hook) {
  std::lock_guard guard(mutex_);
  eval_hook_ = std::move(hook);
}

void FakeHyprland::set_active_window(std::string json) {
  std::lock_guard guard(mutex_);
  active_window_ = std::move(json);
}

void FakeHyprland::set_rounding(std::string json) {
  std::lock_guard guard(mutex_);
  rounding_ = std::move(json);
}

std::vector<std::string> FakeHyprland::evals() const {
  std::vector<std::string> found;
  for (const auto& request : requests()) {
    if (request.starts_with(kEval)) found.push_back(request.substr(kEval.size()));
  }
  return found;
}

std::optional<std::string> FakeHyprland::answer(const std::string& request) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard guard(mutex_);
    if (!request.starts_with(kEval)) {
      if (request == "j/activewindow") return active_window_;
      if (request == "j/getoption decoration:rounding") return rounding_;
      return "unknown request";
    }
    hook = eval_hook_;
  }
  // The hook runs without the lock, so it may call set_eval_answer() itself. The answer is read
  // only afterwards, so what the hook sets is already used for this request.
  if (hook) hook(request.substr(kEval.size()));
  std::lock_guard guard(mutex_);
  return eval_answer_;
}

void FakeHyprland::accept_events() {
  while (!stop_) {
    pollfd waiting{.fd = event_listener_, .events = POLLIN, .revents = 0};
    // The wait is 10 ms at most, so the loop sees stop_ soon even when nobody connects.
    if (::poll(&waiting, 1, 10) <= 0) continue;
    const int client = ::accept4(event_listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard guard(mutex_);
    event_clients_.push_back(client);
    event_clients_changed_.notify_all();
  }
}

bool FakeHyprland::wait_for_event_client(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The list is checked before waiting, so a client that connected earlier counts at once.
  return event_clients_changed_.wait_for(lock, limit, [&] { return !event_clients_.empty(); });
}

void FakeHyprland::send_events(const std::string& text) {
  std::lock_guard guard(mutex_);
  for (int client : event_clients_) {
    for (std::string_view rest = text; !rest.empty();) {
      // send may take only part of the text, so the loop goes on with the rest. MSG_NOSIGNAL turns
      // a closed connection into an error here instead of a SIGPIPE that would end the test
      // process.
      const ssize_t written = ::send(client, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (written <= 0) break;
      rest.remove_prefix(static_cast<size_t>(written));
    }
  }
}

void FakeHyprland::close_events() {
  std::lock_guard guard(mutex_);
  for (int client : event_clients_) ::close(client);
  // Emptying the list keeps a second call, such as the destructor's, from closing the same
  // descriptors again.
  event_clients_.clear();
}

namespace {

void destroy_resource(wl_client*, wl_resource* resource) { wl_resource_destroy(resource); }

const struct hyprland_global_shortcut_v1_interface kShortcutImplementation = {.destroy = destroy_resource};

// libwayland calls this whenever the resource goes away, by the client's request or by its
// disconnect, so registered_ keeps no pointer to a destroyed resource.
void forget_shortcut(wl_resource* resource) {
  auto* compositor = static_cast<FakeShortcutsCompositor*>(wl_resource_get_user_data(resource));
  compositor->remove(resource);
}

void register_shortcut(wl_client* client, wl_resource* manager, uint32_t id, const char* shortcut_id,
                       const char* app_id, const char* description, const char* trigger_description) {
  auto* compositor = static_cast<FakeShortcutsCompositor*>(wl_resource_get_user_data(manager));
  wl_resource* shortcut = wl_resource_create(client, &hyprland_global_shortcut_v1_interface, 1, id);
  if (shortcut == nullptr) {
    wl_client_post_no_memory(client);
    return;
  }
  // The compositor becomes the resource's user data, which is where forget_shortcut finds it
  // again.
  wl_resource_set_implementation(shortcut, &kShortcutImplementation, compositor, forget_shortcut);
  compositor->add({shortcut_id, app_id, description, trigger_description}, shortcut);
}

const struct hyprland_global_shortcuts_manager_v1_interface kManagerImplementation = {
    .register_shortcut = register_shortcut, .destroy = destroy_resource};

void bind_manager(wl_client* client, void* data, uint32_t version, uint32_t id) {
  wl_resource* manager = wl_resource_create(client, &hyprland_global_shortcuts_manager_v1_interface,
                                            static_cast<int>(version), id);
  if (manager == nullptr) {
    wl_client_post_no_memory(client);
    return;
  }
  // `data` is the compositor given to wl_global_create; register_shortcut reads it back from the
  // manager.
  wl_resource_set_implementation(manager, &kManagerImplementation, data, nullptr);
}

}  // namespace

std::expected<std::unique_ptr<FakeShortcutsCompositor>, std::string> FakeShortcutsCompositor::start() {
  std::unique_ptr<FakeShortcutsCompositor> fake(new FakeShortcutsCompositor());
  auto display = display_on_socket(fake->socket());
  if (!display) return std::unexpected(display.error());
  fake->display_ = *display;
  if (wl_global_create(fake->display_, &hyprland_global_shortcuts_manager_v1_interface, 1, fake.get(),
                       bind_manager) == nullptr) {
    return std::unexpected(std::string("could not offer the shortcuts manager"));
  }
  FakeShortcutsCompositor* self = fake.get();
  fake->thread_ = std::thread([self] {
    wl_event_loop* loop = wl_display_get_event_loop(self->display_);
    while (!self->stop_) {
      // Waits up to 10 ms for client traffic, which also bounds how long a queued task or a stop
      // goes unnoticed.
      wl_event_loop_dispatch(loop, 10);
      std::vector<std::function<void()>> tasks;
      {
        std::lock_guard guard(self->mutex_);
        tasks.swap(self->tasks_);
      }
      // Tasks run after the lock is released, because send() takes the same mutex inside its task
      // and remove() takes it when clients are destroyed.
      for (auto& task : tasks) task();
      // Flushing comes before the notification, so events a task sent are written out before the
      // waiting test is woken.
      wl_display_flush_clients(self->display_);
      if (!tasks.empty()) {
        std::lock_guard guard(self->mutex_);
        self->tasks_done_.notify_all();
      }
    }
  });
  return fake;
}

FakeShortcutsCompositor::~FakeShortcutsCompositor() {
  stop_ = true;
  // libwayland objects must not be used from two threads at once, so the loop has to end before
  // the display is taken down.
  if (thread_.joinable()) thread_.join();
  if (display_ != nullptr) {
    // Destroying the clients destroys their shortcuts too, which calls remove() while the mutex
    // and the list still exist.
    wl_display_destroy_clients(display_);
    wl_display_destroy(display_);
  }
}

std::vector<FakeShortcutsCompositor::Registration> FakeShortcutsCompositor::registrations() const {
  std::lock_guard guard(mutex_);
  std::vector<Registration> found;
  for (const auto& [registration, resource] : registered_) found.push_back(registration);
  return found;
}

void FakeShortcutsCompositor::add(Registration registration, wl_resource* resource) {
  std::lock_guard guard(mutex_);
  registered_.emplace_back(std::move(registration), resource);
}

void FakeShortcutsCompositor::remove(wl_resource* resource) {
  std::lock_guard guard(mutex_);
  std::erase_if(registered_, [&](const auto& entry) { return entry.second == resource; });
}

// Must not be called from a task on the loop thread: that thread would wait for itself to empty
// the queue.
void FakeShortcutsCompositor::run_on_loop(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  tasks_.push_back(std::move(task));
  tasks_done_.wait(lock, [&] { return tasks_.empty(); });
}

bool FakeShortcutsCompositor::send(const std::string& id, bool pressed) {
  bool found = false;
  run_on_loop([&] {
    std::lock_guard guard(mutex_);
    for (const auto& [registration, resource] : registered_) {
      // The search goes on after a match, so each registration with this id gets the event. The
      // result is false when none has it.
      if (registration.id != id) continue;
      found = true;
      if (pressed) {
        hyprland_global_shortcut_v1_send_pressed(resource, 0, 1, 2);
      } else {
        hyprland_global_shortcut_v1_send_released(resource, 0, 1, 2);
      }
    }
  });
  return found;
}

bool FakeShortcutsCompositor::press(const std::string& id) { return send(id, true); }
bool FakeShortcutsCompositor::release(const std::string& id) { return send(id, false); }

void FakeShortcutsCompositor::drop_clients() {
  // The lock is not held here, since destroying a client's shortcuts leads to remove(), which
  // takes it.
  run_on_loop([&] { wl_display_destroy_clients(display_); });
}

}  // namespace tavrin_testing
