// The devices group of a computer that syncs: the space's devices, the
// requests of other devices to join, and the code shown while one joins.

#include <fmt/format.h>

#include <algorithm>

#include "core/sync/commands.h"
#include "interface/app/state.h"
#include "interface/features/settings/sync/parts.h"
#include "interface/features/settings/sync/sync_page.h"
#include "interface/theme/theme.h"
#include "interface/ui/accessory_button.h"
#include "interface/ui/primary_button.h"
#include "interface/ui/spinner.h"

namespace tavrin::features::settings::sync {

namespace fw = framework;
using fw::App;
using fw::Window;
using tavrin_core::sync::state::AddDeviceStep;
using tavrin_core::sync::state::JoinRequest;
using SyncRef = std::shared_ptr<tavrin_core::app::SyncCommands>;

namespace {

// Puts the divider below the row, so each device or request row is already closed off from the one
// added after it. The block from `add_device` comes last of these and gets none.
fw::AnyElement with_hairline(fw::AnyElement row) {
  return fw::div().flex().flex_col().child(std::move(row)).child(divider());
}

}  // namespace

// `now` comes from `devices_group`, so all rows of one render measure their last sync against the
// same instant.
fw::AnyElement SyncPage::device_row(const SyncDevice& device, std::int64_t now, Cx& cx) {
  const std::string name = parts::shown_device_name(device.name);
  // Row and button ids are built from the device id, not the name, so two devices both called
  // "Laptop" still get distinct elements.
  auto row = SettingsRow("sync-device-" + device.id,
                         device.is_this_device ? fmt::format("{} ({})", name, parts::kThisComputer) : name)
                 .description(parts::last_synced(device.last_synced_at, now));
  // This computer's row ends here with no Remove button. Stopping sync here goes through "Turn
  // Off" in `status_group` instead.
  if (device.is_this_device) return fw::AnyElement(std::move(row));
  // The handler keeps its own copy of the device. The reference points into the snapshot that
  // `render` holds as a local, and that is gone by the time a click arrives.
  return std::move(row).control(ui::AccessoryButton("remove-sync-device-" + device.id, "Remove")
                                    .quiet()
                                    .on_click(page_click(cx, [device](SyncPage& p, Window& w, Cx& cx) {
                                      p.confirm_removing(device, w, cx);
                                    })));
}

// Builds one pending request with its two answers. Both handlers capture a copy of the pairing id,
// because `request` belongs to the render's snapshot and does not outlive it.
fw::AnyElement SyncPage::join_request_row(const JoinRequest& request, const AddDeviceStep& step, Cx& cx) {
  const std::string pairing_id = request.pairing_id;
  auto decline =
      ui::AccessoryButton("decline-sync-device-" + pairing_id, "Decline")
          .quiet()
          .on_click(page_click(cx, [pairing_id](SyncPage& p, Window&, Cx& cx) {
            // Declining is an awaited operation, so it goes through `run` to the core's runtime,
            // and a failure is only logged.
            p.run([pairing_id](const SyncRef& sync) { return sync->decline_sync_device(pairing_id); }, cx);
          }));
  // `step` is the page's single add-device step, not one per request. While a code shows for one
  // device, "Show Code" is therefore disabled in the row of every waiting request.
  auto show = ui::PrimaryButton("show-sync-code-" + pairing_id, "Show Code")
                  .enabled(step.kind != AddDeviceStep::Kind::ShowingCode)
                  .on_click(page_click(cx, [pairing_id](SyncPage& p, Window&, Cx& cx) {
                    // Unlike declining, this command returns its result directly and is called on
                    // the interface thread. The code itself arrives later through
                    // `add_device_step`.
                    log_failure(p.state.read(cx.app()).sync->show_sync_code(pairing_id));
                  }));
  return SettingsRow("sync-join-request-" + pairing_id,
                     fmt::format("Add “{}” to Tavrin Sync?", parts::shown_device_name(request.device_name)))
      .description(
          "Show a code only if this is the device you're setting up. It will be able to read everything you "
          "sync.")
      .control(parts::action_row().child(std::move(decline)).child(std::move(show)));
}

// Draws the end of the devices group from the add-device step. `ShowingCode` replaces the whole
// block with the code and a spinner, while the other kinds share the "Add a device" row and differ
// in its description or in an error below it.
fw::AnyElement SyncPage::add_device(const AddDeviceStep& step, const SyncState& state, Cx& cx) {
  App& app = cx.app();
  // The cleaned name is for display only. The comparison further down uses the raw
  // `step.device_name`, since the listed devices carry raw names too.
  const std::string name = parts::shown_device_name(step.device_name);
  if (step.kind == AddDeviceStep::Kind::ShowingCode) {
    auto cancel = ui::AccessoryButton("cancel-adding-sync-device", "Cancel")
                      .quiet()
                      .on_click(page_click(cx, [](SyncPage& p, Window&, Cx& cx) {
                        log_failure(p.state.read(cx.app()).sync->cancel_adding_sync_device());
                      }));
    return parts::padded_stack()
        .child(parts::field_label(fmt::format("Enter this code on {}", name),
                                  "It works once, for 10 minutes. A wrong code cancels it.", app))
        .child(parts::action_row()
                   .child(parts::code_text(step.code, app))
                   .child(parts::expanding_spacer())
                   .child(std::move(cancel)))
        .child(parts::action_row()
                   .child(ui::Spinner{theme::ActiveTheme::theme(app).colors.text_secondary, 16}.render())
                   .child(parts::secondary_text(fmt::format("Waiting for {}…", name), 11.5f, app)));
  }
  // An added device that has since been removed is no longer news (one
  // not listed yet, just after its approval, still is).
  const auto named = [&](bool removed) {
    // With `removed` true it looks for a removed device of that name, with false for one still
    // present.
    return std::any_of(state.devices.begin(), state.devices.end(), [&](const auto& d) {
      return d.removed_at.has_value() == removed && d.name == step.device_name;
    });
  };
  // Names can repeat, so a removed entry alone proves nothing. With one removed "Laptop" and one
  // active "Laptop", both lookups are true and the result is false, so the "Added" text stays.
  // With only the removed one it is true, and the join instructions return. With neither listed it
  // is false.
  const bool removed_since = named(true) && !named(false);
  const std::string description = step.kind == AddDeviceStep::Kind::Approved && !removed_since
                                      ? fmt::format("Added {}. It's syncing now.", name)
                                      : std::string(
                                            "On your other computer, open Settings, then Sync, and choose "
                                            "Join. Its request appears here.");
  auto block = fw::div().flex().flex_col().child(
      SettingsRow("add-sync-device", "Add a device").description(description));
  // The failure goes under the row, which keeps its instructions, so another attempt can start
  // from the same place.
  if (step.kind == AddDeviceStep::Kind::Failed) std::move(block).child(parts::failure(step.message, app));
  return block;
}

// Order in the group: devices, then join requests, then the add-device block, then the last
// removal error.
SettingsGroup SyncPage::devices_group(const SyncState& state, Cx& cx) {
  App& app = cx.app();
  const std::int64_t now = now_seconds(app);
  SettingsGroup group("sync-devices", "Devices");
  // Removed devices stay in `state.devices` with `removed_at` set. They get no row here, but
  // `add_device` still needs them to tell whether an added device has gone.
  for (const auto& device : state.devices)
    if (!device.removed_at) group.add(with_hairline(device_row(device, now, cx)));
  for (const auto& request : state.join_requests)
    group.add(with_hairline(join_request_row(request, state.add_device_step, cx)));
  group.add(add_device(state.add_device_step, state, cx));
  // Written by `run_confirmed` after a confirmed removal. A later successful removal empties it
  // again.
  if (remove_error) group.add(parts::failure(*remove_error, app));
  return group;
}

}  // namespace tavrin::features::settings::sync
