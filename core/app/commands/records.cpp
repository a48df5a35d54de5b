// Prompts, dictionary entries and per-application defaults as the pages and
// the dictation controller reach them.

#include <optional>

#include "core/app/commands/commands.h"
#include "core/app/core.h"
#include "core/db/database.h"
#include "core/prompt_selection.h"
#include "core/support/log.h"
#include "core/support/unicode.h"

namespace tavrin_core::commands {

void apply_draft(const models::PromptDraft& draft, models::Prompt& prompt) { draft.apply_to(prompt); }

}  // namespace tavrin_core::commands

namespace tavrin_core::app {

namespace {

constexpr const char* missing_prompt = "This prompt no longer exists.";

template <class T>
std::expected<T, CommandError> or_command_error(db::DbResult<T> result) {
  if (!result) return std::unexpected(CommandError::from(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// Rewrites a stored row by id; publishes only when one changed.
template <class T>
std::expected<std::optional<T>, CommandError> rewrite(Core& core, const T& value, db::DbResult<bool> changed,
                                                      models::DataTable table) {
  if (!changed) return std::unexpected(CommandError::from(changed.error()));
  if (!*changed) return std::nullopt;
  core.data_changed(table);
  return value;
}

std::expected<void, CommandError> delete_rows(Core& core, models::DataTable table,
                                              std::span<const std::string> ids) {
  if (auto deleted = core.database().delete_by_ids(table, ids); !deleted) {
    return std::unexpected(CommandError::from(deleted.error()));
  }
  core.data_changed(table);
  return {};
}

}  // namespace

std::expected<std::vector<models::Prompt>, CommandError> Core::list_prompts() const {
  return or_command_error(database_->list_prompts());
}

std::expected<models::Prompt, CommandError> Core::find_prompt(std::string_view id) const {
  auto found = database_->find_prompt(id);
  if (!found) return std::unexpected(CommandError::from(found.error()));
  if (!*found) return std::unexpected(CommandError(missing_prompt));
  return std::move(**found);
}

std::expected<models::Prompt, CommandError> Core::save_prompt(models::Prompt prompt) {
  if (auto saved = database_->save_prompt(prompt); !saved) {
    return std::unexpected(CommandError::from(saved.error()));
  }
  data_changed(models::DataTable::Prompts);
  if (prompt.reasoningAutoFingerprint != prompt_selection::reasoning_fingerprint(prompt)) {
    schedule_auto_reasoning_choice();
  }
  return prompt;
}

std::expected<models::Prompt, CommandError> Core::create_prompt(const models::PromptDraft& draft) {
  models::Prompt prompt;
  prompt.id = models::new_id();
  commands::apply_draft(draft, prompt);
  return save_prompt(std::move(prompt));
}

std::expected<models::Prompt, CommandError> Core::update_prompt(std::string_view id,
                                                                const models::PromptDraft& draft) {
  auto prompt = find_prompt(id);
  if (!prompt) return prompt;
  commands::apply_draft(draft, *prompt);
  return save_prompt(std::move(*prompt));
}

std::expected<models::Prompt, CommandError> Core::duplicate_prompt(std::string_view id) {
  auto prompt = find_prompt(id);
  if (!prompt) return prompt;
  models::Prompt copy = std::move(*prompt);
  copy.id = models::new_id();
  copy.name = fmt::format("{} copy", copy.name);
  copy.usage = 0;
  return save_prompt(std::move(copy));
}

std::expected<models::Prompt, CommandError> Core::set_prompt_pinned(std::string_view id, bool pinned) {
  auto prompt = find_prompt(id);
  if (!prompt) return prompt;
  prompt->isPinned = pinned;
  return save_prompt(std::move(*prompt));
}

std::expected<void, CommandError> Core::delete_prompt(std::string_view id) {
  if (auto deleted = database_->delete_prompt(id); !deleted) {
    return std::unexpected(CommandError::from(deleted.error()));
  }
  data_changed(models::DataTable::Prompts);
  return {};
}

std::expected<std::vector<models::DictionaryEntry>, CommandError> Core::list_dictionary_entries() const {
  return or_command_error(database_->list_dictionary_entries());
}

std::expected<models::DictionaryEntry, CommandError> Core::create_dictionary_entry(
    std::string find_text, std::string replace_text, bool is_regex, bool is_case_sensitive, bool is_smart) {
  models::DictionaryEntry entry{models::new_id(), std::move(find_text), std::move(replace_text),
                                is_regex,         is_case_sensitive,    is_smart};
  if (auto saved = database_->save_dictionary_entry(entry); !saved) {
    return std::unexpected(CommandError::from(saved.error()));
  }
  data_changed(models::DataTable::DictionaryEntries);
  return entry;
}

std::expected<std::optional<models::DictionaryEntry>, CommandError> Core::update_dictionary_entry(
    const models::DictionaryEntry& entry) {
  return rewrite(*this, entry, database_->update_dictionary_entry(entry),
                 models::DataTable::DictionaryEntries);
}

std::expected<void, CommandError> Core::delete_dictionary_entries(std::span<const std::string> ids) {
  return delete_rows(*this, models::DataTable::DictionaryEntries, ids);
}

std::expected<std::vector<models::AppPromptDefault>, CommandError> Core::list_app_prompt_defaults() const {
  return or_command_error(database_->list_app_prompt_defaults());
}

std::expected<models::AppPromptDefault, CommandError> Core::create_app_prompt_default(
    const models::InstalledApplication& app) {
  models::AppPromptDefault value = models::AppPromptDefault::for_application(app);
  if (auto saved = database_->save_app_prompt_default(value); !saved) {
    return std::unexpected(CommandError::from(saved.error()));
  }
  data_changed(models::DataTable::AppPromptDefaults);
  return value;
}

std::expected<std::optional<models::AppPromptDefault>, CommandError> Core::update_app_prompt_default(
    const models::AppPromptDefault& value) {
  return rewrite(*this, value, database_->update_app_prompt_default(value),
                 models::DataTable::AppPromptDefaults);
}

std::expected<void, CommandError> Core::delete_app_prompt_defaults(std::span<const std::string> ids) {
  return delete_rows(*this, models::DataTable::AppPromptDefaults, ids);
}

std::expected<models::PromptOption, CommandError> Core::prompt_option(std::string_view id) const {
  auto options = prompt_options();
  if (!options) return std::unexpected(options.error());
  // Stored ids match ignoring ASCII case, so ids written on another device still find their prompt.
  const models::PromptOption* found = prompt_selection::prompt_option(id, *options);
  return found ? *found : models::PromptOption::clean();
}

std::optional<models::AppPromptDefault> Core::app_prompt_default(const platform::FrontApp& app) const {
  auto listed = database_->list_app_prompt_defaults();
  if (!listed) return std::nullopt;
  auto first_where = [&](auto matches) -> std::optional<models::AppPromptDefault> {
    for (const auto& value : *listed) {
      if (matches(value)) return value;
    }
    return std::nullopt;
  };
  using support::unicode::equals_ignoring_ascii_case;
  if (!app.bundle_identifier.empty()) {
    auto found = first_where([&](const models::AppPromptDefault& value) {
      return equals_ignoring_ascii_case(value.bundleIdentifier, app.bundle_identifier);
    });
    if (found) return found;
  }
  if (app.path.empty()) return std::nullopt;
  return first_where([&](const models::AppPromptDefault& value) {
    return equals_ignoring_ascii_case(value.appPath, app.path);
  });
}

void Core::increment_prompt_usage(std::string_view id) {
  if (id == "none" || id == "auto") return;
  if (auto counted = database_->increment_prompt_usage(id); !counted) {
    support::log::logger("tavrin_core::app")
        .error("could not count prompt usage: {}", counted.error().message);
    return;
  }
  data_changed(models::DataTable::Prompts);
}

}  // namespace tavrin_core::app
