/*
 * Turns captured float chunks into PCM16 bytes, level readings and speech events. run_processing
 * drains a channel and passes each batch to ProcessingLoop, which applies skip, reset and pause
 * before Processor resamples the chunk twice: once for the bytes handed on, once for the voice
 * detector's frames. Results of a batch wait in held_ and leave through on_chunk_ in the order
 * they were made. The loop's own state has no lock, so one thread at a time must drive it.
 */
#include "core/audio/processing.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavrin_core::audio {

namespace {

// A non-negative double to u64, saturating at the largest value.
std::uint64_t saturating_u64(double value) {
  // Written as a negated test so that NaN, which fails every comparison, also gives 0.
  if (!(value > 0.0)) return 0;
  // The literal rounds to 2^64 as a double, so the cast below only sees values that fit; casting a
  // larger one would be undefined.
  if (value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

double seconds_of(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

// Room for a minute of kept audio from the start: a recording that grows by
// doubling copies itself into fresh pages, which fault one by one.
constexpr std::size_t kKeptRecordingRoom = std::size_t{kPcm16Rate} * 2 * 60;

}  // namespace

std::uint64_t frame_count(std::chrono::nanoseconds duration) {
  // A zero duration still gives 1, so the state machine needs at least one unvoiced frame before
  // it ends speech.
  return std::max<std::uint64_t>(1, saturating_u64(std::ceil(seconds_of(duration) / 0.03)));
}

namespace {

// The level of a window of `count` samples whose squares add up to `squares`.
float level_db_of(float squares, std::size_t count) {
  // An empty window divides by 1, not 0, and comes out at the -50 dB floor. An rms of 0.1 gives
  // -20 dB.
  const float rms = std::sqrt(squares / static_cast<float>(std::max<std::size_t>(count, 1)));
  const float db = 20.0f * std::log10(std::max(rms, 0.0001f));
  return std::clamp(db, -50.0f, 0.0f);
}

}  // namespace

float level_db(std::span<const float> window) {
  float sum = 0.0f;
  for (float s : window) sum += s * s;
  return level_db_of(sum, window.size());
}

Processor::Processor(const CaptureOptions& options, std::uint32_t rate, DetectorFactory make_detector)
    : make_detector_(std::move(make_detector)),
      vad_(make_detector_()),
      end_frames_(frame_count(options.end_silence)),
      to_24k_(static_cast<double>(rate) / static_cast<double>(kPcm16Rate)),
      to_16k_(static_cast<double>(rate) / static_cast<double>(kVadRate)) {
  // Left unset without the option, and classify then reports no long pause.
  if (options.pause_silence) pause_frames_ = frame_count(*options.pause_silence);
  if (options.keep_recording) recording_.emplace().reserve(kKeptRecordingRoom);
}

// Drops the partial frame too, so the new detector starts on a frame boundary. Speech under way is
// forgotten without a speech_ended.
void Processor::reset() {
  vad_ = make_detector_();
  frame_buffer_.clear();
  voiced_frames_ = 0;
  silent_frames_ = 0;
  speaking_ = false;
}

std::vector<std::uint8_t> Processor::take_recording() {
  if (!recording_) return {};
  // Leaves an empty vector in place rather than clearing the optional, so later chunks are still
  // recorded, though without the reserved room.
  return std::exchange(*recording_, {});
}

void Processor::classify(bool voiced, ProcessedChunk& out) {
  if (voiced) {
    silent_frames_ = 0;
    ++voiced_frames_;
    // An unvoiced frame outside speech zeroes the count, so speech starts on the fourth voiced
    // frame in a row; speech_started is set only on that frame.
    if (voiced_frames_ >= 4 && !speaking_) out.speech_started = true;
    speaking_ = speaking_ || voiced_frames_ >= 4;
    out.voiced = true;
  } else if (speaking_) {
    ++silent_frames_;
    // The end is tested before the pause, so a pause as long as end_frames_ or longer goes
    // unreported. With 17 pause frames and 34 end frames, the 17th unvoiced frame in a row sets
    // long_pause and the 34th speech_ended.
    if (silent_frames_ >= end_frames_) {
      voiced_frames_ = 0;
      silent_frames_ = 0;
      speaking_ = false;
      out.speech_ended = true;
    } else if (pause_frames_ && silent_frames_ == *pause_frames_) {
      out.long_pause = true;
    }
  } else {
    voiced_frames_ = 0;
  }
}

std::optional<ProcessedChunk> Processor::process(std::span<const float> chunk) {
  ProcessedChunk out;
  scratch_.clear();
  to_24k_.process_into(chunk, scratch_);
  append_pcm16(scratch_, out.pcm);
  if (recording_) recording_->insert(recording_->end(), out.pcm.begin(), out.pcm.end());

  scratch_.clear();
  to_16k_.process_into(chunk, scratch_);
  for (float s : scratch_) frame_buffer_.push_back(pcm16_sample(s));

  std::size_t at = 0;
  // Whole frames are classified in place and erased together afterwards; a remainder shorter than
  // a frame waits for the next chunk.
  for (; frame_buffer_.size() - at >= kVadFrameSamples; at += kVadFrameSamples) {
    classify(vad_->is_voiced(std::span(frame_buffer_).subspan(at, kVadFrameSamples)), out);
  }
  frame_buffer_.erase(frame_buffer_.begin(), frame_buffer_.begin() + static_cast<std::ptrdiff_t>(at));

  if (out.pcm.empty() && !out.voiced && !out.speech_started && !out.speech_ended && !out.long_pause)
    return std::nullopt;
  return out;
}

ProcessingLoop::ProcessingLoop(const CaptureOptions& options, std::uint32_t rate,
                               std::shared_ptr<std::atomic<bool>> reset_flag,
                               std::shared_ptr<std::atomic<bool>> pause_flag, ChunkCallback on_chunk,
                               LevelCallback on_level, DetectorFactory make_detector)
    : reset_flag_(std::move(reset_flag)),
      pause_flag_(std::move(pause_flag)),
      on_chunk_(std::move(on_chunk)),
      on_level_(std::move(on_level)),
      processor_(options, rate, std::move(make_detector)),
      level_capacity_(std::max<std::size_t>(1, rate / 10)),
      skip_remaining_(saturating_u64(seconds_of(options.skip_start) * static_cast<double>(rate))) {}

void ProcessingLoop::handle(std::span<const float> chunk) {
  // Results gathered earlier must go out before this chunk's own, or the owner would get audio out
  // of order.
  if (!holding_) hand_on_held();
  // Skipping comes before the pause check, so input that arrives while paused also uses up the
  // skip.
  if (skip_remaining_ > 0) {
    const auto dropped = static_cast<std::size_t>(std::min<std::uint64_t>(skip_remaining_, chunk.size()));
    chunk = chunk.subspan(dropped);
    skip_remaining_ -= dropped;
  }
  // The exchange reads and clears the flag in one step, so a request made meanwhile is not lost.
  // It comes before the early return, so a reset takes effect even while paused.
  if (reset_flag_->exchange(false)) processor_.reset();
  if (chunk.empty() || pause_flag_->load(std::memory_order_relaxed)) {
    // The partial window is dropped so that no level mixes samples from both sides of a pause.
    level_squares_ = 0.0f;
    level_count_ = 0;
    return;
  }
  // The squares are added in the order level_db adds them.
  for (float s : chunk) {
    level_squares_ += s * s;
    // Windows run across chunk borders: at 48000 Hz a level is reported every 4800 samples,
    // whatever the chunk size.
    if (++level_count_ == level_capacity_) {
      on_level_(level_db_of(level_squares_, level_count_));
      level_squares_ = 0.0f;
      level_count_ = 0;
    }
  }
  auto processed = processor_.process(chunk);
  if (!processed) return;
  if (holding_) {
    held_bytes_ += processed->pcm.size();
    held_.push_back(std::move(*processed));
  } else {
    on_chunk_(std::move(*processed));
  }
}

void ProcessingLoop::handle_together(std::span<const Chunk> chunks) {
  holding_ = true;
  for (const auto& chunk : chunks) handle(chunk);
  holding_ = false;
  const bool event = std::ranges::any_of(held_, [](const ProcessedChunk& c) {
    return c.voiced || c.speech_started || c.speech_ended || c.long_pause;
  });
  // Voiced audio and speech are never held back, so a turn closed by the
  // owner (a pause) has all of them; a paused capture may stay paused, so
  // what it gathered goes.
  constexpr auto kGatheredBytes = std::size_t{kPcm16Rate} * 2 * kGathered.count() / 1000;
  // The byte limit works out at 24000 * 2 * 500 / 1000 = 24000 bytes. Below it, quiet results stay
  // in held_ for a later call or finish.
  if (event || held_bytes_ >= kGatheredBytes || processor_.speaking() ||
      pause_flag_->load(std::memory_order_relaxed))
    hand_on_held();
}

void ProcessingLoop::hand_on_held() {
  for (auto& processed : held_) on_chunk_(std::move(processed));
  held_.clear();
  held_bytes_ = 0;
}

std::vector<std::uint8_t> ProcessingLoop::finish() {
  hand_on_held();
  return processor_.take_recording();
}

Chunk SpareChunks::take() {
  std::lock_guard lock(mutex_);
  if (spare_.empty()) return {};
  Chunk chunk = std::move(spare_.back());
  spare_.pop_back();
  return chunk;
}

void SpareChunks::give(Chunk chunk) {
  // Clearing keeps the capacity, which is what the next take reuses.
  chunk.clear();
  std::lock_guard lock(mutex_);
  if (spare_.size() < kKept) spare_.push_back(std::move(chunk));
}

std::vector<std::uint8_t> run_processing(support::Receiver<Chunk> chunks, ProcessingLoop loop,
                                         std::shared_ptr<SpareChunks> spares) {
  std::vector<Chunk> waiting;
  while (auto chunk = chunks.recv()) {
    waiting.push_back(std::move(*chunk));
    // Only the first receive waits; this takes whatever else has already arrived, so a backlog
    // becomes one batch.
    for (auto more = chunks.try_recv(); more; more = chunks.try_recv())
      waiting.push_back(std::move(*more.value));
    loop.handle_together(waiting);
    if (spares)
      for (auto& spent : waiting) spares->give(std::move(spent));
    // Needed even after the chunks were moved out, since the emptied elements would otherwise join
    // the next batch.
    waiting.clear();
  }
  return loop.finish();
}

}  // namespace tavrin_core::audio
