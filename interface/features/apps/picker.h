#pragma once
// The Add App dialog: the installed applications that are not configured
// yet, searched by name, identifier or path; a click selects one, "Add App"
// or Enter reports it with ApplicationChosen.

#include <optional>
#include <string>
#include <vector>

#include "core/models.h"
#include "interface/app/state.h"
#include "interface/framework/app.h"
#include "interface/framework/element.h"
#include "interface/ui/button.h"
#include "interface/ui/text_input.h"

namespace tavrin::features::apps {

struct ApplicationChosen {
  tavrin_core::models::InstalledApplication application;
};

struct InstalledApplicationRow {
  tavrin_core::models::InstalledApplication application;
  framework::ElementId id;
  framework::Entity<state::AppState> state;  // for the row's icon
  ui::ClickHandler on_click;
  bool selected = false;

  framework::AnyElement into_element() &&;
  operator framework::AnyElement() && { return std::move(*this).into_element(); }
};

class InstalledApplicationsPicker {
 public:
  using InstalledApplication = tavrin_core::models::InstalledApplication;

  static framework::Entity<InstalledApplicationsPicker> create(
      const framework::Entity<state::AppState>& state, framework::Window& window, framework::App& app);
  explicit InstalledApplicationsPicker(framework::App& app) : focus_handle(app.focus_handle()) {}

  std::optional<InstalledApplication> selected_application() const;
  std::vector<InstalledApplication> filtered_applications(framework::App& app) const;
  void add_selected_application(framework::Context<InstalledApplicationsPicker>& cx);
  void ensure_selection_is_visible(framework::App& app);
  void capture_key_down(const framework::KeyDownEvent& e, framework::Window& window,
                        framework::Context<InstalledApplicationsPicker>& cx);
  std::vector<framework::AnyElement> render_rows(std::size_t start, std::size_t end, framework::App& app);
  framework::AnyElement render_content(framework::Window& window,
                                       framework::Context<InstalledApplicationsPicker>& cx);
  framework::AnyElement render(framework::Window& window,
                               framework::Context<InstalledApplicationsPicker>& cx);

  std::vector<InstalledApplication> applications;
  std::vector<framework::Subscription> listeners;
  std::optional<std::string> selected_id;
  framework::FocusHandle focus_handle;
  framework::Entity<state::AppState> state;
  framework::Entity<ui::text_input::TextInput> search_input;
  bool is_loading = true;
  // Set by the page as it opens the picker: its first frame takes the focus,
  // after the modal overlay around it has taken it for itself.
  bool focus_when_shown = false;
  framework::WindowId window_id = 0;
  framework::WeakEntity<InstalledApplicationsPicker> self;
};

}  // namespace tavrin::features::apps
