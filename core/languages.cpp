/*
 * Holds a fixed table of language names and codes and hands out a read-only view of it.
 */
#include "core/languages.h"

namespace tavrin_core::languages {
namespace {

// Row order is the order callers see, since nothing sorts the table later; a new language belongs
// at its place by name, not by code. The array takes its size from the rows, so the view grows
// with them.
constexpr SupportedLanguage kLanguages[] = {
    {"Afrikaans", "af"},  {"Arabic", "ar"},    {"Armenian", "hy"},  {"Azerbaijani", "az"},
    {"Belarusian", "be"}, {"Bosnian", "bs"},   {"Bulgarian", "bg"}, {"Catalan", "ca"},
    {"Chinese", "zh"},    {"Croatian", "hr"},  {"Czech", "cs"},     {"Danish", "da"},
    {"Dutch", "nl"},      {"English", "en"},   {"Estonian", "et"},  {"Finnish", "fi"},
    {"French", "fr"},     {"Galician", "gl"},  {"German", "de"},    {"Greek", "el"},
    {"Hebrew", "he"},     {"Hindi", "hi"},     {"Hungarian", "hu"}, {"Icelandic", "is"},
    {"Indonesian", "id"}, {"Italian", "it"},   {"Japanese", "ja"},  {"Kannada", "kn"},
    {"Kazakh", "kk"},     {"Korean", "ko"},    {"Latvian", "lv"},   {"Lithuanian", "lt"},
    {"Macedonian", "mk"}, {"Malay", "ms"},     {"Marathi", "mr"},   {"Maori", "mi"},
    {"Nepali", "ne"},     {"Norwegian", "no"}, {"Persian", "fa"},   {"Polish", "pl"},
    {"Portuguese", "pt"}, {"Romanian", "ro"},  {"Russian", "ru"},   {"Serbian", "sr"},
    {"Slovak", "sk"},     {"Slovenian", "sl"}, {"Spanish", "es"},   {"Swahili", "sw"},
    {"Swedish", "sv"},    {"Tagalog", "tl"},   {"Tamil", "ta"},     {"Thai", "th"},
    {"Turkish", "tr"},    {"Ukrainian", "uk"}, {"Urdu", "ur"},      {"Vietnamese", "vi"},
    {"Welsh", "cy"},
};

}  // namespace

// The table has static storage, so the span and its strings stay valid for the whole run and
// callers need no copy.
std::span<const SupportedLanguage> supported_languages() { return kLanguages; }

}  // namespace tavrin_core::languages
