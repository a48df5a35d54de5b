// The status group of a computer that syncs: the status and its failures,
// a new recovery key, and turning sync off here.

#include <fmt/format.h>

#include "core/sync/commands.h"
#include "interface/features/kit/local_time.h"
#include "interface/features/settings/sync/parts.h"
#include "interface/features/settings/sync/sync_page.h"
#include "interface/ui/accessory_button.h"

namespace tavrin::features::settings::sync {

namespace fw = framework;
using fw::App;
using fw::Window;
using SyncRef = std::shared_ptr<tavrin_core::app::SyncCommands>;

// Builds the first group of the `On` phase; `groups` puts `devices_group` after it. Commands that
// need no confirmation go through `run`, and the new key goes through a prompt.
SettingsGroup SyncPage::status_group(const SyncState& state, Cx& cx) {
  App& app = cx.app();
  // Spares each button below from passing `cx`. It holds `cx` by reference, which is fine only
  // because it is used within this call; the handler it returns holds the page weakly instead.
  auto click = [&cx](std::function<void(SyncPage&, Window&, Cx&)> fn) {
    return page_click(cx, std::move(fn));
  };
  // Stays as it is while a sync runs. The waiting count and last time are left out then, as both
  // are about to change.
  std::string description = "Syncing…";
  if (!state.is_syncing) {
    // Remains empty if this computer has never finished a sync, which `status_description` words
    // as "Not synced yet."
    std::optional<std::int64_t> last;
    if (state.last_synced) last = kit::unix_seconds_of(*state.last_synced);
    description = parts::status_description(state.pending_changes, last, now_seconds(app));
  }
  SettingsGroup group("tavrin-sync", "Tavrin Sync");
  group.add(SettingsRow("sync-status", "Status")
                .description(std::move(description))
                .control(ui::AccessoryButton("sync-now", "Sync Now")
                             .enabled(!state.is_syncing)
                             .on_click(click([](SyncPage& p, Window&, Cx& cx) {
                               // The result is only logged. What the user sees comes from
                               // `is_syncing` and `last_error`, once the core updates the state.
                               p.run([](const SyncRef& sync) { return sync->sync_now(); }, cx);
                             }))));
  if (state.last_error) group.add(parts::failure(*state.last_error, app));
  // Each change that keeps failing gets its own line, in addition to the general error above.
  for (const auto& change : state.failing_changes)
    group.add(parts::failure(parts::failing_change(change.table, change.row_id, change.error), app));
  group.add(divider());
  // Disabled while a new key is still waiting to be saved. `groups` shows that key at the top of
  // the page, and "I Saved It" there is what reports it as saved.
  group.add(
      SettingsRow("new-sync-recovery-key", "Recovery key")
          .description(
              "Lost your key? Create a new one while a device is still syncing. The old key stops working.")
          .control(ui::AccessoryButton("new-sync-recovery-key-button", "Create New Key")
                       .enabled(!state.new_recovery_key)
                       .on_click(click([](SyncPage& p, Window& w, Cx& cx) {
                         p.confirm_replacing_recovery_key(w, cx);
                       }))));
  if (replace_key_error) group.add(parts::failure(*replace_key_error, app));
  group.add(divider());
  // Pauses without a prompt, since it can be undone: the page then shows `paused_group`, whose
  // button passes false to the same command.
  group.add(SettingsRow("turn-off-sync", fmt::format("Turn off on {}", parts::kThisComputer))
                .description(fmt::format(
                    "{} stops syncing and keeps its data. Your other devices keep syncing. Turn it "
                    "on again here at any time.",
                    parts::kThisComputerStart))
                .control(ui::AccessoryButton("turn-off-sync-button", "Turn Off")
                             .on_click(click([](SyncPage& p, Window&, Cx& cx) {
                               p.run([](const SyncRef& sync) { return sync->set_sync_paused(true); }, cx);
                             }))));
  return group;
}

}  // namespace tavrin::features::settings::sync
