/*
 * Draws the panel for one transcription and carries out its actions. The sheet finds its item in
 * the shared app state, reads the full record from the history and redraws after each change; a
 * failed run gets a notice with audio playback and Retry, another one its text in three versions
 * with Copy and Reprocess. Click handlers reach the sheet through weak handles, change its fields
 * and call notify, and render builds the elements anew from those fields. Closing, reprocessing
 * and failed deletions are passed on as events for the owner to act on.
 */
#include "interface/features/kit/transcription/transcription_detail_sheet.h"

#include <boost/asio/awaitable.hpp>
#include <filesystem>

#include "core/app/commands/reprocessing.h"
#include "core/app/commands/transcriptions.h"
#include "core/db/kept_audio.h"
#include "core/runtime/runtime.h"
#include "core/support/log.h"
#include "core/support/unicode.h"
#include "interface/app/post_gate.h"
#include "interface/app/stored_values.h"
#include "interface/features/kit/editor/footer_action.h"
#include "interface/features/kit/stats/text.h"
#include "interface/features/kit/transcription/detail_field.h"
#include "interface/features/kit/transcription/detail_metadata.h"
#include "interface/features/kit/transcription/failure_notice.h"
#include "interface/features/kit/transcription/shortened_text.h"
#include "interface/framework/window.h"
#include "interface/theme/theme.h"
#include "interface/ui/accessory_button.h"
#include "interface/ui/hover.h"
#include "interface/ui/icon.h"
#include "interface/ui/scrollbar.h"
#include "interface/ui/segmented_control.h"
#include "interface/ui/surfaces.h"
#include "interface/ui/typography.h"
#include "interface/ui/units.h"

namespace tavrin::features::transcriptions::detail {

using namespace framework;
using ui::rpx;
using Cx = Context<TranscriptionDetailSheet>;
namespace unicode = tavrin_core::support::unicode;
namespace td = transcript_diff;
using playback_slider::SliderChange;

namespace {

spdlog::logger& log() {
  return tavrin_core::support::log::logger("tavrin::features::transcriptions::detail");
}

// Seconds before the end that already count as the end, since a stopped player need not report
// exactly its duration. With a duration of 10, a position of 9.96 is at the end and 9.9 is not.
constexpr double kEndSlack = 0.05;

// Wraps an action on the sheet as a click handler. It holds the sheet weakly, so a handler left in
// an element does not keep a closed sheet alive.
template <class F>
ui::ClickHandler on_sheet(WeakEntity<TranscriptionDetailSheet> weak, F fn) {
  return [weak, fn](const ClickEvent&, Window&, App& app) {
    weak.update(app, [&](TranscriptionDetailSheet& s, Cx& cx) { fn(s, cx); });
  };
}

// The label column keeps its 84 units while the value gives way: both value boxes need a minimum
// width of 0, or a long value would refuse to shrink and never be truncated.
AnyElement metadata_row(std::string label, std::string value, const theme::colors::Colors& colors) {
  return ui::Typography::typeface(div(), ui::Face::Inter, 13, 400)
      .flex_row()
      .items_center()
      .gap(rpx(12))
      .child(div().w(rpx(84)).flex_shrink_0().text_color(colors.text_tertiary).child(text(std::move(label))))
      .child(div()
                 .flex_1()
                 .min_w(px(0))
                 .flex_row()
                 .justify_end()
                 .text_color(colors.text_primary.opacity(0.9f))
                 .child(div().min_w(px(0)).truncate().child(text(std::move(value)))));
}

// For values too long for one line, such as a path: the label stands above and the value wraps to
// at most four lines before its middle is cut.
AnyElement multiline_metadata_row(std::string label, std::string value, const theme::colors::Colors& colors) {
  return div()
      .flex_col()
      .gap(rpx(6))
      .pt(rpx(2))
      .child(ui::Typography::typeface(div(), ui::Face::Inter, 12, 500)
                 .text_color(colors.text_tertiary)
                 .child(text(std::move(label))))
      .child(ui::Typography::typeface(div(), ui::Face::Inter, 12.5f, 500)
                 .w_full()
                 .text_color(colors.text_primary)
                 .child(MiddleShortenedText(std::move(value), 4)));
}

}  // namespace

// Counts runs of characters between white space by adding one at each change from space to
// non-space. "one  two" gives "2 words" and an empty text "0 words". Punctuation attached to a
// word does not count on its own, unlike in counted_words, so the two numbers can differ for the
// same text.
std::string word_count_text(std::string_view text) {
  size_t words = 0;
  bool in_word = false;
  size_t pos = 0;
  while (pos < text.size()) {
    // next_char moves pos past the character it decodes; nothing else in the loop advances it.
    const bool space = unicode::is_white_space(unicode::next_char(text, pos));
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return fmt::format("{} {}", words, words == 1 ? "word" : "words");
}

// The sheet has to exist before a weak handle to it can be taken, so the rest of the setup runs in
// an update afterwards. The record is read once here, as the observer is called for later changes
// of the state.
Entity<TranscriptionDetailSheet> TranscriptionDetailSheet::create(const Entity<state::AppState>& state,
                                                                  std::string transcription_id, App& app) {
  auto entity = app.new_entity<TranscriptionDetailSheet>(state, std::move(transcription_id));
  const auto weak = entity.downgrade();
  entity.update(app, [&](TranscriptionDetailSheet& s, Cx&) {
    s.focus_handle = app.focus_handle();
    s.refresh_record(app);
    // The observer captures the weak handle because the sheet itself stores the observation; a
    // strong one would make the sheet own itself.
    s.observation = app.observe(state, [weak](App& app) {
      weak.update(app, [&](TranscriptionDetailSheet& s, Cx& cx) {
        s.refresh_record(app);
        cx.notify();
      });
    });
  });
  return entity;
}

// Brings record_ in line with the list of the app state. An id that is gone from the list clears
// the record, and render then shows the header alone; a failed read is logged and leaves record_
// as it was.
void TranscriptionDetailSheet::refresh_record(App& app) {
  const auto& s = app_state.read(app);
  const tavrin_core::models::TranscriptionListItem* item = nullptr;
  for (const auto& t : s.transcriptions)
    if (t.id == transcription_id) item = &t;
  if (!item) {
    record_.reset();
    seen_item_.reset();
    return;
  }
  // The state changes for many reasons that do not touch this item, so an unchanged one costs no
  // read of the history. Without a record the read is tried again.
  if (seen_item_ && *seen_item_ == *item && record_) return;
  seen_item_ = *item;
  auto found = s.history->find_transcription(transcription_id);
  if (!found) {
    log().error("could not read the transcription: {}", found.error().message());
    return;
  }
  record_ = std::move(*found);
  // A successful read can still find nothing, so the record is checked only when there is one.
  if (record_) state::stored::check(*record_);
}

// The stored path without surrounding white space, or nothing when there is no record, no path or
// a blank one. It is the path as stored: toggle_playback confines it to the data folder before
// opening it.
std::optional<std::string> TranscriptionDetailSheet::audio_path() const {
  if (!record_ || !record_->audioFilePath) return std::nullopt;
  const auto trimmed = unicode::trim(*record_->audioFilePath);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The history does the copying. A failure is logged and changes nothing on screen, while a success
// starts the "Copied" label and tells the owner.
void TranscriptionDetailSheet::copy(Cx& cx) {
  auto copied = app_state.read(cx.app()).history->copy_transcription(transcription_id);
  if (!copied) return log().error("could not copy the transcription: {}", copied.error().message());
  // The task is also the flag for the label: render_transcript shows "Copied" while copied_task
  // holds a value, so the callback must reset it and ask for a redraw. Copying again replaces the
  // task.
  copied_task = cx.app().schedule(kCopiedFor, [weak = cx.weak_entity(), app = &cx.app()] {
    weak.update(*app, [](TranscriptionDetailSheet& s, Cx& cx) {
      s.copied_task.reset();
      cx.notify();
    });
  });
  cx.notify();
  cx.emit(TranscriptionDetailEvent(detail_event::Copied{}));
}

// Runs the failed transcription again in the background. retrying blocks a second start and
// disables the button until finish clears it, so each outcome of the coroutine has to end in
// finish.
void TranscriptionDetailSheet::retry(Cx& cx) {
  if (retrying) return;
  retry_error.reset();
  retrying = true;
  cx.notify();
  using Result = std::expected<void, std::string>;
  // Touches the app and the sheet, so the coroutine hands it to the gate instead of calling it on
  // the runtime.
  auto finish = [weak = cx.weak_entity(), app = &cx.app()](Result result) {
    // A closed sheet drops the outcome; the core has stored it anyway.
    weak.update(*app, [&](TranscriptionDetailSheet& s, Cx& cx) {
      s.retry_error = result ? std::nullopt : std::optional(result.error());
      s.retrying = false;
      cx.notify();
    });
  };
  const auto& s = app_state.read(cx.app());
  // The id and the services are copied into the coroutine, which may still run after the sheet has
  // closed and so must not reach back into it.
  s.runtime->spawn([runtime = s.runtime, reprocessing = s.reprocessing, gate = s.post_gate(),
                    id = transcription_id, finish]() -> boost::asio::awaitable<void> {
    // The retry is a task of its own so that join can report its breakdown as an error. Otherwise
    // finish would not be reached and the button would stay on "Retrying".
    auto running =
        runtime->spawn([reprocessing, id] { return reprocessing->retry_failed_transcription(id); });
    auto joined = co_await running.join();
    // Two layers can fail: the task itself (joined is empty) or the retry it ran (*joined is
    // empty). Both become a message for retry_error; success carries none and clears it.
    Result result = !joined   ? Result(std::unexpected(joined.error().display()))
                    : *joined ? Result()
                              : Result(std::unexpected(joined->error().message()));
    gate->post([finish, result = std::move(result)]() mutable { finish(std::move(result)); });
  });
}

// The history takes a list of ids, here with this one alone. Close is sent after the deletion has
// succeeded, never ahead of it.
void TranscriptionDetailSheet::remove(Cx& cx) {
  const std::vector<std::string> ids{transcription_id};
  auto deleted = app_state.read(cx.app()).history->delete_transcriptions(ids);
  if (!deleted) {
    // Still stored: the sheet stays and the page shows why.
    log().error("could not delete the transcription: {}", deleted.error().message());
    return cx.emit(TranscriptionDetailEvent(detail_event::Failed{deleted.error().message()}));
  }
  cx.emit(TranscriptionDetailEvent(detail_event::Close{}));
}

// Unlike retry, this starts no work here: the owner receives the id and decides what follows.
void TranscriptionDetailSheet::reprocess(Cx& cx) {
  cx.emit(TranscriptionDetailEvent(detail_event::Reprocess{transcription_id}));
}

// Switching needs no new comparison, as render_transcript keeps the last diff.
void TranscriptionDetailSheet::set_version(TranscriptVersion v, Cx& cx) {
  version = v;
  cx.notify();
}

// Plays, pauses or replays the saved audio, opening it on first use. The file is looked up again
// on each click, since it can disappear while the sheet is open.
void TranscriptionDetailSheet::toggle_playback(Cx& cx) {
  const auto path = audio_path();
  if (!path) return;
  const auto data_dir = app_state.read(cx.app()).data_dir;
  const auto confined = tavrin_core::db::confined_audio_path(data_dir, *path);
  std::error_code ec;
  // With the error code a failed lookup does not throw; it gives false and is reported as a
  // missing file, like a path that cannot be confined.
  if (!confined || !std::filesystem::is_regular_file(*confined, ec)) {
    playback_error = "Stored audio file was not found.";
    return cx.notify();
  }
  // The player is kept between clicks and replaced when the record names another file. The old
  // player and its timer go first, so a failed open leaves no player behind with the wrong audio.
  if (!player || loaded_audio_path != *path) {
    player.reset();
    playback_task.reset();
    auto opened = AudioPlayer::open(*confined);
    if (!opened) {
      playback_error = opened.error();
      return cx.notify();
    }
    player.emplace(std::move(*opened));
    position = player->current_time();
    duration = player->duration();
    // Set after the open succeeded and compared in its stored form, the same form as *path above.
    loaded_audio_path = *path;
  }
  playback_error.reset();
  // Pausing keeps the position, so the next click goes on from there.
  if (player->is_playing()) {
    player->pause();
    playback_task.reset();
    return cx.notify();
  }
  // Play at the end starts over. The check for a positive duration matters: with a duration of 0,
  // a position of 0 would pass the second test.
  if (duration > 0 && position >= duration - kEndSlack) {
    player->set_current_time(0);
    position = 0;
  }
  // A failure here goes to the log alone. The timer may start regardless, because a tick that
  // finds the player not playing ends the chain.
  if (auto played = player->play(); !played) log().warn("could not play the saved audio: {}", played.error());
  start_playback_progress_timer(cx);
  cx.notify();
}

// Each task fires once, and a tick schedules the next while playback_progress returns true. The
// chain ends when playback stops, when playback_task is reset or when the sheet is gone.
void TranscriptionDetailSheet::start_playback_progress_timer(Cx& cx) {
  playback_task = cx.app().schedule(kPlaybackTick, [weak = cx.weak_entity(), app = &cx.app()] {
    weak.update(*app, [](TranscriptionDetailSheet& s, Cx& cx) {
      if (s.playback_progress(cx))
        s.start_playback_progress_timer(cx);
      else
        s.playback_task.reset();
    });
  });
}

// One tick: takes over the player's position and tells whether another tick is needed. It redraws
// in either case, so the button leaves "Pause" after the last one.
bool TranscriptionDetailSheet::playback_progress(Cx& cx) {
  cx.notify();
  if (!player) return false;
  const double now = player->current_time();
  const bool playing = player->is_playing();
  // Kept before position is overwritten, to recognise the rewind below. With a duration of 10 and
  // a last position of 9.9, a stopped player reporting 0 has finished, and the thumb goes to 10
  // instead of jumping to the start.
  const double before = position;
  duration = player->duration();
  // During a drag the thumb follows the pointer, not the player.
  if (!scrubbing) position = now;
  if (playing) return true;
  // The player rewinds to 0 as it reaches the end; either way the thumb
  // rests at the end.
  if (now >= duration - kEndSlack || (now <= 0 && before > 0)) position = duration;
  return false;
}

// Handles a drag on the slider. Beginning and moving change the shown position alone; the player
// is moved once, on release, so it does not seek for each step of the drag.
void TranscriptionDetailSheet::seek(const SliderChange& change, Cx& cx) {
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, playback_slider::slider_change::Began>) {
          scrubbing = true;
          position = c.seconds;
        } else if constexpr (std::is_same_v<C, playback_slider::slider_change::Moved>) {
          position = c.seconds;
        } else {
          scrubbing = false;
          // The release uses the last position of the drag, held between 0 and the duration: 12 of
          // 10 seconds becomes 10, and -0.5 becomes 0. With a duration of 0 the result is 0.
          position = std::min(std::max(position, 0.0), duration);
          if (player) player->set_current_time(position);
        }
      },
      change);
  cx.notify();
}

// Builds the text field with its counts, Copy and version control. It reads record_ unchecked, so
// render must have found one. The diff in shown_diff_ is worked out again when either text differs
// from the one it was made from, not on each redraw.
AnyElement TranscriptionDetailSheet::render_transcript(Cx& cx) {
  App& app = cx.app();
  const auto& colors = theme::ActiveTheme::theme(app).colors;
  const auto weak = cx.weak_entity();
  std::string shown;
  std::vector<detail_field::Highlight> highlights;
  // The panel is too narrow for the counts, Copy and the versions on one
  // line: the versions take a line of their own at the right, so they stay
  // in place whatever the counts and Copy's label are; the counts give way first.
  auto counts = div().flex_row().items_center().flex_1().min_w(px(0)).overflow_hidden().whitespace_nowrap();
  // Every version's text is needed: the field keeps the height of the tallest.
  if (!shown_diff_ || shown_diff_->raw != record_->messageRaw || shown_diff_->processed != record_->message)
    shown_diff_ = ShownDiff{record_->messageRaw, record_->message,
                            td::transcript_diff(record_->messageRaw, record_->message)};
  if (version == TranscriptVersion::Diff) {
    const td::Diff& diff = shown_diff_->diff;
    // The highlights are byte offsets into diff.combined, so they fit no other version; Processed
    // and Raw leave the list empty.
    const auto edits = td::count_edits(diff);
    for (const auto& e : diff.edits)
      highlights.push_back({e.range.start, e.range.end,
                            (e.edit == td::Edit::Removed ? colors.danger : colors.success).opacity(0.25f)});
    shown = diff.combined;
    // The little square repeats the colour of the highlights at a stronger opacity, which makes
    // the counts a legend for them.
    auto chip = [&](size_t n, const char* label, Hsla color) {
      return div()
          .flex_row()
          .items_center()
          .gap(rpx(5))
          .child(div().w(px(8)).h(px(8)).flex_shrink_0().rounded(px(2)).bg(color.opacity(0.55f)))
          .child(text(fmt::format("{} {}", n, label)));
    };
    std::move(counts)
        .gap(rpx(10))
        .child(chip(edits.removed, "removed", colors.danger))
        .child(chip(edits.added, "added", colors.success));
  } else {
    // The count follows the version on show, so it can change when the user switches.
    shown = version == TranscriptVersion::Raw ? record_->messageRaw : record_->message;
    std::move(counts).child(text(word_count_text(shown)));
  }
  const bool copied = copied_task.has_value();
  auto first_line =
      div()
          .flex_row()
          .items_center()
          .gap(rpx(8))
          .child(std::move(counts))
          .child(ui::AccessoryButton("transcription-detail-copy", copied ? "Copied" : "Copy")
                     .icon(copied ? ui::icon::IconName::Check : ui::icon::IconName::Copy, 12, 500)
                     .on_click(on_sheet(weak, [](TranscriptionDetailSheet& s, Cx& cx) { s.copy(cx); })));
  auto versions = div().flex_row().justify_end().child(ui::SegmentedControl<TranscriptVersion>(
      "transcript-version",
      {{TranscriptVersion::Processed, "Processed"},
       {TranscriptVersion::Diff, "Diff"},
       {TranscriptVersion::Raw, "Raw"}},
      version, [weak](const TranscriptVersion& v, Window&, App& app) {
        weak.update(app, [&](TranscriptionDetailSheet& s, Cx& cx) { s.set_version(v, cx); });
      }));
  auto footer = ui::Typography::typeface(div(), ui::Face::Inter, 12, 400)
                    .flex_col()
                    .gap(rpx(4))
                    .pt(rpx(1))
                    .pb(rpx(1))
                    .pr(rpx(2))
                    .pl(rpx(16))
                    .text_color(colors.text_secondary)
                    .child(std::move(first_line))
                    .child(std::move(versions));
  // The values are matched to the fields by position, so their order must follow the struct.
  // highlights and shown are moved from here and must not be read below.
  detail_field::DetailField field{std::move(highlights), "transcription-detail-text",   std::move(shown),
                                  std::nullopt,          AnyElement(std::move(footer)), {}};
  // Taken from the record and the stored diff rather than from shown, which is already moved away.
  // All three are listed whatever the version, so switching does not move the rows beneath the
  // field.
  field.reserved_for = {record_->message, record_->messageRaw, shown_diff_->diff.combined};
  return std::move(field).into_element();
}

// Builds the notice for a failed run, with the audio preview when a path is stored and any error
// messages under it. Before the first click there is no player, so the icon is Play and the slider
// is off.
AnyElement TranscriptionDetailSheet::render_failed(Window& window, Cx& cx) {
  App& app = cx.app();
  const auto& colors = theme::ActiveTheme::theme(app).colors;
  const auto weak = cx.weak_entity();
  auto column = failure_notice::failure_notice(
      "Transcription Failed", "This run did not complete. The audio is kept so you can retry it.", app);
  if (audio_path()) {
    const bool playing = player && player->is_playing();
    // The same test as in toggle_playback, so the replay icon appears exactly when a click would
    // start over. Playing wins over it, as it does there.
    const bool at_end = duration > 0 && position >= duration - kEndSlack;
    const auto icon = playing  ? ui::icon::IconName::Pause
                      : at_end ? ui::icon::IconName::RotateCcw
                               : ui::icon::IconName::Play;
    // A radius of 14 on a side of 28 makes a circle. The border is a child laid over the button,
    // so it takes no room from the icon.
    auto play =
        ui::button("audio-preview-play", playing ? "Pause" : "Play", true, window, app)
            .relative_pos()
            .w(px(28))
            .h(px(28))
            .flex_shrink_0()
            .rounded(px(14))
            .flex_row()
            .items_center()
            .justify_center()
            .bg(colors.background.opacity(0.78f))
            .child(ui::icon::Icon{12, colors.text_primary, icon}.render())
            .child(div().absolute().inset(px(0)).rounded(px(14)).border(1).border_color(
                colors.border.opacity(0.7f)))
            .on_click(on_sheet(weak, [](TranscriptionDetailSheet& s, Cx& cx) { s.toggle_playback(cx); }));
    // The upper bound is at least 1, so a duration of 0 does not give the slider an empty range. A
    // recording of 0.4 seconds is therefore drawn on a scale of 1.
    auto slider = playback_slider::PlaybackSlider::create(
        "audio-preview-position",
        [weak](const SliderChange& change, Window&, App& app) {
          weak.update(app, [&](TranscriptionDetailSheet& s, Cx& cx) { s.seek(change, cx); });
        },
        position, std::max(duration, 1.0));
    // Until a file is open there is nothing to seek in.
    slider.enabled = duration > 0;
    std::move(column).child(
        div()
            .relative_pos()
            .flex_col()
            .gap(rpx(10))
            .p(rpx(10))
            .rounded(rpx(10))
            .bg(colors.background.opacity(0.5f))
            .child(ui::Typography::typeface(div(), ui::Face::Inter, 11, 600)
                       .text_color(colors.text_tertiary)
                       .child(text("AUDIO PREVIEW")))
            .child(div()
                       .flex_row()
                       .items_center()
                       .gap(rpx(10))
                       .child(ui::with_focus_ring(std::move(play), "audio-preview-play", window, app))
                       .child(std::move(slider))
                       .child(ui::Typography::typeface(div(), ui::Face::Inter, 12, 500)
                                  .font_features(stats::tabular_digits())
                                  .flex_shrink_0()
                                  .text_color(colors.text_tertiary)
                                  .child(text(metadata::playback_duration(position, duration)))))
            .child(div()
                       .absolute()
                       .inset(px(0))
                       .rounded(rems(0.625f))
                       .border(1)
                       .border_color(colors.border.opacity(0.65f))));
  }
  // The two errors are independent and can both show, the retry's first. A new retry and a
  // playback that gets going each clear their own.
  for (const auto* message : {&retry_error, &playback_error})
    if (*message)
      std::move(column).child(ui::Typography::typeface(div(), ui::Face::Inter, 12.5f, 500)
                                  .text_color(colors.danger.opacity(0.92f))
                                  .child(text(**message)));
  return column;
}

// Lists the facts about the run and, like render_transcript, needs a record. A failed run shows
// its status and audio path in place of the processing time.
AnyElement TranscriptionDetailSheet::render_metadata(App& app) {
  const auto& colors = theme::ActiveTheme::theme(app).colors;
  auto rows = div()
                  .flex_col()
                  .gap(rpx(10))
                  .child(metadata_row("Created", metadata::created_date(record_->createdAt), colors))
                  .child(metadata_row("Mode", metadata::mode_name(record_->mode_name), colors))
                  .child(metadata_row("Language", metadata::language_name(record_->language), colors));
  if (failed()) {
    std::move(rows).child(metadata_row("Status", "Failed", colors));
    if (auto path = audio_path()) std::move(rows).child(multiline_metadata_row("Saved audio", *path, colors));
  } else {
    std::move(rows).child(
        metadata_row("Processed in", metadata::processing_time(record_->processing_time), colors));
  }
  return rows;
}

// Builds the two actions at the bottom: Retry or Reprocess, depending on how the run ended, and
// Delete.
AnyElement TranscriptionDetailSheet::render_footer(Cx& cx) {
  const auto& colors = theme::ActiveTheme::theme(cx.app()).colors;
  const auto weak = cx.weak_entity();
  // The sheet's actions keep their labels whole and their colours when disabled.
  auto action = [](ElementId id, std::string label, std::optional<ui::icon::IconName> icon, float icon_size,
                   ui::ClickHandler on_click) {
    auto a = kit::editor::FooterAction::create(std::move(id), std::move(label), std::move(on_click));
    a.icon = icon;
    a.icon_size = icon_size;
    a.fades_when_disabled = false;
    a.truncates_label = false;
    return a;
  };
  auto first =
      failed() ? action("transcription-detail-retry", retrying ? "Retrying" : "Retry",
                        ui::icon::IconName::RotateCw, 11.f,
                        on_sheet(weak, [](TranscriptionDetailSheet& s, Cx& cx) { s.retry(cx); }))
               : action("transcription-detail-reprocess", "Reprocess", ui::icon::IconName::RefreshCw, 14.f,
                        on_sheet(weak, [](TranscriptionDetailSheet& s, Cx& cx) { s.reprocess(cx); }));
  // Retry needs stored audio and no retry under way. Reprocess keeps the default of its action.
  if (failed()) first.enabled = audio_path().has_value() && !retrying;
  auto remove = action("transcription-detail-delete", "Delete", std::nullopt, 12.f,
                       on_sheet(weak, [](TranscriptionDetailSheet& s, Cx& cx) { s.remove(cx); }));
  remove.destructive = true;
  return div()
      .w_full()
      .h(px(62))
      .flex_shrink_0()
      .flex_row()
      .bg(colors.background.opacity(0.25f))
      .child(std::move(first))
      .child(div().w(px(1)).h_full().bg(colors.border.opacity(0.75f)))
      .child(std::move(remove));
}

// Stacks the header, the scrolling body and the footer. The header comes first and does not depend
// on the record, so the sheet can still be closed when there is none.
AnyElement TranscriptionDetailSheet::render(Window& window, Cx& cx) {
  App& app = cx.app();
  const auto& colors = theme::ActiveTheme::theme(app).colors;
  const auto weak = cx.weak_entity();
  auto root = div()
                  .id("transcription-detail")
                  .track_focus(focus_handle)
                  .size_full()
                  .flex_col()
                  .bg(Fill::linear_gradient(180, {colors.surface, 0}, {colors.surface.opacity(0.97f), 1}))
                  .child(div()
                             .flex_row()
                             .items_center()
                             .p_y(rpx(14))
                             .p_x(rpx(16))
                             .child(ui::Typography::typeface(div(), ui::Face::Inter, 16, 600)
                                        .text_color(colors.text_primary)
                                        .child(text("Transcription")))
                             .child(div().flex_1())
                             .child(ui::CloseButton{"transcription-detail-close",
                                                    on_sheet(weak,
                                                             [](TranscriptionDetailSheet&, Cx& cx) {
                                                               cx.emit(TranscriptionDetailEvent(
                                                                   detail_event::Close{}));
                                                             })}))
                  .child(ui::hairline(app));
  // The parts below dereference record_, so this return has to stay ahead of them.
  if (!record_) return root;
  // The minimum height of 0 lets the body become smaller than its content and scroll; without it a
  // long transcript would push the footer out of the sheet.
  auto body = div()
                  .id("transcription-detail-scroll")
                  .overflow_y_scroll()
                  .flex_1()
                  .min_h(px(0))
                  .child(div()
                             .flex_col()
                             .gap(rpx(16))
                             .pt(rpx(20))
                             .p_x(rpx(16))
                             .pb(rpx(32))
                             .child(failed() ? render_failed(window, cx) : render_transcript(cx))
                             .child(render_metadata(app)));
  // The body is built anew on each render, so the scroll handle is fetched by key instead of being
  // made here, where each redraw would start a new one.
  return std::move(root)
      .child(ui::scrollbar::vertical_scrollbar(
          std::move(body), ui::scrollbar::keyed_scroll_handle("transcription-detail-scroll", window, app)))
      .child(ui::hairline(app))
      .child(render_footer(cx));
}

}  // namespace tavrin::features::transcriptions::detail
