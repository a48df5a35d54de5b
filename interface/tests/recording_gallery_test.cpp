// Gallery pictures of every state of the recording panel and of the
// microphone button with its menu, light and dark, at scale 1 and 2, drawn
// from snapshots published by a real core.

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>

#include "interface/features/recording/anchored/mic_button.h"
#include "interface/tests/recording_fixture.h"

namespace tavrin::features::recording {
namespace {

using namespace framework;
using tavrin_core::state::PendingPasteProcessing;
using tavrin_core::state::SessionRecordingState;
using testing::RecordingStand;

// Puts a snapshot into the recording panel, lets its transitions settle, and saves the drawn
// result as a picture. The first test walks a table of states: it wipes the snapshot, opens a
// window, applies the level and the state, runs the clock, takes the optional last step, samples
// one pixel and saves. One stand serves that whole table, so a pass must begin with a blank
// snapshot and end by closing its window. The other two tests open a menu with pointer input and
// save the picture while it is showing.
struct Picture {
  std::string name;
  std::function<void(Snapshot&)> snapshot;
  // Table entries are filled in member order, so an entry that needs `then` has to spell out the
  // seconds and the level as well.
  double seconds = 0.6;   // transitions and springs settled
  float level_db = -160;  // the microphone level AppState holds
  // What is done to the settled panel before it is drawn.
  std::function<void(RecordingStand&)> then = {};
};

// Two full sentences, against the four words of the short error, so the pictures show the card
// with much and with little text. The adjacent literals join into one string.
const char* const kLongError =
    "The speech service did not answer in time. Your audio was kept, so you can retry this dictation from "
    "its "
    "transcription whenever the connection is back, without speaking again.";

// The pointer resting on an element until its hover look has settled.
void hover(RecordingStand& s, const char* id) {
  // No button is held, so this is a plain hover and not a drag. The element is looked up by id, so
  // it must already be laid out.
  s.w->dispatch_mouse_move({s.centre(id), std::nullopt, {}});
  s.run(0.3);
}

Snapshot blank() {
  Snapshot s;
  return s;
}

// Built on the first call and kept for the rest of the run, so the returned reference stays valid.
// The name serves both the saved picture and the failure messages.
const std::vector<Picture>& pictures() {
  static const std::vector<Picture> all = {
      {"recording-listening", [](Snapshot& s) { s.recording_phase = Phase::Recording; }, 0.6, -14},
      {"recording-transcribing", [](Snapshot& s) { s.recording_phase = Phase::Processing; }},
      {"recording-paused",
       [](Snapshot& s) {
         // A pause has no phase of its own: the phase stays Recording and the flag tells the two
         // apart.
         s.recording_phase = Phase::Recording;
         s.is_paused = true;
       }},
      {"recording-error",
       [](Snapshot& s) {
         s.recording_phase = Phase::error(kLongError);
         // The short error below leaves this id out, so the card is drawn both with and without a
         // transcription to go back to.
         s.failed_transcription_id = "4F1B0C2E-0000-4000-8000-000000000001";
       }},
      {"recording-error-short",
       [](Snapshot& s) { s.recording_phase = Phase::error("The microphone stopped."); }},
      {"recording-error-hover",
       [](Snapshot& s) {
         s.recording_phase = Phase::error("The microphone stopped.");
         s.failed_transcription_id = "4F1B0C2E-0000-4000-8000-000000000001";
       },
       0.6, -160, [](RecordingStand& s) { hover(s, "recording-error-action"); }},
      // Halfway from the error card to the live waveform: the card fades with its message.
      {"recording-error-fading",
       [](Snapshot& s) {
         s.recording_phase = Phase::error("The microphone stopped.");
         s.failed_transcription_id = "4F1B0C2E-0000-4000-8000-000000000001";
       },
       0.6, -14,
       [](RecordingStand& s) {
         s.set([](Snapshot& x) { x.recording_phase = Phase::Recording; });
         // Only 50 ms pass before the draw. Letting the clock run on until the panel settles would
         // leave nothing of the card to see.
         s.app().advance_clock(std::chrono::milliseconds(50));
         s.w->draw();
       }},
      {"recording-paste-ready",
       [](Snapshot& s) {
         // No phase is set here: the pending text alone brings up the paste-ready panel.
         s.pending_paste_text =
             "Thanks for the quick reply. I'll send the revised draft by Friday afternoon.";
         s.pending_paste_source = "thanks for the quick reply ill send the revised draft by friday afternoon";
         s.last_prompt_id = "none";
       }},
      {"recording-paste-ready-hover",
       [](Snapshot& s) {
         s.pending_paste_text =
             "Thanks for the quick reply. I'll send the revised draft by Friday afternoon.";
         s.pending_paste_source = "thanks for the quick reply ill send the revised draft by friday afternoon";
         s.last_prompt_id = "none";
       },
       0.6, -160, [](RecordingStand& s) { hover(s, "paste-ready-paste"); }},
      {"recording-paste-ready-rerun-hover",
       [](Snapshot& s) {
         s.pending_paste_text = "Meeting moved to 3 pm.";
         s.pending_paste_source = "meeting moved to three pm";
         s.last_prompt_id = "none";
       },
       0.6, -160, [](RecordingStand& s) { hover(s, "paste-reprocess"); }},
      {"recording-paste-ready-failed",
       [](Snapshot& s) {
         s.pending_paste_text = "Meeting moved to 3 pm.";
         s.pending_paste_source = "meeting moved to three pm";
         s.last_prompt_id = "none";
         // The text stays pending beside the failure, so the picture shows the message and the
         // text together.
         s.pending_paste_processing =
             PendingPasteProcessing::failed("Could not paste: keystrokes are blocked");
       }},
      {"recording-paste-ready-rerunning",
       [](Snapshot& s) {
         s.pending_paste_text = "Meeting moved to 3 pm.";
         s.pending_paste_source = "meeting moved to three pm";
         s.last_prompt_id = "none";
         s.pending_paste_processing = PendingPasteProcessing::Reprocessing;
       }},
      {"recording-session-waiting",
       [](Snapshot& s) {
         s.recording_phase = Phase::Recording;
         s.is_session = true;
         s.session_recording_state = SessionRecordingState::Inactive;
         // The session pictures use times of different lengths: 75 s is 1 min 15 s, 425 s is 7 min
         // 5 s, 1260 s is exactly 21 min.
         s.session_elapsed_seconds = 75;
       }},
      {"recording-session-speaking",
       [](Snapshot& s) {
         s.recording_phase = Phase::Recording;
         s.is_session = true;
         s.session_recording_state = SessionRecordingState::Speaking;
         s.session_elapsed_seconds = 425;
       },
       0.6, -12},
      {"recording-session-processing",
       [](Snapshot& s) {
         s.recording_phase = Phase::Processing;
         s.is_session = true;
         s.session_recording_state = SessionRecordingState::Listening;
         // 3725 s is 1 h 2 min 5 s, the one time in the table that is longer than an hour.
         s.session_elapsed_seconds = 3725;
       }},
      {"recording-session-paused-transcript",
       [](Snapshot& s) {
         s.recording_phase = Phase::Recording;
         s.is_session = true;
         s.session_recording_state = SessionRecordingState::PausedSpeaking;
         s.session_elapsed_seconds = 1260;
         s.paused_transcript =
             "We agreed to move the launch to the second week of March and to keep the beta open.";
       }},
  };
  return all;
}

// Sixteen pictures in two themes and two scales make 64 passes through the same stand.
TEST(RecordingGallery, EveryPanelStateLightAndDarkAtBothScales) {
  RecordingStand s;
  for (const auto& picture : pictures()) {
    for (bool dark : {false, true})
      for (float scale : {1.f, 2.f}) {
        s.app().set_global(theme::Theme::for_appearance(dark));
        // Fields set by the previous picture, such as a pending paste or a session flag, would
        // otherwise show up in this one.
        s.set([](Snapshot& x) { x = blank(); });
        s.open_panel({480, 420}, scale);
        // The level is held by AppState and not by the snapshot, so it is set on its own and needs
        // its own notify.
        s.state.update(s.app(), [&](state::AppState& a, Context<state::AppState>& cx) {
          a.input_level_db = picture.level_db;
          cx.notify();
        });
        // The window is already open on a blank snapshot, so the state arrives as a change and its
        // transitions have to be run out.
        s.set(picture.snapshot);
        s.run(picture.seconds);
        // The layout is applied after settling and drawn for another 0.1 s, so that `then` finds
        // elements at their final places.
        s.apply_layout();
        s.run(0.1);
        if (picture.then) picture.then(s);
        // The box is drawn: its centre is dark and opaque enough over the transparent window.
        auto box = s.find("recording-panel");
        // The box is dereferenced below, so a missing one has to end the test here.
        ASSERT_TRUE(box) << picture.name;
        const QImage image = s.h.image(*s.w);
        // Bounds are in logical pixels and the image in device pixels, hence the scale. The sample
        // lies 6 px inside the left edge at half height: a box starting at x = 100 is read at
        // pixel 106 at scale 1 and at 212 at scale 2.
        const QColor inside = image.pixelColor(static_cast<int>(box->origin.x * scale + 6 * scale),
                                               static_cast<int>(box->center().y * scale));
        // An alpha of 180 out of 255 is about 70 %. The same limits hold in the light theme,
        // because the panel is dark there too.
        EXPECT_GT(inside.alpha(), 180) << picture.name;
        EXPECT_LT(inside.lightness(), 90) << picture.name;
        EXPECT_TRUE(s.save(picture.name)) << picture.name;
        s.close();
      }
  }
}

// The paste-ready editor in the recording window with its prompt menu open.
TEST(RecordingGallery, PromptMenuOfThePasteReadyEditor) {
  for (bool dark : {false, true})
    for (float scale : {1.f, 2.f}) {
      RecordingStand s(dark);
      s.open({480, 420}, scale);
      s.set([](Snapshot& x) {
        x.pending_paste_text = "Thanks for the quick reply. I'll send the revised draft by Friday afternoon.";
        x.pending_paste_source = "thanks for the quick reply ill send the revised draft by friday afternoon";
        x.last_prompt_id = "none";
      });
      s.run(0.6);
      s.apply_layout();
      s.click(s.centre("paste-prompt-menu"));
      // The picture would still be saved without a menu, so the test stops here if the click did
      // not open one.
      ASSERT_TRUE(ui::menu_list::open_menu(s.app()));
      s.run(0.3);
      s.apply_layout();
      s.run(0.3);
      const Bounds menu = s.view.read(s.app()).menu_bounds.get();
      // y grows downwards, so a bottom edge smaller than the button's top means that the menu
      // opened above it.
      EXPECT_LT(menu.bottom(), s.find("paste-prompt-menu")->top());
      EXPECT_TRUE(s.save("recording-paste-ready-menu"));
      ui::menu_list::close(*s.w, s.app());
    }
}

TEST(RecordingGallery, MicrophoneButtonAndItsMenu) {
  RecordingStand s;
  // No device is chosen below (nullopt), and the button is then expected to name the one whose
  // flag is true, the built-in audio.
  const std::vector<tavrin_core::models::AudioDevice> devices = {
      {"alsa_input.usb-desk", "Desk microphone", false}, {"alsa_input.pci-analog", "Built-in audio", true}};
  for (bool dark : {false, true})
    for (float scale : {1.f, 2.f}) {
      s.app().set_global(theme::Theme::for_appearance(dark));
      WindowOptions o;
      o.bounds = {{0, 0}, {260, 200}};
      o.headless = true;
      o.scale_factor = scale;
      // The root builder captures this by reference and runs at each draw, so the window has to be
      // closed before the pass ends.
      ui::popover::AnchorBounds anchor;
      auto& w = s.app().open_window(o, [&](Window& win, App& app) -> AnyElement {
        auto root = div().size_full().relative_pos().bg(rgb(dark ? 0x30332C : 0xC9C6BE));
        // The 28 px button at x = 116 has its centre at 130, the middle of the 260 px window. The
        // 150 px above it leave room for a menu on that side.
        root.add_child(
            div().absolute().left(px(116)).top(px(150)).child(anchored::mic_button::MicrophoneButton{
                devices, std::nullopt, anchor, s.state.read(app).settings_commands, ui::menu::Side::Above}
                                                                  .render(win, app)));
        // Added after the button so that the menu is painted over it; without an open menu there
        // is no layer to add.
        if (auto menu = ui::menu_list::layer(win, app)) root.add_child(std::move(*menu));
        return root;
      });
      w.draw();
      auto g = w.global_id_for("anchored-microphone");
      ASSERT_TRUE(g);
      auto b = *w.bounds_of(*g);
      EXPECT_FLOAT_EQ(b.size.width, 28);
      bool named = false;
      for (const auto& n : w.accessibility_nodes())
        named |= n.props.label == "Microphone" && n.props.value == "Built-in audio";
      EXPECT_TRUE(named);
      const Point at = b.center();
      w.dispatch_mouse_move({at, std::nullopt, {}});
      w.draw();
      // Press and release are drawn separately, so the button is seen pressed before the click
      // completes.
      w.dispatch_mouse_down({MouseButton::Left, at, {}, 1});
      w.draw();
      w.dispatch_mouse_up({MouseButton::Left, at, {}, 1});
      w.draw();
      w.draw();
      ASSERT_TRUE(ui::menu_list::open_menu(s.app()));
      const auto dir = std::filesystem::path(::tavrin::testing::kBuildDir) / "gallery";
      std::filesystem::create_directories(dir);
      const auto file = dir / (std::string("recording-microphone-menu") + (dark ? "-dark@" : "-light@") +
                               std::to_string(int(scale)) + "x.png");
      EXPECT_TRUE(s.h.image(w).save(QString::fromStdString(file.string()), "PNG"));
      ui::menu_list::close(w, s.app());
      s.app().close_window(w);
      s.app().run_until_idle();
    }
}

}  // namespace
}  // namespace tavrin::features::recording
