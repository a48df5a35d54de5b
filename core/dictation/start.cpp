// Starting a single dictation, and the live-transcription helpers that the
// session code shares: creating the transcription, connecting it in the
// background, and the feed task.
#include <fmt/format.h>

#include "core/dictation/controller.h"
#include "core/dictation/failed.h"
#include "core/dictation/host.h"
#include "core/prompt_selection.h"
#include "core/runtime/async_receiver.h"

namespace tavrin_core::dictation {

namespace {

using namespace std::chrono_literals;
using realtime_transcription::RealtimeTranscription;
using realtime_transcription::TranscriptionConfiguration;

// Holds one received item at a time and handles it before taking the next, so audio, commits and
// the final reply keep the order in which they were sent. The loop ends when recv yields nothing;
// a Finish item is answered but doesn't end it. Both parameters are taken by value so that the
// coroutine owns them after the spawning call has returned.
boost::asio::awaitable<void> run_feed(runtime::AsyncReceiver<Feed> receiver,
                                      TranscriptionHandle transcription) {
  std::optional<Feed> item = co_await receiver.recv();
  while (item) {
    if (auto* audio = std::get_if<feed::Audio>(&*item)) {
      // Audio that arrived together is appended together.
      std::vector<RealtimeTranscription::AudioChunk> chunks;
      // The samples are moved out before the inner loop overwrites item, which is where audio
      // points.
      chunks.push_back({std::move(audio->pcm), audio->voiced});
      // try_recv doesn't wait, so the batch holds just what is already queued. With audio A, audio
      // B and EndOfUtterance queued, A and B form the batch, and the break leaves EndOfUtterance
      // in item.
      for (item = receiver.try_recv(); item; item = receiver.try_recv()) {
        auto* more = std::get_if<feed::Audio>(&*item);
        if (!more) break;
        chunks.push_back({std::move(more->pcm), more->voiced});
      }
      co_await transcription->append_audio(std::move(chunks));
      // The batch was cut short by an item of another kind that is already out of the channel.
      // Calling recv here would overwrite and lose it, so the loop handles it first.
      if (item) continue;
    } else if (std::holds_alternative<feed::EndOfUtterance>(*item)) {
      co_await transcription->commit_buffered_audio();
    } else if (auto* finish = std::get_if<feed::Finish>(&*item)) {
      finish->reply.set(co_await transcription->committed_transcript());
    }
    item = co_await receiver.recv();
  }
}

struct PromptChoice {
  std::string prompt_id;
  models::PromptOption option;
  std::vector<models::PromptOption> candidates;
};

// Settles the prompt id together with what processing needs for it: "auto" gets a candidate list
// and leaves option at the clean prompt, while a specific id gets its option and no candidates. A
// practice prompt counts only when the dictation is both anchored and practicing.
PromptChoice choose_prompt(Host& host, const state::AppStateSnapshot& snapshot, bool is_anchored) {
  std::optional<std::string_view> wanted = "auto";
  if (is_anchored && snapshot.is_practicing)
    wanted =
        snapshot.practice_prompt_id ? std::optional<std::string_view>(*snapshot.practice_prompt_id) : "auto";
  PromptChoice choice{
      prompt_selection::normalized_prompt_identifier(wanted), models::PromptOption::clean(), {}};
  // A failed listing is treated as an empty one, so a dictation can still start without stored
  // prompts.
  auto options = host.prompt_options().value_or(std::vector<models::PromptOption>{});
  if (choice.prompt_id == "auto") {
    choice.candidates = prompt_selection::auto_prompt_options(options);
    return choice;
  }
  // Onboarding choices can be picked in practice without being among the host's options, so they
  // join the lookup.
  if (snapshot.is_practicing) {
    for (const auto& practice : snapshot.onboarding_choices) options.push_back(practice.option);
  }
  // An id that isn't found keeps the clean option set above, while prompt_id still carries the
  // requested id.
  if (const auto* found = prompt_selection::prompt_option(choice.prompt_id, options)) choice.option = *found;
  return choice;
}

// Reads the text around the cursor only if both settings allow it, a front application is known,
// it is no terminal, and its defaults don't prevent automatic pasting. The cheap checks come
// first, so the desktop isn't asked when the answer would go unused.
std::optional<platform::CursorText> cursor_text(Host& host, const settings::Settings& settings,
                                                const std::optional<platform::FrontApp>& front) {
  if (!front || !settings.continuesExistingText || !settings.isIntelligentPasteEnabled ||
      front->is_terminal())
    return std::nullopt;
  auto defaults = host.app_prompt_default(*front);
  if (defaults && defaults->preventAutoPaste) return std::nullopt;
  return host.desktop().text_around_cursor();
}

}  // namespace

// Only creates the transcription, with the dictionary entries turned into its prompt; connecting
// is left to warm.
TranscriptionHandle realtime_transcription(Host& host, const api::PaidAuthorization& account,
                                           std::string language,
                                           const std::vector<models::DictionaryEntry>& dictionary,
                                           const realtime_transcription::Timings& timings) {
  TranscriptionConfiguration configuration{
      std::move(language), account, prompt_selection::SmartDictionaryTerm::transcription_prompt(dictionary)};
  return RealtimeTranscription::create(host.runtime(), host.api(), std::move(configuration), timings);
}

// Starts connecting without blocking the caller. The spawned callable keeps its own handle, so the
// caller may go on using or give up its own.
Connected warm(Host& host, TranscriptionHandle transcription) {
  return host.runtime().spawn(
      [transcription = std::move(transcription)]() { return transcription->start(); });
}

// The receiver goes to the task and the sender back to the caller, so audio can be queued before
// the connection is ready.
FeedChannel spawn_feed(Host& host, TranscriptionHandle transcription) {
  auto [sender, receiver] = support::channel<Feed>();
  auto task = host.runtime().spawn(
      run_feed(runtime::AsyncReceiver<Feed>(std::move(receiver)), std::move(transcription)));
  return FeedChannel{std::move(sender), std::move(task)};
}

// Checks come first, then the network work is set going, then the microphone. The shared state
// changes to Recording only once capture has succeeded, and recordings.active is filled after
// that.
void start(const std::shared_ptr<Host>& host, Recordings& recordings, const Options& options,
           bool is_anchored) {
  // A running or finishing dictation is left alone: it is checked before
  // anything of it is touched.
  const auto snapshot = host->app_state();
  const auto phase = snapshot.recording_phase.kind;
  // Error counts as startable, so a failed dictation doesn't block the next one.
  if (phase != state::RecordingPhase::Idle && phase != state::RecordingPhase::Error) return;
  // The phase alone isn't enough: an active recording or a live session also rules out a start.
  if (recordings.active || recordings.sessions.is_live()) return;

  const auto settings = host->preferences();
  auto account = host->paid_authorization();
  // Nothing has been spawned yet, so reporting the error is all the cleanup needed.
  if (!account) {
    present_error(*host, account.error().message());
    return;
  }
  auto choice = choose_prompt(*host, snapshot, is_anchored);
  // fetch_add returns the old value, hence the added one: a counter at 4 becomes 5 and this
  // dictation is generation 5. A start that fails later has still used up its number.
  const uint64_t generation = recordings.generation->fetch_add(1) + 1;
  auto front = host->desktop().frontmost_app();
  auto dictionary =
      host->database().list_dictionary_entries().value_or(std::vector<models::DictionaryEntry>{});
  const std::string language = settings.selectedLanguageCode;

  auto transcription = realtime_transcription(*host, *account, language, dictionary, options.realtime);
  // Passes a copy of the handle, since the feed, the failure path and the active recording need it
  // too.
  auto connected = warm(*host, transcription);
  auto around = cursor_text(*host, settings, front);
  // The dictionary may be moved only now, after the transcription prompt was built from it. The
  // option is copied rather than moved because the state update below still shows it.
  auto processing = Processing::create(
      *host, Processing::Inputs{*account, choice.option, language, std::move(dictionary),
                                std::move(choice.candidates), front, false, std::move(around)});
  processing->start_warmup(*host);
  auto feed = spawn_feed(*host, transcription);

  auto capture = audio::Capture::start(
      host->audio_source(), audio::CaptureOptions{500ms, 0ns, std::nullopt, true},
      [sender = feed.sender](audio::ProcessedChunk chunk) {
        // Read before the chunk is taken apart. The chunk's audio is sent ahead of EndOfUtterance,
        // so the commit covers the last words as well.
        const bool ended = chunk.speech_ended;
        sender.send(feed::Audio{std::move(chunk.pcm), chunk.voiced});
        if (ended) sender.send(feed::EndOfUtterance{});
      },
      [host](float decibels) { host->emit_input_level(decibels); }, host->capture_environment());
  if (!capture) {
    // Connecting and warm-up are already under way, so both objects are handed to a background
    // cancellation instead of just being dropped.
    host->runtime().spawn(cancel_live(std::move(transcription), std::move(processing)));
    host->update_state([](state::AppStateSnapshot& s) { s.is_session = false; });
    present_error(*host, fmt::format("Failed to start recording: {}", capture.error()));
    host->show_recording_panel(0);
    return;
  }

  const bool automatic = choice.prompt_id == "auto";
  host->update_state([&](state::AppStateSnapshot& s) {
    s.recording_phase = state::RecordingPhase::Recording;
    s.is_session = false;
    s.is_anchored = is_anchored;
    s.is_paused = false;
    s.selected_prompt_id = choice.prompt_id;
    // In automatic mode choice.option is merely the clean placeholder, so the built-in "Auto"
    // entry is shown instead.
    s.active_prompt = automatic ? models::PromptOption::builtin("auto", "Auto") : choice.option;
    // Clears what an earlier dictation left behind, so that its failure or waiting paste isn't
    // taken for part of this one.
    s.failed_transcription_id.reset();
    s.pending_paste_text.reset();
    s.pending_paste_source.reset();
    s.pending_paste_processing = state::PendingPasteProcessing::Idle;
  });
  host->update_practice_progress(PracticeStart{generation, is_anchored});
  if (settings.shouldPlayAudioCueForDictation) host->play_cue(audio::Cue::Start);
  host->quiet_other_audio(settings);
  if (settings.shouldShowPanelForDictation) host->show_recording_panel(0);

  // The sender can be moved because the capture callback holds its own copy. The front application
  // is stored only when source tracking is on, though processing received it either way.
  recordings.active.emplace(
      Active{std::move(processing), language, settings.isSourceTrackingEnabled ? front : std::nullopt,
             options.now(), 0ns, std::nullopt, std::move(*capture), std::move(feed.sender),
             std::move(feed.task), std::move(transcription), generation, std::move(connected)});
  // Read while the user speaks, where a paste is likely and the clipboard
  // announces its owners, so the paste can tell whether it still holds.
  if (settings.isIntelligentPasteEnabled) recordings.active->clipboard_ahead = read_clipboard_ahead(host);
}

}  // namespace tavrin_core::dictation
