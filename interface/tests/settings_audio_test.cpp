// The Audio page on a real core: two microphones (ALSA file inputs that hear
// different sounds) and two outputs of a private pulseaudio, listed through
// AppState's device refresh. Every row saves through the core, what the next
// dictation reads changes with it (the microphone recorded from, the outputs
// quieted), a failed write keeps the value in force; and the language picker.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/audio/capture.h"
#include "core/support/log.h"
#include "interface/features/settings/audio/audio_page.h"
#include "interface/features/settings/audio/languages.h"
#include "interface/tests/hover_sweep.h"
#include "interface/tests/settings_fixture.h"
#include "testing/alsa_config.h"
#include "testing/audio_fixtures.h"
#include "testing/pulseaudio.h"

namespace tavrin::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using features::settings::audio::AudioPage;
using tavrin_core::settings::AnchoredDictationDock;
using tavrin_core::settings::AudioOutput;
using tavrin_core::settings::RecordingAudioBehavior;
using tavrin_core::support::log::Capture;

// Two seconds of 48 kHz stereo at one level.
void write_level(const fs::path& file, std::int16_t level) {
  // 96000 values are one second, 48000 frames of two channels, so the file holds 192000 samples or
  // 384000 bytes.
  tavrin_testing::write_file_bytes(file,
                                   tavrin_testing::le16_bytes(std::vector<std::int16_t>(2 * 96000, level)));
}

// The mean sample the core's chosen microphone gives over half a second.
double recorded_level(tavrin_core::app::Core& core) {
  // The capture callback adds to this count while the test polls it, hence the atomic. It is
  // declared before the capture so that it outlives it: locals are destroyed in reverse order, and
  // the callback holds a reference.
  std::atomic<std::size_t> bytes = 0;
  auto capture = tavrin_core::audio::Capture::start(
      core.audio_source(), {500ms, 0ms, std::nullopt, true},
      [&](tavrin_core::audio::ProcessedChunk c) { bytes += c.pcm.size(); }, [](float) {});
  if (!capture) {
    ADD_FAILURE() << capture.error();
    return 0;
  }
  // 24000 bytes are 12000 samples of 16 bits. The result of the wait is not looked at here; a
  // recording that stayed short is caught by the size check below.
  tavrin_testing::eventually([&] { return bytes.load() >= 24000; });
  const auto samples = tavrin_testing::le16_samples(std::move(*capture).stop());
  // Guards the loop, which reads up to index 11999. The 0 returned for a short recording also
  // fails a caller that expects a loud microphone.
  if (samples.size() < 12000) return 0;
  double sum = 0;
  // The first 2400 samples are left out so that the start of the stream does not pull the mean;
  // the remaining 9600 are averaged.
  for (std::size_t k = 2400; k < 12000; ++k) sum += samples[k];
  return sum / (12000 - 2400);
}

// The sound server is shared by the whole suite, while the sound files and the ALSA configuration
// are made anew for each test. A test that changes the default sink or a volume therefore leaves
// that change on the server for the tests after it.
class SettingsAudioPage : public tavrin_testing::PulseAudioTest {
 protected:
  // Neither a missing server nor a failed start is reported here. The reason is only kept in
  // skip_reason_, and server_ stays unset.
  static void SetUpTestSuite() {
    if (auto why = tavrin_testing::PulseAudioServer::unavailable()) {
      skip_reason_ = *why;
      return;
    }
    // Each sink is given as name, channel count, channel map and description. The descriptions are
    // what the outputs menu lists, and the last argument makes the stereo sink the default one.
    auto started = tavrin_testing::PulseAudioServer::start(
        {{"stereo_sink", 2, "front-left,front-right", "StereoSink"}, {"mono_sink", 1, "mono", "MonoSink"}},
        "stereo_sink");
    if (!started)
      skip_reason_ = started.error();
    else
      server_ = std::move(*started);
  }

  void SetUp() override {
    tavrin_testing::PulseAudioTest::SetUp();
    // A skip in the base SetUp only returns from that function, so this one has to notice it and
    // stop as well.
    if (IsSkipped()) return;
    write_level(dir / "quiet.raw", 0);
    write_level(dir / "desk.raw", 8192);
    // The files exist before the configuration names them. The default input reads silence and
    // "pulse" a steady 8192, so a mean above 4000 can only come from the second one.
    alsa = std::make_unique<tavrin_testing::AlsaConfig>(
        tavrin_testing::file_capture_pcm("default", dir / "quiet.raw") +
        tavrin_testing::file_capture_pcm("pulse", dir / "desk.raw"));
  }

  tavrin_testing::TempDir dir;
  // Held by pointer so that a test can drop it early and put another configuration in its place.
  // Being declared after the folder, it is destroyed before it.
  std::unique_ptr<tavrin_testing::AlsaConfig> alsa;
};

// One host goes through all the rows in order, and later steps build on what earlier ones stored:
// the second output is added to the first, and the restart at the end reads back the sum of the
// changes.
TEST_F(SettingsAudioPage, EveryRowSavesThroughTheCoreAndTheNextDictationUsesIt) {
  tavrin_testing::CoreHome home;
  SettingsHost host(home);
  // The device lists arrive after the host is built, so nothing is clicked until both are full. On
  // a timeout the message gives the two counts.
  ASSERT_TRUE(host.pump([&] {
    return host.s().microphones.size() == 2 && host.s().audio_outputs.size() == 2;
  })) << host.s().microphones.size()
      << " " << host.s().audio_outputs.size();

  // The default microphone is shown and checked.
  EXPECT_TRUE(host.shows("Using the system default input."));
  host.click("microphone-field");
  EXPECT_EQ(host.menu_labels(), (std::vector<std::string>{"default", "pulse"}));
  EXPECT_EQ(host.menu_checks(), (std::vector<bool>{true, false}));
  ASSERT_TRUE(host.choose("pulse"));
  // Waits on the page's copy of the settings, which follows the core's; the recording below asks
  // the core itself.
  ASSERT_TRUE(host.pump([&] { return host.s().settings.selectedMicrophoneId == "pulse"; }));
  EXPECT_TRUE(host.shows("The input Tavrin records from."));
  // The next dictation records from it.
  EXPECT_GT(recorded_level(*host.core), 4000);

  // Other audio: Keep playing hides the outputs row, Lower volume brings it back.
  EXPECT_TRUE(host.find("leave-alone-on"));
  host.click("other-audio-field");
  EXPECT_EQ(host.menu_labels(), (std::vector<std::string>{"Keep playing", "Lower volume", "Pause media"}));
  ASSERT_TRUE(host.choose("Keep playing"));
  ASSERT_TRUE(host.pump([&] { return !host.find("leave-alone-on"); }));
  // Read from the core and not from the page's copy, to show that the choice was really saved.
  EXPECT_EQ(host.core->get_settings().recordingAudioBehavior, RecordingAudioBehavior::keepPlaying);
  EXPECT_TRUE(host.shows("Other audio keeps playing while you record."));
  host.click("other-audio-field");
  ASSERT_TRUE(host.choose("Lower volume"));
  ASSERT_TRUE(host.pump([&] { return host.find("leave-alone-on").has_value(); }));

  // Outputs left alone: the default sink is left, the other one is lowered.
  host.click("leave-alone-on-field");
  EXPECT_EQ(host.menu_labels(), (std::vector<std::string>{"StereoSink", "MonoSink"}));
  ASSERT_TRUE(host.choose("StereoSink"));
  ASSERT_TRUE(host.pump([&] { return host.s().settings.audioOutputsLeftAlone.size() == 1; }));
  // The name is stored beside the id, which lets an output still be listed by name when it is no
  // longer connected.
  EXPECT_EQ(host.s().settings.audioOutputsLeftAlone,
            (std::vector<AudioOutput>{{"stereo_sink", "StereoSink"}}));
  // The stored list stays the same for both calls of quiet; only the default sink differs. Here
  // the default is not on the list, so it has to be lowered.
  ASSERT_TRUE(server_->set_default_sink("mono_sink"));
  host.core->other_audio().quiet(host.core->get_settings());
  // 65536 is PulseAudio's full volume. The lowering may end after quiet returns, so the volume is
  // polled.
  EXPECT_TRUE(tavrin_testing::eventually([&] { return server_->channel_volumes("mono_sink")[0] < 65536; }));
  // Full volume is awaited before the default sink changes, so that the next quiet starts from
  // untouched volumes.
  host.core->other_audio().restore(0ns, std::nullopt);
  // Twenty-odd pactl runs, each slow on a busy machine.
  ASSERT_TRUE(
      tavrin_testing::eventually([&] { return server_->channel_volumes("mono_sink")[0] == 65536; }, 30s));
  // With the default output left alone, nothing is lowered.
  ASSERT_TRUE(server_->set_default_sink("stereo_sink"));
  host.core->other_audio().quiet(host.core->get_settings());
  // That something does not happen cannot be polled for: the first look would already pass. A
  // fixed wait gives a wrong lowering time to show.
  std::this_thread::sleep_for(300ms);  // as long as lowering the other sink took
  EXPECT_EQ(server_->channel_volumes("stereo_sink"), (std::vector<uint32_t>{65536, 65536}));
  host.core->other_audio().restore(0ns, std::nullopt);
  // A failed write leaves the one output in force.
  {
    // Writes fail only until the end of this block. The same choice is made again after it and
    // then succeeds.
    FailingWrites failing(home);
    // Started after the earlier steps, so the single record counted below belongs to this failed
    // write.
    Capture capture;
    host.click("leave-alone-on-field");
    ASSERT_TRUE(host.choose("MonoSink"));
    // There is no new state to wait for when a write fails, so the queue is run to rest instead of
    // pumping for a condition.
    host.settle();
    EXPECT_EQ(capture.records_for("tavrin::features::settings").size(), 1u);
    EXPECT_EQ(host.core->get_settings().audioOutputsLeftAlone.size(), 1u);
    // A single output is shown by its name. Had the second one been taken over, the field would
    // read "2 outputs".
    EXPECT_TRUE(host.shows("StereoSink"));
  }
  host.click("leave-alone-on-field");
  ASSERT_TRUE(host.choose("MonoSink"));
  ASSERT_TRUE(host.pump([&] { return host.shows("2 outputs"); }));

  // The anchored panel's edge: the menu's own order, the stored one checked.
  host.click("anchored-dock-field");
  EXPECT_EQ(host.menu_labels(), (std::vector<std::string>{"Top", "Right", "Bottom", "Left"}));
  // Nothing has set the edge yet, so the third flag, Bottom, is the value a new home starts with.
  EXPECT_EQ(host.menu_checks(), (std::vector<bool>{false, false, true, false}));
  ASSERT_TRUE(host.choose("Left"));
  ASSERT_TRUE(
      host.pump([&] { return host.s().settings.anchoredDictationDock == AnchoredDictationDock::left; }));

  // Cues: on while either is on; the switch sets both.
  tavrin_core::settings::SettingsPatch one_off;
  // The patch carries one field, so the cue for sessions stays on and the two settings differ. The
  // switch must still read as on.
  one_off.shouldPlayAudioCueForDictation = false;
  ASSERT_TRUE(host.core->update_settings(one_off));
  ASSERT_TRUE(host.pump([&] { return !host.s().settings.shouldPlayAudioCueForDictation; }));
  EXPECT_EQ(switch_state(*host.window, "Play audio cues"), true);
  host.click("Play audio cues switch");
  // The other cue is already off from the patch, so the wait is for the one this click has to
  // change.
  ASSERT_TRUE(host.pump([&] { return !host.s().settings.shouldPlayAudioCueForDictationSessions; }));
  EXPECT_FALSE(host.core->get_settings().shouldPlayAudioCueForDictation);
  // A press on the label works like one on the switch: from both off it turns both on.
  host.click("Play audio cues label");
  ASSERT_TRUE(host.pump([&] {
    return host.s().settings.shouldPlayAudioCueForDictation &&
           host.s().settings.shouldPlayAudioCueForDictationSessions;
  }));

  host.click("Show Dictation visuals switch");
  ASSERT_TRUE(host.pump([&] { return !host.s().settings.shouldShowPanelForDictation; }));
  {
    FailingWrites failing(home);
    host.click("Show Dictation visuals label");
    host.settle();
    EXPECT_EQ(switch_state(*host.window, "Show Dictation visuals"), false);
    EXPECT_FALSE(host.core->get_settings().shouldShowPanelForDictation);
  }

  // In force after a restart.
  SettingsHost again(home);
  // This host is built on the same home, so what it shows comes from what the first one stored.
  ASSERT_TRUE(again.pump([&] { return again.s().microphones.size() == 2; }));
  EXPECT_TRUE(again.shows("pulse"));
  EXPECT_TRUE(again.shows("Left"));
  EXPECT_TRUE(again.shows("2 outputs"));
  EXPECT_EQ(switch_state(*again.window, "Show Dictation visuals"), false);
}

TEST_F(SettingsAudioPage, EveryRowKeepsTheValueInForceWhenTheWriteFails) {
  tavrin_testing::CoreHome home;
  SettingsHost host(home);
  ASSERT_TRUE(
      host.pump([&] { return host.s().microphones.size() == 2 && host.s().audio_outputs.size() == 2; }));
  // The whole settings value is kept, so the comparisons below also notice a change to a field the
  // row does not own.
  const auto before = host.core->get_settings();
  // An empty still_shown means there is no text to look for; the switches are checked once, after
  // the loop.
  struct Row {
    std::string what;
    std::function<void()> act;
    std::string still_shown;  // the value in force, as the page shows it
  };
  // The values still shown are those of a new home. The cues can be tried twice because the first
  // attempt fails and leaves them on.
  const std::vector<Row> rows = {
      {"microphone", [&] { host.click("microphone-field"), host.choose("pulse"); }, "default"},
      {"dock", [&] { host.click("anchored-dock-field"), host.choose("Top"); }, "Bottom"},
      {"other audio", [&] { host.click("other-audio-field"), host.choose("Pause media"); }, "Lower volume"},
      {"outputs", [&] { host.click("leave-alone-on-field"), host.choose("MonoSink"); }, "None"},
      {"cues", [&] { host.click("Play audio cues switch"); }, ""},
      {"cues by title", [&] { host.click("Play audio cues label"); }, ""},
      {"visuals", [&] { host.click("Show Dictation visuals switch"); }, ""},
      {"language",
       [&] {
         // The popover has to be drawn before it takes text, and the search brings the Estonian
         // row within reach of a click.
         host.click("language-field");
         host.settle();
         host.type("esto");
         host.click("et");
       },
       "English"},
  };
  // Set only after the host has started and loaded, so that just the rows' own writes fail.
  FailingWrites failing(home);
  Capture capture;
  std::size_t logged = 0;
  for (const auto& r : rows) {
    r.act();
    host.settle();
    EXPECT_EQ(host.core->get_settings(), before) << r.what;
    EXPECT_EQ(host.s().settings, before) << r.what;
    if (!r.still_shown.empty()) {
      EXPECT_TRUE(host.shows(r.still_shown)) << r.what;
    }
    EXPECT_EQ(capture.records_for("tavrin::features::settings").size(), logged + 1) << r.what;
    // The real count is taken over, so a row that logs too much or too little does not fail the
    // rows after it.
    logged = capture.records_for("tavrin::features::settings").size();
  }
  EXPECT_EQ(switch_state(*host.window, "Play audio cues"), true);
  EXPECT_EQ(switch_state(*host.window, "Show Dictation visuals"), true);
}

TEST_F(SettingsAudioPage, NoMicrophonesShowTheSystemDefault) {
  // Dropped before the next configuration is made; the other way round, its teardown would run
  // while the new one is in use.
  alsa.reset();
  tavrin_testing::AlsaConfig none("pcm.quiet { type null }\n");
  tavrin_testing::CoreHome home;
  SettingsHost host(home);
  host.pump([&] { return !host.s().loading(); });
  // What is listed without a configured input depends on the machine's ALSA library, so a
  // remaining input skips the test.
  if (!host.s().microphones.empty()) GTEST_SKIP() << "the ALSA library still lists inputs";
  EXPECT_TRUE(host.shows("System Default"));
  EXPECT_TRUE(host.shows("The input Tavrin records from."));
}

// The language picker.
class SettingsLanguagePicker : public ::testing::Test {
 protected:
  tavrin_testing::CoreHome home;
  // Built from home, and so declared after it; members are made in this order and destroyed in
  // reverse.
  SettingsHost host{home};

  // The cast is unchecked, so this holds only while the Audio page is the current one.
  fw::Entity<AudioPage> page() {
    return fw::Entity<AudioPage>(
        std::static_pointer_cast<fw::EntitySlot<AudioPage>>(host.view().current_page().entity));
  }
  bool open() { return page().read(host.app()).open_picker.has_value(); }
  // A failed ASSERT here leaves only this helper; the calling test carries on.
  void open_picker() {
    host.click("language-field");
    host.settle();
    ASSERT_TRUE(open());
  }
  std::string stored() { return host.s().settings.selectedLanguageCode; }
};

TEST_F(SettingsLanguagePicker, OpensOnTheStoredLanguageAndFiltersAsYouType) {
  open_picker();
  EXPECT_TRUE(host.find("language-popover"));
  // This reference points into the open picker and must not be used once it closes. That is why
  // the picker is read afresh after each reopening.
  const auto& picker = page().read(host.app()).open_picker->picker.read(host.app());
  EXPECT_TRUE(picker.search.read(host.app()).focus_handle().is_focused(*host.window));
  EXPECT_FLOAT_EQ(picker.scroll.offset().y, 281);  // English, index 13, in the middle
  EXPECT_TRUE(host.find("en"));
  host.type("zh");
  EXPECT_TRUE(host.find("zh"));
  EXPECT_FALSE(host.find("en"));
  host.type("qq");
  EXPECT_TRUE(host.shows("No matching languages"));
  // With no match, Enter has nothing to pick and must leave both the popover and the stored
  // language alone.
  host.press("enter");
  EXPECT_TRUE(open());
  EXPECT_EQ(stored(), "en");
  // Escape closes it and gives the focus back.
  host.press("escape");
  EXPECT_FALSE(open());
  EXPECT_TRUE(host.focus.is_focused(*host.window));
  EXPECT_EQ(host.dismissed, 0);  // the dialog stays
  // A new picker starts with an empty search.
  open_picker();
  EXPECT_TRUE(
      page().read(host.app()).open_picker->picker.read(host.app()).search.read(host.app()).text().empty());
  // A second press on the field closes it, once.
  host.click("language-field");
  // If the press closed the popover as an outside press and the field then toggled it, it would be
  // open again here.
  host.settle();
  EXPECT_FALSE(open());
}

TEST_F(SettingsLanguagePicker, PickingSavesThroughTheCoreAndClosesEvenWhenTheWriteFails) {
  open_picker();
  host.click("de");
  ASSERT_TRUE(host.pump([&] { return stored() == "de"; }));
  EXPECT_FALSE(open());
  EXPECT_TRUE(host.shows("German"));
  EXPECT_EQ(host.core->get_settings().selectedLanguageCode, "de");

  // Enter picks the first match: "en" is Armenian before English.
  open_picker();
  EXPECT_FLOAT_EQ(page().read(host.app()).open_picker->picker.read(host.app()).scroll.offset().y,
                  (18.5f * 30 + 6 - 130));  // German, index 18
  host.type("en");
  host.press("enter");
  ASSERT_TRUE(host.pump([&] { return stored() == "hy"; }));
  EXPECT_FALSE(open());

  {
    FailingWrites failing(home);
    Capture capture;
    open_picker();
    host.type("fren");
    host.click("fr");
    host.settle();
    // Closing does not depend on the save: the popover goes, and the field falls back to the
    // language still stored.
    EXPECT_FALSE(open());
    EXPECT_EQ(stored(), "hy");
    EXPECT_TRUE(host.shows("Armenian"));
    EXPECT_EQ(capture.records_for("tavrin::features::settings").size(), 1u);
  }

  // A press outside the popover closes it without a change.
  open_picker();
  host.click("settings-heading");
  host.settle();
  EXPECT_FALSE(open());
  EXPECT_EQ(stored(), "hy");

  // In force after a restart.
  SettingsHost again(home);
  EXPECT_TRUE(again.shows("Armenian"));
}

TEST_F(SettingsLanguagePicker, APointerOverTheRowsBuildsNoTree) {
  open_picker();
  const auto list = host.find("language-list");
  ASSERT_TRUE(list);
  const auto languages = features::settings::audio::matching_languages("");
  // A row scrolled out of sight can still have bounds, so the point must lie in the list as well
  // as in the row.
  auto row_at = [&](fw::Point p) -> std::optional<fw::Bounds> {
    for (const auto& l : languages)
      if (auto b = host.find(std::string(l.code)); b && b->contains(p) && list->contains(p)) return b;
    return std::nullopt;
  };
  sweep_rows(*host.window, host.app(), row_at,
             points_down(list->center().x, list->top(), list->bottom(), 40));
}

}  // namespace
}  // namespace tavrin::testing
