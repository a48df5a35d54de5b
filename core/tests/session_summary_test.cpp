// The text rules, the choice of transcriptions and the payload of session
// summaries.
#include "core/session_summary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavrin_core::session_summary {
namespace {

// The parse result is dereferenced unchecked, so the text must be valid RFC 3339.
support::UtcTime at(std::string_view text) { return *support::parse_rfc3339(text); }

// Replaces the id and creation time that create leaves in the record, so ordering and output can
// be compared exactly.
models::Transcription transcription(std::string id, std::string message, std::string_view created) {
  auto t = models::Transcription::create(std::move(message), "raw");
  t.id = std::move(id);
  t.createdAt = at(created);
  return t;
}

// Text is trimmed, and the phrase is recognised in any letter case and with dots around it, but
// only as the whole text: with one more word it is kept. Dots alone count as text.
TEST(SessionSummaryText, CleaningDropsBlanksAndTheNoSummaryPhrase) {
  struct Case {
    std::optional<std::string> in;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \n\t", std::nullopt},
      {"  Budget review. ", "Budget review."},
      {"No summary available.", std::nullopt},
      {"...NO SUMMARY AVAILABLE...", std::nullopt},
      {" no summary available ", std::nullopt},
      {"No summary available yet", "No summary available yet"},
      {"...", "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(cleaned_text(c.in), c.out) << (c.in ? *c.in : "(none)");
}

// An empty list is encoded as no value and not as []. Decoding is all or nothing: one element that
// is not text, as in ["a",1], empties the whole list.
TEST(SessionSummaryText, ItemsAreCleanedEncodedAndDecoded) {
  EXPECT_EQ(cleaned_items({"  a ", "", "No summary available.", "b"}), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(encoded_items({"a", "b"}), R"(["a","b"])");
  EXPECT_EQ(encoded_items({}), std::nullopt);
  EXPECT_EQ(decoded_items(R"([" a","b "])"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(decoded_items(std::nullopt).empty());
  EXPECT_TRUE(decoded_items("[not json").empty());
  EXPECT_TRUE(decoded_items(R"({"a":1})").empty());
  EXPECT_TRUE(decoded_items(R"(["a",1])").empty());
}

TEST(SessionSummaryContent, AnEmptySummaryIsStoredAsOnlyItsTime) {
  models::TavrinSession session;
  session.id = "S";
  session.title = "t";
  // An old value that must disappear: storing an empty summary clears the earlier one.
  session.summary_headline = "old";
  // Each text is blank or the phrase, so nothing is left after cleaning, and the confidence of 0.9
  // is dropped with it.
  SessionSummaryResponse reply{"No summary available.", " ", {"no summary available"}, {}, 0.9};
  const auto content = SessionSummaryContent::from(reply);
  EXPECT_TRUE(content.is_empty());
  const auto now = at("2026-01-02T03:04:05Z");
  const auto stored = content.stored_on(session, now);
  EXPECT_EQ(stored.summary_headline, std::nullopt);
  EXPECT_EQ(stored.summary_text, std::nullopt);
  EXPECT_EQ(stored.summary_key_topics_json, std::nullopt);
  EXPECT_EQ(stored.summary_action_items_json, std::nullopt);
  EXPECT_EQ(stored.summary_confidence, std::nullopt);
  // The time is written even for an empty summary.
  EXPECT_EQ(stored.summary_updated_at, now);
  EXPECT_EQ(stored.id, "S");

  SessionSummaryResponse full{" Plan ", "We met.", {" a", "", "b"}, {"call Bo"}, 0.75};
  const auto kept = SessionSummaryContent::from(full).stored_on(session, now);
  EXPECT_EQ(kept.summary_headline, "Plan");
  EXPECT_EQ(kept.summary_key_topics_json, R"(["a","b"])");
  EXPECT_EQ(kept.summary_action_items_json, R"(["call Bo"])");
  EXPECT_EQ(kept.summary_confidence, 0.75);
  // Reading the stored fields back gives the content they were made from, so encoding to JSON text
  // loses nothing that cleaning kept.
  EXPECT_EQ(SessionSummaryContent::of(kept), SessionSummaryContent::from(full));
}

TEST(SessionSummaryPayload, OnlyEligibleTranscriptionsAreSentOldestFirst) {
  auto kept_late = transcription("B-LATE", " second ", "2026-01-01T10:00:02.5Z");
  kept_late.route_kind = "dictation";
  kept_late.route_action = "keep";
  // JSON has no NaN, so this value has to appear as null in the payload.
  kept_late.route_confidence = std::numeric_limits<double>::quiet_NaN();
  auto kept_early = transcription("A-EARLY", "first", "2026-01-01T10:00:01Z");
  kept_early.route_confidence = 0.5;
  // From here each rejected record breaks a single rule: status, flag, route action, route kind
  // (two values) or blank text.
  auto failed = transcription("C", "text", "2026-01-01T10:00:03Z");
  failed.status = "error";
  auto unflagged = transcription("D", "text", "2026-01-01T10:00:03Z");
  unflagged.use_for_session_summary = false;
  auto discarded = transcription("E", "text", "2026-01-01T10:00:03Z");
  discarded.route_action = "discard";
  auto noise = transcription("F", "text", "2026-01-01T10:00:03Z");
  noise.route_kind = "noise";
  auto ambient = transcription("G", "text", "2026-01-01T10:00:03Z");
  ambient.route_kind = "ambient_conversation";
  auto blank = transcription("H", "  \n", "2026-01-01T10:00:03Z");
  // The later record is passed first, so the order in the payload has to come from the creation
  // times.
  auto eligible =
      summary_transcriptions({kept_late, failed, unflagged, discarded, noise, ambient, blank, kept_early});
  ASSERT_EQ(eligible.size(), 2u);

  models::TavrinSession running;
  running.id = "S";
  // A title of spaces only is sent as null.
  running.title = "  ";
  running.createdAt = at("2026-01-01T10:00:00Z");
  const auto payload = summary_payload(running, eligible);
  // Comparing the dumped text also fixes the order of the keys. Ids are in lower case, messages
  // trimmed, and times padded to three decimals, so 02.5 becomes 02.500. The first entry has no
  // route kind or action, and those keys are left out rather than sent as null.
  EXPECT_EQ(
      payload.dump(),
      R"({"session_title":null,"started_at":"2026-01-01T10:00:00.000Z","ended_at":null,"transcriptions":[)"
      R"({"text":"first","useForSessionSummary":true,"id":"a-early","created_at":"2026-01-01T10:00:01.000Z",)"
      R"("route_confidence":0.5},)"
      R"({"text":"second","useForSessionSummary":true,"id":"b-late","created_at":"2026-01-01T10:00:02.500Z",)"
      R"("route_kind":"dictation","route_action":"keep","route_confidence":null}]})");

  models::TavrinSession ended = running;
  ended.title = " Standup ";
  // The digits past the milliseconds are dropped, which leaves .123.
  ended.endedAt = at("2026-01-01T10:30:00.123456Z");
  const auto closed = summary_payload(ended, {});
  EXPECT_EQ(closed["session_title"], "Standup");
  EXPECT_EQ(closed["ended_at"], "2026-01-01T10:30:00.123Z");
  EXPECT_TRUE(closed["transcriptions"].empty());
}

}  // namespace
}  // namespace tavrin_core::session_summary
