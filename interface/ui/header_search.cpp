#include "interface/ui/header_search.h"

#include "interface/theme/theme.h"
#include "interface/ui/accessory_button.h"
#include "interface/ui/button.h"
#include "interface/ui/field_chrome.h"
#include "interface/ui/help.h"
#include "interface/ui/hover.h"
#include "interface/ui/icon.h"
#include "interface/ui/typography.h"

namespace tavrin::ui::search_field {

using framework::App;
using framework::rems;
using framework::Window;

framework::AnyElement SearchField::render(Window& window, App& app) const {
  const auto& c = theme::ActiveTheme::theme(app).colors;
  const auto& model = input.read(app);
  const bool focused = model.focus.is_focused(window), has_text = !model.content.empty();
  const float focus =
      Transition::keyed(id, "icon-focus", window, app, focused).spring(focused, window, app, 0.22);
  const float clear = Transition::keyed(id, "clear", window, app, has_text)
                          .ease(has_text, tween::Easing::ease_out(), window, app, kHoverFade);
  auto text = Typography::typeface(framework::div(), Face::Inter, 13, 400)
                  .flex_grow(1)
                  .flex_shrink(1)
                  .flex_basis(framework::px(0))
                  .min_w(framework::px(0))
                  .text_color(c.text_primary)
                  .child(framework::view(input));
  auto field = field_chrome::field_chrome(id, input, false, window, app, 8)
                   .flex_row()
                   .flex_shrink_0()
                   .items_center()
                   .gap(rems(0.5f))
                   .pl(rems(0.75f))
                   .pr(rems(0.5f))
                   .w(rems(13.5f))
                   .h(rems(2))
                   .child(icon::Icon{12, theme::colors::mixed(c.text_tertiary, c.accent, focus),
                                     icon::IconName::Search}
                              .render())
                   .child(std::move(text));
  if (clear > 0) {
    auto target = input;
    auto button = Help::help(ui::button("clear-search", "Clear search", true, window, app), "Clear search")
                      .on_click([target](const framework::ClickEvent&, Window&, App& a) {
                        target.update(a, [](text_input::TextInput& t, auto& cx) { t.set_text("", cx); });
                      })
                      .child(icon::Icon{12, c.text_tertiary, icon::IconName::CircleX}.render());
    button = with_focus_ring(std::move(button), "clear-search", window, app);
    std::move(field).child(framework::div().flex_shrink_0().opacity(clear).child(
        framework::ScaledAboutCenter(std::move(button), 0.8f + 0.2f * clear)));
  }
  return field;
}

}  // namespace tavrin::ui::search_field

namespace tavrin::ui::header_search {

using framework::App;
using framework::Context;
using framework::Entity;
using framework::rems;
using framework::Window;
using text_input::TextInput;
using text_input::TextInputEvent;

HeaderSearch::HeaderSearch(App& app)
    : input(app.new_entity<TextInput>(TextInput(app).placeholder("Search"))) {}

Entity<HeaderSearch> HeaderSearch::create(Window& window, App& app) {
  auto search = app.new_entity<HeaderSearch>(app);
  auto weak = search.downgrade();
  auto& self = search.slot()->value;
  self.listeners.push_back(app.subscribe<TextInputEvent>(self.input, [weak](App& a, const TextInputEvent& e) {
    // Escape has already taken the focus away; the focus-loss rule decides the rest.
    if (e != TextInputEvent::Edited) return;
    weak.update(a, [](HeaderSearch&, Context<HeaderSearch>& cx) {
      cx.emit(QueryChanged{});
      cx.notify();
    });
  }));
  self.listeners.push_back(window.on_focus_lost(self.input.read(app).focus, [weak](Window&, App& a) {
    weak.update(a, [&](HeaderSearch& s, Context<HeaderSearch>& cx) {
      if (!s.input.read(a).content.empty()) return;
      s.expanded = false;
      cx.notify();
    });
  }));
  return search;
}

std::string HeaderSearch::query(const Entity<HeaderSearch>& search, App& app) {
  return search.read(app).input.read(app).content;
}

void HeaderSearch::expand(const Entity<HeaderSearch>& search, Window& window, App& app) {
  search.update(app, [&](HeaderSearch& s, Context<HeaderSearch>& cx) {
    s.expanded = true;
    s.input.read(app).focus.focus(window);
    cx.notify();
  });
}

framework::AnyElement HeaderSearch::render(Window& window, Context<HeaderSearch>& cx) {
  App& app = cx.app();
  const bool open = expanded || !input.read(app).content.empty();
  const float shown =
      Transition::keyed("header-search-shown", window, app, open).spring(open, window, app, 0.24);
  auto root = framework::div().flex_row().relative_pos().flex_shrink_0().justify_end();
  if (shown > 0 || open) {
    const float s = 0.96f + 0.04f * shown;
    auto inner = framework::div()
                     .relative_pos()
                     .opacity(shown)
                     .left(rems((1 - s) * 216 / 2 / 16))
                     .child(search_field::SearchField{"header-search-field", input}.render(window, app));
    auto outer = framework::div().when(
        !open, [](auto d) { return std::move(d).absolute().top(framework::px(0)).right(framework::px(0)); });
    std::move(root).child(std::move(outer).child(framework::ScaledAboutCenter(std::move(inner), s)));
  }
  if (!(shown >= 1 && open)) {
    auto entity = cx.entity();
    framework::AnyElement button = AccessoryButton("header-search-button", "Search")
                                       .icon(icon::IconName::Search, 13, 500)
                                       .icon_box({12, 20})
                                       .show_label(false)
                                       .quiet()
                                       .help("Search (Ctrl+F)")
                                       .on_click([entity](const framework::ClickEvent&, Window& w, App& a) {
                                         HeaderSearch::expand(entity, w, a);
                                       });
    std::move(root).child(
        framework::div()
            .opacity(1 - shown)
            .when(
                open,
                [](auto d) { return std::move(d).absolute().top(framework::px(0)).right(framework::px(0)); })
            .child(std::move(button)));
  }
  return root;
}

}  // namespace tavrin::ui::header_search
