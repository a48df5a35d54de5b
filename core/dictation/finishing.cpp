/*
 * Takes a stopped dictation from its last audio to text in the user's application. The finishing
 * task gets the transcript, has it processed, checks the generation counter once and then either
 * fails the dictation or delivers it. Slow reads of the desktop, clipboard and dictionary run on
 * the blocking pool beside this and travel along as awaitables; where one fails or was not begun,
 * the value is read again when it is needed. Delivery works on a look at the desktop, which tells
 * where the text may go, and falls back to a pending paste when nothing was pasted. Processing a
 * pending paste again is a separate path that starts from the raw transcript in the app state.
 */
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

// The feed task and transcription handles are passed as copies, so finish can still close the
// transcription through `stopped` after a failure.
boost::asio::awaitable<std::expected<std::string, Failure>> transcript(const Options& options,
                                                                       Stopped& stopped) {
  return final_transcript(stopped.connected, stopped.feed_task, stopped.transcription,
                          options.connection_limit, options.transcript_limit);
}

// Processing starts only with a transcript in hand, and a failure of either step is returned as it
// is. Both parameters are references, so the caller's objects must outlive the await.
boost::asio::awaitable<std::expected<Processed, Failure>> transcribe(const Options& options,
                                                                     Stopped& stopped) {
  auto waiting = transcript(options, stopped);
  auto raw = co_await std::move(waiting);
  if (!raw) co_return std::unexpected(std::move(raw.error()));
  auto processing = stopped.processing->process(*raw, stopped.stopped_at);
  auto result = co_await std::move(processing);
  // Counts from the stop, so it includes the wait for the transcript: stopped at 10.0 s,
  // transcript at 10.8 s and result at 11.5 s give 1.5 s.
  const auto processing_time = options.now() - stopped.stopped_at;
  if (!result) co_return std::unexpected(std::move(result.error()));
  co_return Processed{std::move(*result), std::move(*raw), processing_time};
}

}  // namespace

// The connection limit applies to two waits, one after the other, and the transcript limit to the
// third. With limits of 10 s and 30 s the answer can take about 50 s.
boost::asio::awaitable<std::expected<std::string, Failure>> final_transcript(
    const Connected& connected_task, runtime::JoinHandle<void> feed_task, TranscriptionHandle transcription,
    std::chrono::nanoseconds connection_limit, std::chrono::nanoseconds transcript_limit) {
  auto connecting = connected_task.outcome().wait_for(connection_limit);
  auto connected = co_await std::move(connecting);
  // The outcome is nested and is unwrapped from the outside in: no outcome within the limit, then
  // a task that ended without a result, then a connection attempt that returned its own error.
  // Each layer may be dereferenced only after the one around it was checked.
  if (!connected) co_return std::unexpected(Failure::timed_out(connection_limit));
  if (!*connected) co_return std::unexpected(Failure::other(connected->error().display()));
  if (!**connected) co_return std::unexpected(realtime_transcription::to_failure((**connected).error()));
  // The feed has to drain before finish() is called, or the end of the recording would be missing
  // from the transcript.
  auto feeding = feed_task.outcome().wait_for(connection_limit);
  auto fed = co_await std::move(feeding);
  if (!fed) {
    // The wait running out does not end the feed task itself, so it is cancelled before the
    // timeout is returned.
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
  // The service's id counts only when the choice was left to it. An id that matches none of the
  // host's options, or a failed read of them, falls through to the dictation's option.
  if (processing.auto_choice() && result.prompt_id) {
    if (auto options = host.prompt_options()) {
      for (auto& option : *options) {
        if (support::unicode::equals_ignoring_ascii_case(option.id, *result.prompt_id)) return option;
      }
    }
  }
  return processing.prompt_option();
}

std::vector<models::DictionaryEntry> dictionary_entries(Host& host) {
  // A failed read costs the replacements, not the dictation: the text is delivered without them.
  // reprocess_text returns the same failure as an error instead.
  return host.database().list_dictionary_entries().value_or(std::vector<models::DictionaryEntry>{});
}

std::string final_text(const std::string& processed, const std::vector<models::DictionaryEntry>& entries) {
  return prompt_selection::apply_dictionary_replacements(processed, entries);
}

void fill_source(models::Transcription& record, const std::optional<platform::FrontApp>& app) {
  record.source_app_name = app ? app->name : "";
  record.source_bundle_identifier = app ? app->bundle_identifier : "";
  record.source_app_path = app ? app->path : "";
}

// The dictionary is used twice, as terms sent with the request and as replacements on the answer.
// Missing authorization or an unreadable dictionary ends the call before any request. `host` is a
// reference, so the caller keeps it alive across the await.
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
  // Begun before the transcript is awaited, so the entries are usually not waited for later.
  DictionaryAhead dictionary = host->runtime().run_blocking([host] { return dictionary_entries(*host); });
  // The coroutine holds references to `options` and `stopped`, which live in this frame until it
  // is done.
  auto transcribing = transcribe(options, stopped);
  auto outcome = co_await std::move(transcribing);
  // Taken by now: the capture has released the device before the
  // dictation ends either way.
  stopped.recording.pcm = co_await std::move(stopped.audio);
  // Checked after the last wait before delivery. A recording made as generation 7 that now finds 8
  // closes its connections and neither stores nor shows anything, not even its failure.
  if (generation->load() != stopped.recording.generation) {
    // A newer dictation or a cancel silenced this one.
    auto closing = cancel_live(stopped.transcription, stopped.processing);
    co_await std::move(closing);
    co_return;
  }
  if (!outcome) {
    auto closing = cancel_live(stopped.transcription, stopped.processing);
    co_await std::move(closing);
    // The audio was put into the recording above, so the failure can keep it for a retry.
    fail(*host, std::move(outcome.error()), stopped.recording, stopped.processing->prompt_option().name,
         stopped.language, stopped.source_app);
    co_return;
  }
  // `host`, the outcome and most of `stopped` are moved away here; nothing below may use them.
  auto delivering =
      deliver(std::move(host), std::move(*outcome),
              Delivered{stopped.processing, std::move(stopped.recording), std::move(stopped.language),
                        std::move(stopped.source_app), std::move(stopped.front_at_stop),
                        std::move(stopped.clipboard_ahead), std::move(dictionary)});
  co_await std::move(delivering);
}

// Three cases decide the paste. A send command implies it unless paste is explicitly false, even
// with intelligent paste off. With intelligent paste on, the paste command decides, and without
// one the text is pasted unless prevented. With it off, only an explicit paste command counts.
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
  // A send command overrides the setting, except that a terminal needs both: send true with the
  // setting off gives Return in an editor but not in a terminal.
  bool submit = commands.send.value_or(settings.shouldSubmitAfterTranscription);
  if (is_terminal) submit = submit && settings.shouldSubmitAfterTranscription;
  return {true, submit};
}

// Returns the text unchanged when there is no front application, either setting is off, the front
// is a terminal, paste is prevented or the surrounding text cannot be read. It may select text in
// the field, so it belongs directly before the paste.
std::string fit_to_field(Host& host, const std::optional<platform::FrontApp>& front,
                         const settings::Settings& settings, const Processing& processing, std::string text,
                         bool prevented) {
  if (!front || !settings.continuesExistingText || !settings.isIntelligentPasteEnabled ||
      front->is_terminal() || prevented) {
    return text;
  }
  auto around = host.desktop().text_around_cursor();
  if (!around) return text;
  // When the preceding text was already sent along for processing, the case of the result is left
  // as it came.
  const bool adjust_case = !processing.sent_preceding_text();
  auto continued = continuation::continue_text(around->before, text, adjust_case, true);
  // The first attempt may count on selecting characters before the caret so that the paste
  // replaces them. If the selection fails, the text is made again without that, since those
  // characters stay in the field.
  if (continued.select > 0 && !host.desktop().select_before_cursor(continued.select)) {
    continued = continuation::continue_text(around->before, text, adjust_case, false);
  }
  return continuation::space_before_next(std::move(continued.text), continuation::first_char(around->after));
}

AtStop read_at_stop(Host& host) {
  AtStop at{host.desktop().front_window(), false};
  // Asks about the application just read, so both fields describe the same window.
  at.prevented = host.is_auto_paste_prevented(at.front.app);
  return at;
}

// g++ 12 pairs the coroutine frames' sized delete with the wrong allocation.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
boost::asio::awaitable<std::expected<bool, CommandError>> Host::paste_text_into(
    std::string, std::optional<platform::FrontApp>, bool, uint64_t, std::optional<platform::PasteReadAhead>) {
  co_return false;
}

namespace {

// What a paste needs of the desktop before its chord: whether the focused
// element takes text and, when it may, the clipboard it then remembers.
struct PasteTarget {
  // Unknown does not hold a paste back; only NotEditable does.
  platform::FocusedInput focus = platform::FocusedInput::Unknown;
  std::optional<platform::PasteReadAhead> clipboard;
};

// Read while the window in front is asked on the display's connection.
// The clipboard read at the stop serves where the paste can check it.
PasteTarget paste_target(Host& host, std::optional<platform::PasteReadAhead> at_stop = std::nullopt) {
  PasteTarget target{host.desktop().focused_input(), std::nullopt};
  // Nothing will be pasted into such an element, so the clipboard is not read.
  if (target.focus == platform::FocusedInput::NotEditable) return target;
  // The early read is used only when it has `owners`; otherwise the clipboard is read now.
  target.clipboard = at_stop && at_stop->owners ? std::move(at_stop) : host.read_paste_ahead();
  return target;
}

// Where the text goes: the window in front, whether its application's
// defaults prevent auto-paste and what a paste needs there. `kept`: the
// window is the one seen at the stop and the chord goes only into it.
struct Look {
  platform::FrontWindow in_front;
  bool prevented = false;
  PasteTarget target;
  bool kept = false;
};

// A look at the desktop begun on the blocking pool.
struct LookAhead {
  boost::asio::awaitable<runtime::TaskResult<platform::FrontWindow>> front;
  std::optional<boost::asio::awaitable<runtime::TaskResult<PasteTarget>>> target;
};

// Window and target are separate pool jobs so that neither waits for the other. Each captures the
// shared pointer, which keeps the host alive until the job ends.
LookAhead look_ahead(const std::shared_ptr<Host>& host, bool wants_paste,
                     std::optional<platform::PasteReadAhead> clipboard = std::nullopt) {
  LookAhead ahead{host->runtime().run_blocking([host] { return host->desktop().front_window(); }),
                  std::nullopt};
  if (wants_paste) {
    ahead.target.emplace(host->runtime().run_blocking([host, clipboard = std::move(clipboard)]() mutable {
      return paste_target(*host, std::move(clipboard));
    }));
  }
  return ahead;
}

// The look once its reads are in. The defaults read at the stop hold while
// the same application is in front.
boost::asio::awaitable<Look> finish_look(std::shared_ptr<Host> host, LookAhead ahead,
                                         std::optional<AtStop> at_stop) {
  auto asked_front = co_await std::move(ahead.front);
  // A failed pool task is replaced by a direct read here, so a look always has a window answer.
  Look look{asked_front ? std::move(*asked_front) : host->desktop().front_window(), false, {}, false};
  const auto& front = look.in_front.app;
  // Reusing the answer from the stop saves another read of the defaults. With a different
  // application they are read afresh, and with none in front `prevented` stays false.
  if (at_stop && front == at_stop->front.app) {
    look.prevented = at_stop->prevented;
  } else if (front) {
    auto reading =
        host->runtime().run_blocking([host, front] { return host->is_auto_paste_prevented(front); });
    auto read = co_await std::move(reading);
    look.prevented = read ? *read : host->is_auto_paste_prevented(front);
  }
  if (ahead.target) {
    auto asked_target = co_await std::move(*ahead.target);
    look.target = asked_target ? std::move(*asked_target) : paste_target(*host);
    // The target was read apart from the window, so this flag is filled in once both are known.
    if (look.target.clipboard) look.target.clipboard->has_focused_window = look.in_front.has_focused_window;
  }
  co_return look;
}

// What the paste of one dictation's text knows.
struct Pasting {
  const Processed& processed;
  const settings::Settings& settings;
  const Processing& processing;
  const std::string& text;
  std::optional<AtStop> at_stop;
};

// Pastes where `look` says; a chord kept to the window seen at the stop
// that finds another in front looks again and pastes there. False when
// nothing was pasted.
boost::asio::awaitable<bool> paste_into_front(std::shared_ptr<Host> host, Pasting pasting, Look look) {
  // Runs at most twice: a look from finish_look has `kept` false, so the second pass returns from
  // the plain paste branch.
  for (;;) {
    const auto& front = look.in_front.app;
    // Decided again for the application really in front, because a terminal or its defaults can
    // change the answer on each pass.
    const auto decision = paste_decision(pasting.processed.result.commands, pasting.settings, look.prevented,
                                         front && front->is_terminal());
    if (!decision.paste || look.target.focus == platform::FocusedInput::NotEditable) co_return false;
    host->update_state([](state::AppStateSnapshot& s) {
      s.pending_paste_source.reset();
      s.pending_paste_processing = state::PendingPasteProcessing::Idle;
    });
    host->hide_recording_panel_after_exit();
    auto fitted =
        fit_to_field(*host, front, pasting.settings, pasting.processing, pasting.text, look.prevented);
    if (!look.kept) {
      auto pasted_now =
          host->paste_text(std::move(fitted), front, decision.submit, std::move(look.target.clipboard));
      auto pasted = co_await std::move(pasted_now);
      if (!pasted) log().warn("paste failed, showing the result instead: {}", pasted.error().message());
      co_return pasted.has_value();
    }
    // The window can be dereferenced because kept_look refuses a look without one.
    auto pasted_now = host->paste_text_into(std::move(fitted), front, decision.submit, *look.in_front.window,
                                            std::move(look.target.clipboard));
    auto pasted = co_await std::move(pasted_now);
    if (pasted && *pasted) co_return true;
    if (!pasted) {
      log().warn("paste failed, showing the result instead: {}", pasted.error().message());
      co_return false;
    }
    // Another window came to the front: where the text goes is read again.
    auto looking = finish_look(host, look_ahead(host, true), pasting.at_stop);
    // The new look reads the clipboard again and reuses the defaults from the stop only if that
    // application is in front.
    look = co_await std::move(looking);
  }
}

// The look at the stop when the chord can be kept to its window; its
// paste target is read beside the text's own reads. A look that would
// hold the paste back cannot be checked by the chord: it is taken afresh.
std::optional<Look> kept_look(const std::optional<AtStop>& at_stop, bool wants_paste) {
  if (!wants_paste || !at_stop || !at_stop->front.window || at_stop->prevented) return std::nullopt;
  // The target stays empty until deliver fills it in from its own pool read.
  return Look{at_stop->front, at_stop->prevented, {}, true};
}

}  // namespace

// The desktop is asked on the blocking pool while this task makes the text
// and stores the record; nothing it asks changes what the user sees.
boost::asio::awaitable<void> deliver(std::shared_ptr<Host> host, Processed processed, Delivered stopped) {
  const Processing& processing = *stopped.processing;
  // One copy serves the early decision and the paste, so a settings change in between cannot split
  // them.
  const auto settings = host->preferences();
  // Only the front application's defaults can still turn a paste off.
  const bool wants_paste = paste_decision(processed.result.commands, settings, false, false).paste;
  std::optional<AtStop> at_stop;
  if (stopped.front_at_stop) {
    auto asked = co_await std::move(*stopped.front_at_stop);
    if (asked) at_stop = std::move(*asked);
  }
  std::optional<platform::PasteReadAhead> clipboard;
  // Without a paste the clipboard read is not waited for.
  if (wants_paste && stopped.clipboard_ahead) {
    auto read = co_await std::move(*stopped.clipboard_ahead);
    if (read) clipboard = std::move(*read);
  }
  // From here exactly one of `look` and `ahead` is set. A kept look already knows its window and
  // needs only the target; otherwise window and target are both read.
  std::optional<Look> look = kept_look(at_stop, wants_paste);
  std::optional<LookAhead> ahead;
  std::optional<boost::asio::awaitable<runtime::TaskResult<PasteTarget>>> kept_target;
  if (look) {
    kept_target.emplace(host->runtime().run_blocking([host, clipboard = std::move(clipboard)]() mutable {
      return paste_target(*host, std::move(clipboard));
    }));
  } else {
    ahead.emplace(look_ahead(host, wants_paste, std::move(clipboard)));
  }
  std::optional<std::vector<models::DictionaryEntry>> entries;
  if (stopped.dictionary) {
    auto read = co_await std::move(*stopped.dictionary);
    if (read) entries = std::move(*read);
  }
  // Covers a read that was not begun as well as one that failed.
  if (!entries) entries = dictionary_entries(*host);
  const std::string text = final_text(processed.result.text, *entries);
  if (!look) {
    // Awaited only after the text is made, so the desktop reads overlap with that work.
    auto looking = finish_look(host, std::move(*ahead), at_stop);
    look = co_await std::move(looking);
  }
  const auto option = option_used(*host, processing, processed.result);

  // Sent before the blank check, so a dictation whose text came out empty still ends its practice.
  host->update_practice_progress(
      PracticeEnd{stopped.recording.generation, PracticeDelivery{text, processed.raw, option.id}});
  host->update_state([&](state::AppStateSnapshot& s) {
    s.recording_phase = state::RecordingPhase::Idle;
    s.is_anchored = false;
    s.last_prompt_id = option.id;
  });
  // Blank text goes no further: no record, no paste, and the latest transcription text keeps its
  // earlier value.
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
    // Keeps the service's own answer even if its id matched no option; mode_name above names the
    // option really used.
    record.auto_prompt_id = processed.result.prompt_id;
    record.auto_prompt_probability = processed.result.prompt_probability;
  }
  // Stored beside the paste: the record is kept whatever the paste does,
  // and the chord need not wait for the write.
  auto saving = host->runtime().run_blocking([host, record = std::move(record), id = option.id]() mutable {
    host->save_transcription_counting(std::move(record), id);
  });

  bool delivered = false;
  if (kept_target) {
    auto asked_target = co_await std::move(*kept_target);
    look->target = asked_target ? std::move(*asked_target) : paste_target(*host);
    // A kept look exists only with a window, so the flag needs no further read.
    if (look->target.clipboard) look->target.clipboard->has_focused_window = true;
  }
  if (wants_paste) {
    auto pasting =
        paste_into_front(host, Pasting{processed, settings, processing, text, at_stop}, std::move(*look));
    delivered = co_await std::move(pasting);
  }
  // Reached both when no paste was wanted and when one was tried without success, so the text is
  // still offered.
  if (!delivered) host->show_pending_paste(text, processed.raw);
  // Awaited last, so a slow write does not delay the paste. A failed save is only logged, as the
  // text has already been pasted or offered.
  auto saved = co_await std::move(saving);
  if (!saved) log().error("could not save the transcription: {}", saved.error().display());
}
#pragma GCC diagnostic pop

// The prompt id is taken by value because the coroutine may run after this function has returned.
void reprocess_pending_paste(const std::shared_ptr<Host>& host, std::string prompt_id) {
  host->runtime().spawn([host, prompt_id = std::move(prompt_id)]() -> boost::asio::awaitable<void> {
    const auto snapshot = host->app_state();
    // Without a raw transcript there is nothing to process, and the state stays untouched.
    if (!snapshot.pending_paste_source || snapshot.pending_paste_source->empty()) co_return;
    const std::string raw = *snapshot.pending_paste_source;
    host->update_state([](state::AppStateSnapshot& s) {
      s.pending_paste_processing = state::PendingPasteProcessing::Reprocessing;
    });
    const auto began = ProcessingClock::now();
    // An unknown prompt id falls back to the clean option, and the record and usage count below
    // then name that option.
    auto option = host->prompt_option(prompt_id).value_or(models::PromptOption::clean());
    auto reprocessing = reprocess_text(*host, raw, option);
    auto text = co_await std::move(reprocessing);
    if (!text) {
      // Only the processing state changes, so the earlier pending text and its source remain for
      // another try.
      host->update_state([&](state::AppStateSnapshot& s) {
        s.pending_paste_processing = state::PendingPasteProcessing::failed(text.error().message());
      });
      co_return;
    }
    // The source is left as the raw transcript, so a further prompt starts from what was said and
    // not from this result.
    host->update_state([&](state::AppStateSnapshot& s) {
      s.pending_paste_text = *text;
      s.pending_paste_processing = state::PendingPasteProcessing::Idle;
    });
    // Each successful run makes a new record beside the earlier ones. Its time covers this run
    // alone, from `began` to now.
    auto record = models::Transcription::create(*text, raw);
    record.processing_time = duration_seconds(ProcessingClock::now() - began);
    record.mode_name = option.name;
    host->save_transcription(std::move(record));
    host->increment_prompt_usage(option.id);
    host->show_recording_panel(1);
  });
}

}  // namespace tavrin_core::dictation
