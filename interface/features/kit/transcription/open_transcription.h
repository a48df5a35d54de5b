#pragma once
// A page's open transcription: the detail sheet for one id and the page's
// routing of the sheet's events. Close runs the page's close handler,
// Copied becomes the toast "Copied", Reprocess the page event that opens the
// re-processing modal, and a refused deletion a toast with the core's text.

#include <string>
#include <variant>

#include "interface/app/state.h"
#include "interface/features/kit/page_event.h"
#include "interface/features/kit/transcription/transcription_detail_sheet.h"
#include "interface/framework/app.h"

namespace tavrin::features::transcriptions::detail::open_transcription {

struct OpenTranscription {
  std::string id;
  framework::Entity<TranscriptionDetailSheet> sheet;
  framework::Subscription listener;

  // `close` is the page's own, e.g. &TranscriptionsPage::close_transcription.
  template <class Page>
  static OpenTranscription create(const framework::Entity<state::AppState>& state, std::string id,
                                  void (Page::*close)(framework::Context<Page>&),
                                  framework::Context<Page>& cx) {
    framework::App& app = cx.app();
    auto sheet = TranscriptionDetailSheet::create(state, id, app);
    auto listener = app.subscribe<TranscriptionDetailEvent>(
        sheet, [weak = cx.weak_entity(), close](framework::App& app, const TranscriptionDetailEvent& event) {
          // A page that has gone hears nothing.
          weak.update(app, [&](Page& page, framework::Context<Page>& cx) { route(page, close, event, cx); });
        });
    return OpenTranscription{std::move(id), std::move(sheet), std::move(listener)};
  }

 private:
  template <class Page>
  static void route(Page& page, void (Page::*close)(framework::Context<Page>&),
                    const TranscriptionDetailEvent& event, framework::Context<Page>& cx) {
    namespace pe = main_window::page_event;
    std::visit(
        [&](const auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, detail_event::Close>)
            (page.*close)(cx);
          else if constexpr (std::is_same_v<E, detail_event::Copied>)
            cx.emit(main_window::PageEvent(pe::Toast{"Copied"}));
          else if constexpr (std::is_same_v<E, detail_event::Reprocess>)
            cx.emit(main_window::PageEvent(pe::Reprocess{e.id}));
          else
            cx.emit(main_window::PageEvent(pe::Toast{e.message}));
        },
        event);
  }
};

}  // namespace tavrin::features::transcriptions::detail::open_transcription
