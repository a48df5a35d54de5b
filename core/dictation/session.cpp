/*
 * Runs a dictation session: one long capture is cut into utterances, and each is transcribed,
 * processed, typed into the target application and stored. Capture callbacks and background tasks
 * report by messages that carry the session's generation, and handle applies them to the live
 * state. on_audio opens an utterance through begin_utterance and closes it through finalize, whose
 * task waits for the previous one and reports to on_finished. A normal stop goes from
 * SessionStopped over the last utterance to SessionDrained and then end. attach must come before
 * any other call, since the methods rely on the host, options and sender it sets.
 */
#include "core/dictation/session.h"

#include <unistd.h>

#include <cmath>

#include "core/app/commands/commands.h"
#include "core/audio/cues.h"
#include "core/dictation/controller.h"
#include "core/dictation/failed.h"
#include "core/dictation/finishing.h"
#include "core/dictation/host.h"
#include "core/prompt_selection.h"
#include "core/support/log.h"
#include "core/support/unicode.h"

namespace tavrin_core::dictation {

namespace {

using namespace std::chrono_literals;
using session::Clock;
using session::PauseReason;
using RecState = state::SessionRecordingState;
namespace unicode = support::unicode;

spdlog::logger& log() { return support::log::logger("tavrin_core::dictation::session"); }

// Ids are compared ignoring ASCII case, so the map of ended sessions is keyed by the lower-case
// form.
std::string key_of(std::string_view id) { return unicode::ascii_lower(id); }

// A stored duration as the recorded time so far; anything negative or out
// of range is zero.
Clock::duration stored_duration(std::optional<double> seconds) {
  // 64-bit nanoseconds reach to about 9.22e9 seconds, so the bound of 9.0e9 keeps the conversion
  // below from overflowing.
  if (!seconds || !std::isfinite(*seconds) || *seconds <= 0 || *seconds > 9.0e9)
    return Clock::duration::zero();
  return std::chrono::round<std::chrono::nanoseconds>(std::chrono::duration<double>(*seconds));
}

// An unknown application, or one without a process id, counts as another process.
bool is_own_process(const std::optional<platform::FrontApp>& app) {
  return app && app->pid && *app->pid == static_cast<uint32_t>(::getpid());
}

char32_t first_char(std::string_view text) {
  size_t at = 0;
  return text.empty() ? 0 : unicode::next_char(text, at);
}

// Walks from the front, since characters differ in byte length and the last one's start is not
// known beforehand.
char32_t last_char(std::string_view text) {
  char32_t last = 0;
  for (size_t at = 0; at < text.size();) last = unicode::next_char(text, at);
  return last;
}

}  // namespace

namespace session {

// Whether a space belongs between two texts typed one after the other. "." before "N" gives true,
// "(" before "a" and "d" before "," give false. The straight quote is in both lists, so it
// suppresses the space on either side.
bool needs_separator(char32_t last, char32_t first) {
  static constexpr std::u32string_view opening = U"([{\u201C\u2018\"";
  static constexpr std::u32string_view closing = U".,!?;:)]}\u2019\u201D\"";
  if (unicode::is_white_space(last) || opening.find(last) != std::u32string_view::npos) return false;
  if (unicode::is_white_space(first) || closing.find(first) != std::u32string_view::npos) return false;
  return true;
}

// Stops the feed at once and leaves closing the connections to a task. That task shares ownership
// of the transcription and processing, so the caller may destroy the utterance right after this
// call.
void Utterance::cancel(Host& host) {
  feed_task.cancel();
  feed.reset();
  host.runtime().spawn(
      [transcription = transcription, processing = processing]() -> boost::asio::awaitable<void> {
        auto cancelling = transcription->cancel();
        co_await std::move(cancelling);
        auto closing = processing->cancel();
        co_await std::move(closing);
      });
}

// g++ 12 pairs the coroutine frame's sized delete with the wrong allocation.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
boost::asio::awaitable<void> type_into_target(Host& host, const Record& record, const std::string& text,
                                              std::chrono::nanoseconds activate_wait) {
  // A session that ended by a failure is no longer the active one, yet its last utterances may
  // still be typed until another session starts. In every other case the record's own session must
  // be active.
  const bool tail = record.ended_by_failure && record.ended_by_failure->load() && !host.has_active_session();
  if (!tail && !host.is_active_session(record.session_id)) co_return;
  const auto settings = host.preferences();
  auto& desktop = host.desktop();
  auto front = desktop.frontmost_app();
  if (unicode::is_blank(text) || !settings.isIntelligentPasteEnabled || host.is_auto_paste_prevented(front))
    co_return;
  // Brings the target forward when the focus is not known to be editable, but leaves it alone
  // while this process itself is in front. The front application is read again afterwards, because
  // the activation may have put a different one there.
  if (!is_own_process(front) && desktop.focused_input() != platform::FocusedInput::Editable &&
      record.target_app && desktop.activate_app(*record.target_app)) {
    auto waiting = runtime::sleep(activate_wait);
    co_await std::move(waiting);
    front = desktop.frontmost_app();
  }
  if (front) {
    // Asked for the application now in front, which after the activation may not be the one tested
    // above.
    auto defaults = host.app_prompt_default(*front);
    if (defaults && defaults->preventAutoPaste) co_return;
  }
  // A definite "not editable" stops the paste; an undetermined focus does not.
  if (desktop.focused_input() == platform::FocusedInput::NotEditable) co_return;

  std::optional<TypedEnd> typed_end;
  {
    // The remembered end is taken out under the lock, which is released before the paste is
    // awaited. If the paste fails or submits, nothing is put back and the next text gets no
    // separator.
    std::lock_guard lock(record.typed_end->mutex);
    typed_end = std::move(record.typed_end->value);
    record.typed_end->value.reset();
  }
  const bool submit = settings.shouldSubmitAfterTranscription;
  std::string typed = text;
  // After "Done." in the same application, "Next" is pasted as " Next". In another application, or
  // when each text is submitted, it goes in unchanged.
  if (!submit && typed_end && front && typed_end->app == *front &&
      needs_separator(typed_end->last, first_char(text)))
    typed = " " + text;
  auto pasting = host.paste_text(std::move(typed), front, submit, std::nullopt);
  auto pasted = co_await std::move(pasting);
  if (!pasted) {
    log().warn("could not type the session's text: {}", pasted.error().message());
    co_return;
  }
  if (!submit && front) {
    std::lock_guard lock(record.typed_end->mutex);
    record.typed_end->value = TypedEnd{*front, last_char(text)};
  }
}
#pragma GCC diagnostic pop

// Carries one utterance from its open feed to a stored-ready transcription. A failed step closes
// the utterance's connections and returns the failure, which on_finished then judges.
boost::asio::awaitable<std::expected<Delivered, Failure>> finish(std::shared_ptr<Host> host,
                                                                 Utterance utterance,
                                                                 std::optional<Finishing> previous,
                                                                 Record record, Limits limits) {
  // Without its sending end the feed streams what is left and ends.
  utterance.feed.reset();
  // Transcribing may overlap with the previous utterance's processing; from the join onwards
  // utterances go one at a time. A failed transcript is also reported only after the join, so
  // outcomes keep the spoken order.
  auto transcribing = final_transcript(utterance.connection, utterance.feed_task, utterance.transcription,
                                       limits.connection, limits.transcript);
  auto raw = co_await std::move(transcribing);
  // Spoken order: the previous utterance is typed and stored first.
  if (previous) {
    auto waiting = previous->join();
    co_await std::move(waiting);
  }
  if (!raw) {
    auto closing = cancel_live(utterance.transcription, utterance.processing);
    co_await std::move(closing);
    co_return std::unexpected(std::move(raw.error()));
  }
  // A plain polish counts its limit from record.ended, so time spent on the transcript and on the
  // previous utterance is included: after 5 s of that, the 3 s minimum applies.
  auto processing = utterance.processing->process(*raw, record.ended);
  auto result = co_await std::move(processing);
  if (!result) {
    auto closing = utterance.processing->cancel();
    co_await std::move(closing);
    co_return std::unexpected(std::move(result.error()));
  }
  const std::string text = final_text(result->text, dictionary_entries(*host));
  const auto option = option_used(*host, *utterance.processing, *result);
  auto typing = type_into_target(*host, record, text, limits.activate_wait);
  co_await std::move(typing);

  auto transcription = models::Transcription::create(text, *raw);
  // Measured after typing, so it covers everything from the end of the utterance until the text
  // was pasted.
  transcription.processing_time = duration_seconds(limits.now() - record.ended);
  // Both times are wall-clock times, which can be set back in between; a negative difference is
  // stored as 0.
  const auto spoken = record.ended_utc - utterance.started_at;
  transcription.recording_duration =
      spoken.count() < 0 ? 0.0
                         : duration_seconds(std::chrono::duration_cast<std::chrono::nanoseconds>(spoken));
  transcription.mode_name = option.name;
  transcription.language = utterance.language;
  fill_source(transcription, record.source_app);
  transcription.session_id = record.session_id;
  // The prompt id and probability are recorded only when the service had several prompts to choose
  // from.
  if (utterance.processing->auto_choice()) {
    transcription.auto_prompt_id = result->prompt_id;
    transcription.auto_prompt_probability = result->prompt_probability;
  }
  co_return Delivered{std::move(transcription), record.title, option.id, record.session_created};
}

}  // namespace session

// The options are kept as a plain pointer and must outlive this object. self yields the sender of
// the controller's channel, or none, in which case callers give up the work that would report
// back.
void Sessions::attach(std::shared_ptr<Host> host, const Options* options,
                      std::function<std::optional<support::Sender<Message>>()> self) {
  host_ = std::move(host);
  options_ = options;
  self_ = std::move(self);
}

Clock::time_point Sessions::now() const { return options_->now(); }

// Silence counts only while the session listens and no finished utterance is still being
// processed, so a slow delivery cannot lead to a pause.
bool Sessions::allows_silence_auto_pause() const {
  const auto s = host_->app_state();
  return s.is_session && s.recording_phase.kind == state::RecordingPhase::Recording &&
         s.session_recording_state == RecState::Listening && s.pending_utterance_saves == 0;
}

// Leaves a deadline that is already set where it is; on_audio clears it when there is voice.
void Sessions::arm_silence(Clock::time_point at) {
  if (live_ && !live_->silence_deadline && allows_silence_auto_pause())
    live_->silence_deadline = at + options_->session_silence;
}

// Needs a live session. The total is the closed stretches plus the one running now: 60 s
// accumulated and running for 5 s gives 65 s.
double Sessions::elapsed_seconds(Clock::time_point at) const {
  auto total = live_->accumulated;
  if (live_->running_since && at > *live_->running_since) total += at - *live_->running_since;
  return duration_seconds(std::chrono::duration_cast<std::chrono::nanoseconds>(total));
}

void Sessions::publish_elapsed(Clock::time_point at) {
  const double elapsed = elapsed_seconds(at);
  host_->update_state([&](state::AppStateSnapshot& s) { s.session_elapsed_seconds = elapsed; });
}

// The earliest moment at which reach_deadlines has work, or none. Each case there moves or clears
// its own deadline, so a caller that waits for this time and then calls it does not spin.
std::optional<Clock::time_point> Sessions::next_deadline() const {
  if (!live_) return std::nullopt;
  std::optional<Clock::time_point> earliest;
  auto consider = [&](Clock::time_point at) {
    if (!earliest || at < *earliest) earliest = at;
  };
  if (live_->running_since) consider(live_->last_elapsed_publish + options_->session_tick);
  if (live_->silence_deadline) consider(*live_->silence_deadline);
  if (live_->capture) consider(live_->next_front_check);
  return earliest;
}

void Sessions::reach_deadlines() {
  if (!live_) return;
  const auto at = now();
  if (live_->running_since && at >= live_->last_elapsed_publish + options_->session_tick) {
    live_->last_elapsed_publish = at;
    publish_elapsed(at);
  }
  if (live_->capture && at >= live_->next_front_check) follow_front_app(at);
  // Tested after the front check on purpose: following the front application may pause the
  // session, and that clears the silence deadline.
  if (live_ && live_->silence_deadline && at >= *live_->silence_deadline) {
    live_->silence_deadline.reset();
    if (allows_silence_auto_pause()) pause(PauseReason::Silence);
  }
}

void Sessions::follow_front_app(Clock::time_point at) {
  session::Live& live = *live_;
  // Moved on before any early return, so the check stays periodic even when no application is in
  // front.
  live.next_front_check = at + options_->session_tick;
  auto front = host_->desktop().frontmost_app();
  if (!front) return;
  // Works on changes of process id, not on the state of the front application. Our own window is
  // remembered too, so returning from it to the same application counts as a change.
  if (front->pid == live.last_front_pid) return;
  live.last_front_pid = front->pid;
  if (is_own_process(front)) return;
  const auto defaults = host_->app_prompt_default(*front);
  const auto s = host_->app_state();
  const bool recording = s.recording_phase.kind == state::RecordingPhase::Recording;
  const bool finishing = s.pending_utterance_saves != 0;
  const auto current = s.session_recording_state;
  // The target never changes under an open or finishing utterance.
  if (recording && !finishing && (current == RecState::Listening || current == RecState::PausedListening))
    live.target_app = *front;
  // An application set to auto-pause pauses the session and becomes its target. Moving on to one
  // without that setting resumes it, but only if an application caused the pause; a pause by the
  // user or by silence stays.
  if (defaults && !state::is_paused(current) && recording) {
    if (defaults->autoPauseDictationSessions) {
      live.target_app = *front;
      pause(PauseReason::App);
    }
  } else if (state::is_paused(current) && recording && live.pause_reason == PauseReason::App &&
             !(defaults && defaults->autoPauseDictationSessions)) {
    resume();
  }
}

// Acts only from Listening or Speaking, so a second pause changes neither the reason nor the
// recorded time.
void Sessions::pause(PauseReason reason) {
  if (!live_) return;
  session::Live& live = *live_;
  const auto from = host_->app_state().session_recording_state;
  if (from != RecState::Listening && from != RecState::Speaking) return;
  const auto at = now();
  live.silence_deadline.reset();
  // Closes the running stretch before elapsed_seconds is asked, which would otherwise add it a
  // second time.
  if (live.running_since) {
    live.accumulated += at - *live.running_since;
    live.running_since.reset();
  }
  live.pause_reason = reason;
  if (live.capture) {
    // A silence pause keeps listening, so that speech resumes the session.
    if (reason != PauseReason::Silence) live.capture->pause_flag().store(true);
    live.capture->reset_flag().store(true);
  }
  const double elapsed = elapsed_seconds(at);
  host_->update_state([&](state::AppStateSnapshot& s) {
    s.session_recording_state = state::paused(s.session_recording_state);
    s.session_elapsed_seconds = elapsed;
  });
  host_->emit_input_level(-50);
  // Without speech under way there is nothing to keep: the pre-roll and any utterance are dropped,
  // and the paused text is cleared.
  if (from == RecState::Listening || !live.utterance) {
    live.pre_roll.clear();
    if (live.utterance) {
      live.utterance->cancel(*host_);
      live.utterance.reset();
    }
    host_->update_state([](state::AppStateSnapshot& s) { s.paused_transcript.clear(); });
    return;
  }
  // Speaking: the utterance stays open and shows what it has so far.
  runtime::Outcome<std::string> reply;
  // Asks the feed for its transcript so far without closing it. The wait happens in a task, so
  // this thread goes on, and the answer carries the utterance's number so that it cannot show up
  // under a later one.
  if (!live.utterance->feed || !live.utterance->feed->send(feed::Finish{reply})) return;
  auto sender = self_();
  if (!sender) return;
  host_->runtime().spawn([reply, sender = std::move(*sender), number = live.utterance->number,
                          generation = live.session_generation,
                          limit = options_->transcript_limit]() -> boost::asio::awaitable<void> {
    auto waiting = reply.wait_for(limit);
    auto text = co_await std::move(waiting);
    // When no answer comes within the limit nothing is sent, and the snapshot keeps the paused
    // text it has.
    if (text) sender.send(message::PausedTranscript{number, std::move(*text), generation});
  });
}

void Sessions::resume() {
  if (!live_) return;
  session::Live& live = *live_;
  const auto from = host_->app_state().session_recording_state;
  if (!state::is_paused(from)) return;
  if (live.capture) {
    // The reset is requested before the pause is lifted; the other way round the capture could run
    // on for a moment without seeing it.
    live.capture->reset_flag().store(true);
    live.capture->pause_flag().store(false);
  }
  // A session paused while speaking continues the same utterance with its pre-roll and shown text.
  // One paused while listening starts afresh.
  const bool keeps_utterance = from == RecState::PausedSpeaking;
  if (!keeps_utterance) live.pre_roll.clear();
  live.pause_reason.reset();
  const auto at = now();
  // Opens a new running stretch; what was recorded before the pause is already in accumulated.
  if (!live.running_since) {
    live.running_since = at;
    live.last_elapsed_publish = at;
  }
  const double elapsed = elapsed_seconds(at);
  host_->update_state([&](state::AppStateSnapshot& s) {
    s.session_recording_state = state::resumed(s.session_recording_state);
    s.session_elapsed_seconds = elapsed;
    if (!keeps_utterance) s.paused_transcript.clear();
  });
  // Takes effect only if the session is listening again with nothing left to save; a resumed
  // utterance arms no deadline.
  arm_silence(at);
}

// Resumes from a pause of any reason, including silence and application pauses. After stop there
// is no capture, and the call does nothing.
void Sessions::toggle_pause() {
  if (!is_capturing()) return;
  if (state::is_paused(host_->app_state().session_recording_state)) {
    resume();
  } else {
    pause(PauseReason::User);
  }
}

void Sessions::announce(const settings::Settings& settings) {
  const bool cue = settings.shouldPlayAudioCueForDictationSessions;
  if (settings.recordingAudioBehavior == settings::RecordingAudioBehavior::lowerVolume) {
    if (cue) host_->play_cue(audio::Cue::Start);
    host_->show_recording_panel(0);
    return;
  }
  // Media is paused or kept playing: the cue comes once that has settled,
  // and not at all for a session that is already over.
  host_->runtime().spawn(
      [host = host_, cue, delay = options_->announcement_delay]() -> boost::asio::awaitable<void> {
        auto waiting = runtime::sleep(delay);
        co_await std::move(waiting);
        const auto s = host->app_state();
        if (s.recording_phase.kind != state::RecordingPhase::Recording || !s.is_session) co_return;
        if (cue) host->play_cue(audio::Cue::Start);
        host->show_recording_panel(0);
      });
}

void Sessions::start(std::optional<models::TavrinSession> continued) {
  const auto settings = host_->preferences();
  auto account = host_->paid_authorization();
  // Counted up even when the start fails below, so messages of an earlier capture cannot match a
  // later session.
  const uint64_t generation = ++starts_;
  if (!account) {
    // Marks the snapshot as a session's first, so that the error is presented for a session and
    // not for a single dictation.
    host_->update_state([](state::AppStateSnapshot& s) { s.is_session = true; });
    present_error(*host_, account.error().message());
    return;
  }
  auto sender = self_();
  if (!sender) return;
  // With the start cue on, the capture is given the cue's length plus 80 ms to skip: a 400 ms cue
  // would give 480 ms.
  const std::chrono::nanoseconds skip = settings.shouldPlayAudioCueForDictationSessions
                                            ? audio::cue_duration(audio::Cue::Start) + 80ms
                                            : std::chrono::nanoseconds(0);
  // The callbacks do nothing but post messages tagged with this generation, so live_ is changed by
  // the message handling alone.
  auto capture = audio::Capture::start(
      host_->audio_source(), audio::CaptureOptions{1s, skip, 500ms, false},
      [sender = *sender, generation](audio::ProcessedChunk chunk) {
        sender.send(message::SessionAudio{std::move(chunk), generation});
      },
      [sender = *sender, generation](float decibels) {
        sender.send(message::SessionLevel{decibels, generation});
      },
      host_->capture_environment(),
      [sender = *sender, generation](const std::string& error) {
        sender.send(message::SessionCaptureFailed{error, generation});
      });
  if (!capture) {
    host_->update_state([](state::AppStateSnapshot& s) { s.is_session = true; });
    present_error(*host_, "Failed to start a dictation session: " + capture.error());
    return;
  }

  const auto started = support::now_utc();
  std::string id;
  std::string title;
  Clock::duration recorded{0};
  support::UtcTime created = started;
  // A continued session keeps its id, title and creation time, and its clock goes on from the
  // stored duration. If the database cannot mark it in progress, that is logged and the session
  // runs all the same.
  if (continued) {
    id = continued->id;
    title = continued->title;
    recorded = stored_duration(continued->duration);
    created = continued->createdAt;
    if (auto marked = host_->database().mark_session_in_progress(id, started); marked) {
      host_->data_changed(models::DataTable::Sessions);
    } else {
      log().error("could not mark the session in progress: {}", marked.error().message);
    }
    // Running again: its later utterances are not those of an ended session.
    ended_sessions_.erase(key_of(id));
  } else {
    // A new session gets no database row here; record inserts it together with the first utterance
    // that is stored.
    id = key_of(models::new_id());
    title = commands::default_session_title(started);
  }
  // type_into_target checks this id, so without it no utterance of the session would be typed.
  host_->set_active_session(id, created);

  const double elapsed = duration_seconds(std::chrono::duration_cast<std::chrono::nanoseconds>(recorded));
  host_->update_state([&](state::AppStateSnapshot& s) {
    s.recording_phase = state::RecordingPhase::Recording;
    s.failed_transcription_id.reset();
    s.is_session = true;
    s.session_recording_state = RecState::Listening;
    s.pending_utterance_saves = 0;
    s.session_elapsed_seconds = elapsed;
    s.session_title = title;
    s.paused_transcript.clear();
    s.selected_prompt_id = "auto";
    s.active_prompt = models::PromptOption::builtin("auto", "Auto");
    s.pending_paste_text.reset();
    s.pending_paste_source.reset();
    s.pending_paste_processing = state::PendingPasteProcessing::Idle;
  });
  host_->emit_input_level(-50);
  host_->quiet_other_audio(settings);
  announce(settings);

  auto front = host_->desktop().frontmost_app();
  const auto at = now();
  session::Live live(std::move(*account));
  live.session_id = std::move(id);
  live.target_app = front;
  // The source is stored with the transcriptions and obeys the tracking setting. The target is
  // needed for typing and is set either way.
  if (settings.isSourceTrackingEnabled) live.source_app = front;
  live.last_front_pid = front ? front->pid : std::nullopt;
  live.next_front_check = at + options_->session_tick;
  live.running_since = at;
  live.last_elapsed_publish = at;
  live.accumulated = recorded;
  live.session_generation = generation;
  live.capture.emplace(std::move(*capture));
  live.started_at = created;
  live_.reset();
  live_.emplace(std::move(live));
  arm_silence(at);
}

// Ends the capture but not the session: queued chunks and open utterances are still worked off,
// and end follows later from a message.
void Sessions::stop() {
  if (!is_capturing()) return;
  session::Live& live = *live_;
  audio::Capture capture = std::move(*live.capture);
  live.capture.reset();
  // Fixes the session's end at the stop. Without it end would take the moment the last utterance
  // was delivered.
  live.stopped_at = support::now_utc();
  const auto at = now();
  if (live.running_since) {
    live.accumulated += at - *live.running_since;
    live.running_since.reset();
  }
  live.silence_deadline.reset();
  const double elapsed = elapsed_seconds(at);
  host_->update_state([&](state::AppStateSnapshot& s) {
    // on_audio accepts chunks in this phase too, so audio queued before the stop still reaches the
    // open utterance.
    s.recording_phase = state::RecordingPhase::Processing;
    s.session_elapsed_seconds = elapsed;
  });
  host_->emit_input_level(-50);
  (void)std::move(capture).stop();
  // Behind every chunk the capture sent before it stopped.
  if (auto sender = self_()) live.stopping = sender->send(message::SessionStopped{live.session_generation});
}

// Closes the session for good, whether it was drained, failed or was replaced. An utterance still
// open is discarded, while those already finalized run on in their tasks and are stored by record
// when they finish.
void Sessions::end() {
  if (!live_) return;
  // Moved out first, so live_ is empty from here on and messages still on their way no longer
  // match.
  session::Live live = std::move(*live_);
  live_.reset();
  if (live.capture) (void)std::move(*live.capture).stop();
  live.capture.reset();
  if (live.utterance) live.utterance->cancel(*host_);
  live.utterance.reset();
  if (live.running_since) live.accumulated += now() - *live.running_since;
  const auto ended = live.stopped_at.value_or(support::now_utc());
  const double duration =
      duration_seconds(std::chrono::duration_cast<std::chrono::nanoseconds>(live.accumulated));
  // Remembered for utterances that finish after this point, so that record can store them under
  // the right end and duration.
  ended_sessions_[key_of(live.session_id)] = Ended{ended, duration};
  host_->set_active_session(std::nullopt, {});
  if (auto completed = host_->database().complete_session(live.session_id, ended, duration); completed) {
    host_->data_changed(models::DataTable::Sessions);
  } else {
    log().error("could not complete the session: {}", completed.error().message);
  }
  host_->refresh_session_summary(live.session_id, true);
  host_->update_state([](state::AppStateSnapshot& s) {
    s.recording_phase = state::RecordingPhase::Idle;
    s.failed_transcription_id.reset();
    s.session_recording_state = RecState::Inactive;
    s.pending_utterance_saves = 0;
    s.session_elapsed_seconds = 0;
    s.session_title.clear();
    s.paused_transcript.clear();
    s.pending_paste_text.reset();
    s.pending_paste_source.reset();
    s.pending_paste_processing = state::PendingPasteProcessing::Idle;
  });
  host_->emit_input_level(-50);
  host_->restore_other_audio(100ms, host_->preferences().shouldPlayAudioCueForDictationSessions
                                        ? std::optional<audio::Cue>(audio::Cue::End)
                                        : std::nullopt);
  host_->hide_recording_panel_after_exit();
  host_->close_session_settings();
  // Presented last, because the reset to Idle above would wipe it from the snapshot.
  if (live.capture_error) present_error(*host_, "The dictation session stopped: " + *live.capture_error);
}

void Sessions::end_after_failure() {
  // What was being said is finished like the other utterances and typed
  // unless another session starts meanwhile.
  finalize();
  // Set after finalize, whose record shares this flag, and before end clears the active session,
  // so the last utterances may be typed without a gap.
  live_->ended_by_failure->store(true);
  // Taken out before end destroys the live session, and shown after it because end resets the
  // recording state. Callers must have set failure.
  const session::EndingFailure failure = std::move(*live_->failure);
  end();
  show_failure(*host_, failure.message, failure.kept_id);
}

// Continues a stored session, first cancelling whatever records now. Here an open utterance is
// dropped, not finished, since end runs without a finalize.
void Sessions::pick_up(models::TavrinSession session,
                       const std::shared_ptr<std::atomic<uint64_t>>& generation, bool dictating,
                       const std::function<void()>& cancel_dictation) {
  // What records is judged by this thread's own state; a dictation or a
  // session that is finishing is left alone.
  const bool recording = dictating || is_capturing();
  if (!recording && host_->app_state().recording_phase.kind == state::RecordingPhase::Processing) return;
  if (recording) {
    generation->fetch_add(1);
    host_->update_practice_progress(PracticeCancel{});
    if (cancel_dictation) cancel_dictation();
    end();
    reset_after_cancel(*host_);
    host_->hide_recording_panel_after_exit();
  }
  start(std::move(session));
}

void Sessions::begin_utterance() {
  session::Live& live = *live_;
  const auto settings = host_->preferences();
  const std::string language = settings.selectedLanguageCode;
  // A failed dictionary read leaves the vocabulary empty; the utterance is transcribed all the
  // same.
  auto entries = host_->database().list_dictionary_entries().value_or(std::vector<models::DictionaryEntry>{});
  auto transcription =
      realtime_transcription(*host_, live.authorization, language, entries, options_->realtime);
  auto connection = warm(*host_, transcription);
  std::vector<models::PromptOption> candidates;
  // If the prompts cannot be read the list stays empty, and the text gets a plain polish without a
  // choice of prompt.
  if (auto options = host_->prompt_options()) candidates = prompt_selection::auto_prompt_options(*options);
  // Each utterance has its own processing, with the clean prompt as the base. The `true` marks it
  // as part of a session, which turns voice commands off, and no text around the caret is sent.
  auto processing = Processing::create(
      *host_, Processing::Inputs{live.authorization, models::PromptOption::clean(), language, entries,
                                 std::move(candidates), live.target_app, true, std::nullopt});
  processing->start_warmup(*host_);
  auto feed = spawn_feed(*host_, transcription);
  // The words before the start of speech are transcribed too.
  std::vector<uint8_t> heard = live.pre_roll;
  feed.sender.send(feed::Audio{std::move(live.pre_roll), true});
  live.pre_roll.clear();
  // Numbers start at 1 and tell a late PausedTranscript of one utterance from the next.
  ++live.utterances;
  live.utterance.reset();
  live.utterance.emplace(session::Utterance{
      std::move(processing), language, std::move(transcription), std::move(feed.sender), std::move(feed.task),
      live.utterances, std::move(connection), support::now_utc(), std::move(heard), now()});
  host_->update_state([](state::AppStateSnapshot& s) {
    s.session_recording_state = RecState::Speaking;
    s.paused_transcript.clear();
  });
}

// Hands the open utterance to a background task and returns the session to listening. With none
// open it does nothing, so the stop paths may call it unconditionally.
void Sessions::finalize() {
  session::Live& live = *live_;
  if (!live.utterance) return;
  session::Utterance utterance = std::move(*live.utterance);
  live.utterance.reset();
  live.pre_roll.clear();
  // The duration is the time since the utterance began, including any pause within it, not the
  // length of the audio.
  Recording recording{std::move(utterance.pcm),
                      std::chrono::duration_cast<std::chrono::nanoseconds>(now() - utterance.began),
                      live.session_generation};
  utterance.pcm.clear();
  std::string language = utterance.language;
  std::string title;
  host_->update_state([&](state::AppStateSnapshot& s) {
    s.paused_transcript.clear();
    // Paired with utterance_done in on_finished; in between, the pending count holds off the
    // silence pause and changes of target.
    s.utterance_finalized();
    s.session_recording_state = RecState::Listening;
    title = s.session_title;
  });
  session::Record record{
      live.session_id,      title,           live.source_app, live.target_app,
      live.typed_end,       live.started_at, now(),           live.stopped_at.value_or(support::now_utc()),
      live.ended_by_failure};
  // The new task takes over the handle of the one before and joins it. Waiting for last_delivery
  // therefore waits for every earlier utterance as well.
  std::optional<session::Finishing> previous = std::move(live.last_delivery);
  live.last_delivery.reset();
  auto sender = self_();
  if (!sender) return;
  session::Limits limits{options_->connection_limit, options_->transcript_limit, options_->activate_wait,
                         options_->now};
  live.last_delivery = host_->runtime().spawn_kept(
      [host = host_, utterance = std::move(utterance), previous = std::move(previous),
       record = std::move(record), limits = std::move(limits), sender = std::move(*sender),
       generation = live.session_generation, recording = std::move(recording),
       language = std::move(language)]() mutable -> boost::asio::awaitable<void> {
        // Copied out first, since the record is moved into finish and the outcome still needs the
        // source application.
        auto source_app = record.source_app;
        auto finishing = session::finish(host, std::move(utterance), std::move(previous), std::move(record),
                                         std::move(limits));
        auto result = co_await std::move(finishing);
        // The audio travels on only with a failure, where it is kept for a retry.
        if (result) recording.pcm.clear();
        sender.send(message::UtteranceFinished{
            std::make_shared<message::UtteranceOutcome>(message::UtteranceOutcome{
                std::move(result), std::move(recording), std::move(language), std::move(source_app)}),
            generation});
      });
}

// Stores a delivered utterance, also when its session is already over. The prompt's usage is
// counted even if the history is off or the save fails.
void Sessions::record(const session::Delivered& delivered) {
  const auto& transcription = delivered.transcription;
  host_->update_state(
      [&](state::AppStateSnapshot& s) { s.latest_transcription_text = transcription.message; });
  if (host_->preferences().isTranscriptionsEnabled && transcription.session_id) {
    const std::string& id = *transcription.session_id;
    const auto trimmed = unicode::trim(delivered.title);
    const std::string title =
        trimmed.empty() ? commands::default_session_title(delivered.session_created) : std::string(trimmed);
    // For an ended session the row is written with the end and duration from end(), so a late
    // utterance neither reopens it nor moves its update time.
    std::optional<db::SessionEnded> ended;
    support::UtcTime updated = support::now_utc();
    if (auto found = ended_sessions_.find(key_of(id)); found != ended_sessions_.end()) {
      ended = db::SessionEnded{found->second.at, found->second.duration};
      updated = found->second.at;
    }
    auto& database = host_->database();
    // The session row comes first because the transcription belongs to it; if the insert fails,
    // the transcription is not saved and the error is logged once.
    auto inserted = database.insert_session_if_needed(id, title, delivered.session_created, updated, ended);
    auto saved = inserted ? database.save_transcription(transcription)
                          : db::DbResult<void>(std::unexpected(inserted.error()));
    if (saved) {
      host_->data_changed(models::DataTable::Sessions);
      host_->data_changed(models::DataTable::Transcriptions);
      // end has already refreshed the summary without this utterance, so it is scheduled again.
      if (ended) host_->schedule_session_summary_refresh(id, true);
    } else {
      log().error("could not save the session's transcription: {}", saved.error().message);
    }
  }
  host_->increment_prompt_usage(delivered.prompt_id);
}

void Sessions::on_finished(message::UtteranceFinished finished) {
  // Decides what may touch the live session. A stale outcome is still stored, or its audio kept,
  // but changes no session state.
  const bool fresh = live_ && finished.session == live_->session_generation;
  auto& outcome = *finished.outcome;
  auto& result = outcome.result;
  if (!result) {
    // A quiet failure shows nothing and keeps no audio; it is then counted as done like a success.
    if (!is_quiet(result.error())) {
      // What was said stays for a retry, also when the session has ended.
      auto kept = keep_failed_recording(*host_, outcome.recording, models::PromptOption::clean().name,
                                        outcome.language, outcome.source_app);
      // The first failure ends the session; later ones only keep their recordings.
      if (fresh && !live_->failure) {
        live_->failure = session::EndingFailure{result.error().message(), kept};
        // The chunks already sent reach the open utterance before it ends.
        if (is_capturing()) stop();
        // While stopping is set, SessionStopped is still queued and its handler does the ending.
        // Otherwise no such message will come and the session ends here.
        if (!live_->stopping) end_after_failure();
      }
      return;
    }
  } else {
    record(*result);
  }
  if (fresh && live_) {
    host_->update_state([](state::AppStateSnapshot& s) { s.utterance_done(); });
    arm_silence(now());
  }
}

// Feeds one chunk into the session. Every accepted chunk goes into the pre-roll first, so an
// utterance begins with the sound just before the speech was detected.
void Sessions::on_audio(message::SessionAudio audio) {
  if (!live_ || audio.session != live_->session_generation) return;
  session::Live& live = *live_;
  const auto s = host_->app_state();
  const auto phase = s.recording_phase.kind;
  const auto current = s.session_recording_state;
  const bool finishing = s.pending_utterance_saves != 0;
  const bool silence_paused = state::is_paused(current) && live.pause_reason == PauseReason::Silence;
  if (phase != state::RecordingPhase::Recording && phase != state::RecordingPhase::Processing) return;
  // Chunks that were queued when the user or an application paused are dropped; during a silence
  // pause they are examined for speech.
  if (state::is_paused(current) && !silence_paused) return;
  auto& chunk = audio.chunk;
  live.pre_roll.insert(live.pre_roll.end(), chunk.pcm.begin(), chunk.pcm.end());
  // Keeps the newest bytes: with a limit of 10 and 12 held, the first 2 are erased.
  if (live.pre_roll.size() > session::pre_roll_bytes)
    live.pre_roll.erase(
        live.pre_roll.begin(),
        live.pre_roll.begin() + static_cast<std::ptrdiff_t>(live.pre_roll.size() - session::pre_roll_bytes));
  const auto at = now();
  // Speech ends a silence pause directly, without resume, because resume would clear the pre-roll
  // holding the first words.
  if (silence_paused && chunk.speech_started) {
    live.pause_reason.reset();
    // The clock starts again only while the microphone is open; a chunk left over from before a
    // stop must not set it running.
    if (live.capture) {
      if (!live.running_since) live.running_since = at;
      live.last_elapsed_publish = at;
      publish_elapsed(at);
    }
    begin_utterance();
    return;
  }
  // Voice, an open utterance or a pending save clears the deadline, so the silence is measured
  // anew from the first quiet chunk after them.
  if (phase != state::RecordingPhase::Recording || current != RecState::Listening || finishing ||
      chunk.voiced) {
    live.silence_deadline.reset();
  } else if (!live.silence_deadline) {
    live.silence_deadline = at + options_->session_silence;
  }
  // The chunk is already in the pre-roll that begin_utterance sends; going on would feed it twice.
  if (!live.utterance && chunk.speech_started) {
    begin_utterance();
    return;
  }
  if (!live.utterance || current != RecState::Speaking) return;
  const bool ended = chunk.speech_ended;
  const bool paused = chunk.long_pause;
  if (live.utterance->feed) {
    // Copied before the chunk is moved into the feed, so the recording kept for a retry stays
    // equal to what was sent.
    live.utterance->pcm.insert(live.utterance->pcm.end(), chunk.pcm.begin(), chunk.pcm.end());
    live.utterance->feed->send(feed::Audio{std::move(chunk.pcm), chunk.voiced});
  }
  // The end of speech closes the utterance. A long pause merely marks a boundary in the feed, and
  // the same utterance goes on.
  if (ended) {
    finalize();
  } else if (paused && live.utterance->feed) {
    live.utterance->feed->send(feed::EndOfUtterance{});
  }
}

// Dispatches the session's messages. Those of an earlier generation are ignored, except finished
// utterances, which on_finished still stores.
void Sessions::handle(Message message) {
  const auto fresh = [&](uint64_t session) { return live_ && live_->session_generation == session; };
  if (auto* audio = std::get_if<message::SessionAudio>(&message)) {
    on_audio(std::move(*audio));
  } else if (auto* level = std::get_if<message::SessionLevel>(&message)) {
    if (!fresh(level->session)) return;
    const auto s = host_->app_state();
    // Levels that arrive during a pause are dropped, so the display stays at the -50 that pause
    // sent.
    if (s.recording_phase.kind == state::RecordingPhase::Recording &&
        !state::is_paused(s.session_recording_state))
      host_->emit_input_level(level->decibels);
  } else if (auto* stopped = std::get_if<message::SessionStopped>(&message)) {
    if (!fresh(stopped->session)) return;
    live_->stopping = false;
    // A failure that came while the stop was under way has waited for this point, when every chunk
    // has reached the utterance.
    if (live_->failure) {
      end_after_failure();
      return;
    }
    finalize();
    auto sender = self_();
    if (!sender) return;
    // The last utterance's task sends its outcome before it ends, so SessionDrained is queued
    // behind it and end runs after everything is stored. If a failure ends the session sooner, the
    // message no longer matches.
    host_->runtime().spawn([last = live_->last_delivery, sender = std::move(*sender),
                            generation = stopped->session]() -> boost::asio::awaitable<void> {
      if (last) {
        auto waiting = last->join();
        co_await std::move(waiting);
      }
      sender.send(message::SessionDrained{generation});
    });
  } else if (auto* transcript = std::get_if<message::PausedTranscript>(&message)) {
    if (!fresh(transcript->session) || !live_->utterance || live_->utterance->number != transcript->utterance)
      return;
    host_->update_state([&](state::AppStateSnapshot& s) { s.paused_transcript = transcript->text; });
  } else if (auto* finished = std::get_if<message::UtteranceFinished>(&message)) {
    on_finished(std::move(*finished));
  } else if (auto* drained = std::get_if<message::SessionDrained>(&message)) {
    if (fresh(drained->session)) end();
  } else if (auto* failed = std::get_if<message::SessionCaptureFailed>(&message)) {
    if (!fresh(failed->session)) return;
    log().error("the microphone failed during a dictation session: {}", failed->error);
    // What was heard until then is finished and stored as on a stop.
    live_->capture_error = failed->error;
    stop();
  }
}

}  // namespace tavrin_core::dictation
