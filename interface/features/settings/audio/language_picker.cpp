/*
 * Builds the searchable language list and turns typing, submitting or a click into a saved
 * language. The search field's text is the only filter state: an edit asks for a new render, which
 * reads the text and matches the table again. A submitted search and a row click both end in
 * select, which saves and then emits DismissEvent; Escaped emits it without saving.
 */
#include "interface/features/settings/audio/language_picker.h"

#include "interface/app/state.h"
#include "interface/features/settings/audio/language_row.h"
#include "interface/features/settings/audio/languages.h"
#include "interface/features/settings/rows.h"
#include "interface/framework/events.h"
#include "interface/framework/window.h"
#include "interface/theme/theme.h"
#include "interface/ui/icon.h"
#include "interface/ui/scrollbar.h"
#include "interface/ui/surfaces.h"
#include "interface/ui/typography.h"

namespace tavrin::features::settings::audio {

namespace fw = framework;
using fw::App;
using fw::Context;
using fw::Window;
using ui::text_input::TextInput;
using ui::text_input::TextInputEvent;

fw::Entity<LanguagePicker> LanguagePicker::create(const fw::Entity<state::AppState>& app_state, App& app) {
  auto search = app.new_entity<TextInput>(TextInput(app).placeholder("Search languages"));
  auto picker = app.new_entity<LanguagePicker>();
  // The picker is made first and filled afterwards because the subscription needs a handle to it.
  // That handle is weak: the picker owns search_events, so a strong one would close a cycle and
  // keep the picker alive.
  picker.update(app, [&](LanguagePicker& p, Context<LanguagePicker>&) {
    p.app_state = app_state;
    p.search = search;
    p.search_events =
        app.subscribe<TextInputEvent>(search, [weak = picker.downgrade()](App& a, const TextInputEvent& e) {
          weak.update(a, [&](LanguagePicker& p, Context<LanguagePicker>& cx) {
            switch (e) {
              case TextInputEvent::Edited: cx.notify(); break;
              case TextInputEvent::Submitted: p.select_first_match(cx); break;
              case TextInputEvent::Escaped: cx.emit(fw::DismissEvent{}); break;
            }
          });
        });
  });
  return picker;
}

// Takes the top row of the filtered list, which for an empty query is the first language of the
// table. Without a match nothing is saved and the picker stays open.
void LanguagePicker::select_first_match(Context<LanguagePicker>& cx) {
  const auto found = matching_languages(search.read(cx.app()).text());
  if (!found.empty()) select(std::string(found.front().code), cx);
}

void LanguagePicker::select(const std::string& code, Context<LanguagePicker>& cx) {
  tavrin_core::settings::SettingsPatch patch;
  patch.selectedLanguageCode = code;
  save_settings(*app_state.read(cx.app()).settings_commands, std::move(patch));
  // Closed whatever the save's outcome; the field shows what is stored.
  cx.emit(fw::DismissEvent{});
}

fw::AnyElement LanguagePicker::render(Window&, Context<LanguagePicker>& cx) {
  App& app = cx.app();
  const auto& c = theme::ActiveTheme::theme(app).colors;
  const std::string stored = app_state.read(app).settings.selectedLanguageCode;
  // Captured by the header so that a press on the icon or the padding also puts the focus in the
  // search field.
  auto focus = search.read(app).focus_handle();
  auto header = fw::div()
                    .flex_row()
                    .items_center()
                    .h(lpx(40))
                    .p_x(lpx(14))
                    .gap(lpx(8))
                    .on_mouse_down(fw::MouseButton::Left,
                                   [focus](const fw::MouseDownEvent&, Window& w, App&) { w.focus(focus); })
                    .child(ui::icon::Icon{11.5f, c.text_tertiary, ui::icon::IconName::Search}.render())
                    .child(ui::Typography::typeface(fw::div(), ui::Face::Inter, 13, 400)
                               .flex_1()
                               .min_w(fw::px(0))
                               .text_color(c.text_primary)
                               .child(fw::view(search)));
  // Padding and list height come from the constants initial_scroll_offset calculates with; a
  // literal here would let the opening position drift from the layout.
  auto content = fw::div().flex().flex_col().p(lpx(kLanguageListPadding));
  const auto found = matching_languages(search.read(app).text());
  for (const auto& l : found) {
    // The code is copied because the click comes after `found` is gone.
    auto pick = callback([weak = cx.weak_entity(), code = std::string(l.code)](Window&, App& a) {
      weak.update(a, [&](LanguagePicker& p, Context<LanguagePicker>& cx) { p.select(code, cx); });
    });
    content.add_child(
        SettingsLanguageRow{std::string(l.name), std::string(l.code), std::move(pick), l.code == stored});
  }
  if (found.empty())
    content.add_child(ui::Typography::typeface(fw::div(), ui::Face::Inter, 12, 400)
                          .p_y(lpx(12))
                          .p_x(lpx(14))
                          .text_color(c.text_tertiary)
                          .child(fw::text("No matching languages")));
  // The same scroll handle goes to the list and the scrollbar, which ties the bar to this list's
  // position.
  auto list = fw::div()
                  .id("language-list")
                  .h(lpx(kLanguageListHeight))
                  .overflow_y_scroll()
                  .track_scroll(scroll)
                  .child(std::move(content));
  return fw::div()
      .id("language-picker")
      .flex()
      .flex_col()
      .w(lpx(260))
      .child(std::move(header))
      .child(ui::hairline(app))
      .child(ui::scrollbar::vertical_scrollbar(std::move(list), scroll));
}

}  // namespace tavrin::features::settings::audio
