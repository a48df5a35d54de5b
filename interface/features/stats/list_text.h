#pragma once
// The label order of the dashboards' rankings and the one-line preview of a
// transcription's text.

#include <compare>
#include <string>
#include <string_view>

namespace tavrin::features::stats {

// Both labels lower-cased (full Unicode mapping), then compared as UTF-8 bytes.
std::weak_ordering localized_order(std::string_view a, std::string_view b);

// The first sentence or clause of 28 to 140 characters (extended with up to
// ten words when short), else the first 22 words, on one line.
std::string row_preview(std::string_view text);
// Trailing punctuation and symbols removed, then "...".
std::string appending_ellipsis(std::string_view text);

}  // namespace tavrin::features::stats
