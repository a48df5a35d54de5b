// The join group: pairing with a device that already syncs, the recovery
// key, and starting the space over.

#include <fmt/format.h>

#include "core/support/unicode.h"
#include "core/sync/commands.h"
#include "interface/app/state.h"
#include "interface/features/settings/sync/parts.h"
#include "interface/features/settings/sync/sync_page.h"
#include "interface/theme/theme.h"
#include "interface/ui/accessory_button.h"
#include "interface/ui/field_chrome.h"
#include "interface/ui/primary_button.h"
#include "interface/ui/spinner.h"

namespace tavrin::features::settings::sync {

namespace fw = framework;
namespace unicode = tavrin_core::support::unicode;
using fw::App;
using fw::Window;
using tavrin_core::sync::state::JoinStep;
using SyncRef = std::shared_ptr<tavrin_core::app::SyncCommands>;

// Lists the devices a code could come from, with their last sync. It returns nothing when there
// are none, so `join_group` adds no child and the stack gets no empty slot with a gap around it.
std::optional<fw::AnyElement> syncing_devices(const SyncState& state, App& app) {
  const std::int64_t now = now_seconds(app);
  auto list = fw::div().flex().flex_col().gap(lpx(4));
  bool any = false;
  for (const auto& device : state.devices) {
    // A removed device is no longer part of the space, and this computer can't show itself a code,
    // so neither is offered as a place to look.
    if (device.removed_at || device.is_this_device) continue;
    any = true;
    list.add_child(parts::secondary_text(fmt::format("{} · {}", parts::shown_device_name(device.name),
                                                     parts::last_synced(device.last_synced_at, now)),
                                         12, app));
  }
  if (!any) return std::nullopt;
  return fw::AnyElement(std::move(list));
}

// Turns the core's join step into the control for that moment: a Join button, a spinner with
// Cancel, or the code field. Error texts are not drawn here, as `join_group` puts them below
// whatever this returns.
fw::AnyElement SyncPage::join_step(const SyncState& state, Window& window, Cx& cx) {
  App& app = cx.app();
  // A function rather than one button, because each branch moves its own button into the element
  // tree. It captures `cx` by reference and so must not be kept beyond this call.
  auto cancel = [&cx] {
    return ui::AccessoryButton("cancel-joining-sync", "Cancel")
        .quiet()
        .on_click(page_click(cx, [](SyncPage& p, Window&, Cx& cx) {
          log_failure(p.state.read(cx.app()).sync->cancel_joining_sync());
        }));
  };
  // The three steps that wait on another device or on the core differ only in their text, and each
  // can be cancelled.
  auto waiting = [&](const char* text) {
    return fw::AnyElement(
        parts::action_row()
            .child(ui::Spinner{theme::ActiveTheme::theme(app).colors.text_secondary, 16}.render())
            .child(parts::secondary_text(text, 12, app))
            .child(parts::expanding_spacer())
            .child(cancel()));
  };
  const auto& step = state.join_step;
  switch (step.kind) {
    // A failed attempt offers the same Join button as a fresh start. Pressing it goes through
    // `ask_to_join`, which clears the old code and its error before asking again.
    case JoinStep::Kind::Idle:
    case JoinStep::Kind::Failed:
      return parts::action_row().child(
          ui::PrimaryButton("join-sync", "Join").on_click(page_click(cx, [](SyncPage& p, Window&, Cx& cx) {
            p.ask_to_join(cx);
          })));
    case JoinStep::Kind::Asking: return waiting("Asking your other devices…");
    case JoinStep::Kind::WaitingForCode: return waiting("Waiting for a device to show a code…");
    case JoinStep::Kind::CheckingCode: return waiting("Checking the code…");
    // The one step that needs typing leaves the switch and is built below.
    case JoinStep::Kind::EnterCode: break;
  }
  // Computed anew on each render. The input listener set up in `create` notifies the page on
  // edits, which is what enables the button as soon as something is typed.
  const bool has_code = !unicode::is_blank(code_input.read(app).text());
  return fw::div()
      .flex()
      .flex_col()
      .gap(lpx(8))
      .child(parts::secondary_text(
          fmt::format("Enter the code that {} shows.", parts::shown_device_name(step.device_name)), 12, app))
      .child(parts::action_row()
                 .child(fw::div().flex_1().min_w(fw::px(0)).child(
                     ui::text_field::TextField{code_input, "sync-code", true}.render(window, app)))
                 .child(ui::PrimaryButton("enter-sync-code", "Join")
                            .enabled(has_code)
                            .on_click(page_click(cx, [](SyncPage& p, Window&, Cx& cx) { p.enter_code(cx); })))
                 .child(cancel()));
}

// Offers three ways in, from the least to the most drastic: pairing with a syncing device, the
// recovery key, and starting over. Each keeps its own error beside it, so a failed recovery does
// not show up under the pairing code.
SettingsGroup SyncPage::join_group(const SyncState& state, Window& window, Cx& cx) {
  App& app = cx.app();
  SettingsGroup group("join-tavrin-sync", "Join Tavrin Sync");
  // If sync stopped on this computer for a reason the core reports, that reason stands above the
  // ways to join again.
  if (auto notice = departure(state, app)) group.add(std::move(*notice));

  auto join = parts::padded_stack().child(
      parts::field_label("Join from another device",
                         "Choose Join here. Then, on a device that's syncing, open Settings, then Sync, and "
                         "choose Show Code. Type the "
                         "code it shows here.",
                         app));
  // The returned value is dropped here and `join` is used again below, so these calls rely on
  // `child` changing the element in place.
  if (auto devices = syncing_devices(state, app)) std::move(join).child(std::move(*devices));
  std::move(join).child(join_step(state, window, cx));
  // At most one line shows. A failed attempt carries its message in the core's state, while a
  // refused code leaves the step at `EnterCode` and its message in the page's `code_error`. In any
  // other step `code_error` stays hidden even if it is still set.
  if (state.join_step.kind == JoinStep::Kind::Failed)
    std::move(join).child(parts::error_line(state.join_step.message, app));
  else if (state.join_step.kind == JoinStep::Kind::EnterCode && code_error)
    std::move(join).child(parts::error_line(*code_error, app));
  group.add(std::move(join));
  group.add(divider());

  // Only decides whether the button is enabled. Submitting from the keyboard doesn't pass through
  // the button, so `recover` checks for a blank key itself.
  const bool has_key = !unicode::is_blank(recovery_key_input.read(app).text());
  // While a recovery runs, the button reads "Joining…" and is disabled. `recover` sets the flag
  // before it starts the command and clears it when the result is back.
  auto recovery =
      parts::padded_stack()
          .child(parts::field_label(
              "Use your recovery key",
              "The key Tavrin showed when sync was turned on, or the newest one made since.", app))
          .child(
              parts::action_row()
                  .child(fw::div().flex_1().min_w(fw::px(0)).child(
                      ui::text_field::TextField{recovery_key_input, "sync-recovery-key", true}.render(window,
                                                                                                      app)))
                  .child(ui::AccessoryButton("recover-sync", is_recovering ? "Joining…" : "Join")
                             .enabled(!is_recovering && has_key)
                             .on_click(page_click(cx, [](SyncPage& p, Window&, Cx& cx) { p.recover(cx); }))));
  if (recovery_error) std::move(recovery).child(parts::error_line(*recovery_error, app));
  group.add(std::move(recovery));
  group.add(divider());

  // The click only opens the confirmation. Nothing is deleted until `run_confirmed` gets the first
  // button's answer.
  group.add(SettingsRow("start-sync-over", "Start over")
                .description(
                    "If no device is syncing and you don't have the recovery key, delete the synced copy and "
                    "turn sync on again. Your devices keep their data.")
                .control(ui::AccessoryButton("start-sync-over-button", "Start Over")
                             .on_click(page_click(cx, [](SyncPage& p, Window& w, Cx& cx) {
                               p.confirm_starting_over(w, cx);
                             }))));
  // Set from the result of a confirmed start-over, and empty again after one that succeeds.
  if (start_over_error) group.add(parts::failure(*start_over_error, app));
  return group;
}

}  // namespace tavrin::features::settings::sync
