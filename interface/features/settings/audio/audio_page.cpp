/*
 * Renders the audio tab from the app state and manages the language picker that opens over it.
 * Every menu entry and switch carries a patch that is saved on click, and the page shows the
 * outcome when the observed state renders it again. The picker exists only while open_picker is
 * set: toggling creates it, moves focus to its search field and listens for its dismissal, and
 * closing returns the focus. The language field's bounds link the two, as the popover is placed by
 * them.
 */
#include "interface/features/settings/audio/audio_page.h"

#include <algorithm>

#include "core/app/commands/settings.h"
#include "interface/app/state.h"
#include "interface/features/settings/audio/devices.h"
#include "interface/features/settings/audio/languages.h"
#include "interface/features/settings/rows.h"
#include "interface/framework/events.h"
#include "interface/framework/window.h"
#include "interface/ui/popover.h"

namespace tavrin::features::settings::audio {

namespace fw = framework;
using fw::App;
using fw::Context;
using fw::Window;
using tavrin_core::settings::AnchoredDictationDock;
using tavrin_core::settings::RecordingAudioBehavior;
using tavrin_core::settings::SettingsPatch;
using ui::menu::MenuEntry;

namespace {

using SettingsRef = std::shared_ptr<tavrin_core::app::SettingsCommands>;

// The switch has no default, so compilers can warn about an enumerator that is not handled. The
// final return serves a value outside the enumerators.
std::string_view behavior_description(RecordingAudioBehavior b) {
  switch (b) {
    case RecordingAudioBehavior::keepPlaying: return "Other audio keeps playing while you record.";
    case RecordingAudioBehavior::lowerVolume:
      return "Lowers other audio to about 5% while recording, then restores it when recording ends.";
    case RecordingAudioBehavior::pauseMedia:
      return "Pauses the app shown in Now Playing, like Spotify, Music, or a browser tab, then resumes it "
             "when "
             "recording ends.";
  }
  return "";
}

// The entry captures a finished patch, built during render, and its own shared pointer to the
// settings commands, so a click needs nothing from the page.
MenuEntry entry(std::string_view label, bool checked, SettingsRef settings, SettingsPatch patch) {
  auto e = MenuEntry::item(label, [settings, patch](Window&, App&) { save_settings(*settings, patch); });
  e.checked = checked;
  return e;
}

}  // namespace

fw::Entity<AudioPage> AudioPage::create(const fw::Entity<state::AppState>& app_state, App& app) {
  auto page = app.new_entity<AudioPage>();
  page.update(app, [&](AudioPage& p, Context<AudioPage>& cx) {
    p.app_state = app_state;
    p.observed = render_on_change(app_state, cx);
  });
  // Asks for the current devices once, when the page is made. The subscription above is already in
  // place, so a change this brings to the state renders the page.
  app_state.update(app,
                   [](state::AppState& s, Context<state::AppState>& cx) { s.refresh_audio_devices(cx); });
  return page;
}

void AudioPage::toggle_language_picker(Window& window, Context<AudioPage>& cx) {
  // The language field uses this one callback for both directions, so a click while the picker is
  // open closes it.
  if (open_picker) {
    close_language_picker(window, cx);
    return;
  }
  App& app = cx.app();
  OpenLanguagePicker opened;
  // Must be read before the focus moves to the search field below; otherwise closing would hand
  // the focus back to the picker's own field.
  opened.previous_focus = window.focused_handle();
  opened.picker = LanguagePicker::create(app_state, app);
  const auto& picker = opened.picker.read(app);
  window.focus(picker.search.read(app).focus_handle());
  // Without an offset for the selected language the list keeps its starting position.
  if (auto offset = initial_scroll_offset(app_state.read(app).settings.selectedLanguageCode))
    picker.scroll.state()->offset = {0, *offset};  // clamped by the list's first layout
  // The subscription is stored with the picker it listens to, so both are released together. The
  // event brings only the App, so the window is reached through a handle, and the page through a
  // weak one.
  opened.dismissed = app.subscribe<fw::DismissEvent>(
      opened.picker,
      [weak = cx.weak_entity(), handle = fw::WindowHandle(window)](App& a, const fw::DismissEvent&) {
        handle.update([&](Window& w) {
          weak.update(a, [&](AudioPage& p, Context<AudioPage>& cx) { p.close_language_picker(w, cx); });
        });
      });
  open_picker = std::move(opened);
  cx.notify();
}

void AudioPage::close_language_picker(Window& window, Context<AudioPage>& cx) {
  if (!open_picker) return;
  // The contents are moved into a local first, so the picker and its subscription live until this
  // function returns, even when the call comes from the picker's own dismiss event. With
  // open_picker already reset, a nested call would return at the check above.
  auto closing = std::move(*open_picker);
  open_picker.reset();
  if (closing.previous_focus) window.focus(*closing.previous_focus);
  cx.notify();
}

fw::AnyElement AudioPage::render(Window& window, Context<AudioPage>& cx) {
  App& app = cx.app();
  const auto& state = app_state.read(app);
  const auto& s = state.settings;
  const SettingsRef settings = state.settings_commands;
  auto save = [settings](SettingsPatch patch) { save_settings(*settings, std::move(patch)); };

  // Input.
  const AudioDevice* mic = shown_microphone(state.microphones, s.selectedMicrophoneId);
  std::vector<MenuEntry> microphones;
  // The field's label comes from `mic`, which may be null; it then reads "System Default". The
  // check marks are decided separately for each device by microphone_checked.
  for (const auto& d : state.microphones) {
    SettingsPatch patch;
    patch.selectedMicrophoneId = std::optional<std::string>(d.id);
    microphones.push_back(entry(d.name, microphone_checked(d, s.selectedMicrophoneId), settings, patch));
  }
  auto toggle = callback([weak = cx.weak_entity()](Window& w, App& a) {
    weak.update(a, [&](AudioPage& p, Context<AudioPage>& cx) { p.toggle_language_picker(w, cx); });
  });
  std::vector<fw::AnyElement> input;
  input.push_back(SettingsRow("microphone", "Microphone")
                      .description(mic && mic->is_default ? "Using the system default input."
                                                          : "The input Tavrin records from.")
                      .control(SettingsField::menu("microphone-field", mic ? mic->name : "System Default",
                                                   std::move(microphones), window)));
  // The field is handed language_field_bounds, the same bounds the popover at the end of this
  // method is anchored to.
  input.push_back(
      SettingsRow("transcription-language", "Transcription language")
          .description("The language Tavrin listens for.")
          .control(SettingsField("language-field", std::string(language_name(s.selectedLanguageCode)),
                                 language_field_bounds, toggle)));

  // Recording.
  std::vector<MenuEntry> docks;
  for (auto dock : {AnchoredDictationDock::top, AnchoredDictationDock::right, AnchoredDictationDock::bottom,
                    AnchoredDictationDock::left}) {
    SettingsPatch patch;
    patch.anchoredDictationDock = dock;
    docks.push_back(
        entry(tavrin_core::settings::title(dock), dock == s.anchoredDictationDock, settings, patch));
  }
  std::vector<MenuEntry> behaviors;
  for (auto b : tavrin_core::settings::all_recording_audio_behaviors) {
    SettingsPatch patch;
    patch.recordingAudioBehavior = b;
    behaviors.push_back(
        entry(tavrin_core::settings::title(b), b == s.recordingAudioBehavior, settings, patch));
  }
  // One switch stands for two settings and shows on if either is on. Its handler writes both, so
  // with dictation cues on and session cues off, switching off and on again leaves both on.
  const bool cues = s.shouldPlayAudioCueForDictation || s.shouldPlayAudioCueForDictationSessions;
  std::vector<fw::AnyElement> recording;
  recording.push_back(switch_row("Show Dictation visuals",
                                 "Show the edge glow while you hold the Dictation shortcut.",
                                 s.shouldShowPanelForDictation, [save](bool on, Window&, App&) {
                                   SettingsPatch patch;
                                   patch.shouldShowPanelForDictation = on;
                                   save(patch);
                                 }));
  recording.push_back(
      SettingsRow("anchored-dock", "Anchored panel opens on")
          .description("The screen edge the Anchored Dictation panel starts on. Tossing it moves it "
                       "for that dictation only.")
          .control(SettingsField::menu("anchored-dock-field",
                                       std::string(tavrin_core::settings::title(s.anchoredDictationDock)),
                                       std::move(docks), window)));
  recording.push_back(switch_row("Play audio cues", "Plays start and stop sounds for Dictation and Sessions.",
                                 cues, [save](bool on, Window&, App&) {
                                   SettingsPatch patch;
                                   patch.shouldPlayAudioCueForDictation = on;
                                   patch.shouldPlayAudioCueForDictationSessions = on;
                                   save(patch);
                                 }));
  recording.push_back(
      SettingsRow("other-audio", "Other audio")
          .description(std::string(behavior_description(s.recordingAudioBehavior)))
          .control(SettingsField::menu("other-audio-field",
                                       std::string(tavrin_core::settings::title(s.recordingAudioBehavior)),
                                       std::move(behaviors), window)));
  // The list of outputs to leave alone matters only when other audio is lowered or paused, so the
  // row is omitted for keepPlaying. The saved list itself is not changed by that.
  if (s.recordingAudioBehavior != RecordingAudioBehavior::keepPlaying) {
    std::vector<MenuEntry> outputs;
    for (const auto& o : selectable_outputs(state.audio_outputs, s.audioOutputsLeftAlone)) {
      // Outputs are matched by id, so a differing name does not lose the check mark.
      const bool checked =
          std::ranges::any_of(s.audioOutputsLeftAlone, [&](const AudioOutput& a) { return a.id == o.id; });
      SettingsPatch patch;
      // The patch carries the complete new list that results from choosing this output, not just
      // the difference.
      patch.audioOutputsLeftAlone = toggled_output(s.audioOutputsLeftAlone, o);
      outputs.push_back(entry(o.name, checked, settings, patch));
    }
    recording.push_back(
        SettingsRow("leave-alone-on", "Leave alone on")
            .description("Outputs where other audio keeps playing, like headphones the microphone "
                         "can't hear.")
            .control(SettingsField::menu("leave-alone-on-field", outputs_label(s.audioOutputsLeftAlone),
                                         std::move(outputs), window)));
  }

  auto column = page_column()
                    .child(SettingsGroup("input", "Input").rows(std::move(input)))
                    .child(SettingsGroup("recording", "Recording").rows(std::move(recording)));
  if (open_picker) {
    // Copied by value, since the dismiss handler below outlives this render.
    const fw::Bounds field = *language_field_bounds;
    auto dismiss = [weak = cx.weak_entity(), field](Window& w, App& a) {
      // A press on the field itself is left to the field, which closes the picker once.
      if (field.contains(w.mouse_position())) return;
      weak.update(a, [&](AudioPage& page, Context<AudioPage>& cx) { page.close_language_picker(w, cx); });
    };
    std::move(column).child(
        ui::popover::Popover("language-popover", field, fw::view(open_picker->picker), dismiss)
            .render(window, app));
  }
  return column;
}

}  // namespace tavrin::features::settings::audio
