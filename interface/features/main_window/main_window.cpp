/*
 * Opens the main window and runs its root view, which shows either the onboarding or the main
 * content and lays the settings dialog over it. The window is made first and the view second,
 * because MainWindow::create needs the window; create also registers the view by window id so that
 * the free navigate function can find it. After that the shared AppState leads: its observer calls
 * sync_settings and swaps the content when the other kind is wanted, and render draws the result.
 * Opening or dismissing the settings therefore starts with the settings_open flag, and the
 * dialog's own fields follow.
 */
#include "interface/features/main_window/main_window.h"

#include <map>

#include "core/app/application.h"
#include "core/app/permissions.h"
#include "core/support/log.h"
#include "interface/framework/appearance.h"
#include "interface/framework/display.h"
#include "interface/theme/theme.h"
#include "interface/ui/menu_list.h"
#include "interface/ui/modal_overlay.h"
#include "interface/ui/window_chrome.h"

namespace tavrin::features::main_window {

namespace fw = framework;
using fw::AnyElement;
using fw::App;
using fw::px;
using fw::Window;
using Cx = fw::Context<MainWindow>;

namespace {

spdlog::logger& log() { return tavrin_core::support::log::logger("tavrin::windows::main_window"); }

// The open main windows' views by window, so a window handle finds its view.
struct Registry {
  // Weak entries do not keep a closed window's view alive. Dead ones stay in the map until the
  // next MainWindow::create sweeps them out.
  std::map<fw::WindowId, fw::WeakEntity<MainWindow>> views;
};
// Installs an empty registry on first use, so no caller depends on an earlier setup step.
Registry& registry(App& app) {
  if (!app.has_global<Registry>()) app.set_global(Registry{});
  return app.global<Registry>();
}

// When nothing was installed this gives a default MainWindowViews, so callers test a builder
// before they use it.
const MainWindowViews& views(App& app) {
  if (!app.has_global<MainWindowViews>()) app.set_global(MainWindowViews{});
  return app.global<MainWindowViews>();
}

// Replaces the global theme and nothing else. Windows that are already drawn need a refresh, which
// the appearance listener requests itself.
void install_theme(fw::Appearance appearance, App& app) {
  app.set_global(theme::Theme::for_appearance(appearance == fw::Appearance::Dark));
}

// Changes only the shared flag. The notify reaches the observer set up in MainWindow::create, and
// sync_settings then opens or closes the dialog.
void set_settings_open(const fw::Entity<state::AppState>& state, bool open, App& app) {
  state.update(app, [open](state::AppState& s, fw::Context<state::AppState>& cx) {
    s.settings_open = open;
    cx.notify();
  });
}

}  // namespace

// Call this before open. The first content is chosen while the view is created, and without an
// onboarding builder the main content appears even during onboarding.
void install_views(App& app, MainWindowViews v) { app.set_global(std::move(v)); }

// The bindings only connect keys to actions; the handlers that move the focus sit on the root
// element in MainWindow::render.
void bind_window_keys(App& app) {
  app.actions().add<FocusNext>();
  app.actions().add<FocusPrevious>();
  app.bind_keys({fw::KeyBinding("tab", FocusNext{}), fw::KeyBinding("shift-tab", FocusPrevious{})});
}

fw::WindowOptions window_options(bool onboarding, bool omarchy,
                                 const std::optional<fw::PlatformDisplay>& display) {
  fw::Size size = onboarding ? fw::Size{900, 700} : fw::Size{1250, 820};
  const fw::Size minimum{700, 550};
  fw::WindowOptions o;
  o.kind = fw::WindowKind::Normal;
  fw::Point origin{0, 0};
  if (display) {
    // Prefers the work area and falls back to the full display when the work area has no width.
    const auto& area = display->visible_bounds.size.width > 0 ? display->visible_bounds : display->bounds;
    // A smaller screen gets a window that fits it.
    size = {std::min(size.width, std::max(area.size.width, minimum.width)),
            std::min(size.height, std::max(area.size.height, minimum.height))};
    // Centres the window, but never starts it left of or above the area. A 1920 x 1080 area at 0,0
    // puts the 1250 x 820 window at 335,130. A 600 x 500 area still gets the 700 x 550 minimum,
    // and the offset of -50 becomes 0.
    origin = {area.origin.x + std::max(0.0f, (area.size.width - size.width) / 2),
              area.origin.y + std::max(0.0f, (area.size.height - size.height) / 2)};
  }
  o.bounds = {origin, size};
  o.minimum_size = minimum;
  o.title = "Tavrin";
  o.app_id = std::string(tavrin_core::app::APPLICATION_ID);
  o.server_decorations = omarchy;
  o.transparent = false;
  o.focus = true;
  o.show = true;
  o.movable = o.resizable = o.minimizable = true;
  return o;
}

std::optional<fw::WindowHandle> open(App& app, const fw::Entity<state::AppState>& state) {
  const auto& s = state.read(app);
  const bool onboarding = s.snapshot.is_onboarding;
  const bool omarchy = s.platform->platform_info().environment.kind ==
                       tavrin_core::platform::DesktopEnvironment::Kind::Omarchy;
  // The window's root callback has to exist before the view can. This shared slot joins them: the
  // callback draws an empty div until the slot is filled below.
  auto view = std::make_shared<fw::Entity<MainWindow>>();
  auto opened = app.try_open_window(window_options(onboarding, omarchy, fw::primary_display()),
                                    [view](Window&, App&) -> AnyElement {
                                      if (!*view) return fw::div();
                                      return fw::view(*view);
                                    });
  if (!opened) {
    log().error("could not open the main window: {}", opened.error().message);
    return std::nullopt;
  }
  Window& window = **opened;
  *view = MainWindow::create(onboarding, state, window, app);
  return fw::WindowHandle(window);
}

void navigate(App& app, const fw::WindowHandle& handle,
              const tavrin_core::events::MainWindowTarget& destination) {
  auto found = registry(app).views.find(handle.id());
  if (found == registry(app).views.end()) return;
  // Copied out of the map, so the update does not rely on the iterator staying valid.
  const auto view = found->second;
  handle.update([&](Window& window) {
    view.update(app, [&](MainWindow& v, Cx& cx) { v.navigate(destination, window, cx); });
  });
}

// The observer compares this result, not the raw flag, with showing_onboarding(). With the raw
// flag and no builder installed the two would differ on each state change, and the main content
// would be rebuilt every time.
bool MainWindow::wants_onboarding(bool onboarding, App& app) {
  return onboarding && bool(views(app).onboarding);
}

MainWindow::Content MainWindow::make_content(bool onboarding, const fw::Entity<state::AppState>& state,
                                             Window& window, App& app) {
  if (wants_onboarding(onboarding, app)) return views(app).onboarding(state, window, app);
  return MainContentView::create(state, window, app);
}

fw::Entity<MainWindow> MainWindow::create(bool onboarding, const fw::Entity<state::AppState>& state,
                                          Window& window, App& app) {
  auto entity = app.new_entity<MainWindow>(state);
  const auto weak = entity.downgrade();
  auto& registered = registry(app).views;
  std::erase_if(registered, [](const auto& entry) { return !entry.second.upgrade(); });
  registered[window.id()] = weak;
  entity.update(app, [&](MainWindow& v, Cx&) {
    v.content_ = make_content(onboarding, state, window, app);
    // Captures a weak handle because the view owns this subscription; a strong one would make the
    // view keep itself alive.
    v.listeners_.push_back(fw::observe_appearance(app, [weak](fw::Appearance appearance, App& app) {
      if (!weak.upgrade()) return;
      install_theme(appearance, app);
      app.refresh_all_windows();
    }));
    // A state change arrives without a window, so the captured handle supplies one for syncing the
    // settings and building content.
    v.listeners_.push_back(app.observe(state, [weak, handle = fw::WindowHandle(window)](App& app) {
      handle.update([&](Window& w) {
        weak.update(app, [&](MainWindow& v, Cx& cx) {
          v.sync_settings(w, cx);
          const bool onboarding = v.app_state_.read(app).snapshot.is_onboarding;
          if (wants_onboarding(onboarding, app) != v.showing_onboarding()) {
            // Reached only when the kind of content changes, so ordinary state updates leave the
            // current page and what it holds alone.
            v.content_ = make_content(onboarding, v.app_state_, w, app);
            cx.notify();
          }
        });
      });
    }));
    // Sets the theme for the present appearance, so the first drawing does not wait for the
    // listener to fire.
    install_theme(fw::system_appearance(app), app);
    v.modal_focus_ = app.focus_handle();
    v.root_focus_ = app.focus_handle();
  });
  return entity;
}

// Compares the wanted flag with the dialog's state and makes at most one step: open, reopen while
// closing, or start closing. When nothing differs no branch runs, so unrelated state changes
// neither steal the focus nor cause a redraw.
void MainWindow::sync_settings(Window& window, Cx& cx) {
  App& app = cx.app();
  const bool wanted = app_state_.read(app).settings_open;
  if (wanted && !settings_) {
    const auto& build = views(app).settings;
    // Even an empty HostedView counts as an open dialog; render then draws an empty div as its
    // content.
    settings_ = build ? build(app_state_, window, app) : HostedView{};
    modal_focus_.focus(window);
    cx.notify();
  } else if (wanted && settings_closing_) {
    // Brings back the dialog that is still closing instead of building a new one. Clearing the
    // flag also makes a late closing callback in render do nothing.
    settings_closing_ = false;
    modal_focus_.focus(window);
    cx.notify();
  } else if (!wanted && settings_ && !settings_closing_) {
    // settings_ stays filled so that render can go on drawing the dialog while it closes; the
    // callback there releases it.
    settings_closing_ = true;
    if (const auto* main = main_content()) main->read(app).focus_handle().focus(window);
    cx.notify();
  }
}

// The two parts are independent: a target may open the settings and still be passed on to the
// page. During onboarding main_content() is null and only the settings part applies.
void MainWindow::navigate(const tavrin_core::events::MainWindowTarget& destination, Window& window, Cx& cx) {
  if (destination.open_settings) set_settings_open(app_state_, true, cx.app());
  if (const auto* main = main_content())
    main->update(cx.app(), [&](MainContentView& v, fw::Context<MainContentView>& mcx) {
      v.navigate(destination, window, mcx);
    });
}

AnyElement MainWindow::render(Window& window, Cx& cx) {
  App& app = cx.app();
  // Focus let go inside the settings dialog goes back to the dialog.
  if (settings_ && !settings_closing_ && focus_keeper_.focus_lost(window)) modal_focus_.focus(window);
  const auto& t = theme::ActiveTheme::theme(app);
  // Takes an id because both strips are in the tree while the settings are shown.
  auto drag_strip = [&](const char* id) {
    return ui::drag_area(id, window, app).absolute().top(px(0)).left(px(0)).right(px(0)).h(px(40));
  };
  // Children added later lie above earlier ones, so the order of the child calls below is the
  // stacking order.
  auto root = fw::div()
                  .id("main-window")
                  .size_full()
                  .relative_pos()
                  .bg(t.colors.background)
                  .text_color(t.colors.text_primary)
                  .track_focus(root_focus_)
                  .on_action<FocusNext>([](const FocusNext&, Window& w, App&) { w.focus_next(); })
                  .on_action<FocusPrevious>([](const FocusPrevious&, Window& w, App&) { w.focus_prev(); })
                  .child(drag_strip("titlebar-drag-area"));
  if (const auto* main = main_content())
    std::move(root).child(fw::view(*main));
  else
    std::move(root).child(std::get<HostedView>(content_).render(window, app));

  if (settings_) {
    const auto weak = cx.weak_entity();
    auto content = settings_->render ? settings_->render(window, app) : AnyElement(fw::div());
    // Dismissing only clears the shared flag; the closing itself starts when sync_settings sees
    // the change.
    auto overlay = ui::modal_overlay::ModalOverlay(
        modal_focus_, std::move(content),
        [state = app_state_](Window&, App& app) { set_settings_open(state, false, app); });
    if (settings_->surface) std::move(overlay).surface_element(settings_->surface(window, app));
    if (settings_closing_)
      std::move(overlay).closing([weak](Window&, App& app) {
        weak.update(app, [](MainWindow& v, Cx& cx) {
          // The dialog was reopened before the closing ended, so it must be kept.
          if (!v.settings_closing_) return;
          v.settings_closing_ = false;
          v.settings_.reset();
          cx.notify();
        });
      });
    std::move(root)
        .child(std::move(overlay).render(window, app))
        // Over the backdrop: a press here drags, it does not dismiss.
        .child(drag_strip("modal-titlebar-drag-area").block_mouse());
  }
  // Asks the window which decorations it has instead of relying on what window_options requested.
  // Added after the dialog, the buttons stay above its backdrop.
  if (window.facts().decorations == fw::DecorationMode::Client)
    std::move(root).child(ui::CaptionButtons{}.render(window, app));
  if (auto edges = ui::resize_edges(window, app)) std::move(root).child(std::move(*edges));
  // Added last so that an open menu lies above everything else, the dialog included.
  if (auto layer = ui::menu_list::layer(window, app)) std::move(root).child(std::move(*layer));
  return root;
}

}  // namespace tavrin::features::main_window
