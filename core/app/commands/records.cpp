// Prompts, dictionary entries and per-application defaults as the pages and
// the dictation controller reach them.

#include "core/app/commands/records.h"

#include <optional>

#include "core/app/commands/commands.h"
#include "core/app/core.h"
#include "core/db/database.h"
#include "core/prompt_selection.h"
#include "core/support/log.h"
#include "core/support/unicode.h"

namespace tavrin_core::commands {

// Reads and changes the stored prompts, dictionary entries and per-application defaults. A write
// goes to the database first and publishes its table after that succeeded. Creating, editing,
// copying and pinning a prompt all end in save_prompt, which also decides whether a new reasoning
// choice is due. Store errors come back as CommandError, except in app_prompt_default and
// increment_prompt_usage, whose callers get no error. The Core methods at the end only forward to
// Records.
void apply_draft(const models::PromptDraft& draft, models::Prompt& prompt) { draft.apply_to(prompt); }

}  // namespace tavrin_core::commands

namespace tavrin_core::app {

namespace {

constexpr const char* missing_prompt = "This prompt no longer exists.";

template <class T>
std::expected<T, CommandError> or_command_error(db::DbResult<T> result) {
  if (!result) return std::unexpected(CommandError::from(result.error()));
  // Chosen at compile time because a void result holds no value to move out.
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
  // The write has already run when this body starts, because callers pass its result as an
  // argument; this function only sorts the outcome.
  if (!changed) return std::unexpected(CommandError::from(changed.error()));
  // An update that changed no row is not an error: the caller gets an empty optional and nothing
  // is published.
  if (!*changed) return std::nullopt;
  core.data_changed(table);
  // This is a copy of the caller's value, not a row read back from the store.
  return value;
}

// Publishes after every delete that did not fail, even for an empty list of ids, since the result
// is checked only for an error.
std::expected<void, CommandError> delete_rows(Core& core, models::DataTable table,
                                              std::span<const std::string> ids) {
  if (auto deleted = core.database().delete_by_ids(table, ids); !deleted) {
    return std::unexpected(CommandError::from(deleted.error()));
  }
  core.data_changed(table);
  return {};
}

}  // namespace

std::expected<std::vector<models::Prompt>, CommandError> Records::list_prompts() const {
  return or_command_error(core_.database().list_prompts());
}

std::expected<models::Prompt, CommandError> Records::find_prompt(std::string_view id) const {
  auto found = core_.database().find_prompt(id);
  // The result has two layers: the outer one fails on a store error, the inner one is empty when
  // no prompt has the id. Both become errors here, so callers need to check only once.
  if (!found) return std::unexpected(CommandError::from(found.error()));
  if (!*found) return std::unexpected(CommandError(missing_prompt));
  return std::move(**found);
}

// The common end of every full prompt write. It takes the prompt by value and returns it, so
// callers get the record as it was saved, including a new id.
std::expected<models::Prompt, CommandError> Records::save_prompt(models::Prompt prompt) {
  if (auto saved = core_.database().save_prompt(prompt); !saved) {
    return std::unexpected(CommandError::from(saved.error()));
  }
  core_.data_changed(models::DataTable::Prompts);
  // AutoReasoning::choose_for_changed_prompts skips prompts by this same comparison, so a run is
  // requested only when this prompt would need an answer. The request comes after the save because
  // that run reads the prompts from the database.
  if (prompt.reasoningAutoFingerprint != prompt_selection::reasoning_fingerprint(prompt)) {
    core_.schedule_auto_reasoning_choice();
  }
  return prompt;
}

std::expected<models::Prompt, CommandError> Records::create_prompt(const models::PromptDraft& draft) {
  models::Prompt prompt;
  prompt.id = models::new_id();
  // The draft brings only texts and switches, so the id set above stays.
  commands::apply_draft(draft, prompt);
  return save_prompt(std::move(prompt));
}

std::expected<models::Prompt, CommandError> Records::update_prompt(std::string_view id,
                                                                   const models::PromptDraft& draft) {
  // Starts from the stored prompt so that fields the draft does not carry, such as the id and the
  // usage count, survive the save.
  auto prompt = find_prompt(id);
  if (!prompt) return prompt;
  commands::apply_draft(draft, *prompt);
  return save_prompt(std::move(*prompt));
}

// Copies every field and then replaces three, so the pin, the reasoning level and its fingerprint
// carry over. A prompt named "Email" becomes "Email copy", and a copy of that one "Email copy
// copy".
std::expected<models::Prompt, CommandError> Records::duplicate_prompt(std::string_view id) {
  auto prompt = find_prompt(id);
  if (!prompt) return prompt;
  models::Prompt copy = std::move(*prompt);
  // Needed before the save: update_prompt saves under the existing id to change a prompt, so
  // keeping it here would target the original.
  copy.id = models::new_id();
  copy.name = fmt::format("{} copy", copy.name);
  copy.usage = 0;
  return save_prompt(std::move(copy));
}

std::expected<models::Prompt, CommandError> Records::set_prompt_pinned(std::string_view id, bool pinned) {
  auto prompt = find_prompt(id);
  if (!prompt) return prompt;
  // The rest of the prompt is saved again as it was read, through the same fingerprint check as an
  // edit.
  prompt->isPinned = pinned;
  return save_prompt(std::move(*prompt));
}

// Unlike the edits, this does not look the prompt up first, so it has no missing-prompt error of
// its own, and it requests no reasoning choice.
std::expected<void, CommandError> Records::delete_prompt(std::string_view id) {
  if (auto deleted = core_.database().delete_prompt(id); !deleted) {
    return std::unexpected(CommandError::from(deleted.error()));
  }
  core_.data_changed(models::DataTable::Prompts);
  return {};
}

std::expected<std::vector<models::DictionaryEntry>, CommandError> Records::list_dictionary_entries() const {
  return or_command_error(core_.database().list_dictionary_entries());
}

std::expected<models::DictionaryEntry, CommandError> Records::create_dictionary_entry(
    std::string find_text, std::string replace_text, bool is_regex, bool is_case_sensitive, bool is_smart) {
  // Filled by position: the three switches at the end are all bool, so swapping two of them, here
  // or in the struct, would still compile and change how the entry matches.
  models::DictionaryEntry entry{models::new_id(), std::move(find_text), std::move(replace_text),
                                is_regex,         is_case_sensitive,    is_smart};
  if (auto saved = core_.database().save_dictionary_entry(entry); !saved) {
    return std::unexpected(CommandError::from(saved.error()));
  }
  core_.data_changed(models::DataTable::DictionaryEntries);
  // Returned so that the caller learns the id made here.
  return entry;
}

std::expected<std::optional<models::DictionaryEntry>, CommandError> Records::update_dictionary_entry(
    const models::DictionaryEntry& entry) {
  // The update runs while the arguments are evaluated, so rewrite receives its finished result.
  return rewrite(core_, entry, core_.database().update_dictionary_entry(entry),
                 models::DataTable::DictionaryEntries);
}

std::expected<void, CommandError> Records::delete_dictionary_entries(std::span<const std::string> ids) {
  return delete_rows(core_, models::DataTable::DictionaryEntries, ids);
}

std::expected<std::vector<models::AppPromptDefault>, CommandError> Records::list_app_prompt_defaults() const {
  return or_command_error(core_.database().list_app_prompt_defaults());
}

std::expected<models::AppPromptDefault, CommandError> Records::create_app_prompt_default(
    const models::InstalledApplication& app) {
  // The whole record is derived from the application; the caller gets it back only after it was
  // stored.
  models::AppPromptDefault value = models::AppPromptDefault::for_application(app);
  if (auto saved = core_.database().save_app_prompt_default(value); !saved) {
    return std::unexpected(CommandError::from(saved.error()));
  }
  core_.data_changed(models::DataTable::AppPromptDefaults);
  return value;
}

std::expected<std::optional<models::AppPromptDefault>, CommandError> Records::update_app_prompt_default(
    const models::AppPromptDefault& value) {
  return rewrite(core_, value, core_.database().update_app_prompt_default(value),
                 models::DataTable::AppPromptDefaults);
}

std::expected<void, CommandError> Records::delete_app_prompt_defaults(std::span<const std::string> ids) {
  return delete_rows(core_, models::DataTable::AppPromptDefaults, ids);
}

std::expected<models::PromptOption, CommandError> Records::prompt_option(std::string_view id) const {
  auto options = core_.prompt_options();
  // Only a failed listing is an error here; an id without an option is answered below.
  if (!options) return std::unexpected(options.error());
  // Stored ids match ignoring ASCII case, so ids written on another device still find their prompt.
  const models::PromptOption* found = prompt_selection::prompt_option(id, *options);
  // Copied out, because the pointer leads into the local list. A prompt deleted after its id was
  // kept therefore gives "Clean" instead of an error.
  return found ? *found : models::PromptOption::clean();
}

// Searches the whole list by identifier before trying paths, so an identifier match in the last
// row wins over a path match in the first. Both comparisons ignore ASCII case.
std::optional<models::AppPromptDefault> Records::app_prompt_default(const platform::FrontApp& app) const {
  auto listed = core_.database().list_app_prompt_defaults();
  // A failed read looks the same to the caller as an application without defaults.
  if (!listed) return std::nullopt;
  auto first_where = [&](auto matches) -> std::optional<models::AppPromptDefault> {
    // Among several matching rows the first in the database's order wins.
    for (const auto& value : *listed) {
      if (matches(value)) return value;
    }
    return std::nullopt;
  };
  using support::unicode::equals_ignoring_ascii_case;
  // Without this check, an application that has no identifier would match the first row whose
  // identifier is empty as well.
  if (!app.bundle_identifier.empty()) {
    auto found = first_where([&](const models::AppPromptDefault& value) {
      return equals_ignoring_ascii_case(value.bundleIdentifier, app.bundle_identifier);
    });
    if (found) return found;
  }
  // Reached also when an identifier was given but matched no row. An empty path is refused for the
  // same reason as an empty identifier.
  if (app.path.empty()) return std::nullopt;
  return first_where([&](const models::AppPromptDefault& value) {
    return equals_ignoring_ascii_case(value.appPath, app.path);
  });
}

void Records::increment_prompt_usage(std::string_view id) {
  // These two ids name no stored prompt, so there is nothing to count or publish. The comparison
  // is exact, including case.
  if (id == "none" || id == "auto") return;
  // A failed count is logged and not returned, so it cannot fail the caller's work; the table is
  // then not published.
  if (auto counted = core_.database().increment_prompt_usage(id); !counted) {
    support::log::logger("tavrin_core::app")
        .error("could not count prompt usage: {}", counted.error().message);
    return;
  }
  core_.data_changed(models::DataTable::Prompts);
}

std::expected<std::vector<models::Prompt>, CommandError> Core::list_prompts() const {
  return records_.list_prompts();
}
std::expected<models::Prompt, CommandError> Core::find_prompt(std::string_view id) const {
  return records_.find_prompt(id);
}
std::expected<models::Prompt, CommandError> Core::create_prompt(const models::PromptDraft& draft) {
  return records_.create_prompt(draft);
}
std::expected<models::Prompt, CommandError> Core::update_prompt(std::string_view id,
                                                                const models::PromptDraft& draft) {
  return records_.update_prompt(id, draft);
}
std::expected<models::Prompt, CommandError> Core::duplicate_prompt(std::string_view id) {
  return records_.duplicate_prompt(id);
}
std::expected<models::Prompt, CommandError> Core::set_prompt_pinned(std::string_view id, bool pinned) {
  return records_.set_prompt_pinned(id, pinned);
}
std::expected<void, CommandError> Core::delete_prompt(std::string_view id) {
  return records_.delete_prompt(id);
}
std::expected<std::vector<models::DictionaryEntry>, CommandError> Core::list_dictionary_entries() const {
  return records_.list_dictionary_entries();
}
std::expected<models::DictionaryEntry, CommandError> Core::create_dictionary_entry(
    std::string find_text, std::string replace_text, bool is_regex, bool is_case_sensitive, bool is_smart) {
  // The strings came by value and are moved on, so forwarding does not copy their text again.
  return records_.create_dictionary_entry(std::move(find_text), std::move(replace_text), is_regex,
                                          is_case_sensitive, is_smart);
}
std::expected<std::optional<models::DictionaryEntry>, CommandError> Core::update_dictionary_entry(
    const models::DictionaryEntry& entry) {
  return records_.update_dictionary_entry(entry);
}
std::expected<void, CommandError> Core::delete_dictionary_entries(std::span<const std::string> ids) {
  return records_.delete_dictionary_entries(ids);
}
std::expected<std::vector<models::AppPromptDefault>, CommandError> Core::list_app_prompt_defaults() const {
  return records_.list_app_prompt_defaults();
}
std::expected<models::AppPromptDefault, CommandError> Core::create_app_prompt_default(
    const models::InstalledApplication& app) {
  return records_.create_app_prompt_default(app);
}
std::expected<std::optional<models::AppPromptDefault>, CommandError> Core::update_app_prompt_default(
    const models::AppPromptDefault& value) {
  // An empty optional passes through unchanged, so callers can tell a row that was not there from
  // a store error.
  return records_.update_app_prompt_default(value);
}
std::expected<void, CommandError> Core::delete_app_prompt_defaults(std::span<const std::string> ids) {
  return records_.delete_app_prompt_defaults(ids);
}
std::expected<models::PromptOption, CommandError> Core::prompt_option(std::string_view id) const {
  return records_.prompt_option(id);
}
std::optional<models::AppPromptDefault> Core::app_prompt_default(const platform::FrontApp& app) const {
  return records_.app_prompt_default(app);
}
void Core::increment_prompt_usage(std::string_view id) { records_.increment_prompt_usage(id); }

}  // namespace tavrin_core::app
