#pragma once
// The transcription languages as the picker searches and shows them.

#include <optional>
#include <string_view>
#include <vector>

#include "core/languages.h"

namespace tavrin::features::settings::audio {

using tavrin_core::languages::SupportedLanguage;

// The languages whose lower-cased name or code holds the trimmed, lower-cased
// query, in table order; all of them for an empty query.
std::vector<SupportedLanguage> matching_languages(std::string_view search);
// The name of the language with exactly this code, else "English".
std::string_view language_name(std::string_view code);
// How far the list opens scrolled so that the stored language sits in the
// middle; nothing for a code outside the table.
std::optional<float> initial_scroll_offset(std::string_view code);

inline constexpr float kLanguageRowHeight = 30;
inline constexpr float kLanguageListPadding = 6;
inline constexpr float kLanguageListHeight = 260;

}  // namespace tavrin::features::settings::audio
