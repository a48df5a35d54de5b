/*
 * Copies prompts, app settings and dictionary entries between the store and a backup document.
 * Export reads the chosen sections and converts each record, and a store error in any of them
 * fails the whole export. Import parses the complete file and checks its version before the first
 * write, then saves record by record: prompts, app settings, dictionary. That order matters,
 * because prompt references in app settings are checked against the prompts stored by then. An
 * ImportReport gathers progress along the way, so a caller can learn what was written before a
 * store error.
 */
#include "core/backup/backup.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "core/db/database.h"
#include "core/models.h"
#include "core/support/read_file.h"
#include "core/support/unicode.h"

namespace tavrin_core::backup {

namespace {

namespace unicode = support::unicode;

// Folds only A to Z; other bytes, including those of UTF-8 letters, must be equal. The size test
// comes first because std::equal reads as many bytes from b as a has.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// The result points into `stored`, so that vector must outlive it unchanged. With several matches
// the earliest wins; null means none.
template <class T, class Key>
const T* first_match(const std::vector<T>& stored, std::string_view wanted, Key key) {
  for (const auto& record : stored) {
    if (equal_ignoring_ascii_case(key(record), wanted)) return &record;
  }
  return nullptr;
}

BackupError store_error(const db::DbError& error) { return BackupError::other(error.message); }

// The values are positional and must follow the field order of BackupPrompt: two swapped flags
// would still compile.
BackupPrompt to_backup(const models::Prompt& p) {
  return {p.id,    p.name,     p.instructions, p.prompt, std::string(p.reasoning.as_str()),
          p.usage, p.isPinned, p.optimized,    true,     p.onlyWhenAsked};
}

BackupAppSetting to_backup(const models::AppPromptDefault& a) {
  return {a.id,
          a.appName,
          a.bundleIdentifier,
          a.appPath,
          a.dictationPromptId,
          a.anchoredPromptId,
          a.sessionPromptId,
          a.preventAutoPaste,
          a.autoPauseDictationSessions,
          a.autoPromptIds};
}

BackupDictionaryEntry to_backup(const models::DictionaryEntry& d) {
  return {d.id, d.findText, d.replaceText, d.isRegex, d.isCaseSensitive, d.isSmart};
}

// The element type comes from the to_backup overload for Record. Those overloads must stay above
// this template: the records live in another namespace, so argument-dependent lookup would not
// find later ones. A section not chosen gives an empty optional without calling `list`, while a
// chosen one with no records gives an empty vector.
template <class Record, class List>
std::expected<std::optional<std::vector<decltype(to_backup(std::declval<Record>()))>>, BackupError>
read_section(bool chosen, List list) {
  using Out = std::vector<decltype(to_backup(std::declval<Record>()))>;
  if (!chosen) return std::optional<Out>{};
  auto stored = list();
  if (!stored) return std::unexpected(store_error(stored.error()));
  Out out;
  out.reserve(stored->size());
  for (const auto& record : *stored) out.push_back(to_backup(record));
  return std::optional(std::move(out));
}

// Keeps the known identifiers in the file's order and spelling. With `known` holding "a1" and
// "b2", the text "A1, zz,,b2" becomes "A1,b2": "zz" is unknown and the empty piece is dropped.
// Repeated identifiers stay.
std::string auto_prompt_list(std::string_view text, const std::vector<std::string>& known) {
  std::string out;
  size_t start = 0;
  // `<=` admits the empty piece after a trailing comma; the search then finds no comma and the
  // loop ends.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    auto piece =
        unicode::trim(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
    if (!piece.empty() && std::ranges::find(known, unicode::to_lower(piece)) != known.end()) {
      if (!out.empty()) out += ',';
      out += piece;
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// "none" and "auto" in any letter case.
bool reserved_prompt_id(std::string_view id) {
  return equal_ignoring_ascii_case(id, "none") || equal_ignoring_ascii_case(id, "auto");
}

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace

std::expected<std::string, std::string> read_backup_file(const std::filesystem::path& path) {
  using Kind = support::ReadFailure::Kind;
  auto bytes = support::read_regular_file(path, max_backup_file_size);
  if (bytes) return std::move(*bytes);
  switch (bytes.error().kind) {
    case Kind::NotRegular: return std::unexpected(std::string("This is not a backup file."));
    case Kind::TooLarge:
      return std::unexpected(fmt::format("This file is larger than {} MiB, too large for a backup.",
                                         max_backup_file_size / (1024 * 1024)));
    // For these two kinds the system's own error text says more than a fixed sentence, so they
    // leave the switch for the return below.
    case Kind::Open:
    case Kind::Read: break;
  }
  return std::unexpected(errno_text(bytes.error().error));
}

std::expected<BackupDocument, BackupError> export_backup(const db::Database& database,
                                                         BackupSections sections,
                                                         support::UtcTime exported_at) {
  if (!sections.any()) return std::unexpected(BackupError::nothing_selected());
  BackupDocument document;
  // All three reads finish before the document is filled, so an error returns no partial export.
  auto prompts = read_section<models::Prompt>(sections.prompts, [&] { return database.list_prompts(); });
  if (!prompts) return std::unexpected(prompts.error());
  auto apps = read_section<models::AppPromptDefault>(sections.app_settings,
                                                     [&] { return database.list_app_prompt_defaults(); });
  if (!apps) return std::unexpected(apps.error());
  auto dictionary = read_section<models::DictionaryEntry>(sections.dictionary,
                                                          [&] { return database.list_dictionary_entries(); });
  if (!dictionary) return std::unexpected(dictionary.error());
  document.prompts = std::move(*prompts);
  document.appSettings = std::move(*apps);
  document.dictionary = std::move(*dictionary);
  document.schemaVersion = schema_version;
  document.exportedAt = exported_at;
  return document;
}

// Surrounding blanks are ignored, and whatever is not recognised becomes "none". With "p7" in
// `known`, " P7 " gives "P7"; an identifier that is not there gives "none", so no dangling
// reference reaches the store.
std::string normalized_prompt_id(std::string_view id, const std::vector<std::string>& known) {
  auto trimmed = unicode::trim(id);
  if (trimmed.empty() || trimmed == "none") return "none";
  if (trimmed == "auto") return "auto";
  if (!known.empty() && std::ranges::find(known, unicode::to_lower(trimmed)) != known.end())
    return std::string(trimmed);
  return "none";
}

std::expected<void, BackupError> import_backup(const db::Database& database, std::string_view bytes,
                                               BackupSections sections, ImportReport* outcome) {
  ImportReport done;
  BackupSections& wrote = done.written;
  // Moves `done` out, so it is called once, just before returning; `wrote` refers into `done` and
  // is not to be used afterwards.
  auto report = [&] {
    if (outcome) *outcome = std::move(done);
  };
  if (!sections.any()) return std::unexpected(BackupError::nothing_selected());
  auto document = read_document(bytes);
  // What the user needs first, and where the reader stopped beneath it.
  if (!document)
    return std::unexpected(BackupError::other(std::string(not_a_backup_message) + "\n" + document.error()));
  // Only the exact version is accepted, and the test stands before the first write, so a refused
  // file leaves the store as it was.
  if (document->schemaVersion != schema_version)
    return std::unexpected(BackupError::unsupported_schema_version(document->schemaVersion));

  if (sections.prompts) {
    auto stored = database.list_prompts();
    if (!stored) return std::unexpected(store_error(stored.error()));
    // A chosen section that the file lacks counts as an empty list, not as an error.
    for (const auto& p : document->prompts.value_or(std::vector<BackupPrompt>{})) {
      if (reserved_prompt_id(p.id)) {
        done.skipped_prompts.push_back(p.id);
        continue;
      }
      const auto* match =
          first_match(*stored, p.id, [](const models::Prompt& s) -> std::string_view { return s.id; });
      models::Prompt prompt;
      // The stored spelling wins: "P1" in the file updates a stored "p1" under "p1" instead of
      // adding a second prompt.
      prompt.id = match ? match->id : p.id;
      prompt.name = p.name;
      prompt.instructions = p.instructions;
      prompt.prompt = p.prompt;
      // " Smart " reads as Smart; an absent or unknown value becomes Fast.
      prompt.reasoning = unicode::to_lower(unicode::trim(p.reasoning.value_or("fast"))) == "smart"
                             ? models::PromptReasoning::Smart
                             : models::PromptReasoning::Fast;
      prompt.usage = p.usage;
      prompt.isPinned = p.isPinned;
      prompt.optimized = p.optimized;
      prompt.onlyWhenAsked = p.onlyWhenAsked.value_or(false);
      // The document carries no fingerprint, so the prompt is saved without one even where the
      // matched record had one.
      prompt.reasoningAutoFingerprint = std::nullopt;
      auto saved = database.save_prompt(prompt);
      // The comma operator runs report() first; the error to its right is what the function
      // returns.
      if (!saved) return report(), std::unexpected(store_error(saved.error()));
      // Set only after a save succeeded, so a section whose first save fails is not reported as
      // written.
      wrote.prompts = true;
    }
  }

  if (sections.app_settings) {
    // Listed again rather than reused, so that prompts imported a moment ago count as known. If
    // prompts were not chosen, references to prompts found only in the file become "none".
    auto prompts = database.list_prompts();
    if (!prompts) return report(), std::unexpected(store_error(prompts.error()));
    std::vector<std::string> known;
    known.reserve(prompts->size());
    for (const auto& p : *prompts) known.push_back(unicode::to_lower(p.id));
    auto stored = database.list_app_prompt_defaults();
    if (!stored) return report(), std::unexpected(store_error(stored.error()));
    for (const auto& a : document->appSettings.value_or(std::vector<BackupAppSetting>{})) {
      const models::AppPromptDefault* match = nullptr;
      auto bundle = unicode::trim(a.bundleIdentifier);
      // The bundle identifier takes precedence over the id: a file record "a1" updates a stored
      // "b2" that has the same bundle. An empty one is not searched for, as it would match any
      // stored app without a bundle identifier.
      if (!bundle.empty()) {
        match = first_match(*stored, bundle, [](const models::AppPromptDefault& s) -> std::string_view {
          return s.bundleIdentifier;
        });
      }
      if (!match)
        match = first_match(*stored, a.id,
                            [](const models::AppPromptDefault& s) -> std::string_view { return s.id; });
      models::AppPromptDefault value;
      value.id = match ? match->id : a.id;
      value.appName = a.appName;
      value.bundleIdentifier = a.bundleIdentifier;
      value.appPath = a.appPath;
      value.dictationPromptId = normalized_prompt_id(a.dictationPromptId, known);
      // A file without an anchored prompt takes the dictation prompt in its place.
      value.anchoredPromptId = normalized_prompt_id(a.anchoredPromptId.value_or(a.dictationPromptId), known);
      value.sessionPromptId = normalized_prompt_id(a.sessionPromptId, known);
      value.autoPromptIds = auto_prompt_list(a.autoPromptIds.value_or(""), known);
      value.preventAutoPaste = a.preventAutoPaste;
      value.autoPauseDictationSessions = a.autoPauseDictationSessions;
      auto saved = database.save_app_prompt_default(value);
      if (!saved) return report(), std::unexpected(store_error(saved.error()));
      wrote.app_settings = true;
    }
  }

  if (sections.dictionary) {
    auto stored = database.list_dictionary_entries();
    if (!stored) return report(), std::unexpected(store_error(stored.error()));
    for (const auto& d : document->dictionary.value_or(std::vector<BackupDictionaryEntry>{})) {
      // Only the identifier decides: an entry whose findText is already stored under another
      // identifier is saved as a separate record.
      const auto* match = first_match(
          *stored, d.id, [](const models::DictionaryEntry& s) -> std::string_view { return s.id; });
      models::DictionaryEntry entry;
      entry.id = match ? match->id : d.id;
      entry.findText = d.findText;
      entry.replaceText = d.replaceText;
      entry.isRegex = d.isRegex;
      entry.isCaseSensitive = d.isCaseSensitive;
      entry.isSmart = d.isSmart.value_or(false);
      auto saved = database.save_dictionary_entry(entry);
      if (!saved) return report(), std::unexpected(store_error(saved.error()));
      wrote.dictionary = true;
    }
  }
  report();
  return {};
}

}  // namespace tavrin_core::backup
