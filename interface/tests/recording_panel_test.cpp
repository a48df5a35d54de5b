// The recording window on a real core, offscreen: the panel follows the
// published snapshot through its states with its transitions, reports its
// layout and click regions only when they change, takes Escape, and hosts
// the paste-ready editor and the session body.

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <thread>

#include "core/hotkeys.h"
#include "interface/features/recording/panel/paste_ready.h"
#include "interface/tests/recording_fixture.h"

namespace tavrin::features::recording {
namespace {

using namespace framework;
using panel::PanelState;
using tavrin_core::models::ClickRegion;
using tavrin_core::state::SessionRecordingState;
using testing::RecordingStand;
namespace wr = state::window_request;
using namespace std::chrono_literals;

ClickRegion region_of(Bounds b) { return {b.origin.x, b.origin.y, b.size.width, b.size.height}; }

TEST(RecordingPanel, FollowsTheDictationThroughItsStatesWithFadingTransitions) {
  RecordingStand s;
  s.open_panel();
  EXPECT_FALSE(s.find("recording-panel"));

  s.set([](Snapshot& x) { x.recording_phase = Phase::Recording; });
  EXPECT_EQ(s.panel()->state, PanelState::Listening);
  // A new panel starts without a transition.
  EXPECT_FALSE(s.panel()->transition_start);
  auto listening = s.find("recording-panel");
  ASSERT_TRUE(listening);
  // 140 x 28 of waveform in 12 x 8 of padding.
  EXPECT_FLOAT_EQ(listening->size.width, 164);
  EXPECT_FLOAT_EQ(listening->size.height, 44);
  // The box sits at the bottom of the stage, centred: 24 px above the window's bottom.
  EXPECT_FLOAT_EQ(listening->bottom(), 420 - 24);
  EXPECT_FLOAT_EQ(listening->center().x, 240);

  s.set([](Snapshot& x) { x.recording_phase = Phase::Processing; });
  EXPECT_EQ(s.panel()->state, PanelState::Transcribing);
  ASSERT_TRUE(s.panel()->transition_start);
  const auto generation = s.panel()->generation;
  // Halfway, both layers are drawn and the box is sized between them.
  s.run(0.05);
  EXPECT_TRUE(s.find(ElementId("recording-panel-content", generation - 1)));
  EXPECT_TRUE(s.find(ElementId("recording-panel-content", generation)));
  s.run(0.12);
  EXPECT_FALSE(s.panel()->transition_start);
  EXPECT_FALSE(s.find(ElementId("recording-panel-content", generation - 1)));

  // The error card replaces the waveform; its action reads Dismiss without a stored transcription.
  s.set([](Snapshot& x) { x.recording_phase = Phase::error("The microphone stopped."); });
  s.run(0.2);
  EXPECT_EQ(s.panel()->state, PanelState::Error);
  auto card = s.find("recording-panel");
  ASSERT_TRUE(card);
  EXPECT_FLOAT_EQ(card->size.width, 320 + 24);
  ASSERT_TRUE(s.find("recording-error-action"));
  s.click(s.centre("recording-error-action"));
  ASSERT_TRUE(s.pump([&] { return is_idle(s.snapshot()); }));
  s.frames();
  // Idle hides the box at once.
  EXPECT_EQ(s.panel()->state, std::nullopt);
  EXPECT_FALSE(s.find("recording-panel"));
}

TEST(RecordingPanel, ReportsLayoutAndClickRegionsOnlyWhenTheyChange) {
  RecordingStand s;
  s.open_panel();
  s.set([](Snapshot& x) { x.recording_phase = Phase::Recording; });
  auto layout = s.last_layout();
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->kind, tavrin_core::events::PanelLayout::Kind::Panel);
  // The stage's minimum size.
  EXPECT_EQ(layout->width, 320);
  EXPECT_EQ(layout->height, 264);
  s.apply_layout();
  auto regions = s.last_regions();
  ASSERT_TRUE(regions && *regions);
  ASSERT_EQ((*regions)->size(), 1u);
  EXPECT_EQ((**regions)[0], region_of(*s.find("recording-panel")));

  // The live waveform asks for every next frame while it is shown.
  EXPECT_TRUE(s.w->needs_draw());
  // Steady frames send nothing.
  const auto sent = s.requests.size();
  s.frames(6);
  s.pump([] { return false; }, 50ms);
  EXPECT_EQ(s.requests.size(), sent);

  // A pending paste adds the dismiss row: two regions, and the stage grows.
  s.set([](Snapshot& x) {
    x.recording_phase = Phase::Processing;
    x.pending_paste_text = "kept text";
  });
  s.run(0.2);
  EXPECT_EQ(s.panel()->state, PanelState::Transcribing);
  regions = s.last_regions();
  ASSERT_TRUE(regions && *regions);
  ASSERT_EQ((*regions)->size(), 2u);
  EXPECT_EQ((**regions)[1], region_of(*s.find("recording-dismiss")));

  // Hidden with nothing pending: clicks pass through everywhere, sent once.
  s.set([](Snapshot& x) {
    x.recording_phase = Phase::Idle;
    x.pending_paste_text.reset();
  });
  s.run(0.2);
  regions = s.last_regions();
  ASSERT_TRUE(regions && *regions);
  EXPECT_TRUE((*regions)->empty());
  const auto empties = s.requests_of<wr::RecordingWindowClickRegions>().size();
  s.frames(4);
  EXPECT_EQ(s.requests_of<wr::RecordingWindowClickRegions>().size(), empties);
  // Idle: nothing asks for frames.
  EXPECT_FALSE(s.w->needs_draw());
}

TEST(RecordingWindow, EscapeDecidesOnTheSnapshotWithAnyModifiers) {
  RecordingStand s;
  s.open();
  // An error is dismissed even with a session running and a paste pending.
  s.set([](Snapshot& x) {
    x.recording_phase = Phase::error("boom");
    x.is_session = true;
    x.pending_paste_text = "text";
  });
  s.key("shift-escape");
  ASSERT_TRUE(s.pump([&] { return is_idle(s.snapshot()); }));
  EXPECT_EQ(s.snapshot().pending_paste_text, "text");

  // A running session swallows Escape.
  s.set([](Snapshot& x) {
    x.recording_phase = Phase::Recording;
    x.pending_paste_text.reset();
  });
  s.key("ctrl-escape");
  s.pump([] { return false; }, 100ms);
  EXPECT_EQ(s.snapshot().recording_phase.kind, Phase::Recording);

  // A pending paste is dismissed (the editor's input has the focus then).
  s.set([](Snapshot& x) {
    x.is_session = false;
    x.recording_phase = Phase::Idle;
    x.pending_paste_text = "text";
  });
  s.key("escape");
  ASSERT_TRUE(s.pump([&] { return !s.snapshot().pending_paste_text; }));
}

TEST(PasteReadyEditor, EditsReachTheCoreAndAFailedPasteKeepsThemAndSaysWhy) {
  RecordingStand s;
  s.open();
  s.set([](Snapshot& x) {
    x.pending_paste_text = "hello";
    x.pending_paste_source = "hello raw";
    x.last_prompt_id = "none";
  });
  ASSERT_EQ(s.panel()->state, PanelState::PasteReady);
  ASSERT_TRUE(s.panel()->editor);
  auto& editor = s.panel()->editor.slot()->value;
  EXPECT_EQ(editor.prompt_id, "none");
  // The input has the keyboard focus with the cursor at the end.
  EXPECT_TRUE(editor.text_input.read(s.app()).focus.is_focused(*s.w));
  s.type(" world");
  ASSERT_TRUE(s.pump([&] { return s.core->app_state().pending_paste_text == "hello world"; }));
  s.frames();
  EXPECT_TRUE(editor.follower.sent_edits.empty());
  // Enter is a line break.
  s.key("enter");
  s.type("x");
  ASSERT_TRUE(s.pump([&] { return s.core->app_state().pending_paste_text == "hello world\nx"; }));
  s.frames();

  // Re-run is available (a prompt is chosen and the raw transcript is there).
  EXPECT_TRUE(editor.rerun_available(s.app()));
  auto prompt_button = s.w->accessibility_nodes();
  bool labelled = false;
  for (const auto& n : prompt_button) labelled |= n.props.label == "Clean" && n.props.role == Role::Button;
  EXPECT_TRUE(labelled);

  // Ctrl+Enter pastes; this home has no clipboard, so the paste fails and the
  // editor comes back with the edited text and the reason.
  s.key("ctrl-enter");
  ASSERT_TRUE(s.pump(
      [&] {
        const auto& x = s.snapshot();
        return x.pending_paste_text == "hello world\nx" &&
               x.pending_paste_processing.kind == tavrin_core::state::PendingPasteProcessing::Failed;
      },
      10s));
  s.run(0.2);
  EXPECT_TRUE(s.snapshot().pending_paste_processing.message.starts_with("Could not paste: "))
      << s.snapshot().pending_paste_processing.message;
  ASSERT_TRUE(s.panel()->editor);
  EXPECT_EQ(s.panel()->editor.read(s.app()).text_input.read(s.app()).content, "hello world\nx");
}

// Tab and Shift+Tab walk the editor's controls; the picker opens with Return;
// the desktop's Escape (the hotkeys' path while the window has no focus)
// closes only the open menu.
TEST(PasteReadyEditor, TabReachesThePickerAndReRunAndTheDesktopsEscapeClosesOnlyTheMenu) {
  RecordingStand s;
  s.open({480, 520});
  s.set([](Snapshot& x) {
    x.pending_paste_text = "hello";
    x.pending_paste_source = "hello raw";
    x.last_prompt_id = "none";
  });
  ASSERT_TRUE(s.panel()->editor);
  auto focused = [&] {
    const auto& tree = s.w->accessibility();
    const auto at = tree.focused();
    return at ? tree.node(*at)->props.label : std::string();
  };
  ASSERT_EQ(focused(), "Transcription");
  std::vector<std::string> forward, back;
  for (int i = 0; i < 6; ++i) {
    s.key("tab");
    forward.push_back(focused());
  }
  for (int i = 0; i < 6; ++i) {
    s.key("shift-tab");
    back.push_back(focused());
  }
  for (const char* control : {"Clean", "Re-run", "Paste", "Transcription"}) {
    EXPECT_NE(std::find(forward.begin(), forward.end(), control), forward.end()) << control;
    EXPECT_NE(std::find(back.begin(), back.end(), control), back.end()) << control;
  }

  for (int i = 0; i < 6 && focused() != "Clean"; ++i) s.key("tab");
  ASSERT_EQ(focused(), "Clean");
  s.key("enter");
  ASSERT_TRUE(ui::menu_list::open_menu(s.app()));
  s.frames();
  std::thread([] { EXPECT_TRUE(tavrin_core::hotkeys::close_panel_menu()); }).join();
  ASSERT_TRUE(s.pump([&] { return !ui::menu_list::open_menu(s.app()); }));
  s.frames();
  EXPECT_EQ(s.snapshot().pending_paste_text, "hello");
  EXPECT_FALSE(tavrin_core::hotkeys::close_panel_menu());  // nothing is open any more
}

TEST(PasteReadyEditor, PromptMenuChoosesWithoutRerunningAndGrowsTheReportedLayout) {
  RecordingStand s;
  s.open({480, 520});
  s.set([](Snapshot& x) {
    x.pending_paste_text = "text";
    tavrin_core::models::PromptOption automatic;
    automatic.id = "auto";
    automatic.name = "Auto";
    x.active_prompt = automatic;
  });
  s.apply_layout();
  auto& editor = s.panel()->editor.slot()->value;
  // "auto" is no option: the label reads Clean, nothing checked, no re-run.
  EXPECT_EQ(editor.prompt_id, "auto");
  EXPECT_FALSE(editor.current_option(s.app()));
  EXPECT_FALSE(editor.rerun_available(s.app()));
  for (const auto& e : editor.prompt_entries(s.app(), s.panel()->editor.downgrade())) EXPECT_FALSE(e.checked);
  const auto before = s.last_layout();
  ASSERT_TRUE(before);

  s.click(s.centre("paste-prompt-menu"));
  ASSERT_TRUE(ui::menu_list::open_menu(s.app()));
  s.frames();
  const auto menu = s.view.read(s.app()).menu_bounds.get();
  EXPECT_GT(menu.size.height, 0);
  auto grown = s.last_layout();
  ASSERT_TRUE(grown);
  EXPECT_DOUBLE_EQ(grown->height, before->height + std::ceil(menu.size.height));
  // The whole window takes clicks while the menu is open.
  auto regions = s.last_regions();
  ASSERT_TRUE(regions);
  EXPECT_FALSE(*regions);

  // Choosing the first entry (Clean) sets the prompt only.
  s.key("down");
  s.key("enter");
  EXPECT_FALSE(ui::menu_list::open_menu(s.app()));
  EXPECT_EQ(editor.prompt_id, "none");
  EXPECT_EQ(s.snapshot().pending_paste_text, "text");
  // Without the raw transcript Re-run stays unavailable and does nothing.
  EXPECT_FALSE(editor.rerun_available(s.app()));
  s.click(s.centre("paste-reprocess"));
  s.pump([] { return false; }, 100ms);
  EXPECT_EQ(s.snapshot().pending_paste_processing.kind, tavrin_core::state::PendingPasteProcessing::Idle);
  s.frames();
  EXPECT_EQ(s.view.read(s.app()).menu_bounds.get(), Bounds{});
  regions = s.last_regions();
  ASSERT_TRUE(regions && *regions);
}

TEST(PasteReadyEditor, ThePromptMenuOpensAboveItsButtonInsideTheGrownWindow) {
  RecordingStand s;
  s.open({480, 520});
  s.set([](Snapshot& x) {
    x.pending_paste_text = "Thanks for the quick reply.";
    x.last_prompt_id = "none";
  });
  s.apply_layout();
  s.click(s.centre("paste-prompt-menu"));
  ASSERT_TRUE(ui::menu_list::open_menu(s.app()));
  s.frames();
  // The window takes the size reported with the menu; the menu then sits
  // above its button, clear of the button and of the text below it.
  s.apply_layout();
  s.frames();
  const Bounds menu = s.view.read(s.app()).menu_bounds.get();
  ASSERT_GT(menu.size.height, 0);
  const auto button = s.find("paste-prompt-menu");
  ASSERT_TRUE(button);
  EXPECT_NEAR(menu.bottom(), button->top() - 4, 0.5);
  EXPECT_NEAR(menu.left(), button->left(), 0.5);
  const Size window = s.w->viewport_size();
  EXPECT_GE(menu.top(), 0);
  EXPECT_LE(menu.right(), window.width);
}

TEST(RecordingPanel, AFadingErrorCardKeepsItsMessage) {
  RecordingStand s;
  s.open_panel();
  s.set([](Snapshot& x) { x.recording_phase = Phase::error("The microphone stopped."); });
  s.run(0.2);
  ASSERT_EQ(s.panel()->state, PanelState::Error);
  // The next dictation clears the error while the card fades out.
  s.set([](Snapshot& x) { x.recording_phase = Phase::Recording; });
  ASSERT_EQ(s.panel()->state, PanelState::Listening);
  s.run(0.03);
  ASSERT_TRUE(s.panel()->transition_start);
  EXPECT_TRUE(s.find(ElementId("recording-panel-content", s.panel()->generation - 1)));
  EXPECT_EQ(s.panel()->outgoing_snapshot.recording_phase.message, "The microphone stopped.");
  EXPECT_TRUE(s.find("recording-error-action"));
  s.run(0.2);
  EXPECT_FALSE(s.find("recording-error-action"));
}

TEST(RecordingPanel, PillsLightenUnderThePointer) {
  struct Case {
    const char* id;
    std::function<void(Snapshot&)> snapshot;
    bool lightens;
  };
  const std::vector<Case> cases = {
      {"paste-ready-paste", [](Snapshot& x) { x.pending_paste_text = "text"; }, true},
      {"paste-reprocess",
       [](Snapshot& x) {
         x.pending_paste_text = "text";
         x.pending_paste_source = "text raw";
         x.last_prompt_id = "none";
       },
       true},
      // Without the raw transcript Re-run is unavailable and stays as it is.
      {"paste-reprocess",
       [](Snapshot& x) {
         x.pending_paste_text = "text";
         x.last_prompt_id = "none";
       },
       false},
      {"recording-error-action",
       [](Snapshot& x) {
         x.recording_phase = Phase::error("The microphone stopped.");
         x.failed_transcription_id = "4F1B0C2E-0000-4000-8000-000000000001";
       },
       true},
  };
  for (const auto& c : cases) {
    RecordingStand s;
    s.open_panel();
    s.set(c.snapshot);
    s.run(0.2);
    const auto pill = s.find(c.id);
    ASSERT_TRUE(pill) << c.id;
    // Beside the label, inside the pill's outline.
    const Point at{pill->left() + 5, pill->center().y};
    const QColor before = s.h.image(*s.w).pixelColor(int(at.x), int(at.y));
    s.w->dispatch_mouse_move({at, std::nullopt, {}});
    s.run(0.2);
    const QColor after = s.h.image(*s.w).pixelColor(int(at.x), int(at.y));
    if (c.lightens)
      EXPECT_GT(after.lightness(), before.lightness() + 8) << c.id;
    else
      EXPECT_EQ(after, before) << c.id;
    // The pointer leaving fades it back.
    s.w->dispatch_mouse_move({{2, 2}, std::nullopt, {}});
    s.run(0.2);
    EXPECT_EQ(s.h.image(*s.w).pixelColor(int(at.x), int(at.y)), before) << c.id;
  }
}

TEST(SessionBody, ExpandsOnHoverAndShowsThePausedTranscript) {
  RecordingStand s;
  s.open_panel({480, 300});
  s.set([](Snapshot& x) {
    x.recording_phase = Phase::Recording;
    x.is_session = true;
    x.session_recording_state = SessionRecordingState::Listening;
    x.session_elapsed_seconds = 125.4;
  });
  s.run(0.6);
  ASSERT_EQ(s.panel()->state, PanelState::Session);
  auto box = s.find("recording-panel");
  ASSERT_TRUE(box);
  // Collapsed: 74 wide in 16 of padding.
  EXPECT_NEAR(box->size.width, 74 + 32, 0.5);
  EXPECT_TRUE(s.find("session-status"));
  // The pointer entering the box latches the expanded line.
  s.w->dispatch_mouse_move({box->center(), std::nullopt, {}});
  s.run(0.6);
  EXPECT_TRUE(s.panel()->session_hover_latch);
  box = s.find("recording-panel");
  EXPECT_NEAR(box->size.width, 266 + 32, 0.5);
  auto dot = s.find("session-status");
  ASSERT_TRUE(dot);
  EXPECT_FLOAT_EQ(dot->size.width, 16);

  s.set([](Snapshot& x) {
    x.session_recording_state = SessionRecordingState::PausedSpeaking;
    x.paused_transcript = "so far we said this";
  });
  s.run(0.3);
  auto card = s.find("paused-transcript");
  ASSERT_TRUE(card);
  EXPECT_FLOAT_EQ(card->size.height, 64);
  bool named = false;
  for (const auto& n : s.w->accessibility_nodes())
    named |= n.props.label == "Paused transcription" && n.props.value == "so far we said this";
  EXPECT_TRUE(named);
}

}  // namespace
}  // namespace tavrin::features::recording
