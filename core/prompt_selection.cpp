/*
 * Turns stored prompts into ordered option lists, finds options by id or name, and applies
 * dictionary entries to a text or lists them as vocabulary. Id lookups normalize the id first, so
 * a missing one leads to the "none" option. sorted_by_usage supplies the order that prompt_options
 * puts behind the clean option. For the dictionary, replacement_pattern decides which entries can
 * run and apply_dictionary_replacements chains them over one working text, while
 * transcription_prompt joins what terms() lets through.
 */
#include "core/prompt_selection.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "core/default_prompts.h"
#include "core/regex.h"
#include "core/support/log.h"
#include "core/support/unicode.h"

namespace tavrin_core::prompt_selection {
namespace {

namespace unicode = support::unicode;
using models::DictionaryEntry;
using models::Prompt;
using models::PromptOption;

constexpr std::string_view kNoneId = "none";
constexpr std::string_view kVocabularyOpening = "Vocabulary the speaker uses: ";

spdlog::logger& log() { return support::log::logger("tavrin_core::prompt_selection"); }

bool is_none(const PromptOption& option) { return unicode::equals_ignoring_ascii_case(option.id, kNoneId); }

// The pattern of an entry as replacements use it, or nothing when the entry
// is skipped.
std::optional<regex::Pattern> replacement_pattern(const DictionaryEntry& entry, bool valid_subjects) {
  std::string_view find = unicode::trim(entry.findText);
  if (find.empty()) return std::nullopt;
  // Unless the entry is a regex, its find text is compiled as a literal, so "a.b" matches just
  // those three characters. valid_subjects tells the engine that the text to search is valid
  // UTF-8, so the caller must pass true only when that holds.
  auto pattern = regex::Pattern::compile(
      find,
      {.caseless = !entry.isCaseSensitive, .literal = !entry.isRegex, .valid_subjects = valid_subjects});
  if (!pattern) return std::nullopt;
  // A pattern that matches empty text would insert the replacement between
  // every character; one whose test gives up is no safer.
  if (pattern->search("") != false) return std::nullopt;
  return pattern;
}

// Lines joined by single spaces; "\r\n" counts as one break.
std::string join_lines(std::string_view text) {
  std::string out;
  // Each "\n" becomes one space and a "\r" before it is dropped, so the result is no longer than
  // the input.
  out.reserve(text.size());
  size_t start = 0;
  while (true) {
    size_t lf = text.find('\n', start);
    std::string_view line =
        text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    // Only a "\r" right before a "\n" is part of the break: "a\r\nb" gives "a b", while a "\r" at
    // the very end of the text stays.
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.append(line);
    if (lf == std::string_view::npos) break;
    out.push_back(' ');
    start = lf + 1;
  }
  return out;
}

}  // namespace

std::vector<OnboardingPromptChoice> onboarding_prompt_choices(std::span<const PromptOption> options) {
  std::vector<OnboardingPromptChoice> out;
  for (const auto& featured : default_prompts::FEATURED_PROMPTS) {
    auto stored = std::ranges::find_if(options, [&featured](const PromptOption& option) {
      return unicode::equals_ignoring_ascii_case(option.id, featured.prompt_id);
    });
    if (stored != options.end()) {
      out.push_back({*stored, std::string(featured.sample)});
      continue;
    }
    // The built-in table is searched by exact id, unlike the stored options above. A featured id
    // found in neither place is left out, so the result can be shorter than the featured list.
    auto builtin = std::ranges::find(default_prompts::DEFAULT_PROMPTS, featured.prompt_id,
                                     &default_prompts::DefaultPrompt::id);
    if (builtin == default_prompts::DEFAULT_PROMPTS.end()) continue;
    PromptOption option{.id = std::string(builtin->id),
                        .name = std::string(builtin->name),
                        .instructions = std::string(builtin->instructions),
                        .prompt = std::string(builtin->prompt),
                        .reasoning = builtin->reasoning,
                        .onlyWhenAsked = false};
    out.push_back({std::move(option), std::string(featured.sample)});
  }
  return out;
}

std::string normalized_prompt_identifier(std::optional<std::string_view> id) {
  std::string_view trimmed = id ? unicode::trim(*id) : std::string_view{};
  // The letter case is kept, so " AbC " gives "AbC"; ignoring case is left to the comparison in
  // prompt_option.
  return trimmed.empty() ? std::string(kNoneId) : std::string(trimmed);
}

std::vector<PromptOption> prompt_options(std::span<const Prompt> prompts) {
  std::vector<std::reference_wrapper<const Prompt>> refs(prompts.begin(), prompts.end());
  std::vector<PromptOption> out;
  out.reserve(prompts.size() + 1);
  out.push_back(PromptOption::clean());
  for (auto& option : sorted_by_usage(refs)) out.push_back(std::move(option));
  return out;
}

std::vector<PromptOption> sorted_by_usage(std::span<const std::reference_wrapper<const Prompt>> prompts) {
  // Holds the lower-cased name beside its prompt, so that each name is converted once and not in
  // every comparison.
  struct Keyed {
    const Prompt* prompt;
    std::string lower_name;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(prompts.size());
  for (const Prompt& p : prompts) keyed.push_back({&p, unicode::to_lower(p.name)});
  // Names decide only between equal usage: "beta" with 5, "Alpha" with 5 and "zeta" with 9 come
  // out as zeta, Alpha, beta. Prompts equal in both keep their input order.
  std::ranges::stable_sort(keyed, [](const Keyed& a, const Keyed& b) {
    if (a.prompt->usage != b.prompt->usage) return a.prompt->usage > b.prompt->usage;
    return a.lower_name < b.lower_name;
  });
  std::vector<PromptOption> out;
  out.reserve(keyed.size());
  for (const Keyed& k : keyed) out.push_back(PromptOption::from(*k.prompt));
  return out;
}

const PromptOption* prompt_option(std::optional<std::string_view> id, std::span<const PromptOption> options) {
  std::string wanted = normalized_prompt_identifier(id);
  for (const PromptOption& option : options) {
    // The pointer refers into the caller's options, so it is good only as long as that storage is
    // neither freed nor reallocated.
    if (unicode::equals_ignoring_ascii_case(option.id, wanted)) return &option;
  }
  for (const PromptOption& option : options) {
    if (is_none(option)) return &option;
  }
  return nullptr;
}

std::vector<PromptOption> auto_prompt_options(std::span<const PromptOption> options) {
  auto none = std::ranges::find_if(options, is_none);
  if (none == options.end()) return {};
  std::vector<PromptOption> out{*none};
  for (const PromptOption& option : options) {
    // The "none" option is already in the list and does not count against the limit, hence the
    // strict comparison: with 25 others the loop stops at 20 entries, "none" and 19 candidates.
    if (out.size() > max_auto_prompt_candidates) break;
    if (!is_none(option)) out.push_back(option);
  }
  // With "none" alone there is nothing to choose between, so the caller gets an empty list.
  if (out.size() == 1) return {};
  return out;
}

const PromptOption* prompt_option_named(std::optional<std::string_view> name,
                                        std::span<const PromptOption> options) {
  if (!name) return nullptr;
  std::string_view trimmed = unicode::trim(*name);
  if (trimmed.empty()) return nullptr;
  std::string wanted = unicode::to_lower(trimmed);
  for (const PromptOption& option : options) {
    if (unicode::to_lower(option.name) == wanted) return &option;
  }
  return nullptr;
}

std::string reasoning_fingerprint(const Prompt& prompt) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  auto feed = [&state](std::string_view text) {
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  };
  feed(prompt.instructions);
  // The separator keeps the border between the two fields in the hash: "ab" with "c" and "a" with
  // "bc" would otherwise feed the same bytes. The length is given because a view made from the
  // bare literal would stop at the zero and be empty.
  feed(std::string_view("\0", 1));
  feed(prompt.prompt);
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256_final(&state, digest.data());
  // sodium_bin2hex also writes a terminating zero, so 32 digest bytes need 65 characters; the
  // returned string takes the first 64.
  std::array<char, crypto_hash_sha256_BYTES * 2 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  return std::string(hex.data(), crypto_hash_sha256_BYTES * 2);
}

std::vector<std::string> auto_prompt_identifiers(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  // The start may equal the size, as after a trailing comma; that last piece is empty and dropped.
  // The next start is then size + 1, which ends the loop. "a, ,b" gives "a" and "b".
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    size_t end = comma == std::string_view::npos ? text.size() : comma;
    std::string_view piece = unicode::trim(text.substr(start, end - start));
    if (!piece.empty()) out.emplace_back(piece);
    start = end + 1;
  }
  return out;
}

std::optional<std::string> dictionary_search_text_error(std::string_view find_text, bool is_regex) {
  std::string_view trimmed = unicode::trim(find_text);
  if (trimmed.empty()) return "Replace this field is required.";
  // Literal text cannot fail to compile as a pattern, so being non-blank is its only condition.
  if (!is_regex) return std::nullopt;
  auto pattern = regex::Pattern::compile(trimmed, {});
  if (!pattern) return "Enter a valid regular expression.";
  if (pattern->search("") != false) return "Regex patterns that match empty text are not allowed.";
  return std::nullopt;
}

size_t max_replaced_size(size_t text_size) {
  // A text of 1000 bytes may grow to 4000 + 65536 = 69536 bytes; the fixed part leaves room for
  // long replacements in short texts.
  return text_size * max_dictionary_growth + max_dictionary_extra_bytes;
}

std::string apply_dictionary_replacements(std::string_view text, std::span<const DictionaryEntry> entries,
                                          const DictionaryTimeLimit& limit) {
  std::string working(text);
  // The bound is taken from the original text and not from the working copy, so a chain of entries
  // cannot multiply its growth step by step.
  const size_t max_size = max_replaced_size(text.size());
  // One deadline covers the whole list; it is not renewed for each entry.
  const auto deadline = limit.clock() + limit.budget;
  // Matches start and end on character boundaries, so the text stays valid
  // UTF-8 as long as what is put in is.
  bool valid = unicode::is_valid_utf8(working);
  for (size_t i = 0; i < entries.size(); ++i) {
    const DictionaryEntry& entry = entries[i];
    // Each entry's work is bounded, so the time is looked at between them.
    if (limit.clock() >= deadline) {
      log().warn("dictionary replacements took their whole time: {} entries skipped, from entry {}",
                 entries.size() - i, entry.id);
      break;
    }
    // Compiled inside the loop because the validity promise can change after an earlier
    // replacement.
    auto pattern = replacement_pattern(entry, valid);
    if (!pattern) continue;
    auto outcome = pattern->replace_all(working, entry.replaceText, {}, max_size);
    if (outcome == regex::Replacement::gave_up) {
      log().warn("dictionary entry {} skipped: its pattern needs too much work on this text", entry.id);
    } else if (outcome == regex::Replacement::too_long) {
      log().warn("dictionary entry {} skipped: the text would grow past {} bytes", entry.id, max_size);
    }
    // Only this outcome means that the text was changed, so the others need no new validity check.
    if (outcome != regex::Replacement::some) continue;
    // The whole text is scanned again only when the inserted text is itself invalid. Once the flag
    // is false it stays false, and the later patterns are compiled without the promise of valid
    // text.
    if (valid && !unicode::is_valid_utf8(entry.replaceText)) valid = unicode::is_valid_utf8(working);
  }
  return working;
}

std::vector<SmartDictionaryTerm> SmartDictionaryTerm::terms(std::span<const DictionaryEntry> entries) {
  std::vector<SmartDictionaryTerm> out;
  for (const DictionaryEntry& entry : entries) {
    // Counts accepted terms, so entries skipped below do not use up the limit.
    if (out.size() == max_smart_terms) break;
    if (!entry.isSmart || entry.isRegex) continue;
    std::string_view sounds_like = unicode::trim(entry.findText);
    std::string_view term = unicode::trim(entry.replaceText);
    if (sounds_like.empty() || term.empty()) continue;
    if (unicode::char_count(sounds_like) > max_smart_term_chars ||
        unicode::char_count(term) > max_smart_term_chars)
      continue;
    out.push_back({std::string(sounds_like), std::string(term)});
  }
  return out;
}

std::optional<std::string> SmartDictionaryTerm::transcription_prompt(
    std::span<const DictionaryEntry> entries) {
  std::vector<std::string> accepted;
  // Starts with the opening and the closing full stop, 29 + 1 = 30. The opening is plain ASCII, so
  // its bytes equal its characters.
  size_t length = kVocabularyOpening.size() + 1;
  for (const SmartDictionaryTerm& t : terms(entries)) {
    // Compared after joining, so one term written over two lines and the
    // same term on one line are not both listed.
    std::string joined = join_lines(t.term);
    if (std::ranges::find(accepted, joined) != accepted.end()) continue;
    // Each term after the first also pays for its ", ". Two terms of 10 characters bring the
    // length to 40 and then to 52.
    length += unicode::char_count(joined) + (accepted.empty() ? 0 : 2);
    // Stops at the first term that does not fit, even if a later, shorter one would, so the list
    // remains a prefix of the distinct terms.
    if (length > max_vocabulary_prompt_chars) break;
    accepted.push_back(std::move(joined));
  }
  if (accepted.empty()) return std::nullopt;
  std::string out(kVocabularyOpening);
  for (size_t i = 0; i < accepted.size(); ++i) {
    if (i > 0) out += ", ";
    out += accepted[i];
  }
  out += '.';
  return out;
}

nlohmann::ordered_json SmartDictionaryTerm::payload() const {
  // The ordered type keeps the keys in insertion order, so swapping the two assignments would
  // change the serialized text.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["sounds_like"] = sounds_like;
  out["term"] = term;
  return out;
}

}  // namespace tavrin_core::prompt_selection
