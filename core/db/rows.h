#pragma once
// Records read from rows of the store, each field from the column of its name.
// A missing column, a NULL where the field is not optional or a value of the
// wrong kind fails the row with a description of that column.

#include <array>
#include <string_view>

#include "core/db/sqlite.h"
#include "core/models.h"

namespace tavrin_core::db {

// Leaves `reasoningAuto` unread: the record has no such field.
sqlite::Result<models::Prompt> prompt_from_row(const sqlite::Row& row);
sqlite::Result<models::DictionaryEntry> dictionary_entry_from_row(const sqlite::Row& row);
sqlite::Result<models::AppPromptDefault> app_prompt_default_from_row(const sqlite::Row& row);
sqlite::Result<models::TavrinSession> session_from_row(const sqlite::Row& row);
sqlite::Result<models::Transcription> transcription_from_row(const sqlite::Row& row);

// The columns of "transcriptions" in table order.
inline constexpr std::array<std::string_view, 21> TRANSCRIPTION_COLUMNS = {
    "id",
    "message",
    "messageRaw",
    "createdAt",
    "processing_time",
    "mode_name",
    "language",
    "status",
    "audioFilePath",
    "recording_duration",
    "source_app_name",
    "source_bundle_identifier",
    "source_app_path",
    "session_id",
    "route_kind",
    "route_action",
    "route_confidence",
    "use_for_session_context",
    "use_for_session_summary",
    "auto_prompt_id",
    "auto_prompt_probability",
};
using TranscriptionColumns = std::array<sqlite::Column, TRANSCRIPTION_COLUMNS.size()>;
// The columns by name, or resolved on `row` for the rows of its statement.
TranscriptionColumns transcription_columns(const sqlite::Row* row = nullptr);
// Reads the row into `into`, field by field; on failure `into` is partly read.
sqlite::Result<void> read_transcription(const sqlite::Row& row, const TranscriptionColumns& columns,
                                        models::Transcription& into);

// The columns a transcription list item reads, in its field order.
inline constexpr std::array<std::string_view, 12> TRANSCRIPTION_LIST_COLUMNS = {
    "id",
    "message",
    "messageRaw",
    "createdAt",
    "mode_name",
    "status",
    "recording_duration",
    "source_app_name",
    "session_id",
    "source_bundle_identifier",
    "source_app_path",
    "use_for_session_summary",
};
using TranscriptionListColumns = std::array<sqlite::Column, TRANSCRIPTION_LIST_COLUMNS.size()>;
TranscriptionListColumns transcription_list_columns(const sqlite::Row* row = nullptr);
sqlite::Result<void> read_transcription_list_item(const sqlite::Row& row,
                                                  const TranscriptionListColumns& columns,
                                                  models::TranscriptionListItem& into);

}  // namespace tavrin_core::db
