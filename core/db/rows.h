#pragma once
// Records read from rows of the store, each field from the column of its name.
// A missing column, a NULL where the field is not optional or a value of the
// wrong kind fails the row with a description of that column.

#include "core/db/sqlite.h"
#include "core/models.h"

namespace tavrin_core::db {

// Leaves `reasoningAuto` unread: the record has no such field.
sqlite::Result<models::Prompt> prompt_from_row(const sqlite::Row& row);
sqlite::Result<models::DictionaryEntry> dictionary_entry_from_row(const sqlite::Row& row);
sqlite::Result<models::AppPromptDefault> app_prompt_default_from_row(const sqlite::Row& row);
sqlite::Result<models::TavrinSession> session_from_row(const sqlite::Row& row);
sqlite::Result<models::Transcription> transcription_from_row(const sqlite::Row& row);
// Reads the row into `into`, field by field; on failure `into` is partly read.
sqlite::Result<void> read_transcription(const sqlite::Row& row, models::Transcription& into);

}  // namespace tavrin_core::db
