/*
 * Draws the Sync page from the core's sync state and turns clicks into sync commands. `render`
 * copies the state and `groups` picks the groups for its phase. Awaited commands run on the core's
 * runtime through `spawn_operation`, and their results come back to the interface thread, where
 * they are logged or stored in one of the page's error fields. A few commands return at once and
 * are called directly. The page holds only what the core doesn't know: typed text, busy flags and
 * errors. The rest arrives by observing `AppState`, which renders the page again.
 */
#include "interface/features/settings/sync/sync_page.h"

#include <fmt/format.h>

#include <chrono>

#include "core/runtime/runtime.h"
#include "core/support/log.h"
#include "core/support/unicode.h"
#include "core/sync/commands.h"
#include "interface/app/state.h"
#include "interface/features/kit/local_time.h"
#include "interface/features/settings/sync/parts.h"
#include "interface/framework/application.h"
#include "interface/framework/window.h"
#include "interface/theme/theme.h"
#include "interface/ui/accessory_button.h"
#include "interface/ui/primary_button.h"
#include "interface/ui/spinner.h"

namespace tavrin::features::settings::sync {

namespace fw = framework;
namespace unicode = tavrin_core::support::unicode;
using fw::App;
using fw::Window;
using tavrin_core::CommandError;
using tavrin_core::sync::state::SyncPhase;
using ui::text_input::TextInput;
using ui::text_input::TextInputEvent;
using Cx = SyncPage::Cx;
using SyncRef = std::shared_ptr<tavrin_core::app::SyncCommands>;

namespace {

spdlog::logger& log() { return tavrin_core::support::log::logger("tavrin::features::settings::sync"); }

// Runs the operation on the core's runtime and hands its result to `done`
// on the interface thread.
void spawn_operation(const fw::Entity<state::AppState>& app_state, App& app, SyncPage::Operation operation,
                     std::function<void(SyncResult)> done) {
  // The state is read here, on the interface thread. The coroutine gets only what it needs from
  // it: a shared pointer that keeps the commands alive, and the gate for the way back.
  const auto& s = app_state.read(app);
  auto sync = s.sync;
  s.runtime->spawn([sync, gate = s.post_gate(), operation = std::move(operation),
                    done = std::move(done)]() -> boost::asio::awaitable<void> {
    SyncResult result;
    // Covers both starting the operation and awaiting it, so a standard exception from either
    // becomes an ordinary error. Without this `done` would not run, and a flag such as
    // `is_recovering` would stay set with its button disabled.
    try {
      auto running = operation(sync);
      result = co_await std::move(running);
    } catch (const std::exception& e) {
      result = std::unexpected(CommandError(e.what()));
    }
    // `done` changes page state, so it must not be called from the runtime's thread.
    gate->post([done, result = std::move(result)]() mutable { done(std::move(result)); });
  });
}

// Success gives an empty value, so assigning this to an error field both records a new failure and
// clears an old one.
std::optional<std::string> error_of(const SyncResult& result) {
  if (result) return std::nullopt;
  return result.error().message();
}

fw::AnyElement spinner(App& app) {
  return ui::Spinner{theme::ActiveTheme::theme(app).colors.text_secondary, 16}.render();
}

// Goes through the input's own `update`, because `set_text` needs a context of the input and not
// of the page.
void empty_input(const fw::Entity<TextInput>& input, App& app) {
  input.update(app, [](TextInput& i, fw::Context<TextInput>& cx) { i.set_text("", cx); });
}

}  // namespace

// Serves direct calls and is also the `done` that `run` passes to `spawn_operation`.
void log_failure(const SyncResult& result) {
  if (!result) log().error("sync command failed: {}", result.error().message());
}

// Wraps a page action as a click handler. It holds the page weakly, since the page's own elements
// own the handler and a strong handle would let them keep the page alive.
ui::ClickHandler page_click(Cx& cx, std::function<void(SyncPage&, Window&, Cx&)> fn) {
  return [weak = cx.weak_entity(), fn = std::move(fn)](const fw::ClickEvent&, Window& w, App& a) {
    weak.update(a, [&](SyncPage& p, Cx& cx) { fn(p, w, cx); });
  };
}

std::int64_t now_seconds(App& app) { return kit::unix_now(app); }

// The page is created empty first and filled in an `update`, because observing, subscribing and
// running commands need its context.
fw::Entity<SyncPage> SyncPage::create(const fw::Entity<state::AppState>& app_state, App& app) {
  auto page = app.new_entity<SyncPage>();
  page.update(app, [&](SyncPage& p, Cx& cx) {
    p.state = app_state;
    // From here on each change of `AppState` renders the page again. Most actions rely on this to
    // make their effect visible.
    p.subscriptions_.push_back(render_on_change(app_state, cx));
    p.code_input = app.new_entity<TextInput>(TextInput(app).placeholder("000 000"));
    p.recovery_key_input =
        app.new_entity<TextInput>(TextInput(app).placeholder("XXXX-XXXX-XXXX-XXXX-XXXX-XXXX-XX"));
    // Connects an input to the action it submits. `Submitted` calls that action directly, past any
    // disabled button; other events only render again, so the button's enabled state follows the
    // text.
    auto listen = [&](const fw::Entity<TextInput>& input, void (SyncPage::*submit)(Cx&)) {
      p.subscriptions_.push_back(app.subscribe<TextInputEvent>(
          input, [weak = cx.weak_entity(), submit](App& a, const TextInputEvent& ev) {
            weak.update(a, [&](SyncPage& page, Cx& cx) {
              if (ev == TextInputEvent::Submitted)
                (page.*submit)(cx);
              else
                cx.notify();
            });
          }));
    };
    listen(p.code_input, &SyncPage::enter_code);
    listen(p.recovery_key_input, &SyncPage::recover);
    // Asks the core for the current state as soon as the page opens. The same command stands
    // behind "Try Again" in `failed_group`.
    p.run([](const SyncRef& sync) { return sync->refresh_sync(); }, cx);
  });
  return page;
}

// Actions.

void SyncPage::run(Operation operation, Cx& cx) {
  // For commands whose outcome shows up in the sync state. A failure reaches the log but no error
  // field, so a command whose error the user must read needs its own `done`.
  spawn_operation(state, cx.app(), std::move(operation), log_failure);
}

// Runs a command after its prompt is answered. It takes the page weakly and the app state by
// itself, so the confirmed command doesn't depend on the page still being there; only storing the
// error does.
void SyncPage::run_confirmed(int answer, Operation operation, ErrorField field, fw::WeakEntity<SyncPage> page,
                             const fw::Entity<state::AppState>& app_state, App& app) {
  // Answers are button positions. Each prompt here lists the action first, so 0 confirms and
  // anything else leaves things as they are. A new prompt must keep that order.
  if (answer != 0) return;
  spawn_operation(app_state, app, std::move(operation), [page, field, app = &app](SyncResult result) {
    page.update(*app, [&](SyncPage& p, Cx& cx) {
      // `field` is a pointer to member, for example `&SyncPage::remove_error`, which lets the
      // three prompts share this code and still show their errors in different groups.
      p.*field = error_of(result);
      cx.notify();
    });
  });
}

// Sends the typed code. The input keeps its text, so a mistyped digit can be corrected;
// `ask_to_join` is what empties it for a new attempt.
void SyncPage::enter_code(Cx& cx) {
  const std::string text = code_input.read(cx.app()).text();
  // Needed although the button is disabled for blank text, because the input's `Submitted` event
  // comes here directly.
  if (unicode::is_blank(text)) return;
  // Takes the previous refusal off the page while the new code is being checked.
  code_error.reset();
  cx.notify();
  spawn_operation(
      state, cx.app(), [text](const SyncRef& sync) { return sync->enter_sync_code(text); },
      [weak = cx.weak_entity(), app = &cx.app()](SyncResult result) {
        weak.update(*app, [&](SyncPage& p, Cx& cx) {
          // `join_group` shows this only as long as the step is still `EnterCode`.
          p.code_error = error_of(result);
          cx.notify();
        });
      });
}

// Joins with the recovery key. Only one recovery runs at a time, and the flag is set on the
// interface thread before the command starts, so a second submit can't slip in between.
void SyncPage::recover(Cx& cx) {
  // The keyboard can submit while the button is disabled, so the flag is checked here as well.
  if (is_recovering) return;
  // Copied before the command starts, so later edits to the field don't change the key in use.
  const std::string text = recovery_key_input.read(cx.app()).text();
  if (unicode::is_blank(text)) return;
  is_recovering = true;
  recovery_error.reset();
  cx.notify();
  spawn_operation(
      state, cx.app(), [text](const SyncRef& sync) { return sync->recover_sync(text); },
      [weak = cx.weak_entity(), app = &cx.app()](SyncResult result) {
        weak.update(*app, [&](SyncPage& p, Cx& cx) {
          p.is_recovering = false;
          // The typed key leaves the input whatever the outcome.
          empty_input(p.recovery_key_input, *app);
          // A wrong key therefore leaves an empty field with the error below it, and the key has
          // to be entered again.
          p.recovery_error = error_of(result);
          cx.notify();
        });
      });
}

// Has no check of its own against a second call: its one caller is the button in `turn_on_group`,
// which is disabled while `is_turning_on` is set.
void SyncPage::turn_on(Cx& cx) {
  is_turning_on = true;
  turn_on_error.reset();
  cx.notify();
  spawn_operation(
      state, cx.app(), [](const SyncRef& sync) { return sync->turn_on_sync(); },
      [weak = cx.weak_entity(), app = &cx.app()](SyncResult result) {
        weak.update(*app, [&](SyncPage& p, Cx& cx) {
          // Cleared on failure too, so the button can be pressed again with the error shown below
          // it.
          p.is_turning_on = false;
          p.turn_on_error = error_of(result);
          cx.notify();
        });
      });
}

// Starts a new attempt clean. A code left from an earlier one would otherwise already fill the
// field, and its old error would show, once the step reaches `EnterCode`.
void SyncPage::ask_to_join(Cx& cx) {
  code_error.reset();
  empty_input(code_input, cx.app());
  log_failure(state.read(cx.app()).sync->join_sync());
  cx.notify();
}

// The button's "Copied" label and the timed removal both start here. The timer captures the key
// itself and is detached, so it needs nothing from the page.
void SyncPage::copy_recovery_key(const std::string& key, Cx& cx) {
  fw::platform::write_secret_to_clipboard(key);
  // The key leaves the clipboard after the limit, whether or not this page
  // is still shown.
  cx.app()
      .schedule(kRecoveryKeyClipboardLimit, [key] { fw::platform::clear_clipboard_holding(key); })
      .detach();
  // Stays set, and the button keeps reading "Copied", until `recovery_key_saved` resets it.
  copied_recovery_key = true;
  cx.notify();
}

// Resets the label first, so that a key created later starts with "Copy Key" again.
void SyncPage::recovery_key_saved(Cx& cx) {
  copied_recovery_key = false;
  const auto& s = state.read(cx.app());
  // Comes before the command below, while the state still holds the key: once the key is reported
  // as saved, it may no longer be there to compare with the clipboard.
  if (s.sync_state && s.sync_state->new_recovery_key)
    fw::platform::clear_clipboard_holding(*s.sync_state->new_recovery_key);
  log_failure(s.sync->sync_recovery_key_saved());
}

// Asks before the one action here that affects every device. As in the other prompts, the callback
// carries its own handles and not `this`, because the answer can come after the page has gone.
void SyncPage::confirm_starting_over(Window& window, Cx& cx) {
  fw::PromptRequest request{
      fw::PromptLevel::Warning,
      "Start Tavrin Sync over?",
      fmt::format(
          "This deletes the synced copy on the server and stops sync on every device. Each device keeps "
          "its own data. Afterward, turn sync on from {} and join your other devices again.",
          parts::kThisComputer),
      {fw::PromptButton("Start Over"), fw::PromptButton::cancel("Cancel")}};
  window.prompt(std::move(request),
                [weak = cx.weak_entity(), app_state = state, app = &cx.app()](int answer) {
                  run_confirmed(
                      answer, [](const SyncRef& sync) { return sync->start_sync_over(); },
                      &SyncPage::start_over_error, weak, app_state, *app);
                });
}

// The result itself carries no key. A new key shows up in `new_recovery_key`, and `groups` then
// puts it at the top of the page.
void SyncPage::confirm_replacing_recovery_key(Window& window, Cx& cx) {
  fw::PromptRequest request{
      fw::PromptLevel::Warning,
      "Create a new recovery key?",
      "The old key stops working. Tavrin shows the new key once, so be ready to save it.",
      {fw::PromptButton("Create New Key"), fw::PromptButton::cancel("Cancel")}};
  window.prompt(std::move(request),
                [weak = cx.weak_entity(), app_state = state, app = &cx.app()](int answer) {
                  run_confirmed(
                      answer, [](const SyncRef& sync) { return sync->replace_sync_recovery_key(); },
                      &SyncPage::replace_key_error, weak, app_state, *app);
                });
}

// The name is cleaned before it enters the question, since it was chosen on the other device and
// could otherwise distort the wording.
void SyncPage::confirm_removing(const SyncDevice& device, Window& window, Cx& cx) {
  fw::PromptRequest request{
      fw::PromptLevel::Warning,
      fmt::format("Remove {} from Tavrin Sync?", parts::shown_device_name(device.name)),
      "It stops syncing right away and keeps what it already has. To add it again, choose Join in its Sync "
      "settings.",
      {fw::PromptButton("Remove"), fw::PromptButton::cancel("Cancel")}};
  // Captures the id alone, which is all the command needs. `device` is a reference and may be gone
  // when the answer arrives.
  window.prompt(std::move(request),
                [weak = cx.weak_entity(), app_state = state, app = &cx.app(), id = device.id](int answer) {
                  run_confirmed(
                      answer, [id](const SyncRef& sync) { return sync->remove_sync_device(id); },
                      &SyncPage::remove_error, weak, app_state, *app);
                });
}

// Render.

fw::AnyElement SyncPage::render(Window& window, Cx& cx) {
  const auto& s = state.read(cx.app());
  auto column = page_column();
  // Without a sync state there is no phase to draw, so one notice replaces all groups.
  if (!s.sync_state)
    return std::move(column).child(
        parts::notice("Sync isn't available", "This copy of Tavrin can't run sync."));
  // A copy, so all groups of this render see the same state and none holds a reference into
  // `AppState` while `cx` is in use.
  const SyncState copy = *s.sync_state;
  for (auto& group : groups(copy, window, cx)) column.add_child(std::move(group));
  return column;
}

// Returns the groups in the order they appear. The switch covers each phase once, and `On` is the
// phase that gives two groups.
std::vector<SettingsGroup> SyncPage::groups(const SyncState& state, Window& window, Cx& cx) {
  std::vector<SettingsGroup> out;
  // Stands before the switch, so an unsaved key shows in every phase. Placed inside one case, it
  // would vanish from view when the phase changes.
  if (state.new_recovery_key) out.push_back(recovery_key_group(*state.new_recovery_key, cx));
  switch (state.phase.kind) {
    case SyncPhase::Kind::Checking:
      out.push_back(SettingsGroup("tavrin-sync", "Tavrin Sync")
                        .child(SettingsRow("sync-checking", "Checking sync…").control(spinner(cx.app()))));
      break;
    case SyncPhase::Kind::ServerNotice:
      // The same server answer means two things. A computer already in a space hears that its
      // changes wait here; one that never joined hears that sync is yet to come.
      if (state.is_enrolled)
        out.push_back(parts::notice(
            "Tavrin Sync is paused",
            fmt::format(
                "The server isn't offering sync right now. Your changes stay on {} and sync when it's back.",
                parts::kThisComputer)));
      else
        out.push_back(
            parts::notice("Tavrin Sync isn't available yet",
                          "End-to-end encrypted sync between your Mac, iPhone, Windows, and Linux devices "
                          "is on its way."));
      break;
    case SyncPhase::Kind::Off: out.push_back(turn_on_group(state, cx)); break;
    case SyncPhase::Kind::Join: out.push_back(join_group(state, window, cx)); break;
    case SyncPhase::Kind::Paused: out.push_back(paused_group(cx)); break;
    case SyncPhase::Kind::On:
      out.push_back(status_group(state, cx));
      out.push_back(devices_group(state, cx));
      break;
    case SyncPhase::Kind::Failed: out.push_back(failed_group(state.phase.message, cx)); break;
  }
  return out;
}

// Shows the key with its two buttons. The copy handler captures the key by value, since `key`
// refers to the render's snapshot.
SettingsGroup SyncPage::recovery_key_group(const std::string& key, Cx& cx) {
  App& app = cx.app();
  auto copy =
      ui::AccessoryButton("copy-recovery-key", copied_recovery_key ? "Copied" : "Copy Key")
          .on_click(page_click(cx, [key](SyncPage& p, Window&, Cx& cx) { p.copy_recovery_key(key, cx); }));
  auto saved = ui::PrimaryButton("recovery-key-saved", "I Saved It")
                   .on_click(page_click(cx, [](SyncPage& p, Window&, Cx& cx) { p.recovery_key_saved(cx); }));
  return SettingsGroup("sync-recovery-key", "Recovery key")
      .child(
          parts::padded_stack()
              .child(parts::field_label(
                  "Save your recovery key",
                  "If you lose every device, this key is the only way to get your synced data back. Tavrin "
                  "can't read your data, so it can't recover it for you. Store the key in a password "
                  "manager. "
                  "Tavrin won't show it again.",
                  app))
              .child(parts::code_text(key, app))
              .child(parts::action_row()
                         .child(std::move(copy))
                         .child(parts::expanding_spacer())
                         .child(std::move(saved))));
}

// Shown in the `Off` phase. If sync ended here for a reported reason, that comes first, above the
// offer to turn it on again.
SettingsGroup SyncPage::turn_on_group(const SyncState& state, Cx& cx) {
  App& app = cx.app();
  SettingsGroup group("tavrin-sync", "Tavrin Sync");
  if (auto notice = departure(state, app)) group.add(std::move(*notice));
  auto turn_on = ui::PrimaryButton("turn-on-sync-button", is_turning_on ? "Turning On…" : "Turn On")
                     .enabled(!is_turning_on)
                     .on_click(page_click(cx, [](SyncPage& p, Window&, Cx& cx) { p.turn_on(cx); }));
  // Both branches are wrapped as `AnyElement` to give the conditional one type. Only one of them
  // runs, so `turn_on` is moved from once.
  fw::AnyElement button =
      is_turning_on ? fw::AnyElement(std::move(turn_on).busy(6)) : fw::AnyElement(std::move(turn_on));
  group.add(
      SettingsRow("turn-on-sync", "Turn on Tavrin Sync")
          .description(fmt::format("Your transcriptions, prompts, and dictionary stay the same on all your "
                                   "devices. Everything is encrypted on {} before it leaves, and only your "
                                   "devices hold the key.",
                                   parts::kThisComputer))
          .control(std::move(button)));
  if (turn_on_error) group.add(parts::failure(*turn_on_error, app));
  return group;
}

// The counterpart of "Turn Off" in `status_group`: the same command with false. It takes no state,
// as its text is the same for every paused computer.
SettingsGroup SyncPage::paused_group(Cx& cx) {
  auto resume = ui::PrimaryButton("resume-sync-button", "Turn On")
                    .on_click(page_click(cx, [](SyncPage& p, Window&, Cx& cx) {
                      p.run([](const SyncRef& sync) { return sync->set_sync_paused(false); }, cx);
                    }));
  return SettingsGroup("tavrin-sync", "Tavrin Sync")
      .child(SettingsRow("resume-sync", fmt::format("Tavrin Sync is off on {}", parts::kThisComputer))
                 .description(fmt::format("{} keeps its data and its place in sync. Turn it on to send and "
                                          "get the changes made since.",
                                          parts::kThisComputerStart))
                 .control(std::move(resume)));
}

// `message` comes from the phase itself and not from `last_error`, which is shown only in the `On`
// phase.
SettingsGroup SyncPage::failed_group(const std::string& message, Cx& cx) {
  auto again = ui::AccessoryButton("sync-try-again", "Try Again")
                   .on_click(page_click(cx, [](SyncPage& p, Window&, Cx& cx) {
                     p.run([](const SyncRef& sync) { return sync->refresh_sync(); }, cx);
                   }));
  return SettingsGroup("tavrin-sync", "Tavrin Sync")
      .child(SettingsRow("sync-failed", "Couldn't reach Tavrin Sync")
                 .description(message)
                 .control(std::move(again)));
}

// Used by both `turn_on_group` and `join_group`, the phases a computer can be in once it no longer
// syncs. It brings its own divider, so a group without a notice doesn't begin with a stray line.
std::optional<fw::AnyElement> departure(const SyncState& state, App&) {
  if (!state.notice) return std::nullopt;
  return fw::AnyElement(
      fw::div()
          .flex()
          .flex_col()
          .child(SettingsRow("sync-departure", fmt::format("Sync stopped on {}", parts::kThisComputer))
                     .description(*state.notice))
          .child(divider()));
}

}  // namespace tavrin::features::settings::sync
