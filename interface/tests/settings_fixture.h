#pragma once
// The settings dialog as the main window shows it: a real core on a
// temporary home, AppState fed by the core's events, and the dialog in a
// modal overlay with its surface in an offscreen window, driven through the
// window's dispatch.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "interface/app/state.h"
#include "interface/features/settings/settings_view.h"
#include "interface/framework/window.h"
#include "interface/theme/theme.h"
#include "interface/ui/menu_list.h"
#include "interface/ui/modal_overlay.h"
#include "interface/ui/text_input.h"
#include "testing/core_home.h"
#include "testing/interface_harness.h"
#include "testing/threads.h"

namespace tavrin::testing {

namespace fw = framework;
using features::settings::SettingsTab;
using features::settings::SettingsView;

struct PaintedText {
  std::string text;
  fw::Bounds bounds;
  fw::Hsla color;
};

// Whether the switch labelled `title` shows on, as drawn last frame.
inline std::optional<bool> switch_state(fw::Window& w, const std::string& title) {
  for (const auto& n : w.accessibility_nodes())
    if (n.props.role == fw::Role::Switch && n.props.label == title) return n.props.toggled;
  return std::nullopt;
}

// While this lives every write of preferences.json fails: its temporary
// sibling is a folder.
struct FailingWrites {
  explicit FailingWrites(const tavrin_testing::CoreHome& home)
      : path(home.data_folder() / "preferences.json.tmp") {
    std::filesystem::create_directories(path / "blocker");
  }
  ~FailingWrites() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

class SettingsHost {
 public:
  explicit SettingsHost(tavrin_testing::CoreHome& home, fw::Size size = {1100, 820}, bool dark = false,
                        float scale = 1)
      : SettingsHost(open_core(home), size, dark, scale) {}
  // A core opened from `parts`; `on_screen` shows the dialog in a window of
  // the platform (a real display) instead of a headless one.
  SettingsHost(tavrin_core::app::OpenParts parts, fw::Size size, bool dark, float scale, bool on_screen)
      : SettingsHost(open_parts(std::move(parts)), size, dark, scale, on_screen) {}
  // The dialog on a core opened elsewhere (with sync, say).
  explicit SettingsHost(tavrin_core::app::Opened opened, fw::Size size = {1100, 820}, bool dark = false,
                        float scale = 1, bool on_screen = false) {
    app().set_global(theme::Theme::for_appearance(dark));
    ui::modal_overlay::bind_keys(app());
    ui::menu_list::bind_keys(app());
    ui::text_input::bind_keys(app());
    core = opened.core;
    gate = app::PostGate::open(app());
    state::Hooks hooks;
    hooks.open_url = [this](const std::string& url) { urls.push_back(url); };
    state = state::AppState::create(app(), core, std::move(opened.events), gate, std::move(hooks));
    focus = app().focus_handle();
    window = &h.open(
        size, [this](fw::Window& w, fw::App& a) { return root(w, a); }, on_screen, scale);
    dialog = SettingsView::create(state, *window, app());
    window->focus(focus);
    settle();
  }
  ~SettingsHost() {
    pump([&] { return !state.read(app()).loading(); }, std::chrono::seconds(10));
    gate->close();
  }

  static tavrin_core::app::Opened open_parts(tavrin_core::app::OpenParts parts) {
    auto opened = tavrin_core::app::Core::open(std::move(parts));
    if (!opened) throw std::runtime_error(opened.error().message());
    return std::move(*opened);
  }
  static tavrin_core::app::Opened open_core(tavrin_testing::CoreHome& home) {
    auto opened = home.open();
    if (!opened) throw std::runtime_error(opened.error().message());
    return std::move(*opened);
  }

  fw::App& app() { return *h.app; }
  const state::AppState& s() { return state.read(app()); }
  const SettingsView& view() { return dialog.read(app()); }
  // The page shown now, as the entity of its own type.
  template <class Page>
  fw::Entity<Page> current_page() {
    return fw::Entity<Page>(std::static_pointer_cast<fw::EntitySlot<Page>>(view().current_page().entity));
  }

  // Runs the interface thread's queue and draws until `done`.
  bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    return tavrin_testing::eventually(
        [&] {
          app().run_until_idle();
          if (window->needs_draw()) window->draw();
          return done();
        },
        limit);
  }
  // Lets the opening spring and queued events finish.
  void settle() {
    for (int i = 0; i < 40; ++i) {
      app().advance_clock(std::chrono::milliseconds(25));
      app().run_until_idle();
      window->draw();
    }
  }
  void frame() {
    app().run_until_idle();
    window->draw();
  }

  std::optional<fw::Bounds> find(const fw::ElementId& id) {
    auto global = window->global_id_for(id);
    if (!global) return std::nullopt;
    return window->bounds_of_global(*global);
  }
  fw::Bounds of(const fw::ElementId& id) {
    auto b = find(id);
    EXPECT_TRUE(b) << "no element " << id.key();
    return b.value_or(fw::Bounds{});
  }
  void click_at(fw::Point p) {
    window->dispatch_mouse_move({p, std::nullopt, {}});
    frame();
    window->dispatch_mouse_down({fw::MouseButton::Left, p, {}, 1});
    frame();
    window->dispatch_mouse_up({fw::MouseButton::Left, p, {}, 1});
    frame();
  }
  // Scrolls the list holding an element (the language list, else the dialog's page) until the
  // element is in view.
  void reveal(const fw::ElementId& id) {
    auto global = window->global_id_for(id);
    if (!global) return;
    const bool in_list = global->find("s:language-list/") != std::string::npos;
    if (!in_list && global->find("s:language-popover/") != std::string::npos) return;
    if (!in_list && global->find("s:settings-content/") == std::string::npos) return;
    auto content = find(in_list ? "language-list" : "settings-content");
    if (!content) return;
    const fw::Bounds element = *window->bounds_of_global(*global);
    float by = 0;
    if (element.bottom() > content->bottom()) by = element.bottom() - content->bottom() + 8;
    if (element.top() < content->top()) by = element.top() - content->top() - 8;
    if (by == 0) return;
    // The wheel over the list, as a user scrolls it.
    window->dispatch_scroll_wheel({content->center(), {0, -by}, false, {}});
    frame();
  }
  void click(const fw::ElementId& id) {
    // First the frames in which a scroll the page asked for lands.
    for (int i = 0; i < 2 && window->needs_draw(); ++i) frame();
    reveal(id);
    click_at(of(id).center());
  }
  void press(const std::string& keys) {
    window->dispatch_key_down({fw::Keystroke::parse(keys).value(), false});
    frame();
  }
  void type(const std::string& text) {
    for (char c : text)
      window->dispatch_key_down({fw::Keystroke{{}, std::string(1, c), std::string(1, c)}, false});
    frame();
  }
  // Picks the entry of the open menu with this label (the menu is painted last).
  bool choose(const std::string& label) {
    if (!ui::menu_list::open_menu(app())) return false;
    const auto painted = texts();
    for (auto it = painted.rbegin(); it != painted.rend(); ++it)
      if (it->text == label) {
        click_at(it->bounds.center());
        return true;
      }
    return false;
  }
  // The labels of the open menu's entries, in order.
  std::vector<std::string> menu_labels() {
    std::vector<std::string> out;
    if (auto menu = ui::menu_list::open_menu(app()))
      for (const auto& e : menu->entries) out.push_back(e.label);
    return out;
  }
  std::vector<bool> menu_checks() {
    std::vector<bool> out;
    if (auto menu = ui::menu_list::open_menu(app()))
      for (const auto& e : menu->entries) out.push_back(e.checked);
    return out;
  }
  // Clicks answer `index` of the open confirmation prompt.
  void answer(std::size_t index) {
    frame();
    ASSERT_TRUE(window->has_prompt());
    click(fw::ElementId("confirmation-dialog-button", index));
    app().advance_clock(std::chrono::milliseconds(300));
    frame();
  }
  void select_tab(SettingsTab tab) {
    click("settings-tab-" + std::string(features::settings::label(tab)));
    settle();
  }

  // Every text painted last frame, in painting order.
  std::vector<PaintedText> texts() {
    std::vector<PaintedText> out;
    for (const auto& p : window->scene().primitives())
      if (auto* t = std::get_if<fw::TextPrim>(&p))
        out.push_back({t->text->text(), {t->origin, t->text->size()}, fw::Hsla{}});
    return out;
  }
  bool shows(const std::string& text) {
    for (const auto& t : texts())
      if (t.text == text) return true;
    return false;
  }
  // The painted text that starts with `prefix`, if any.
  std::optional<std::string> text_starting(const std::string& prefix) {
    for (const auto& t : texts())
      if (t.text.rfind(prefix, 0) == 0) return t.text;
    return std::nullopt;
  }

  InterfaceHarness h;
  std::shared_ptr<tavrin_core::app::Core> core;
  std::shared_ptr<app::PostGate> gate;
  fw::Entity<state::AppState> state;
  fw::Entity<SettingsView> dialog;
  fw::FocusHandle focus;
  fw::Window* window = nullptr;
  int dismissed = 0;
  std::vector<std::string> urls;

 private:
  fw::AnyElement root(fw::Window& w, fw::App& a) {
    const auto& t = theme::ActiveTheme::theme(a);
    auto page = fw::div().size_full().bg(t.colors.background);
    if (dialog) {
      auto overlay = ui::modal_overlay::ModalOverlay(focus, fw::view(dialog), [this](fw::Window&, fw::App&) {
                       ++dismissed;
                     }).surface_element(SettingsView::surface(w, a));
      std::move(page).child(std::move(overlay).render(w, a));
    }
    if (auto l = ui::menu_list::layer(w, a)) std::move(page).child(std::move(*l));
    return page;
  }
};

}  // namespace tavrin::testing
