/*
 * Lays the session list out as one flat run of labels and rows with absolute positions, and caches
 * that layout between frames. Data passes through three stages: the de-duplicated sessions, the
 * index of transcriptions by session, and the visible list built from both. ShownCache::get
 * refreshes a stage when its inputs differ from those it last saw, so the two source stages have
 * to be brought up to date before the visible list.
 */
#include "interface/features/sessions/shown.h"

#include "interface/features/sessions/rows.h"
#include "interface/ui/typography.h"

namespace tavrin::features::sessions {

namespace {

// A section label's height: 13 or 18 above the 11-px line, 4 below.
float label_height(bool first) { return (first ? 13.f : 18.f) + ui::line_height_px(ui::Face::Inter, 11) + 4; }

}  // namespace

SessionsPage::Shown SessionsPage::Shown::build(std::span<const Session* const> sessions,
                                               const list_model::TranscriptionsBySession& index,
                                               const SessionListQuery& query,
                                               const list_model::LocalTime& now) {
  Shown out;
  out.presentation = list_model::SessionListFilterPresentation::build(sessions, index, query, now.date);
  out.summary = list_model::SessionListSummary::build(out.presentation.sessions, index.counts).text();
  out.sections = list_model::sections(out.presentation.sessions, query.sort, now);
  const float row = SessionRow::height();
  float y = 0;
  std::size_t rows = 0;
  for (std::size_t i = 0; i < out.sections.size(); ++i) {
    const auto& section = out.sections[i];
    // A section without sessions gets no label and adds no height.
    if (section.sessions.empty()) continue;
    const float h = label_height(i == 0);
    out.entries.push_back({y, h, i, nullptr, i == 0, false, false});
    y += h;
    for (std::size_t k = 0; k < section.sessions.size(); ++k) {
      // The divider flag is set on every row but the last of its section: three sessions give
      // true, true, false.
      out.entries.push_back({y, row, i, section.sessions[k], false, k + 1 != section.sessions.size(), false});
      y += row;
      ++rows;
    }
  }
  // Labels are pushed only for sections with rows, so with rows above zero the last entry is a
  // row; the check also keeps back() off an empty vector.
  if (rows > 0) out.entries.back().last = true;
  out.total_height = y;
  return out;
}

const SessionsPage::Shown& ShownCache::get(const state::AppState& s, const SessionListQuery& query,
                                           const list_model::LocalTime& now) {
  // The cache holds pointers to sessions, so a list whose storage or size differs counts as
  // changed even at the same generation.
  const bool sessions_changed = !shown_ || sessions_generation_ != s.sessions_generation ||
                                sessions_data_ != s.sessions.data() || sessions_size_ != s.sessions.size();
  const bool transcriptions_changed = !index_ || transcriptions_generation_ != s.transcriptions_generation ||
                                      transcriptions_data_ != s.transcriptions.data() ||
                                      transcriptions_size_ != s.transcriptions.size();
  if (sessions_changed) {
    sessions_generation_ = s.sessions_generation;
    sessions_data_ = s.sessions.data();
    sessions_size_ = s.sessions.size();
    deduplicated_ = list_model::sessions_by_most_recent_update(s.sessions);
  }
  if (transcriptions_changed) {
    transcriptions_generation_ = s.transcriptions_generation;
    transcriptions_data_ = s.transcriptions.data();
    transcriptions_size_ = s.transcriptions.size();
    // A new index is allocated instead of changing the old one in place, so whoever holds
    // shared_index() keeps a consistent earlier one.
    index_ = std::make_shared<const list_model::TranscriptionsBySession>(
        list_model::TranscriptionsBySession::build(s.transcriptions));
  }
  // Only the date of `now` is compared, so time passing within a day rebuilds nothing.
  if (sessions_changed || transcriptions_changed || !(query_ == query) || today_ != now.date) {
    query_ = query;
    today_ = now.date;
    shown_ = std::make_shared<const SessionsPage::Shown>(
        SessionsPage::Shown::build(deduplicated_, *index_, query, now));
  }
  // The reference points into shown_, so it holds until a later call rebuilds the list.
  return *shown_;
}

}  // namespace tavrin::features::sessions
