// A whole dictation on a private X desktop: Control_R is held with XTEST
// while espeak-ng speech plays into the microphone; the real listener,
// router, controller and capture stream it to the loopback realtime service,
// the processing service rewrites the transcript, and the text is pasted
// into the focused window through the clipboard, which gets the user's own
// text back afterwards. The record is read back from the database file.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "core/app/core.h"
#include "core/db/database.h"
#include "testing/processing_service.h"
#include "testing/realtime_service.h"
#include "testing/threads.h"
#include "testing/ws_server.h"
#include "testing/x11_dictation.h"
#include "testing/x11_display.h"
#include "testing/x11_test_window.h"

namespace tavrin_core::dictation {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Phase = state::RecordingPhase;
using tavrin_testing::X11Dictation;

// The processing service holds its result back until answer(): the
// dictation is processing while the test changes the desktop.
class HeldResult {
 public:
  explicit HeldResult(X11Dictation& stand) : stand_(stand) {
    const std::string session = stand.processing().options().session_id;
    stand.processing().after_finish([held = held_, session](const nlohmann::json& finish) {
      held->finish_seen.set_value();
      held->answering.wait_for(30s);
      return std::vector{tavrin_testing::WsAction::text(tavrin_testing::ProcessingService::event(
          "result.final", session, {{"text", "Processed: " + finish.value("raw_transcript", "")}}))};
    });
  }

  // Dictates the stand's speech until the processing service has the
  // transcript; `while_speaking` runs once the speech reached the service.
  ::testing::AssertionResult dictate(const std::function<::testing::AssertionResult()>& while_speaking = {}) {
    if (!stand_.press_dictation_key() ||
        !stand_.wait_for_state([](const auto& s) { return s.recording_phase.kind == Phase::Recording; }, 10s))
      return ::testing::AssertionFailure() << "the dictation did not start";
    if (!stand_.wait_for_commit(0, 30s))
      return ::testing::AssertionFailure() << "the speech never reached the realtime service";
    if (while_speaking)
      if (auto done = while_speaking(); !done) return done;
    if (!stand_.release_dictation_key()) return ::testing::AssertionFailure() << "the key was not released";
    if (held_->finish_seen.get_future().wait_for(30s) != std::future_status::ready)
      return ::testing::AssertionFailure() << "the processing service never got the transcript";
    return ::testing::AssertionSuccess();
  }

  void answer() { held_->answer.set_value(); }

 private:
  struct Held {
    std::promise<void> finish_seen;
    std::promise<void> answer;
    std::shared_future<void> answering = answer.get_future().share();
  };
  X11Dictation& stand_;
  std::shared_ptr<Held> held_ = std::make_shared<Held>();
};

TEST(WholeDictationOnX11, HoldingControlRightPastesTheProcessedTextAndPutsTheClipboardBack) {
  if (auto why = X11Dictation::unavailable()) GTEST_SKIP() << *why;
  const X11Dictation::Options options;
  auto started = X11Dictation::start(options);
  ASSERT_TRUE(started) << started.error();
  X11Dictation& stand = **started;
  const std::string processed = "Processed: " + options.transcript;

  ASSERT_TRUE(stand.press_dictation_key());
  ASSERT_TRUE(
      stand.wait_for_state([](const auto& s) { return s.recording_phase.kind == Phase::Recording; }, 10s));
  // The speech streams while the key is held; its end commits a turn.
  ASSERT_TRUE(stand.wait_for_commit(0, 30s)) << "the speech never reached the realtime service";
  auto released = stand.release_dictation_key();
  ASSERT_TRUE(released) << released.error();

  const auto pastes = stand.window().wait_for_pastes(1, 30s);
  const auto read_at = Clock::now();
  ASSERT_EQ(pastes, (std::vector<std::optional<std::string>>{processed}));

  // The clipboard holds the dictated text until the restore, 650 ms after
  // the paste, gives back what the user had copied.
  std::vector<std::optional<std::string>> seen;
  const bool restored = tavrin_testing::eventually(
      [&] {
        seen.push_back(stand.clipboard());
        return seen.back() == options.clipboard;
      },
      10s);
  const auto restored_at = Clock::now();
  ASSERT_TRUE(restored) << "the clipboard still holds " << seen.back().value_or("nothing");
  for (std::size_t i = 0; i + 1 < seen.size(); ++i) EXPECT_EQ(seen[i], processed) << "poll " << i;
  EXPECT_GE(restored_at - *released, 650ms);
  EXPECT_LT(restored_at - read_at, 5s);
  RecordProperty(
      "restored_after_read_ms",
      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(restored_at - read_at).count()));
  ASSERT_TRUE(stand.wait_for_state([](const auto& s) { return s.pending_clipboard_restores == 0; }, 5s));
  // Pasted once, not again.
  const auto keys = stand.window().settled_keys();
  ASSERT_TRUE(keys) << "the window never read its own message";
  EXPECT_EQ(std::ranges::count_if(*keys, &tavrin_testing::X11TestWindow::KeyRecord::pastes), 1);
  EXPECT_EQ(stand.window().wait_for_pastes(1).size(), 1u);

  const auto state = stand.core().app_state();
  EXPECT_EQ(state.recording_phase.kind, Phase::Idle);
  EXPECT_EQ(state.latest_transcription_text, processed);
  EXPECT_FALSE(state.pending_paste_text);

  // The processing socket got the transcript of the streamed speech.
  const auto finishes = stand.processing().messages(0);
  ASSERT_FALSE(finishes.empty());
  EXPECT_EQ(finishes.back().value("raw_transcript", ""), options.transcript) << finishes.back().dump();

  // The record, as another reader of the database file sees it.
  auto database = db::Database::open(stand.database_path());
  ASSERT_TRUE(database) << database.error().message;
  // Stored beside the paste, so it may land just after it.
  auto rows = database->list_transcriptions();
  EXPECT_TRUE(tavrin_testing::eventually(
      [&] {
        rows = database->list_transcriptions();
        return rows && rows->size() >= 1;
      },
      10s));
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  const models::Transcription& row = rows->front();
  EXPECT_EQ(row.message, processed);
  EXPECT_EQ(row.messageRaw, options.transcript);
  EXPECT_EQ(row.status, "completed");
  EXPECT_EQ(row.language, "en");
  EXPECT_EQ(row.source_app_name, stand.target().name);
  EXPECT_EQ(row.source_bundle_identifier, stand.target().bundle_identifier);
  EXPECT_EQ(row.source_app_path, stand.target().path);
  // The key was held through the speech and the silence that ended it.
  ASSERT_TRUE(row.recording_duration);
  EXPECT_GT(*row.recording_duration, std::chrono::duration<double>(stand.speech_length()).count());
  EXPECT_LT(*row.recording_duration, 60.0);
  // Processing counts from the stop, which came after the release and
  // before the text was read.
  ASSERT_TRUE(row.processing_time);
  EXPECT_GT(*row.processing_time, 0.0);
  EXPECT_LT(*row.processing_time, std::chrono::duration<double>(read_at - *released).count());
}

// The paste goes by the application in front once the result is there,
// not by the one in front at the key's release: a window brought to the
// front while the text is processed gets its own chord, and the defaults
// of the window in front at the release no longer count.
TEST(WholeDictationOnX11, AWindowBroughtToTheFrontWhileProcessingGetsItsOwnChord) {
  if (auto why = X11Dictation::unavailable()) GTEST_SKIP() << *why;
  struct Case {
    std::string name;
    std::string class_name;
    // The defaults of the window in front at the release prevent auto-paste.
    bool released_over_prevented;
    bool shifted;
  };
  const std::vector<Case> cases{
      {"a terminal", "kitty", false, true},
      {"an editor after a window that takes no pastes", "TavrinEditor", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const X11Dictation::Options options;
    auto started = X11Dictation::start(options);
    ASSERT_TRUE(started) << started.error();
    X11Dictation& stand = **started;
    const std::string processed = "Processed: " + options.transcript;
    if (c.released_over_prevented) {
      const auto& target = stand.target();
      auto made =
          stand.core().create_app_prompt_default({target.name, target.bundle_identifier, target.path});
      ASSERT_TRUE(made) << made.error().message();
      made->preventAutoPaste = true;
      ASSERT_TRUE(stand.core().update_app_prompt_default(*made));
    }
    tavrin_testing::X11TestWindow::Options other_options;
    other_options.instance = c.class_name;
    other_options.class_name = c.class_name;
    other_options.title = c.name;
    other_options.x = 400;
    auto other = tavrin_testing::X11TestWindow::create(stand.display().name(), other_options);
    ASSERT_TRUE(other) << other.error();
    ASSERT_TRUE(stand.window().activate());

    // The result is held back until the other window is in front.
    HeldResult held(stand);
    ASSERT_TRUE(held.dictate());
    auto activated = (*other)->activate();
    held.answer();
    ASSERT_TRUE(activated) << activated.error();

    EXPECT_EQ((*other)->wait_for_pastes(1, 30s), (std::vector<std::optional<std::string>>{processed}));
    const auto keys = (*other)->wait_for_keys(c.shifted ? 6 : 4, 10s);
    const auto chord = std::ranges::find_if(keys, &tavrin_testing::X11TestWindow::KeyRecord::pastes);
    ASSERT_NE(chord, keys.end()) << "no Ctrl+V reached the window";
    EXPECT_EQ((chord->state & XCB_MOD_MASK_SHIFT) != 0, c.shifted);
    const auto first_keys = stand.window().settled_keys();
    ASSERT_TRUE(first_keys) << "the window left behind never read its own message";
    EXPECT_TRUE(std::ranges::none_of(*first_keys, &tavrin_testing::X11TestWindow::KeyRecord::pastes))
        << "the window left behind got a chord";
    EXPECT_FALSE(stand.core().app_state().pending_paste_text);
    EXPECT_TRUE(stand.wait_for_state([](const auto& s) { return s.pending_clipboard_restores == 0; }, 10s));
    // The chord meant for the window seen at the release put the clipboard
    // back before the other window's paste remembered it.
    EXPECT_EQ(stand.clipboard(), options.clipboard);
  }
}

// What the clipboard held is read from the press on; a copy the user makes
// while speaking or while the text is processed is what the restore after
// the paste gives back.
TEST(WholeDictationOnX11, ACopyMadeDuringTheDictationIsWhatComesBack) {
  if (auto why = X11Dictation::unavailable()) GTEST_SKIP() << *why;
  for (const bool while_speaking : {true, false}) {
    SCOPED_TRACE(while_speaking ? "copied while speaking" : "copied while the text is processed");
    const X11Dictation::Options options;
    auto started = X11Dictation::start(options);
    ASSERT_TRUE(started) << started.error();
    X11Dictation& stand = **started;
    const std::string processed = "Processed: " + options.transcript;
    const std::string copied = "copied during the dictation";
    // In once the core heard of the new owner.
    const auto copy = [&]() -> ::testing::AssertionResult {
      if (auto held = stand.copy_elsewhere(copied); !held)
        return ::testing::AssertionFailure() << held.error();
      return ::testing::AssertionSuccess();
    };
    HeldResult held(stand);
    ASSERT_TRUE(held.dictate(while_speaking ? copy : std::function<::testing::AssertionResult()>{}));
    const auto copied_now = while_speaking ? ::testing::AssertionSuccess() : copy();
    held.answer();
    ASSERT_TRUE(copied_now);

    EXPECT_EQ(stand.window().wait_for_pastes(1, 30s), (std::vector<std::optional<std::string>>{processed}));
    EXPECT_TRUE(stand.wait_for_state([](const auto& s) { return s.pending_clipboard_restores == 0; }, 10s));
    EXPECT_EQ(stand.clipboard(), copied);
  }
}

TEST(WholeDictationOnX11, AnImageOnTheClipboardComesBackByteForByte) {
  if (auto why = X11Dictation::unavailable()) GTEST_SKIP() << *why;
  X11Dictation::Options options;
  options.clipboard = std::string("\x89PNG\r\n\x1a\n", 8);
  for (int i = 0; i < 100'000; ++i) options.clipboard.push_back(static_cast<char>(i * 31 % 256));
  options.clipboard_type = "image/png";
  auto started = X11Dictation::start(options);
  ASSERT_TRUE(started) << started.error();
  X11Dictation& stand = **started;

  ASSERT_TRUE(stand.press_dictation_key());
  ASSERT_TRUE(stand.wait_for_commit(0, 30s)) << "the speech never reached the realtime service";
  ASSERT_TRUE(stand.release_dictation_key());
  ASSERT_EQ(stand.window().wait_for_pastes(1, 30s),
            (std::vector<std::optional<std::string>>{"Processed: " + options.transcript}));
  ASSERT_TRUE(stand.wait_for_state([](const auto& s) { return s.pending_clipboard_restores == 0; }, 10s));
  EXPECT_TRUE(stand.clipboard("image/png") == options.clipboard);
  EXPECT_EQ(stand.clipboard(), std::nullopt);
}

}  // namespace
}  // namespace tavrin_core::dictation
