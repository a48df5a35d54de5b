#include "core/dictation/finishing.h"

#include "core/dictation/host.h"
#include "core/runtime/within.h"
#include "core/support/unicode.h"

// g++ 12 pairs the coroutine frames' sized delete with the wrong allocation
// when it inlines them here; the frames come from asio's own operator new.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace tavrin_core::dictation {

namespace {

// The final transcript, or why there is none. Every wait is bounded, so a
// stalled handshake or feed never leaves the dictation in Processing.
boost::asio::awaitable<std::expected<std::string, Failure>> transcript(const Options& options,
                                                                       Stopped& stopped) {
  auto connected = co_await stopped.connected.outcome().wait_for(options.connection_limit);
  if (!connected) co_return std::unexpected(Failure::timed_out(options.connection_limit));
  if (!*connected) co_return std::unexpected(Failure::other(connected->error().display()));
  if (!**connected) co_return std::unexpected(realtime_transcription::to_failure((**connected).error()));
  if (!co_await stopped.feed_task.outcome().wait_for(options.connection_limit)) {
    stopped.feed_task.cancel();
    co_return std::unexpected(Failure::timed_out(options.connection_limit));
  }
  co_return co_await runtime::within(options.transcript_limit, stopped.transcription->finish());
}

}  // namespace

boost::asio::awaitable<void> finish(std::shared_ptr<Host> host, Generation generation, Options options,
                                    Stopped stopped) {
  auto raw = co_await transcript(options, stopped);
  if (generation->load() != stopped.recording.generation) {
    // A newer dictation or a cancel silenced this one.
    co_await cancel_live(stopped.transcription, stopped.processing);
    co_return;
  }
  if (!raw) {
    co_await cancel_live(stopped.transcription, stopped.processing);
    fail(*host, std::move(raw.error()), stopped.recording, stopped.processing->prompt_option().name,
         stopped.language, stopped.source_app);
    co_return;
  }
  co_await deliver_transcript(std::move(host), std::move(stopped), std::move(*raw));
}

// Until prompt processing and pasting take over, the transcript is kept as
// it came and offered as a pending paste, so nothing said is lost.
boost::asio::awaitable<void> deliver_transcript(std::shared_ptr<Host> host, Stopped stopped,
                                                std::string raw) {
  const auto option = stopped.processing->prompt_option();
  host->update_state([&](state::AppStateSnapshot& s) {
    s.recording_phase = state::RecordingPhase::Idle;
    s.is_anchored = false;
    s.last_prompt_id = option.id;
  });
  if (support::unicode::trim(raw).empty()) {
    host->hide_recording_panel_after_exit();
  } else {
    auto record = models::Transcription::create(raw, raw);
    record.recording_duration = duration_seconds(stopped.recording.duration);
    record.mode_name = option.name;
    record.language = stopped.language;
    record.source_app_name = stopped.source_app ? stopped.source_app->name : "";
    record.source_bundle_identifier = stopped.source_app ? stopped.source_app->bundle_identifier : "";
    record.source_app_path = stopped.source_app ? stopped.source_app->path : "";
    host->save_transcription(std::move(record));
    host->update_state([&](state::AppStateSnapshot& s) { s.latest_transcription_text = raw; });
    host->show_pending_paste(raw, raw);
  }
  host->update_practice_progress(
      PracticeEnd{stopped.recording.generation, PracticeDelivery{raw, raw, option.id}});
  co_await stopped.processing->cancel();
}

}  // namespace tavrin_core::dictation
