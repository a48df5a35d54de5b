/*
 * Runs mousepad as a child process on a file and judges the state of its buffer from the window
 * title alone. Opening finds the window by the child's pid, selects property changes on it, asks
 * the window manager to activate it, then checks that the title carries no mark yet. Later waits
 * use the same X connection, reading the title again after each property event until the leading
 * "*" matches what the caller wants or the limit passes.
 */
#include "testing/x11_mousepad.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "core/platform/x11.h"
#include "testing/audio_fixtures.h"

namespace tavrin_testing {

namespace x11 = tavrin_core::platform::x11;
using Clock = std::chrono::steady_clock;

struct X11Mousepad::Connection {
  x11::Connection display;
  xcb_atom_t name = XCB_NONE;

  xcb_connection_t* get() const { return display.get(); }
};

namespace {

// Splits a 32-bit property into its values. A missing property gives an empty list and trailing
// bytes short of a word are dropped: 10 bytes make 2 values.
std::vector<uint32_t> words(const std::optional<std::string>& bytes) {
  std::vector<uint32_t> values;
  if (!bytes) return values;
  values.resize(bytes->size() / 4);
  std::memcpy(values.data(), bytes->data(), values.size() * 4);
  return values;
}

// mousepad's managed top-level window of process `pid`, once it has one.
std::optional<xcb_window_t> managed_window(xcb_connection_t* connection, xcb_window_t root, pid_t pid) {
  // The window manager keeps this list on the root, so without one nothing is ever found.
  for (uint32_t window : words(x11::property(connection, root, "_NET_CLIENT_LIST"))) {
    const auto owner = words(x11::property(connection, window, "_NET_WM_PID"));
    const auto wm_class = x11::property(connection, window, "WM_CLASS");
    // Leaving out the first letter matches both "mousepad" and "Mousepad".
    if (!owner.empty() && owner[0] == static_cast<uint32_t>(pid) && wm_class &&
        wm_class->find("ousepad") != std::string::npos)
      return window;
  }
  return std::nullopt;
}

}  // namespace

// Defined here, where Connection is complete, since the unique_ptr must be able to delete it.
X11Mousepad::X11Mousepad() = default;
X11Mousepad::~X11Mousepad() = default;

std::optional<std::string> X11Mousepad::unavailable() {
  if (!have_tool("mousepad")) return std::string("mousepad is not installed");
  return std::nullopt;
}

std::expected<std::unique_ptr<X11Mousepad>, std::string> X11Mousepad::open(
    const std::filesystem::path& file) {
  std::unique_ptr<X11Mousepad> editor(new X11Mousepad);
  editor->file_ = file;
  if (!std::filesystem::exists(file)) std::ofstream(file, std::ios::binary).flush();
  auto display = x11::connect();
  if (!display) return std::unexpected(display.error());
  editor->connection_ = std::make_unique<Connection>(Connection{std::move(*display), XCB_NONE});
  Connection& c = *editor->connection_;
  c.name = x11::intern(c.get(), "_NET_WM_NAME");

  // The log lies beside the edited file: "a.txt" gets "a.txt.mousepad.log".
  const auto logs = file.parent_path() / (file.filename().string() + ".mousepad.log");
  // With its server disabled, mousepad keeps the file in this process, so the window's pid is the
  // child's.
  auto process = tavrin_core::support::ChildProcess::start(
      {"mousepad", "--disable-server", file.string()},
      {.env = {{"NO_AT_BRIDGE", "1"}}, .stdout_file = logs, .stderr_file = logs});
  if (!process) return std::unexpected(process.error());
  editor->process_.emplace(std::move(*process));

  // One deadline covers both the window's appearance and its activation.
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  std::optional<xcb_window_t> window;
  while (!(window = managed_window(c.get(), c.display.root, editor->process_->pid()))) {
    if (Clock::now() > deadline || !editor->process_->running())
      return std::unexpected("mousepad never showed its window (see " + logs.string() + ")");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  editor->window_ = *window;
  // Event masks are kept per client, so this leaves mousepad's own selection alone. It must come
  // before any wait on the title, which sleeps until such events arrive.
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(c.get(), *window, XCB_CW_EVENT_MASK, &mask);

  // Activated as a pager asks, which window managers always honour.
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = *window;
  message.type = x11::intern(c.get(), "_NET_ACTIVE_WINDOW");
  message.data.data32[0] = 2;
  message.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(c.get(), 0, c.display.root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(c.get());
  for (;;) {
    const auto active = words(x11::property(c.get(), c.display.root, "_NET_ACTIVE_WINDOW"));
    // The request is only a message; the root property shows that the window manager has acted on
    // it.
    if (!active.empty() && active[0] == *window) break;
    if (Clock::now() > deadline) return std::unexpected("the window manager did not activate mousepad");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!editor->wait_until_saved(std::chrono::seconds(5)))
    return std::unexpected("mousepad's title shows a change before any: " + editor->title());
  return editor;
}

// A missing title reads as empty, which counts as unmarked.
std::string X11Mousepad::title() const {
  return x11::property(connection_->get(), window_, "_NET_WM_NAME").value_or("");
}

bool X11Mousepad::wait_for_title(bool modified, std::chrono::milliseconds limit) {
  Connection& c = *connection_;
  const auto deadline = Clock::now() + limit;
  for (;;) {
    // Events already read are spent; the title is read after them.
    while (auto* event = xcb_poll_for_event(c.get())) std::free(event);
    if (title().starts_with("*") == modified) return true;
    // A change that came in with the title's reply is read again.
    if (auto* event = xcb_poll_for_queued_event(c.get())) {
      std::free(event);
      continue;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // A broken connection must end the loop here, as poll() would return at once each time.
    if (left.count() <= 0 || x11::connection_error(c.get())) return false;
    pollfd ready{xcb_get_file_descriptor(c.get()), POLLIN, 0};
    ::poll(&ready, 1, static_cast<int>(left.count()));
  }
}

// The time is taken after the title's round trip, so it is never earlier than the change itself.
std::optional<Clock::time_point> X11Mousepad::wait_until_modified(std::chrono::milliseconds limit) {
  if (!wait_for_title(true, limit)) return std::nullopt;
  return Clock::now();
}

bool X11Mousepad::wait_until_saved(std::chrono::milliseconds limit) { return wait_for_title(false, limit); }

}  // namespace tavrin_testing
