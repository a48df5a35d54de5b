#pragma once
// Free helpers of the record, transcription and onboarding commands.

#include <string>

#include "core/models.h"
#include "core/support/time.h"

namespace tavrin_core::commands {

// The draft's three texts trimmed and its switches copied into the prompt.
void apply_draft(const models::PromptDraft& draft, models::Prompt& prompt);

// The title of a session started at `started`, in the local time zone:
// "Mar 5, 2026 at 3:07 PM".
std::string default_session_title(support::UtcTime started);

}  // namespace tavrin_core::commands
