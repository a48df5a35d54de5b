#pragma once
// Prompt choice rules: the option list offered to the user, lookups, the
// candidates of the automatic choice and the reasoning fingerprint; and the
// dictionary rules: find-text validation, replacements and the vocabulary of
// smart entries. Plain functions: no state and no failure; a skipped
// dictionary entry is logged.
//
// Option ids compare ignoring ASCII letter case: stores, sync and backups
// may hand the same id back in another case.

#include <chrono>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/models.h"

namespace tavrin_core::prompt_selection {

// A featured built-in prompt offered by the onboarding practice.
struct OnboardingPromptChoice {
  models::PromptOption option;
  std::string sample;

  bool operator==(const OnboardingPromptChoice&) const = default;
};

// The featured built-in prompts in their order: a stored option with the
// featured id (ignoring ASCII case) as it is, else the built-in row with
// onlyWhenAsked off. At most three.
std::vector<OnboardingPromptChoice> onboarding_prompt_choices(std::span<const models::PromptOption> options);

// Limits of the automatic choice and of the smart vocabulary.
inline constexpr size_t max_auto_prompt_candidates = 19;  // besides "none"
inline constexpr size_t max_smart_terms = 100;
inline constexpr size_t max_smart_term_chars = 200;
inline constexpr size_t max_vocabulary_prompt_chars = 1000;

// The id trimmed; missing or blank gives "none".
std::string normalized_prompt_identifier(std::optional<std::string_view> id);

// "Clean" first, then every prompt in usage order.
std::vector<models::PromptOption> prompt_options(std::span<const models::Prompt> prompts);

// Stable: usage descending, then lower-cased name (UTF-8 bytes) ascending.
std::vector<models::PromptOption> sorted_by_usage(
    std::span<const std::reference_wrapper<const models::Prompt>> prompts);

// The option of the normalized id, else the first "none" option, else null.
const models::PromptOption* prompt_option(std::optional<std::string_view> id,
                                          std::span<const models::PromptOption> options);

// The first "none" option and the first 19 others, when there are both;
// otherwise empty.
std::vector<models::PromptOption> auto_prompt_options(std::span<const models::PromptOption> options);

// The first option whose lower-cased name equals the trimmed, lower-cased
// name; null for a missing or blank name.
const models::PromptOption* prompt_option_named(std::optional<std::string_view> name,
                                                std::span<const models::PromptOption> options);

// SHA-256 of instructions, a zero byte and the prompt text, lower-case hex.
std::string reasoning_fingerprint(const models::Prompt& prompt);

// Comma-separated ids, trimmed; empty pieces dropped, order and repeats kept.
std::vector<std::string> auto_prompt_identifiers(std::string_view text);

// The editor's message for an unacceptable find text, or nothing.
std::optional<std::string> dictionary_search_text_error(std::string_view find_text, bool is_regex);

// How far the replacements of one call may grow a text: at most this many
// times its length plus the extra bytes.
inline constexpr size_t max_dictionary_growth = 4;
inline constexpr size_t max_dictionary_extra_bytes = 64 * 1024;

// The time one call may spend on replacements; entries still to run when
// it is spent are skipped. The clock is replaceable for tests.
struct DictionaryTimeLimit {
  std::chrono::nanoseconds budget = std::chrono::milliseconds(300);
  std::function<std::chrono::steady_clock::time_point()> clock = [] {
    return std::chrono::steady_clock::now();
  };
};

// Every entry's replacement in list order, each on the previous one's
// output. Entries that are blank, do not compile, match empty text, make
// the regular-expression engine give up (each entry has a fixed work budget
// on the text), would grow the text past the bound above or come after the
// call's time is spent leave the text as it was; all but the first three
// kinds are logged.
std::string apply_dictionary_replacements(std::string_view text,
                                          std::span<const models::DictionaryEntry> entries,
                                          const DictionaryTimeLimit& limit = {});

// One vocabulary item of a smart dictionary entry.
struct SmartDictionaryTerm {
  std::string sounds_like;
  std::string term;

  // Smart, non-regex entries with both sides non-blank and at most 200
  // characters after trimming; at most 100 terms.
  static std::vector<SmartDictionaryTerm> terms(std::span<const models::DictionaryEntry> entries);
  // "Vocabulary the speaker uses: a, b." within 1000 characters, or nothing.
  static std::optional<std::string> transcription_prompt(std::span<const models::DictionaryEntry> entries);
  // {"sounds_like": ..., "term": ...}
  nlohmann::ordered_json payload() const;

  bool operator==(const SmartDictionaryTerm&) const = default;
};

}  // namespace tavrin_core::prompt_selection
