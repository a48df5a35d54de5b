#pragma once
// The transcription languages the settings offer, in display order.

#include <span>
#include <string_view>

namespace tavrin_core::languages {

struct SupportedLanguage {
  std::string_view name;  // English name ("German")
  std::string_view code;  // ISO 639-1 code sent to the service ("de")

  bool operator==(const SupportedLanguage&) const = default;
};

// The 57 languages, ordered by name as shown (Marathi before Maori).
std::span<const SupportedLanguage> supported_languages();

}  // namespace tavrin_core::languages
