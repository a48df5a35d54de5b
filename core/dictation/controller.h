#pragma once
// The dictation controller: one plain thread, "tavrin-dictation", owns every
// dictation. Everything else sends it Messages on one unbounded channel; it
// handles one at a time and never waits on the network (streaming,
// finishing and delivering run as tasks on the core's runtime).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/audio/capture.h"
#include "core/dictation/messages.h"
#include "core/dictation/processing.h"
#include "core/dictation/session.h"
#include "core/platform/clipboard.h"
#include "core/platform/desktop.h"
#include "core/realtime_transcription/transcription.h"
#include "core/runtime/runtime.h"
#include "core/support/channel.h"

namespace tavrin_core::dictation {

class Host;

using Clock = std::chrono::steady_clock;
using Generation = std::shared_ptr<std::atomic<uint64_t>>;
using TranscriptionHandle = std::shared_ptr<realtime_transcription::RealtimeTranscription>;
using Connected = runtime::JoinHandle<std::expected<void, realtime_transcription::TranscriptionError>>;

// Limits and clock of the controller; tests shorten and replace them.
struct Options {
  // The wait for the realtime connection (and for the feed to drain) when
  // a dictation finishes.
  std::chrono::nanoseconds connection_limit = std::chrono::seconds(90);
  // The wait for the final transcript.
  std::chrono::nanoseconds transcript_limit = std::chrono::seconds(90);
  realtime_transcription::Timings realtime;
  // Dictation sessions: silence before the session pauses itself, the
  // period of the recorded-time publish and the front-application check,
  // the delay of the announcement, and the wait after bringing the target
  // application to the front.
  std::chrono::nanoseconds session_silence = std::chrono::seconds(5);
  std::chrono::nanoseconds session_tick = std::chrono::milliseconds(250);
  std::chrono::nanoseconds announcement_delay = std::chrono::milliseconds(150);
  std::chrono::nanoseconds activate_wait = std::chrono::milliseconds(60);
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  // Counts the turns of the controller loop (a message or a deadline) when set.
  std::shared_ptr<std::atomic<uint64_t>> wakeups;
};

// The clipboard as a paste finds it, read on the blocking pool while the
// user speaks; nothing where it was not read.
using ClipboardAhead = std::optional<boost::asio::awaitable<runtime::TaskResult<platform::PasteReadAhead>>>;

// Starts a read of the clipboard for the paste.
ClipboardAhead read_clipboard_ahead(const std::shared_ptr<Host>& host);

// The single dictation while it records.
struct Active {
  std::shared_ptr<Processing> processing;
  std::string language;
  std::optional<platform::FrontApp> source_app;
  Clock::time_point started_at;
  std::chrono::nanoseconds paused_total{0};
  std::optional<Clock::time_point> paused_at;
  std::optional<audio::Capture> capture;
  std::optional<support::Sender<Feed>> feed;
  runtime::JoinHandle<void> feed_task;
  TranscriptionHandle transcription;
  uint64_t generation = 0;
  Connected connected;
  ClipboardAhead clipboard_ahead = std::nullopt;
};

// Owned by the controller thread.
struct Recordings {
  std::optional<Active> active;
  Sessions sessions;
  Generation generation = std::make_shared<std::atomic<uint64_t>>(0);
  // Set by the first Close: commands are ignored from then on.
  bool closing = false;
  // Close messages answered once nothing records any more.
  std::vector<runtime::Outcome<bool>> closes;

  // The thread body; returns once every sender is gone.
  static void run(std::shared_ptr<Host> host, support::Receiver<Message> receiver, Options options);

  void handle(const std::shared_ptr<Host>& host, const Options& options, Command command);
  // Stops what records; false when the thread is to end.
  bool close(const std::shared_ptr<Host>& host, const Options& options, message::Close close);
  // Answers the Close messages once nothing records, or at once when the
  // thread is ending.
  void answer_closes(bool ending);
};

class Controller {
 public:
  // Starts the detached thread "tavrin-dictation"; the program ends with
  // "dictation thread" when it cannot be created.
  static Controller spawn(std::shared_ptr<Host> host, Options options = {});
  // A handle on a channel whose other end someone else reads (a stand-in
  // controller in tests).
  static Controller over(support::Sender<Message> sender) { return Controller(std::move(sender)); }

  // False when the thread has ended.
  bool send(Message message) const { return sender_.send(std::move(message)); }
  bool command(Command command) const { return send(Message(std::move(command))); }
  const support::Sender<Message>& sender() const { return sender_; }

  // For the core's close, from a thread other than the controller's and
  // the runtime's: stops a recording and a session the way Stop does and
  // waits until both have been handed to their finishing tasks, ignoring
  // commands from then on.
  void finish_recordings() const;
  // Waits for every message sent before, then ends the thread and waits
  // for that. No effect on a handle over a channel someone else reads.
  void end() const;

 private:
  explicit Controller(support::Sender<Message> sender) : sender_(std::move(sender)) {}
  void close(bool last) const;

  support::Sender<Message> sender_;
  // Set when the thread has ended; empty for a handle made with `over`.
  std::shared_ptr<runtime::Outcome<bool>> ended_;
};

// The steps of a single dictation, each on the controller thread.
void start(const std::shared_ptr<Host>& host, Recordings& recordings, const Options& options,
           bool is_anchored);
void stop(const std::shared_ptr<Host>& host, Recordings& recordings, const Options& options);
void toggle_pause(Host& host, Recordings& recordings, const Options& options);

// A configured live transcription; nothing is sent yet.
TranscriptionHandle realtime_transcription(Host& host, const api::PaidAuthorization& account,
                                           std::string language,
                                           const std::vector<models::DictionaryEntry>& dictionary,
                                           const realtime_transcription::Timings& timings);
// Starts connecting now; any number of waiters can await the outcome.
Connected warm(Host& host, TranscriptionHandle transcription);

struct FeedChannel {
  support::Sender<Feed> sender;
  runtime::JoinHandle<void> task;
};
// The feed task of one live transcription; it ends when every sender of the
// channel is gone and the queue is drained.
FeedChannel spawn_feed(Host& host, TranscriptionHandle transcription);

}  // namespace tavrin_core::dictation
