#pragma once
// The word diff of a transcription: what processing removed from the raw
// transcript and what it added, as one combined text with its edit ranges.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin::features::transcriptions::detail {

// The versions the sheet shows, in the order of its segmented control.
enum class TranscriptVersion : uint8_t { Processed, Diff, Raw };

}  // namespace tavrin::features::transcriptions::detail

namespace tavrin::features::transcriptions::detail::transcript_diff {

enum class Edit : uint8_t { Removed, Added };

struct Range {
  size_t start = 0, end = 0;  // bytes of the combined text
  bool operator==(const Range&) const = default;
};

struct EditRange {
  Range range;
  Edit edit = Edit::Removed;
  bool operator==(const EditRange&) const = default;
};

struct Diff {
  std::string combined;
  std::vector<EditRange> edits;  // ascending, never overlapping, never empty
};

// How much one comparison may do (diagonals looked at and tokens matched)
// before the rest is reported coarsely: some milliseconds, and the same
// answer on every machine however loaded. It keeps edit distances up to
// about 1,400 tokens exact.
inline constexpr size_t kDiffWork = 2'000'000;

// Every unchanged stretch once, every changed stretch as its removed text
// followed directly by its added text; `raw` is the old side.
Diff transcript_diff(std::string_view raw, std::string_view processed, size_t work = kDiffWork);

// Flushes a pending change: the removed text, then the added text, each as
// its own range; both buffers are left empty.
void push_change(std::string& combined, std::vector<EditRange>& edits, std::string& removed,
                 std::string& added);

// The word-boundary segments holding something other than white space
// (a word or a punctuation mark counts one).
size_t counted_words(std::string_view text);

struct WordCounts {
  size_t removed = 0, added = 0;
  bool operator==(const WordCounts&) const = default;
};
WordCounts count_edits(const Diff& diff);

// One step of the comparison: a run of equal tokens, or the deleted and
// inserted tokens between two such runs.
struct Operation {
  enum Kind : uint8_t { Equal, Delete, Insert, Replace };
  Kind kind = Equal;
  std::string old_text;  // the equal text, or what was deleted
  std::string new_text;  // the equal text, or what was inserted
};
// The word operations of `raw` against `processed`, in order; past the
// work allowed the remaining middle is reported as one replacement.
std::vector<Operation> word_operations(std::string_view raw, std::string_view processed, size_t work);

}  // namespace tavrin::features::transcriptions::detail::transcript_diff
