// The transcription detail sheet on a real core and store: the metadata
// texts as tables; a completed transcription in its three versions with the
// diff legend, copied through the real clipboard of a private X server; a
// failed one whose kept WAV plays through ALSA into a file while the slider
// follows it and scrubs it; a retry on the loopback speech services that
// turns it into a completed one, a failing retry that keeps the audio, and
// deletion; gallery pictures of each.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/db/database.h"
#include "core/db/kept_audio.h"
#include "core/support/log.h"
#include "core/tests/app_speech_test_support.h"
#include "interface/app/post_gate.h"
#include "interface/app/state.h"
#include "interface/features/kit/transcription/detail_metadata.h"
#include "interface/features/kit/transcription/open_transcription.h"
#include "interface/features/kit/transcription/transcription_detail_sheet.h"
#include "interface/framework/scene.h"
#include "interface/framework/window.h"
#include "testing/alsa_output.h"
#include "testing/audio_fixtures.h"
#include "testing/core_home.h"
#include "testing/interface_harness.h"
#include "testing/processing_service.h"
#include "testing/realtime_service.h"
#include "testing/temp_dir.h"
#include "testing/threads.h"
#include "testing/x11_display.h"

namespace tavrin::features::transcriptions::detail {
namespace {

using namespace framework;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tavrin_core::models::Transcription;
using tavrin_testing::ProcessingService;
using tavrin_testing::RealtimeService;
using tavrin_testing::ScriptedReply;
using tavrin_testing::TestCa;

TEST(DetailMetadata, TextsAsTables) {
  using namespace metadata;
  // Below one second the text is in whole milliseconds, and the unit is chosen before rounding:
  // 0.9996 s is 999.6 ms and becomes "1000 ms", not "1.00 s". A time of zero is a real value,
  // unlike a missing one.
  const std::pair<std::optional<double>, std::string> times[] = {
      {std::nullopt, "Not available"},
      {0.25, "250 ms"},
      {0.9996, "1000 ms"},
      {1.0, "1.00 s"},
      {2.5, "2.50 s"},
      {0.0, "0 ms"},
  };
  for (const auto& [in, want] : times) EXPECT_EQ(processing_time(in), want);
  // Seconds are rounded, not cut off: 65.5 becomes 1:06 and 0.5 becomes 0:01. A duration of zero
  // or less replaces the whole text with one "--:--", while a position that is not a number
  // replaces only its own half.
  const std::tuple<double, double, std::string> clocks[] = {
      {7.4, 65.5, "0:07 / 1:06"},  {0, 0, "--:--"},         {3, -1, "--:--"},
      {600, 601, "10:00 / 10:01"}, {0.5, 2, "0:01 / 0:02"}, {NAN, 5, "--:-- / 0:05"},
  };
  for (const auto& [p, d, want] : clocks) EXPECT_EQ(playback_duration(p, d), want) << p << " " << d;
  // The lookup is case-sensitive: "EN" finds no name. A code without a name is shown in upper
  // case.
  const std::pair<std::optional<std::string>, std::string> languages[] = {
      {"en", "English"},         {"EN", "EN"},     {"xx", "XX"}, {"", "Not set"},
      {std::nullopt, "Not set"}, {"de", "German"},
  };
  for (const auto& [in, want] : languages) EXPECT_EQ(language_name(in), want);
  // A mode of nothing but spaces counts as not set, but a real name is shown as stored, with its
  // outer spaces.
  const std::pair<std::optional<std::string>, std::string> modes[] = {
      {"   ", "Not set"},
      {std::nullopt, "Not set"},
      {" Email ", " Email "},
      {"Notes", "Notes"},
  };
  for (const auto& [in, want] : modes) EXPECT_EQ(mode_name(in), want);
  // Words here are split at white space, so the comma in "words," adds nothing. The diff's counts
  // differ: there a punctuation mark counts by itself.
  EXPECT_EQ(word_count_text(""), "0 words");
  EXPECT_EQ(word_count_text("one"), "1 word");
  EXPECT_EQ(word_count_text("  two\n words, "), "2 words");
}

// A file that can't be opened reads as an empty string, so a failed clipboard read shows up as a
// text mismatch.
std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test gets its own core, store and loopback services, while the X server is shared. A record
// goes from store() into the database, from there into the app state, and then to the sheet. Tests
// look at the result through s() for the sheet's fields, or through find() and shows() for the
// last drawn frame.
struct DetailSheet : ::testing::Test {
  // Runs before the first SetUp, so DISPLAY is already set when a core is created. If no server
  // starts, the suite still runs and only the clipboard check is skipped.
  static void SetUpTestSuite() {
    // The core's clipboard talks to this server.
    auto d = tavrin_testing::X11Display::start({});
    if (d) {
      display() = std::move(*d);
      ::setenv("DISPLAY", display()->name().c_str(), 1);
    }
  }
  static void TearDownTestSuite() { display().reset(); }
  // A function-local static is made on first use and needs no definition outside the class. It
  // stays null when the server didn't start.
  static std::unique_ptr<tavrin_testing::X11Display>& display() {
    static std::unique_ptr<tavrin_testing::X11Display> d;
    return d;
  }

  // Members are destroyed in reverse order, so the harness with its App goes last, after the
  // entities and the subscription that belong to it. The loopback services likewise outlive the
  // core that talks to them.
  testing::InterfaceHarness h;
  RealtimeService realtime{TestCa::shared()};
  ProcessingService processing{ProcessingService::Options{}, TestCa::shared()};
  tavrin_testing::CoreHome home;
  std::shared_ptr<app::PostGate> gate;
  std::shared_ptr<tavrin_core::app::Core> core;
  Entity<state::AppState> state;
  Entity<TranscriptionDetailSheet> sheet;
  std::vector<TranscriptionDetailEvent> events;
  Subscription events_sub;
  // Points at a window owned elsewhere. It is null while no window is open, which frame() and
  // TearDown check.
  Window* w = nullptr;
  fs::path audio_folder;

  App& app() { return *h.app; }

  void SetUp() override {
    // Set before any drawing, because root() reads its background colour from this global.
    app().set_global(theme::Theme::for_appearance(false));
    auto opened = tavrin_core::app::open_speech_core(home, realtime.base_url(), realtime.realtime_url());
    ASSERT_TRUE(opened) << opened.error().message();
    core = opened->core;
    gate = app::PostGate::open(app());
    // The core's events are moved into the state, so from here on only the state receives them.
    // The core itself is shared, and tests use it to look into the store directly.
    state = state::AppState::create(app(), core, std::move(opened->events), gate);
    audio_folder = core->data_dir() / std::string(tavrin_core::db::FAILED_AUDIO_FOLDER);
    fs::create_directories(audio_folder);
    settle();
  }
  // The order matters. The sheet and the window go first, then settle() runs what is still queued,
  // which needs the state alive. Only then are the gate closed, the state released and the core
  // let go.
  void TearDown() override {
    sheet = {};
    events_sub.reset();
    if (w) app().close_window(*w);
    settle();
    gate->close();
    state = {};
    core.reset();
  }
  void settle() {
    ASSERT_TRUE(tavrin_testing::eventually([&] {
      app().run_until_idle();
      return !state.read(app()).loading();
    }));
    // The end of loading can itself queue work, so the queue is emptied once more before the test
    // looks at anything.
    app().run_until_idle();
  }
  // Queued work runs before the drawing, so the frame shows its results. find() and shows() see
  // nothing newer than the last frame.
  void frame() {
    app().run_until_idle();
    if (w) w->draw();
  }
  // Resetting `w` keeps frame() and TearDown from using the closed window.
  void close_sheet() {
    sheet = {};
    app().close_window(*w);
    w = nullptr;
  }
  // Draws a frame before each look, so the condition may ask about the screen. It doesn't move the
  // app's clock: a condition that waits for a timer has to call advance() itself.
  bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    return tavrin_testing::eventually(
        [&] {
          frame();
          return done();
        },
        limit);
  }
  // Moves the app's clock by hand, so that timers such as the one behind the "Copied" label run
  // without a real wait.
  void advance(std::chrono::milliseconds by) {
    app().advance_clock(by);
    frame();
  }

  // Saving goes straight to the database, past the app, so the change has to be announced for the
  // state to load it. Storing a changed copy with the same id stands for a record that was
  // processed again.
  Transcription store(Transcription t) {
    EXPECT_TRUE(core->database().save_transcription(t));
    core->data_changed(tavrin_core::models::DataTable::Transcriptions);
    return t;
  }
  Transcription completed() {
    // The first argument is the processed text, the second the raw one.
    Transcription t = Transcription::create("a slow brown fox.", "the quick brown fox");
    t.mode_name = "Email";
    t.language = "en";
    t.processing_time = 0.25;
    return store(t);
  }
  Transcription failed_with_audio(bool speech) {
    // The name is fixed, so records made in one test point at the same file. Without `speech` the
    // record names a path at which nothing is written, which is how a lost recording is set up.
    const fs::path audio = audio_folder / "kept.wav";
    if (speech) {
      EXPECT_TRUE(tavrin_testing::make_speech_wav(
          "<speak>The quick brown fox jumps over the lazy dog.</speak>", audio, 24000, 1));
    }
    Transcription t = Transcription::create("", "");
    t.status = "error";
    t.audioFilePath = audio.string();
    t.language = "xx";
    return store(t);
  }

  // Reads the `sheet` member at each draw instead of holding on to one sheet, so window and
  // gallery show whichever was opened last.
  AnyElement root(App& a) {
    return div().size_full().bg(theme::ActiveTheme::theme(a).colors.background).child(view(sheet));
  }
  void open_sheet(const std::string& id, Size size = {420, 760}) {
    // A stored record reaches the state only after a reload, and the sheet is made from the state,
    // so wait until the list holds the id. A failed ASSERT in a helper leaves only the helper; the
    // test itself goes on.
    ASSERT_TRUE(pump([&] {
      for (const auto& t : state.read(app()).transcriptions)
        if (t.id == id) return true;
      return false;
    }));
    sheet = TranscriptionDetailSheet::create(state, id, app());
    // Subscribed before the first frame, so events from the very start are recorded too.
    events_sub = app().subscribe<TranscriptionDetailEvent>(
        sheet, [this](App&, const TranscriptionDetailEvent& e) { events.push_back(e); });
    w = &h.open(size, [this](Window&, App& a) -> AnyElement { return root(a); });
    frame();
  }
  // Read-only access to the sheet's current fields. Changes go through sheet.update() instead.
  const TranscriptionDetailSheet& s() { return sheet.read(app()); }

  // Empty when the last frame has no element of that id, so tests also use it to ask whether
  // something is drawn.
  std::optional<Bounds> find(const std::string& id) {
    auto g = w->global_id_for(ElementId(id));
    return g ? w->bounds_of(*g) : std::nullopt;
  }
  void mouse_down(Point p) {
    // The pointer moves to the place before the press, as a real mouse would, with a frame between
    // the two so that the press meets an up-to-date layout.
    w->dispatch_mouse_move({p, std::nullopt, {}});
    frame();
    w->dispatch_mouse_down({MouseButton::Left, p, {}, 1});
    frame();
  }
  void mouse_up(Point p) {
    w->dispatch_mouse_up({MouseButton::Left, p, {}, 1});
    frame();
  }
  void click(const std::string& id) {
    auto b = find(id);
    ASSERT_TRUE(b) << id;
    // Press and release use the same point, taken before the press, even if the press changes the
    // layout.
    mouse_down(b->center());
    mouse_up(b->center());
  }
  // The whole text of one drawn piece must match, not a part of it, so "Copy" is not found while
  // the label reads "Copied".
  bool shows(const std::string& text) {
    for (const auto& p : w->scene().primitives())
      if (auto* t = std::get_if<TextPrim>(&p); t && t->text->text() == text) return true;
    return false;
  }
  // What another program reads from the clipboard.
  std::string clipboard(const tavrin_testing::TempDir& dir) {
    // On X11 the program that copied hands out the text itself, and here that is this very
    // process. The reader therefore runs in the background, and the test waits for the `done`
    // file. It is written even if xclip fails or times out, and the text is then empty.
    const auto out = dir.path() / "out", done = dir.path() / "done";
    // A `done` left by an earlier call would end the wait before the new text is written.
    fs::remove(done);
    auto ran = display()->run({"sh", "-c",
                               "(timeout 5 xclip -o -selection clipboard > '" + out.string() + "'; touch '" +
                                   done.string() + "') >/dev/null 2>&1 &"});
    EXPECT_TRUE(ran);
    EXPECT_TRUE(tavrin_testing::eventually([&] { return fs::exists(done); }));
    return read_text(out);
  }
  void gallery(const std::string& name) {
    EXPECT_EQ(h.gallery(name, {420, 760}, [this](Window&, App& a) { return root(a); }).size(), 4u);
  }
};

TEST_F(DetailSheet, ACompletedTranscriptionInItsThreeVersionsAndItsCopy) {
  const auto t = completed();
  open_sheet(t.id);
  ASSERT_TRUE(s().record());
  EXPECT_TRUE(shows("Transcription"));
  EXPECT_TRUE(shows("4 words"));
  EXPECT_TRUE(shows("a slow brown fox."));
  for (const char* text : {"Created", "Email", "English", "Processed in", "250 ms", "Reprocess", "Delete"})
    EXPECT_TRUE(shows(text)) << text;
  // The status row belongs to failed transcriptions; the next test of a failed one expects it.
  EXPECT_FALSE(shows("Status"));
  const auto footer = find("transcription-detail-reprocess");
  ASSERT_TRUE(footer);
  EXPECT_FLOAT_EQ(footer->size.height, 62);
  // Reprocess and Delete share the footer equally, the divider between.
  EXPECT_NEAR(footer->size.width, find("transcription-detail-delete")->size.width, 1);
  gallery("transcription-detail-completed");

  // The control is three equal segments, so the middle of segment i lies at (2i + 1) / 6 of the
  // width: 1/6 for the processed text, 3/6 for the diff and 5/6 for the raw text.
  auto segment = [&](int i) {
    return find("transcript-version")->origin +
           Point{find("transcript-version")->size.width * (i * 2 + 1) / 6,
                 find("transcript-version")->size.height / 2};
  };
  mouse_down(segment(1));
  mouse_up(segment(1));
  EXPECT_EQ(s().version, TranscriptVersion::Diff);
  // "the quick" went, "a slow" and the full stop came.
  EXPECT_TRUE(shows("2 removed"));
  EXPECT_TRUE(shows("3 added"));
  EXPECT_TRUE(shows("the quicka slow brown fox."));
  gallery("transcription-detail-diff");
  // Processed again meanwhile: the diff is the new text's.
  Transcription again = t;
  again.message = "the quick red fox";
  store(again);
  // The diff is open while the record changes, so it has to be worked out again from the new text.
  // Only "brown" against "red" differs now, hence one word on each side.
  ASSERT_TRUE(pump([&] { return shows("the quick brownred fox"); }));
  EXPECT_TRUE(shows("1 removed"));
  EXPECT_TRUE(shows("1 added"));
  mouse_down(segment(2));
  mouse_up(segment(2));
  EXPECT_EQ(s().version, TranscriptVersion::Raw);
  EXPECT_TRUE(shows("the quick brown fox"));

  events.clear();
  click("transcription-detail-reprocess");
  ASSERT_EQ(events.size(), 1u);
  // The sheet does no processing itself. It only emits the id, and the page that holds it acts on
  // that.
  EXPECT_EQ(events[0], TranscriptionDetailEvent(detail_event::Reprocess{t.id}));

  // Placed after all checks that need no clipboard, so those run on a machine without an X server
  // too.
  if (!display()) GTEST_SKIP() << "no X server for the clipboard";
  tavrin_testing::TempDir dir;
  events.clear();
  click("transcription-detail-copy");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], TranscriptionDetailEvent(detail_event::Copied{}));
  EXPECT_TRUE(shows("Copied"));
  // The processed text, whichever version is shown.
  EXPECT_EQ(clipboard(dir), "the quick red fox");
  // The second copy comes 1.0 s after the first. Another 1.0 s later the first copy's 1.5 s are
  // over, yet the label must stay, so a new copy restarts the time. After 600 ms more, 1.6 s have
  // passed since the second copy and the label goes back.
  advance(1000ms);
  click("transcription-detail-copy");
  advance(1000ms);
  EXPECT_TRUE(shows("Copied"));  // 1.5 s from the second copy
  advance(600ms);
  EXPECT_TRUE(shows("Copy"));
}

// In the side panel's width the version control keeps its place whatever
// the counts and Copy's label, so a click lands on the segment it aimed at.
TEST_F(DetailSheet, TheVersionControlStaysInPlaceAcrossVersions) {
  Transcription t =
      Transcription::create("so the plan is to ship the new release next Tuesday after review",
                            "um so the plan uh is we ship it next tuesday maybe after the review");
  t = store(t);
  open_sheet(t.id, {280, 760});
  // The segments are computed from this first position and never looked up again, so a control
  // that moved would be clicked in the wrong place.
  const auto processed_at = find("transcript-version");
  ASSERT_TRUE(processed_at);
  auto segment = [&](int i) {
    return processed_at->origin +
           Point{processed_at->size.width * (i * 2 + 1) / 6, processed_at->size.height / 2};
  };
  // Inside the sheet.
  EXPECT_LE(processed_at->right(), 280.5f);
  events.clear();
  // Goes through neighbouring segments in both directions and also jumps from the first to the
  // last, so each version is reached and the diff is entered from both sides.
  const std::pair<int, TranscriptVersion> steps[] = {{1, TranscriptVersion::Diff},
                                                     {2, TranscriptVersion::Raw},
                                                     {1, TranscriptVersion::Diff},
                                                     {0, TranscriptVersion::Processed},
                                                     {2, TranscriptVersion::Raw}};
  for (const auto& [i, version] : steps) {
    mouse_down(segment(i));
    mouse_up(segment(i));
    EXPECT_EQ(s().version, version) << i;
    const auto at = find("transcript-version");
    ASSERT_TRUE(at);
    EXPECT_NEAR(at->left(), processed_at->left(), 0.5) << i;
    EXPECT_NEAR(at->top(), processed_at->top(), 0.5) << i;
  }
  // No click went to Copy.
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(shows("Copy"));
  gallery("transcription-detail-side-panel-raw");
  mouse_down(segment(1));
  mouse_up(segment(1));
  // Called directly because the gallery() helper draws at a width of 420, not 280.
  EXPECT_EQ(h.gallery("transcription-detail-side-panel-diff", {280, 760},
                      [this](Window&, App& a) { return root(a); })
                .size(),
            4u);
}

// A long kept-audio path wraps into at most four lines and keeps both ends.
TEST_F(DetailSheet, ALongSavedAudioPathKeepsBothEndsInFourLines) {
  std::string folder = "/home/someone/.local/share/tavrin/FailedTranscriptionAudio";
  // The twelve folders add 338 characters, far more than four lines can hold at this width.
  for (int i = 0; i < 12; ++i) folder += "/a-rather-long-folder-name-" + std::to_string(i);
  const std::string path = folder + "/2024-03-09-recording-of-the-morning.wav";
  Transcription t = Transcription::create("", "");
  t.status = "error";
  // No file is created there: the sheet shows the path without the audio being played.
  t.audioFilePath = path;
  t = store(t);
  open_sheet(t.id, {280, 760});
  // Shares ownership of the shaped text, so it stays valid when later frames replace the scene.
  std::shared_ptr<const ShapedText> shown;
  for (const auto& p : w->scene().primitives())
    if (auto* text = std::get_if<TextPrim>(&p); text && text->text->text().starts_with("/home/someone/"))
      shown = text->text;
  ASSERT_TRUE(shown);
  const std::string& s = shown->text();
  EXPECT_NE(s, path);
  // The middle is replaced by an ellipsis. The search above has already shown that the start is
  // kept, and the next check asks for the whole file name at the end.
  EXPECT_NE(s.find("\u2026"), std::string::npos);
  EXPECT_TRUE(s.ends_with("/2024-03-09-recording-of-the-morning.wav")) << s;
  EXPECT_GT(shown->lines().size(), 1u);
  EXPECT_LE(shown->lines().size(), 4u);
  EXPECT_EQ(h.gallery("transcription-detail-long-audio-path", {280, 760},
                      [this](Window&, App& a) { return root(a); })
                .size(),
            4u);
  // A path that fits is shown whole.
  Transcription short_one = Transcription::create("", "");
  short_one.status = "error";
  short_one.audioFilePath = "/data/FailedTranscriptionAudio/short.wav";
  short_one = store(short_one);
  open_sheet(short_one.id, {280, 760});
  EXPECT_TRUE(shows("/data/FailedTranscriptionAudio/short.wav"));
}

TEST_F(DetailSheet, DeletingClosesTheSheetAndADeletedRecordLeavesOnlyTheHeader) {
  const auto t = completed();
  open_sheet(t.id);
  click("transcription-detail-delete");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], TranscriptionDetailEvent(detail_event::Close{}));
  // The outer value() unwraps the result of the lookup, and the optional inside is empty once the
  // record is gone. The row is deleted by the time the click returns.
  EXPECT_FALSE(core->find_transcription(t.id).value());
  // The sheet loses its record only when the state has reloaded. No page acts on Close in this
  // test, so the sheet stays on screen and its empty form can be checked.
  ASSERT_TRUE(pump([&] { return !s().record(); }));
  EXPECT_TRUE(shows("Transcription"));
  EXPECT_TRUE(find("transcription-detail-close"));
  EXPECT_FALSE(find("transcription-detail-delete"));
  events.clear();
  click("transcription-detail-close");
  EXPECT_EQ(events, (std::vector<TranscriptionDetailEvent>{detail_event::Close{}}));
}

TEST_F(DetailSheet, AFailedDictationPlaysItsKeptAudioAndTheSliderFollowsAndScrubs) {
  if (!tavrin_testing::have_tool("espeak-ng") || !tavrin_testing::have_tool("sox"))
    GTEST_SKIP() << "espeak-ng and sox are needed for the kept audio";
  // Kept in a local for the whole test, and made before the first Play so that the player finds
  // the file output when it opens.
  auto output = tavrin_testing::AlsaOutputConfig::file_output();
  const auto t = failed_with_audio(true);
  open_sheet(t.id);
  // The clock reads "--:--" because the duration is not known before the first Play. "XX" is the
  // made-up language code of the stored record.
  for (const char* text :
       {"Transcription Failed", "AUDIO PREVIEW", "--:--", "Status", "Failed", "Saved audio", "XX", "Retry",
        "This run did not complete. The audio is kept so you can retry it."})
    EXPECT_TRUE(shows(text)) << text;
  EXPECT_FALSE(shows("Processed in"));
  gallery("transcription-detail-failed");

  click("audio-preview-play");
  ASSERT_TRUE(s().player);
  EXPECT_GT(s().duration, 1.0);
  EXPECT_TRUE(s().player->is_playing());
  EXPECT_TRUE(find("audio-preview-play"));
  // The timer moves the position as the audio plays.
  ASSERT_TRUE(pump([&] {
    advance(100ms);
    return s().position > 0.3;
  }));
  gallery("transcription-detail-playing");

  // Scrubbing: the timer leaves the position to the drag; the seek is at the release.
  const auto track = *find("audio-preview-position");
  // The track's usable length begins 10 in from either edge of the control. A press at a quarter
  // of it must give a quarter of the duration, within 2 percent.
  const float x0 = track.origin.x + 10, length = track.size.width - 20;
  const Point start{x0 + length * 0.25f, track.origin.y + 10};
  mouse_down(start);
  EXPECT_TRUE(s().scrubbing);
  EXPECT_NEAR(s().position, s().duration * 0.25, s().duration * 0.02);
  // Dragged 200 past the right edge with the button held: the drag continues outside the control
  // and the position stops at the maximum.
  w->dispatch_mouse_move({{track.origin.x + track.size.width + 200, start.y}, MouseButton::Left, {}});
  advance(100ms);
  // The slider's range is at least 1.0 long. The duration was checked to be above that, so the
  // maximum is the duration itself.
  EXPECT_DOUBLE_EQ(s().position, std::max(s().duration, 1.0));
  mouse_up({track.origin.x + track.size.width + 200, start.y});
  EXPECT_FALSE(s().scrubbing);
  EXPECT_DOUBLE_EQ(s().position, s().duration);
  // Released beyond the end: the player stands exactly at the end and stops.
  ASSERT_TRUE(pump([&] {
    advance(100ms);
    // Both must end: the player, and the timer task that follows it.
    return !s().player->is_playing() && !s().playback_task;
  }));
  EXPECT_DOUBLE_EQ(s().position, s().duration);
  // Play at the end starts again from the beginning.
  click("audio-preview-play");
  EXPECT_TRUE(s().player->is_playing());
  // Playback is already running when this is read, so the position is near zero but need not be
  // exactly zero.
  EXPECT_LT(s().position, 0.5);
  // The same button pauses, and pausing also drops the timer task.
  click("audio-preview-play");
  EXPECT_FALSE(s().player->is_playing());
  EXPECT_FALSE(s().playback_task);

  // A file removed meanwhile: the message, and no new player.
  sheet.update(app(), [](TranscriptionDetailSheet& s, auto&) { s.player.reset(); });
  fs::remove(*t.audioFilePath);
  click("audio-preview-play");
  EXPECT_EQ(s().playback_error, "Stored audio file was not found.");
  EXPECT_FALSE(s().player);
  EXPECT_TRUE(shows("Stored audio file was not found."));
}

TEST_F(DetailSheet, ARetryMakesItCompletedAndAFailingRetryKeepsTheAudio) {
  // A failing retry: the kept file is gone.
  auto gone = failed_with_audio(false);
  open_sheet(gone.id);
  // Drawn before the outcome can arrive: "Retrying", disabled; a second
  // Retry meanwhile is ignored.
  sheet.update(app(), [](TranscriptionDetailSheet& s, auto& cx) { s.retry(cx); });
  EXPECT_TRUE(s().retrying);
  w->draw();
  EXPECT_TRUE(shows("Retrying"));
  sheet.update(app(), [](TranscriptionDetailSheet& s, auto& cx) { s.retry(cx); });
  ASSERT_TRUE(pump([&] { return !s().retrying; }));
  ASSERT_TRUE(s().retry_error);
  EXPECT_TRUE(shows(*s().retry_error));
  // The failure is kept on the sheet only. The stored record still has its status and its audio
  // path, so another retry stays possible.
  EXPECT_EQ(core->find_transcription(gone.id).value()->status, "error");
  EXPECT_TRUE(core->find_transcription(gone.id).value()->audioFilePath);

  // A failed dictation without kept audio: no preview, no path, Retry disabled.
  Transcription bare = Transcription::create("", "");
  // Without an audio path there is nothing to send again.
  bare.status = "error";
  store(bare);
  close_sheet();
  open_sheet(bare.id);
  EXPECT_FALSE(find("audio-preview-play"));
  EXPECT_FALSE(shows("Saved audio"));
  click("transcription-detail-retry");
  EXPECT_FALSE(s().retrying);

  // The checks above need no speech, so they have already run when the tools are absent.
  if (!tavrin_testing::have_tool("espeak-ng") || !tavrin_testing::have_tool("sox"))
    GTEST_SKIP() << "espeak-ng and sox are needed for the retried speech";
  // The service answers with this text whatever it hears, so the result doesn't depend on the
  // synthetic voice.
  realtime.set_behaviour([](std::size_t) {
    RealtimeService::Behaviour b;
    b.transcript = [](std::size_t, const std::string&) { return std::string("the quick brown fox"); };
    return b;
  });
  realtime.speech().on(ProcessingService::session_target,
                       ScriptedReply::json(200, processing.session_reply()));
  realtime.grant_sessions(1);
  const auto t = failed_with_audio(true);
  close_sheet();
  open_sheet(t.id);
  click("transcription-detail-retry");
  // A longer limit than usual, because the kept audio really travels through the loopback
  // services.
  ASSERT_TRUE(pump([&] { return !s().retrying; }, 60s));
  EXPECT_FALSE(s().retry_error) << s().retry_error.value_or("");
  // The end of the retry and the reloaded record arrive separately, so the status needs its own
  // wait. The open sheet then changes from the failed to the completed layout by itself.
  ASSERT_TRUE(pump([&] { return s().record() && s().record()->status == "completed"; }));
  EXPECT_TRUE(find("transcription-detail-reprocess"));
  EXPECT_TRUE(find("transcription-detail-text"));
  EXPECT_FALSE(find("audio-preview-play"));
}

// A page holding an open transcription, as the list pages do.
struct HostPage {
  // Empty while nothing is open. `closed` counts the calls, so a close delivered twice would show.
  std::optional<open_transcription::OpenTranscription> open;
  int closed = 0;
  // Handed over as a member pointer and called when the sheet emits Close. It drops the sheet, and
  // the notify makes the page draw without it.
  void close_transcription(Context<HostPage>& cx) {
    ++closed;
    open.reset();
    cx.notify();
  }
  AnyElement render(Window&, Context<HostPage>&) {
    return open ? AnyElement(view(open->sheet)) : AnyElement(div());
  }
};

TEST_F(DetailSheet, TheOpenTranscriptionRoutesTheSheetsEventsToItsPage) {
  const auto t = completed();
  ASSERT_TRUE(pump([&] { return !state.read(app()).transcriptions.empty(); }));
  auto page = app().new_entity<HostPage>();
  std::vector<main_window::PageEvent> page_events;
  // The subscription is kept in a local so that it lasts for the whole test.
  auto heard = app().subscribe<main_window::PageEvent>(
      page, [&](App&, const main_window::PageEvent& e) { page_events.push_back(e); });
  // Creation needs the page's own context, which is available only inside an update.
  page.update(app(), [&](HostPage& p, Context<HostPage>& cx) {
    p.open = open_transcription::OpenTranscription::create(state, t.id, &HostPage::close_transcription, cx);
  });
  // Emits from the sheet itself, without any clicks, and then runs the queue so the event reaches
  // the page. It reads `open`, so it can't be used again after Close.
  const auto emit = [&](TranscriptionDetailEvent e) {
    page.read(app()).open->sheet.update(app(), [&](TranscriptionDetailSheet&, auto& cx) { cx.emit(e); });
    app().run_until_idle();
  };
  emit(detail_event::Copied{});
  emit(detail_event::Reprocess{t.id});
  emit(detail_event::Failed{"database is locked"});
  namespace pe = main_window::page_event;
  // Copied and Failed both become toasts, the latter with its own message, while Reprocess passes
  // its id on. The order of the events is kept.
  EXPECT_EQ(page_events, (std::vector<main_window::PageEvent>{pe::Toast{"Copied"}, pe::Reprocess{t.id},
                                                              pe::Toast{"database is locked"}}));
  emit(detail_event::Close{});
  EXPECT_EQ(page.read(app()).closed, 1);
  EXPECT_FALSE(page.read(app()).open);
}

}  // namespace
}  // namespace tavrin::features::transcriptions::detail
