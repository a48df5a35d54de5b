/*
 * Declares the view that holds one page at a time together with the state drawn around it. Sidebar
 * choices, navigation targets, page events and drags of the sidebar edge each come in through a
 * public method that takes the view's own context, and render takes the same context to build the
 * elements. MainWindow creates the view, forwards navigation to it and borrows its focus handle
 * when the settings dialog closes. Several optional fields double as state: whether a drag is
 * running, for one, is just whether sidebar_drag_ holds a value.
 */
#pragma once
// The main window's frame once onboarding is over: the collapsible,
// resizable sidebar, the current page with its sliding side panel, the
// in-window toast and the "MainContent" shortcuts.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/events.h"
#include "interface/app/state.h"
#include "interface/features/kit/side_panel.h"
#include "interface/features/main_window/focus_keeper.h"
#include "interface/features/main_window/page.h"
#include "interface/framework/app.h"
#include "interface/framework/keymap.h"

namespace tavrin::features::transcriptions::reprocess_modal {
// A forward declaration is enough because this header only names the class as the argument of
// Entity. Code that calls into the modal needs its full header.
class ReprocessModal;
}

namespace tavrin::features::main_window {

TAVRIN_ACTION(ToggleSidebar, "main_window::ToggleSidebar");
TAVRIN_ACTION(FocusSearch, "main_window::FocusSearch");

// Selects the n-th sidebar entry; bound to ctrl-1 ... ctrl-9 in code only.
struct SelectSidebarShortcut final : framework::Action {
  static constexpr std::string_view kName = "main_window::SelectSidebarShortcut";
  static constexpr std::string_view kDescription = "Selects the page listed at a command-number shortcut.";
  // Zero is what a default-constructed action carries; it lies outside the 1 to 9 of the bound
  // keys.
  unsigned number = 0;

  // Being explicit, it keeps a bare number from turning into an action unnoticed.
  explicit SelectSidebarShortcut(unsigned n = 0) : number(n) {}
  std::string_view name() const override { return kName; }
  // The number must go into the copy: a clone made without it would carry 0 and lose its sidebar
  // entry.
  std::unique_ptr<framework::Action> boxed_clone() const override {
    return std::make_unique<SelectSidebarShortcut>(number);
  }
  // The action carries its number only when bound in code.
  static std::expected<SelectSidebarShortcut, std::string> from_json(std::string_view json);
};

// "ctrl-shift-s", "ctrl-f" and "ctrl-1" ... "ctrl-9" in "MainContent".
void bind_keys(framework::App& app);

// The effective widths of the sidebar: a stored width clamped to 196..340,
// 224 when it is not finite.
inline constexpr float kSidebarMin = 196, kSidebarMax = 340, kSidebarDefault = 224;
// Dragging the edge below this width collapses the sidebar.
inline constexpr float kCollapseBelow = 140;
// The collapse limit of 140 lies 56 below the minimum of 196, so a dragged width of 150 is under
// the minimum without reaching the collapse range.
float clamp_sidebar_width(float width);

class MainContentView {
 public:
  static framework::Entity<MainContentView> create(const framework::Entity<state::AppState>& state,
                                                   framework::Window& window, framework::App& app);

  void select(SidebarItem item, framework::Window& window, framework::Context<MainContentView>& cx);
  // MainWindow::navigate calls this after it has dealt with the target's open_settings flag, and
  // does not call it while the onboarding is shown.
  void navigate(const tavrin_core::events::MainWindowTarget& destination, framework::Window& window,
                framework::Context<MainContentView>& cx);
  void show_toast(std::string message, framework::Context<MainContentView>& cx);
  void show_reprocess(std::string transcription_id, framework::Window& window,
                      framework::Context<MainContentView>& cx);
  // A page's EventSink receives an App, not this view's context, so the sink that forwards events
  // here has to enter the view's context first.
  void handle_page_event(const PageEvent& event, framework::Window& window,
                         framework::Context<MainContentView>& cx);
  void toggle_sidebar(framework::Context<MainContentView>& cx);
  void drag_sidebar_edge(const framework::MouseMoveEvent& event, framework::Context<MainContentView>& cx);
  void finish_sidebar_drag(framework::Context<MainContentView>& cx);
  void set_command_held(bool held, framework::Context<MainContentView>& cx);

  framework::AnyElement render(framework::Window& window, framework::Context<MainContentView>& cx);

  // What the frame shows; read by the main window and tests.
  const Page& current_page() const { return current_page_; }
  SidebarItem selected() const { return selected_; }
  // MainWindow::sync_settings moves the focus here as soon as the settings dialog starts to close.
  const framework::FocusHandle& focus_handle() const { return focus_handle_; }
  float effective_sidebar_width() const;
  float sidebar_width() const { return sidebar_width_; }
  bool sidebar_collapsed() const { return sidebar_collapsed_; }
  bool dragging() const { return sidebar_drag_.has_value(); }
  bool shortcut_hints_visible() const { return shortcut_hints_visible_; }
  const std::optional<std::string>& toast() const { return toast_message_; }
  // The "Run with different prompt" modal while it is shown (also while it closes).
  using ReprocessModal = transcriptions::reprocess_modal::ReprocessModal;
  // A filled optional alone does not mean the modal is open for use; check reprocess_closing() as
  // well.
  const std::optional<framework::Entity<ReprocessModal>>& reprocess_modal() const { return reprocess_modal_; }
  bool reprocess_closing() const { return reprocess_closing_; }
  const framework::FocusHandle& modal_focus() const { return modal_focus_; }

  // Stores the state handle and nothing more. The page is still default-constructed and has no
  // model, so calls such as Page::render would dereference null; obtain views through create.
  explicit MainContentView(framework::Entity<state::AppState> state) : app_state_(std::move(state)) {}

 private:
  struct Drag {
    float start_width;
    float start_x;
  };
  bool history_enabled(framework::App& app) const;
  void select_shortcut(unsigned number, framework::Window& window, framework::Context<MainContentView>& cx);
  void open_transcription(const std::string& id, framework::App& app);
  void modifiers_changed(framework::Modifiers modifiers, framework::Context<MainContentView>& cx);
  void store_layout(framework::App& app) const;
  void replace_page(SidebarItem item, framework::Window& window, framework::Context<MainContentView>& cx);
  framework::AnyElement render_sidebar(float width, framework::Context<MainContentView>& cx);
  framework::AnyElement render_sidebar_resize_handle(float width, framework::Context<MainContentView>& cx);
  framework::AnyElement render_collapsed_sidebar_toggle(framework::Context<MainContentView>& cx);
  framework::AnyElement render_right_panel(float progress, framework::Window& window, framework::App& app);
  void dismiss_reprocess(framework::Window& window, framework::Context<MainContentView>& cx);
  framework::AnyElement render_reprocess(framework::Window& window, framework::Context<MainContentView>& cx);

  // Assigning a new Page lets go of this view's share of the old model, which owns both the page's
  // view handle and the subscription to its events.
  Page current_page_;
  std::vector<framework::Subscription> listeners_;
  std::optional<float> drag_preview_width_;
  framework::FocusHandle focus_handle_;
  FocusKeeper focus_keeper_;
  framework::Timer command_timer_;
  bool command_timer_running_ = false;
  std::optional<std::string> toast_message_;
  framework::Timer toast_timer_;
  framework::Entity<state::AppState> app_state_;
  std::optional<kit::SidePanel> kept_right_panel_;
  std::optional<framework::Entity<ReprocessModal>> reprocess_modal_;
  // Kept apart from listeners_, so the modal's subscriptions can be dropped without touching those
  // of the view.
  std::vector<framework::Subscription> reprocess_listeners_;
  framework::FocusHandle modal_focus_;
  bool reprocess_closing_ = false;
  std::optional<Drag> sidebar_drag_;
  float sidebar_width_ = kSidebarDefault;
  bool sidebar_collapsed_ = false;
  bool shortcut_hints_visible_ = false;
  // A sidebar item, not a page kind. The two enums are ordered differently, so convert with
  // page::kind_for before comparing it with current_page_.kind().
  SidebarItem selected_ = SidebarItem::Home;
};

}  // namespace tavrin::features::main_window
