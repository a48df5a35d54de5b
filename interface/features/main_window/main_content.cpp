/*
 * Draws the main window's content and holds its state: the sidebar, the current page, an optional
 * right panel, the re-processing modal and a toast. Shortcuts, sidebar clicks, page events and
 * outside requests change the page through select, which refuses pages that need history while
 * history is off. Handlers hold the view weakly, so a late callback finds nothing once the view is
 * gone. They change members and call notify, and render works out the layout afresh from those
 * members. Sidebar width and collapse are read from settings at creation and written back when a
 * toggle or drag ends.
 */
#include "interface/features/main_window/main_content.h"

#include <boost/asio/awaitable.hpp>
#include <cmath>
#include <utility>

#include "core/app/commands/settings.h"
#include "core/app/updates.h"
#include "core/runtime/runtime.h"
#include "core/support/log.h"
#include "core/updates/updater.h"
#include "interface/features/main_window/sidebar.h"
#include "interface/features/main_window/sidebar_sections.h"
#include "interface/features/main_window/update_row.h"
#include "interface/features/menu_bar/update.h"
#include "interface/features/transcriptions/reprocess_modal.h"
#include "interface/framework/events.h"
#include "interface/framework/window.h"
#include "interface/theme/theme.h"
#include "interface/ui/grain.h"
#include "interface/ui/mark.h"
#include "interface/ui/modal_overlay.h"
#include "interface/ui/small_widgets.h"
#include "interface/ui/toast.h"
#include "interface/ui/transition.h"

namespace tavrin::features::main_window {

namespace fw = framework;
using fw::AnyElement;
using fw::App;
using fw::Context;
using fw::px;
using fw::Window;
using namespace std::chrono_literals;
using Cx = Context<MainContentView>;

namespace {

// Width of the panel's content alone. The dividing line adds one pixel, so an open panel takes
// 281.
constexpr float kRightPanelWidth = 280;

// Runs fn(view, window, cx) on the view in `window`, when both still exist.
template <class F>
void in_view(const fw::WeakEntity<MainContentView>& weak, Window& window, App& app, F&& fn) {
  weak.update(app, [&](MainContentView& v, Cx& cx) { fn(v, window, cx); });
}

}  // namespace

// The input is ignored and the result is an error every time, so an action with a number comes
// from typed code such as the bindings made in bind_keys.
std::expected<SelectSidebarShortcut, std::string> SelectSidebarShortcut::from_json(std::string_view) {
  return std::unexpected(std::string(kName) + " cannot be built from JSON");
}

// The bindings carry the context name "MainContent", which must match the key_context that render
// sets on the root element; change one without the other and the keys no longer reach the handlers
// there.
void bind_keys(App& app) {
  app.actions().add<ToggleSidebar>();
  app.actions().add<FocusSearch>();
  std::vector<fw::KeyBinding> bindings;
  bindings.emplace_back("ctrl-shift-s", ToggleSidebar{}, "MainContent");
  bindings.emplace_back("ctrl-f", FocusSearch{}, "MainContent");
  // One binding for each digit, with the digit as the action's payload: ctrl-3 sends
  // SelectSidebarShortcut{3}, which select_shortcut turns into the third sidebar entry.
  for (unsigned n = 1; n <= 9; ++n)
    bindings.emplace_back("ctrl-" + std::to_string(n), SelectSidebarShortcut{n}, "MainContent");
  app.bind_keys(std::move(bindings));
}

float clamp_sidebar_width(float width) {
  // std::clamp would hand a NaN straight back, because every comparison with it is false, and the
  // NaN would then spread through the layout. An infinite width also becomes the default here, not
  // the nearest limit.
  if (!std::isfinite(width)) return kSidebarDefault;
  return std::clamp(width, kSidebarMin, kSidebarMax);
}

// The entity must exist before the listeners can hold a weak handle to it, so set-up is done in an
// update after construction. The listeners are kept in listeners_ and reach the view through that
// weak handle, so they do not keep it alive.
fw::Entity<MainContentView> MainContentView::create(const fw::Entity<state::AppState>& state, Window& window,
                                                    App& app) {
  auto entity = app.new_entity<MainContentView>(state);
  const auto weak = entity.downgrade();
  entity.update(app, [&](MainContentView& v, Cx& cx) {
    v.focus_handle_ = app.focus_handle();
    v.focus_handle_.focus(window);
    v.listeners_.push_back(window.on_active_changed([weak](bool active, Window& w, App& app) {
      in_view(weak, w, app, [&](MainContentView& v, Window&, Cx& cx) {
        // Coming back to the window is used as the moment to ask whether an update check is due.
        if (active) return v.app_state_.read(app).updates->check_if_due();
        // Once the window is inactive, the release of Ctrl may go to another window. The pending
        // hint timer is therefore cancelled and shown hints are hidden, otherwise the numbers
        // could stay up with no key held.
        v.command_timer_.cancel();
        v.command_timer_running_ = false;
        if (std::exchange(v.shortcut_hints_visible_, false)) cx.notify();
      });
    }));
    // Runs on each change of the app state. The window is held by a handle and looked up every
    // time, since the state can change after the window has gone.
    v.listeners_.push_back(app.observe(state, [weak, handle = fw::WindowHandle(window)](App& app) {
      Window* w = handle.get();
      if (!w) return;
      in_view(weak, *w, app, [&](MainContentView& v, Window& w, Cx& cx) {
        // Turning history off while one of its pages is open would leave a page on show that
        // select no longer permits, so the view falls back to Home.
        if (!v.history_enabled(app) && sidebar_item::needs_history(v.selected_))
          v.select(SidebarItem::Home, w, cx);
        cx.notify();
      });
    }));
    // replace_page builds the page unconditionally. select would skip the building if selected_
    // already equalled Home, and leave the view without its first page.
    v.replace_page(SidebarItem::Home, window, cx);
    const auto layout = state.read(app).settings_commands->get_main_sidebar_layout();
    v.sidebar_collapsed_ = layout.is_collapsed;
    // The stored width is taken as it is. Its range is enforced on reading, in
    // effective_sidebar_width.
    v.sidebar_width_ = static_cast<float>(layout.width);
  });
  return entity;
}

bool MainContentView::history_enabled(App& app) const {
  return app_state_.read(app).settings.isTranscriptionsEnabled;
}

// The width to draw: during a drag the preview, which drag_sidebar_edge has already clamped,
// otherwise the settled width clamped here. Use this and not sidebar_width_ for layout, as the
// member may still hold an out-of-range value from settings.
float MainContentView::effective_sidebar_width() const {
  return drag_preview_width_ ? *drag_preview_width_ : clamp_sidebar_width(sidebar_width_);
}

// Builds a new page even when the item is the current one, so the old page object and what it held
// are replaced. It checks neither history nor sameness and does not notify; select does all three.
// The page reports back through the closure, which ends in handle_page_event.
void MainContentView::replace_page(SidebarItem item, Window& window, Cx& cx) {
  const auto weak = cx.weak_entity();
  current_page_ =
      Page::create(item, app_state_, window, cx.app(), [weak](const PageEvent& event, Window& w, App& app) {
        in_view(weak, w, app,
                [&](MainContentView& v, Window& w, Cx& cx) { v.handle_page_event(event, w, cx); });
      });
  selected_ = item;
}

// The gate for changing pages. A refused item leaves everything as it was without telling the
// caller, so code that goes on to use the new page must check current_page_.kind() first. Choosing
// the item already selected keeps its page and just redraws.
void MainContentView::select(SidebarItem item, Window& window, Cx& cx) {
  if (sidebar_item::needs_history(item) && !history_enabled(cx.app())) return;
  if (item != selected_) replace_page(item, window, cx);
  cx.notify();
}

// Numbers count from 1 over the entries now on show: 3 picks items[2]. Zero is turned away first
// because number - 1 would wrap round for an unsigned value, and a number past the end of the list
// does nothing.
void MainContentView::select_shortcut(unsigned number, Window& window, Cx& cx) {
  if (number == 0) return;
  const auto items = sidebar_item::entries(history_enabled(cx.app()));
  if (number > items.size()) return;
  select(items[number - 1], window, cx);
}

void MainContentView::open_transcription(const std::string& id, App& app) {
  // The check matters because select may have refused the transcriptions page, with history off;
  // the request is then dropped.
  if (current_page_.kind() == PageKind::Transcriptions) current_page_.show_transcription(id, app);
}

// Handles a request from outside the view. A transcription id wins over the page number and leads
// to the transcriptions page. Without an id, the number is cast to a SidebarItem, but a value
// above Stats names no item and is ignored.
void MainContentView::navigate(const tavrin_core::events::MainWindowTarget& destination, Window& window,
                               Cx& cx) {
  if (!destination.transcription_id) {
    if (destination.page <= static_cast<std::uint8_t>(SidebarItem::Stats))
      select(static_cast<SidebarItem>(destination.page), window, cx);
    return;
  }
  select(SidebarItem::Transcriptions, window, cx);
  open_transcription(*destination.transcription_id, cx.app());
}

// The message stays for two seconds. The timer's callback clears whatever message is set when it
// runs, not a particular one, and the timer must be kept in toast_timer_ for as long as the toast
// is to be timed.
void MainContentView::show_toast(std::string message, Cx& cx) {
  const auto weak = cx.weak_entity();
  toast_timer_ = cx.app().schedule(2s, [weak, &app = cx.app()] {
    weak.update(app, [](MainContentView& v, Cx& cx) {
      v.toast_message_.reset();
      cx.notify();
    });
  });
  toast_message_ = std::move(message);
  cx.notify();
}

// Opens the modal for one transcription and moves the focus into it. It may be called while an
// earlier modal is still closing: the new one takes its place and reprocess_closing_ goes back to
// false.
void MainContentView::show_reprocess(std::string transcription_id, Window& window, Cx& cx) {
  App& app = cx.app();
  const auto weak = cx.weak_entity();
  auto modal = ReprocessModal::create(app_state_, std::move(transcription_id), window, app);
  // Drops the subscriptions to an earlier modal, so that its late events cannot close or speak for
  // the new one.
  reprocess_listeners_.clear();
  reprocess_listeners_.push_back(app.subscribe<PageEvent>(modal, [weak](App& app, const PageEvent& event) {
    weak.update(app, [&](MainContentView& v, Cx& cx) {
      // The modal emits the same event type as a page, but just its toasts are passed on; other
      // kinds are ignored here.
      if (const auto* toast = std::get_if<page_event::Toast>(&event)) v.show_toast(toast->message, cx);
    });
  }));
  reprocess_listeners_.push_back(app.subscribe<fw::DismissEvent>(
      modal, [weak, handle = fw::WindowHandle(window)](App& app, const fw::DismissEvent&) {
        handle.update([&](Window& w) {
          weak.update(app, [&](MainContentView& v, Cx& cx) { v.dismiss_reprocess(w, cx); });
        });
      }));
  reprocess_modal_ = std::move(modal);
  // Also disarms an earlier modal's closing callback, which tests this flag before it clears the
  // modal.
  reprocess_closing_ = false;
  // The handle is made on first use and then shared by later modals.
  if (!modal_focus_) modal_focus_ = app.focus_handle();
  modal_focus_.focus(window);
  cx.notify();
}

// Starts the closing but keeps the modal, since render_reprocess still has to draw it on the way
// out; the overlay's callback there does the final clearing. A second call while it closes does
// nothing.
void MainContentView::dismiss_reprocess(Window& window, Cx& cx) {
  if (!reprocess_modal_ || reprocess_closing_) return;
  reprocess_closing_ = true;
  // The focus goes back at once and not after the closing, so typing reaches the page while the
  // modal fades. render follows the same rule when it restores a lost focus.
  focus_handle_.focus(window);
  cx.notify();
}

// Needs reprocess_modal_ to be set; render checks that before the call.
AnyElement MainContentView::render_reprocess(Window& window, Cx& cx) {
  App& app = cx.app();
  const auto weak = cx.weak_entity();
  const auto modal = *reprocess_modal_;
  // Escape or a click on the backdrop closes it the way its own Close does.
  auto overlay = ui::modal_overlay::ModalOverlay(modal_focus_, fw::view(modal), [modal](Window&, App& app) {
    modal.update(app, [](ReprocessModal& m, fw::Context<ReprocessModal>& mcx) { m.close(mcx); });
  });
  if (reprocess_closing_)
    std::move(overlay).closing([weak](Window&, App& app) {
      weak.update(app, [](MainContentView& v, Cx& cx) {
        // If another modal was opened during the closing, show_reprocess has reset the flag, and
        // clearing here would take the new modal away. The return leaves it alone.
        if (!v.reprocess_closing_) return;
        v.reprocess_closing_ = false;
        v.reprocess_modal_.reset();
        v.reprocess_listeners_.clear();
        cx.notify();
      });
    });
  return std::move(overlay).render(window, app);
}

// Sorts page events at compile time. The last branch takes every alternative not named above it
// and reads its message, so a new event type without a message fails to compile, and one with a
// message is shown as a toast unless it gets a branch of its own.
void MainContentView::handle_page_event(const PageEvent& event, Window& window, Cx& cx) {
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, page_event::Navigate>) {
          select(e.item, window, cx);
        } else if constexpr (std::is_same_v<E, page_event::OpenPrompt>) {
          select(SidebarItem::Prompts, window, cx);
          if (current_page_.kind() == PageKind::Prompts) current_page_.open_prompt(e.id, cx.app());
        } else if constexpr (std::is_same_v<E, page_event::OpenTranscription>) {
          select(SidebarItem::Transcriptions, window, cx);
          open_transcription(e.id, cx.app());
        } else if constexpr (std::is_same_v<E, page_event::Reprocess>) {
          show_reprocess(e.id, window, cx);
        } else {
          show_toast(e.message, cx);
        }
      },
      event);
}

// Writes the settled width, not a drag's preview, so a caller that ends a drag must copy the
// preview into sidebar_width_ first.
void MainContentView::store_layout(App& app) const {
  app_state_.read(app).settings_commands->set_main_sidebar_layout(sidebar_width_, sidebar_collapsed_);
}

void MainContentView::toggle_sidebar(Cx& cx) {
  // A drag in progress is abandoned without storing its preview; otherwise the next mouse move
  // would go on resizing a sidebar that has just been toggled.
  sidebar_drag_.reset();
  drag_preview_width_.reset();
  sidebar_collapsed_ = !sidebar_collapsed_;
  store_layout(cx.app());
  cx.notify();
}

void MainContentView::drag_sidebar_edge(const fw::MouseMoveEvent& event, Cx& cx) {
  if (!sidebar_drag_) return;
  // The release may have happened where this view could not see it, such as outside the window. A
  // move without the left button therefore ends the drag, as on_mouse_up would.
  if (event.pressed_button != fw::MouseButton::Left) return finish_sidebar_drag(cx);
  // The width at the press plus the distance moved since. Pressed at x 238 with a width of 240, a
  // pointer at 300 gives 300 - 238 + 240 = 302. Counting from the press keeps the edge from
  // jumping to the pointer.
  const float candidate = event.position.x - sidebar_drag_->start_x + sidebar_drag_->start_width;
  // The raw candidate is tested, before clamping, because a clamped width could not show how far
  // past the minimum the pointer went.
  if (candidate < kCollapseBelow) {
    // Collapsing by drag stores the width from before the drag, so the sidebar reopens at its
    // former size and not at the narrow one it was dragged through. The drag ends here, and
    // further moves are ignored until a new press.
    sidebar_width_ = sidebar_drag_->start_width;
    drag_preview_width_.reset();
    sidebar_drag_.reset();
    sidebar_collapsed_ = true;
    store_layout(cx.app());
  } else {
    drag_preview_width_ = clamp_sidebar_width(candidate);
  }
  cx.notify();
}

void MainContentView::finish_sidebar_drag(Cx& cx) {
  if (!sidebar_drag_) return;
  sidebar_drag_.reset();
  // A press and release without a move leaves no preview, and then nothing is stored.
  if (drag_preview_width_) {
    sidebar_width_ = *std::exchange(drag_preview_width_, std::nullopt);
    store_layout(cx.app());
  }
  cx.notify();
}

// Shows the shortcut numbers once Ctrl has been held for half a second, so that a quick ctrl-f
// does not flash them. Repeated calls with held true do not restart the wait. The running flag
// stays set after the timer fires and is cleared on release or when the window goes inactive.
void MainContentView::set_command_held(bool held, Cx& cx) {
  if (held) {
    if (command_timer_running_ || shortcut_hints_visible_) return;
    command_timer_running_ = true;
    const auto weak = cx.weak_entity();
    command_timer_ = cx.app().schedule(500ms, [weak, &app = cx.app()] {
      weak.update(app, [](MainContentView& v, Cx& cx) {
        v.shortcut_hints_visible_ = true;
        cx.notify();
      });
    });
    return;
  }
  command_timer_.cancel();
  command_timer_running_ = false;
  // Redraws only if hints were on show; an ordinary short press of Ctrl costs no render here.
  if (std::exchange(shortcut_hints_visible_, false)) cx.notify();
}

void MainContentView::modifiers_changed(fw::Modifiers m, Cx& cx) {
  // Ctrl must be the sole modifier. Adding Shift after 200 ms counts as a release and cancels the
  // wait; letting Shift go with Ctrl still down starts a fresh 500 ms.
  set_command_held(m == fw::Modifiers{.control = true}, cx);
}

AnyElement MainContentView::render_sidebar(float width, Cx& cx) {
  App& app = cx.app();
  const auto& t = theme::ActiveTheme::theme(app);
  const auto weak = cx.weak_entity();
  const auto& s = app_state_.read(app);

  auto list = fw::div().flex_col().gap(px(2)).p_x(px(10));
  // Counts across sections, not within each. With sections of four and six items the second starts
  // at 5, and its last item, the tenth, gets no number. The order must agree with
  // sidebar_item::entries, which select_shortcut indexes, or a key would open a different row from
  // the one that shows its number.
  unsigned position = 0;
  for (const auto& section : SidebarSection::all(s.settings.isTranscriptionsEnabled)) {
    list.add_child(sidebar::section_header(section.title, app));
    for (SidebarItem item : section.items) {
      ++position;
      sidebar::SidebarRow row;
      if (position <= 9) row.shortcut = position;
      row.selected = item == selected_;
      row.show_shortcut = shortcut_hints_visible_;
      row.item = item;
      row.on_click = [weak, item](const fw::ClickEvent&, Window& w, App& app) {
        in_view(weak, w, app, [&](MainContentView& v, Window& w, Cx& cx) { v.select(item, w, cx); });
      };
      list.add_child(std::move(row).into_element());
    }
  }

  auto footer = fw::div().flex_col().gap(px(2)).p_x(px(10)).pb(px(12));
  if (auto presentation =
          update_row::UpdatePresentation::from(s.snapshot.update, s.snapshot.update_blocker())) {
    update_row::UpdateRow row{std::move(*presentation),
                              [state = app_state_](const fw::ClickEvent&, Window&, App& app) {
                                features::menu_bar::update::install_prepared(state, app);
                              }};
    footer.add_child(std::move(row).into_element());
  }
  footer.add_child(sidebar::SettingsRow{[state = app_state_](const fw::ClickEvent&, Window&, App& app) {
                     // The click just raises a flag in the shared state and notifies its
                     // observers; the dialog itself is not built in this view.
                     state.update(app, [](state::AppState& s, Context<state::AppState>& cx) {
                       s.settings_open = true;
                       cx.notify();
                     });
                   }}.into_element());

  auto toggle = sidebar::SidebarToggleButton{
      [weak](const fw::ClickEvent&, Window& w, App& app) {
        in_view(weak, w, app, [](MainContentView& v, Window&, Cx& cx) { v.toggle_sidebar(cx); });
      },
      true};
  return fw::div()
      .id("sidebar")
      .role(fw::Role::Group)
      .label("Sidebar")
      .relative_pos()
      .flex_col()
      .w(px(width))
      .h_full()
      .flex_shrink_0()
      .bg(t.is_dark ? fw::rgb(0x0E0F0B) : fw::rgb(0xEBE8DF))
      .child(fw::div().h(px(40)).flex_shrink_0())
      .child(fw::div()
                 .flex_row()
                 .items_center()
                 .justify_between()
                 .gap(px(8))
                 .pt(px(6))
                 .pr(px(12))
                 .pb(px(8))
                 .pl(px(20))
                 .flex_shrink_0()
                 .child(ui::mark::TavrinMark{})
                 .child(std::move(toggle).into_element()))
      .child(fw::div().id("sidebar-scroll").flex_1().min_h(px(0)).overflow_y_scroll().child(std::move(list)))
      .child(std::move(footer))
      .child(fw::div().absolute().top(px(0)).right(px(0)).bottom(px(0)).w(px(1)).bg(
          t.overlay_tint(t.is_dark ? 0.07f : 0.08f)));
}

// An eight-pixel strip centred on the sidebar's edge: for a width of 240 it covers 236 to 244. It
// just starts the drag. Moves and the release are handled on the root element, because the pointer
// soon leaves so narrow a strip.
AnyElement MainContentView::render_sidebar_resize_handle(float width, Cx& cx) {
  const auto weak = cx.weak_entity();
  return fw::div()
      .id("sidebar-resize-handle")
      .absolute()
      .top(px(0))
      .bottom(px(0))
      .left(px(width - 4))
      .w(px(8))
      .cursor(fw::CursorStyle::ResizeLeftRight)
      .on_mouse_down(fw::MouseButton::Left, [weak](const fw::MouseDownEvent& e, Window& w, App& app) {
        // Keeps the press from also acting on the elements around the strip.
        w.stop_propagation();
        in_view(weak, w, app, [&](MainContentView& v, Window&, Cx& cx) {
          // The drag starts from the width as drawn, so a stored width outside the limits causes
          // no jump on the first move.
          v.sidebar_drag_ = Drag{v.effective_sidebar_width(), e.position.x};
          cx.notify();
        });
      });
}

AnyElement MainContentView::render_collapsed_sidebar_toggle(Cx& cx) {
  const auto weak = cx.weak_entity();
  return fw::div().absolute().left(px(12)).top(px(7)).child(sidebar::SidebarToggleButton{
      [weak](const fw::ClickEvent&, Window& w, App& app) {
        in_view(weak, w, app, [](MainContentView& v, Window&, Cx& cx) { v.toggle_sidebar(cx); });
      },
      false}
                                                                .into_element());
}

AnyElement MainContentView::render_right_panel(float progress, Window& window, App& app) {
  const auto& t = theme::ActiveTheme::theme(app);
  // Without server-side decorations the panel leaves 40 pixels free at the top, the same height as
  // the empty strip above the sidebar's mark.
  const bool server_side = window.facts().decorations == fw::DecorationMode::Server;
  return fw::div()
      .id("right-panel")
      .relative_pos()
      .h_full()
      .flex_shrink_0()
      .w(px(progress * (kRightPanelWidth + 1)))
      .child(fw::div()
                 .absolute()
                 .top(px(0))
                 .bottom(px(0))
                 .left(px(0))
                 .w(px(kRightPanelWidth + 1))
                 .flex_row()
                 .child(fw::div().w(px(1)).h_full().bg(t.overlay_tint(0.10f)))
                 .child(fw::div()
                            .w(px(kRightPanelWidth))
                            .h_full()
                            .pt(px(server_side ? 0 : 40))
                            .bg(t.colors.surface)
                            .shadow({fw::BoxShadow{fw::black().opacity(0.06f), {-2, 0}, 6, 0}})
                            .child(kept_right_panel_->render(window, app))));
}

AnyElement MainContentView::render(Window& window, Cx& cx) {
  App& app = cx.app();
  // Focus let go inside the re-processing modal goes back to the modal.
  if (focus_keeper_.focus_lost(window))
    (reprocess_modal_ && !reprocess_closing_ ? modal_focus_ : focus_handle_).focus(window);

  const float sidebar_progress = ui::Transition::keyed("sidebar-shown", window, app, !sidebar_collapsed_)
                                     .spring(!sidebar_collapsed_, window, app, 0.32);
  auto panel = current_page_.right_panel(app);
  // The page stops offering a panel the moment it closes. The last one is kept so that there is
  // something to draw while the width runs down to zero, and it is released below once the
  // animation has arrived.
  if (panel) kept_right_panel_ = panel;
  const float panel_progress = ui::Transition::keyed("right-panel-shown", window, app, false)
                                   .spring(panel.has_value(), window, app, 0.3);
  if (!panel && panel_progress <= 0) kept_right_panel_.reset();

  const auto weak = cx.weak_entity();
  const float width = effective_sidebar_width();
  auto root =
      fw::div()
          .id("main-content")
          .key_context("MainContent")
          .track_focus(focus_handle_)
          .size_full()
          .relative_pos()
          .flex_row()
          .on_action<FocusSearch>([weak](const FocusSearch&, Window& w, App& app) {
            in_view(weak, w, app,
                    [&](MainContentView& v, Window& w, Cx&) { v.current_page_.focus_search(w, app); });
          })
          .on_action<ToggleSidebar>([weak](const ToggleSidebar&, Window& w, App& app) {
            in_view(weak, w, app, [](MainContentView& v, Window&, Cx& cx) { v.toggle_sidebar(cx); });
          })
          .on_action<SelectSidebarShortcut>([weak](const SelectSidebarShortcut& a, Window& w, App& app) {
            in_view(weak, w, app,
                    [&](MainContentView& v, Window& w, Cx& cx) { v.select_shortcut(a.number, w, cx); });
          })
          .on_mouse_move([weak](const fw::MouseMoveEvent& e, Window& w, App& app) {
            in_view(weak, w, app, [&](MainContentView& v, Window&, Cx& cx) { v.drag_sidebar_edge(e, cx); });
          })
          .on_mouse_up(fw::MouseButton::Left, [weak](const fw::MouseUpEvent&, Window& w, App& app) {
            in_view(weak, w, app, [](MainContentView& v, Window&, Cx& cx) { v.finish_sidebar_drag(cx); });
          });
  window.on_modifiers_changed([weak](const fw::ModifiersChangedEvent& e, Window& w, App& app) {
    in_view(weak, w, app, [&](MainContentView& v, Window&, Cx& cx) { v.modifiers_changed(e.modifiers, cx); });
  });

  // The wrapper's width shrinks while the sidebar inside keeps its full width, pinned to the
  // right, so it slides out to the left instead of being squeezed. At a width of 240 and progress
  // 0.25 the wrapper is 60 pixels wide. At zero the sidebar is not built at all.
  if (sidebar_progress > 0)
    std::move(root).child(fw::div()
                              .relative_pos()
                              .w(px(width * sidebar_progress))
                              .h_full()
                              .flex_shrink_0()
                              .child(fw::div().absolute().top(px(0)).right(px(0)).bottom(px(0)).child(
                                  render_sidebar(width, cx))));

  const PageKind kind = current_page_.kind();
  // These two pages run up to the top edge. The others gain up to 14 pixels of space as the
  // sidebar goes: at progress 0.25 it is 0.75 * 14 = 10.5.
  const bool flush_top = kind == PageKind::Home || kind == PageKind::Stats;
  auto column =
      fw::div()
          .id("main-column")
          .relative_pos()
          .flex_1()
          .h_full()
          .min_w(px(0))
          .child(ui::grain::backdrop(app))
          .child(fw::div()
                     .id("page-box")
                     .relative_pos()
                     .size_full()
                     .pt(px(flush_top ? 0 : (1 - sidebar_progress) * 14))
                     .child(current_page_.render())
                     // A page that comes is announced, as a screen reader speaks a
                     // notification that appears; it draws nothing.
                     .child(fw::div()
                                .id(fw::ElementId("page-announcement", static_cast<std::size_t>(kind)))
                                .absolute()
                                .top(px(0))
                                .left(px(0))
                                .size(px(1))
                                .role(fw::Role::Notification)
                                .label(std::string(title(kind)) + " page")));
  // Follows the flag and not the animation, so the button to reopen is there as soon as collapsing
  // begins.
  if (sidebar_collapsed_) std::move(column).child(render_collapsed_sidebar_toggle(cx));
  std::move(root).child(std::move(column));

  if (kept_right_panel_) std::move(root).child(render_right_panel(panel_progress, window, app));
  // The strip is placed from the full width, which matches the drawn edge only when the sidebar is
  // completely open; during the slide it would lie away from the edge.
  if (sidebar_progress >= 1) std::move(root).child(render_sidebar_resize_handle(width, cx));
  if (reprocess_modal_) std::move(root).child(render_reprocess(window, cx));
  if (toast_message_)
    std::move(root).child(
        fw::div()
            .id("toast-strip")
            .absolute()
            .top(px(0))
            .left(px(0))
            .right(px(0))
            .flex_row()
            .justify_center()
            .child(ui::toast::Toast{*toast_message_, ui::icon::IconName::Check,
                                    window.viewport_size().width - 2 * ui::toast::kWindowMargin}
                       .render(window, app)));
  // Present for the whole drag, since the pointer can leave the narrow strip that sets the resize
  // cursor.
  if (sidebar_drag_) std::move(root).child(sidebar::resize_cursor());
  return root;
}

}  // namespace tavrin::features::main_window
