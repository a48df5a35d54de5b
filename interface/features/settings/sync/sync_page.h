#pragma once
// The Sync tab: where Tavrin Sync stands on this computer and the next step.
// Every render reads the sync state the core published into AppState; the
// page keeps only the errors of its own actions, two busy flags and the two
// inputs. Each action calls one sync operation of the core.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/sync/state.h"
#include "interface/features/settings/rows.h"
#include "interface/framework/app.h"
#include "interface/framework/element.h"
#include "interface/ui/button.h"
#include "interface/ui/text_input.h"

namespace tavrin_core::app {
class SyncCommands;
}

namespace tavrin::features::settings::sync {

using SyncResult = std::expected<void, tavrin_core::CommandError>;
using tavrin_core::sync::state::SyncDevice;
using tavrin_core::sync::state::SyncState;

// How long a copied recovery key stays on the clipboard.
inline constexpr std::chrono::seconds kRecoveryKeyClipboardLimit{60};

class SyncPage {
 public:
  using Cx = framework::Context<SyncPage>;
  // An awaitable sync operation of the core.
  using Operation = std::function<boost::asio::awaitable<SyncResult>(
      const std::shared_ptr<tavrin_core::app::SyncCommands>&)>;
  using ErrorField = std::optional<std::string> SyncPage::*;

  static framework::Entity<SyncPage> create(const framework::Entity<state::AppState>& app_state,
                                            framework::App& app);

  framework::AnyElement render(framework::Window& window, Cx& cx);
  std::vector<SettingsGroup> groups(const SyncState& state, framework::Window& window, Cx& cx);

  SettingsGroup recovery_key_group(const std::string& key, Cx& cx);
  SettingsGroup turn_on_group(const SyncState& state, Cx& cx);
  SettingsGroup paused_group(Cx& cx);
  SettingsGroup failed_group(const std::string& message, Cx& cx);
  SettingsGroup status_group(const SyncState& state, Cx& cx);
  SettingsGroup join_group(const SyncState& state, framework::Window& window, Cx& cx);
  framework::AnyElement join_step(const SyncState& state, framework::Window& window, Cx& cx);
  SettingsGroup devices_group(const SyncState& state, Cx& cx);
  framework::AnyElement device_row(const SyncDevice& device, std::int64_t now, Cx& cx);
  framework::AnyElement join_request_row(const tavrin_core::sync::state::JoinRequest& request,
                                         const tavrin_core::sync::state::AddDeviceStep& step, Cx& cx);
  framework::AnyElement add_device(const tavrin_core::sync::state::AddDeviceStep& step,
                                   const SyncState& state, Cx& cx);

  // Actions.
  void enter_code(Cx& cx);
  void recover(Cx& cx);
  void turn_on(Cx& cx);
  void ask_to_join(Cx& cx);
  void copy_recovery_key(const std::string& key, Cx& cx);
  void recovery_key_saved(Cx& cx);
  // Runs the operation on the core; a failure is only logged.
  void run(Operation operation, Cx& cx);
  // Given the prompt's answer: on the first one runs the operation and puts
  // its error (none on success) into `field` of the page, if it still exists.
  static void run_confirmed(int answer, Operation operation, ErrorField field,
                            framework::WeakEntity<SyncPage> page,
                            const framework::Entity<state::AppState>& app_state, framework::App& app);
  void confirm_starting_over(framework::Window& window, Cx& cx);
  void confirm_replacing_recovery_key(framework::Window& window, Cx& cx);
  void confirm_removing(const SyncDevice& device, framework::Window& window, Cx& cx);

  std::optional<std::string> turn_on_error;
  std::optional<std::string> code_error;
  std::optional<std::string> recovery_error;
  std::optional<std::string> start_over_error;
  std::optional<std::string> remove_error;
  std::optional<std::string> replace_key_error;
  framework::Entity<state::AppState> state;
  framework::Entity<ui::text_input::TextInput> code_input;
  framework::Entity<ui::text_input::TextInput> recovery_key_input;
  bool is_turning_on = false;
  bool is_recovering = false;
  bool copied_recovery_key = false;

 private:
  std::vector<framework::Subscription> subscriptions_;
};

// Logs a failed result as "sync command failed: {}"; nothing on success.
void log_failure(const SyncResult& result);

// The "sync-departure" row and a hairline, when the core left a notice.
std::optional<framework::AnyElement> departure(const SyncState& state, framework::App& app);

// The space's other active devices under the join label, if any.
std::optional<framework::AnyElement> syncing_devices(const SyncState& state, framework::App& app);

// A click that reaches the page while it exists.
ui::ClickHandler page_click(SyncPage::Cx& cx,
                            std::function<void(SyncPage&, framework::Window&, SyncPage::Cx&)> fn);

// The current time for the page's relative texts, in Unix seconds.
std::int64_t now_seconds(framework::App& app);

}  // namespace tavrin::features::settings::sync
