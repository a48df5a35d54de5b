/*
 * Builds the App tab anew on each render from the settings and permissions in the app state. The
 * switches keep no value of their own: a click saves a patch with one field set, and the switch
 * shows whatever the state holds at the next render. The page observes the state so that such a
 * change renders it again. The backup section is a separate entity, made once with the page and
 * embedded as a view.
 */
#include "interface/features/settings/app/app_page.h"

#include <fmt/format.h>

#include "core/app/commands/settings.h"
#include "core/app/permissions.h"
#include "interface/app/state.h"
#include "interface/features/settings/rows.h"
#include "interface/theme/theme.h"
#include "interface/ui/accessory_button.h"
#include "interface/ui/typography.h"

namespace tavrin::features::settings::app {

namespace fw = framework;
using fw::App;
using fw::Context;
using fw::Window;
using tavrin_core::models::PermissionKind;
using tavrin_core::models::PermissionState;
using tavrin_core::settings::SettingsPatch;

namespace {

// A permission's state, or a button to the desktop's page for it.
SettingsRow permission_link_row(const std::shared_ptr<tavrin_core::app::Permissions>& platform,
                                const std::string& title, const std::string& description, PermissionKind kind,
                                PermissionState state, App& app) {
  // The title serves as the row's id as well as its label, so titles must differ within the page.
  // It also goes into the button's id: "Microphone" gives "open-Microphone-settings".
  auto row = SettingsRow(title, title).description(description);
  // A settings page takes precedence over the state: where the platform has one for this kind, the
  // row shows the button and `state` is not used. The handler holds its own shared pointer to the
  // platform, since it runs after this render has ended.
  if (platform->has_settings(kind))
    return std::move(row).control(ui::AccessoryButton(fmt::format("open-{}-settings", title), "Open Settings")
                                      .on_click([platform, kind](const fw::ClickEvent&, Window&, App&) {
                                        platform->open_settings(kind);
                                      }));
  // Every state other than Granted reads "Not available" here.
  return std::move(row).control(
      ui::Typography::typeface(fw::div(), ui::Face::Inter, 12.5f, 500)
          .text_color(theme::ActiveTheme::theme(app).colors.text_tertiary)
          .child(fw::text(state == PermissionState::Granted ? "Allowed" : "Not available")));
}

// A switch row saving one setting of the patch.
SettingsRow setting_switch(const std::shared_ptr<tavrin_core::app::SettingsCommands>& settings,
                           const std::string& title, const std::string& description, bool on,
                           std::optional<bool> SettingsPatch::*field) {
  // The pointer to member picks which optional of the patch is filled. The others stay empty, so
  // the patch names this one setting, and a stored false remains distinct from a field that is not
  // set.
  return switch_row(title, description, on, [settings, field](bool value, Window&, App&) {
    SettingsPatch patch;
    patch.*field = value;
    save_settings(*settings, std::move(patch));
  });
}

}  // namespace

fw::Entity<AppPage> AppPage::create(const fw::Entity<state::AppState>& app_state, App& app) {
  auto page = app.new_entity<AppPage>();
  page.update(app, [&](AppPage& p, Context<AppPage>& cx) {
    p.app_state = app_state;
    // The subscription is kept in a member so that it lasts as long as the page.
    p.observed = render_on_change(app_state, cx);
    p.backup_section = BackupSection::create(app_state, app);
    // An exact comparison: any other display server name leaves the text insertion and global
    // shortcut rows out.
    p.is_wayland = app_state.read(app).platform->platform_info().display_server == "wayland";
  });
  return page;
}

fw::AnyElement AppPage::render(Window&, Context<AppPage>& cx) {
  App& app = cx.app();
  const auto& state = app_state.read(app);
  // Settings and permissions are copied, while platform and settings_commands below are references
  // into the state. The row helpers copy those shared pointers into their handlers, so no handler
  // relies on the references after render returns.
  const auto s = state.settings;
  const auto permissions = state.permissions;
  const auto& platform = state.platform;
  const auto& settings = state.settings_commands;
  std::vector<fw::AnyElement> permission_rows;
  permission_rows.push_back(permission_link_row(platform, "Microphone", "Lets Tavrin record your voice.",
                                                PermissionKind::Microphone, permissions.microphone, app));
  if (is_wayland) {
    permission_rows.push_back(
        permission_link_row(platform, "Text insertion", "Lets Tavrin type transcriptions into other apps.",
                            PermissionKind::TextInsertion, permissions.text_insertion, app));
    permission_rows.push_back(permission_link_row(
        platform, "Global shortcuts", "Lets Tavrin hear its shortcuts while you work in other apps.",
        PermissionKind::GlobalShortcuts, permissions.global_shortcuts, app));
  }
  std::vector<fw::AnyElement> transcription, privacy;
  // In each of these calls the value read from `s` and the patch member must name the same
  // setting, or the switch would show one setting and save another.
  transcription.push_back(
      setting_switch(settings, "Intelligent paste", "Detect focused input fields before inserting text.",
                     s.isIntelligentPasteEnabled, &SettingsPatch::isIntelligentPasteEnabled));
  transcription.push_back(setting_switch(
      settings, "Submit after each transcription", "Press Return after each transcription is pasted.",
      s.shouldSubmitAfterTranscription, &SettingsPatch::shouldSubmitAfterTranscription));
  privacy.push_back(setting_switch(settings, "Keep transcription history",
                                   "Store transcripts in Tavrin and show the Transcriptions section.",
                                   s.isTranscriptionsEnabled, &SettingsPatch::isTranscriptionsEnabled));
  privacy.push_back(
      setting_switch(settings, "Track source apps",
                     "Store the local app name so Stats can show top apps. This is never sent to Tavrin.",
                     s.isSourceTrackingEnabled, &SettingsPatch::isSourceTrackingEnabled));
  // Form and status of the backup group live in backup_section, so rebuilding this column does not
  // reset them.
  return page_column()
      .child(SettingsGroup("transcription", "Transcription").rows(std::move(transcription)))
      .child(SettingsGroup("privacy", "Privacy").rows(std::move(privacy)))
      .child(SettingsGroup("permissions", "Permissions").rows(std::move(permission_rows)))
      .child(SettingsGroup("backup", "Backup").child(fw::view(backup_section)));
}

}  // namespace tavrin::features::settings::app
