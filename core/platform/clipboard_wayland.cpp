// Wayland clipboard through the compositor's data-control protocol, on a
// connection of our own. The thread "tavrin-clipboard" dispatches the
// compositor's events (new selections, requests for our text); callers issue
// requests under the same mutex the event handlers take.

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "core/platform/clipboard.h"
#include "core/support/log.h"
#include "core/support/thread.h"
#include "core/support/unicode.h"
#include "wlr-data-control-unstable-v1-client.h"

namespace tavrin_core::platform {

namespace {

using Clock = std::chrono::steady_clock;
using ReadResult = std::expected<std::optional<std::string>, std::string>;
using WriteResult = std::expected<void, std::string>;

// What we offer, and what we read in order of preference.
constexpr std::array<const char*, 5> kTextTypes = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain",
                                                   "TEXT", "STRING"};
// How long a set or clear waits for the compositor to announce the result.
constexpr std::chrono::milliseconds kSelectionWait{1000};
// A reader that stops taking our text is given up after this.
constexpr std::chrono::seconds kWriteLimit{5};

spdlog::logger& log() { return support::log::logger("tavrin_core::platform::clipboard"); }

std::string system_error(std::string_view what, int code) {
  return fmt::format("{}: {}", what, std::strerror(code));
}

// Writes `text` to `fd` and closes it, on a thread of its own so a slow
// reader never holds up the event thread.
void write_detached(int fd, std::shared_ptr<const std::string> text) {
  // The thread is detached, so it captures nothing of the clipboard object: the descriptor is its
  // own to close, and the shared pointer keeps the text alive even after a new selection or the
  // end of the clipboard.
  support::spawn_named("tavrin-clipboard", [fd, text = std::move(text)] {
    // A reader that closes its end early would raise SIGPIPE and by default end the whole process.
    // With the signal blocked in this thread, write fails with EPIPE instead and the loop below
    // breaks.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    size_t offset = 0;
    const auto deadline = Clock::now() + kWriteLimit;
    // The deadline can only be checked between writes, hence the non-blocking descriptor and the
    // 100 ms poll. An empty text skips the loop, and the reader just sees the end of the data.
    while (offset < text->size() && Clock::now() < deadline) {
      const ssize_t written = ::write(fd, text->data() + offset, text->size() - offset);
      if (written > 0) {
        offset += static_cast<size_t>(written);
      } else if (written < 0 && errno == EAGAIN) {
        pollfd ready{fd, POLLOUT, 0};
        ::poll(&ready, 1, 100);
      } else if (written < 0 && errno != EINTR) {
        break;
      }
    }
    ::close(fd);
  }).detach();
}

// The handlers run on the clipboard thread and the public methods on their callers' threads, so
// mutex_ guards offer_, source_, source_forms_ and broken_. The connection, its other objects and
// wake_fd_ are set during open, before that thread exists, and stay the same until the destructor,
// so they are used without the lock.
class WaylandClipboard final : public Clipboard {
 public:
  explicit WaylandClipboard(ClipboardOptions options) : options_(options) {}

  ~WaylandClipboard() override {
    // The thread has to be gone before anything is torn down, because its handlers use these
    // objects. It sleeps in poll without a timeout, so the write to wake_fd_ is what gets it to
    // return; a thread that already ended over a broken connection just joins.
    if (thread_.joinable()) {
      const uint64_t one = 1;
      [[maybe_unused]] auto written = ::write(wake_fd_, &one, sizeof one);
      thread_.join();
    }
    if (wake_fd_ >= 0) ::close(wake_fd_);
    // Also runs after an open that failed halfway, so each object is checked for null. The proxies
    // go before the connection they belong to.
    if (display_ == nullptr) return;
    if (source_) zwlr_data_control_source_v1_destroy(source_);
    if (offer_) destroy_offer(offer_);
    if (device_) zwlr_data_control_device_v1_destroy(device_);
    if (manager_) zwlr_data_control_manager_v1_destroy(manager_);
    if (seat_) wl_seat_destroy(seat_);
    if (registry_) wl_registry_destroy(registry_);
    wl_display_disconnect(display_);
  }

  WriteResult open(const std::string& name) {
    display_ = wl_display_connect(name.empty() ? nullptr : name.c_str());
    if (display_ == nullptr)
      return std::unexpected(system_error("could not reach the Wayland compositor", errno));
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &kRegistryListener, this);
    // The first round trip delivers the compositor's globals to on_global, which fills manager_
    // and seat_; both are needed to ask for the device.
    if (wl_display_roundtrip(display_) < 0) return std::unexpected(display_failure());
    if (manager_ == nullptr)
      return std::unexpected(
          "this Wayland desktop offers no clipboard access (zwlr_data_control_manager_v1)");
    if (seat_ == nullptr) return std::unexpected("this Wayland desktop has no seat");
    device_ = zwlr_data_control_manager_v1_get_data_device(manager_, seat_);
    zwlr_data_control_device_v1_add_listener(device_, &kDeviceListener, this);
    // The current selection arrives in answer to the new device.
    if (wl_display_roundtrip(display_) < 0) return std::unexpected(display_failure());
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) return std::unexpected(system_error("eventfd", errno));
    // Started last: until here the handlers run inside the round trips on the caller's thread, and
    // a failed open leaves no thread behind.
    thread_ = support::spawn_named("tavrin-clipboard", [this] { run(); });
    return {};
  }

  ReadResult text() override {
    // Taken before the lock, so time spent waiting for another caller counts against the read's
    // limit too.
    const auto deadline = Clock::now() + options_.read_limit;
    std::unique_lock lock(mutex_);
    if (broken_) return std::unexpected(*broken_);
    if (offer_ == nullptr) return std::optional<std::string>{};
    const std::vector<std::string>& types = offer_types(offer_);
    const char* chosen = nullptr;
    // Our order decides, not the owner's: an offer of "STRING" and then "text/plain" is read as
    // "text/plain". The chosen pointer refers to the constant table, so it stays valid when
    // receive lets go of the lock and the offer's own list may be deleted.
    for (const char* type : kTextTypes) {
      if (std::find(types.begin(), types.end(), type) != types.end()) {
        chosen = type;
        break;
      }
    }
    if (chosen == nullptr) return std::optional<std::string>{};
    auto bytes = receive(lock, chosen, deadline, options_.max_bytes);
    if (!bytes) return std::unexpected(bytes.error());
    // No value here means the cap was passed. That is an error for a text read, whereas contents
    // reports it through too_large.
    if (!*bytes)
      return std::unexpected(fmt::format("the clipboard's text is larger than {} bytes", options_.max_bytes));
    return support::unicode::lossy_utf8(**bytes);
  }

  std::expected<ClipboardContents, std::string> contents(size_t max_bytes) override {
    const auto deadline = Clock::now() + options_.read_limit;
    std::unique_lock lock(mutex_);
    if (broken_) return std::unexpected(*broken_);
    ClipboardContents contents;
    if (offer_ == nullptr) return contents;
    zwlr_data_control_offer_v1* offer = offer_;
    // A copy, because receive releases the lock between types and on_selection may then destroy
    // the offer along with its list.
    const std::vector<std::string> types = offer_types(offer);
    size_t total = 0;
    for (const std::string& type : types) {
      // Forms of two different owners must not be mixed in one result, so a selection that changed
      // during an earlier read ends this one.
      if (offer_ != offer) return std::unexpected("the clipboard changed while it was read");
      // The cap and the deadline cover all forms together. With a cap of 100 bytes and a first
      // form of 60, the second may bring 40; at 41 the result is too_large and the first form is
      // dropped as well. The subtraction cannot wrap, since each read returns at most what was
      // left.
      auto bytes = receive(lock, type.c_str(), deadline, max_bytes - total);
      if (!bytes) return std::unexpected(bytes.error());
      if (!*bytes) return ClipboardContents{.items = {}, .too_large = true};
      total += (*bytes)->size();
      contents.items.push_back(
          ClipboardItem{.type = type, .data = std::move(**bytes), .property_type = {}, .format = 8});
    }
    return contents;
  }

  WriteResult set_text(std::string text) override {
    auto shared = std::make_shared<const std::string>(std::move(text));
    std::vector<Form> forms;
    // Every type name shares the one string, so the text is held once rather than five times.
    for (const char* type : kTextTypes) forms.push_back(Form{type, shared});
    return offer(std::move(forms));
  }

  WriteResult set_contents(std::vector<ClipboardItem> items) override {
    std::vector<Form> forms;
    // Only the type and the data are carried over; property_type and format have no counterpart in
    // a Wayland offer.
    for (ClipboardItem& item : items) {
      forms.push_back(Form{std::move(item.type), std::make_shared<const std::string>(std::move(item.data))});
    }
    return offer(std::move(forms));
  }

  WriteResult clear() override {
    std::unique_lock lock(mutex_);
    if (broken_) return std::unexpected(*broken_);
    // A null source unsets the selection, and on_send finds no forms to serve from then on.
    replace_source(nullptr, nullptr);
    return announce(lock);
  }

  // Every selection the compositor sends is a new owner's, ours included.
  std::optional<uint64_t> owners() const override { return selections_.load(); }

 private:
  // One type we offer with its data.
  struct Form {
    std::string type;
    // Shared so that a write still under way keeps its data when the forms are replaced.
    std::shared_ptr<const std::string> data;
  };
  using Forms = std::vector<Form>;

  static const std::vector<std::string>& offer_types(zwlr_data_control_offer_v1* offer) {
    return *static_cast<std::vector<std::string>*>(zwlr_data_control_offer_v1_get_user_data(offer));
  }

  // Common path of set_text and set_contents. The types are announced on the source before it
  // becomes the selection, and the lock is held until announce waits, so on_send cannot look for a
  // form before source_ and source_forms_ are both in place.
  WriteResult offer(Forms forms) {
    std::unique_lock lock(mutex_);
    if (broken_) return std::unexpected(*broken_);
    zwlr_data_control_source_v1* source = zwlr_data_control_manager_v1_create_data_source(manager_);
    zwlr_data_control_source_v1_add_listener(source, &kSourceListener, this);
    for (const Form& form : forms) zwlr_data_control_source_v1_offer(source, form.type.c_str());
    replace_source(source, std::make_shared<const Forms>(std::move(forms)));
    return announce(lock);
  }

  void replace_source(zwlr_data_control_source_v1* source, std::shared_ptr<const Forms> forms) {
    // The new selection is requested before the old source is destroyed; the other way round,
    // destroying the source that is still the selection would leave the clipboard empty in
    // between.
    zwlr_data_control_device_v1_set_selection(device_, source);
    if (source_) zwlr_data_control_source_v1_destroy(source_);
    source_ = source;
    source_forms_ = std::move(forms);
  }

  // The current offer's data of `type`: nothing when it passes `max_bytes`.
  // Called with the lock held; releases it while reading.
  std::expected<std::optional<std::string>, std::string> receive(std::unique_lock<std::mutex>& lock,
                                                                 const char* type, Clock::time_point deadline,
                                                                 size_t max_bytes) {
    std::array<int, 2> pipe_fds{};
    if (::pipe2(pipe_fds.data(), O_CLOEXEC) != 0) return std::unexpected(system_error("pipe", errno));
    // libwayland duplicates the descriptor for sending, so our copy of the write end can be closed
    // below. It must be closed: the read sees the end of the data only when no write end is left
    // open.
    zwlr_data_control_offer_v1_receive(offer_, type, pipe_fds[1]);
    wl_display_flush(display_);
    // The owner may be this very object. Its on_send takes the same mutex on the clipboard thread,
    // so holding the lock here would keep our own text from arriving until the read timed out.
    lock.unlock();
    ::close(pipe_fds[1]);
    auto bytes = read_all(pipe_fds[0], deadline, max_bytes);
    ::close(pipe_fds[0]);
    // Callers get the lock back as they gave it, but offer_ may be another one by now.
    lock.lock();
    return bytes;
  }

  // Sends the selection change and waits for the compositor's new selection,
  // so other clients see the change once this returns.
  WriteResult announce(std::unique_lock<std::mutex>& lock) {
    // Read under the lock, which on_selection needs to raise the count, so an answer that comes
    // quickly is still noticed by the wait.
    const uint64_t seen = selections_.load();
    // EAGAIN means the socket is full for now; the request stays in libwayland's buffer for a
    // later flush.
    if (wl_display_flush(display_) < 0 && errno != EAGAIN) return std::unexpected(display_failure());
    // The wait gives up the lock so the handlers can run. Running out of time is not reported as a
    // failure; only a broken connection is.
    changed_.wait_for(lock, kSelectionWait, [&] { return selections_ != seen || broken_.has_value(); });
    if (broken_) return std::unexpected(*broken_);
    return {};
  }

  // Reads `fd` to its end: within the read's timeout for each next chunk and
  // `deadline` in all; nothing once more than `max_bytes` came.
  std::expected<std::optional<std::string>, std::string> read_all(int fd, Clock::time_point deadline,
                                                                  size_t max_bytes) const {
    std::string bytes;
    auto chunk_deadline = Clock::now() + options_.read_timeout;
    std::array<char, 65536> buffer{};
    while (true) {
      const auto now = Clock::now();
      // Two limits apply. With the defaults, an owner that sends a little every 900 ms never hits
      // the 1000 ms for a chunk, but is still cut off once 4000 ms have passed.
      if (now >= deadline)
        return std::unexpected(
            fmt::format("the clipboard's owner did not finish within {} ms", options_.read_limit.count()));
      if (now >= chunk_deadline)
        return std::unexpected(
            fmt::format("the clipboard's owner did not answer within {} ms", options_.read_timeout.count()));
      // Rounded up, so that a remaining 0.4 ms becomes a wait of 1 ms and not a zero timeout that
      // would spin until the deadline.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(std::min(deadline, chunk_deadline) - now);
      pollfd ready{fd, POLLIN, 0};
      // A timeout or an interrupted poll goes back to the checks above, which decide whether time
      // is up.
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      const ssize_t got = ::read(fd, buffer.data(), buffer.size());
      if (got == 0) return bytes;
      if (got > 0) {
        // Compared with the room left, which never goes below zero because bytes stays within the
        // cap. Data of exactly max_bytes is accepted; one byte more gives no value.
        if (static_cast<size_t>(got) > max_bytes - bytes.size()) return std::optional<std::string>{};
        bytes.append(buffer.data(), static_cast<size_t>(got));
        chunk_deadline = Clock::now() + options_.read_timeout;
      } else if (errno != EINTR && errno != EAGAIN) {
        return std::unexpected(system_error("reading the clipboard", errno));
      }
    }
  }

  std::string display_failure() const {
    const int code = wl_display_get_error(display_);
    // The connection can fail without an error code being recorded; EPIPE then stands in, so that
    // the message does not report success.
    return system_error("the Wayland connection broke", code != 0 ? code : EPIPE);
  }

  // Dispatches without holding mutex_, because the handlers lock it themselves and it is not
  // recursive. Pending events are dispatched before reading is prepared, otherwise the thread
  // could sleep in poll with events already queued.
  void run() {
    const int fd = wl_display_get_fd(display_);
    while (true) {
      while (wl_display_prepare_read(display_) != 0) wl_display_dispatch_pending(display_);
      wl_display_flush(display_);
      std::array<pollfd, 2> fds{{{fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}}};
      ::poll(fds.data(), fds.size(), -1);
      if (fds[1].revents & POLLIN) {
        // A prepared read has to be either carried out or cancelled on every path, or other
        // readers of the connection would wait for it.
        wl_display_cancel_read(display_);
        return;
      }
      if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
        wl_display_read_events(display_);
      } else {
        wl_display_cancel_read(display_);
      }
      if (wl_display_dispatch_pending(display_) < 0 || wl_display_get_error(display_) != 0) {
        std::lock_guard lock(mutex_);
        // From here the thread is gone and no event arrives, so broken_ is set for good: a waiting
        // announce wakes up and later calls return this message at once.
        broken_ = display_failure();
        changed_.notify_all();
        log().warn("clipboard: {}", *broken_);
        return;
      }
    }
  }

  static void destroy_offer(zwlr_data_control_offer_v1* offer) {
    // The list was allocated in on_data_offer and belongs to the offer, so both are freed
    // together.
    delete static_cast<std::vector<std::string>*>(zwlr_data_control_offer_v1_get_user_data(offer));
    zwlr_data_control_offer_v1_destroy(offer);
  }

  // --- event handlers (open's round trips, then the clipboard thread) ---

  static void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    auto* self = static_cast<WaylandClipboard*>(data);
    // The first manager and the first seat announced are kept; further ones are ignored. Binding
    // at version 1 limits the events to those of that version.
    if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0 &&
        self->manager_ == nullptr) {
      self->manager_ = static_cast<zwlr_data_control_manager_v1*>(
          wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
    } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && self->seat_ == nullptr) {
      self->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    }
  }
  static void on_global_remove(void*, wl_registry*, uint32_t) {}

  static void on_offer_type(void* data, zwlr_data_control_offer_v1*, const char* type) {
    static_cast<std::vector<std::string>*>(data)->emplace_back(type);
  }

  static void on_data_offer(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    // The listener is attached at once because the type names follow as separate events. The new
    // list becomes the offer's user data, which on_offer_type fills and offer_types reads.
    zwlr_data_control_offer_v1_add_listener(offer, &kOfferListener, new std::vector<std::string>);
  }

  static void on_selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    auto* self = static_cast<WaylandClipboard*>(data);
    std::lock_guard lock(self->mutex_);
    // An offer is null when the clipboard is empty. The previous offer is of no use after this
    // event and is freed here, which is why readers must not keep its list across an unlock.
    if (self->offer_ && self->offer_ != offer) destroy_offer(self->offer_);
    self->offer_ = offer;
    ++self->selections_;
    self->changed_.notify_all();
  }

  static void on_finished(void* data, zwlr_data_control_device_v1*) {
    auto* self = static_cast<WaylandClipboard*>(data);
    std::lock_guard lock(self->mutex_);
    // The connection itself still works, but no more selections will come, so reads and writes are
    // refused from now on.
    self->broken_ = "the Wayland desktop withdrew clipboard access";
    self->changed_.notify_all();
  }

  static void on_primary_selection(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {}

  static void on_send(void* data, zwlr_data_control_source_v1* source, const char* type, int32_t fd) {
    auto* self = static_cast<WaylandClipboard*>(data);
    std::shared_ptr<const std::string> text;
    {
      std::lock_guard lock(self->mutex_);
      // The source is compared so that a request meant for another source does not get the present
      // data. If a type occurs twice, its first form is served.
      if (source == self->source_ && self->source_forms_) {
        for (const Form& form : *self->source_forms_) {
          if (form.type == type) {
            text = form.data;
            break;
          }
        }
      }
    }
    // Closing the descriptor without writing gives the reader an empty result instead of leaving
    // it waiting.
    if (!text) {
      ::close(fd);
      return;
    }
    write_detached(fd, std::move(text));
  }

  static void on_cancelled(void* data, zwlr_data_control_source_v1* source) {
    auto* self = static_cast<WaylandClipboard*>(data);
    std::lock_guard lock(self->mutex_);
    // A source that was already replaced has been dealt with in replace_source. For the current
    // one, clearing source_ keeps replace_source and the destructor from destroying it a second
    // time.
    if (source != self->source_) return;
    zwlr_data_control_source_v1_destroy(source);
    self->source_ = nullptr;
    self->source_forms_.reset();
  }

  // libwayland keeps pointers to these tables, so they are static and outlive every proxy. Their
  // entries are matched to the events by position.
  static constexpr wl_registry_listener kRegistryListener{on_global, on_global_remove};
  static constexpr zwlr_data_control_device_v1_listener kDeviceListener{on_data_offer, on_selection,
                                                                        on_finished, on_primary_selection};
  static constexpr zwlr_data_control_offer_v1_listener kOfferListener{on_offer_type};
  static constexpr zwlr_data_control_source_v1_listener kSourceListener{on_send, on_cancelled};

  ClipboardOptions options_;
  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  zwlr_data_control_manager_v1* manager_ = nullptr;
  zwlr_data_control_device_v1* device_ = nullptr;
  // An eventfd written once, by the destructor, to end run.
  int wake_fd_ = -1;

  std::mutex mutex_;
  std::condition_variable changed_;
  // Why the clipboard no longer works. Once set it is never cleared, and reads, sets and clears
  // check it first.
  std::optional<std::string> broken_;
  // The compositor's current selection, with its types as user data.
  zwlr_data_control_offer_v1* offer_ = nullptr;
  // Atomic so that owners can read it without the lock; it is raised with the lock held for the
  // sake of announce.
  std::atomic<uint64_t> selections_{0};
  // Our own source while it is (or is about to be) the selection.
  zwlr_data_control_source_v1* source_ = nullptr;
  std::shared_ptr<const Forms> source_forms_;

  std::thread thread_;
};

}  // namespace

std::expected<std::unique_ptr<Clipboard>, std::string> open_wayland_clipboard(
    const std::string& display, const ClipboardOptions& options) {
  auto clipboard = std::make_unique<WaylandClipboard>(options);
  // On failure the destructor releases whatever open had already set up.
  if (auto opened = clipboard->open(display); !opened) return std::unexpected(opened.error());
  return clipboard;
}

}  // namespace tavrin_core::platform
