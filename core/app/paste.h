#pragma once
// Pasting through the system clipboard: the clipboard, opened at first use,
// and what it held before a paste, put back after it. Failures read "Could
// not use the clipboard: {}".

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/lock.h"
#include "core/error.h"
#include "core/platform/clipboard.h"
#include "core/platform/desktop.h"

namespace tavrin_core::app {

class Core;

using ClipboardOpener = std::function<std::expected<std::unique_ptr<platform::Clipboard>, std::string>()>;

using platform::ClipboardBefore;
using platform::PasteReadAhead;

class Paste {
 public:
  Paste(Core& core, ClipboardOpener opener) : core_(core), opener_(std::move(opener)) {}
  Paste(const Paste&) = delete;
  Paste& operator=(const Paste&) = delete;

  std::expected<void, CommandError> copy_text(std::string text);
  std::expected<void, CommandError> with_clipboard(
      const std::function<std::expected<void, std::string>(platform::Clipboard&)>& operation);
  static CommandError clipboard_error(std::string_view failure);
  // Hands what this process owns on the clipboard to a clipboard manager.
  void hand_over();

  // Puts `text` on the clipboard, sends the paste chord (Return after it when
  // asked and the same process is still in front) and puts the earlier
  // clipboard back 650 ms later. Fails without touching the clipboard when
  // the desktop reports that no window has the focus. `ahead` is what the
  // clipboard held just before, read by the caller while it did other work.
  boost::asio::awaitable<std::expected<void, CommandError>> paste_text(
      std::string text, std::optional<platform::FrontApp> app, bool submit,
      std::optional<PasteReadAhead> ahead = std::nullopt);
  // As paste_text, but the chord goes only into `window` (a FrontWindow's),
  // checked as it is sent: with another window in front nothing is pasted,
  // the earlier clipboard is put back at once and the result is false.
  boost::asio::awaitable<std::expected<bool, CommandError>> paste_text_into(
      std::string text, std::optional<platform::FrontApp> app, bool submit, uint64_t window,
      std::optional<PasteReadAhead> ahead = std::nullopt);
  // Everything the clipboard offers now, for the restore after a paste;
  // `owners` gets the clipboard's count of owners from before the read.
  ClipboardBefore read_clipboard_before_paste(std::optional<uint64_t>* owners = nullptr);
  // The clipboard's count of owners; nothing where it keeps none.
  std::optional<uint64_t> clipboard_owners();
  // The clipboard as the paste that follows next finds it (may wait for the
  // display server); the caller may add what it knows of the focus.
  PasteReadAhead read_paste_ahead();
  // What paste `generation` remembers: `ahead` while it still holds.
  ClipboardBefore before_this_paste(uint64_t generation, std::optional<PasteReadAhead> ahead);
  // The delayed restore of paste `generation`.
  void restore_clipboard(uint64_t generation, const std::string& pasted);
  // Pastes the pending result (or `edited`) into the application in front
  // once the panel has closed; a failed paste shows it again.
  boost::asio::awaitable<std::expected<void, CommandError>> paste_pending_text(
      std::optional<std::string> edited);

 private:
  boost::asio::awaitable<std::expected<bool, CommandError>> paste(std::string text,
                                                                  std::optional<platform::FrontApp> app,
                                                                  bool submit,
                                                                  std::optional<PasteReadAhead> ahead,
                                                                  std::optional<uint64_t> window);

  Core& core_;
  Mutex<std::unique_ptr<platform::Clipboard>> clipboard_;
  Mutex<std::optional<ClipboardBefore>> before_paste_;
  ClipboardOpener opener_;
  std::atomic<uint64_t> generation_{0};
  std::atomic<uint64_t> restores_{0};
};

}  // namespace tavrin_core::app
