#pragma once
// Dictation sessions: the microphone stays open, speech is cut into
// utterances by voice activity, and each utterance is transcribed,
// processed, typed into the application in front and stored with its
// session, in the order it was spoken. The session's state lives on the
// controller thread; each utterance finishes in its own task on the core's
// runtime, chained after the one before it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/api/client.h"
#include "core/audio/capture.h"
#include "core/dictation/messages.h"
#include "core/dictation/recording.h"
#include "core/failure.h"
#include "core/models.h"
#include "core/platform/desktop.h"
#include "core/realtime_transcription/transcription.h"
#include "core/runtime/runtime.h"
#include "core/support/channel.h"
#include "core/support/time.h"

namespace tavrin_core::dictation {

class Host;
class Processing;
struct Options;

namespace session {

using Clock = std::chrono::steady_clock;

// 0.75 s of 24000 Hz 16-bit mono.
inline constexpr std::size_t pre_roll_bytes = 36000;

enum class PauseReason : uint8_t { User, App, Silence };

// The application the last text was typed into and that text's last
// character.
struct TypedEnd {
  platform::FrontApp app;
  char32_t last = 0;
};
struct SharedTypedEnd {
  std::mutex mutex;
  std::optional<TypedEnd> value;
};

// Whether a space goes between the last typed character and the next text.
bool needs_separator(char32_t last, char32_t first);

// One open utterance.
struct Utterance {
  std::shared_ptr<Processing> processing;
  std::string language;
  std::shared_ptr<realtime_transcription::RealtimeTranscription> transcription;
  std::optional<support::Sender<Feed>> feed;
  runtime::JoinHandle<void> feed_task;
  uint64_t number = 0;
  runtime::JoinHandle<std::expected<void, realtime_transcription::TranscriptionError>> connection;
  support::UtcTime started_at{};
  // Everything fed to the transcription, kept for a retry should it fail.
  std::vector<uint8_t> pcm;
  Clock::time_point began{};

  // Nothing is typed or stored; the connections close in the background.
  void cancel(Host& host);
};

// What a finishing utterance needs of its session.
struct Record {
  std::string session_id;
  std::string title;
  std::optional<platform::FrontApp> source_app;
  std::optional<platform::FrontApp> target_app;
  std::shared_ptr<SharedTypedEnd> typed_end;
  support::UtcTime session_created{};
  Clock::time_point ended;
  support::UtcTime ended_utc{};
  // Set when the session ended because an utterance failed: what was still
  // being said then is typed as long as no other session has started.
  std::shared_ptr<const std::atomic<bool>> ended_by_failure;
};

// A finished utterance.
struct Delivered {
  models::Transcription transcription;
  std::string title;
  std::string prompt_id;
  support::UtcTime session_created{};
};

// The limits a finishing utterance works with.
struct Limits {
  std::chrono::nanoseconds connection{0};
  std::chrono::nanoseconds transcript{0};
  std::chrono::nanoseconds activate_wait{0};
  std::function<Clock::time_point()> now;
};

using Finishing = runtime::JoinHandle<void>;

// Transcript, processing, dictionary, typing and the record of one
// utterance; awaits `previous` once its own transcript is known.
boost::asio::awaitable<std::expected<Delivered, Failure>> finish(std::shared_ptr<Host> host,
                                                                 Utterance utterance,
                                                                 std::optional<Finishing> previous,
                                                                 Record record, Limits limits);
// Types the text into the front application (or the session's target)
// while the session is still the active one.
boost::asio::awaitable<void> type_into_target(Host& host, const Record& record, const std::string& text,
                                              std::chrono::nanoseconds activate_wait);

// The failed utterance that ends a session, shown once it has ended.
struct EndingFailure {
  std::string message;
  std::optional<std::string> kept_id;
};

// The running session.
struct Live {
  explicit Live(api::PaidAuthorization account) : authorization(std::move(account)) {}

  std::optional<Finishing> last_delivery;
  std::optional<Utterance> utterance;
  std::string session_id;
  api::PaidAuthorization authorization;
  std::vector<uint8_t> pre_roll;
  std::optional<platform::FrontApp> target_app;
  std::optional<platform::FrontApp> source_app;
  std::optional<uint32_t> last_front_pid;
  Clock::time_point next_front_check;
  std::optional<Clock::time_point> running_since;
  Clock::duration accumulated{0};
  Clock::time_point last_elapsed_publish;
  std::optional<Clock::time_point> silence_deadline;
  std::shared_ptr<SharedTypedEnd> typed_end = std::make_shared<SharedTypedEnd>();
  uint64_t session_generation = 0;
  std::optional<audio::Capture> capture;
  uint64_t utterances = 0;
  support::UtcTime started_at{};
  std::optional<support::UtcTime> stopped_at;
  std::optional<PauseReason> pause_reason;
  // Why the capture ended by itself; shown once the session has ended.
  std::optional<std::string> capture_error;
  std::optional<EndingFailure> failure;
  // Stopped, and its SessionStopped not yet handled.
  bool stopping = false;
  std::shared_ptr<std::atomic<bool>> ended_by_failure = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace session

namespace message {
struct UtteranceOutcome {
  std::expected<session::Delivered, Failure> result;
  // The utterance's audio, for a failed transcription.
  Recording recording;
  std::string language;
  std::optional<platform::FrontApp> source_app;
};
}  // namespace message

// The session mode of the controller, owned by its thread.
class Sessions {
 public:
  // Before any other call: the core, the controller's limits and a way to
  // reach the controller's own channel.
  void attach(std::shared_ptr<Host> host, const Options* options,
              std::function<std::optional<support::Sender<Message>>()> self);

  bool is_live() const { return live_.has_value(); }
  bool is_capturing() const { return live_ && live_->capture.has_value(); }
  std::optional<session::Clock::time_point> next_deadline() const;

  // Session messages; those of a session that is no longer running are
  // dropped, except finished utterances, which are still stored.
  void handle(Message message);
  void reach_deadlines();

  // A new session, or the stored one continued.
  void start(std::optional<models::TavrinSession> continued);
  void stop();
  void toggle_pause();
  void end();
  // Ends whatever records (a single dictation when `dictating`), then
  // continues the stored session.
  void pick_up(models::TavrinSession session, const std::shared_ptr<std::atomic<uint64_t>>& generation,
               bool dictating, const std::function<void()>& cancel_dictation);

  // Sessions ended during this run: end time and duration.
  struct Ended {
    support::UtcTime at{};
    double duration = 0;
  };
  const std::unordered_map<std::string, Ended>& ended_sessions() const { return ended_sessions_; }

 private:
  session::Clock::time_point now() const;
  bool allows_silence_auto_pause() const;
  void arm_silence(session::Clock::time_point now);
  void publish_elapsed(session::Clock::time_point now);
  double elapsed_seconds(session::Clock::time_point now) const;
  void pause(session::PauseReason reason);
  void resume();
  void follow_front_app(session::Clock::time_point now);
  void on_audio(message::SessionAudio audio);
  void on_finished(message::UtteranceFinished finished);
  void record(const session::Delivered& delivered);
  void begin_utterance();
  void finalize();
  // Ends the session after a failed utterance once every chunk heard
  // before has reached the open utterance.
  void end_after_failure();
  void announce(const settings::Settings& settings);

  std::shared_ptr<Host> host_;
  const Options* options_ = nullptr;
  std::function<std::optional<support::Sender<Message>>()> self_;
  std::optional<session::Live> live_;
  std::unordered_map<std::string, Ended> ended_sessions_;
  uint64_t starts_ = 0;
};

}  // namespace tavrin_core::dictation
