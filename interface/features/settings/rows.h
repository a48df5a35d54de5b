#pragma once
// The row kit every settings page is built from: titled cards of rows, the
// dropdown field, the labelled check box, switch rows, and the one way a
// page changes a setting (save_settings). Nothing here keeps a setting: the
// components are rebuilt each frame from what the page passes in.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/settings/settings.h"
#include "interface/framework/element.h"
#include "interface/ui/menu_list.h"

namespace tavrin_core::app {
class SettingsCommands;
}
namespace tavrin::state {
class AppState;
}

namespace tavrin::features::settings {

// Lengths are given in pixels at the 16-px rem and follow the window's rem.
inline framework::Length lpx(float pixels) { return framework::rems(pixels / 16); }

using ClickCallback = std::shared_ptr<std::function<void(framework::Window&, framework::App&)>>;
inline ClickCallback callback(std::function<void(framework::Window&, framework::App&)> fn) {
  return std::make_shared<std::function<void(framework::Window&, framework::App&)>>(std::move(fn));
}

// The column a page lays its groups out in: full width up to 700, 17 above,
// `gap` between groups.
framework::Div page_column(float gap = 24);

// A titled card of rows.
class SettingsGroup {
 public:
  SettingsGroup(framework::ElementId id, std::string title) : id_(std::move(id)), title_(std::move(title)) {}
  [[nodiscard]] SettingsGroup child(framework::AnyElement e) && {
    children_.push_back(std::move(e));
    return std::move(*this);
  }
  void add(framework::AnyElement e) { children_.push_back(std::move(e)); }
  // Rows with a hairline between each two.
  [[nodiscard]] SettingsGroup rows(std::vector<framework::AnyElement> rows) &&;

  framework::AnyElement into_element() &&;
  operator framework::AnyElement() && { return std::move(*this).into_element(); }

 private:
  std::vector<framework::AnyElement> children_;
  framework::ElementId id_;
  std::string title_;
};

// A row: title, optional description and a trailing control.
class SettingsRow {
 public:
  SettingsRow(framework::ElementId id, std::string title) : id_(std::move(id)), title_(std::move(title)) {}
  [[nodiscard]] SettingsRow description(std::string text) && {
    description_ = std::move(text);
    return std::move(*this);
  }
  [[nodiscard]] SettingsRow on_label_click(ClickCallback f) && {
    on_label_click_ = std::move(f);
    return std::move(*this);
  }
  [[nodiscard]] SettingsRow control(framework::AnyElement e) && {
    control_ = std::move(e);
    return std::move(*this);
  }

  framework::AnyElement into_element() &&;
  operator framework::AnyElement() && { return std::move(*this).into_element(); }

 private:
  framework::ElementId id_;
  std::string title_;
  std::optional<std::string> description_;
  ClickCallback on_label_click_;
  std::optional<framework::AnyElement> control_;
};

// The dropdown field: a 220-wide button showing the current choice.
class SettingsField {
 public:
  // `anchor` receives the field's window bounds at every layout.
  SettingsField(framework::ElementId id, std::string label, std::shared_ptr<framework::Bounds> anchor,
                ClickCallback on_click)
      : id_(std::move(id)),
        label_(std::move(label)),
        anchor_(std::move(anchor)),
        on_click_(std::move(on_click)) {}
  // A field whose click opens a menu of `entries` below it, left edges aligned.
  static SettingsField menu(framework::ElementId id, std::string label,
                            std::vector<ui::menu::MenuEntry> entries, framework::Window& window);

  framework::AnyElement into_element() &&;
  operator framework::AnyElement() && { return std::move(*this).into_element(); }

 private:
  framework::ElementId id_;
  std::string label_;
  std::shared_ptr<framework::Bounds> anchor_;
  ClickCallback on_click_;
};

// A check box with its label; its owner keeps `checked`.
struct SettingsCheckbox {
  framework::ElementId id;
  std::string label;
  bool checked = false;
  ClickCallback on_click;

  framework::AnyElement into_element() &&;
  operator framework::AnyElement() && { return std::move(*this).into_element(); }
};

// A row with a switch bound to one on/off setting: the switch and a click on
// the title both call `on_change` with the value asked for. Ids: "{title}
// label" and "{title} switch".
SettingsRow switch_row(const std::string& title, const std::string& description, bool on,
                       std::function<void(bool, framework::Window&, framework::App&)> on_change);

// Sends the patch to the core; a failure is logged and not shown. The page
// learns the stored value from the core's SettingsChanged only.
void save_settings(tavrin_core::app::SettingsCommands& settings, tavrin_core::settings::SettingsPatch patch);

// The toolkit's hairline, as an element of a group or section.
framework::AnyElement divider();

// The secondary text of rows and pages (11.5 px, line height 15.5, muted).
framework::Div secondary_text(std::string text, framework::App& app);

// Observes `app_state` for `page`: every change renders the page again.
template <class Page>
framework::Subscription render_on_change(const framework::Entity<state::AppState>& app_state,
                                         framework::Context<Page>& cx) {
  return cx.app().observe(app_state, [weak = cx.weak_entity()](framework::App& a) {
    weak.update(a, [](Page&, framework::Context<Page>& cx) { cx.notify(); });
  });
}

}  // namespace tavrin::features::settings
