/*
 * Runs the bug report form: two text fields, a submit button and the view shown after success.
 * `status` steers it: begin moves it to FeedbackSending, the finished request sets FeedbackSent or
 * FeedbackFailed, and the button of the success view returns it to FeedbackIdle. Render derives
 * the messages, the button's state and the choice of view from it and the field texts. submit
 * sends from a coroutine on the runtime, and the result comes back through the gate before the
 * page is touched.
 */
#include "interface/features/settings/feedback/feedback_page.h"

#include "core/app/commands/reprocessing.h"
#include "core/runtime/runtime.h"
#include "core/support/unicode.h"
#include "interface/app/state.h"
#include "interface/features/settings/rows.h"
#include "interface/theme/theme.h"
#include "interface/ui/accessory_button.h"
#include "interface/ui/icon.h"
#include "interface/ui/primary_button.h"
#include "interface/ui/typography.h"

namespace tavrin::features::settings::feedback {

namespace fw = framework;
namespace unicode = tavrin_core::support::unicode;
using fw::App;
using fw::Window;
using tavrin_core::CommandError;
using ui::Face;
using ui::Typography;
using ui::text_input::TextInput;
using ui::text_input::TextInputEvent;
using Cx = FeedbackPage::Cx;

namespace {

// Both limits are counted on the trimmed text, and their numbers are repeated in the wording of
// validation_message, which has to change with them.
constexpr std::size_t kMaxEmail = 254;
constexpr std::size_t kMaxDescription = 10000;
// Critically damped for mass 1: stiffness (2 pi / 0.45)^2.
constexpr fw::Spring kBadgeSpring{194.955f, 27.925f, 1};

const theme::colors::Colors& colors(App& app) { return theme::ActiveTheme::theme(app).colors; }

// A labelled box around a field, with a ring over it.
fw::AnyElement prompt_field(std::string label, fw::AnyElement field, App& app) {
  // The ring is an absolute child, not a border of the box, so its width takes no room from the
  // field.
  const auto& c = colors(app);
  return fw::div()
      .flex()
      .flex_col()
      .gap(lpx(8))
      .child(Typography::typeface(fw::div(), Face::Inter, 13, 500)
                 .text_color(c.text_primary)
                 .child(fw::text(std::move(label))))
      .child(Typography::typeface(fw::div(), Face::Inter, 13, 400)
                 .relative_pos()
                 .p(lpx(10))
                 .rounded(lpx(10))
                 .bg(c.background)
                 .text_color(c.text_primary)
                 .child(std::move(field))
                 .child(fw::div().absolute().inset(fw::px(0)).rounded(lpx(10)).border(1.2f).border_color(
                     c.border)));
}

// An error from the last attempt and a hint on the current text can show together, the error
// first. `busy` does not disable the button by itself; that is left to the caller's can_submit.
fw::AnyElement feedback_actions(std::optional<std::string> error, std::optional<std::string> validation,
                                bool busy, bool can_submit, ui::ClickHandler on_submit, App& app) {
  const auto& c = colors(app);
  auto line = [&](std::string text, fw::Hsla color) {
    return Typography::typeface(fw::div(), Face::Inter, 12, 400)
        .text_color(color)
        .child(fw::text(std::move(text)));
  };
  auto column = fw::div().flex().flex_col().gap(lpx(12));
  if (error) column.add_child(line(std::move(*error), c.danger));
  if (validation) column.add_child(line(std::move(*validation), c.text_secondary));
  auto submit = ui::PrimaryButton("submit-feedback", busy ? "Submitting..." : "Submit")
                    .enabled(can_submit)
                    .on_click(std::move(on_submit));
  // Only the branch taken runs, so `submit` is moved once.
  fw::AnyElement button =
      busy ? fw::AnyElement(std::move(submit).busy(6)) : fw::AnyElement(std::move(submit));
  column.add_child(fw::div().flex_row().justify_end().child(std::move(button)));
  return column;
}

fw::AnyElement feedback_success(ui::ClickHandler on_click, App& app) {
  const auto& c = colors(app);
  // The accent is captured by value because the closure runs for later animation frames, after
  // this function has returned. The spring value drives opacity and scale together: at 0.5 the
  // badge is half opaque and 0.925 of its size.
  auto badge = fw::with_animation(
      "feedback-badge", fw::Animation::with_spring(kBadgeSpring), [accent = c.accent](float v) {
        auto circle = fw::div()
                          .relative_pos()
                          .w(lpx(56))
                          .h(lpx(56))
                          .rounded(fw::px(9999))
                          .flex()
                          .items_center()
                          .justify_center()
                          .bg(accent.opacity(0.10f))
                          .opacity(v)
                          .child(fw::div()
                                     .absolute()
                                     .inset(fw::px(0))
                                     .rounded(fw::px(9999))
                                     .border(1)
                                     .border_color(accent.opacity(0.18f)))
                          .child(fw::div().w(lpx(32)).h(lpx(32)).flex().items_center().justify_center().child(
                              ui::icon::Icon{24, accent, ui::icon::IconName::Check}.render()));
        return fw::AnyElement(fw::div()
                                  .id("feedback-badge-scale")
                                  .child(fw::ScaledAboutCenter(std::move(circle), 0.85f + 0.15f * v)));
      });
  return fw::div()
      .flex()
      .flex_col()
      .w_full()
      .items_center()
      .gap(lpx(18))
      .p_y(lpx(40))
      .child(std::move(badge))
      .child(Typography::typeface(fw::div(), Face::Inter, 13, 400)
                 .text_color(c.text_primary)
                 .child(fw::text("Your bug has been submitted.")))
      .child(ui::AccessoryButton("submit-new-bug", "Submit a new bug").on_click(std::move(on_click)));
}

void empty(const fw::Entity<TextInput>& input, App& app) {
  input.update(app, [](TextInput& i, fw::Context<TextInput>& cx) { i.set_text("", cx); });
}

}  // namespace

// Returns the first rule broken, with missing text before length, or nothing when the report may
// go out. Text of spaces alone counts as missing; an address of 254 characters passes and one of
// 255 does not.
std::optional<std::string> FeedbackSubmission::validation_message(std::string_view email,
                                                                  std::string_view description) {
  const std::string_view e = unicode::trim(email), d = unicode::trim(description);
  if (e.empty() || d.empty()) return "Enter your email address and a description of the bug.";
  if (unicode::char_count(e) > kMaxEmail) return "Keep the email address to 254 characters or fewer.";
  if (unicode::char_count(d) > kMaxDescription) return "Keep the description to 10,000 characters or fewer.";
  return std::nullopt;
}

std::optional<FeedbackSubmission> FeedbackSubmission::begin(FeedbackStatus& status, std::string_view email,
                                                            std::string_view description) {
  // Checked here as well as in render, so a report that breaks the rules is not sent however
  // submit was reached; `status` stays as it was.
  if (validation_message(email, description)) return std::nullopt;
  // With a request running or already done, a second click is turned away. FeedbackFailed passes,
  // so a failed report can be sent again.
  if (std::holds_alternative<FeedbackSending>(status) || std::holds_alternative<FeedbackSent>(status))
    return std::nullopt;
  // Set before the request is started, so the very next call sees it.
  status = FeedbackSending{};
  // Owned copies, because the request still needs the text after the views passed in may have
  // ended.
  return FeedbackSubmission{std::string(unicode::trim(email)), std::string(unicode::trim(description))};
}

fw::Entity<FeedbackPage> FeedbackPage::create(const fw::Entity<state::AppState>& app_state, App& app) {
  auto page = app.new_entity<FeedbackPage>();
  page.update(app, [&](FeedbackPage& p, Cx& cx) {
    p.app_state = app_state;
    p.email = app.new_entity<TextInput>(TextInput(app).placeholder("name@example.com").label("Email"));
    p.description = app.new_entity<TextInput>(TextInput(app).placeholder("Bug description").multi_line());
    // The kind of event is ignored: each one redraws the page so that validation follows the text,
    // and Submitted sends nothing from here. The weak handle keeps the stored subscriptions from
    // holding their own page alive.
    for (const auto& input : {p.email, p.description})
      p.input_handlers.push_back(
          app.subscribe<TextInputEvent>(input, [weak = cx.weak_entity()](App& a, const TextInputEvent&) {
            weak.update(a, [](FeedbackPage&, Cx& cx) { cx.notify(); });
          }));
  });
  return page;
}

void FeedbackPage::submit(Cx& cx) {
  App& app = cx.app();
  auto submission = FeedbackSubmission::begin(status, email.read(app).text(), description.read(app).text());
  if (!submission) return;
  const auto& s = app_state.read(app);
  // Copied out so that the coroutine holds the handle itself and not a reference into AppState.
  auto reprocessing = s.reprocessing;
  cx.notify();
  // Success clears both fields, so the form is blank when reopened; failure leaves them filled for
  // another try.
  auto finish = [weak = cx.weak_entity(), app = &app](std::expected<void, CommandError> result) {
    weak.update(*app, [&](FeedbackPage& p, Cx& cx) {
      if (result) {
        empty(p.email, *app);
        empty(p.description, *app);
        p.status = FeedbackSent{};
      } else {
        p.status = FeedbackFailed{result.error().message()};
      }
      cx.notify();
    });
  };
  s.runtime->spawn([reprocessing, gate = s.post_gate(), submission = std::move(*submission),
                    finish]() -> boost::asio::awaitable<void> {
    std::expected<void, CommandError> result;
    // A thrown exception becomes an ordinary error. Without this the page would get no result and
    // would stay in FeedbackSending, which refuses new submissions.
    try {
      auto sending = reprocessing->submit_feedback(submission.email, submission.description);
      result = co_await std::move(sending);
    } catch (const std::exception& e) {
      result = std::unexpected(CommandError(e.what()));
    }
    // finish changes entities through App, so it is posted to the gate and not called from the
    // coroutine.
    gate->post([finish, result = std::move(result)]() mutable { finish(std::move(result)); });
  });
}

fw::AnyElement FeedbackPage::render(Window&, Cx& cx) {
  App& app = cx.app();
  auto root = page_column(20);
  if (std::holds_alternative<FeedbackSent>(status))
    return std::move(root).child(feedback_success(
        [weak = cx.weak_entity()](const fw::ClickEvent&, Window&, App& a) {
          weak.update(a, [](FeedbackPage& p, Cx& cx) {
            // A late click may find another status and must not reset it.
            if (!std::holds_alternative<FeedbackSent>(p.status)) return;
            p.status = FeedbackIdle{};
            cx.notify();
          });
        },
        app));
  const std::string& email_text = email.read(app).text();
  const std::string& description_text = description.read(app).text();
  // An untouched form shows no hint, though its button is disabled. With an address typed and no
  // description, the hint appears.
  std::optional<std::string> validation;
  if (!email_text.empty() || !description_text.empty())
    validation = FeedbackSubmission::validation_message(email_text, description_text);
  const bool open =
      std::holds_alternative<FeedbackIdle>(status) || std::holds_alternative<FeedbackFailed>(status);
  const bool can_submit = open && !FeedbackSubmission::validation_message(email_text, description_text);
  std::optional<std::string> error;
  if (const auto* failed = std::get_if<FeedbackFailed>(&status)) error = failed->message;
  return std::move(root)
      .child(prompt_field("Email", fw::view(email), app))
      .child(prompt_field("Description", fw::div().h(lpx(200)).p_x(lpx(5)).child(fw::view(description)), app))
      .child(feedback_actions(
          std::move(error), std::move(validation), std::holds_alternative<FeedbackSending>(status),
          can_submit,
          [weak = cx.weak_entity()](const fw::ClickEvent&, Window&, App& a) {
            weak.update(a, [](FeedbackPage& p, Cx& cx) { p.submit(cx); });
          },
          app));
}

}  // namespace tavrin::features::settings::feedback
