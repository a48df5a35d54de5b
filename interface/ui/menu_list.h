#pragma once

// Pop-up menus: entries, the anchor they open at, highlight and keys, and
// the one open menu of the application.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "interface/framework/app.h"
#include "interface/framework/element.h"
#include "interface/framework/keymap.h"
#include "interface/framework/window.h"
#include "interface/ui/icon.h"

namespace tavrin::ui::menu {

using Handler = std::function<void(framework::Window&, framework::App&)>;

enum class EntryKind : std::uint8_t { Normal, Destructive, Separator };

struct MenuEntry {
  std::shared_ptr<Handler> handler{};
  std::string label{};
  std::optional<icon::IconName> icon{};
  bool checked = false;
  bool enabled = true;
  EntryKind kind = EntryKind::Normal;

  static MenuEntry item(std::string_view label, Handler handler) {
    return {std::make_shared<Handler>(std::move(handler)), std::string(label)};
  }
  static MenuEntry separator() { return {nullptr, {}, std::nullopt, false, false, EntryKind::Separator}; }
  bool is_separator() const { return kind == EntryKind::Separator; }
  bool destructive() const { return kind == EntryKind::Destructive; }
  bool selectable() const { return !is_separator() && enabled; }
};

// The indices of the entries the highlight may land on, in order.
std::vector<std::size_t> selectable_entries(const std::vector<MenuEntry>& entries);

enum class Side : std::uint8_t { Above = 0, Below = 1, Left = 2, Right = 3 };
struct AnchorElement {
  std::shared_ptr<framework::Bounds> bounds;  // refreshed by the element each frame
  Side side = Side::Below;
};
using MenuAnchor = std::variant<framework::Point, AnchorElement>;

// Where a menu of `size` goes for `anchor` in a window of `window_size`:
// next to the anchor, then moved to stay 8 px inside the window.
framework::Point menu_origin(const MenuAnchor& anchor, framework::Size size, framework::Size window_size);

}  // namespace tavrin::ui::menu

namespace tavrin::ui::menu_list {

using menu::MenuAnchor;
using menu::MenuEntry;

TAVRIN_ACTION(HighlightPrevious, "menu::HighlightPrevious");
TAVRIN_ACTION(HighlightNext, "menu::HighlightNext");
TAVRIN_ACTION(HighlightFirst, "menu::HighlightFirst");
TAVRIN_ACTION(HighlightLast, "menu::HighlightLast");
TAVRIN_ACTION(ChooseHighlighted, "menu::ChooseHighlighted");
TAVRIN_ACTION(CloseMenu, "menu::CloseMenu");

// The open pop-up menu's entries, highlight and focus.
struct MenuList : std::enable_shared_from_this<MenuList> {
  std::optional<std::size_t> highlighted;
  std::vector<MenuEntry> entries;
  framework::FocusHandle focus_handle;

  void move_highlight(bool forward, framework::Window& window);
  // The first (or last) selectable entry.
  void highlight_end(bool first, framework::Window& window);
  void choose(std::size_t index, framework::Window& window, framework::App& app);
  framework::AnyElement render(framework::Window& window, framework::App& app);
  framework::AnyElement render_item(std::size_t index, bool icon_column, framework::Window& window,
                                    framework::App& app);
};

// The one menu open in the application.
struct OpenMenu {
  MenuAnchor anchor;
  framework::FocusHandle previous_focus;
  framework::WindowId window = 0;
  std::shared_ptr<MenuList> menu;
};

void open(std::vector<MenuEntry> entries, MenuAnchor anchor, framework::Window& window, framework::App& app);
void close(framework::Window& window, framework::App& app);
// The open menu, when it belongs to this window, as its top deferred layer.
std::optional<framework::AnyElement> layer(framework::Window& window, framework::App& app);
// The same, telling `placed` the menu's window bounds once they are known
// in the frame (during prepaint).
std::optional<framework::AnyElement> layer(framework::Window& window, framework::App& app,
                                           std::function<void(framework::Bounds)> placed);
// The open menu, if any.
std::shared_ptr<MenuList> open_menu(framework::App& app);
void bind_keys(framework::App& app);

}  // namespace tavrin::ui::menu_list
