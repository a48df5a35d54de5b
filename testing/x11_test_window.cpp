/*
 * Puts a plain window with one child on an X display and records the keys, clicks and pasted texts
 * that reach it. Creation sets up the connection, atoms, keyboard map and windows on the calling
 * thread, waits for the window to be mapped, then starts a reader thread that takes over the event
 * queue. The reader appends to the records under the mutex and signals the condition variable, on
 * which the waiting methods sleep before they return copies. Focus and activation requests go out
 * from the caller's thread on the same connection, which xcb allows.
 */
#include "testing/x11_test_window.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

#include "core/platform/x11.h"

namespace tavrin_testing {

namespace x11 = tavrin_core::platform::x11;

// After creation the keyboard map belongs to the reader thread alone, so it needs no lock. The
// atoms do not change once the reader runs.
struct X11TestWindow::Connection {
  x11::Connection display;
  xcb_atom_t clipboard = XCB_NONE;
  xcb_atom_t utf8_string = XCB_NONE;
  xcb_atom_t paste_property = XCB_NONE;
  xcb_atom_t active_window = XCB_NONE;
  xcb_atom_t mark = XCB_NONE;  // a message the window sends itself
  // Keysyms of the keyboard map, read again after each MappingNotify.
  xcb_keycode_t min_keycode = 0;
  uint8_t keysyms_per_keycode = 1;
  std::vector<xcb_keysym_t> keysyms;

  xcb_connection_t* get() const { return display.get(); }

  // The zero argument makes the server create the atom when it does not exist yet. A failed
  // request gives XCB_NONE.
  xcb_atom_t atom(std::string_view name) const {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        get(), xcb_intern_atom(get(), 0, static_cast<uint16_t>(name.size()), name.data()), nullptr);
    xcb_atom_t value = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return value;
  }

  void read_keyboard_map() {
    const xcb_setup_t* setup = xcb_get_setup(get());
    min_keycode = setup->min_keycode;
    // Both ends of the keycode range count, hence the 1: keycodes 8 to 255 are 248. Without a
    // reply the earlier map stays in use.
    auto* reply = xcb_get_keyboard_mapping_reply(
        get(),
        xcb_get_keyboard_mapping(get(), setup->min_keycode, setup->max_keycode - setup->min_keycode + 1),
        nullptr);
    if (reply == nullptr) return;
    keysyms_per_keycode = std::max<uint8_t>(1, reply->keysyms_per_keycode);
    const xcb_keysym_t* first = xcb_get_keyboard_mapping_keysyms(reply);
    keysyms.assign(first, first + xcb_get_keyboard_mapping_keysyms_length(reply));
    std::free(reply);
  }

  // Gives the first, unshifted keysym of a key. With min_keycode 8 and 7 keysyms per keycode,
  // keycode 55 reads index (55 - 8) * 7 = 329. A keycode below the minimum or past the table gives
  // 0, which is no symbol.
  uint32_t keysym(xcb_keycode_t keycode) const {
    const size_t index = static_cast<size_t>(keycode - min_keycode) * keysyms_per_keycode;
    return keycode >= min_keycode && index < keysyms.size() ? keysyms[index] : 0;
  }

  // The length is passed explicitly, so text may hold null bytes, as WM_CLASS does.
  void set_text(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, const std::string& text) const {
    xcb_change_property(get(), XCB_PROP_MODE_REPLACE, window, property, type, 8,
                        static_cast<uint32_t>(text.size()), text.data());
  }
};

std::expected<std::unique_ptr<X11TestWindow>, std::string> X11TestWindow::create(const std::string& display,
                                                                                 const Options& options) {
  int screen_number = 0;
  x11::ConnectionPtr raw(xcb_connect(display.c_str(), &screen_number));
  // xcb_connect returns an object even when it fails, so the error has to be asked for.
  if (auto broken = x11::connection_error(raw.get())) return std::unexpected(*broken);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(raw.get())).data;

  std::unique_ptr<X11TestWindow> test(new X11TestWindow());
  test->connection_ = std::make_unique<Connection>();
  Connection& c = *test->connection_;
  // The move hands over the connection without closing it, so `screen`, which points into its
  // set-up data, stays valid below.
  c.display = x11::Connection{.connection = std::move(raw), .root = screen->root};
  c.clipboard = c.atom("CLIPBOARD");
  c.utf8_string = c.atom("UTF8_STRING");
  c.paste_property = c.atom("TAVRIN_TEST_PASTE");
  c.active_window = c.atom("_NET_ACTIVE_WINDOW");
  c.mark = c.atom("TAVRIN_TEST_MARK");
  c.read_keyboard_map();

  const uint32_t events = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                          XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                          XCB_EVENT_MASK_FOCUS_CHANGE | XCB_EVENT_MASK_PROPERTY_CHANGE;
  const uint32_t values[] = {screen->white_pixel, events};
  test->window_ = xcb_generate_id(c.get());
  xcb_create_window(c.get(), XCB_COPY_FROM_PARENT, test->window_, screen->root, options.x, options.y,
                    options.width, options.height, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  test->child_ = xcb_generate_id(c.get());
  // The child selects the same events as its parent, so keys and clicks on it are recorded too.
  xcb_create_window(c.get(), XCB_COPY_FROM_PARENT, test->child_, test->window_, 10, 10, 100, 50, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                    values);

  // WM_CLASS is two strings, each ended by a null: instance "ed" and class "Ed" make 6 bytes.
  std::string wm_class = options.instance;
  wm_class.push_back('\0');
  wm_class += options.class_name;
  wm_class.push_back('\0');
  c.set_text(test->window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, wm_class);
  c.set_text(test->window_, c.atom("_NET_WM_NAME"), c.utf8_string, options.title);
  c.set_text(test->window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, options.title);
  if (options.pid) {
    const uint32_t pid = *options.pid;
    xcb_change_property(c.get(), XCB_PROP_MODE_REPLACE, test->window_, c.atom("_NET_WM_PID"),
                        XCB_ATOM_CARDINAL, 32, 1, &pid);
  }
  // The child is mapped first, so it shows together with its parent. Until the flush these
  // requests may still sit in xcb's buffer.
  xcb_map_window(c.get(), test->child_);
  xcb_map_window(c.get(), test->window_);
  xcb_flush(c.get());

  // Wait until the window (perhaps reparented by a window manager, slow to
  // start on a busy machine) is shown.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  // The reader is not running yet, so this loop may take events itself. Those that come before the
  // window's own MapNotify are dropped.
  for (bool mapped = false; !mapped;) {
    xcb_generic_event_t* event = xcb_poll_for_event(c.get());
    if (event == nullptr) {
      if (auto broken = x11::connection_error(c.get())) return std::unexpected(*broken);
      if (std::chrono::steady_clock::now() > deadline)
        return std::unexpected("the test window was never mapped");
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event);
    // The mask clears the bit that marks events sent by a client. The child reports its mapping as
    // well, so the window has to be compared.
    mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY && map->window == test->window_;
    std::free(event);
  }
  // The raw pointer stays good when the unique_ptr is moved to the caller, and the destructor
  // joins the thread before the object goes.
  test->reader_ = std::thread([raw_test = test.get()] { raw_test->run(); });
  return test;
}

X11TestWindow::~X11TestWindow() {
  // The reader looks at the flag at least after each 10 ms poll. It must be joined before the
  // connection it uses is destroyed.
  stop_ = true;
  if (reader_.joinable()) reader_.join();
}

// The keysym is the unshifted one, so Ctrl+Shift+V counts as a paste too.
bool X11TestWindow::KeyRecord::pastes() const {
  return press && keysym == 'v' && (state & XCB_MOD_MASK_CONTROL) != 0;
}

void X11TestWindow::run() {
  Connection& c = *connection_;
  pollfd fd{.fd = xcb_get_file_descriptor(c.get()), .events = POLLIN, .revents = 0};
  while (!stop_) {
    xcb_generic_event_t* event = xcb_poll_for_event(c.get());
    // A reply awaited on another thread can bring events into xcb's queue and leave the socket
    // empty. The short poll limit bounds how long such events wait, as well as how long a stop
    // takes.
    if (event == nullptr) {
      if (x11::connection_error(c.get())) return;
      ::poll(&fd, 1, 10);
      continue;
    }
    const uint8_t type = event->response_type & 0x7f;
    if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
      const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
      KeyRecord record{.press = type == XCB_KEY_PRESS,
                       .keycode = key->detail,
                       .state = key->state,
                       .keysym = c.keysym(key->detail)};
      {
        std::lock_guard guard(mutex_);
        keys_.push_back(record);
      }
      changed_.notify_all();
      if (record.pastes()) {
        // The request carries the key's own time, as selections expect. The text comes later as a
        // SelectionNotify, so the loop goes on reading meanwhile.
        xcb_convert_selection(c.get(), window_, c.clipboard, c.utf8_string, c.paste_property, key->time);
        xcb_flush(c.get());
      }
    } else if (type == XCB_BUTTON_PRESS) {
      const auto* press = reinterpret_cast<const xcb_button_press_event_t*>(event);
      {
        std::lock_guard guard(mutex_);
        clicks_.push_back({press->root_x, press->root_y, press->detail});
      }
      changed_.notify_all();
    } else if (type == XCB_SELECTION_NOTIFY) {
      const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event);
      std::optional<std::string> text;
      // No property means the conversion was refused. That is still recorded, as an empty
      // optional, which differs from an empty text.
      if (notify->property != XCB_NONE) {
        // Reading also deletes the property, leaving it free for the next paste. The length counts
        // 4-byte units, so up to 16 MiB is read.
        auto* reply = xcb_get_property_reply(
            c.get(),
            xcb_get_property(c.get(), 1, window_, notify->property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 22),
            nullptr);
        if (reply != nullptr) {
          text.emplace(static_cast<const char*>(xcb_get_property_value(reply)),
                       static_cast<size_t>(xcb_get_property_value_length(reply)));
          std::free(reply);
        }
      }
      {
        std::lock_guard guard(mutex_);
        pastes_.push_back(std::move(text));
      }
      changed_.notify_all();
    } else if (type == XCB_CLIENT_MESSAGE &&
               reinterpret_cast<const xcb_client_message_event_t*>(event)->type == c.mark) {
      {
        std::lock_guard guard(mutex_);
        ++marks_read_;
      }
      changed_.notify_all();
    } else if (type == XCB_MAPPING_NOTIFY) {
      // Keys read after this event are looked up in the new map.
      c.read_keyboard_map();
    }
    std::free(event);
  }
}

std::expected<void, std::string> X11TestWindow::focus(bool child) {
  Connection& c = *connection_;
  xcb_set_input_focus(c.get(), XCB_INPUT_FOCUS_PARENT, child ? child_ : window_, XCB_CURRENT_TIME);
  // The reply is of no interest, but waiting for it ensures that the server has handled the focus
  // request before this returns.
  std::free(xcb_get_input_focus_reply(c.get(), xcb_get_input_focus(c.get()), nullptr));
  if (auto broken = x11::connection_error(c.get())) return std::unexpected(*broken);
  return {};
}

std::expected<void, std::string> X11TestWindow::activate(std::chrono::milliseconds timeout) {
  Connection& c = *connection_;
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window_;
  message.type = c.active_window;
  message.data.data32[0] = 2;  // from a pager: window managers always honour it
  message.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(c.get(), 0, c.display.root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(c.get());
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto active = x11::property(c.get(), c.display.root, "_NET_ACTIVE_WINDOW");
    uint32_t window = 0;
    // A missing or short property leaves 0, which is no window's id, so the loop keeps asking.
    if (active && active->size() >= 4) std::memcpy(&window, active->data(), 4);
    if (window == window_) return {};
    if (std::chrono::steady_clock::now() > deadline)
      return std::unexpected("the window manager did not activate the window");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Returns everything recorded since creation, which may be more than `count`, or fewer after a
// time-out.
std::vector<X11TestWindow::KeyRecord> X11TestWindow::wait_for_keys(size_t count,
                                                                   std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return keys_.size() >= count; });
  return keys_;
}

std::optional<std::vector<X11TestWindow::KeyRecord>> X11TestWindow::settled_keys(
    std::chrono::milliseconds timeout) {
  Connection& c = *connection_;
  std::unique_lock lock(mutex_);
  // Marks are numbered so that a late one from a call that timed out does not end this wait: with
  // 2 sent and 1 read, this call waits for 3.
  const std::uint64_t mark = ++marks_sent_;
  // The server queues the window's events in order: once the message sent
  // now is read, so is every key sent to the window before it.
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window_;
  message.type = c.mark;
  // With an empty event mask the server sends the message to the client that created the window,
  // which is this one.
  xcb_send_event(c.get(), 0, window_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
  xcb_flush(c.get());
  // The wait releases the mutex, which the reader needs to count the mark. Nothing is returned at
  // a time-out, since keys might still be on their way.
  if (!changed_.wait_for(lock, timeout, [&] { return marks_read_ >= mark; })) return std::nullopt;
  return keys_;
}

std::vector<X11TestWindow::Click> X11TestWindow::wait_for_clicks(size_t count,
                                                                 std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return clicks_.size() >= count; });
  return clicks_;
}

// Refused pastes count towards `count` as well, so a caller need not wait out the limit for them.
std::vector<std::optional<std::string>> X11TestWindow::wait_for_pastes(size_t count,
                                                                       std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return pastes_.size() >= count; });
  return pastes_;
}

}  // namespace tavrin_testing
