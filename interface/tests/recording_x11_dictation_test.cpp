// Real dictations on a private X desktop (openbox, pulseaudio speech, the
// loopback speech services, the real core) shown by the recording window's
// view: the edge glow follows each dictation and the microphone's level,
// reports its layout and click regions, takes Escape and shows the error
// card of a failing service; the panel shows the paste-ready editor of a
// dictation into an application that takes no automatic paste (edited,
// re-run with another prompt, pasted).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "interface/app/post_gate.h"
#include "interface/app/state.h"
#include "interface/features/recording/panel/paste_ready.h"
#include "interface/features/recording/recording_window_view.h"
#include "interface/ui/menu_list.h"
#include "interface/ui/text_input.h"
#include "testing/interface_harness.h"
#include "testing/processing_service.h"
#include "testing/realtime_service.h"
#include "testing/threads.h"
#include "testing/x11_dictation.h"
#include "testing/x11_test_window.h"

namespace tavrin::features::recording {
namespace {

using namespace std::chrono_literals;
using namespace framework;
using panel::PanelState;
using tavrin_testing::X11Dictation;
namespace wr = state::window_request;

struct Desk {
  explicit Desk(X11Dictation& stand) : stand(stand) {
    h.app->set_global(theme::Theme::for_appearance(true));
    ui::text_input::bind_keys(*h.app);
    ui::menu_list::bind_keys(*h.app);
    state = state::AppState::create(*h.app, stand.core().shared_from_this(), std::move(stand.events()), gate);
    requests_sub = h.app->subscribe<state::WindowRequest>(
        state, [this](App&, const state::WindowRequest& r) { requests.push_back(r); });
    watched = h.app->observe(state, [this](App&) {
      const auto now = panel::panel_state(state.read(*h.app).snapshot);
      if (seen.empty() || seen.back() != now) seen.push_back(now);
      if (now == PanelState::Listening) loudest = std::max(loudest, state.read(*h.app).input_level_db);
    });
    WindowOptions o;
    o.bounds = {{0, 0}, {392, 300}};
    o.headless = true;
    w = &h.app->open_window(o, [this](Window& win, App& a) -> AnyElement {
      if (!view) view = RecordingWindowView::create(state, win, a);
      return framework::view(view);
    });
    w->draw();
    // Placed over the whole screen, as the window manager places the glow.
    const Rect screen{0, 0, 392, 300};
    view.update(*h.app, [&](RecordingWindowView& v, Context<RecordingWindowView>& cx) {
      v.place({screen, true, screen, screen, std::nullopt, true}, cx);
    });
    pump([&] { return !state.read(*h.app).loading(); });
  }
  ~Desk() {
    h.app->close_window(*w);
    w = nullptr;
    view = {};
    pump([&] { return !state.read(*h.app).loading(); }, 10s);
    gate->close();
  }
  // Runs the interface (frames at 60 Hz of the injected clock) until done.
  bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    return tavrin_testing::eventually(
        [&] {
          h.app->advance_clock(16ms);
          h.app->run_until_idle();
          if (w) w->draw();
          if (auto* g = glow()) loudest_glow = std::max(loudest_glow, g->glow().frame(h.app->now(), 0).level);
          return done();
        },
        limit);
  }
  const Snapshot& snapshot() { return state.read(*h.app).snapshot; }
  panel::RecordingPanel* panel() {
    if (!view) return nullptr;
    auto* shown = std::get_if<content::Panel>(&view.slot()->value.content);
    return shown ? &shown->panel.slot()->value : nullptr;
  }
  edge_glow::overlay::EdgeGlowOverlay* glow() {
    if (!view) return nullptr;
    auto* shown = std::get_if<content::Glow>(&view.slot()->value.content);
    return shown ? &shown->overlay.slot()->value : nullptr;
  }
  bool listening() { return glow() && snapshot().recording_phase.kind == Phase::Recording; }
  std::optional<Bounds> find(const ElementId& id) const {
    auto g = w->global_id_for(id);
    return g ? w->bounds_of(*g) : std::nullopt;
  }
  void click(const ElementId& id) {
    auto b = find(id);
    ASSERT_TRUE(b) << id.key();
    const Point p = b->center();
    w->dispatch_mouse_move({p, std::nullopt, {}});
    w->draw();
    w->dispatch_mouse_down({MouseButton::Left, p, {}, 1});
    w->draw();
    w->dispatch_mouse_up({MouseButton::Left, p, {}, 1});
    w->draw();
  }
  void key(std::string_view k) { w->dispatch_key_down({*Keystroke::parse(k), false}); }
  template <class T>
  std::vector<T> requests_of() const {
    std::vector<T> out;
    for (const auto& r : requests)
      if (auto* t = std::get_if<T>(&r)) out.push_back(*t);
    return out;
  }
  bool idle() { return is_idle(snapshot()) && !snapshot().pending_paste_text; }

  X11Dictation& stand;
  ::tavrin::testing::InterfaceHarness h;
  std::shared_ptr<app::PostGate> gate = app::PostGate::open(*h.app);
  Entity<state::AppState> state;
  Subscription requests_sub, watched;
  std::vector<state::WindowRequest> requests;
  std::vector<std::optional<PanelState>> seen;
  float loudest = -160;
  double loudest_glow = 0;
  Window* w = nullptr;
  Entity<RecordingWindowView> view;
};

// Whether `want` occurs in `seen` in order (other states may lie between).
bool in_order(const std::vector<std::optional<PanelState>>& seen,
              const std::vector<std::optional<PanelState>>& want) {
  std::size_t i = 0;
  for (const auto& s : seen)
    if (i < want.size() && s == want[i]) ++i;
  return i == want.size();
}

TEST(RecordingPanelOnX11, FollowsRealDictationsThroughEveryState) {
  if (auto why = X11Dictation::unavailable()) GTEST_SKIP() << *why;
  const X11Dictation::Options options;
  auto made = X11Dictation::start(options);
  ASSERT_TRUE(made) << made.error();
  X11Dictation& stand = **made;
  Desk d(stand);
  // The transcript comes late enough for the transcribing state to be seen.
  // Read as each socket opens: while set, the service reports an error a
  // moment after it confirmed the session.
  auto failing = std::make_shared<std::atomic<bool>>(false);
  stand.realtime().set_behaviour([text = options.transcript, failing](std::size_t) {
    tavrin_testing::RealtimeService::Behaviour b;
    b.transcript = [text](std::size_t turn, const std::string&) { return turn == 0 ? text : std::string(); };
    b.transcript_delay = 1500ms;
    if (*failing)
      b.after_confirm = {
          tavrin_testing::WsAction::wait(800ms),
          tavrin_testing::WsAction::text(R"({"type":"error","error":{"message":"quota exceeded"}})")};
    return b;
  });

  // A dictation: the glow listening with the microphone's level, transcribing, gone.
  ASSERT_TRUE(stand.press_dictation_key());
  ASSERT_TRUE(d.pump([&] { return d.listening(); }));
  ASSERT_TRUE(d.pump([&] { return d.loudest > -40; }, 10s)) << "the level never heard the speech";
  ASSERT_TRUE(d.pump([&] { return d.loudest_glow > 0.3; }, 10s)) << "the glow never rose with the speech";
  ASSERT_TRUE(stand.wait_for_commit(0, 30s));
  ASSERT_TRUE(stand.release_dictation_key());
  ASSERT_TRUE(d.pump([&] { return d.idle(); }, 30s));
  EXPECT_EQ(stand.window().wait_for_pastes(1, 10s),
            (std::vector<std::optional<std::string>>{"Processed: " + options.transcript}));
  EXPECT_TRUE(in_order(d.seen, {PanelState::Listening, PanelState::Transcribing, std::nullopt})) << [&] {
    std::string out;
    for (const auto& s : d.seen) out += s ? std::to_string(int(*s)) + " " : "hidden ";
    return out;
  }();
  // The layout and the panel's click region reached the core and came back:
  // the panel 0.24 x 392 + 44 long, grown by 6 px on each side.
  auto layouts = d.requests_of<wr::RecordingWindowLayout>();
  ASSERT_FALSE(layouts.empty());
  EXPECT_EQ(layouts.front().layout.kind, tavrin_core::events::PanelLayout::Kind::FullScreen);
  bool panel_region = false;
  for (const auto& r : d.requests_of<wr::RecordingWindowClickRegions>())
    panel_region |=
        r.regions && r.regions->size() == 1 && std::abs((*r.regions)[0].width - (392 * 0.24 + 56)) < 1e-9;
  EXPECT_TRUE(panel_region);

  // Escape cancels a running dictation: nothing is pasted. (Sockets opened
  // from here on fail, for the next dictation, which may reuse one opened now.)
  ASSERT_TRUE(stand.press_dictation_key());
  ASSERT_TRUE(d.pump([&] { return d.listening(); }));
  d.key("escape");
  ASSERT_TRUE(d.pump([&] { return is_idle(d.snapshot()); }, 10s));
  ASSERT_TRUE(stand.release_dictation_key());
  EXPECT_EQ(stand.window().wait_for_pastes(2, 2s).size(), 1u);

  // A failing service: the error card, whose action dismisses it (and
  // opens the failed dictation when it was stored).
  failing->store(true);
  ASSERT_TRUE(stand.press_dictation_key());
  ASSERT_TRUE(d.pump([&] { return d.listening(); }));
  d.pump([] { return false; }, 2s);
  ASSERT_TRUE(stand.release_dictation_key());
  ASSERT_TRUE(d.pump([&] { return d.glow() && d.glow()->error() && d.find("recording-error-action"); }, 30s))
      << "no error from the failing service";
  d.pump([] { return false; }, 500ms);  // the card fades in
  failing->store(false);
  ASSERT_TRUE(d.find("recording-error-action"));
  const bool kept = d.snapshot().failed_transcription_id.has_value();
  // The failed dictation was stored with its audio: the action reads "Go to transcription".
  EXPECT_TRUE(kept);
  d.click("recording-error-action");
  ASSERT_TRUE(d.pump([&] { return is_idle(d.snapshot()); }, 10s));
  EXPECT_EQ(!d.requests_of<wr::Navigate>().empty(), kept);

  // An application whose defaults forbid automatic pasting: the editor.
  const auto& target = stand.target();
  auto made_default =
      stand.core().create_app_prompt_default({target.name, target.bundle_identifier, target.path});
  ASSERT_TRUE(made_default);
  auto forbidding = *made_default;
  forbidding.preventAutoPaste = true;
  ASSERT_TRUE(stand.core().update_app_prompt_default(forbidding));
  ASSERT_TRUE(stand.press_dictation_key());
  ASSERT_TRUE(d.pump([&] { return d.listening(); }));
  d.pump([] { return false; }, stand.speech_length() + 800ms);
  ASSERT_TRUE(stand.release_dictation_key());
  ASSERT_TRUE(d.pump(
      [&] { return d.panel() && d.panel()->state == PanelState::PasteReady && d.panel()->editor; }, 30s));
  auto& editor = d.panel()->editor.slot()->value;
  ASSERT_TRUE(d.pump([&] { return !editor.text_input.read(*d.h.app).content.empty(); }));
  const std::string processed = editor.text_input.read(*d.h.app).content;
  auto type = [&](std::string_view text) {
    for (char c : text) {
      Keystroke k;
      k.key = k.key_char = std::string(1, c);
      d.w->dispatch_key_down({k, false});
      d.h.app->run_until_idle();
    }
  };

  // Re-run with another prompt: the service is asked again with that
  // prompt, and its answer replaces the draft.
  type(" draft");
  ASSERT_TRUE(d.pump([&] { return stand.core().app_state().pending_paste_text == processed + " draft"; }));
  const auto entries = editor.prompt_entries(*d.h.app, d.panel()->editor.downgrade());
  const auto other = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return !e.checked; });
  ASSERT_NE(other, entries.end());
  const auto index = static_cast<std::size_t>(other - entries.begin());
  d.pump([] { return false; }, 300ms);  // the editor's layout settles
  d.click("paste-prompt-menu");
  ASSERT_TRUE(d.pump([&] { return ui::menu_list::open_menu(*d.h.app) != nullptr; }));
  ASSERT_TRUE(d.pump([&] { return d.find(ElementId("menu-item", index)).has_value(); }));
  d.click(ElementId("menu-item", index));
  ASSERT_FALSE(ui::menu_list::open_menu(*d.h.app));
  ASSERT_EQ(editor.current_option(*d.h.app)->name, other->label);
  const auto option = editor.current_option(*d.h.app);
  ASSERT_TRUE(option);
  const auto raw = d.snapshot().pending_paste_source;
  ASSERT_TRUE(raw);
  ASSERT_TRUE(editor.rerun_available(*d.h.app));
  // Nothing scripted for the re-processing path: the re-run fails and the
  // draft stays.
  d.click("paste-reprocess");
  ASSERT_TRUE(d.pump([&] {
    return d.snapshot().pending_paste_processing.kind == tavrin_core::state::PendingPasteProcessing::Failed;
  }));
  EXPECT_EQ(d.snapshot().pending_paste_text, processed + " draft");
  EXPECT_EQ(editor.text_input.read(*d.h.app).content, processed + " draft");
  const std::string rewritten = "Rewritten with another prompt.";
  stand.realtime().speech().on(
      tavrin_testing::ProcessingService::reprocess_target,
      tavrin_testing::ScriptedReply::json(201, R"({"text":"Rewritten with another prompt."})"));
  d.click("paste-reprocess");
  ASSERT_TRUE(d.pump([&] {
    const auto x = d.snapshot();
    return x.pending_paste_processing.kind == tavrin_core::state::PendingPasteProcessing::Idle &&
           x.pending_paste_text == rewritten;
  })) << int(d.snapshot().pending_paste_processing.kind)
      << d.snapshot().pending_paste_processing.message << " rerun " << editor.rerun_available(*d.h.app)
      << " requests " << stand.realtime().speech().requests().size();
  ASSERT_TRUE(d.pump([&] { return editor.text_input.read(*d.h.app).content == rewritten; }));
  const auto asked = nlohmann::json::parse(stand.realtime().speech().requests().back().body);
  EXPECT_EQ(asked.value("transcription", ""), *raw);
  EXPECT_EQ(asked.value("instructions", ""), option->instructions);
  EXPECT_EQ(asked.value("prompt", ""), option->prompt);

  type(" (edited)");
  const std::string edited = editor.text_input.read(*d.h.app).content;
  ASSERT_TRUE(d.pump([&] { return stand.core().app_state().pending_paste_text == edited; }));
  d.key("ctrl-enter");
  ASSERT_TRUE(d.pump([&] { return !d.snapshot().pending_paste_text; }, 10s));
  auto pastes = stand.window().wait_for_pastes(2, 10s);
  ASSERT_EQ(pastes.size(), 2u);
  EXPECT_EQ(pastes.back(), edited);
}

}  // namespace
}  // namespace tavrin::features::recording
