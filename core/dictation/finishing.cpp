#include "core/dictation/finishing.h"

#include "core/continuation.h"
#include "core/dictation/host.h"
#include "core/prompt_selection.h"
#include "core/runtime/within.h"
#include "core/support/log.h"
#include "core/support/unicode.h"

namespace tavrin_core::dictation {

namespace {

spdlog::logger& log() { return support::log::logger("tavrin_core::dictation"); }

boost::asio::awaitable<std::expected<std::string, Failure>> transcript(const Options& options,
                                                                       Stopped& stopped) {
  return final_transcript(stopped.connected, stopped.feed_task, stopped.transcription,
                          options.connection_limit, options.transcript_limit);
}

boost::asio::awaitable<std::expected<Processed, Failure>> transcribe(const Options& options,
                                                                     Stopped& stopped) {
  auto waiting = transcript(options, stopped);
  auto raw = co_await std::move(waiting);
  if (!raw) co_return std::unexpected(std::move(raw.error()));
  auto processing = stopped.processing->process(*raw, stopped.stopped_at);
  auto result = co_await std::move(processing);
  const auto processing_time = options.now() - stopped.stopped_at;
  if (!result) co_return std::unexpected(std::move(result.error()));
  co_return Processed{std::move(*result), std::move(*raw), processing_time};
}

}  // namespace

boost::asio::awaitable<std::expected<std::string, Failure>> final_transcript(
    const Connected& connected_task, runtime::JoinHandle<void> feed_task, TranscriptionHandle transcription,
    std::chrono::nanoseconds connection_limit, std::chrono::nanoseconds transcript_limit) {
  auto connecting = connected_task.outcome().wait_for(connection_limit);
  auto connected = co_await std::move(connecting);
  if (!connected) co_return std::unexpected(Failure::timed_out(connection_limit));
  if (!*connected) co_return std::unexpected(Failure::other(connected->error().display()));
  if (!**connected) co_return std::unexpected(realtime_transcription::to_failure((**connected).error()));
  auto feeding = feed_task.outcome().wait_for(connection_limit);
  auto fed = co_await std::move(feeding);
  if (!fed) {
    feed_task.cancel();
    co_return std::unexpected(Failure::timed_out(connection_limit));
  }
  auto finishing = runtime::within(transcript_limit, transcription->finish());
  auto text = co_await std::move(finishing);
  co_return text;
}

// The option the service chose when it is one of ours, else the dictation's.
models::PromptOption option_used(Host& host, const Processing& processing,
                                 const api::ReprocessFinal& result) {
  if (processing.auto_choice() && result.prompt_id) {
    if (auto options = host.prompt_options()) {
      for (auto& option : *options) {
        if (support::unicode::equals_ignoring_ascii_case(option.id, *result.prompt_id)) return option;
      }
    }
  }
  return processing.prompt_option();
}

std::string final_text(Host& host, const std::string& processed) {
  auto entries = host.database().list_dictionary_entries().value_or(std::vector<models::DictionaryEntry>{});
  return prompt_selection::apply_dictionary_replacements(processed, entries);
}

void fill_source(models::Transcription& record, const std::optional<platform::FrontApp>& app) {
  record.source_app_name = app ? app->name : "";
  record.source_bundle_identifier = app ? app->bundle_identifier : "";
  record.source_app_path = app ? app->path : "";
}

boost::asio::awaitable<std::expected<std::string, CommandError>> reprocess_text(Host& host, std::string text,
                                                                                models::PromptOption option) {
  auto account = host.paid_authorization();
  if (!account) co_return std::unexpected(account.error());
  auto entries = host.database().list_dictionary_entries();
  if (!entries) co_return std::unexpected(CommandError::from(entries.error()));
  auto guidance = host.preferences().enabled_prompt_guidance_rules();
  auto reprocessing =
      host.api().reprocess(std::move(*account), std::move(text), std::move(option),
                           prompt_selection::SmartDictionaryTerm::terms(*entries), std::move(guidance));
  auto answered = co_await std::move(reprocessing);
  if (!answered) co_return std::unexpected(CommandError::from(answered.error()));
  co_return prompt_selection::apply_dictionary_replacements(*answered, *entries);
}

boost::asio::awaitable<void> finish(std::shared_ptr<Host> host, Generation generation, Options options,
                                    Stopped stopped) {
  auto transcribing = transcribe(options, stopped);
  auto outcome = co_await std::move(transcribing);
  if (generation->load() != stopped.recording.generation) {
    // A newer dictation or a cancel silenced this one.
    auto closing = cancel_live(stopped.transcription, stopped.processing);
    co_await std::move(closing);
    co_return;
  }
  if (!outcome) {
    auto closing = cancel_live(stopped.transcription, stopped.processing);
    co_await std::move(closing);
    fail(*host, std::move(outcome.error()), stopped.recording, stopped.processing->prompt_option().name,
         stopped.language, stopped.source_app);
    co_return;
  }
  auto delivering =
      deliver(std::move(host), std::move(*outcome),
              Delivered{stopped.processing, std::move(stopped.recording), std::move(stopped.language),
                        std::move(stopped.source_app), std::move(stopped.front_at_stop)});
  co_await std::move(delivering);
}

PasteDecision paste_decision(const api::VoiceCommands& commands, const settings::Settings& settings,
                             bool prevent_auto_paste, bool is_terminal) {
  bool paste = false;
  if (commands.send == true) {
    paste = commands.paste != false;
  } else if (settings.isIntelligentPasteEnabled) {
    paste = commands.paste.value_or(!prevent_auto_paste);
  } else {
    paste = commands.paste == true;
  }
  // The user's "don't paste here" holds over anything the service says.
  if (prevent_auto_paste) paste = false;
  if (!paste) return {};
  bool submit = commands.send.value_or(settings.shouldSubmitAfterTranscription);
  if (is_terminal) submit = submit && settings.shouldSubmitAfterTranscription;
  return {true, submit};
}

std::string fit_to_field(Host& host, const std::optional<platform::FrontApp>& front,
                         const settings::Settings& settings, const Processing& processing, std::string text,
                         bool prevented) {
  if (!front || !settings.continuesExistingText || !settings.isIntelligentPasteEnabled ||
      front->is_terminal() || prevented) {
    return text;
  }
  auto around = host.desktop().text_around_cursor();
  if (!around) return text;
  const bool adjust_case = !processing.sent_preceding_text();
  auto continued = continuation::continue_text(around->before, text, adjust_case, true);
  if (continued.select > 0 && !host.desktop().select_before_cursor(continued.select)) {
    continued = continuation::continue_text(around->before, text, adjust_case, false);
  }
  return continuation::space_before_next(std::move(continued.text), continuation::first_char(around->after));
}

// g++ 12 pairs the coroutine frames' sized delete with the wrong allocation.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {

// What a paste needs of the desktop before its chord: whether the focused
// element takes text and, when it may, the clipboard it then remembers.
struct PasteTarget {
  platform::FocusedInput focus = platform::FocusedInput::Unknown;
  std::optional<platform::PasteReadAhead> clipboard;
};

using PreventedAhead = std::optional<boost::asio::awaitable<runtime::TaskResult<bool>>>;

// Whether the defaults of the application in front now prevent auto-paste:
// the read begun for the application in front at the stop while that one
// is still in front, else a read now.
boost::asio::awaitable<bool> prevented_for(std::shared_ptr<Host> host,
                                           std::optional<platform::FrontApp> front,
                                           const std::optional<platform::FrontApp>& at_stop,
                                           PreventedAhead ahead) {
  if (ahead) {
    auto read = co_await std::move(*ahead);
    if (read && front == at_stop) co_return *read;
  }
  if (!front) co_return false;
  auto reading = host->runtime().run_blocking([host, front] { return host->is_auto_paste_prevented(front); });
  auto read = co_await std::move(reading);
  co_return read ? *read : host->is_auto_paste_prevented(front);
}

// Read while the window in front is asked on the display's connection.
PasteTarget paste_target(Host& host) {
  PasteTarget target{host.desktop().focused_input(), std::nullopt};
  if (target.focus == platform::FocusedInput::NotEditable) return target;
  target.clipboard = host.read_paste_ahead();
  return target;
}

}  // namespace

// The desktop is asked on the blocking pool while this task makes the text
// and stores the record; nothing it asks changes what the user sees.
boost::asio::awaitable<void> deliver(std::shared_ptr<Host> host, Processed processed, Delivered stopped) {
  const Processing& processing = *stopped.processing;
  auto asking_front = host->runtime().run_blocking([host] { return host->desktop().front_window(); });
  const auto settings = host->preferences();
  // Only the front application's defaults can still turn a paste off.
  std::optional<boost::asio::awaitable<runtime::TaskResult<PasteTarget>>> asking_target;
  if (paste_decision(processed.result.commands, settings, false, false).paste)
    asking_target.emplace(host->runtime().run_blocking([host] { return paste_target(*host); }));
  // The application in front at the stop is most likely still there: its
  // defaults are read beside the look at the desktop.
  std::optional<platform::FrontApp> at_stop;
  PreventedAhead asking_prevented;
  if (stopped.front_at_stop) {
    auto asked = co_await std::move(*stopped.front_at_stop);
    if (asked && *asked) {
      at_stop = std::move(*asked);
      asking_prevented.emplace(
          host->runtime().run_blocking([host, app = at_stop] { return host->is_auto_paste_prevented(app); }));
    }
  }
  const std::string text = final_text(*host, processed.result.text);
  auto asked_front = co_await std::move(asking_front);
  const platform::FrontWindow in_front =
      asked_front ? std::move(*asked_front) : host->desktop().front_window();
  const auto& front = in_front.app;
  auto reading_prevented = prevented_for(host, front, at_stop, std::move(asking_prevented));
  const bool prevented = co_await std::move(reading_prevented);
  const auto decision =
      paste_decision(processed.result.commands, settings, prevented, front && front->is_terminal());
  const auto option = option_used(*host, processing, processed.result);

  host->update_practice_progress(
      PracticeEnd{stopped.recording.generation, PracticeDelivery{text, processed.raw, option.id}});
  host->update_state([&](state::AppStateSnapshot& s) {
    s.recording_phase = state::RecordingPhase::Idle;
    s.is_anchored = false;
    s.last_prompt_id = option.id;
  });
  if (support::unicode::is_blank(text)) {
    host->hide_recording_panel_after_exit();
    co_return;
  }
  host->update_state([&](state::AppStateSnapshot& s) { s.latest_transcription_text = text; });

  auto record = models::Transcription::create(text, processed.raw);
  record.processing_time = duration_seconds(processed.processing_time);
  record.recording_duration = duration_seconds(stopped.recording.duration);
  record.mode_name = option.name;
  record.language = stopped.language;
  fill_source(record, stopped.source_app);
  if (processing.auto_choice()) {
    record.auto_prompt_id = processed.result.prompt_id;
    record.auto_prompt_probability = processed.result.prompt_probability;
  }
  // Stored beside the paste: the record is kept whatever the paste does,
  // and the chord need not wait for the write.
  auto saving = host->runtime().run_blocking([host, record = std::move(record), id = option.id]() mutable {
    host->save_transcription_counting(std::move(record), id);
  });

  bool delivered = false;
  if (decision.paste && asking_target) {
    auto asked_target = co_await std::move(*asking_target);
    auto target = asked_target ? std::move(*asked_target) : paste_target(*host);
    if (target.clipboard) target.clipboard->has_focused_window = in_front.has_focused_window;
    if (target.focus != platform::FocusedInput::NotEditable) {
      host->update_state([](state::AppStateSnapshot& s) {
        s.pending_paste_source.reset();
        s.pending_paste_processing = state::PendingPasteProcessing::Idle;
      });
      host->hide_recording_panel_after_exit();
      auto fitted = fit_to_field(*host, front, settings, processing, text, prevented);
      auto pasting = host->paste_text(std::move(fitted), front, decision.submit, std::move(target.clipboard));
      auto pasted = co_await std::move(pasting);
      delivered = pasted.has_value();
      if (!pasted) log().warn("paste failed, showing the result instead: {}", pasted.error().message());
    }
  }
  if (!delivered) host->show_pending_paste(text, processed.raw);
  auto saved = co_await std::move(saving);
  if (!saved) log().error("could not save the transcription: {}", saved.error().display());
}
#pragma GCC diagnostic pop

void reprocess_pending_paste(const std::shared_ptr<Host>& host, std::string prompt_id) {
  host->runtime().spawn([host, prompt_id = std::move(prompt_id)]() -> boost::asio::awaitable<void> {
    const auto snapshot = host->app_state();
    if (!snapshot.pending_paste_source || snapshot.pending_paste_source->empty()) co_return;
    const std::string raw = *snapshot.pending_paste_source;
    host->update_state([](state::AppStateSnapshot& s) {
      s.pending_paste_processing = state::PendingPasteProcessing::Reprocessing;
    });
    const auto began = ProcessingClock::now();
    auto option = host->prompt_option(prompt_id).value_or(models::PromptOption::clean());
    auto reprocessing = reprocess_text(*host, raw, option);
    auto text = co_await std::move(reprocessing);
    if (!text) {
      host->update_state([&](state::AppStateSnapshot& s) {
        s.pending_paste_processing = state::PendingPasteProcessing::failed(text.error().message());
      });
      co_return;
    }
    host->update_state([&](state::AppStateSnapshot& s) {
      s.pending_paste_text = *text;
      s.pending_paste_processing = state::PendingPasteProcessing::Idle;
    });
    auto record = models::Transcription::create(*text, raw);
    record.processing_time = duration_seconds(ProcessingClock::now() - began);
    record.mode_name = option.name;
    host->save_transcription(std::move(record));
    host->increment_prompt_usage(option.id);
    host->show_recording_panel(1);
  });
}

}  // namespace tavrin_core::dictation
