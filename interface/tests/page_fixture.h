/*
 * Drives a page type through its life in a test: the constructor sets the theme and key bindings,
 * `open_core` builds the core, gate and state, and `open_page` adds the window and the page, in
 * that order. Input helpers dispatch to the window and then call `frame`, so lookups of bounds and
 * painted text read a scene drawn after the input. Waiting goes through `pump`, which also works
 * before there is a window. What the page emits collects in `events`.
 */
#pragma once
// One main-window page on a real core (temporary home) and a real AppState,
// drawn offscreen beside its side panel and the open menu, with the injected
// clock; the pointer and keys go through the window's own dispatch.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/app/open.h"
#include "interface/app/post_gate.h"
#include "interface/app/state.h"
#include "interface/features/kit/page_event.h"
#include "interface/framework/scene.h"
#include "interface/framework/window.h"
#include "interface/theme/theme.h"
#include "interface/ui/menu_list.h"
#include "interface/ui/modal_overlay.h"
#include "interface/ui/text_input.h"
#include "testing/core_home.h"
#include "testing/interface_harness.h"
#include "testing/threads.h"

namespace tavrin::testing {

// `P` needs a static `create(state, window, app)` and a `right_panel(app)` whose result tests as a
// bool and has `render`.
template <class P>
struct PageFixture {
  // Members are destroyed in reverse order, so the subscription goes before the `events` it writes
  // to, and the core before its home.
  InterfaceHarness h;
  std::unique_ptr<tavrin_testing::CoreHome> home = std::make_unique<tavrin_testing::CoreHome>();
  std::shared_ptr<app::PostGate> gate;
  std::shared_ptr<tavrin_core::app::Core> core;
  framework::Entity<state::AppState> state;
  framework::Entity<P> page;
  std::vector<features::main_window::PageEvent> events;
  framework::Subscription events_sub;
  // Null until `open_page`; `pump` allows for that, while the input and lookup helpers need it
  // set.
  framework::Window* w = nullptr;

  framework::App& app() { return *h.app; }

  PageFixture() {
    app().set_global(theme::Theme::for_appearance(false));
    ui::text_input::bind_keys(app());
    ui::menu_list::bind_keys(app());
    ui::modal_overlay::bind_keys(app());
  }
  // Opens the core; `parts` may change what it is made of (its desktop).
  void open_core(const std::function<void(tavrin_core::app::OpenParts&)>& parts = {}) {
    auto made = home->parts();
    if (parts) parts(made);
    auto opened = tavrin_core::app::Core::open(std::move(made));
    // Throws, so no state is built on a core that failed to open.
    if (!opened) throw std::runtime_error(opened.error().message());
    core = opened->core;
    gate = app::PostGate::open(app());
    state = state::AppState::create(app(), core, std::move(opened->events), gate);
    settle();
  }
  // Does nothing once `state` is empty, so a second call is harmless. The page goes first, and
  // `settle` still needs the state, which is why that is released only after the gate is closed.
  void close_core() {
    if (!state) return;
    page = {};
    settle();
    gate->close();
    state = {};
    core.reset();
  }
  void open_page(framework::Size size = {1180, 760}) {
    // The window comes first because `P::create` takes it; until `page` is set, `root` gives only
    // the background.
    w = &h.open(size, [this](framework::Window& win, framework::App& a) { return root(win, a); });
    page = P::create(state, *w, app());
    events_sub = app().template subscribe<features::main_window::PageEvent>(
        page, [this](framework::App&, const features::main_window::PageEvent& e) { events.push_back(e); });
    frame();
  }
  framework::AnyElement root(framework::Window& win, framework::App& a) {
    using namespace framework;
    auto out = div().flex_row().size_full().bg(theme::ActiveTheme::theme(a).colors.background);
    if (!page) return AnyElement(std::move(out));
    // The page takes the width the panel leaves: 1180 - 420 = 760 at the default size. The zero
    // minimum lets it shrink below its content.
    std::move(out).child(div().flex_1().min_w(px(0)).h_full().child(view(page)));
    if (auto panel = page.read(a).right_panel(a))
      std::move(out).child(div().w(px(420)).h_full().flex_shrink_0().child(panel->render(win, a)));
    if (auto layer = ui::menu_list::layer(win, a)) std::move(out).child(std::move(*layer));
    return AnyElement(std::move(out));
  }
  // Each window is drawn over half a second of the clock, so opening
  // animations have ended when it is captured.
  std::vector<std::string> gallery(const std::string& name, framework::Size size) {
    return h.gallery(
        name, size, [this](framework::Window& win, framework::App& a) { return root(win, a); },
        [this](framework::Window& win) {
          // Ten drawn steps of 50 ms instead of one jump, so work that falls due in one step is
          // run before the next.
          for (int i = 0; i < 10; ++i) {
            app().advance_clock(std::chrono::milliseconds(50));
            app().run_until_idle();
            win.draw();
          }
        });
  }

  void frame() {
    // Pending work runs first, so its effects are in the scene that is drawn.
    app().run_until_idle();
    w->draw();
  }
  // Lets the core's published changes reach AppState and the window.
  bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return tavrin_testing::eventually(
        [&] {
          app().run_until_idle();
          if (w) w->draw();
          // Asked after the draw, so `done` may look at bounds and painted text.
          return done();
        },
        limit);
  }
  void settle() {
    // A failed assertion leaves only `settle`; its caller carries on.
    ASSERT_TRUE(pump([&] { return !state.read(app()).loading(); }));
    app().run_until_idle();
  }

  std::optional<framework::Bounds> find(const framework::ElementId& id) const {
    auto g = w->global_id_for(id);
    return g ? w->bounds_of(*g) : std::nullopt;
  }
  // A missing element fails the test without stopping it, and default bounds are returned.
  framework::Bounds of(const framework::ElementId& id) const {
    auto b = find(id);
    EXPECT_TRUE(b) << id.key();
    return b.value_or(framework::Bounds{});
  }
  void click(const framework::ElementId& id, framework::MouseButton button = framework::MouseButton::Left) {
    click_at(of(id).center(), button);
  }
  void click_at(framework::Point p, framework::MouseButton button = framework::MouseButton::Left) {
    w->dispatch_mouse_move({p, std::nullopt, {}});
    w->dispatch_mouse_down({button, p, {}, 1});
    // Draws the pressed state before the release is dispatched.
    frame();
    w->dispatch_mouse_up({button, p, {}, 1});
    frame();
  }
  void type(std::string_view s) {
    // One keystroke per byte, so `s` must be ASCII: a two-byte UTF-8 letter would arrive as two
    // keys.
    for (char ch : s)
      w->dispatch_key_down({framework::Keystroke{{}, std::string(1, ch), std::string(1, ch)}, false});
    frame();
  }
  void key(const char* k) {
    // `k` must be a keystroke that `parse` accepts, such as "ctrl-f".
    w->dispatch_key_down({*framework::Keystroke::parse(k), false});
    frame();
  }
  void advance(std::chrono::milliseconds ms) {
    app().advance_clock(ms);
    frame();
  }
  bool painted_text(const std::string& s) const { return count_painted(s) > 0; }
  // Plain texts, and tracked texts drawn glyph by glyph.
  int count_painted(const std::string& s) const {
    int n = 0;
    for (const auto& p : w->scene().primitives()) {
      if (auto* t = std::get_if<framework::TextPrim>(&p); t && t->text->text() == s) ++n;
      // Only the first glyph counts, so a tracked "Email" adds one, not five. The whole text must
      // match.
      if (auto* g = std::get_if<framework::GlyphPrim>(&p); g && g->glyph_index == 0 && g->text->text() == s)
        ++n;
    }
    return n;
  }
  // The labels of the open menu, and chooses `label` in it by keys.
  std::vector<std::string> choose_in_menu(const std::string& label) {
    std::vector<std::string> labels;
    auto menu = ui::menu_list::open_menu(app());
    EXPECT_TRUE(menu);
    if (!menu) return labels;
    for (const auto& e : menu->entries) labels.push_back(e.label);
    // Presses down once per selectable entry up to `label`: with A, an unselectable entry and B,
    // choosing B takes two presses. If `label` is absent, the walk ends after the last selectable
    // entry and enter is still pressed, so check the returned labels.
    for (const auto& e : menu->entries) {
      if (!e.selectable()) continue;
      key("down");
      if (e.label == label) break;
    }
    key("enter");
    return labels;
  }
};

}  // namespace tavrin::testing
