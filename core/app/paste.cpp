// Pasting through the clipboard, the delayed restore of the user's earlier
// clipboard, the pending paste and the recording panel.

#include <fmt/format.h>

#include <chrono>

#include "core/app/core.h"
#include "core/app/tasks.h"
#include "core/support/log.h"
#include "core/support/unicode.h"

namespace tavrin_core::app {

namespace {

using namespace std::chrono_literals;

constexpr auto kRestoreDelay = 650ms;
constexpr auto kSubmitDelay = 80ms;
constexpr auto kPanelHideDelay = 600ms;
constexpr auto kPendingPasteDelay = 50ms;
constexpr std::string_view kNoFocusedWindow = "No window has the keyboard focus, so the text was not pasted.";

spdlog::logger& log() { return support::log::logger("tavrin_core::app"); }

}  // namespace

CommandError Core::clipboard_error(std::string_view failure) {
  return CommandError(platform::clipboard_failure_message(failure));
}

std::expected<void, CommandError> Core::with_clipboard(
    const std::function<std::expected<void, std::string>(platform::Clipboard&)>& operation) {
  auto clipboard = lock(clipboard_);
  if (!*clipboard) {
    auto opened = clipboard_opener_();
    if (!opened) return std::unexpected(clipboard_error(opened.error()));
    *clipboard = std::move(*opened);
  }
  if (auto done = operation(**clipboard); !done) return std::unexpected(clipboard_error(done.error()));
  return {};
}

std::expected<void, CommandError> Core::copy_text(std::string text) {
  return with_clipboard([&](platform::Clipboard& clipboard) { return clipboard.set_text(std::move(text)); });
}

boost::asio::awaitable<std::expected<void, CommandError>> Core::paste_text(
    std::string text, std::optional<platform::FrontApp> app, bool submit) {
  const uint64_t generation = ++paste_generation_;
  const auto keystroke =
      app && app->is_terminal() ? platform::Keystroke::TerminalPaste : platform::Keystroke::Paste;

  // Counted from before the copy, so whoever sees the pasted text also
  // sees a restore still to come.
  update_state([](state::AppStateSnapshot& state) { ++state.pending_clipboard_restores; });
  const auto restore_done = [](Core& core) {
    core.update_state([](state::AppStateSnapshot& state) {
      if (state.pending_clipboard_restores > 0) --state.pending_clipboard_restores;
    });
  };

  // Remember, copy and press the chord on the blocking pool: each may wait
  // for the display server.
  auto pasting =
      run_blocking([text, keystroke](const std::shared_ptr<Core>& core) -> std::expected<void, CommandError> {
        // A chord with nothing focused would land nowhere.
        if (core->desktop().has_focused_window() == false)
          return std::unexpected(CommandError(std::string(kNoFocusedWindow)));
        {
          auto remembered = lock(core->clipboard_before_paste_);
          if (!*remembered) *remembered = core->read_clipboard_before_paste();
        }
        if (auto copied = core->copy_text(text); !copied) return copied;
        if (auto sent = core->desktop().send_keystroke(keystroke); !sent)
          return std::unexpected(CommandError(sent.error()));
        return {};
      });
  auto pasted = co_await std::move(pasting);
  if (pasted && !*pasted) pasted = std::unexpected(pasted->error());
  if (!pasted) {
    // Nothing will restore later: put the earlier clipboard back now.
    auto restoring = run_blocking(
        [generation, text](const std::shared_ptr<Core>& core) { core->restore_clipboard(generation, text); });
    co_await std::move(restoring);
    restore_done(*this);
    co_return std::unexpected(pasted.error());
  }

  // The chord went out: whatever follows, the earlier clipboard comes back
  // once the application has taken the text.
  std::expected<void, CommandError> result;
  if (submit && !support::unicode::is_blank(text)) {
    const std::optional<uint32_t> pid = app ? app->pid : std::nullopt;
    auto waiting = runtime::sleep(kSubmitDelay);
    co_await std::move(waiting);
    if (pid) {
      auto submitting =
          run_blocking([pid](const std::shared_ptr<Core>& core) -> std::expected<void, CommandError> {
            auto front = core->desktop().frontmost_app();
            if (!front || front->pid != pid) return {};
            if (auto sent = core->desktop().send_keystroke(platform::Keystroke::Return); !sent)
              return std::unexpected(CommandError(sent.error()));
            return {};
          });
      auto submitted = co_await std::move(submitting);
      if (!submitted) {
        result = std::unexpected(submitted.error());
      } else if (!*submitted) {
        result = std::unexpected(submitted->error());
      }
    }
  }

  spawn([self = shared_from_this(), generation, text = std::move(text),
         restore_done]() -> boost::asio::awaitable<void> {
    auto waiting = runtime::sleep(kRestoreDelay);
    co_await std::move(waiting);
    auto restoring = self->run_blocking(
        [generation, text](const std::shared_ptr<Core>& core) { core->restore_clipboard(generation, text); });
    co_await std::move(restoring);
    restore_done(*self);
  });
  co_return result;
}

Core::ClipboardBefore Core::read_clipboard_before_paste() {
  ClipboardBefore before;
  auto read = with_clipboard([&](platform::Clipboard& clipboard) -> std::expected<void, std::string> {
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

void Core::restore_clipboard(uint64_t generation, const std::string& pasted) {
  if (paste_generation_.load() != generation) return;
  std::optional<ClipboardBefore> remembered;
  {
    auto kept = lock(clipboard_before_paste_);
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
  if (!restored) log().warn("could not restore the clipboard: {}", restored.error().message());
}

boost::asio::awaitable<std::expected<void, CommandError>> Core::paste_pending_text(
    std::optional<std::string> edited) {
  const state::AppStateSnapshot snapshot = app_state();
  std::optional<std::string> text = edited ? edited : snapshot.pending_paste_text;
  if (!text) co_return std::expected<void, CommandError>{};
  dismiss_pending_paste();

  auto pasting = spawn([self = shared_from_this(),
                        text = *text]() -> boost::asio::awaitable<std::expected<void, CommandError>> {
    auto waiting = runtime::sleep(kPendingPasteDelay);
    co_await std::move(waiting);
    auto front = self->desktop().frontmost_app();
    auto pasted = self->paste_text(text, std::move(front), false);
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
    show_pending_paste(*text, snapshot.pending_paste_source.value_or(*text));
    update_state([&](state::AppStateSnapshot& state) {
      if (state.pending_paste_text)
        state.pending_paste_processing =
            state::PendingPasteProcessing::failed("Could not paste: " + result.error().message());
    });
  }
  co_return result;
}

void Core::show_pending_paste(std::string text, std::string raw_transcript) {
  update_state([&](state::AppStateSnapshot& state) {
    state.pending_paste_text = std::move(text);
    state.pending_paste_source = std::move(raw_transcript);
    state.pending_paste_processing = state::PendingPasteProcessing{};
  });
  show_recording_panel(true);
}

void Core::update_pending_paste_text(std::string text) {
  update_state([&](state::AppStateSnapshot& state) {
    if (state.pending_paste_text) state.pending_paste_text = std::move(text);
  });
}

void Core::dismiss_pending_paste() {
  update_state([](state::AppStateSnapshot& state) {
    state.pending_paste_text.reset();
    state.pending_paste_source.reset();
    state.pending_paste_processing = state::PendingPasteProcessing{};
  });
  ++panel_generation_;
  panel_shown_ = false;
  emit(events::HideRecordingPanel{});
}

void Core::show_recording_panel(bool takes_focus) {
  ++panel_generation_;
  panel_shown_ = true;
  // Held while sending, so a layout reported meanwhile follows this show.
  auto layout = lock(recording_panel_layout_);
  emit(events::ShowRecordingPanel{*layout, takes_focus});
}

void Core::set_recording_panel_layout(events::PanelLayout layout) {
  *lock(recording_panel_layout_) = layout;
  emit(events::RecordingPanelLayout{layout});
}

void Core::set_recording_panel_click_regions(std::optional<std::vector<models::ClickRegion>> regions) {
  emit(events::RecordingPanelClickRegions{std::move(regions)});
}

void Core::hide_recording_panel_after_exit() {
  const uint64_t generation = ++panel_generation_;
  panel_shown_ = false;
  spawn([self = shared_from_this(), generation]() -> boost::asio::awaitable<void> {
    auto waiting = runtime::sleep(kPanelHideDelay);
    co_await std::move(waiting);
    if (self->panel_generation_.load() == generation) self->emit(events::HideRecordingPanel{});
  });
}

void Core::dismiss_recording_error(std::optional<std::string_view> failed_id) {
  // Only an error is dismissed: a dictation that started meanwhile keeps
  // its phase, and its panel.
  const bool dismissed = update_state([&](state::AppStateSnapshot& state) {
    if (state.recording_phase.kind != state::RecordingPhase::Error) return false;
    if (failed_id && !(state.failed_transcription_id && support::unicode::equals_ignoring_ascii_case(
                                                            *state.failed_transcription_id, *failed_id)))
      return false;
    state.recording_phase = state::RecordingPhase::Idle;
    state.failed_transcription_id.reset();
    state.session_recording_state = state::SessionRecordingState::Inactive;
    return true;
  });
  if (dismissed) hide_recording_panel_after_exit();
}

void Core::handle_recording_error_action() {
  const std::optional<std::string> failed = app_state().failed_transcription_id;
  if (failed && get_settings().isTranscriptionsEnabled) {
    show_main_window(
        events::MainWindowTarget{.transcription_id = *failed, .open_settings = false, .page = 1});
  }
  dismiss_recording_error();
}

void Core::show_dictation_session_settings() {
  if (app_state().is_session) emit(events::ShowSessionSettings{});
}

}  // namespace tavrin_core::app
