/*
 * Runs clipboard clients on threads of their own, so that a reader can be tested against endless,
 * stalled or oversized data, against a steady owner, and with a clipboard manager. Each start()
 * connects on the caller's thread and reports failure as an error string before any thread of its
 * own serves the display. The hostile owners and the manager also claim their selection there,
 * while the application waits for copy(). X11 chunks are paced by the reader, whose deletion of a
 * property asks for the next one. On destruction a stop flag is set first and the threads are
 * joined after it.
 */
#include "testing/clipboard_peers.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/platform/x11.h"
#include "core/support/thread.h"
#include "wlr-data-control-unstable-v1-client.h"

namespace tavrin_testing {

namespace {

namespace x11 = tavrin_core::platform::x11;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr size_t kSmallChunk = 4096;
// At 262144 bytes this is just over the 262140 that a core X11 request can hold (65535 units of 4
// bytes), so it relies on the BIG-REQUESTS extension, which xcb applies by itself where the server
// has it.
constexpr size_t kLargeChunk = 256 * 1024;
// Between two chunks of an owner that streams for ever.
constexpr auto kTrickle = 20ms;

// xcb_connect returns an object even when it fails, so the error has to be asked for rather than
// read from a null pointer.
std::expected<x11::ConnectionPtr, std::string> connect(const std::string& display) {
  x11::ConnectionPtr connection(xcb_connect(display.c_str(), nullptr));
  if (auto broken = x11::connection_error(connection.get())) return std::unexpected(*broken);
  return connection;
}

// A selection is owned by a window, so each client needs one. It is input-only and never mapped,
// so nothing shows on the display.
xcb_window_t create_window(xcb_connection_t* c) {
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t window = xcb_generate_id(c);
  const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
  return window;
}

// Ends a selection request by echoing its fields, which let the requestor match the answer to what
// it asked. The data must already be in `property`, because the requestor reads it on this event;
// XCB_ATOM_NONE means refused. The event is only queued here, and a later flush sends it.
void notify(xcb_connection_t* c, const xcb_selection_request_event_t& request, xcb_atom_t property) {
  xcb_selection_notify_event_t reply{};
  reply.response_type = XCB_SELECTION_NOTIFY;
  reply.time = request.time;
  reply.requestor = request.requestor;
  reply.selection = request.selection;
  reply.target = request.target;
  reply.property = property;
  // With an empty event mask the server delivers to the client that created the requestor window,
  // whatever events it selected.
  xcb_send_event(c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&reply));
}

// Waits for the next event, up to `limit`; nothing at the limit or on stop.
x11::Owned<xcb_generic_event_t> next_event(xcb_connection_t* c, const std::atomic<bool>& stopping,
                                           std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!stopping.load() && Clock::now() < deadline) {
    // The queue is looked at before the socket: xcb may have read events already, and poll would
    // not report those.
    if (x11::Owned<xcb_generic_event_t> event{xcb_poll_for_event(c)}) return event;
    if (xcb_connection_has_error(c)) return nullptr;
    xcb_flush(c);
    // Waiting in slices of 10 ms lets a stop be noticed soon even when `limit` is seconds long.
    pollfd ready{xcb_get_file_descriptor(c), POLLIN, 0};
    ::poll(&ready, 1, 10);
  }
  return nullptr;
}

}  // namespace

// --- X11 hostile owner ---

struct X11HostileOwner::Running {
  std::thread thread;
  // Only joins, so `stopping` must be set beforehand; otherwise this waits for a loop that ends by
  // itself only on a connection error.
  ~Running() {
    if (thread.joinable()) thread.join();
  }
};

// Ownership is settled before the thread starts, so once this returns successfully a reader
// already meets this owner.
std::expected<std::unique_ptr<X11HostileOwner>, std::string> X11HostileOwner::start(
    const std::string& display, HostileOwner behaviour) {
  auto connected = connect(display);
  if (!connected) return std::unexpected(connected.error());
  xcb_connection_t* c = connected->get();
  const xcb_window_t window = create_window(c);
  const xcb_atom_t clipboard = x11::intern(c, "CLIPBOARD");
  const xcb_atom_t targets = x11::intern(c, "TARGETS");
  const xcb_atom_t utf8 = x11::intern(c, "UTF8_STRING");
  const xcb_atom_t incr = x11::intern(c, "INCR");
  xcb_set_selection_owner(c, window, clipboard, XCB_CURRENT_TIME);
  // Taking a selection has no reply, so asking for the owner both waits for the server and shows
  // whether the claim held.
  x11::Owned<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr));
  if (!owner || owner->owner != window) return std::unexpected("could not take the clipboard");

  std::unique_ptr<X11HostileOwner> self(new X11HostileOwner());
  self->running_ = std::make_unique<Running>();
  // The lambda holds the connection and a share of the flags, so the thread never touches the
  // X11HostileOwner object.
  self->running_->thread = tavrin_core::support::spawn_named(
      "hostile-owner",
      [shared = self->shared_, connection = std::make_shared<x11::ConnectionPtr>(std::move(*connected)),
       behaviour, targets, utf8, incr] {
        xcb_connection_t* c = connection->get();
        // One INCR transfer, identified by window and property together. `chunks` counts data
        // chunks without the INCR notice, and `due` is set only while a StreamsForever chunk waits
        // for its time.
        struct Transfer {
          xcb_window_t requestor;
          xcb_atom_t property;
          int chunks = 0;
          std::optional<Clock::time_point> due;
        };
        std::vector<Transfer> transfers;
        const std::string small(kSmallChunk, 'a');
        const std::string large(kLargeChunk, 'b');
        auto send = [&](Transfer& transfer) {
          const bool flood =
              behaviour == HostileOwner::SendsTooMuch || behaviour == HostileOwner::AnnouncesTooMuch;
          const std::string& chunk = flood ? large : small;
          // An INCR transfer ends with a zero-length chunk. None is ever sent here, so the reader
          // has to end the wait by itself.
          xcb_change_property(c, XCB_PROP_MODE_REPLACE, transfer.requestor, transfer.property, utf8, 8,
                              static_cast<uint32_t>(chunk.size()), chunk.data());
          // Counted when queued, so the total can be ahead of what the reader has taken.
          shared->sent += chunk.size();
          ++transfer.chunks;
        };
        while (!shared->stopping.load()) {
          const auto now = Clock::now();
          for (Transfer& transfer : transfers) {
            if (transfer.due && now >= *transfer.due) {
              // Cleared before sending, so each deletion by the reader yields one chunk. At 4096
              // bytes per 20 ms or more, a transfer stays at or below about 200 KB a second.
              transfer.due.reset();
              send(transfer);
            }
          }
          // Sends the chunks that just fell due together with the answers queued in the previous
          // round.
          xcb_flush(c);
          // The short wait bounds how late a due chunk or a stop is noticed.
          pollfd ready{xcb_get_file_descriptor(c), POLLIN, 0};
          ::poll(&ready, 1, 5);
          while (x11::Owned<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
            // The top bit marks events sent by another client, so it is masked off before
            // comparing types.
            const uint8_t type = event->response_type & 0x7F;
            if (type == XCB_SELECTION_REQUEST) {
              const auto& request = *reinterpret_cast<const xcb_selection_request_event_t*>(event.get());
              if (request.target == targets) {
                const std::array<xcb_atom_t, 2> offered{targets, utf8};
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, request.property,
                                    XCB_ATOM_ATOM, 32, offered.size(), offered.data());
                notify(c, request, request.property);
              } else if (request.target == utf8) {
                // PropertyNotify must be selected on the reader's window before the INCR notice is
                // written, or its deletion could be missed and the transfer would never begin.
                // Event masks are kept per client, so the reader's own selection is unaffected.
                const uint32_t watch = XCB_EVENT_MASK_PROPERTY_CHANGE;
                xcb_change_window_attributes(c, request.requestor, XCB_CW_EVENT_MASK, &watch);
                // The INCR property carries a lower bound of the size to come: 64u << 20 is
                // 67108864 bytes, 1u << 20 is 1048576.
                const uint32_t size = behaviour == HostileOwner::AnnouncesTooMuch ? 64u << 20 : 1u << 20;
                xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, request.property, incr, 32,
                                    1, &size);
                // A reader that asks again with the same window and property starts over. With the
                // old entry kept, each deletion would send two chunks.
                std::erase_if(transfers, [&](const Transfer& transfer) {
                  return transfer.requestor == request.requestor && transfer.property == request.property;
                });
                transfers.push_back({request.requestor, request.property, 0, std::nullopt});
                notify(c, request, request.property);
              } else {
                notify(c, request, XCB_ATOM_NONE);
              }
            } else if (type == XCB_PROPERTY_NOTIFY) {
              const auto& change = *reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
              // Our own writes to the property are reported too, as new values. Reacting to those
              // would send chunks without waiting for the reader.
              if (change.state != XCB_PROPERTY_DELETE) continue;
              // For SilentAfterOneChunk, deleting the INCR notice finds `chunks` at 0 and gets the
              // one chunk; deleting that chunk finds 1 and gets nothing.
              for (Transfer& transfer : transfers) {
                if (transfer.requestor != change.window || transfer.property != change.atom) continue;
                // The reader took the last chunk (or the INCR notice).
                if (behaviour == HostileOwner::SilentAfterOneChunk && transfer.chunks >= 1) continue;
                if (behaviour == HostileOwner::StreamsForever) {
                  // Setting a time instead of sleeping keeps the thread free to serve other
                  // requests and transfers meanwhile.
                  transfer.due = Clock::now() + kTrickle;
                } else {
                  send(transfer);
                }
              }
            }
          }
          if (xcb_connection_has_error(c)) return;
        }
      });
  return self;
}

X11HostileOwner::~X11HostileOwner() {
  // The flag comes first because resetting `running_` joins the thread, which watches it.
  shared_->stopping = true;
  running_.reset();
}

// --- an application that stays ---

struct X11ClipboardApp::Running {
  // Used by two threads at once, the caller's in copy() and the one in run(), which xcb permits.
  x11::ConnectionPtr connection;
  xcb_window_t window = XCB_NONE;
  xcb_atom_t clipboard = XCB_ATOM_NONE, targets = XCB_ATOM_NONE, utf8 = XCB_ATOM_NONE;
  // An eventfd that ends run()'s unlimited poll, both for a stop and for events already in xcb's
  // queue; -1 until start() creates it.
  int wake = -1;
  std::atomic<bool> stopping{false};
  // Guards `text` alone; the other members are set before the thread starts.
  std::mutex mutex;
  std::string text;
  std::thread thread;

  // Also runs for a start() that failed before the thread existed, hence the checks. The flag is
  // set before the poke so that the woken thread sees it, and `wake` is closed only after the join
  // because the thread polls it.
  ~Running() {
    stopping = true;
    if (thread.joinable()) {
      poke();
      thread.join();
    }
    if (wake >= 0) ::close(wake);
  }

  // An eventfd adds up what is written and a read takes the whole count, so several pokes before
  // the thread wakes become one.
  void poke() const {
    const uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake, &one, sizeof one);
  }

  // The server sends requests only to the owner of the moment, so each is
  // answered with the last copy.
  void answer(const xcb_selection_request_event_t& request) {
    xcb_connection_t* c = connection.get();
    if (request.target == targets) {
      const std::array<xcb_atom_t, 2> offered{targets, utf8};
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, request.property, XCB_ATOM_ATOM, 32,
                          offered.size(), offered.data());
      return notify(c, request, request.property);
    }
    if (request.target != utf8) return notify(c, request, XCB_ATOM_NONE);
    // Held until xcb has taken the bytes, so copy() cannot replace the string in between. The
    // whole text goes into one property, without INCR.
    std::lock_guard lock(mutex);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, request.property, utf8, 8,
                        static_cast<uint32_t>(text.size()), text.data());
    notify(c, request, request.property);
  }

  // Losing the clipboard changes nothing here: events other than requests are read and dropped,
  // and the loop goes on until a stop or a connection error.
  void run() {
    xcb_connection_t* c = connection.get();
    for (;;) {
      std::array<pollfd, 2> ready{{{xcb_get_file_descriptor(c), POLLIN, 0}, {wake, POLLIN, 0}}};
      ::poll(ready.data(), ready.size(), -1);
      if (ready[1].revents & POLLIN) {
        uint64_t count = 0;
        [[maybe_unused]] auto taken = ::read(wake, &count, sizeof count);
        // The flag is looked at only after a wake, which is why the destructor has to poke as well
        // as set it.
        if (stopping) return;
      }
      // Runs after a plain wake too; that is how requests which copy() pulled into the queue get
      // answered.
      while (x11::Owned<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
        if ((event->response_type & 0x7F) == XCB_SELECTION_REQUEST)
          answer(*reinterpret_cast<const xcb_selection_request_event_t*>(event.get()));
      }
      xcb_flush(c);
      if (xcb_connection_has_error(c)) return;
    }
  }
};

// Takes no selection yet: the window owns nothing until the first copy().
std::expected<std::unique_ptr<X11ClipboardApp>, std::string> X11ClipboardApp::start(
    const std::string& display) {
  auto connected = connect(display);
  if (!connected) return std::unexpected(connected.error());
  auto running = std::make_unique<Running>();
  running->connection = std::move(*connected);
  xcb_connection_t* c = running->connection.get();
  running->window = create_window(c);
  running->clipboard = x11::intern(c, "CLIPBOARD");
  running->targets = x11::intern(c, "TARGETS");
  running->utf8 = x11::intern(c, "UTF8_STRING");
  running->wake = ::eventfd(0, EFD_CLOEXEC);
  if (running->wake < 0) return std::unexpected(std::string("eventfd: ") + std::strerror(errno));
  // The thread keeps a raw pointer. It stays valid when the unique_ptr moves into `self`, since
  // the heap object does not move, and the destructor of Running joins before the members go.
  running->thread = tavrin_core::support::spawn_named("clipboard-app", [r = running.get()] { r->run(); });
  std::unique_ptr<X11ClipboardApp> self(new X11ClipboardApp());
  self->running_ = std::move(running);
  return self;
}

// Defined here, where Running is complete, as the unique_ptr needs to delete it.
X11ClipboardApp::~X11ClipboardApp() = default;

std::expected<void, std::string> X11ClipboardApp::copy(const std::string& text) {
  Running& r = *running_;
  xcb_connection_t* c = r.connection.get();
  {
    // The text is stored before the claim, because a request may come as soon as the server
    // accepts it. The lock ends before the round trip, so the thread can answer meanwhile.
    std::lock_guard lock(r.mutex);
    r.text = text;
  }
  xcb_set_selection_owner(c, r.window, r.clipboard, XCB_CURRENT_TIME);
  x11::Owned<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, r.clipboard), nullptr));
  // Events read with that answer wait in the connection's queue, which the
  // thread's poll does not see.
  r.poke();
  if (!owner || owner->owner != r.window) return std::unexpected("could not take the clipboard");
  return {};
}

// --- Wayland hostile source ---

struct WaylandHostileSource::Running {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  zwlr_data_control_manager_v1* manager = nullptr;
  zwlr_data_control_device_v1* device = nullptr;
  zwlr_data_control_source_v1* source = nullptr;
  HostileOwner behaviour = HostileOwner::StreamsForever;
  std::shared_ptr<X11HostileOwner::Shared> shared;
  // Filled by whichever thread dispatches display events: the caller's during start(), later the
  // source thread, never both at once.
  std::vector<std::thread> writers;
  std::thread thread;

  // The source thread is joined first, as it may still add writers. Proxies are destroyed before
  // the display they belong to, and each is checked because start() can fail with only some of
  // them made. `stopping` must be set by then, or the joins wait on running loops.
  ~Running() {
    if (thread.joinable()) thread.join();
    for (std::thread& writer : writers) writer.join();
    if (source) zwlr_data_control_source_v1_destroy(source);
    if (device) zwlr_data_control_device_v1_destroy(device);
    if (manager) zwlr_data_control_manager_v1_destroy(manager);
    if (seat) wl_seat_destroy(seat);
    if (registry) wl_registry_destroy(registry);
    if (display) wl_display_disconnect(display);
  }

  // Takes over `fd` and closes it when done. Each reader gets its own thread, so one that stops
  // reading holds up neither display events nor other readers.
  void write_to(int fd) {
    writers.push_back(tavrin_core::support::spawn_named("hostile-writer", [this, fd] {
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      // Writing to a pipe whose reader is gone raises SIGPIPE, which would end the process.
      // Blocked in this thread, it leaves write() failing with EPIPE, and the loop ends.
      pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      const std::string chunk(behaviour == HostileOwner::SendsTooMuch ? kLargeChunk : kSmallChunk, 'c');
      bool wrote_once = false;
      while (!shared->stopping.load()) {
        // The descriptor stays open during the silence, so the reader sees neither data nor end of
        // file.
        if (behaviour == HostileOwner::SilentAfterOneChunk && wrote_once) {
          std::this_thread::sleep_for(10ms);
          continue;
        }
        // The descriptor is nonblocking: a full pipe gives EAGAIN and a wait of at most 10 ms, so
        // a reader that stalls cannot keep the stop flag from being seen.
        const ssize_t written = ::write(fd, chunk.data(), chunk.size());
        if (written > 0) {
          // A write may take only part of the chunk, and just that part is counted. The next round
          // starts the chunk again, which makes no difference as all its bytes are equal.
          shared->sent += static_cast<size_t>(written);
          wrote_once = true;
          if (behaviour == HostileOwner::StreamsForever) std::this_thread::sleep_for(kTrickle);
        } else if (written < 0 && errno == EAGAIN) {
          pollfd ready{fd, POLLOUT, 0};
          ::poll(&ready, 1, 10);
        } else if (written < 0 && errno != EINTR) {
          break;  // the reader closed its end
        }
      }
      ::close(fd);
    }));
  }

  static void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    auto* self = static_cast<Running*>(data);
    // The first manager and the first seat are kept; later globals of the same kind are passed
    // over.
    if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0 && !self->manager) {
      self->manager = static_cast<zwlr_data_control_manager_v1*>(
          wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
    } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->seat) {
      self->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    }
  }
  // libwayland calls the listener's entry for an event that arrives, so one is needed even where
  // there is nothing to do.
  static void on_global_remove(void*, wl_registry*, uint32_t) {}
  // The requested type is ignored, since the source offers only one.
  static void on_send(void* data, zwlr_data_control_source_v1*, const char*, int32_t fd) {
    static_cast<Running*>(data)->write_to(fd);
  }
  // When another client takes the selection, writers already running go on and the source lives
  // until the destructor.
  static void on_cancelled(void*, zwlr_data_control_source_v1*) {}
  // The listeners are static because libwayland keeps the pointer it is given, not a copy.
  static constexpr wl_registry_listener kRegistry{on_global, on_global_remove};
  static constexpr zwlr_data_control_source_v1_listener kSource{on_send, on_cancelled};
};

std::expected<std::unique_ptr<WaylandHostileSource>, std::string> WaylandHostileSource::start(
    const std::string& socket, HostileOwner behaviour) {
  std::unique_ptr<WaylandHostileSource> self(new WaylandHostileSource());
  self->running_ = std::make_unique<Running>();
  Running& running = *self->running_;
  running.behaviour = behaviour;
  running.shared = self->shared_;
  running.display = wl_display_connect(socket.c_str());
  if (!running.display) return std::unexpected("could not reach the compositor");
  running.registry = wl_display_get_registry(running.display);
  wl_registry_add_listener(running.registry, &Running::kRegistry, &running);
  // The compositor announces its globals before this round trip ends, so on_global() has filled
  // `manager` and `seat` if they exist.
  wl_display_roundtrip(running.display);
  if (!running.manager || !running.seat) return std::unexpected("the compositor has no data control");
  running.device = zwlr_data_control_manager_v1_get_data_device(running.manager, running.seat);
  // The device's own events are of no interest: it has no listener.
  running.source = zwlr_data_control_manager_v1_create_data_source(running.manager);
  // The listener and the offered type must be in place before the selection is set, as a reader
  // may ask right after that.
  zwlr_data_control_source_v1_add_listener(running.source, &Running::kSource, &running);
  zwlr_data_control_source_v1_offer(running.source, "text/plain;charset=utf-8");
  zwlr_data_control_device_v1_set_selection(running.device, running.source);
  // On return the compositor has handled the selection. A request that comes in during this round
  // trip is already served, by on_send() on the caller's thread.
  if (wl_display_roundtrip(running.display) < 0)
    return std::unexpected("the compositor closed the connection");
  // The reference stays good because Running lives on the heap and its destructor joins this
  // thread first.
  running.thread = tavrin_core::support::spawn_named("hostile-source", [&running] {
    const int fd = wl_display_get_fd(running.display);
    while (!running.shared->stopping.load()) {
      while (wl_display_prepare_read(running.display) != 0) wl_display_dispatch_pending(running.display);
      // Reading is prepared only once the local queue is empty, so no event waits unseen during
      // the poll. Requests are flushed before waiting, since the compositor cannot react to what
      // it has not received.
      wl_display_flush(running.display);
      pollfd ready{fd, POLLIN, 0};
      if (::poll(&ready, 1, 10) > 0) {
        wl_display_read_events(running.display);
      } else {
        // A prepared read must be either carried out or cancelled, so the timeout path needs this
        // call.
        wl_display_cancel_read(running.display);
      }
      if (wl_display_dispatch_pending(running.display) < 0) return;
    }
  });
  return self;
}

WaylandHostileSource::~WaylandHostileSource() {
  // Set before the reset, which joins both the source thread and the writers.
  shared_->stopping = true;
  running_.reset();
}

// --- X11 clipboard manager ---

struct X11ClipboardManager::Running {
  std::thread thread;
  ~Running() {
    if (thread.joinable()) thread.join();
  }
};

// CLIPBOARD_MANAGER is a selection like any other, and owning it is what makes clients send their
// SAVE_TARGETS requests here. `answers` affects only how the thread treats those.
std::expected<std::unique_ptr<X11ClipboardManager>, std::string> X11ClipboardManager::start(
    const std::string& display, bool answers) {
  auto connected = connect(display);
  if (!connected) return std::unexpected(connected.error());
  xcb_connection_t* c = connected->get();
  const xcb_window_t window = create_window(c);
  const xcb_atom_t manager = x11::intern(c, "CLIPBOARD_MANAGER");
  xcb_set_selection_owner(c, window, manager, XCB_CURRENT_TIME);
  x11::Owned<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, manager), nullptr));
  if (!owner || owner->owner != window) return std::unexpected("could not take CLIPBOARD_MANAGER");

  std::unique_ptr<X11ClipboardManager> self(new X11ClipboardManager());
  self->running_ = std::make_unique<Running>();
  self->running_->thread = tavrin_core::support::spawn_named(
      "clipboard-mgr",
      [shared = self->shared_, connection = std::make_shared<x11::ConnectionPtr>(std::move(*connected)),
       window, manager, answers] {
        xcb_connection_t* c = connection->get();
        const xcb_atom_t clipboard = x11::intern(c, "CLIPBOARD");
        const xcb_atom_t targets = x11::intern(c, "TARGETS");
        const xcb_atom_t multiple = x11::intern(c, "MULTIPLE");
        const xcb_atom_t atom_pair = x11::intern(c, "ATOM_PAIR");
        const xcb_atom_t save_targets = x11::intern(c, "SAVE_TARGETS");
        const xcb_atom_t timestamp = x11::intern(c, "TIMESTAMP");
        const xcb_atom_t pairs_property = x11::intern(c, "MANAGER_PAIRS");
        // One saved form of the clipboard. Type and format are kept as the former owner gave them,
        // so it can be served unchanged; `target` is filled in by save().
        struct Copy {
          xcb_atom_t target, type;
          uint8_t format;
          std::string data;
        };
        std::vector<Copy> copies;

        // Reads and deletes a property. The length counts 4-byte units, so 1 << 20 allows up to 4
        // MiB. A property that does not exist gives nullopt, an empty one a Copy with empty data.
        auto read_property = [&](xcb_window_t on, xcb_atom_t property) -> std::optional<Copy> {
          x11::Owned<xcb_get_property_reply_t> reply(xcb_get_property_reply(
              c, xcb_get_property(c, 1, on, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20), nullptr));
          if (!reply || reply->type == XCB_ATOM_NONE) return std::nullopt;
          const auto* value = static_cast<const char*>(xcb_get_property_value(reply.get()));
          return Copy{XCB_ATOM_NONE, reply->type, reply->format,
                      std::string(value, static_cast<size_t>(xcb_get_property_value_length(reply.get())))};
        };
        auto atoms_of = [](const std::string& bytes) {
          // Bytes beyond the last whole atom are dropped: 10 bytes give 2 atoms.
          std::vector<xcb_atom_t> atoms(bytes.size() / sizeof(xcb_atom_t));
          std::memcpy(atoms.data(), bytes.data(), atoms.size() * sizeof(xcb_atom_t));
          return atoms;
        };
        // Converts CLIPBOARD into `property` of our window; false without an answer.
        auto convert = [&](xcb_atom_t target, xcb_atom_t property) {
          xcb_convert_selection(c, window, clipboard, target, property, XCB_CURRENT_TIME);
          while (auto event = next_event(c, shared->stopping, 2000ms)) {
            // Changes to our own window's properties arrive here as well and are passed over. Each
            // event read begins a new wait of up to 2 seconds.
            if ((event->response_type & 0x7F) != XCB_SELECTION_NOTIFY) continue;
            return reinterpret_cast<const xcb_selection_notify_event_t*>(event.get())->property !=
                   XCB_ATOM_NONE;
          }
          return false;
        };

        // Asks for the target list, converts all of it at once, and takes the clipboard only when
        // the data is here. A false return comes before ownership or the earlier copies are
        // touched.
        auto save = [&](const xcb_selection_request_event_t& request) {
          std::vector<xcb_atom_t> wanted;
          // A request without a usable property reads as nullopt, which leads to asking the
          // clipboard's owner for TARGETS instead.
          if (auto named = read_property(request.requestor, request.property)) wanted = atoms_of(named->data);
          if (wanted.empty() && convert(targets, pairs_property)) {
            if (auto listed = read_property(window, pairs_property)) wanted = atoms_of(listed->data);
          }
          // These describe or steer a selection rather than hold its content; TARGETS is built
          // afresh from the copies when served.
          std::erase_if(wanted, [&](xcb_atom_t t) {
            return t == targets || t == multiple || t == timestamp || t == save_targets;
          });
          std::vector<xcb_atom_t> pairs;
          // Each target gets its own property, so the results do not overwrite one another:
          // targets A and B become A, MANAGER_COPY_0, B, MANAGER_COPY_1.
          for (size_t i = 0; i < wanted.size(); ++i) {
            pairs.push_back(wanted[i]);
            pairs.push_back(x11::intern(c, "MANAGER_COPY_" + std::to_string(i)));
          }
          // Written before the conversion, because the owner reads from this property which pairs
          // to convert.
          xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, pairs_property, atom_pair, 32,
                              static_cast<uint32_t>(pairs.size()), pairs.data());
          if (!convert(multiple, pairs_property)) return false;
          auto answered = read_property(window, pairs_property);
          if (!answered) return false;
          const auto result = atoms_of(answered->data);
          copies.clear();
          for (size_t i = 0; i + 1 < result.size(); i += 2) {
            // None in place of the property marks a target the owner did not convert.
            if (result[i + 1] == XCB_ATOM_NONE) continue;
            if (auto copy = read_property(window, result[i + 1])) {
              copy->target = result[i];
              copies.push_back(std::move(*copy));
            }
          }
          // Last, because from here on conversions of CLIPBOARD come to this window and the former
          // owner can no longer be asked.
          xcb_set_selection_owner(c, window, clipboard, XCB_CURRENT_TIME);
          return true;
        };

        while (!shared->stopping.load()) {
          auto event = next_event(c, shared->stopping, 50ms);
          if (!event) {
            if (xcb_connection_has_error(c)) return;
            continue;
          }
          if ((event->response_type & 0x7F) != XCB_SELECTION_REQUEST) continue;
          const auto request = *reinterpret_cast<const xcb_selection_request_event_t*>(event.get());
          // The window can own two selections, and this field tells a request to the manager from
          // one for the clipboard's content.
          if (request.selection == manager) {
            // Other targets are refused, but with `answers` false a SAVE_TARGETS request gets no
            // reply at all, which leaves the client waiting.
            if (request.target != save_targets || !answers) {
              if (request.target != save_targets) notify(c, request, XCB_ATOM_NONE);
              continue;
            }
            // The copying is finished before the reply, since the client may exit on receiving it
            // and its data would go with it.
            const bool saved = save(request);
            // Counted before the reply, so whoever has seen the answer also finds it in saves().
            if (saved) ++shared->saves;
            notify(c, request, saved ? request.property : xcb_atom_t{XCB_ATOM_NONE});
            // next_event() returns an event already queued without flushing, so the reply is sent
            // here at once.
            xcb_flush(c);
            continue;
          }
          // Serving the copies as the clipboard's new owner.
          if (request.target == targets) {
            std::vector<xcb_atom_t> offered{targets};
            for (const Copy& copy : copies) offered.push_back(copy.target);
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, request.property, XCB_ATOM_ATOM,
                                32, static_cast<uint32_t>(offered.size()), offered.data());
            notify(c, request, request.property);
            continue;
          }
          auto copy = std::find_if(copies.begin(), copies.end(),
                                   [&](const Copy& each) { return each.target == request.target; });
          if (copy == copies.end()) {
            notify(c, request, XCB_ATOM_NONE);
            continue;
          }
          // The length is given in items of the copy's format, not in bytes: 8 bytes of format 32
          // are 2 units, 5 bytes of format 8 are 5.
          const uint32_t units = static_cast<uint32_t>(copy->data.size() / (copy->format / 8));
          xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, request.property, copy->type,
                              copy->format, units, copy->data.data());
          notify(c, request, request.property);
        }
      });
  return self;
}

X11ClipboardManager::~X11ClipboardManager() {
  shared_->stopping = true;
  running_.reset();
}

}  // namespace tavrin_testing
