#include "interface/ui/menu_list.h"

#include <algorithm>

#include "interface/framework/window.h"
#include "interface/theme/theme.h"
#include "interface/ui/typography.h"
#include "interface/ui/units.h"

namespace tavrin::ui::menu {

namespace fw = framework;

std::vector<std::size_t> selectable_entries(const std::vector<MenuEntry>& entries) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i].selectable()) out.push_back(i);
  return out;
}

fw::Point menu_origin(const MenuAnchor& anchor, fw::Size size, fw::Size window_size) {
  fw::Point at;
  fw::AnchorCorner corner = fw::AnchorCorner::TopLeft;
  if (const auto* p = std::get_if<fw::Point>(&anchor)) {
    at = *p;
  } else {
    const auto& e = std::get<AnchorElement>(anchor);
    const fw::Bounds b = e.bounds ? *e.bounds : fw::Bounds{};
    switch (e.side) {
      case Side::Above: at = {b.left(), b.top() - 4}, corner = fw::AnchorCorner::BottomLeft; break;
      case Side::Below: at = {b.left(), b.bottom() + 4}; break;
      case Side::Left: at = {b.left() - 4, b.top()}, corner = fw::AnchorCorner::TopRight; break;
      case Side::Right: at = {b.right() + 4, b.top()}; break;
    }
  }
  return fw::Anchored::place(at, size, corner, fw::AnchorFit::SnapToWindow, 8, window_size);
}

}  // namespace tavrin::ui::menu

namespace tavrin::ui::menu_list {

namespace fw = framework;

namespace {
struct Slot {
  std::optional<OpenMenu> open;
};
Slot& slot(fw::App& app) {
  if (!app.try_global<Slot>()) app.set_global(Slot{});
  return app.global<Slot>();
}
}  // namespace

std::shared_ptr<MenuList> open_menu(fw::App& app) {
  auto* s = app.try_global<Slot>();
  return s && s->open ? s->open->menu : nullptr;
}

void MenuList::move_highlight(bool forward, fw::Window& window) {
  const auto selectable = menu::selectable_entries(entries);
  if (selectable.empty()) {
    highlighted.reset();
  } else {
    auto it = highlighted ? std::find(selectable.begin(), selectable.end(), *highlighted) : selectable.end();
    const std::size_t n = selectable.size();
    if (it == selectable.end()) {
      highlighted = forward ? selectable.front() : selectable.back();
    } else {
      const auto p = static_cast<std::size_t>(it - selectable.begin());
      highlighted = selectable[forward ? (p + 1) % n : (p + n - 1) % n];
    }
  }
  window.refresh();
}

void MenuList::highlight_end(bool first, fw::Window& window) {
  const auto selectable = menu::selectable_entries(entries);
  if (selectable.empty())
    highlighted.reset();
  else
    highlighted = first ? selectable.front() : selectable.back();
  window.refresh();
}

void MenuList::choose(std::size_t index, fw::Window& window, fw::App& app) {
  if (index >= entries.size() || !entries[index].selectable()) return;
  const auto handler = entries[index].handler;
  close(window, app);
  if (handler && *handler) (*handler)(window, app);
}

fw::AnyElement MenuList::render_item(std::size_t index, bool icon_column, fw::Window&, fw::App& app) {
  const auto& theme = theme::ActiveTheme::theme(app);
  const MenuEntry& e = entries[index];
  const bool dark = theme.is_dark;
  const fw::Hsla red = fw::rgb(dark ? 0xE07A71 : 0xC4483F);
  const fw::Hsla label = e.destructive() ? red : theme.colors.text_primary;
  const fw::Hsla icon_colour = e.destructive() ? red : theme.colors.text_secondary;
  const fw::Hsla fill = e.destructive() ? red.opacity(0.14f) : theme.overlay_tint(dark ? 0.08f : 0.035f);
  auto row = fw::div()
                 .id(fw::ElementId("menu-item", index))
                 .role(fw::Role::MenuItem)
                 .label(e.label)
                 .flex()
                 .flex_row()
                 .items_center()
                 .gap(rpx(10))
                 .min_h(rpx(28))
                 .pl(rpx(8))
                 .pr(rpx(10))
                 .rounded(rpx(6))
                 .text_color(label);
  if (e.checked) row.accessibility_ref().toggled = true;
  row.accessibility_ref().highlighted = highlighted == index;
  row.accessibility_ref().disabled = !e.enabled;
  if (highlighted == index) std::move(row).bg(fill);
  if (e.enabled) {
    std::weak_ptr<MenuList> weak = weak_from_this();
    std::move(row)
        .cursor_pointer()
        .on_mouse_move([weak, index](const fw::MouseMoveEvent&, fw::Window& w, fw::App&) {
          auto self = weak.lock();
          if (self && self->highlighted != index) {
            self->highlighted = index;
            w.refresh();
          }
        })
        .on_click([weak, index](const fw::ClickEvent&, fw::Window& w, fw::App& a) {
          if (auto self = weak.lock()) self->choose(index, w, a);
        });
  } else {
    std::move(row).opacity(0.4f);
  }
  if (icon_column) {
    auto slot = fw::div().w(rpx(15)).h(rpx(15)).flex().items_center().justify_center().flex_shrink_0();
    std::optional<icon::IconName> name = e.checked ? std::optional(icon::IconName::Check) : e.icon;
    if (name) std::move(slot).child(icon::Icon{13, icon_colour, *name}.render());
    std::move(row).child(std::move(slot));
  }
  return std::move(row).child(fw::text(e.label));
}

fw::AnyElement MenuList::render(fw::Window& window, fw::App& app) {
  const auto& theme = theme::ActiveTheme::theme(app);
  const bool dark = theme.is_dark;
  const bool icon_column = std::any_of(entries.begin(), entries.end(), [](const MenuEntry& e) {
    return !e.is_separator() && (e.checked || e.icon);
  });
  std::weak_ptr<MenuList> weak = weak_from_this();
  auto container =
      fw::div()
          .id("menu")
          .key_context("TavrinMenu")
          .track_focus(focus_handle)
          .on_action<HighlightPrevious>([weak](const HighlightPrevious&, fw::Window& w, fw::App&) {
            if (auto m = weak.lock()) m->move_highlight(false, w);
          })
          .on_action<HighlightNext>([weak](const HighlightNext&, fw::Window& w, fw::App&) {
            if (auto m = weak.lock()) m->move_highlight(true, w);
          })
          .on_action<HighlightFirst>([weak](const HighlightFirst&, fw::Window& w, fw::App&) {
            if (auto m = weak.lock()) m->highlight_end(true, w);
          })
          .on_action<HighlightLast>([weak](const HighlightLast&, fw::Window& w, fw::App&) {
            if (auto m = weak.lock()) m->highlight_end(false, w);
          })
          .on_action<ChooseHighlighted>([weak](const ChooseHighlighted&, fw::Window& w, fw::App& a) {
            if (auto m = weak.lock(); m && m->highlighted) m->choose(*m->highlighted, w, a);
          })
          .on_action<CloseMenu>([](const CloseMenu&, fw::Window& w, fw::App& a) { close(w, a); })
          .on_mouse_down_out([](const fw::MouseDownEvent&, fw::Window& w, fw::App& a) { close(w, a); })
          .block_mouse()
          .role(fw::Role::Menu)
          .flex()
          .flex_col()
          .min_w(rpx(180))
          .p(rpx(4))
          .rounded(rpx(10))
          .border(1)
          .border_color(dark ? fw::white().opacity(0.12f) : fw::black().opacity(0.1f))
          .bg(fw::rgb(dark ? 0x2A2C26 : 0xFBFAF7))
          .shadow({{fw::black().opacity(0.22f), {0, 10}, 28, 0}});
  container =
      Typography::typeface(std::move(container), Face::Inter, 13, 400).text_color(theme.colors.text_primary);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].is_separator())
      container.add_child(fw::div().h(rpx(1)).mt(rpx(4)).mb(rpx(4)).ml(rpx(8)).mr(rpx(8)).flex_shrink_0().bg(
          theme.overlay_tint(0.1f)));
    else
      container.add_child(render_item(i, icon_column, window, app));
  }
  return container;
}

void open(std::vector<MenuEntry> entries, MenuAnchor anchor, fw::Window& window, fw::App& app) {
  close(window, app);
  const fw::FocusHandle previous = window.focused_handle().value_or(fw::FocusHandle{});
  auto menu = std::make_shared<MenuList>();
  menu->entries = std::move(entries);
  menu->focus_handle = app.focus_handle();
  window.focus(menu->focus_handle);
  slot(app).open = OpenMenu{std::move(anchor), previous, window.id(), std::move(menu)};
  app.refresh_all_windows();
}

void close(fw::Window& window, fw::App& app) {
  auto& s = slot(app);
  if (!s.open) return;
  OpenMenu was = std::move(*s.open);
  s.open.reset();
  if (was.window == window.id()) {
    if (was.previous_focus)
      window.focus(was.previous_focus);
    else if (was.menu->focus_handle.is_focused(window))
      window.blur();
  }
  app.refresh_all_windows();
}

std::optional<fw::AnyElement> layer(fw::Window& window, fw::App& app) { return layer(window, app, nullptr); }

std::optional<fw::AnyElement> layer(fw::Window& window, fw::App& app,
                                    std::function<void(fw::Bounds)> placed) {
  auto& s = slot(app);
  if (!s.open || s.open->window != window.id()) return std::nullopt;
  const fw::Size win = window.viewport_size();
  const MenuAnchor anchor = s.open->anchor;
  auto menu = fw::anchored(s.open->menu->render(window, app))
                  .placement([anchor, win, placed = std::move(placed)](fw::Size size) {
                    const fw::Point origin = menu::menu_origin(anchor, size, win);
                    if (placed) placed({origin, size});
                    return origin;
                  });
  return fw::AnyElement(fw::deferred(std::move(menu)).priority(2));
}

void bind_keys(fw::App& app) {
  app.bind_keys({fw::KeyBinding("up", HighlightPrevious{}, "TavrinMenu"),
                 fw::KeyBinding("down", HighlightNext{}, "TavrinMenu"),
                 fw::KeyBinding("home", HighlightFirst{}, "TavrinMenu"),
                 fw::KeyBinding("end", HighlightLast{}, "TavrinMenu"),
                 fw::KeyBinding("enter", ChooseHighlighted{}, "TavrinMenu"),
                 fw::KeyBinding("space", ChooseHighlighted{}, "TavrinMenu"),
                 fw::KeyBinding("escape", CloseMenu{}, "TavrinMenu")});
}

}  // namespace tavrin::ui::menu_list
