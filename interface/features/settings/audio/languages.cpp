/*
 * Searches the language table by name or code and works out where the picker's list should open.
 * Searching folds both sides, while the two code lookups compare exactly, so a code typed in
 * another case is found by the search but not by language_name.
 */
#include "interface/features/settings/audio/languages.h"

#include <QString>
#include <algorithm>
#include <string>

namespace tavrin::features::settings::audio {

namespace {
// Unicode trimming and lower-casing.
QString folded(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).trimmed().toLower();
}
}  // namespace

std::vector<SupportedLanguage> matching_languages(std::string_view search) {
  const QString query = folded(search);
  std::vector<SupportedLanguage> found;
  for (const auto& l : tavrin_core::languages::supported_languages())
    if (query.isEmpty() || folded(l.name).contains(query) || folded(l.code).contains(query))
      found.push_back(l);
  return found;
}

std::string_view language_name(std::string_view code) {
  for (const auto& l : tavrin_core::languages::supported_languages())
    if (l.code == code) return l.name;
  return "English";
}

std::optional<float> initial_scroll_offset(std::string_view code) {
  const auto all = tavrin_core::languages::supported_languages();
  const auto it = std::ranges::find_if(all, [&](const SupportedLanguage& l) { return l.code == code; });
  if (it == all.end()) return std::nullopt;
  const float index = static_cast<float>(it - all.begin());
  // Content height less the viewport: the furthest the list can scroll.
  const float largest =
      static_cast<float>(all.size()) * kLanguageRowHeight + 2 * kLanguageListPadding - kLanguageListHeight;
  // Centre of the row less half the viewport. Row 10 gives 315 + 6 - 130 = 191; row 0 gives -109,
  // which is raised to 0, and rows near the end stop at `largest`.
  const float d = (index + 0.5f) * kLanguageRowHeight + kLanguageListPadding - kLanguageListHeight / 2;
  return std::min(std::max(d, 0.0f), largest);
}

}  // namespace tavrin::features::settings::audio
