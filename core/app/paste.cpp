// Pasting through the clipboard and the delayed restore of the user's
// earlier clipboard.

#include "core/app/paste.h"

#include <fmt/format.h>

#include <chrono>

#include "core/app/core.h"
#include "core/app/tasks.h"
#include "core/support/log.h"
#include "core/support/unicode.h"

namespace tavrin_core::app {

namespace {

using namespace std::chrono_literals;

// Counted after the chord, and after the Return step if there is one. A submitted text first waits
// kSubmitDelay, so its restore starts at least 80 + 650 = 730 ms after the chord. A shorter wait
// risks restoring before the application has read the pasted text.
constexpr auto kRestoreDelay = 650ms;
constexpr auto kSubmitDelay = 80ms;
constexpr auto kPendingPasteDelay = 50ms;
constexpr std::string_view kNoFocusedWindow = "No window has the keyboard focus, so the text was not pasted.";

spdlog::logger& log() { return support::log::logger("tavrin_core::app"); }

}  // namespace

CommandError Paste::clipboard_error(std::string_view failure) {
  return CommandError(platform::clipboard_failure_message(failure));
}

// Opens the clipboard on first use and keeps it for later calls; a failed open leaves it empty, so
// the next call tries again. The guard is held through the whole operation, so an operation must
// not call with_clipboard again, not even through copy_text: the mutex is not recursive.
std::expected<void, CommandError> Paste::with_clipboard(
    const std::function<std::expected<void, std::string>(platform::Clipboard&)>& operation) {
  auto clipboard = lock(clipboard_);
  if (!*clipboard) {
    auto opened = opener_();
    if (!opened) return std::unexpected(clipboard_error(opened.error()));
    *clipboard = std::move(*opened);
  }
  if (auto done = operation(**clipboard); !done) return std::unexpected(clipboard_error(done.error()));
  return {};
}

std::expected<void, CommandError> Paste::copy_text(std::string text) {
  return with_clipboard([&](platform::Clipboard& clipboard) { return clipboard.set_text(std::move(text)); });
}

boost::asio::awaitable<std::expected<void, CommandError>> Paste::paste_text(
    std::string text, std::optional<platform::FrontApp> app, bool submit,
    std::optional<PasteReadAhead> ahead) {
  // Without a window, paste gives either an error or true, so the bool carries nothing and is
  // dropped.
  auto pasting = paste(std::move(text), std::move(app), submit, std::move(ahead), std::nullopt);
  auto pasted = co_await std::move(pasting);
  if (!pasted) co_return std::unexpected(std::move(pasted.error()));
  co_return std::expected<void, CommandError>{};
}

boost::asio::awaitable<std::expected<bool, CommandError>> Paste::paste_text_into(
    std::string text, std::optional<platform::FrontApp> app, bool submit, uint64_t window,
    std::optional<PasteReadAhead> ahead) {
  return paste(std::move(text), std::move(app), submit, std::move(ahead), window);
}

// Remembers the clipboard, copies the text, sends the chord, presses Return if asked, and leaves
// the restore to a later task. It returns before that restore has run. A window limits the chord
// to that window; without one it goes to whatever has the focus.
boost::asio::awaitable<std::expected<bool, CommandError>> Paste::paste(std::string text,
                                                                       std::optional<platform::FrontApp> app,
                                                                       bool submit,
                                                                       std::optional<PasteReadAhead> ahead,
                                                                       std::optional<uint64_t> window) {
  // Each paste takes its own number, and only the newest may restore. A read ahead made at count 4
  // fits paste 5, since 4 + 1 = 5; if another paste took 5 in between, this one is 6 and the read
  // is stale.
  const uint64_t generation = ++generation_;
  const auto keystroke =
      app && app->is_terminal() ? platform::Keystroke::TerminalPaste : platform::Keystroke::Paste;

  // Counted from before the copy, so whoever sees the pasted text also
  // sees a restore still to come.
  core_.update_state([](state::AppStateSnapshot& state) { ++state.pending_clipboard_restores; });
  // Runs once for each paste that gets past the chord step or fails in it: after the immediate
  // restore or after the delayed one. Missing it would leave the count raised for good.
  const auto restore_done = [](Core& core) {
    core.update_state([](state::AppStateSnapshot& state) {
      if (state.pending_clipboard_restores > 0) --state.pending_clipboard_restores;
    });
  };

  // Remember, copy and press the chord on the blocking pool: each may wait
  // for the display server.
  auto pasting =
      core_.run_blocking([text, keystroke, generation, ahead = std::move(ahead), window](
                             const std::shared_ptr<Core>& core) mutable -> std::expected<bool, CommandError> {
        // A chord with nothing focused would land nowhere; a chord kept to
        // a window goes only where that window has the focus.
        const bool known = ahead && ahead->pastes + 1 == generation && ahead->has_focused_window;
        // Only a definite false stops the paste; a desktop that cannot tell lets it go on. The
        // focus answer from the read ahead is used only if it has a value and no other paste began
        // since.
        if (!window && (known ? ahead->has_focused_window : core->desktop().has_focused_window()) == false)
          return std::unexpected(CommandError(std::string(kNoFocusedWindow)));
        {
          // Kept if already set. When paste 2 starts before the restore of paste 1, the clipboard
          // holds text 1, so the user's own content from paste 1 stays remembered and the restore
          // of paste 2 brings it back. This takes the clipboard's mutex while holding this one;
          // the reverse order could deadlock.
          auto remembered = lock(core->paste().before_paste_);
          if (!*remembered) *remembered = core->paste().before_this_paste(generation, std::move(ahead));
        }
        if (window) {
          // The clipboard changes hands while the chord's look at the
          // desktop is on its way.
          auto sent = core->desktop().send_keystroke_after(
              keystroke, *window, [&]() -> std::expected<void, std::string> {
                if (auto copied = core->paste().copy_text(text); !copied)
                  return std::unexpected(copied.error().message());
                return {};
              });
          if (!sent) return std::unexpected(CommandError(sent.error()));
          return *sent;
        }
        if (auto copied = core->paste().copy_text(text); !copied) return std::unexpected(copied.error());
        if (auto sent = core->desktop().send_keystroke(keystroke); !sent)
          return std::unexpected(CommandError(sent.error()));
        return true;
      });
  auto pasted = co_await std::move(pasting);
  // Folds an error of the paste itself into the outer result, so that one check below covers both
  // it and a failure of the blocking task.
  if (pasted && !*pasted) pasted = std::unexpected(pasted->error());
  if (!pasted || !**pasted) {
    // Nothing will restore later: put the earlier clipboard back now.
    auto restoring = core_.run_blocking([generation, text](const std::shared_ptr<Core>& core) {
      core->paste().restore_clipboard(generation, text);
    });
    co_await std::move(restoring);
    restore_done(core_);
    if (!pasted) co_return std::unexpected(pasted.error());
    co_return false;
  }

  // The chord went out: whatever follows, the earlier clipboard comes back
  // once the application has taken the text.
  std::expected<bool, CommandError> result = true;
  // Blank text is never followed by Return, and without a known process id Return is skipped while
  // the paste still counts as done.
  if (submit && !support::unicode::is_blank(text)) {
    const std::optional<uint32_t> pid = app ? app->pid : std::nullopt;
    auto waiting = runtime::sleep(kSubmitDelay);
    co_await std::move(waiting);
    if (pid) {
      auto submitting =
          core_.run_blocking([pid](const std::shared_ptr<Core>& core) -> std::expected<void, CommandError> {
            auto front = core->desktop().frontmost_app();
            // The user may have switched applications during the delay; Return must not land in
            // another one.
            if (!front || front->pid != pid) return {};
            if (auto sent = core->desktop().send_keystroke(platform::Keystroke::Return); !sent)
              return std::unexpected(CommandError(sent.error()));
            return {};
          });
      auto submitted = co_await std::move(submitting);
      if (!submitted) {
        // A failed Return is reported but does not end the function, since the restore still has
        // to be scheduled.
        result = std::unexpected(submitted.error());
      } else if (!*submitted) {
        result = std::unexpected(submitted->error());
      }
    }
  }

  // Not awaited, so the caller gets its result at once. The shared pointer keeps the core alive
  // until the restore is done.
  core_.runtime().spawn_kept([self = core_.shared_from_this(), generation, text = std::move(text),
                              restore_done]() -> boost::asio::awaitable<void> {
    auto waiting = runtime::sleep(kRestoreDelay);
    co_await std::move(waiting);
    auto restoring = self->run_blocking([generation, text](const std::shared_ptr<Core>& core) {
      core->paste().restore_clipboard(generation, text);
    });
    co_await std::move(restoring);
    restore_done(*self);
  });
  co_return result;
}

PasteReadAhead Paste::read_paste_ahead() {
  // The counters are taken before the clipboard is read, so a paste or restore that happens during
  // the read makes it stale.
  PasteReadAhead ahead{std::nullopt, {}, generation_.load(), restores_.load(), std::nullopt};
  ahead.before = read_clipboard_before_paste(&ahead.owners);
  return ahead;
}

ClipboardBefore Paste::before_this_paste(uint64_t generation, std::optional<PasteReadAhead> ahead) {
  // Read before this paste began, and neither a restore nor another owner
  // changed the clipboard since.
  if (ahead && ahead->pastes + 1 == generation && ahead->restores == restores_.load() &&
      (!ahead->owners || clipboard_owners() == ahead->owners))
    return std::move(ahead->before);
  return read_clipboard_before_paste();
}

// Empty when the clipboard cannot be opened or gives no count. An earlier count then no longer
// matches, and the clipboard is read afresh.
std::optional<uint64_t> Paste::clipboard_owners() {
  std::optional<uint64_t> owners;
  auto opened = with_clipboard([&](platform::Clipboard& clipboard) -> std::expected<void, std::string> {
    owners = clipboard.owners();
    return {};
  });
  return opened ? owners : std::nullopt;
}

// Keeps all forms if they fit under the cap, otherwise only the text. A failed read gives an empty
// value, which restore_clipboard answers by clearing the clipboard.
ClipboardBefore Paste::read_clipboard_before_paste(std::optional<uint64_t>* owners) {
  ClipboardBefore before;
  auto read = with_clipboard([&](platform::Clipboard& clipboard) -> std::expected<void, std::string> {
    // Counted before the read: an owner announced while it runs makes it stale.
    if (owners) *owners = clipboard.owners();
    auto contents = clipboard.contents(platform::kClipboardReadCap);
    if (!contents) return std::unexpected(contents.error());
    if (!contents->too_large) {
      before.forms = std::move(contents->items);
      return {};
    }
    log().info("the clipboard holds more than {} MiB; only its text is kept over the paste",
               platform::kClipboardReadCap >> 20);
    auto text = clipboard.text();
    if (!text) return std::unexpected(text.error());
    before.text = std::move(*text);
    return {};
  });
  // An unreadable clipboard counts as one without text.
  if (!read) {
    log().debug("the clipboard before the paste could not be read: {}", read.error().message());
    return {};
  }
  return before;
}

void Paste::restore_clipboard(uint64_t generation, const std::string& pasted) {
  // A newer paste has begun and its restore takes over, so the remembered content must stay in
  // place for it.
  if (generation_.load() != generation) return;
  std::optional<ClipboardBefore> remembered;
  {
    auto kept = lock(before_paste_);
    // Taken out even if the clipboard is then left alone, so the next paste remembers afresh. The
    // guard ends before the clipboard is locked, which keeps the lock order used in paste.
    remembered = std::exchange(*kept, std::nullopt);
  }
  if (!remembered) return;
  auto restored = with_clipboard([&](platform::Clipboard& clipboard) -> std::expected<void, std::string> {
    auto current = clipboard.text();
    // Unreadable now: leave it alone.
    if (!current) return {};
    // The user copied something else meanwhile: theirs stays.
    if (*current != pasted) return {};
    if (!remembered->forms.empty()) return clipboard.set_contents(std::move(remembered->forms));
    if (remembered->text) return clipboard.set_text(std::move(*remembered->text));
    return clipboard.clear();
  });
  // Counted once the clipboard changed: a read ahead that began before
  // then is not used.
  ++restores_;
  if (!restored) log().warn("could not restore the clipboard: {}", restored.error().message());
}

boost::asio::awaitable<std::expected<void, CommandError>> Paste::paste_pending_text(
    std::optional<std::string> edited) {
  // Taken before the panel is dismissed, because the failure path below still needs the pending
  // source.
  const state::AppStateSnapshot snapshot = core_.app_state();
  // An edited text wins even if it is empty; with neither text there is nothing to do and the call
  // succeeds.
  std::optional<std::string> text = edited ? edited : snapshot.pending_paste_text;
  if (!text) co_return std::expected<void, CommandError>{};
  core_.recording_panel().dismiss_pending_paste();

  auto pasting = core_.spawn([self = core_.shared_from_this(),
                              text = *text]() -> boost::asio::awaitable<std::expected<void, CommandError>> {
    auto waiting = runtime::sleep(kPendingPasteDelay);
    co_await std::move(waiting);
    // Asked only after the panel was dismissed and the delay has passed, so that the answer names
    // the application then in front.
    auto front = self->desktop().frontmost_app();
    auto pasted = self->paste().paste_text(text, std::move(front), false);
    co_return co_await std::move(pasted);
  });
  // Named before the co_await: g++ 12 mishandles temporaries there.
  auto joining = pasting.join();
  auto joined = co_await std::move(joining);
  std::expected<void, CommandError> result =
      joined ? std::move(*joined) : std::unexpected(CommandError(joined.error().display()));
  // The result is kept until it reached the application, and the editor
  // says what failed.
  if (!result) {
    // Shows the text that was tried, edits included; without a stored source the same text stands
    // in for it.
    core_.recording_panel().show_pending_paste(*text, snapshot.pending_paste_source.value_or(*text));
    core_.update_state([&](state::AppStateSnapshot& state) {
      if (state.pending_paste_text)
        state.pending_paste_processing =
            state::PendingPasteProcessing::failed("Could not paste: " + result.error().message());
    });
  }
  co_return result;
}

// Does nothing if the clipboard was never opened, rather than opening it just for this.
void Paste::hand_over() {
  if (auto clipboard = lock(clipboard_); *clipboard) (*clipboard)->hand_over();
}

}  // namespace tavrin_core::app
