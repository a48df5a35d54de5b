// The word diff of a transcription as one table: the combined text, the
// removed and added ranges, the legend's counts, and the two sides rebuilt
// from the result; then the coarse answer past the work allowed.

#include "interface/features/kit/transcription/transcript_diff.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrin::features::transcriptions::detail::transcript_diff {
namespace {

// The range is half-open, start included and end not, so its length is end minus start. Both are
// byte offsets into the combined text, not character positions.
std::string slice(const Diff& d, const EditRange& e) {
  return d.combined.substr(e.range.start, e.range.end - e.range.start);
}

// The combined text without the ranges of `dropped`.
std::string side(const Diff& d, Edit dropped) {
  // `at` marks the end of the last dropped range. Everything up to the next one is copied, kept
  // text and edits of the other kind alike. For "the quicka slow brown" without Added, the copy
  // takes bytes 0..9, jumps to 15 and ends as "the quick brown".
  std::string out;
  size_t at = 0;
  for (const auto& e : d.edits) {
    if (e.edit != dropped) continue;
    // This needs the ranges in ascending order. If one started before `at`, the unsigned length
    // would wrap, substr would copy through to the end, and the rebuilt side would no longer
    // match.
    out += d.combined.substr(at, e.range.start - at);
    at = e.range.end;
  }
  return out + d.combined.substr(at);
}

// The rules that hold for a diff of any two texts, whichever alignment was chosen. Tests that
// can't pin exact ranges rely on this check alone.
void expect_well_formed(const Diff& d, const std::string& raw, const std::string& processed,
                        const std::string& label) {
  EXPECT_EQ(side(d, Edit::Added), raw) << label;
  EXPECT_EQ(side(d, Edit::Removed), processed) << label;
  size_t last_end = 0;
  for (size_t i = 0; i < d.edits.size(); ++i) {
    const auto& e = d.edits[i];
    // No range is empty, and none overlaps the one before. Touching is allowed, since an Added
    // starts exactly where its Removed ends.
    EXPECT_LT(e.range.start, e.range.end) << label;
    EXPECT_GE(e.range.start, last_end) << label;
    for (size_t b : {e.range.start, e.range.end}) {
      // Both ends must fall between UTF-8 characters. A byte of the form 10xxxxxx continues a
      // character, so a range may not begin or end on one. An end equal to the text's size has no
      // byte to look at.
      if (b < d.combined.size()) {
        EXPECT_NE(static_cast<unsigned char>(d.combined[b]) & 0xC0, 0x80) << label << ": byte " << b;
      }
    }
    // A changed stretch: at most one Removed followed directly by its Added.
    if (i > 0 && d.edits[i - 1].range.end == e.range.start) {
      // Two touching ranges of the same kind fail here too, because they should have been one
      // range.
      EXPECT_TRUE(d.edits[i - 1].edit == Edit::Removed && e.edit == Edit::Added) << label;
    }
    last_end = e.range.end;
  }
}

TEST(TranscriptDiff, CombinedTextRangesAndCounts) {
  struct Case {
    std::string label, raw, processed, combined;
    std::vector<std::pair<std::string, Edit>> edits;  // texts of the ranges, in order
    // Removed first, then added. Words and punctuation marks count one each and spaces nothing, so
    // "Hello there." is 3.
    WordCounts counts;
  };
  const auto R = Edit::Removed, A = Edit::Added;
  // When neighbouring words both change, the space between them goes into the replacement, giving
  // one Removed and one Added instead of two pairs. A trailing space that both sides share stays
  // plain, as in "foo " against "bar ".
  const Case cases[] = {
      {"identical", "Hello world.", "Hello world.", "Hello world.", {}, {0, 0}},
      {"both empty", "", "", "", {}, {0, 0}},
      {"empty raw", "", "Hello there.", "Hello there.", {{"Hello there.", A}}, {0, 3}},
      {"empty processed", "Hello there.", "", "Hello there.", {{"Hello there.", R}}, {3, 0}},
      {"neighbouring replacements join",
       "the quick brown",
       "a slow brown",
       "the quicka slow brown",
       {{"the quick", R}, {"a slow", A}},
       {2, 2}},
      {"punctuation counts, spaces do not",
       "hello, world",
       "",
       "hello, world",
       {{"hello, world", R}},
       {3, 0}},
      {"punctuation added", "Hello world", "Hello, world.", "Hello, world.", {{",", A}, {".", A}}, {0, 2}},
      {"whitespace last is not absorbed", "foo ", "bar ", "foobar ", {{"foo", R}, {"bar", A}}, {1, 1}},
      {"multi-byte words",
       "café au lait",
       "thé au lait",
       "caféthé au lait",
       {{"café", R}, {"thé", A}},
       {1, 1}},
      {"filler word", "so um I think", "so I think", "so um I think", {{"um ", R}}, {1, 0}},
  };
  for (const auto& c : cases) {
    const Diff d = transcript_diff(c.raw, c.processed);
    EXPECT_EQ(d.combined, c.combined) << c.label;
    std::vector<std::pair<std::string, Edit>> got;
    // Comparing the text under each range keeps the table readable. The offsets themselves are
    // checked once, after the loop.
    for (const auto& e : d.edits) got.emplace_back(slice(d, e), e.edit);
    EXPECT_EQ(got, c.edits) << c.label;
    EXPECT_EQ(count_edits(d), c.counts) << c.label;
    expect_well_formed(d, c.raw, c.processed, c.label);
  }
  // "the quick" is bytes 0..9 and "a slow" 9..15.
  const Diff d = transcript_diff("the quick brown", "a slow brown");
  ASSERT_EQ(d.edits.size(), 2u);
  EXPECT_EQ(d.edits[0].range, (Range{0, 9}));
  EXPECT_EQ(d.edits[1].range, (Range{9, 15}));
}

TEST(TranscriptDiff, AlignmentDependentCasesKeepTheirShape) {
  // Pure deletions with a space between: two Removed ranges, the space plain.
  {
    const std::string raw = "one two three four five", processed = "one three five";
    const Diff d = transcript_diff(raw, processed);
    // Nothing was added, so the combined text is the raw text itself.
    EXPECT_EQ(d.combined, raw);
    ASSERT_EQ(d.edits.size(), 2u);
    for (const auto& e : d.edits) EXPECT_EQ(e.edit, Edit::Removed);
    EXPECT_EQ(count_edits(d), (WordCounts{2, 0}));
    expect_well_formed(d, raw, processed, "deletions");
  }
  // A repeated word removed once.
  {
    const std::string raw = "the the cat sat", processed = "the cat sat";
    const Diff d = transcript_diff(raw, processed);
    // Removing either "the" gives the same result, so only the number of ranges and the counts are
    // fixed, not which of the two was marked.
    ASSERT_EQ(d.edits.size(), 1u);
    EXPECT_EQ(count_edits(d), (WordCounts{1, 0}));
    expect_well_formed(d, raw, processed, "repeated");
  }
  // Repeats on both sides, mixed scripts and emoji.
  {
    const std::string raw = "no no no, I said ok 👍 ok", processed = "No. I said okay 👍, okay!";
    const Diff d = transcript_diff(raw, processed);
    expect_well_formed(d, raw, processed, "mixed");
    EXPECT_FALSE(d.edits.empty());
  }
}

TEST(TranscriptDiff, PastTheWorkAllowedTheMiddleIsOneReplacement) {
  const std::string raw = "a b c d e f", processed = "a x c y e f";
  const Diff fine = transcript_diff(raw, processed);
  EXPECT_EQ(fine.combined, "a bx c dy e f");
  // With so little work allowed, only the shared start "a " and the shared end " e f" are kept.
  // The "c" in the middle is on both sides, yet it is removed and added again along with its
  // neighbours.
  const Diff coarse = transcript_diff(raw, processed, 3);
  EXPECT_EQ(coarse.combined, "a b c dx c y e f");
  ASSERT_EQ(coarse.edits.size(), 2u);
  expect_well_formed(coarse, raw, processed, "coarse");

  // 300 words changed between kept ones are each found, on any machine.
  std::string kept_raw, kept_processed;
  for (int i = 0; i < 300; ++i) {
    kept_raw += fmt::format("k{} a{} ", i, i);
    kept_processed += fmt::format("k{} b{} ", i, i);
  }
  // The coarse answer would count far more here: everything from a0 to a299 would go, which is 599
  // words with the kept ones between. Exactly 300 on each side shows that the default allowance
  // was enough.
  EXPECT_EQ(count_edits(transcript_diff(kept_raw, kept_processed)), (WordCounts{300, 300}));
  EXPECT_EQ(transcript_diff(kept_raw, kept_processed).edits.size(), 600u);

  // A long transcript stays a correct script within its work.
  std::string long_raw, long_processed;
  // The words repeat with periods of 97 and 89, so the same word turns up in many places on both
  // sides and offers many false matches. The test doesn't say whether the answer is fine or
  // coarse, only that both sides can be rebuilt.
  for (int i = 0; i < 4000; ++i) {
    long_raw += "word" + std::to_string(i % 97) + (i % 13 ? " " : ", ");
    long_processed += "word" + std::to_string((i * 7) % 89) + (i % 11 ? " " : ". ");
  }
  const Diff big = transcript_diff(long_raw, long_processed);
  expect_well_formed(big, long_raw, long_processed, "long");
}

TEST(TranscriptDiff, PushChangeFlushesRemovedThenAdded) {
  std::string combined = "kept ", removed = "old", added = "new";
  std::vector<EditRange> edits;
  // The pending texts are appended to the combined text and emptied. "kept " is 5 bytes long, so
  // "old" becomes 5..8 and "new" 8..11.
  push_change(combined, edits, removed, added);
  EXPECT_EQ(combined, "kept oldnew");
  EXPECT_EQ(edits, (std::vector<EditRange>{{{5, 8}, Edit::Removed}, {{8, 11}, Edit::Added}}));
  EXPECT_TRUE(removed.empty() && added.empty());
  // With nothing pending the call adds no range, so it can be made at each kept word without a
  // check.
  push_change(combined, edits, removed, added);
  EXPECT_EQ(edits.size(), 2u);
  added = "only";
  // With only one side pending there is one range, from the old end 11 to 15, and no empty Removed
  // before it.
  push_change(combined, edits, removed, added);
  EXPECT_EQ(edits.back(), (EditRange{{11, 15}, Edit::Added}));
}

}  // namespace
}  // namespace tavrin::features::transcriptions::detail::transcript_diff
