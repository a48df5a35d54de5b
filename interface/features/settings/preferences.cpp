/*
 * Builds one switch row per prompt-guidance rule from the app state and sends each change to the
 * core. The page holds no setting itself: a click saves a new list of disabled rules, and the
 * switch moves when the changed app state makes the page render again. create sets up that
 * observation, so a page made without it would not follow the state.
 */
#include "interface/features/settings/preferences.h"

#include <algorithm>

#include "interface/app/state.h"
#include "interface/features/settings/choices.h"
#include "interface/features/settings/rows.h"

namespace tavrin::features::settings::preferences {

namespace fw = framework;
using tavrin_core::settings::PromptGuidanceRule;

namespace {

// Each rule has its own case and there is no default, so a compiler that warns about unhandled
// enumerators will point here when a rule is added. The empty text after the switch is for values
// outside the enum.
std::string_view description(PromptGuidanceRule rule) {
  switch (rule) {
    case PromptGuidanceRule::keep_constraints:
      return "Keeps every requirement, preference, and reason you give, including what to avoid and what you "
             "already ruled out.";
    case PromptGuidanceRule::final_corrections:
      return "When you correct yourself or change your mind, only the final version is kept.";
    case PromptGuidanceRule::drop_tangents:
      return "Leaves out asides that have nothing to do with the result. Anything that might matter is kept.";
    case PromptGuidanceRule::exact_names:
      return "Writes file names, code, products, and people exactly when it is clear what you meant, and "
             "never "
             "guesses.";
    case PromptGuidanceRule::no_invention:
      return "Never adds facts, requirements, or details you did not say or clearly imply.";
    case PromptGuidanceRule::variations:
      return "When you ask an agent to design or redesign a page or screen, it asks for several versions to "
             "compare. Copy changes and small tweaks are left alone.";
    case PromptGuidanceRule::no_swearing:
      return "Replaces swear words with plain words that keep your meaning, or drops them when they add "
             "nothing.";
    case PromptGuidanceRule::version_numbers:
      return "Writes a release or version you read out, like \u201cone zero six six\u201d, as 1.0.66. Other "
             "numbers are left alone.";
  }
  return "";
}

}  // namespace

fw::Entity<PreferencesPage> PreferencesPage::create(const fw::Entity<state::AppState>& app_state,
                                                    fw::App& app) {
  auto page = app.new_entity<PreferencesPage>();
  // The observation needs the page's own context, so it is set up once the entity exists.
  page.update(app, [&](PreferencesPage& p, fw::Context<PreferencesPage>& cx) {
    p.app_state = app_state;
    p.observed = render_on_change(app_state, cx);
  });
  return page;
}

fw::AnyElement PreferencesPage::render(fw::Window&, fw::Context<PreferencesPage>& cx) {
  const auto& state = app_state.read(cx.app());
  // A copy, because the click handlers below outlive this render and each needs the list as it was
  // when its switch was drawn.
  const auto disabled = state.settings.disabledPromptGuidanceRules;
  auto settings = state.settings_commands;
  std::vector<fw::AnyElement> rows;
  for (auto rule : tavrin_core::settings::all_prompt_guidance_rules) {
    // The settings store the rules that are off, so a rule missing from the list is on and an
    // empty list means every switch is on.
    const bool on = std::ranges::find(disabled, rule) == disabled.end();
    rows.push_back(switch_row(std::string(tavrin_core::settings::title(rule)), std::string(description(rule)),
                              on, [settings, disabled, rule](bool now_on, fw::Window&, fw::App&) {
                                tavrin_core::settings::SettingsPatch patch;
                                // The patch carries the whole new list, not just the rule that
                                // changed, and sets no other field here.
                                patch.disabledPromptGuidanceRules =
                                    choices::disabled_rules_after_toggle(disabled, rule, now_on);
                                save_settings(*settings, std::move(patch));
                              }));
  }
  return page_column()
      .child(
          secondary_text("Tavrin adds these rules to every dictation, Clean included, so even a short prompt "
                         "captures what you meant. Say otherwise in a dictation to skip a rule for it.",
                         cx.app()))
      .child(SettingsGroup("prompt-guidance", "Prompt guidance").rows(std::move(rows)));
}

}  // namespace tavrin::features::settings::preferences
