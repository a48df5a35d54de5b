#pragma once
// Prompts, dictionary entries and per-application defaults as the pages and
// the dictation controller reach them. Every write publishes its table only
// after it succeeded; store failures come back as "Database error: {}".

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/models.h"
#include "core/platform/desktop.h"

namespace tavrin_core::app {

class Core;

class Records {
 public:
  explicit Records(Core& core) : core_(core) {}
  Records(const Records&) = delete;
  Records& operator=(const Records&) = delete;

  std::expected<std::vector<models::Prompt>, CommandError> list_prompts() const;
  std::expected<models::Prompt, CommandError> find_prompt(std::string_view id) const;
  std::expected<models::Prompt, CommandError> create_prompt(const models::PromptDraft& draft);
  std::expected<models::Prompt, CommandError> update_prompt(std::string_view id,
                                                            const models::PromptDraft& draft);
  std::expected<models::Prompt, CommandError> duplicate_prompt(std::string_view id);
  std::expected<models::Prompt, CommandError> set_prompt_pinned(std::string_view id, bool pinned);
  std::expected<void, CommandError> delete_prompt(std::string_view id);
  std::expected<std::vector<models::DictionaryEntry>, CommandError> list_dictionary_entries() const;
  std::expected<models::DictionaryEntry, CommandError> create_dictionary_entry(
      std::string find_text, std::string replace_text, bool is_regex, bool is_case_sensitive, bool is_smart);
  std::expected<std::optional<models::DictionaryEntry>, CommandError> update_dictionary_entry(
      const models::DictionaryEntry& entry);
  std::expected<void, CommandError> delete_dictionary_entries(std::span<const std::string> ids);
  std::expected<std::vector<models::AppPromptDefault>, CommandError> list_app_prompt_defaults() const;
  std::expected<models::AppPromptDefault, CommandError> create_app_prompt_default(
      const models::InstalledApplication& app);
  std::expected<std::optional<models::AppPromptDefault>, CommandError> update_app_prompt_default(
      const models::AppPromptDefault& value);
  std::expected<void, CommandError> delete_app_prompt_defaults(std::span<const std::string> ids);
  // The option of the id, or "Clean" for a blank or unknown one.
  std::expected<models::PromptOption, CommandError> prompt_option(std::string_view id) const;
  // The defaults of the focused application: by identifier, else by path.
  std::optional<models::AppPromptDefault> app_prompt_default(const platform::FrontApp& app) const;
  void increment_prompt_usage(std::string_view id);

 private:
  std::expected<models::Prompt, CommandError> save_prompt(models::Prompt prompt);

  Core& core_;
};

}  // namespace tavrin_core::app
