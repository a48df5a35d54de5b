/*
 * Runs backup import and export from file dialog to status line. A button starts an action, the
 * dialog's callback supplies a path, run_job does the work in the background, and its completion
 * stores the status and asks for a new render. The `busy` flag spans that path and disables the
 * buttons that start or cancel an action. Dialog and job callbacks reach the section through a
 * weak handle, because it may be gone by the time they run.
 */
#include "interface/features/settings/app/backup.h"

#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

#include <QString>
#include <cstdlib>

#include "core/app/backups.h"
#include "core/backup/document.h"
#include "core/support/log.h"
#include "interface/app/state.h"
#include "interface/features/settings/middle_elided.h"
#include "interface/features/settings/rows.h"
#include "interface/framework/file_dialog.h"
#include "interface/theme/theme.h"
#include "interface/ui/accessory_button.h"
#include "interface/ui/primary_button.h"
#include "interface/ui/surfaces.h"
#include "interface/ui/typography.h"

namespace tavrin::features::settings::app {

namespace fw = framework;
namespace dialog = fw::platform;
using fw::App;
using fw::Context;
using fw::Window;
using tavrin_core::app::Backups;
using ui::Face;
using ui::Typography;

namespace {

// The user sees this general text; the dialog's own error goes to the log.
constexpr const char* kDialogError = "Tavrin could not open a file dialog on this system.";

spdlog::logger& log() { return tavrin_core::support::log::logger("tavrin::features::settings::app::backup"); }

// HOME takes precedence over the account database, and an empty HOME counts as unset. Both sources
// return pointers to storage owned by the C library, hence the copies into std::string. With
// neither available the dialog gets no starting folder.
std::optional<std::string> home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir)
    return std::string(pw->pw_dir);
  return std::nullopt;
}

// Runs `work(backups)` on the framework's background executor and gives its
// status to the section, if it still exists.
template <class Work>
void run_job(const fw::Entity<state::AppState>& app_state, Context<BackupSection>& cx, Work work) {
  // The backups handle is read from the app state here, before the job starts, so the background
  // part works from its captures and does not touch the app state or the section.
  cx.app().spawn_background([backups = app_state.read(cx.app()).backups,
                             work = std::move(work)] { return BackupStatus(work(*backups)); },
                            [weak = cx.weak_entity(), app = &cx.app()](BackupStatus status) {
                              // Callers set `busy` before starting a job, and this is where it is
                              // cleared again, for success and failure alike.
                              weak.update(*app, [&](BackupSection& section, Context<BackupSection>& cx) {
                                section.busy = false;
                                section.status = std::move(status);
                                cx.notify();
                              });
                            });
}

// The fixed width without shrinking makes the contents after "Include" and "Save to" start at the
// same x position.
fw::Div caption(std::string text, App& app) {
  return Typography::typeface(fw::div(), Face::Inter, 12, 400)
      .w(lpx(56))
      .flex_shrink_0()
      .text_color(theme::ActiveTheme::theme(app).colors.text_secondary)
      .child(fw::text(std::move(text)));
}

}  // namespace

// The conversion is one-way: the bytes 61 FF 62 come out as "a", the replacement character U+FFFD
// and "b". The result is for display and must not be used to open the file.
std::string display_text(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())).toStdString();
}

// The section subscribes to nothing, so code that changes a field shown by render has to call
// cx.notify() itself.
fw::Entity<BackupSection> BackupSection::create(const fw::Entity<state::AppState>& app_state, App& app) {
  auto section = app.new_entity<BackupSection>();
  section.update(app, [&](BackupSection& s, Context<BackupSection>&) { s.app_state = app_state; });
  return section;
}

void BackupSection::choose_export_destination(Context<BackupSection>& cx) {
  dialog::FileDialogOptions options;
  options.title = "Export Backup";
  options.save = true;
  options.current_name = kSuggestedBackupName;
  options.current_folder = home_folder();
  dialog::choose_files(options, [weak = cx.weak_entity(), app = &cx.app()](dialog::FileDialogResult chosen) {
    weak.update(*app, [&](BackupSection& s, Context<BackupSection>& cx) {
      // The error case has to be tested first, since the file list may be read only when `chosen`
      // holds a value, and front() needs a list that is not empty. A dialog that fails to open
      // leaves an earlier destination in place.
      if (!chosen) {
        log().error("could not open a file dialog: {}", chosen.error());
        s.status = BackupError{kDialogError};
      } else if (chosen->empty()) {
        s.destination.reset();
      } else {
        s.destination = std::filesystem::path(chosen->front());
      }
      cx.notify();
    });
  });
}

void BackupSection::export_backup(Context<BackupSection>& cx) {
  // The save button is disabled without a destination; this check covers calls that come another
  // way and guards the dereference below.
  if (!destination) {
    status = BackupError{"Choose a save location before exporting."};
    cx.notify();
    return;
  }
  // Clearing the old status does more than hide it. The render that follows sets status_shown back
  // to false, so the new outcome counts as newly opened and is scrolled into view.
  status.reset();
  busy = true;
  cx.notify();
  // The values are positional: prompts, app settings, dictionary. They are copied into the job
  // together with the path, so a box changed while it runs does not alter what is exported.
  const tavrin_core::backup::BackupSections sections{include_prompts, include_app_settings,
                                                     include_dictionary};
  run_job(app_state, cx, [path = *destination, sections](Backups& backups) -> BackupStatus {
    if (auto done = backups.export_backup(sections, path); !done) return BackupError{done.error().message()};
    // Only the file name is shown: a destination of /tmp/Tavrin Backup.json gives "Exported backup
    // to Tavrin Backup.json."
    return BackupSuccess{fmt::format("Exported backup to {}.", display_text(path.filename()))};
  });
}

void BackupSection::import_backup(Context<BackupSection>& cx) {
  status.reset();
  // Set before the dialog opens, so no second import can be started from the button while the user
  // is still choosing. Every way out must clear it: the early return below does so for a failed or
  // cancelled dialog, and run_job does so once the work is done.
  busy = true;
  shows_export_form = false;
  cx.notify();
  dialog::FileDialogOptions options;
  options.title = "Import Backup";
  dialog::choose_files(options, [weak = cx.weak_entity(), app = &cx.app()](dialog::FileDialogResult chosen) {
    weak.update(*app, [&](BackupSection& s, Context<BackupSection>& cx) {
      // A cancelled dialog ends quietly with no status; one that could not open reports an error.
      if (!chosen || chosen->empty()) {
        if (!chosen) {
          log().error("could not open a file dialog: {}", chosen.error());
          s.status = BackupError{kDialogError};
        }
        s.busy = false;
        cx.notify();
        return;
      }
      // `busy` stays true across this hand-over from dialog to job, so the buttons remain disabled
      // without a gap.
      run_job(s.app_state, cx,
              [path = std::filesystem::path(chosen->front())](Backups& backups) -> BackupStatus {
                // Import offers no choice of sections, so all three are requested.
                const tavrin_core::backup::BackupSections all{true, true, true};
                if (auto done = backups.import_backup(path, all); !done)
                  return BackupError{done.error().message()};
                return BackupSuccess{
                    fmt::format("Imported all sections from {}.", display_text(path.filename()))};
              });
    });
  });
}

fw::AnyElement BackupSection::render(Window& window, Context<BackupSection>& cx) {
  App& app = cx.app();
  // A form or status line that opens is scrolled into view.
  if (shows_export_form && !std::exchange(form_shown, true)) window.reveal("export-form");
  form_shown = shows_export_form;
  if (status && !std::exchange(status_shown, true)) window.reveal("backup-status");
  status_shown = status.has_value();
  const auto& t = theme::ActiveTheme::theme(app);
  auto weak = cx.weak_entity();
  // A click handler that changes the section and renders it again.
  auto change = [weak](std::function<void(BackupSection&, Context<BackupSection>&)> fn) {
    // The handler is stored and runs after this render, so it carries the weak handle and its own
    // copy of `fn`, not references to locals.
    return [weak, fn = std::move(fn)](const fw::ClickEvent&, Window&, App& a) {
      weak.update(a, [&](BackupSection& s, Context<BackupSection>& cx) { fn(s, cx); });
    };
  };
  auto column = fw::div().flex().flex_col();
  column.add_child(
      SettingsRow("import-backup", "Import backup")
          .description("Bring prompts, app defaults, and dictionary replacements into Tavrin.")
          .control(ui::AccessoryButton("import-backup-button", busy ? "Working..." : "Import...")
                       .enabled(!busy)
                       .on_click(change([](BackupSection& s, auto& cx) { s.import_backup(cx); }))));
  column.add_child(divider());
  // Cancel and Export share one place in the row. Cancel discards the status and the destination
  // but keeps the ticked sections. It is disabled while busy, so the form cannot be cancelled
  // under a running export.
  fw::AnyElement export_button = shows_export_form ? ui::AccessoryButton("cancel-export", "Cancel")
                                                         .quiet()
                                                         .enabled(!busy)
                                                         .on_click(change([](BackupSection& s, auto& cx) {
                                                           s.status.reset();
                                                           s.destination.reset();
                                                           s.shows_export_form = false;
                                                           cx.notify();
                                                         }))
                                                   : ui::AccessoryButton("export-backup-button", "Export...")
                                                         .enabled(!busy)
                                                         .on_click(change([](BackupSection& s, auto& cx) {
                                                           s.status.reset();
                                                           s.shows_export_form = true;
                                                           cx.notify();
                                                         }));
  column.add_child(SettingsRow("export-backup", "Export backup")
                       .description("Create a backup file for another Tavrin install.")
                       .control(std::move(export_button)));
  if (shows_export_form) {
    // The pointer to member lets one helper serve the three flags. The handler flips the stored
    // flag instead of writing the inverse of the drawn `value`, so two clicks before a redraw
    // cancel out.
    auto checkbox = [&](const char* id, const char* label, bool value, bool BackupSection::*field) {
      return SettingsCheckbox{id, label, value, callback([weak, field](Window&, App& a) {
                                weak.update(a, [&](BackupSection& s, Context<BackupSection>& cx) {
                                  s.*field = !(s.*field);
                                  cx.notify();
                                });
                              })};
    };
    auto include =
        fw::div()
            .flex_row()
            .items_center()
            .gap(lpx(18))
            .child(caption("Include", app))
            .child(checkbox("include-prompts", "Prompts", include_prompts, &BackupSection::include_prompts))
            .child(checkbox("include-app-settings", "App settings", include_app_settings,
                            &BackupSection::include_app_settings))
            .child(checkbox("include-dictionary", "Dictionary", include_dictionary,
                            &BackupSection::include_dictionary));
    // Growing with a minimum width of zero lets this cell become narrower than its text, so a long
    // path is elided and does not push the Choose button out of the row.
    auto where = Typography::typeface(fw::div().id("export-destination"), Face::Inter, 12, 400)
                     .flex_1()
                     .min_w(fw::px(0))
                     .overflow_hidden()
                     .whitespace_nowrap()
                     .text_color(destination ? t.colors.text_primary : t.colors.text_tertiary)
                     .child(destination ? fw::AnyElement(MiddleElidedText(display_text(*destination)))
                                        : fw::AnyElement(fw::text("No location chosen")));
    auto save_to =
        fw::div()
            .flex_row()
            .items_center()
            .gap(lpx(18))
            .child(caption("Save to", app))
            .child(std::move(where))
            .child(
                ui::AccessoryButton("choose-export-destination", "Choose...")
                    .on_click(change([](BackupSection& s, auto& cx) { s.choose_export_destination(cx); })));
    // Saving needs an idle section, a destination and at least one ticked box; export_backup
    // itself checks only the destination.
    const bool any = include_prompts || include_app_settings || include_dictionary;
    auto save = ui::PrimaryButton("save-backup", busy ? "Saving..." : "Save Backup")
                    .enabled(!busy && destination && any)
                    .on_click(change([](BackupSection& s, auto& cx) { s.export_backup(cx); }));
    column.add_child(divider());
    column.add_child(fw::div()
                         .id("export-form")
                         .flex()
                         .flex_col()
                         .p_y(lpx(14))
                         .p_x(lpx(16))
                         .gap(lpx(14))
                         .child(std::move(include))
                         .child(std::move(save_to))
                         .child(fw::div().flex_row().justify_end().child(std::move(save))));
  }
  if (status) {
    // This flag picks both the variant alternative and the colour; std::get on the alternative not
    // held would throw.
    const bool error = std::holds_alternative<BackupError>(*status);
    const std::string& text =
        error ? std::get<BackupError>(*status).text : std::get<BackupSuccess>(*status).text;
    column.add_child(divider());
    column.add_child(Typography::typeface(fw::div().id("backup-status"), Face::Inter, 11.5f, 400)
                         .p_y(lpx(12))
                         .p_x(lpx(16))
                         .text_color(error ? t.colors.danger : t.colors.text_secondary)
                         .child(fw::text(text)));
  }
  return column;
}

}  // namespace tavrin::features::settings::app
