/*
 * Runs the dictation thread: spawn() starts it, run() takes one message or session deadline per
 * turn, and handle() turns a command into a step of the single dictation or of the sessions. The
 * recording state belongs to the Recordings inside run(), so other threads reach it by message and
 * it needs no lock of its own. stop() moves the active dictation out, puts slow work on the
 * blocking pool and hands the rest to a finishing task. Close messages use the same channel, so
 * they are handled after whatever was sent before them.
 */
#include "core/dictation/controller.h"

#include <fmt/format.h>

#include <cstdlib>
#include <type_traits>

#include "core/dictation/failed.h"
#include "core/dictation/finishing.h"
#include "core/dictation/host.h"
#include "core/support/log.h"
#include "core/support/thread.h"
#include "sync_core/clock.h"

namespace tavrin_core::dictation {

namespace {

using namespace std::chrono_literals;

spdlog::logger& log() { return support::log::logger("tavrin_core::dictation"); }

// Joins several lambdas into one callable for std::visit. A Command alternative that no lambda
// accepts fails to compile, so a new command needs a case in both text_form() and handle().
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

std::string decimal(uint64_t whole, uint64_t fraction, int digits) {
  std::string text = std::to_string(whole);
  if (fraction == 0) return text;
  // Padded to full width before the zeros at the end are trimmed: whole 1 and fraction 50000 with
  // 6 digits give "050000", then "05", so "1.05". Unpadded, it would read 1.5.
  std::string part = fmt::format("{:0{}}", fraction, digits);
  while (!part.empty() && part.back() == '0') part.pop_back();
  return text + "." + part;
}

// A stopped capture whose recording is taken on the blocking pool. One
// dropped untaken (the pool closed) joins the threads and gives nothing.
struct Taking {
  explicit Taking(audio::Capture stopping) : capture(std::move(stopping)) {}
  Taking(const Taking&) = delete;
  Taking& operator=(const Taking&) = delete;
  ~Taking() {
    capture.reset();
    recorded.set({});
  }
  void take() {
    // The recording is published before the capture is torn down, so whoever waits for it does not
    // also wait for the threads to be joined.
    recorded.set(std::move(*capture).stop());
    capture.reset();
  }

  std::optional<audio::Capture> capture;
  runtime::Outcome<std::vector<uint8_t>> recorded;
};

}  // namespace

std::string text_form(const Command& command) {
  return std::visit(
      Overloaded{
          [](const command::Start& c) { return fmt::format("Start {{ is_anchored: {} }}", c.is_anchored); },
          [](const command::Stop&) { return std::string("Stop"); },
          [](const command::TogglePause&) { return std::string("TogglePause"); },
          [](const command::Cancel&) { return std::string("Cancel"); },
          [](const command::ToggleSession&) { return std::string("ToggleSession"); },
          [](const command::PickUpSession& c) {
            return fmt::format("PickUpSession {{ id: {} }}", tavrin_sync_core::quoted_for_message(c.id));
          },
          [](const command::PickUpLatestSession&) { return std::string("PickUpLatestSession"); },
          [](const command::ToggleSessionPause&) { return std::string("ToggleSessionPause"); },
      },
      command);
}

std::string duration_text(std::chrono::nanoseconds duration) {
  // A negative duration counts as zero and gives "0ns". Units are tried from the largest down, so
  // 1'500'000 ns passes over seconds and becomes "1.5ms".
  const uint64_t ns = duration.count() < 0 ? 0 : static_cast<uint64_t>(duration.count());
  if (ns >= 1'000'000'000) return decimal(ns / 1'000'000'000, ns % 1'000'000'000, 9) + "s";
  if (ns >= 1'000'000) return decimal(ns / 1'000'000, ns % 1'000'000, 6) + "ms";
  if (ns >= 1'000) return decimal(ns / 1'000, ns % 1'000, 3) + "µs";
  return std::to_string(ns) + "ns";
}

Controller Controller::spawn(std::shared_ptr<Host> host, Options options) {
  auto [sender, receiver] = support::channel<Message>();
  auto ended = std::make_shared<runtime::Outcome<bool>>();
  try {
    auto thread = support::spawn_named(
        "tavrin-dictation",
        [host = std::move(host), receiver = std::make_shared<support::Receiver<Message>>(std::move(receiver)),
         options = std::move(options), ended]() mutable {
          Recordings::run(std::move(host), std::move(*receiver), std::move(options));
          host.reset();
          receiver.reset();
          // Set last, once this thread has let go of the host and the channel, because end() takes
          // it as the sign that the thread is done with both.
          ended->set(true);
        });
    thread.detach();
  } catch (const std::system_error&) {
    fmt::print(stderr, "dictation thread\n");
    std::abort();
  }
  Controller controller(std::move(sender));
  controller.ended_ = std::move(ended);
  return controller;
}

void Controller::close(bool last) const {
  if (!ended_) return;
  runtime::Outcome<bool> done;
  // No wait when the send fails, since no thread is left to answer. Called on the controller
  // thread, this would block the very thread that has to answer.
  if (send(message::Close{done, last})) done.wait_blocking();
}

void Controller::finish_recordings() const { close(false); }

void Controller::end() const {
  close(true);
  // The Close is answered inside run(), before the thread has released what it holds, so its end
  // needs a second wait.
  if (ended_) ended_->wait_blocking();
}

bool Recordings::close(const std::shared_ptr<Host>& host, const Options& options, message::Close close) {
  // Only the first Close stops anything; later ones just join the queue. stop() empties active at
  // once, but a session may still be live, and then the answer waits for a later turn of run().
  if (!closing) {
    closing = true;
    stop(host, *this, options);
    sessions.stop();
  }
  closes.push_back(std::move(close.done));
  answer_closes(close.last);
  return !close.last;
}

void Recordings::answer_closes(bool ending) {
  // A last Close answers every waiter even while a session is live, as no later turn will come to
  // do it.
  if (!ending && (active || sessions.is_live())) return;
  for (auto& done : closes) done.set(true);
  closes.clear();
}

void Recordings::run(std::shared_ptr<Host> host, support::Receiver<Message> receiver, Options options) {
  Recordings recordings;
  // The sessions get a pointer to options and a lambda that refers to receiver. Both are
  // parameters of this function and so outlive recordings, a local destroyed before them.
  recordings.sessions.attach(host, &options, [&receiver] { return receiver.sender(); });
  for (;;) {
    // With a deadline, recv_until() gives Empty once the time is reached. Without one, the Empty
    // value is a placeholder and the thread sleeps in recv() until a message comes.
    auto deadline = recordings.sessions.next_deadline();
    support::Received<Message> received = deadline
                                              ? receiver.recv_until(*deadline)
                                              : support::Received<Message>{support::RecvStatus::Empty, {}};
    if (!deadline) {
      auto value = receiver.recv();
      received = value ? support::Received<Message>{support::RecvStatus::Value, std::move(value)}
                       : support::Received<Message>{support::RecvStatus::Disconnected, {}};
    }
    if (received.status == support::RecvStatus::Disconnected) return;
    if (options.wakeups) options.wakeups->fetch_add(1, std::memory_order_relaxed);
    if (received) {
      if (auto* close = std::get_if<message::Close>(&*received.value)) {
        if (!recordings.close(host, options, std::move(*close))) return;
      } else if (auto* command = std::get_if<Command>(&*received.value)) {
        // Commands are dropped once closing, but session messages still get through below, so a
        // live session can finish.
        if (!recordings.closing) recordings.handle(host, options, std::move(*command));
      } else {
        recordings.sessions.handle(std::move(*received.value));
      }
    }
    // Done after a message too, so a steady stream of messages cannot hold back a deadline that is
    // due.
    recordings.sessions.reach_deadlines();
    if (recordings.closing) recordings.answer_closes(false);
  }
}

void Recordings::handle(const std::shared_ptr<Host>& host, const Options& options, Command command) {
  const auto began = Clock::now();
  const std::string text = text_form(command);
  const std::function<void()> cancel_dictation = [&] {
    if (!active) return;
    // A moved-from optional still has a value, so active is reset explicitly; otherwise later
    // commands would see a dictation still recording.
    Active taken = std::move(*active);
    active.reset();
    cancel(host, std::move(taken), generation);
  };
  std::visit(Overloaded{
                 [&](const command::Start& c) { start(host, *this, options, c.is_anchored); },
                 [&](const command::Stop&) { stop(host, *this, options); },
                 [&](const command::TogglePause&) { toggle_pause(*host, *this, options); },
                 [&](const command::Cancel&) {
                   // Raised even when nothing records: a dictation already handed to finish() is
                   // out of reach of cancel_dictation, but its task holds this shared counter
                   // beside the dictation's own number.
                   generation->fetch_add(1);
                   host->update_practice_progress(PracticeCancel{});
                   cancel_dictation();
                   sessions.end();
                   reset_after_cancel(*host);
                   host->hide_recording_panel_after_exit();
                 },
                 [&](const command::ToggleSession&) {
                   // A live session that is not capturing is not stopped here; it goes on to the
                   // checks for starting a new one.
                   if (sessions.is_live() && sessions.is_capturing()) {
                     sessions.stop();
                     return;
                   }
                   // A dictation this thread records is checked here: the
                   // published phase may have been changed meanwhile.
                   if (active) return;
                   auto phase = host->app_state().recording_phase.kind;
                   if (phase == state::RecordingPhase::Idle || phase == state::RecordingPhase::Error)
                     sessions.start(std::nullopt);
                 },
                 [&](const command::PickUpSession& c) {
                   auto found = host->database().find_session(c.id);
                   // The outer result fails when the database could not be read; the inner one is
                   // empty when no session has this id.
                   if (!found) {
                     log().error("could not read the session to pick up: {}", found.error().message);
                   } else if (!*found) {
                     log().warn("the session to pick up no longer exists");
                   } else {
                     sessions.pick_up(std::move(**found), generation, active.has_value(), cancel_dictation);
                   }
                 },
                 [&](const command::PickUpLatestSession&) {
                   // Stricter than PickUpSession: nothing happens while something records, nor in
                   // the Error phase. The first entry listed is then taken as the latest, which
                   // relies on the order list_sessions() returns.
                   if (active || sessions.is_capturing()) return;
                   if (host->app_state().recording_phase.kind != state::RecordingPhase::Idle) return;
                   auto listed = host->database().list_sessions();
                   if (!listed) {
                     log().error("could not read the latest session: {}", listed.error().message);
                   } else if (!listed->empty()) {
                     sessions.pick_up(std::move(listed->front()), generation, false, cancel_dictation);
                   }
                 },
                 [&](const command::ToggleSessionPause&) {
                   if (sessions.is_live() && sessions.is_capturing()) sessions.toggle_pause();
                 },
             },
             command);
  log().info("recording {} took {}, dictating: {}, in a session: {}", text,
             duration_text(Clock::now() - began), active.has_value(), sessions.is_live());
}

ClipboardAhead read_clipboard_ahead(const std::shared_ptr<Host>& host) {
  return host->runtime().run_blocking([host] { return host->read_paste_ahead(); });
}

void stop(const std::shared_ptr<Host>& host, Recordings& recordings, const Options& options) {
  if (!recordings.active) return;
  Active active = std::move(*recordings.active);
  recordings.active.reset();
  const auto now = options.now();
  // The input ends before anything else is asked: the feed ends as soon as
  // the processing loop has handed on its last chunk, and the transcript's
  // last turn waits on nothing this thread does.
  active.feed.reset();
  active.capture->end_input();
  // Asked while the dictation finishes: delivery then reads this
  // application's defaults beside its own look at the desktop.
  auto front = host->runtime().run_blocking([host] { return read_at_stop(*host); });
  // Read while the user spoke, or now where pasting came on since.
  const auto settings = host->preferences();
  ClipboardAhead clipboard = std::move(active.clipboard_ahead);
  if (!clipboard && settings.isIntelligentPasteEnabled) clipboard = read_clipboard_ahead(host);
  auto paused = active.paused_total;
  // Adds a pause still running at the stop. Started at 0 s with 2 s of earlier pauses, paused
  // again at 8 s and stopped at 10 s, the dictation has 4 s paused of 10 s elapsed, so its
  // duration is 6 s.
  if (active.paused_at) paused += now - *active.paused_at;
  auto elapsed = now > active.started_at ? now - active.started_at : Clock::duration::zero();
  auto duration = elapsed > paused ? std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - paused)
                                   : std::chrono::nanoseconds(0);
  // The recording is taken, and then the capture's threads are joined,
  // while the dictation finishes.
  auto taking = std::make_unique<Taking>(std::move(*active.capture));
  // Must come before the next line, which moves the pointer into the pool job and leaves taking
  // null here. The object itself stays at the same address.
  auto recorded = taking->recorded.wait();
  (void)host->runtime().run_blocking([taking = std::move(taking)] { taking->take(); });
  host->emit_input_level(-50);
  host->update_state([](state::AppStateSnapshot& s) {
    s.recording_phase = state::RecordingPhase::Processing;
    s.is_paused = false;
  });
  // Sent before the finishing task starts, which may deliver at once.
  host->restore_other_audio(100ms, settings.shouldPlayAudioCueForDictation
                                       ? std::optional<audio::Cue>(audio::Cue::End)
                                       : std::nullopt);
  // Filled by position, so the order must follow the members of Stopped. The audio bytes are not
  // there yet; they arrive through recorded.
  Stopped stopped{std::move(active.processing),
                  std::move(active.language),
                  std::move(active.source_app),
                  Recording{{}, duration, active.generation},
                  std::move(recorded),
                  now,
                  std::move(active.transcription),
                  std::move(active.connected),
                  std::move(active.feed_task),
                  std::move(front),
                  std::move(clipboard)};
  host->runtime().spawn_kept(finish(host, recordings.generation, options, std::move(stopped)));
}

void toggle_pause(Host& host, Recordings& recordings, const Options& options) {
  if (recordings.sessions.is_live() && recordings.sessions.is_capturing()) {
    recordings.sessions.toggle_pause();
    return;
  }
  if (!recordings.active) return;
  Active& active = *recordings.active;
  auto snapshot = host.app_state();
  if (snapshot.is_paused) {
    // Checked separately because is_paused comes from the published state, while paused_at belongs
    // to this thread. A pause from 10 s to 13 s adds 3 s to paused_total, which stop() later
    // subtracts.
    if (active.paused_at) {
      active.paused_total += options.now() - *active.paused_at;
      active.paused_at.reset();
    }
    active.capture->pause_flag().store(false);
    host.update_state([](state::AppStateSnapshot& s) { s.is_paused = false; });
    host.quiet_other_audio(host.preferences());
  } else if (snapshot.recording_phase.kind == state::RecordingPhase::Recording && !snapshot.is_session &&
             snapshot.is_anchored) {
    // Reached only for an anchored dictation in the Recording phase; otherwise the command has no
    // effect. The start of the pause is kept for the resume, or for stop() if that comes first.
    active.paused_at = options.now();
    active.capture->pause_flag().store(true);
    if (active.feed) active.feed->send(feed::EndOfUtterance{});
    host.update_state([](state::AppStateSnapshot& s) { s.is_paused = true; });
    host.emit_input_level(-50);
    host.restore_other_audio(350ms, std::nullopt);
  }
}

}  // namespace tavrin_core::dictation
