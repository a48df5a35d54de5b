// X11 clipboard: an unmapped window of our own owns CLIPBOARD and answers
// other clients' conversions; reads convert the selection into a property of
// that window. Every X request runs on the thread "tavrin-clipboard"; callers
// hand it jobs and wait for their results.

#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "core/platform/clipboard.h"
#include "core/platform/x11.h"
#include "core/support/log.h"
#include "core/support/thread.h"
#include "core/support/unicode.h"

namespace tavrin_core::platform {

namespace {

using x11::checked;
using x11::intern;
using x11::Owned;
using Clock = std::chrono::steady_clock;
using ReadResult = std::expected<std::optional<std::string>, std::string>;
using WriteResult = std::expected<void, std::string>;

// Texts above this size go out in INCR chunks of this size.
constexpr size_t kIncrChunk = 64 * 1024;
// An INCR transfer whose reader stops taking chunks is dropped after this.
constexpr std::chrono::seconds kTransferLimit{5};

spdlog::logger& log() { return support::log::logger("tavrin_core::platform::clipboard"); }

struct Atoms {
  xcb_atom_t clipboard, targets, timestamp, utf8_string, text, text_plain, incr, integer, transfer,
      time_probe;
};

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char byte : bytes) {
    if (byte < 0x80) {
      out.push_back(static_cast<char>(byte));
    } else {
      out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return out;
}

// Characters outside Latin-1 become '?'.
std::string utf8_to_latin1(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (length == 2 && i + 1 < text.size()) {
      const uint32_t code = ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
      out.push_back(code <= 0xFF ? static_cast<char>(code) : '?');
    } else {
      out.push_back(length == 1 ? static_cast<char>(lead) : '?');
    }
    i += length;
  }
  return out;
}

class X11Clipboard final : public Clipboard {
 public:
  X11Clipboard(x11::ConnectionPtr connection, xcb_window_t window, Atoms atoms, int wake_fd,
               ClipboardOptions options)
      : connection_(std::move(connection)),
        window_(window),
        atoms_(atoms),
        wake_fd_(wake_fd),
        options_(options) {
    thread_ = support::spawn_named("tavrin-clipboard", [this] { run(); });
  }

  ~X11Clipboard() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake();
    if (thread_.joinable()) thread_.join();
    ::close(wake_fd_);
  }

  ReadResult text() override {
    // One read at a time: the conversion property is shared.
    std::lock_guard read_lock(read_mutex_);
    auto promise = std::make_shared<std::promise<ReadResult>>();
    auto future = promise->get_future();
    if (auto posted = post([this, promise] { start_read(promise); }); !posted)
      return std::unexpected(posted.error());
    return future.get();
  }

  WriteResult set_text(std::string text) override { return change_owner(std::move(text)); }

  WriteResult clear() override { return change_owner(std::nullopt); }

 private:
  struct Read {
    std::shared_ptr<std::promise<ReadResult>> done;
    xcb_atom_t target = XCB_ATOM_NONE;
    bool incremental = false;
    std::string data;
    Clock::time_point deadline;
  };

  struct OwnerChange {
    std::optional<std::string> text;
    std::shared_ptr<std::promise<WriteResult>> done;
  };

  struct Transfer {
    xcb_window_t requestor;
    xcb_atom_t property;
    xcb_atom_t type;
    std::shared_ptr<const std::string> data;
    size_t offset = 0;
    Clock::time_point deadline;
  };

  xcb_connection_t* connection() const { return connection_.get(); }

  void wake() const {
    const uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_fd_, &one, sizeof one);
  }

  WriteResult post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      if (broken_) return std::unexpected(*broken_);
      jobs_.push_back(std::move(job));
    }
    wake();
    return {};
  }

  WriteResult change_owner(std::optional<std::string> text) {
    auto promise = std::make_shared<std::promise<WriteResult>>();
    auto future = promise->get_future();
    if (auto posted = post([this, change = OwnerChange{std::move(text), promise}]() mutable {
          begin_owner_change(std::move(change));
        });
        !posted)
      return posted;
    return future.get();
  }

  // --- everything below runs on the clipboard thread ---

  void run() {
    while (true) {
      std::deque<std::function<void()>> jobs;
      bool stopping = false;
      {
        std::lock_guard lock(mutex_);
        jobs.swap(jobs_);
        stopping = stopping_;
      }
      if (stopping) break;
      for (auto& job : jobs) job();
      while (Owned<xcb_generic_event_t> event{xcb_poll_for_event(connection())}) handle(*event);
      if (auto failure = x11::connection_error(connection())) {
        fail_everything(*failure);
        return;
      }
      expire(Clock::now());
      xcb_flush(connection());

      std::array<pollfd, 2> fds{{{xcb_get_file_descriptor(connection()), POLLIN, 0}, {wake_fd_, POLLIN, 0}}};
      ::poll(fds.data(), fds.size(), poll_timeout());
      if (fds[1].revents & POLLIN) {
        uint64_t count = 0;
        [[maybe_unused]] auto got = ::read(wake_fd_, &count, sizeof count);
      }
    }
    fail_everything("the clipboard connection is closed");
  }

  int poll_timeout() const {
    std::optional<Clock::time_point> next;
    if (read_) next = read_->deadline;
    for (const Transfer& transfer : transfers_)
      next = next ? std::min(*next, transfer.deadline) : transfer.deadline;
    if (!next) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
    return static_cast<int>(std::clamp<int64_t>(left, 0, 60'000));
  }

  void expire(Clock::time_point now) {
    if (read_ && now >= read_->deadline) {
      finish_read(std::unexpected(
          fmt::format("the clipboard's owner did not answer within {} ms", options_.read_timeout.count())));
    }
    std::erase_if(transfers_, [&](const Transfer& transfer) {
      if (now < transfer.deadline) return false;
      log().warn("dropping a clipboard transfer the reader stopped taking");
      stop_watching(transfer.requestor);
      return true;
    });
  }

  void fail_everything(const std::string& failure) {
    std::deque<std::function<void()>> jobs;
    {
      std::lock_guard lock(mutex_);
      broken_ = failure;
      jobs.swap(jobs_);
    }
    if (read_) finish_read(std::unexpected(failure));
    if (change_) {
      change_->done->set_value(std::unexpected(failure));
      change_.reset();
    }
    // Jobs posted before the break still hold promises; run them so their
    // callers get the failure instead of waiting for ever.
    for (auto& job : jobs) job();
  }

  bool usable(const std::shared_ptr<std::promise<ReadResult>>& done) {
    std::lock_guard lock(mutex_);
    if (!broken_) return true;
    done->set_value(std::unexpected(*broken_));
    return false;
  }

  void start_read(std::shared_ptr<std::promise<ReadResult>> done) {
    if (!usable(done)) return;
    // The owner's list of targets says whether it holds text at all: some
    // owners hand out their only data (an image) for any target asked.
    read_ = Read{std::move(done), atoms_.targets, false, {}, Clock::now() + options_.read_timeout};
    convert(atoms_.targets);
  }

  void convert(xcb_atom_t target) {
    read_->target = target;
    xcb_delete_property(connection(), window_, atoms_.transfer);
    xcb_convert_selection(connection(), window_, atoms_.clipboard, target, atoms_.transfer, XCB_CURRENT_TIME);
  }

  void finish_read(ReadResult result) {
    read_->done->set_value(std::move(result));
    read_.reset();
  }

  void finish_read_with_data() {
    std::string bytes = std::move(read_->data);
    finish_read(read_->target == XCB_ATOM_STRING ? latin1_to_utf8(bytes)
                                                 : support::unicode::lossy_utf8(bytes));
  }

  // Reads and deletes the transfer property; nothing when it cannot be read.
  std::optional<std::pair<xcb_atom_t, std::string>> take_property() {
    xcb_generic_error_t* failure = nullptr;
    auto reply =
        checked(connection(),
                xcb_get_property_reply(connection(),
                                       xcb_get_property(connection(), 1, window_, atoms_.transfer,
                                                        XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4),
                                       &failure),
                &failure);
    if (!reply) {
      finish_read(std::unexpected(reply.error()));
      return std::nullopt;
    }
    const auto* value = static_cast<const char*>(xcb_get_property_value(reply->get()));
    const auto length = static_cast<size_t>(xcb_get_property_value_length(reply->get()));
    return std::pair{(*reply)->type, std::string(value, length)};
  }

  void on_selection_notify(const xcb_selection_notify_event_t& event) {
    if (!read_ || event.requestor != window_ || event.selection != atoms_.clipboard) return;
    if (event.property == XCB_ATOM_NONE) {
      // Refused (or no owner): try the text forms in turn, then give up.
      if (read_->target == atoms_.targets) return convert(atoms_.utf8_string);
      if (read_->target == atoms_.utf8_string) return convert(XCB_ATOM_STRING);
      return finish_read(std::optional<std::string>{});
    }
    auto property = take_property();
    if (!property) return;
    if (read_->target == atoms_.targets && property->first == XCB_ATOM_ATOM) {
      if (auto target = text_target(property->second)) return convert(*target);
      return finish_read(std::optional<std::string>{});
    }
    if (property->first == atoms_.incr) {
      read_->incremental = true;
      return;
    }
    read_->data = std::move(property->second);
    finish_read_with_data();
  }

  // The best text form in a TARGETS answer.
  std::optional<xcb_atom_t> text_target(const std::string& list) const {
    std::vector<xcb_atom_t> offered(list.size() / sizeof(xcb_atom_t));
    std::memcpy(offered.data(), list.data(), offered.size() * sizeof(xcb_atom_t));
    for (xcb_atom_t wanted : {atoms_.utf8_string, atoms_.text_plain, xcb_atom_t{XCB_ATOM_STRING}}) {
      if (std::find(offered.begin(), offered.end(), wanted) != offered.end()) return wanted;
    }
    return std::nullopt;
  }

  void on_incremental_chunk() {
    auto property = take_property();
    if (!property) return;
    if (property->second.empty()) return finish_read_with_data();
    read_->data += property->second;
  }

  void on_property_notify(const xcb_property_notify_event_t& event) {
    if (event.window == window_) {
      if (event.atom == atoms_.time_probe && change_) return complete_owner_change(event.time);
      if (event.atom == atoms_.transfer && event.state == XCB_PROPERTY_NEW_VALUE && read_ &&
          read_->incremental)
        return on_incremental_chunk();
      return;
    }
    if (event.state != XCB_PROPERTY_DELETE) return;
    auto it = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& transfer) {
      return transfer.requestor == event.window && transfer.property == event.atom;
    });
    if (it != transfers_.end() && !send_chunk(*it)) {
      stop_watching(it->requestor);
      transfers_.erase(it);
    }
  }

  // Sends the next chunk (an empty one ends the transfer); false once done.
  bool send_chunk(Transfer& transfer) {
    const size_t length = std::min(kIncrChunk, transfer.data->size() - transfer.offset);
    xcb_change_property(connection(), XCB_PROP_MODE_REPLACE, transfer.requestor, transfer.property,
                        transfer.type, 8, static_cast<uint32_t>(length),
                        transfer.data->data() + transfer.offset);
    transfer.offset += length;
    transfer.deadline = Clock::now() + kTransferLimit;
    return length != 0;
  }

  void stop_watching(xcb_window_t requestor) {
    const bool still_used = std::any_of(transfers_.begin(), transfers_.end(), [&](const Transfer& transfer) {
      return transfer.requestor == requestor && transfer.offset < transfer.data->size();
    });
    if (still_used) return;
    const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(connection(), requestor, XCB_CW_EVENT_MASK, &none);
  }

  // Taking or giving up the selection needs a server timestamp: a property
  // change on our own window brings one.
  void begin_owner_change(OwnerChange change) {
    {
      std::lock_guard lock(mutex_);
      if (broken_) {
        change.done->set_value(std::unexpected(*broken_));
        return;
      }
    }
    if (change_) change_->done->set_value(std::unexpected("a newer clipboard change replaced this one"));
    change_ = std::move(change);
    xcb_change_property(connection(), XCB_PROP_MODE_APPEND, window_, atoms_.time_probe, XCB_ATOM_INTEGER, 32,
                        0, nullptr);
  }

  void complete_owner_change(xcb_timestamp_t time) {
    OwnerChange change = std::move(*change_);
    change_.reset();
    const xcb_window_t owner = change.text ? window_ : xcb_window_t{XCB_NONE};
    xcb_set_selection_owner(connection(), owner, atoms_.clipboard, time);
    xcb_generic_error_t* failure = nullptr;
    auto reply = checked(connection(),
                         xcb_get_selection_owner_reply(
                             connection(), xcb_get_selection_owner(connection(), atoms_.clipboard), &failure),
                         &failure);
    if (!reply) return change.done->set_value(std::unexpected(reply.error()));
    if ((*reply)->owner != owner)
      return change.done->set_value(
          std::unexpected("another application took the clipboard at the same moment"));
    owned_.reset();
    if (change.text) owned_ = std::make_shared<const std::string>(std::move(*change.text));
    owned_since_ = time;
    change.done->set_value({});
  }

  void on_selection_request(const xcb_selection_request_event_t& request) {
    xcb_selection_notify_event_t reply{};
    reply.response_type = XCB_SELECTION_NOTIFY;
    reply.time = request.time;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    // Old clients name no property: the target is the property then.
    const xcb_atom_t property = request.property == XCB_ATOM_NONE ? request.target : request.property;
    reply.property = answer(request, property) ? property : xcb_atom_t{XCB_ATOM_NONE};
    xcb_send_event(connection(), 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&reply));
  }

  bool answer(const xcb_selection_request_event_t& request, xcb_atom_t property) {
    if (!owned_ || request.selection != atoms_.clipboard) return false;
    if (request.time != XCB_CURRENT_TIME && request.time < owned_since_) return false;
    const xcb_atom_t target = request.target;
    if (target == atoms_.targets) {
      const std::array<xcb_atom_t, 6> targets = {atoms_.targets,  atoms_.timestamp, atoms_.utf8_string,
                                                 XCB_ATOM_STRING, atoms_.text,      atoms_.text_plain};
      xcb_change_property(connection(), XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32,
                          targets.size(), targets.data());
      return true;
    }
    if (target == atoms_.timestamp) {
      xcb_change_property(connection(), XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_INTEGER,
                          32, 1, &owned_since_);
      return true;
    }
    std::shared_ptr<const std::string> data;
    xcb_atom_t type = target;
    if (target == atoms_.utf8_string || target == atoms_.text_plain) {
      data = owned_;
    } else if (target == atoms_.text) {
      data = owned_;
      type = atoms_.utf8_string;
    } else if (target == XCB_ATOM_STRING) {
      data = std::make_shared<const std::string>(utf8_to_latin1(*owned_));
    } else {
      return false;
    }
    if (data->size() <= kIncrChunk) {
      xcb_change_property(connection(), XCB_PROP_MODE_REPLACE, request.requestor, property, type, 8,
                          static_cast<uint32_t>(data->size()), data->data());
      return true;
    }
    const uint32_t watch = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection(), request.requestor, XCB_CW_EVENT_MASK, &watch);
    const auto size = static_cast<uint32_t>(std::min<size_t>(data->size(), UINT32_MAX));
    xcb_change_property(connection(), XCB_PROP_MODE_REPLACE, request.requestor, property, atoms_.incr, 32, 1,
                        &size);
    std::erase_if(transfers_, [&](const Transfer& transfer) {
      return transfer.requestor == request.requestor && transfer.property == property;
    });
    transfers_.push_back(
        Transfer{request.requestor, property, type, std::move(data), 0, Clock::now() + kTransferLimit});
    return true;
  }

  void handle(const xcb_generic_event_t& event) {
    switch (event.response_type & 0x7F) {
      case XCB_SELECTION_REQUEST:
        return on_selection_request(reinterpret_cast<const xcb_selection_request_event_t&>(event));
      case XCB_SELECTION_NOTIFY:
        return on_selection_notify(reinterpret_cast<const xcb_selection_notify_event_t&>(event));
      case XCB_SELECTION_CLEAR: {
        const auto& clear = reinterpret_cast<const xcb_selection_clear_event_t&>(event);
        if (clear.selection == atoms_.clipboard && clear.time >= owned_since_) owned_.reset();
        return;
      }
      case XCB_PROPERTY_NOTIFY:
        return on_property_notify(reinterpret_cast<const xcb_property_notify_event_t&>(event));
      case 0: {
        const auto& failure = reinterpret_cast<const xcb_generic_error_t&>(event);
        // A requestor that vanished mid-answer; nothing to do for it.
        if (failure.error_code != XCB_WINDOW) log().warn("clipboard: {}", x11::error(failure));
        return;
      }
      default: return;
    }
  }

  x11::ConnectionPtr connection_;
  xcb_window_t window_;
  Atoms atoms_;
  int wake_fd_;
  ClipboardOptions options_;

  std::mutex read_mutex_;
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::optional<std::string> broken_;

  // Clipboard thread only.
  std::optional<Read> read_;
  std::optional<OwnerChange> change_;
  std::shared_ptr<const std::string> owned_;
  xcb_timestamp_t owned_since_ = 0;
  std::vector<Transfer> transfers_;

  std::thread thread_;
};

}  // namespace

std::expected<std::unique_ptr<Clipboard>, std::string> open_x11_clipboard(const std::string& display,
                                                                          const ClipboardOptions& options) {
  if (display.empty()) {
    const char* from_env = std::getenv("DISPLAY");
    if (from_env == nullptr || *from_env == '\0')
      return std::unexpected("DISPLAY is not set, so there is no X display");
  }
  int screen_number = 0;
  x11::ConnectionPtr connection(xcb_connect(display.empty() ? nullptr : display.c_str(), &screen_number));
  if (auto failure = x11::connection_error(connection.get())) return std::unexpected(*failure);
  xcb_connection_t* c = connection.get();
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) return std::unexpected("the X display has no such screen");

  const xcb_window_t window = xcb_generate_id(c);
  const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_generic_error_t* failure =
      xcb_request_check(c, xcb_create_window_checked(c, XCB_COPY_FROM_PARENT, window, screens.data->root, 0,
                                                     0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                                                     XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events));
  if (failure != nullptr) {
    Owned<xcb_generic_error_t> owned(failure);
    return std::unexpected(x11::error(*failure));
  }
  const Atoms atoms{intern(c, "CLIPBOARD"),
                    intern(c, "TARGETS"),
                    intern(c, "TIMESTAMP"),
                    intern(c, "UTF8_STRING"),
                    intern(c, "TEXT"),
                    intern(c, "text/plain;charset=utf-8"),
                    intern(c, "INCR"),
                    XCB_ATOM_INTEGER,
                    intern(c, "TAVRIN_CLIPBOARD"),
                    intern(c, "TAVRIN_CLIPBOARD_TIME")};
  if (auto broken = x11::connection_error(c)) return std::unexpected(*broken);
  for (xcb_atom_t atom : {atoms.clipboard, atoms.targets, atoms.timestamp, atoms.utf8_string, atoms.text,
                          atoms.text_plain, atoms.incr, atoms.transfer, atoms.time_probe}) {
    if (atom == XCB_ATOM_NONE) return std::unexpected("the X server did not create the clipboard's atoms");
  }
  const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) return std::unexpected(fmt::format("eventfd: {}", std::strerror(errno)));
  return std::make_unique<X11Clipboard>(std::move(connection), window, atoms, wake_fd, options);
}

}  // namespace tavrin_core::platform
