// Prompts, dictionary entries and per-application defaults.
#include "core/db/connection.h"
#include "core/db/rows.h"
#include "core/default_prompts.h"
#include "core/support/unicode.h"

namespace tavrin_core::db {

namespace {

// Numbered parameters let the insert and the conflict branch share one set of ten bound values,
// with ?2 to ?10 used twice. The upsert changes the existing row in place instead of deleting and
// inserting it. `reasoningAuto` is a literal 1 in both branches, so it takes no parameter, and the
// fingerprint that follows it is ?9.
constexpr std::string_view SAVE_PROMPT =
    R"(INSERT INTO "prompts" ("id", "name", "instructions", "prompt", "reasoning", "usage", "isPinned", )"
    R"("optimized", "reasoningAuto", "reasoningAutoFingerprint", "onlyWhenAsked") )"
    R"(VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 1, ?9, ?10) )"
    R"(ON CONFLICT("id") DO UPDATE SET "name" = ?2, "instructions" = ?3, "prompt" = ?4, "reasoning" = ?5, )"
    R"("usage" = ?6, "isPinned" = ?7, "optimized" = ?8, "reasoningAuto" = 1, "reasoningAutoFingerprint" = ?9, )"
    R"("onlyWhenAsked" = ?10)";

// Takes six values; the usage count and pin start at 0, and the optimized and automatic reasoning
// flags at 1. The fingerprint column is left out, so a seeded row gets that column's default.
constexpr std::string_view SEED_PROMPT =
    R"(INSERT INTO "prompts" ("id", "name", "instructions", "prompt", "reasoning", "usage", "isPinned", )"
    R"("optimized", "reasoningAuto", "onlyWhenAsked") VALUES (?, ?, ?, ?, ?, 0, 0, 1, 1, ?))";

}  // namespace

DbResult<std::optional<models::Prompt>> Database::find_prompt(std::string_view id) const {
  // The lock is held until the return value has been built, so the row is read before another
  // operation can use the connection.
  auto connection = shared_->lock();
  return query_first<models::Prompt>(*connection, R"(SELECT * FROM "prompts" WHERE "id" = ? COLLATE NOCASE)",
                                     prompt_from_row, id);
}

DbResult<std::vector<models::Prompt>> Database::list_prompts() const {
  // Byte order puts capitals before small letters: "Zoom" comes before "alpha".
  auto connection = shared_->lock();
  return query_list<models::Prompt>(*connection, R"(SELECT * FROM "prompts" ORDER BY "name")",
                                    prompt_from_row);
}

DbResult<void> Database::save_prompt(const models::Prompt& p) const {
  auto connection = shared_->lock();
  // The lambda binds the id that save_by_id hands it rather than `p.id`, so the helper decides
  // which id is written. The other arguments follow the numbering of SAVE_PROMPT, with `p.name` as
  // ?2 and `p.onlyWhenAsked` as ?10.
  return save_by_id(*connection, models::DataTable::Prompts, p.id, [&](const std::string& id) {
    return run(*connection, SAVE_PROMPT, id, p.name, p.instructions, p.prompt, p.reasoning.as_str(), p.usage,
               p.isPinned, p.optimized, p.reasoningAutoFingerprint, p.onlyWhenAsked);
  });
}

DbResult<void> Database::delete_prompt(std::string_view id) const {
  auto connection = shared_->lock();
  // The number of deleted rows is not passed on, so a caller cannot tell from the result whether
  // the id was stored.
  return done(run(*connection, R"(DELETE FROM "prompts" WHERE "id" = ? COLLATE NOCASE)", id));
}

DbResult<void> Database::increment_prompt_usage(std::string_view id) const {
  // "none" is the reserved no-processing option, in any letter case.
  if (support::unicode::equals_ignoring_ascii_case(id, "none")) return {};
  // Taken only after the "none" test, so the reserved id returns success without waiting for the
  // lock.
  auto connection = shared_->lock();
  return done(run(*connection, INCREMENT_PROMPT_USAGE, id));
}

DbResult<void> Database::seed_default_prompts() const {
  auto connection = shared_->lock();
  // The count and the inserts run under the same lock, so no other operation on this connection
  // can add a prompt between them. One stored prompt of any kind is enough to skip seeding, and a
  // table that has been emptied is seeded again on the next call.
  auto count = query_integer(*connection, R"(SELECT COUNT(*) FROM "prompts")");
  if (!count) return std::unexpected(count.error());
  if (*count > 0) return {};

  return in_transaction(*connection, [&]() -> DbResult<void> {
    for (const auto& p : default_prompts::DEFAULT_PROMPTS) {
      auto inserted = run(*connection, SEED_PROMPT, p.id, p.name, p.instructions, p.prompt,
                          p.reasoning.as_str(), p.onlyWhenAsked);
      // Returning the error out of the lambda makes the transaction fail, which takes back the
      // prompts inserted before this one.
      if (!inserted) return std::unexpected(inserted.error());
    }
    return {};
  });
}

DbResult<std::vector<models::DictionaryEntry>> Database::list_dictionary_entries() const {
  auto connection = shared_->lock();
  return query_list<models::DictionaryEntry>(
      *connection, R"(SELECT * FROM "dictionary_entries" ORDER BY "findText")", dictionary_entry_from_row);
}

DbResult<void> Database::save_dictionary_entry(const models::DictionaryEntry& e) const {
  auto connection = shared_->lock();
  // A row that already has this id is deleted and inserted anew by INSERT OR REPLACE. That loses
  // nothing as long as the statement lists each stored field, so a new column of the table has to
  // be added here as well as to the update below.
  return save_by_id(*connection, models::DataTable::DictionaryEntries, e.id, [&](const std::string& id) {
    return run(*connection,
               R"(INSERT OR REPLACE INTO "dictionary_entries" ("id", "findText", "replaceText", "isRegex", )"
               R"("isCaseSensitive", "isSmart") VALUES (?, ?, ?, ?, ?, ?))",
               id, e.findText, e.replaceText, e.isRegex, e.isCaseSensitive, e.isSmart);
  });
}

DbResult<bool> Database::update_dictionary_entry(const models::DictionaryEntry& e) const {
  auto connection = shared_->lock();
  // The id is bound last because its placeholder stands in the WHERE clause. It is matched without
  // regard to ASCII case but not assigned, so the row keeps the spelling it was stored with.
  // SQLite counts matched rows even when the new values equal the old, so an unchanged entry still
  // gives true.
  return changed_any(
      run(*connection,
          R"(UPDATE "dictionary_entries" SET "findText" = ?, "replaceText" = ?, "isRegex" = ?, )"
          R"("isCaseSensitive" = ?, "isSmart" = ? WHERE "id" = ? COLLATE NOCASE)",
          e.findText, e.replaceText, e.isRegex, e.isCaseSensitive, e.isSmart, e.id));
}

DbResult<std::vector<models::AppPromptDefault>> Database::list_app_prompt_defaults() const {
  auto connection = shared_->lock();
  return query_list<models::AppPromptDefault>(
      *connection, R"(SELECT * FROM "app_prompt_defaults" ORDER BY "appName")", app_prompt_default_from_row);
}

DbResult<void> Database::save_app_prompt_default(const models::AppPromptDefault& d) const {
  auto connection = shared_->lock();
  // Ten plain placeholders are filled by position, so the column list, the question marks and the
  // arguments have to change together. As with dictionary entries, a row with the same id is
  // replaced whole.
  return save_by_id(*connection, models::DataTable::AppPromptDefaults, d.id, [&](const std::string& id) {
    return run(
        *connection,
        R"(INSERT OR REPLACE INTO "app_prompt_defaults" ("id", "appName", "bundleIdentifier", "appPath", )"
        R"("dictationPromptId", "anchoredPromptId", "sessionPromptId", "preventAutoPaste", )"
        R"("autoPauseDictationSessions", "autoPromptIds") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?))",
        id, d.appName, d.bundleIdentifier, d.appPath, d.dictationPromptId, d.anchoredPromptId,
        d.sessionPromptId, d.preventAutoPaste, d.autoPauseDictationSessions, d.autoPromptIds);
  });
}

DbResult<bool> Database::update_app_prompt_default(const models::AppPromptDefault& d) const {
  auto connection = shared_->lock();
  // Nine fields are assigned and the tenth value is the id to look for. Unlike the save above,
  // this does not create a row: with no match it gives false and stores nothing.
  return changed_any(
      run(*connection,
          R"(UPDATE "app_prompt_defaults" SET "appName" = ?, "bundleIdentifier" = ?, "appPath" = ?, )"
          R"("dictationPromptId" = ?, "anchoredPromptId" = ?, "sessionPromptId" = ?, )"
          R"("preventAutoPaste" = ?, "autoPauseDictationSessions" = ?, "autoPromptIds" = ? )"
          R"(WHERE "id" = ? COLLATE NOCASE)",
          d.appName, d.bundleIdentifier, d.appPath, d.dictationPromptId, d.anchoredPromptId,
          d.sessionPromptId, d.preventAutoPaste, d.autoPauseDictationSessions, d.autoPromptIds, d.id));
}

}  // namespace tavrin_core::db
