#pragma once
// Other clients of the display's clipboard, each on a connection of its own
// served by its own thread: owners that misbehave the ways real ones do, on
// X11 (answers in INCR chunks) and on a wlroots compositor (a data-control
// source writing into the reader's pipe), and an X11 clipboard manager that
// takes over the clipboard of a client that exits (SAVE_TARGETS).

#include <atomic>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>

namespace tavrin_testing {

enum class HostileOwner {
  // Sends small chunks without end, a little at a time.
  StreamsForever,
  // Sends one chunk, then nothing more while the reader waits.
  SilentAfterOneChunk,
  // Sends large chunks as fast as the reader takes them, without end.
  SendsTooMuch,
  // As SendsTooMuch, after an INCR notice of 64 MiB (X11 only).
  AnnouncesTooMuch,
};

// Owns CLIPBOARD on `display`, offering TARGETS and UTF8_STRING; every
// UTF8_STRING answer is an INCR transfer behaving as `behaviour`.
class X11HostileOwner {
 public:
  static std::expected<std::unique_ptr<X11HostileOwner>, std::string> start(const std::string& display,
                                                                            HostileOwner behaviour);
  ~X11HostileOwner();
  X11HostileOwner(const X11HostileOwner&) = delete;
  X11HostileOwner& operator=(const X11HostileOwner&) = delete;

  // Bytes of data sent to readers so far.
  size_t sent() const { return shared_->sent.load(); }

  struct Shared {
    std::atomic<bool> stopping{false};
    std::atomic<size_t> sent{0};
  };

 private:
  X11HostileOwner() = default;
  struct Running;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::unique_ptr<Running> running_;
};

// Takes the selection of the wlroots compositor at `socket` with a source
// offering "text/plain;charset=utf-8" whose writes behave as `behaviour`.
class WaylandHostileSource {
 public:
  static std::expected<std::unique_ptr<WaylandHostileSource>, std::string> start(const std::string& socket,
                                                                                 HostileOwner behaviour);
  ~WaylandHostileSource();
  WaylandHostileSource(const WaylandHostileSource&) = delete;
  WaylandHostileSource& operator=(const WaylandHostileSource&) = delete;

  size_t sent() const { return shared_->sent.load(); }

 private:
  WaylandHostileSource() = default;
  struct Running;
  std::shared_ptr<X11HostileOwner::Shared> shared_ = std::make_shared<X11HostileOwner::Shared>();
  std::unique_ptr<Running> running_;
};

// An application that copies text and keeps running: it owns CLIPBOARD
// with its last copy, offering TARGETS and UTF8_STRING, and when another
// client takes the clipboard it stays, as a desktop application does
// (xclip exits then, in the middle of that client's change).
class X11ClipboardApp {
 public:
  static std::expected<std::unique_ptr<X11ClipboardApp>, std::string> start(const std::string& display);
  ~X11ClipboardApp();
  X11ClipboardApp(const X11ClipboardApp&) = delete;
  X11ClipboardApp& operator=(const X11ClipboardApp&) = delete;

  // Takes the clipboard with `text`; returns once the server made it the owner.
  std::expected<void, std::string> copy(const std::string& text);

 private:
  X11ClipboardApp() = default;
  struct Running;
  std::unique_ptr<Running> running_;
};

// Owns CLIPBOARD_MANAGER on `display`. On a SAVE_TARGETS request it reads the
// targets the requestor named (every target of CLIPBOARD when none), in one
// MULTIPLE conversion, takes CLIPBOARD and serves the copies; then it answers
// the request. A manager that does not answer reads nothing and stays silent.
class X11ClipboardManager {
 public:
  static std::expected<std::unique_ptr<X11ClipboardManager>, std::string> start(const std::string& display,
                                                                                bool answers = true);
  ~X11ClipboardManager();
  X11ClipboardManager(const X11ClipboardManager&) = delete;
  X11ClipboardManager& operator=(const X11ClipboardManager&) = delete;

  // SAVE_TARGETS requests answered with the clipboard copied.
  int saves() const { return shared_->saves.load(); }

  struct Shared {
    std::atomic<bool> stopping{false};
    std::atomic<int> saves{0};
  };

 private:
  X11ClipboardManager() = default;
  struct Running;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::unique_ptr<Running> running_;
};

}  // namespace tavrin_testing
