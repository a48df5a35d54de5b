#pragma once
// What the Sessions list shows, kept between frames: the de-duplicated
// sessions and the transcriptions grouped by session are rebuilt when
// their list changes, the visible list with its sections, summary and
// laid-out entries when the query or the day changes too.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "interface/app/state.h"
#include "interface/features/sessions/list_model.h"
#include "interface/features/sessions/sessions_page.h"

namespace tavrin::features::sessions {

struct SessionsPage::Shown {
  // One section label or session row at its place in the list (logical pixels).
  struct Entry {
    float top = 0;
    float height = 0;
    std::size_t section = 0;
    const Session* session = nullptr;  // nothing for a section label
    bool first_label = false;
    bool divider = false;
    bool last = false;
  };
  list_model::SessionListFilterPresentation presentation;
  std::vector<list_model::SessionListSection> sections;
  std::string summary;
  std::vector<Entry> entries;
  float total_height = 0;

  static Shown build(std::span<const Session* const> sessions,
                     const list_model::TranscriptionsBySession& index, const SessionListQuery& query,
                     const list_model::LocalTime& now);
};

struct ShownCache {
  const SessionsPage::Shown& get(const state::AppState& s, const SessionListQuery& query,
                                 const list_model::LocalTime& now);
  const list_model::TranscriptionsBySession& index() const { return *index_; }
  const std::shared_ptr<const list_model::TranscriptionsBySession>& shared_index() const { return index_; }

 private:
  std::uint64_t sessions_generation_ = 0, transcriptions_generation_ = 0;
  const Session* sessions_data_ = nullptr;
  const list_model::Item* transcriptions_data_ = nullptr;
  std::size_t sessions_size_ = 0, transcriptions_size_ = 0;
  std::vector<const Session*> deduplicated_;
  std::shared_ptr<const list_model::TranscriptionsBySession> index_;
  SessionListQuery query_;
  list_model::CivilDate today_;
  std::shared_ptr<const SessionsPage::Shown> shown_;
};

}  // namespace tavrin::features::sessions
