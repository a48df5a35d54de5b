/*
 * Builds the content of the session settings window and passes each change on to the core: the
 * name through the history, the microphone and the switch as settings patches. The view keeps no
 * copy of the settings. Every render reads them from the application state, and an observer on
 * that state asks for a redraw, so the controls show what is stored and not what was last clicked.
 * The name field differs: it is filled once at creation, and from then on text flows just from the
 * field to the core.
 */
#include "interface/features/sessions/settings_window.h"

#include "core/app/commands/settings.h"
#include "core/app/commands/transcriptions.h"
#include "core/support/log.h"
#include "interface/features/sessions/settings_window/microphone_picker.h"
#include "interface/theme/theme.h"
#include "interface/ui/field_chrome.h"
#include "interface/ui/surfaces.h"
#include "interface/ui/switch.h"
#include "interface/ui/typography.h"
#include "interface/ui/window_chrome.h"

namespace tavrin::features::sessions::settings_window {

namespace {

namespace fw = framework;
using fw::App;
using fw::px;
using tavrin_core::state::SessionRecordingState;
using ui::text_input::TextInput;
using ui::text_input::TextInputEvent;

// Used for both the visible text and the switch's own label, so the two can't drift apart.
constexpr const char* kSubmitLabel = "Press Return after each transcription";

spdlog::logger& log() {
  return tavrin_core::support::log::logger("tavrin::features::sessions::settings_window");
}

// Works from a handle, so callbacks that are given an App but no Window can close it too.
void close(const fw::WindowHandle& window) {
  window.update([](fw::Window& w) { w.app().close_window(w); });
}

fw::Div caption(const char* text, fw::Hsla colour) {
  return ui::Typography::typeface(fw::div(), ui::Face::Inter, 11, 600)
      .text_color(colour)
      .child(fw::text(text));
}

}  // namespace

// Pending saves matter just while listening: with 2 pending the line reads "Processing", but in
// the speaking state it still reads "Speaking". The switch has no default, which lets a compiler
// warn about an unhandled state; the last return covers values outside the enumeration.
std::string status_line(const tavrin_core::state::AppStateSnapshot& snapshot) {
  switch (snapshot.session_recording_state) {
    case SessionRecordingState::Inactive: return "Session";
    case SessionRecordingState::Listening:
      return snapshot.pending_utterance_saves != 0 ? "Processing" : "Listening";
    case SessionRecordingState::Speaking: return "Speaking";
    case SessionRecordingState::PausedListening: return "Paused";
    case SessionRecordingState::PausedSpeaking: return "Paused with transcription";
  }
  return "Session";
}

// The order matters: the field is filled before anything subscribes to it, so the initial text
// can't be taken for an edit and sent back as a rename. The observer is in place before the
// devices are refreshed.
fw::Entity<SessionSettingsView> SessionSettingsView::create(const fw::Entity<state::AppState>& app_state,
                                                            fw::Window& window, App& app) {
  TextInput input = TextInput(app).placeholder("Dictation session name");
  input.content = app_state.read(app).snapshot.session_title;
  // An empty selection behind the last character puts the cursor at the end; for "Standup" the
  // range is 7 to 7.
  input.selected_range = {input.content.size(), input.content.size()};
  auto view = app.new_entity<SessionSettingsView>();
  auto& self = view.slot()->value;
  self.app_state = app_state;
  self.name_input = app.new_entity<TextInput>(std::move(input));
  self.window_handle = fw::WindowHandle(window);
  // Both callbacks hold the view weakly, because the view itself owns the subscriptions.
  const auto weak = view.downgrade();
  self.observers.push_back(app.observe(app_state, [weak](App& a) {
    weak.update(a, [](SessionSettingsView&, fw::Context<SessionSettingsView>& cx) { cx.notify(); });
  }));
  self.observers.push_back(app.subscribe<TextInputEvent>(
      self.name_input,
      [weak, state = app_state, handle = self.window_handle](App& a, const TextInputEvent& e) {
        // The upgraded handle keeps the view alive while its field is read; if the view has gone,
        // the event is dropped.
        auto v = weak.upgrade();
        if (!v) return;
        // Every event other than an edit closes the window. The name needs no saving at that
        // point, since each edit has already sent it.
        if (e == TextInputEvent::Edited)
          // Every keystroke renames the running session.
          state.read(a).history->update_active_session_title(v.read(a).name_input.read(a).text());
        else
          close(handle);
      }));
  self.name_input.read(app).focus_handle().focus(window);
  // Asks for the current devices as the window opens. A change this brings to the state reaches
  // the observer above and redraws the picker.
  app_state.update(app,
                   [](state::AppState& s, fw::Context<state::AppState>& cx) { s.refresh_audio_devices(cx); });
  // This handle belongs to the root element and is separate from the name field's, which holds the
  // focus at the start. It must be set before the first render, which tracks it.
  self.focus_handle = app.focus_handle();
  return view;
}

// Each handler keeps its own copies of the state handle and the device id, because it runs long
// after the loop and possibly after the device list has changed.
std::vector<ui::menu::MenuEntry> SessionSettingsView::microphone_entries(
    const fw::Entity<state::AppState>& app_state, App& app) {
  const auto& s = app_state.read(app);
  const auto& selected = s.settings.selectedMicrophoneId;
  std::vector<ui::menu::MenuEntry> entries;
  for (const auto& m : s.microphones) {
    auto entry = ui::menu::MenuEntry::item(m.name, [app_state, id = m.id](fw::Window&, App& a) {
      tavrin_core::settings::SettingsPatch patch;
      patch.selectedMicrophoneId = std::optional<std::string>(id);
      // A failed save is just logged. The check mark comes from the stored settings, so it stays
      // with the earlier choice.
      if (auto saved = app_state.read(a).settings_commands->update_settings(std::move(patch)); !saved)
        log().error("could not choose the microphone: {}", saved.error().message());
    });
    // With no stored choice the default device is checked. A stored choice is compared by id
    // alone, so if that device isn't in the list, no entry is checked.
    entry.checked = selected ? m.id == *selected : m.is_default;
    entries.push_back(std::move(entry));
  }
  return entries;
}

fw::AnyElement SessionSettingsView::render(fw::Window& window, fw::Context<SessionSettingsView>& cx) {
  App& app = cx.app();
  const auto& s = app_state.read(app);
  const bool dark = theme::ActiveTheme::theme(app).is_dark;
  const fw::Hsla primary = (dark ? fw::white() : fw::black()).opacity(0.85f);
  const fw::Hsla secondary = dark ? fw::white().opacity(0.55f) : fw::black().opacity(0.5f);
  // True when the window has to draw its own title bar controls and resize edges instead of
  // getting them from the system.
  const bool client_side = window.facts().decorations == fw::DecorationMode::Client;

  // Escape anywhere in the window closes it, whatever holds the focus.
  window.on_root_key_down([handle = window_handle](const fw::KeyDownEvent& e, fw::Window&, App&) {
    if (e.keystroke.key == "escape") close(handle);
  });
  auto root = fw::div()
                  .id("session-settings")
                  .track_focus(focus_handle)
                  .relative_pos()
                  .size_full()
                  .bg(dark ? fw::rgb(0x323232) : fw::rgb(0xECECEC))
                  .text_color(primary)
                  .pt(px(16))
                  .pr(px(22))
                  .pb(px(18))
                  .pl(px(22))
                  .flex()
                  .flex_col()
                  .gap(px(12));
  // Stands in for a title bar as the place to drag the window by. Being absolute, it takes no room
  // in the column, so the content sits at the same height with either kind of decoration.
  if (client_side)
    root.add_child(ui::drag_area("session-settings-drag-area", window, app)
                       .absolute()
                       .top(px(0))
                       .left(px(0))
                       .right(px(0))
                       .h(px(32)));
  root.add_child(fw::div()
                     .flex()
                     .flex_col()
                     .gap(px(4))
                     .child(ui::Typography::typeface(fw::div(), ui::Face::Inter, 18, 600)
                                .child(fw::text("Dictation Session")))
                     .child(ui::Typography::typeface(fw::div(), ui::Face::Inter, 12, 500)
                                .text_color(secondary)
                                .child(fw::text(status_line(s.snapshot)))));
  root.add_child(fw::div()
                     .flex()
                     .flex_col()
                     .gap(px(6))
                     .child(caption("NAME", secondary))
                     .child(ui::text_field::TextField{name_input, "session-name"}.render(window, app)));
  root.add_child(ui::hairline(app));
  auto microphone = fw::div().flex().flex_col().gap(px(6));
  // The caption names the picker below it.
  microphone.accessibility_ref().names_control = "Microphone";
  // The entries and the name are worked out anew in each render, so plugging in a device or
  // choosing one shows as soon as the state notifies.
  root.add_child(
      std::move(microphone)
          .child(caption("MICROPHONE", secondary))
          .child(microphone_picker::MicrophonePicker{
              microphone_entries(app_state, app),
              microphone_picker::current_microphone_name(s.microphones, s.settings.selectedMicrophoneId)}
                     .render(window, app)));
  root.add_child(ui::hairline(app));
  root.add_child(
      fw::div()
          .flex()
          .flex_row()
          .items_center()
          .gap(px(12))
          .child(ui::Typography::typeface(fw::div(), ui::Face::Inter, 12, 500)
                     .flex_grow(1)
                     .flex_basis(px(0))
                     .child(fw::text(kSubmitLabel)))
          .child(ui::Switch(
              "session-submits", kSubmitLabel, s.settings.shouldSubmitAfterTranscription,
              [state = app_state](bool on, fw::Window&, App& a) {
                // Just the switched field is filled in, so the patch names no other setting.
                tavrin_core::settings::SettingsPatch patch;
                patch.shouldSubmitAfterTranscription = on;
                if (auto saved = state.read(a).settings_commands->update_settings(std::move(patch)); !saved)
                  log().error("could not save Press Return: {}", saved.error().message());
              })));
  if (client_side) {
    root.add_child(ui::CaptionButtons{}.render(window, app));
    if (auto edges = ui::resize_edges(window, app)) root.add_child(std::move(*edges));
  }
  // The picker only asks for its menu to open; this layer puts it in the window. It is added last
  // so that an open menu lies over the content.
  if (auto menu = ui::menu_list::layer(window, app)) root.add_child(std::move(*menu));
  return root;
}

}  // namespace tavrin::features::sessions::settings_window
