// X11 clipboard: an unmapped window of our own owns CLIPBOARD and answers
// other clients' conversions; reads convert the selection into a property of
// that window. Every X request runs on the thread "tavrin-clipboard"; callers
// hand it jobs and wait for their results. At exit what we own can be handed
// to a clipboard manager (CLIPBOARD_MANAGER, SAVE_TARGETS).

#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_map>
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
using ContentsResult = std::expected<ClipboardContents, std::string>;
using WriteResult = std::expected<void, std::string>;

// Texts above this size go out in INCR chunks of this size.
constexpr size_t kIncrChunk = 64 * 1024;
// An INCR transfer whose reader stops taking chunks is dropped after this.
constexpr std::chrono::seconds kTransferLimit{5};

spdlog::logger& log() { return support::log::logger("tavrin_core::platform::clipboard"); }

// Filled by position in open_x11_clipboard, and the fields share one type, so the compiler would
// not notice two swapped entries: a field added or moved here has to move there too.
struct Atoms {
  xcb_atom_t clipboard, targets, timestamp, utf8_string, text, text_plain, incr, integer, transfer,
      time_probe, multiple, atom_pair, manager, save_targets, hand_over, delete_, insert_selection,
      insert_property;
};

// One form we serve while we own the clipboard.
struct Served {
  // What a reader asks for. Readers are matched on this atom alone, and the first form with it
  // wins.
  xcb_atom_t target;
  // The type written on the answer, which can differ from the target: set_text answers TEXT with
  // the type UTF8_STRING, so the reader learns the encoding it got.
  xcb_atom_t type;
  // Bits in one unit of the data: 8, 16 or 32.
  uint8_t format;
  // Shared, so an INCR transfer under way keeps its bytes when the clipboard changes owner or
  // content.
  std::shared_ptr<const std::string> data;
};

// Bytes in one unit of a property format. X counts property lengths in units, not bytes: 100 bytes
// of format 32 are sent as 100 / 4 = 25 units.
size_t unit_size(uint8_t format) { return format == 32 ? 4 : format == 16 ? 2 : 1; }

// A Latin-1 byte is its own code point, so bytes from 0x80 up become exactly two UTF-8 bytes. 0xE9
// gives 0xC0 | 0x03 = 0xC3, then 0x80 | 0x29 = 0xA9.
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
    // The lead byte alone gives the length of the sequence; three- and four-byte sequences lie
    // beyond Latin-1 and become a single '?' each.
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The bound keeps a two-byte sequence cut off at the end of the text from reading past it; it
    // becomes '?' as well.
    if (length == 2 && i + 1 < text.size()) {
      // C3 A9 gives (0x03 << 6) | 0x29 = 0xE9, which fits one byte. C4 80 gives 0x100, the first
      // code that does not fit.
      const uint32_t code = ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
      out.push_back(code <= 0xFF ? static_cast<char>(code) : '?');
    } else {
      out.push_back(length == 1 ? static_cast<char>(lead) : '?');
    }
    // This may step past the end when the last sequence is cut short; the loop condition then ends
    // the walk.
    i += length;
  }
  return out;
}

// The public calls that touch the clipboard post a job holding a promise and block on its future,
// so calling one from the clipboard thread itself would wait for ever. Because that thread alone
// runs the jobs and handles events, the state from transfer_ down to names_ needs no lock; mutex_
// guards just what crosses threads.
class X11Clipboard final : public Clipboard {
 public:
  X11Clipboard(x11::ConnectionPtr connection, xcb_window_t window, Atoms atoms, int wake_fd,
               ClipboardOptions options, uint8_t owner_event)
      : connection_(std::move(connection)),
        window_(window),
        atoms_(atoms),
        wake_fd_(wake_fd),
        options_(options),
        owner_event_(owner_event) {
    // Started in the body, once every other member is built, since run() uses them at once.
    thread_ = support::spawn_named("tavrin-clipboard", [this] { run(); });
  }

  // The order matters: the flag is set, the sleeping poll is woken to see it, the thread is
  // joined, and only then is the descriptor closed, because the loop polls and reads it until it
  // ends.
  ~X11Clipboard() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake();
    if (thread_.joinable()) thread_.join();
    ::close(wake_fd_);
  }

  // Gives UTF-8 text, or an empty optional when the clipboard offers no text form. Text over the
  // configured cap is an error here, unlike in contents(), which reports it through too_large.
  ReadResult text() override {
    auto read = read_clipboard(false, options_.max_bytes);
    if (!read) return std::unexpected(read.error());
    if (read->too_large)
      return std::unexpected(fmt::format("the clipboard's text is larger than {} bytes", options_.max_bytes));
    // No item means no text form was to be had; an item with empty data is a text of length zero
    // and is returned as such.
    if (read->items.empty()) return std::optional<std::string>{};
    const ClipboardItem& item = read->items.front();
    // The item's type is the name of the target that was asked for. STRING is Latin-1 by
    // convention, so it is converted; other text forms are taken as UTF-8 and repaired where they
    // are not valid.
    return item.type == "STRING" ? latin1_to_utf8(item.data) : support::unicode::lossy_utf8(item.data);
  }

  ContentsResult contents(size_t max_bytes) override { return read_clipboard(true, max_bytes); }

  // Offers one text under four targets backed by two buffers. Their order is the order in which
  // TARGETS lists them.
  WriteResult set_text(std::string text) override {
    auto utf8 = std::make_shared<const std::string>(std::move(text));
    // Converted on the caller's thread, so a long text does not hold up answers to other clients.
    auto latin1 = std::make_shared<const std::string>(utf8_to_latin1(*utf8));
    return change_owner(std::vector<Served>{{atoms_.utf8_string, atoms_.utf8_string, 8, utf8},
                                            {atoms_.text_plain, atoms_.text_plain, 8, utf8},
                                            {atoms_.text, atoms_.utf8_string, 8, utf8},
                                            {XCB_ATOM_STRING, XCB_ATOM_STRING, 8, latin1}});
  }

  // Blocks until the server has confirmed the change or it has failed. The items keep their order,
  // which becomes the order of the TARGETS answer.
  WriteResult set_contents(std::vector<ClipboardItem> items) override {
    // Atoms are made on the clipboard thread, with the rest of the change.
    auto promise = std::make_shared<std::promise<WriteResult>>();
    auto future = promise->get_future();
    if (auto posted = post([this, promise, items = std::move(items)]() mutable {
          std::vector<Served> served;
          for (ClipboardItem& item : items) {
            const xcb_atom_t target = intern(connection(), item.type);
            const xcb_atom_t type =
                item.property_type.empty() ? target : intern(connection(), item.property_type);
            // An item whose names cannot be made into atoms is left out and the rest are still
            // offered. If none remains, the clipboard is still taken, with an empty list of forms.
            if (target == XCB_ATOM_NONE || type == XCB_ATOM_NONE) continue;
            // Remembering the names now spares atom_name() a round trip when our own content is
            // read back.
            names_.emplace(target, item.type);
            if (!item.property_type.empty()) names_.emplace(type, item.property_type);
            // Anything other than 16 or 32 is served as plain bytes, so unit_size() and the server
            // see a valid format.
            const uint8_t format = item.format == 16 || item.format == 32 ? item.format : 8;
            served.push_back(
                {target, type, format, std::make_shared<const std::string>(std::move(item.data))});
          }
          begin_owner_change(OwnerChange{std::move(served), promise});
        });
        !posted)
      return posted;
    return future.get();
  }

  // No list at all gives the selection up. An empty list would be different: it would own the
  // clipboard and offer no form.
  WriteResult clear() override { return change_owner(std::nullopt); }

  // Returns once the manager has accepted or refused, the limit has run out, or there is nothing
  // to hand over. The caller is not told which; the log says so where a manager was asked.
  void hand_over() override {
    auto promise = std::make_shared<std::promise<void>>();
    auto future = promise->get_future();
    if (!post([this, promise] { begin_hand_over(promise); })) return;
    future.wait();
  }

  // Callable from any thread without a job, as the counter is atomic. The empty result separates
  // "changes cannot be counted" from a count of zero.
  std::optional<uint64_t> owners() const override {
    if (owner_event_ == 0) return std::nullopt;
    return owners_.load();
  }

 private:
  // State of the one read under way. convert() starts each form, events fill it in, and
  // finish_read() ends it.
  struct Read {
    std::shared_ptr<std::promise<ContentsResult>> done;
    // Every form, or the first text form that answers.
    bool all = false;
    // Cap on the bytes of all forms together, not on each one.
    size_t max_bytes = 0;
    // Targets still to be asked for, in order; the one in flight is already taken out.
    std::deque<xcb_atom_t> pending;
    // Stays true for a text read and for the fallback without a TARGETS list, so the first form
    // that answers ends the read. on_targets() clears it when every form is wanted.
    bool first_only = true;
    // The target in flight; notifications for another one are ignored.
    xcb_atom_t target = XCB_ATOM_NONE;
    // Set once the owner has answered with INCR. Until then, changes of the transfer property are
    // not taken as chunks.
    bool incremental = false;
    // Bytes of the form in progress. They are not in total until take_form() adds them, so cap
    // checks during a form use the sum of both.
    std::string data;
    xcb_atom_t type = XCB_ATOM_NONE;
    uint8_t format = 8;
    struct Taken {
      xcb_atom_t target;
      xcb_atom_t type;
      uint8_t format;
      std::string data;
    };
    std::vector<Taken> items;
    size_t total = 0;
    // Restarted by each conversion and each chunk, so it measures silence.
    Clock::time_point chunk_deadline;
    // Set once at the start, so an owner that keeps trickling data cannot hold the read open for
    // ever.
    Clock::time_point deadline;
  };

  // A change of owner waiting for a usable server time. Without forms it gives the clipboard up.
  struct OwnerChange {
    std::optional<std::vector<Served>> forms;
    std::shared_ptr<std::promise<WriteResult>> done;
  };

  // One INCR answer under way, identified by requestor and property together: a client can fetch
  // several forms at once through different properties of one window.
  struct Transfer {
    xcb_window_t requestor;
    xcb_atom_t property;
    xcb_atom_t type;
    uint8_t format;
    std::shared_ptr<const std::string> data;
    // Bytes sent so far. Once it equals the size, the empty closing chunk is still owed.
    size_t offset = 0;
    Clock::time_point deadline;
  };

  struct HandOver {
    std::shared_ptr<std::promise<void>> done;
    Clock::time_point deadline;
  };

  xcb_connection_t* connection() const { return connection_.get(); }

  // Adds one to the eventfd's counter, which makes poll() return. Several wakes before the next
  // read merge into one. The result can be ignored: the write fails only when the counter is full,
  // and then the descriptor is readable anyway.
  void wake() const {
    const uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_fd_, &one, sizeof one);
  }

  // Queues a job for the clipboard thread, or returns the failure once the connection is broken,
  // so no caller waits on a queue nobody empties. std::function needs copyable closures, which is
  // why callers hold their promise in a shared_ptr.
  WriteResult post(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      if (broken_) return std::unexpected(*broken_);
      jobs_.push_back(std::move(job));
    }
    wake();
    return {};
  }

  ContentsResult read_clipboard(bool all, size_t max_bytes) {
    // One read at a time: the conversion property is shared.
    std::lock_guard read_lock(read_mutex_);
    // The lock stays held until future.get() returns, so start_read() finds no other read in
    // progress and can overwrite read_.
    auto promise = std::make_shared<std::promise<ContentsResult>>();
    auto future = promise->get_future();
    if (auto posted = post([this, promise, all, max_bytes] { start_read(promise, all, max_bytes); }); !posted)
      return std::unexpected(posted.error());
    return future.get();
  }

  // Takes no lock of its own: two threads may change the clipboard at once, and a change still
  // waiting for its time is failed by the newer one in begin_owner_change().
  WriteResult change_owner(std::optional<std::vector<Served>> forms) {
    auto promise = std::make_shared<std::promise<WriteResult>>();
    auto future = promise->get_future();
    if (auto posted = post([this, change = OwnerChange{std::move(forms), promise}]() mutable {
          begin_owner_change(std::move(change));
        });
        !posted)
      return posted;
    return future.get();
  }

  // --- everything below runs on the clipboard thread ---

  void run() {
    // Each round runs the posted jobs, handles queued events, ends what has run out of time, sends
    // the buffered requests and sleeps until an event, a wake or the nearest deadline.
    while (true) {
      std::deque<std::function<void()>> jobs;
      bool stopping = false;
      {
        std::lock_guard lock(mutex_);
        // Swapped out so that jobs run without the lock: several take mutex_ themselves and would
        // deadlock on it.
        jobs.swap(jobs_);
        stopping = stopping_;
      }
      if (stopping) break;
      for (auto& job : jobs) job();
      while (Owned<xcb_generic_event_t> event{xcb_poll_for_event(connection())}) handle(*event);
      // Checked after the queue is drained because xcb_poll_for_event returns null both for an
      // empty queue and for a broken connection.
      if (auto failure = x11::connection_error(connection())) {
        fail_everything(*failure);
        return;
      }
      expire(Clock::now());
      // xcb buffers requests. Without this flush, a conversion or an answer could stay unsent
      // while the thread sleeps waiting for its effect.
      xcb_flush(connection());

      std::array<pollfd, 2> fds{{{xcb_get_file_descriptor(connection()), POLLIN, 0}, {wake_fd_, POLLIN, 0}}};
      ::poll(fds.data(), fds.size(), poll_timeout());
      if (fds[1].revents & POLLIN) {
        // Reading resets the counter to zero; otherwise poll() would return at once on every later
        // round.
        uint64_t count = 0;
        [[maybe_unused]] auto got = ::read(wake_fd_, &count, sizeof count);
      }
    }
    // Reached when the destructor stops the loop: a read, change or hand-over still waiting gets
    // this failure instead of no answer.
    fail_everything("the clipboard connection is closed");
  }

  // Milliseconds until the nearest deadline of the read, the hand-over or a transfer; -1, which is
  // to wait without limit, when none is running.
  int poll_timeout() const {
    std::optional<Clock::time_point> next;
    auto consider = [&](Clock::time_point at) { next = next ? std::min(*next, at) : at; };
    if (read_) consider(std::min(read_->chunk_deadline, read_->deadline));
    if (hand_over_) consider(hand_over_->deadline);
    for (const Transfer& transfer : transfers_) consider(transfer.deadline);
    if (!next) return -1;
    // Rounded up so the thread does not wake just before the deadline and spin: 0.4 ms left
    // becomes 1 ms, where rounding down would give 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
    // A deadline already past gives 0. The upper bound keeps the value within int; waking after a
    // minute with nothing due just computes the wait again.
    return static_cast<int>(std::clamp<int64_t>(left, 0, 60'000));
  }

  void expire(Clock::time_point now) {
    // The overall limit is tested first, so when both have passed the error names that one.
    if (read_ && now >= read_->deadline) {
      finish_read(std::unexpected(
          fmt::format("the clipboard's owner did not finish within {} ms", options_.read_limit.count())));
    } else if (read_ && now >= read_->chunk_deadline) {
      finish_read(std::unexpected(
          fmt::format("the clipboard's owner did not answer within {} ms", options_.read_timeout.count())));
    }
    if (hand_over_ && now >= hand_over_->deadline) {
      log().warn("the clipboard manager did not take the clipboard within {} ms",
                 options_.hand_over_limit.count());
      finish_hand_over();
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
      // Marking the break and taking the queue under one lock leaves no gap: a job is either in
      // this queue and run below, or its post() sees broken_ and is refused.
      std::lock_guard lock(mutex_);
      broken_ = failure;
      jobs.swap(jobs_);
    }
    if (read_) finish_read(std::unexpected(failure));
    if (change_) {
      change_->done->set_value(std::unexpected(failure));
      change_.reset();
    }
    if (hand_over_) finish_hand_over();
    // Jobs posted before the break still hold promises; run them so their
    // callers get the failure instead of waiting for ever.
    for (auto& job : jobs) job();
  }

  // False when the connection is broken, in which case the promise has already been given the
  // failure and the caller just returns.
  bool usable(const std::shared_ptr<std::promise<ContentsResult>>& done) {
    std::lock_guard lock(mutex_);
    if (!broken_) return true;
    done->set_value(std::unexpected(*broken_));
    return false;
  }

  void start_read(std::shared_ptr<std::promise<ContentsResult>> done, bool all, size_t max_bytes) {
    if (!usable(done)) return;
    // Our own content is answered here directly; the request below is for content owned by someone
    // else.
    if (auto own = own_contents(all, max_bytes)) return done->set_value(std::move(*own));
    // The owner's list of targets says what it holds: some owners hand out
    // their only data (an image) for any target asked.
    const auto now = Clock::now();
    // A fresh Read, so no data, total or pending target of an earlier read carries over.
    read_.emplace();
    read_->done = std::move(done);
    read_->all = all;
    read_->max_bytes = max_bytes;
    read_->chunk_deadline = now + options_.read_timeout;
    read_->deadline = now + options_.read_limit;
    // Only the first step: the answer arrives in on_selection_notify(), which chooses what to ask
    // next.
    convert(atoms_.targets);
  }

  // Whether the server names our window the clipboard's owner now: a
  // selection clear may still be on its way.
  bool owns_clipboard() {
    xcb_generic_error_t* failure = nullptr;
    auto reply = checked(connection(),
                         xcb_get_selection_owner_reply(
                             connection(), xcb_get_selection_owner(connection(), atoms_.clipboard), &failure),
                         &failure);
    // A failed query counts as not owning, which sends a read down the ordinary path through the
    // server.
    return reply && (*reply)->owner == window_;
  }

  // What we own, as a read through the server would get it from our own
  // answers (the same forms, order, types and cap), without the round trips
  // of asking ourselves; nothing when the clipboard is not ours.
  std::optional<ClipboardContents> own_contents(bool all, size_t max_bytes) {
    // The round trip comes last, after the two local checks. While a change waits for its time,
    // owned_ still holds the previous forms, so it is not used as a shortcut.
    if (!owned_ || change_ || !owns_clipboard()) return std::nullopt;
    std::vector<xcb_atom_t> offered;
    for (const Served& served : *owned_) offered.push_back(served.target);
    std::vector<xcb_atom_t> wanted;
    if (!all) {
      // The same choice on_targets() makes for another client's list. Without a text form, wanted
      // stays empty and so does the result.
      if (auto target = text_target(offered)) wanted.push_back(*target);
    } else {
      for (xcb_atom_t target : offered)
        if (!is_meta_target(target) && std::ranges::find(wanted, target) == wanted.end())
          wanted.push_back(target);
    }
    ClipboardContents contents;
    size_t total = 0;
    for (xcb_atom_t target : wanted) {
      // The search cannot fail, since each wanted target was taken from this list.
      const Served& form = *std::ranges::find(*owned_, target, &Served::target);
      // A property holds whole units of its format.
      const size_t unit = unit_size(form.format);
      // Rounds down to whole units: 10 bytes of format 32 give 10 / 4 * 4 = 8, matching the two
      // units answer_one() would send.
      std::string data = form.data->substr(0, form.data->size() / unit * unit);
      total += data.size();
      // Reaching the cap exactly is allowed. One byte more drops the forms already gathered, as
      // finish_too_large() does.
      if (total > max_bytes) return ClipboardContents{.items = {}, .too_large = true};
      contents.items.push_back(ClipboardItem{.type = atom_name(target),
                                             .data = std::move(data),
                                             .property_type = atom_name(form.type),
                                             .format = form.format});
    }
    return contents;
  }

  // Asks the owner for one form and resets the per-form state. What earlier forms added to total
  // and items stays.
  void convert(xcb_atom_t target) {
    read_->target = target;
    read_->incremental = false;
    read_->data.clear();
    read_->chunk_deadline = Clock::now() + options_.read_timeout;
    // Clears the property first, so what is read from it after the notification is this answer and
    // not a leftover.
    xcb_delete_property(connection(), window_, transfer_);
    xcb_convert_selection(connection(), window_, atoms_.clipboard, target, transfer_, XCB_CURRENT_TIME);
  }

  // Asks for the next form, or ends the read when none is left.
  void next_form() {
    // Ending with no items is a success with empty contents, not an error: that is how an empty
    // clipboard is reported.
    if (read_->pending.empty()) return finish_read_with_items();
    const xcb_atom_t target = read_->pending.front();
    read_->pending.pop_front();
    convert(target);
  }

  // Every read that was started ends here. read_ is gone afterwards, so callers return at once
  // without touching it.
  void finish_read(ContentsResult result) {
    // An owner left mid-answer may go on writing into the property (the
    // next chunk of an abandoned INCR transfer, a late reply): later reads
    // use a new one.
    if (!result || result->too_large) {
      const xcb_atom_t fresh = intern(connection(), fmt::format("TAVRIN_CLIPBOARD_{}", ++abandoned_));
      // When the new atom cannot be made, the old property stays in use. The first abandoned read
      // leads to TAVRIN_CLIPBOARD_1, the next to TAVRIN_CLIPBOARD_2.
      if (fresh != XCB_ATOM_NONE) transfer_ = fresh;
    }
    read_->done->set_value(std::move(result));
    read_.reset();
  }

  // A result with the flag set and no items, not an error; whether it counts as one is left to the
  // caller.
  void finish_too_large() { finish_read(ClipboardContents{.items = {}, .too_large = true}); }

  // Items keep the order in which they were asked for, and atoms become names only here, once the
  // data is complete.
  void finish_read_with_items() {
    ClipboardContents contents;
    for (Read::Taken& taken : read_->items) {
      contents.items.push_back(ClipboardItem{.type = atom_name(taken.target),
                                             .data = std::move(taken.data),
                                             .property_type = atom_name(taken.type),
                                             .format = taken.format});
    }
    finish_read(std::move(contents));
  }

  // Names are kept: an atom's name never changes while the server runs.
  std::string atom_name(xcb_atom_t atom) {
    if (auto known = names_.find(atom); known != names_.end()) return known->second;
    xcb_generic_error_t* failure = nullptr;
    auto reply = checked(
        connection(), xcb_get_atom_name_reply(connection(), xcb_get_atom_name(connection(), atom), &failure),
        &failure);
    // The empty name is not remembered, so the next call asks the server again.
    if (!reply) return {};
    // The name in the reply has no terminating NUL, so its length has to be given.
    std::string name(xcb_get_atom_name_name(reply->get()),
                     static_cast<size_t>(xcb_get_atom_name_name_length(reply->get())));
    names_.emplace(atom, name);
    return name;
  }

  // The form's data is complete: kept, then the next form, unless the cap
  // is passed.
  void take_form() {
    Read& read = *read_;
    read.total += read.data.size();
    if (read.total > read.max_bytes) return finish_too_large();
    // The data is moved out, and convert() clears the buffer before the next form is collected.
    read.items.push_back(Read::Taken{read.target, read.type, read.format, std::move(read.data)});
    if (read.first_only) return finish_read_with_items();
    next_form();
  }

  // One reading of the transfer property. When truncated is set, the server held more than was
  // asked for; it deletes a property only when it has been read to its end, so that one is still
  // there.
  struct Property {
    xcb_atom_t type;
    uint8_t format;
    std::string value;
    bool truncated;
  };

  // Reads and deletes the transfer property, at most what the cap leaves;
  // nothing when it cannot be read (the read is then over).
  std::optional<Property> take_property() {
    // What the cap still allows. The inner min keeps the unsigned subtraction from wrapping when
    // the bytes held already pass the cap.
    const size_t room = read_->max_bytes - std::min(read_->max_bytes, read_->total + read_->data.size());
    // Lengths are asked for in four-byte units, one more than fits, so an oversized value shows.
    // With 10 bytes of room, 10 / 4 + 1 = 3 units or 12 bytes are read: 11 bytes arrive whole and
    // fail the later sum, 13 bytes set truncated. The upper bound keeps the length in bytes within
    // 32 bits.
    const auto units = static_cast<uint32_t>(std::min<size_t>(room / 4 + 1, UINT32_MAX / 4));
    xcb_generic_error_t* failure = nullptr;
    // The argument 1 asks for deletion after reading. In an INCR transfer, that deletion is the
    // signal on which the owner writes the next chunk.
    auto reply = checked(connection(),
                         xcb_get_property_reply(connection(),
                                                xcb_get_property(connection(), 1, window_, transfer_,
                                                                 XCB_GET_PROPERTY_TYPE_ANY, 0, units),
                                                &failure),
                         &failure);
    if (!reply) {
      finish_read(std::unexpected(reply.error()));
      return std::nullopt;
    }
    const auto* value = static_cast<const char*>(xcb_get_property_value(reply->get()));
    const auto length = static_cast<size_t>(xcb_get_property_value_length(reply->get()));
    return Property{(*reply)->type, (*reply)->format, std::string(value, length), (*reply)->bytes_after > 0};
  }

  // Targets that describe the selection or act on it instead of holding data. Reading every form
  // must skip them: by convention, converting DELETE, INSERT_SELECTION or INSERT_PROPERTY has side
  // effects at the owner.
  bool is_meta_target(xcb_atom_t target) const {
    return target == atoms_.targets || target == atoms_.timestamp || target == atoms_.multiple ||
           target == atoms_.save_targets || target == atoms_.delete_ || target == atoms_.insert_selection ||
           target == atoms_.insert_property || target == XCB_ATOM_NONE;
  }

  void on_targets(const Property& property) {
    Read& read = *read_;
    // Division drops an incomplete atom at the end, and the copy below avoids reading atoms from a
    // buffer of bytes through a cast pointer.
    std::vector<xcb_atom_t> offered(property.value.size() / sizeof(xcb_atom_t));
    std::memcpy(offered.data(), property.value.data(), offered.size() * sizeof(xcb_atom_t));
    if (!read.all) {
      // A list without a text form leaves pending empty, so next_form() ends the read with no
      // items and nothing else is requested.
      if (auto target = text_target(offered)) read.pending = {*target};
      return next_form();
    }
    // From here on take_form() goes on to the next target instead of stopping at the first.
    read.first_only = false;
    for (xcb_atom_t target : offered) {
      if (is_meta_target(target)) continue;
      // A target listed twice is fetched once; a second copy would also count against the cap.
      if (std::find(read.pending.begin(), read.pending.end(), target) != read.pending.end()) continue;
      read.pending.push_back(target);
    }
    next_form();
  }

  // Handles two kinds of answer, told apart by the selection: the manager's reply to SAVE_TARGETS,
  // and the owner's reply to the conversion the current read waits for.
  void on_selection_notify(const xcb_selection_notify_event_t& event) {
    if (event.requestor != window_) return;
    if (event.selection == atoms_.manager) {
      if (!hand_over_ || event.target != atoms_.save_targets) return;
      if (event.property == XCB_ATOM_NONE) {
        log().warn("the clipboard manager refused to take the clipboard");
      } else {
        log().info("handed the clipboard to the clipboard manager");
      }
      return finish_hand_over();
    }
    // A late reply to a conversion given up earlier names another target, or arrives when no read
    // is running, and is dropped here.
    if (!read_ || event.selection != atoms_.clipboard || event.target != read_->target) return;
    if (event.property == XCB_ATOM_NONE) {
      // Refused (or no owner). Without a list of targets, try the text forms.
      if (read_->target == atoms_.targets) read_->pending = {atoms_.utf8_string, XCB_ATOM_STRING};
      // A refused form is skipped. With no owner at all, TARGETS is refused, then UTF8_STRING,
      // then STRING, and the read ends with empty contents.
      return next_form();
    }
    auto property = take_property();
    if (!property) return;
    if (property->truncated) return finish_too_large();
    if (read_->target == atoms_.targets) {
      if (property->type == XCB_ATOM_ATOM) return on_targets(*property);
      // An answer of another type is no list of atoms, so its bytes are thrown away and the two
      // common text forms are tried, as after a refusal.
      read_->pending = {atoms_.utf8_string, XCB_ATOM_STRING};
      return next_form();
    }
    if (property->type == atoms_.incr) {
      // The owner names a lower bound of the size: past the cap, nothing is
      // fetched.
      if (uint32_t at_least = 0; property->format == 32 && property->value.size() >= sizeof at_least) {
        std::memcpy(&at_least, property->value.data(), sizeof at_least);
        // The sum includes the forms already taken: with 600 bytes held and a cap of 1000, an
        // announced 401 ends the read here.
        if (read_->total + at_least > read_->max_bytes) return finish_too_large();
      }
      // Large data comes in chunks: the wait is for each next chunk.
      read_->incremental = true;
      // take_property() has already deleted the INCR announcement, which tells the owner to begin;
      // on_incremental_chunk() carries on from here.
      read_->chunk_deadline = Clock::now() + options_.read_timeout;
      return;
    }
    read_->type = property->type;
    read_->format = property->format;
    read_->data = std::move(property->value);
    take_form();
  }

  // The best text form in a TARGETS answer.
  std::optional<xcb_atom_t> text_target(const std::vector<xcb_atom_t>& offered) const {
    // The order here decides, not the owner's: a list of STRING then UTF8_STRING gives
    // UTF8_STRING. STRING comes last because it can hold Latin-1 only.
    for (xcb_atom_t wanted : {atoms_.utf8_string, atoms_.text_plain, xcb_atom_t{XCB_ATOM_STRING}}) {
      if (std::find(offered.begin(), offered.end(), wanted) != offered.end()) return wanted;
    }
    return std::nullopt;
  }

  // Runs for each new value of the transfer property during an INCR read. Taking the property
  // deletes it, and so asks for the next chunk.
  void on_incremental_chunk() {
    auto property = take_property();
    if (!property) return;
    // An empty value is the owner's end mark. It returns before type and format are set, so those
    // of the last real chunk are kept.
    if (property->value.empty() && !property->truncated) return take_form();
    read_->type = property->type;
    read_->format = property->format;
    read_->data += property->value;
    // Checked on every chunk, because the size the owner announced was only a lower bound.
    if (property->truncated || read_->total + read_->data.size() > read_->max_bytes)
      return finish_too_large();
    read_->chunk_deadline = Clock::now() + options_.read_timeout;
  }

  void on_property_notify(const xcb_property_notify_event_t& event) {
    if (event.window == window_) {
      // Kept for begin_owner_change(), which can then often do without a round trip for a
      // timestamp.
      server_time_ = event.time;
      // The probe's event has come back with a current server time; false says there is no fresher
      // one worth trying after it.
      if (event.atom == atoms_.time_probe && change_) return complete_owner_change(event.time, false);
      if (event.atom == transfer_ && event.state == XCB_PROPERTY_NEW_VALUE && read_ && read_->incremental)
        return on_incremental_chunk();
    }
    // A reader took a chunk; the reader can be our own read.
    if (event.state != XCB_PROPERTY_DELETE) return;
    // Our own property deletions arrive here too and usually match no transfer, which is simply
    // ignored.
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
    // 150000 bytes go out as 65536, 65536 and 18928, then an empty chunk. The chunk size is a
    // multiple of four, so it never splits a unit.
    const size_t length = std::min(kIncrChunk, transfer.data->size() - transfer.offset);
    xcb_change_property(connection(), XCB_PROP_MODE_REPLACE, transfer.requestor, transfer.property,
                        transfer.type, transfer.format,
                        static_cast<uint32_t>(length / unit_size(transfer.format)),
                        transfer.data->data() + transfer.offset);
    transfer.offset += length;
    transfer.deadline = Clock::now() + kTransferLimit;
    // The last chunk with data still returns true: the reader has to delete it before the empty
    // one may follow, and that one returns false.
    return length != 0;
  }

  void stop_watching(xcb_window_t requestor) {
    // Our own window must keep its event mask: timestamps and the chunks of our own reads depend
    // on its property events.
    if (requestor == window_) return;
    const bool still_used = std::any_of(transfers_.begin(), transfers_.end(), [&](const Transfer& transfer) {
      return transfer.requestor == requestor && transfer.offset < transfer.data->size();
    });
    if (still_used) return;
    const uint32_t none = XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(connection(), requestor, XCB_CW_EVENT_MASK, &none);
  }

  // Taking or giving up the selection needs a server timestamp: the last
  // event on our own window brought one, or a property change there brings
  // one. A change made with an older time than another client's is ignored
  // by the server, and then made again with a fresh one.
  void begin_owner_change(OwnerChange change) {
    {
      std::lock_guard lock(mutex_);
      if (broken_) {
        change.done->set_value(std::unexpected(*broken_));
        return;
      }
    }
    // Only one change can wait for a time. The earlier caller is released with an error, since its
    // content will not be set.
    if (change_) change_->done->set_value(std::unexpected("a newer clipboard change replaced this one"));
    change_ = std::move(change);
    // A remembered time may be too old to win; passing true lets complete_owner_change() fall back
    // to a probe.
    if (server_time_) return complete_owner_change(*server_time_, true);
    probe_time();
  }

  // Appending zero elements leaves the property's content alone but still makes the server send a
  // PropertyNotify, whose time field is the current server time.
  void probe_time() {
    xcb_change_property(connection(), XCB_PROP_MODE_APPEND, window_, atoms_.time_probe, XCB_ATOM_INTEGER, 32,
                        0, nullptr);
  }

  // Sets the owner and asks the server who it is. May run twice for one change: first with a
  // remembered time, then with the time a probe brought.
  void complete_owner_change(xcb_timestamp_t time, bool earlier_time) {
    const xcb_window_t owner = change_->forms ? window_ : xcb_window_t{XCB_NONE};
    // The server ignores a stale time without an error, so only asking for the owner afterwards
    // shows whether the request took effect.
    xcb_set_selection_owner(connection(), owner, atoms_.clipboard, time);
    xcb_generic_error_t* failure = nullptr;
    auto reply = checked(connection(),
                         xcb_get_selection_owner_reply(
                             connection(), xcb_get_selection_owner(connection(), atoms_.clipboard), &failure),
                         &failure);
    // change_ is left in place here, because the probe's event needs it to finish the change. That
    // second pass comes with false, so there is no third.
    if (reply && (*reply)->owner != owner && earlier_time) return probe_time();
    // Taken out before the events below are handled: on_property_notify() looks at change_ and
    // would otherwise complete the same change again.
    OwnerChange change = std::move(*change_);
    change_.reset();
    if (!reply) return change.done->set_value(std::unexpected(reply.error()));
    if ((*reply)->owner != owner)
      return change.done->set_value(
          std::unexpected("another application took the clipboard at the same moment"));
    owned_.reset();
    if (change.forms) owned_ = std::make_shared<const std::vector<Served>>(std::move(*change.forms));
    // Answered to TIMESTAMP requests, and used to tell requests and clears that belong to an
    // earlier owner.
    owned_since_ = time;
    // The server announced this change before its answer: it is counted
    // by the time the caller hears of it.
    while (Owned<xcb_generic_event_t> event{xcb_poll_for_event(connection())}) handle(*event);
    change.done->set_value({});
  }

  // Asks a running clipboard manager to copy what we own.
  void begin_hand_over(std::shared_ptr<std::promise<void>> done) {
    {
      std::lock_guard lock(mutex_);
      // The promise is fulfilled even on a broken connection, because hand_over() waits without a
      // limit of its own.
      if (broken_) return done->set_value();
    }
    if (hand_over_) finish_hand_over();
    // Stored before the early exits below, since finish_hand_over() works on hand_over_.
    hand_over_ = HandOver{std::move(done), Clock::now() + options_.hand_over_limit};
    if (!owned_) return finish_hand_over();
    xcb_generic_error_t* failure = nullptr;
    auto manager = checked(connection(),
                           xcb_get_selection_owner_reply(
                               connection(), xcb_get_selection_owner(connection(), atoms_.manager), &failure),
                           &failure);
    // Without a running manager nobody would answer, so the caller is released at once instead of
    // after the limit.
    if (!manager || (*manager)->owner == XCB_NONE) return finish_hand_over();
    // The forms to keep go in the request's property.
    std::vector<xcb_atom_t> targets;
    for (const Served& served : *owned_) targets.push_back(served.target);
    xcb_change_property(connection(), XCB_PROP_MODE_REPLACE, window_, atoms_.hand_over, XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(targets.size()), targets.data());
    // Returns without waiting: the manager now fetches the forms from us through ordinary
    // selection requests, which the loop must be free to answer. Its final reply arrives in
    // on_selection_notify(), or expire() gives up.
    xcb_convert_selection(connection(), window_, atoms_.manager, atoms_.save_targets, atoms_.hand_over,
                          XCB_CURRENT_TIME);
  }

  // Needs hand_over_ to be set. Success, refusal and timeout all end the same way for the caller.
  void finish_hand_over() {
    hand_over_->done->set_value();
    hand_over_.reset();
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
    // The data must be in the property before the notification goes out, because the requestor
    // reads it on arrival. A property of None tells it the request was refused.
    reply.property = answer(request, property) ? property : xcb_atom_t{XCB_ATOM_NONE};
    xcb_send_event(connection(), 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&reply));
  }

  bool answer(const xcb_selection_request_event_t& request, xcb_atom_t property) {
    if (!owned_ || request.selection != atoms_.clipboard) return false;
    // A request stamped before we became owner was meant for the previous one. XCB_CURRENT_TIME
    // carries no such information and is let through.
    if (request.time != XCB_CURRENT_TIME && request.time < owned_since_) return false;
    // The original property is passed on, not the fallback for old clients: MULTIPLE needs a
    // property that already holds the list of pairs.
    if (request.target == atoms_.multiple) return answer_multiple(request.requestor, request.property);
    return answer_one(request.requestor, request.target, property);
  }

  // MULTIPLE: the property holds (target, property) pairs; each is answered
  // in turn and a refused one has its property replaced by None.
  bool answer_multiple(xcb_window_t requestor, xcb_atom_t property) {
    if (property == XCB_ATOM_NONE) return false;
    xcb_generic_error_t* failure = nullptr;
    // Read without deleting, since the requestor looks at the same property again for refusals.
    // 1024 units of four bytes make room for 512 pairs.
    auto reply = checked(connection(),
                         xcb_get_property_reply(connection(),
                                                xcb_get_property(connection(), 0, requestor, property,
                                                                 XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
                                                &failure),
                         &failure);
    if (!reply || (*reply)->format != 32) return false;
    const auto count = static_cast<size_t>(xcb_get_property_value_length(reply->get())) / sizeof(xcb_atom_t);
    // An odd atom at the end has no partner and is dropped: 5 atoms give 4, or two pairs.
    std::vector<xcb_atom_t> pairs(count - count % 2);
    std::memcpy(pairs.data(), xcb_get_property_value(reply->get()), pairs.size() * sizeof(xcb_atom_t));
    bool refused = false;
    for (size_t i = 0; i < pairs.size(); i += 2) {
      if (pairs[i] == atoms_.multiple || !answer_one(requestor, pairs[i], pairs[i + 1])) {
        pairs[i + 1] = XCB_ATOM_NONE;
        refused = true;
      }
    }
    if (refused) {
      xcb_change_property(connection(), XCB_PROP_MODE_REPLACE, requestor, property, (*reply)->type, 32,
                          static_cast<uint32_t>(pairs.size()), pairs.data());
    }
    // True even when every pair was refused: the request itself was understood, and the refusals
    // stand in the list.
    return true;
  }

  // Writes one form into the requestor's property. False means nothing was written and the caller
  // has to report a refusal. Needs owned_ to be set, which answer() checks.
  bool answer_one(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property) {
    if (property == XCB_ATOM_NONE) return false;
    if (target == atoms_.targets) {
      // The three targets answered from our own state come first, then the forms in the order they
      // were given.
      std::vector<xcb_atom_t> targets = {atoms_.targets, atoms_.timestamp, atoms_.multiple};
      for (const Served& served : *owned_) targets.push_back(served.target);
      xcb_change_property(connection(), XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM, 32,
                          static_cast<uint32_t>(targets.size()), targets.data());
      return true;
    }
    if (target == atoms_.timestamp) {
      xcb_change_property(connection(), XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_INTEGER, 32, 1,
                          &owned_since_);
      return true;
    }
    auto form = std::find_if(owned_->begin(), owned_->end(),
                             [&](const Served& served) { return served.target == target; });
    if (form == owned_->end()) return false;
    const std::string& data = *form->data;
    // Data of exactly 65536 bytes still goes out whole; one byte more starts an INCR transfer.
    if (data.size() <= kIncrChunk) {
      xcb_change_property(connection(), XCB_PROP_MODE_REPLACE, requestor, property, form->type, form->format,
                          static_cast<uint32_t>(data.size() / unit_size(form->format)), data.data());
      return true;
    }
    // The reader's deletions drive the transfer, and they happen on its window. The watch is set
    // before the INCR announcement is written, so the first deletion cannot be missed.
    if (requestor != window_) {
      const uint32_t watch = XCB_EVENT_MASK_PROPERTY_CHANGE;
      xcb_change_window_attributes(connection(), requestor, XCB_CW_EVENT_MASK, &watch);
    }
    const auto size = static_cast<uint32_t>(std::min<size_t>(data.size(), UINT32_MAX));
    xcb_change_property(connection(), XCB_PROP_MODE_REPLACE, requestor, property, atoms_.incr, 32, 1, &size);
    // A new request for the same window and property replaces an unfinished one; otherwise
    // on_property_notify() would find the old transfer first and send its bytes.
    std::erase_if(transfers_, [&](const Transfer& transfer) {
      return transfer.requestor == requestor && transfer.property == property;
    });
    // No data goes out yet: the first chunk follows when the reader deletes the INCR announcement.
    transfers_.push_back(Transfer{requestor, property, form->type, form->format, form->data, 0,
                                  Clock::now() + kTransferLimit});
    return true;
  }

  void handle(const xcb_generic_event_t& event) {
    // The top bit marks events sent by another client and is masked off. The server assigns the
    // XFIXES event number at run time, so it cannot be a case label below.
    if (owner_event_ != 0 && (event.response_type & 0x7F) == owner_event_) {
      ++owners_;
      return;
    }
    switch (event.response_type & 0x7F) {
      case XCB_SELECTION_REQUEST:
        return on_selection_request(reinterpret_cast<const xcb_selection_request_event_t&>(event));
      case XCB_SELECTION_NOTIFY:
        return on_selection_notify(reinterpret_cast<const xcb_selection_notify_event_t&>(event));
      case XCB_SELECTION_CLEAR: {
        // A clear older than owned_since_ ends an ownership we have since renewed, so the current
        // forms are kept.
        const auto& clear = reinterpret_cast<const xcb_selection_clear_event_t&>(event);
        // A clear of the same instant as our latest take may be the one
        // that take answered, still queued: the server says which.
        if (clear.selection == atoms_.clipboard && clear.time >= owned_since_ && !owns_clipboard())
          owned_.reset();
        return;
      }
      case XCB_PROPERTY_NOTIFY:
        return on_property_notify(reinterpret_cast<const xcb_property_notify_event_t&>(event));
      // Errors of unchecked requests arrive in the event queue with type 0, for example after
      // writing to the window of a client that has just closed.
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
  // Owned by this object and closed in the destructor.
  int wake_fd_;
  ClipboardOptions options_;
  // XFIXES's selection notify; 0 without the extension.
  uint8_t owner_event_;
  std::atomic<uint64_t> owners_{0};

  // Held by a caller for the whole of its read and taken before mutex_, never after it.
  std::mutex read_mutex_;
  // Guards jobs_, stopping_ and broken_. It is not held while a job runs.
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  // Set when the thread gives up and not cleared again; from then on calls that need the server
  // fail with this text.
  std::optional<std::string> broken_;

  // Clipboard thread only.
  xcb_atom_t transfer_ = atoms_.transfer;
  uint64_t abandoned_ = 0;
  std::optional<Read> read_;
  std::optional<OwnerChange> change_;
  std::optional<HandOver> hand_over_;
  // Null while the clipboard is not ours. An empty list is different: we own it and have no form
  // to give.
  std::shared_ptr<const std::vector<Served>> owned_;
  xcb_timestamp_t owned_since_ = 0;
  // Time of the last property event on our window; empty until the first one arrives.
  std::optional<xcb_timestamp_t> server_time_;
  std::vector<Transfer> transfers_;
  std::unordered_map<xcb_atom_t, std::string> names_;

  std::thread thread_;
};

// Has the server announce each new owner of `selection` to `window`; the
// event's type, or 0 when the server lacks XFIXES.
uint8_t watch_owners(xcb_connection_t* c, xcb_window_t window, xcb_atom_t selection) {
  // This data belongs to the connection's cache in xcb and must not be freed.
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_xfixes_id);
  if (extension == nullptr || !extension->present) return 0;
  // The version is agreed before any other request of the extension.
  Owned<xcb_xfixes_query_version_reply_t> version{xcb_xfixes_query_version_reply(
      c, xcb_xfixes_query_version(c, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION), nullptr)};
  if (!version) return 0;
  // Checked, so the server has it before the clipboard is opened: every
  // owner announced from then on is counted.
  Owned<xcb_generic_error_t> refused{xcb_request_check(
      c,
      xcb_xfixes_select_selection_input_checked(c, window, selection,
                                                XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                                    XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                                    XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE))};
  // Zero only turns the counting off: owners() then returns nothing, and the clipboard itself
  // works as usual.
  if (refused) return 0;
  // The server gives each extension its own range of event numbers, so the type is known only as
  // an offset from first_event.
  return static_cast<uint8_t>(extension->first_event + XCB_XFIXES_SELECTION_NOTIFY);
}

}  // namespace

// Sets up all that needs the server before the clipboard thread exists, so nothing else uses the
// connection meanwhile. Each failure comes back as text.
std::expected<std::unique_ptr<Clipboard>, std::string> open_x11_clipboard(const std::string& display,
                                                                          const ClipboardOptions& options) {
  if (display.empty()) {
    // Looked up only to give a clear message; xcb_connect gets a null name and reads the variable
    // itself.
    const char* from_env = std::getenv("DISPLAY");
    if (from_env == nullptr || *from_env == '\0')
      return std::unexpected("DISPLAY is not set, so there is no X display");
  }
  int screen_number = 0;
  x11::ConnectionPtr connection(xcb_connect(display.empty() ? nullptr : display.c_str(), &screen_number));
  if (auto failure = x11::connection_error(connection.get())) return std::unexpected(*failure);
  xcb_connection_t* c = connection.get();
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  // The screen number comes from the display name; a number past the last screen leaves rem at 0
  // and is refused below.
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) return std::unexpected("the X display has no such screen");

  const xcb_window_t window = xcb_generate_id(c);
  // Property events on this window carry both the server times for owner changes and the chunks of
  // INCR reads, so neither works without this mask.
  const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_generic_error_t* failure =
      xcb_request_check(c, xcb_create_window_checked(c, XCB_COPY_FROM_PARENT, window, screens.data->root, 0,
                                                     0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                                                     XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events));
  if (failure != nullptr) {
    Owned<xcb_generic_error_t> owned(failure);
    return std::unexpected(x11::error(*failure));
  }
  // Same order as the fields of Atoms. INTEGER is predefined by the protocol and needs no lookup.
  const Atoms atoms{intern(c, "CLIPBOARD"),
                    intern(c, "TARGETS"),
                    intern(c, "TIMESTAMP"),
                    intern(c, "UTF8_STRING"),
                    intern(c, "TEXT"),
                    intern(c, "text/plain;charset=utf-8"),
                    intern(c, "INCR"),
                    XCB_ATOM_INTEGER,
                    intern(c, "TAVRIN_CLIPBOARD"),
                    intern(c, "TAVRIN_CLIPBOARD_TIME"),
                    intern(c, "MULTIPLE"),
                    intern(c, "ATOM_PAIR"),
                    intern(c, "CLIPBOARD_MANAGER"),
                    intern(c, "SAVE_TARGETS"),
                    intern(c, "TAVRIN_CLIPBOARD_SAVE"),
                    intern(c, "DELETE"),
                    intern(c, "INSERT_SELECTION"),
                    intern(c, "INSERT_PROPERTY")};
  // Asked first, so a lost connection is reported as such and not as missing atoms.
  if (auto broken = x11::connection_error(c)) return std::unexpected(*broken);
  for (xcb_atom_t atom :
       {atoms.clipboard, atoms.targets, atoms.timestamp, atoms.utf8_string, atoms.text, atoms.text_plain,
        atoms.incr, atoms.transfer, atoms.time_probe, atoms.multiple, atoms.atom_pair, atoms.manager,
        atoms.save_targets, atoms.hand_over, atoms.delete_, atoms.insert_selection, atoms.insert_property}) {
    if (atom == XCB_ATOM_NONE) return std::unexpected("the X server did not create the clipboard's atoms");
  }
  const uint8_t owner_event = watch_owners(c, window, atoms.clipboard);
  // Made after every other step that can fail, so no earlier return has to close it. Non-blocking,
  // so neither wake() nor the loop can hang on it; close-on-exec keeps it out of child programs.
  const int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_fd < 0) return std::unexpected(fmt::format("eventfd: {}", std::strerror(errno)));
  return std::make_unique<X11Clipboard>(std::move(connection), window, atoms, wake_fd, options, owner_event);
}

}  // namespace tavrin_core::platform
