#pragma once

// The confirmation dialog: a window's prompt drawn as a card over a dimmed
// backdrop, its answer buttons and their keys.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "interface/framework/app.h"
#include "interface/framework/element.h"
#include "interface/framework/keymap.h"
#include "interface/framework/window.h"

namespace tavrin::ui::confirmation_dialog {

TAVRIN_ACTION(Dismiss, "confirmation_dialog::Dismiss");
TAVRIN_ACTION(FocusNextButton, "confirmation_dialog::FocusNextButton");
TAVRIN_ACTION(FocusPreviousButton, "confirmation_dialog::FocusPreviousButton");

using framework::PromptButton;

struct Answer {
  std::string label;
  framework::FocusHandle focus_handle;
  bool destructive = false;
};
std::vector<Answer> answers_for(framework::PromptLevel level, const std::vector<PromptButton>& buttons,
                                framework::App& app);
// The first cancel button, else the last button, else none.
std::optional<std::size_t> cancel_index_for(const std::vector<PromptButton>& buttons);

inline constexpr double kFadeSeconds = 0.175;

// A prompt drawn in the window as a small card over a dimmed backdrop.
class ConfirmationDialog : public std::enable_shared_from_this<ConfirmationDialog> {
 public:
  ConfirmationDialog(framework::PromptLevel level, std::string message, std::optional<std::string> detail,
                     const std::vector<PromptButton>& buttons, framework::PromptHandle handle,
                     framework::App& app);

  // Chooses answer `index` once: the card fades out and the prompt is
  // answered 175 ms later.
  void answer(std::size_t index, framework::Window& window, framework::App& app);
  void dismiss(framework::Window& window, framework::App& app);
  void focus_next(framework::Window& window, bool forward);
  // 0 closed .. 1 open, at `now`.
  float presentation(framework::Instant now) const;

  framework::AnyElement render(framework::Window& window, framework::App& app);

  const std::vector<Answer>& answers() const { return answers_; }
  std::optional<std::size_t> cancel_index() const { return cancel_index_; }
  const framework::FocusHandle& focus_handle() const { return focus_handle_; }
  bool answered() const { return answered_at_.has_value(); }

 private:
  std::string message_;
  std::optional<std::string> detail_;
  std::vector<Answer> answers_;
  std::optional<std::size_t> cancel_index_;
  framework::Instant opened_at_;
  std::optional<framework::Instant> answered_at_;
  framework::FocusHandle focus_handle_;
  framework::PromptHandle handle_;
  framework::Timer reply_;
};

// The framework's prompt builder: the dialog of the prompt being shown.
framework::AnyElement build(const framework::PromptRequest& request, framework::PromptHandle handle,
                            framework::Window& window, framework::App& app);
// Installs `build` as the application's prompt builder.
void install(framework::App& app);
// "escape", "tab" and "shift-tab" in "TavrinConfirmationDialog".
void bind_keys(framework::App& app);

}  // namespace tavrin::ui::confirmation_dialog
