/*
 * Acts as the input method of a Wayland seat, so a test can see what a text field reports and type
 * into it. Events gather in pending_, and a done event copies them to told_, which read() returns.
 * send() stages edits and commits them with the serial from told_, so read() has to run between
 * steps to keep that serial current.
 */
#include "testing/input_method.h"

#include <poll.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "input-method-unstable-v2-client.h"

namespace tavrin_testing {

// Callbacks for the method's events; the data pointer is the InputMethod passed when the listener
// was added. Surrounding text and activation must not be put in told_ directly, or a reader could
// see half an update.
struct InputMethodEvents {
  static InputMethod& self(void* d) { return *static_cast<InputMethod*>(d); }
  static void activate(void* d, zwp_input_method_v2*) {
    // Activation starts from a clean state.
    self(d).pending_ = {true, {}, 0, 0, self(d).pending_.serial};
  }
  static void deactivate(void* d, zwp_input_method_v2*) { self(d).pending_.active = false; }
  static void surrounding(void* d, zwp_input_method_v2*, const char* text, std::uint32_t cursor,
                          std::uint32_t anchor) {
    self(d).pending_.surrounding = text ? text : "";
    self(d).pending_.cursor = cursor;
    self(d).pending_.anchor = anchor;
  }
  static void cause(void*, zwp_input_method_v2*, std::uint32_t) {}
  static void content(void*, zwp_input_method_v2*, std::uint32_t, std::uint32_t) {}
  static void done(void* d, zwp_input_method_v2*) {
    // The serial is the number of done events so far: after three, a commit carries 3. This is why
    // activate() resets everything else but keeps it.
    ++self(d).pending_.serial;
    self(d).told_ = self(d).pending_;
  }
  static void unavailable(void* d, zwp_input_method_v2*) { self(d).unavailable_ = true; }
  static constexpr zwp_input_method_v2_listener listener{activate, deactivate, surrounding, cause,
                                                         content,  done,       unavailable};
};

std::expected<std::unique_ptr<InputMethod>, std::string> InputMethod::connect(const std::string& socket) {
  auto wayland = WaylandSeat::connect(socket, zwp_input_method_manager_v2_interface);
  if (!wayland) return std::unexpected(wayland.error());
  std::unique_ptr<InputMethod> m(new InputMethod());
  m->wayland_ = std::move(*wayland);
  m->manager_ = reinterpret_cast<zwp_input_method_manager_v2*>(m->wayland_->manager());
  m->method_ = zwp_input_method_manager_v2_get_input_method(m->manager_, m->wayland_->seat());
  zwp_input_method_v2_add_listener(m->method_, &InputMethodEvents::listener, m.get());
  // The round trip lets an unavailable event arrive before the flag is tested.
  if (auto ok = m->sync(); !ok) return std::unexpected(ok.error());
  if (m->unavailable_) return std::unexpected("the seat already has an input method");
  return m;
}

InputMethod::~InputMethod() {
  if (method_) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(method_));
  if (manager_) zwp_input_method_manager_v2_destroy(manager_);
}

const InputMethod::Told& InputMethod::read() {
  // Preparing to read fails while events are queued, so those are dispatched first. A successful
  // preparation must be paired with a read or a cancel, as below.
  wl_display* display = wayland_->display();
  while (wl_display_prepare_read(display) != 0) wl_display_dispatch_pending(display);
  wl_display_flush(display);
  pollfd p{wl_display_get_fd(display), POLLIN, 0};
  // A time-out of 0 makes this a check without waiting, so read() returns the last known state
  // when nothing has arrived.
  if (poll(&p, 1, 0) > 0)
    wl_display_read_events(display);
  else
    wl_display_cancel_read(display);
  wl_display_dispatch_pending(display);
  return told_;
}

// The deletion, text and preedit take effect together at the commit. An empty preedit sends no
// request, and the commit then clears an earlier one.
std::expected<void, std::string> InputMethod::send(const Step& step) {
  if (step.delete_before > 0 || step.delete_after > 0)
    zwp_input_method_v2_delete_surrounding_text(method_, step.delete_before, step.delete_after);
  if (!step.commit.empty()) zwp_input_method_v2_commit_string(method_, step.commit.c_str());
  // Equal begin and end positions give a plain caret in the preedit, not a highlighted range.
  if (!step.preedit.empty())
    zwp_input_method_v2_set_preedit_string(method_, step.preedit.c_str(), step.preedit_cursor,
                                           step.preedit_cursor);
  zwp_input_method_v2_commit(method_, told_.serial);
  if (wl_display_flush(wayland_->display()) < 0)
    return std::unexpected(std::string("could not send to the compositor: ") + std::strerror(errno));
  return {};
}

}  // namespace tavrin_testing
