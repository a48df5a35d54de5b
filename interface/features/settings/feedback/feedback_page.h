#pragma once
// The Feedback tab: a bug report of an email address and a description,
// checked here, sent through the core, answered with a confirmation or an
// error line. The page lives as long as the settings dialog.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "interface/framework/app.h"
#include "interface/framework/element.h"
#include "interface/ui/text_input.h"

namespace tavrin::state {
class AppState;
}

namespace tavrin::features::settings::feedback {

struct FeedbackIdle {
  bool operator==(const FeedbackIdle&) const = default;
};
struct FeedbackSending {
  bool operator==(const FeedbackSending&) const = default;
};
struct FeedbackSent {
  bool operator==(const FeedbackSent&) const = default;
};
struct FeedbackFailed {
  std::string message;
  bool operator==(const FeedbackFailed&) const = default;
};
using FeedbackStatus = std::variant<FeedbackIdle, FeedbackSending, FeedbackSent, FeedbackFailed>;

struct FeedbackSubmission {
  std::string email;
  std::string description;

  // The first problem of the two texts (trimmed, counted in characters), or nothing.
  static std::optional<std::string> validation_message(std::string_view email, std::string_view description);
  // The trimmed report, with `status` set to Sending; nothing (and `status`
  // left alone) for an invalid form or while a report is sending or sent.
  static std::optional<FeedbackSubmission> begin(FeedbackStatus& status, std::string_view email,
                                                 std::string_view description);
};

class FeedbackPage {
 public:
  using Cx = framework::Context<FeedbackPage>;
  static framework::Entity<FeedbackPage> create(const framework::Entity<state::AppState>& app_state,
                                                framework::App& app);

  void submit(Cx& cx);
  framework::AnyElement render(framework::Window& window, Cx& cx);

  FeedbackStatus status = FeedbackIdle{};
  framework::Entity<state::AppState> app_state;
  framework::Entity<ui::text_input::TextInput> email;
  framework::Entity<ui::text_input::TextInput> description;
  std::vector<framework::Subscription> input_handlers;
};

}  // namespace tavrin::features::settings::feedback
