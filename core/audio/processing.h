#pragma once
// What a capture does with its audio: 24000 Hz PCM16 bytes, an input level
// about ten times a second, and voice-activity decisions, obeying the
// capture's pause and reset flags.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "core/audio/resampler.h"
#include "core/audio/vad.h"
#include "core/support/channel.h"

namespace tavrin_core::audio {

// Fixed for the life of a capture.
struct CaptureOptions {
  std::chrono::nanoseconds end_silence{0};                // unvoiced time after speech that ends it
  std::chrono::nanoseconds skip_start{0};                 // input dropped at the very start
  std::optional<std::chrono::nanoseconds> pause_silence;  // reported once as a long pause
  bool keep_recording = false;                            // keep the PCM16 bytes for Capture::stop

  bool operator==(const CaptureOptions&) const = default;
};

// What on_chunk receives.
struct ProcessedChunk {
  std::vector<std::uint8_t> pcm;  // 24000 Hz PCM16, may be empty
  bool voiced = false;            // a frame completed in this chunk was voiced
  bool speech_started = false;
  bool speech_ended = false;
  bool long_pause = false;

  bool operator==(const ProcessedChunk&) const = default;
};

using ChunkCallback = std::function<void(ProcessedChunk)>;
using LevelCallback = std::function<void(float)>;

// Mono float samples at the input's rate, full scale +-1.0.
using Chunk = std::vector<float>;

// max(1, ceil(seconds / 0.03)), saturating: 0.5 s gives 17, 1.0 s gives 34.
std::uint64_t frame_count(std::chrono::nanoseconds duration);

// Level in dB of a window: 20 log10(max(rms, 0.0001)) clamped to -50..0.
float level_db(std::span<const float> window);

// Resampling, the kept recording and the speech state machine.
class Processor {
 public:
  Processor(const CaptureOptions& options, std::uint32_t rate, DetectorFactory make_detector);

  std::optional<ProcessedChunk> process(std::span<const float> chunk);
  // A fresh detector and speech state; resamplers and recording stay.
  void reset();
  // Between the start and the end of speech.
  bool speaking() const { return speaking_; }
  // The kept bytes (empty unless keep_recording).
  std::vector<std::uint8_t> take_recording();

 private:
  void classify(bool voiced, ProcessedChunk& out);

  DetectorFactory make_detector_;
  std::unique_ptr<VoiceDetector> vad_;
  std::optional<std::uint64_t> pause_frames_;
  std::uint64_t end_frames_;
  std::uint64_t voiced_frames_ = 0;
  std::uint64_t silent_frames_ = 0;
  bool speaking_ = false;
  std::vector<std::int16_t> frame_buffer_;
  std::optional<std::vector<std::uint8_t>> recording_;
  Resampler to_24k_;
  Resampler to_16k_;
  std::vector<float> scratch_;
};

// One chunk at a time through skip, reset, pause, level and the processor.
// Everything runs on the caller's thread; the callbacks are called in order.
class ProcessingLoop {
 public:
  ProcessingLoop(const CaptureOptions& options, std::uint32_t rate,
                 std::shared_ptr<std::atomic<bool>> reset_flag, std::shared_ptr<std::atomic<bool>> pause_flag,
                 ChunkCallback on_chunk, LevelCallback on_level,
                 DetectorFactory make_detector = make_webrtc_detector);

  // Hands on at once, after any results still gathered.
  void handle(std::span<const float> chunk);
  // Chunks that arrived together: each is processed as by `handle`, and
  // their results are handed on back to back once the last is processed,
  // so the owner's side wakes once for all of them. Outside speech,
  // unvoiced audio is gathered across calls until kGathered of it waits,
  // so that the owner wakes and sends once for all of it; voiced audio,
  // speech, a speech event or a pause hands on all gathered at once.
  void handle_together(std::span<const Chunk> chunks);
  // Hands on what is still gathered, then gives the kept recording.
  std::vector<std::uint8_t> finish();

  static constexpr std::chrono::milliseconds kGathered{500};

 private:
  void hand_on_held();

  bool holding_ = false;
  std::vector<ProcessedChunk> held_;
  std::size_t held_bytes_ = 0;
  std::shared_ptr<std::atomic<bool>> reset_flag_;
  std::shared_ptr<std::atomic<bool>> pause_flag_;
  ChunkCallback on_chunk_;
  LevelCallback on_level_;
  Processor processor_;
  // The level window so far: its samples' squares added up, and their count.
  float level_squares_ = 0.0f;
  std::size_t level_count_ = 0;
  std::size_t level_capacity_;
  std::uint64_t skip_remaining_;
};

// Handled chunks on their way back to the input, which fills them again
// rather than allocating a buffer for every period. Thread-safe.
class SpareChunks {
 public:
  // An empty chunk, with the room of one handed back when there is one.
  Chunk take();
  // Keeps a few; the rest are freed.
  void give(Chunk chunk);

 private:
  static constexpr std::size_t kKept = 4;
  std::mutex mutex_;
  std::vector<Chunk> spare_;
};

// The body of a capture's processing thread: handles chunks until the channel
// is closed and drained, then returns the kept recording. The chunks that
// wait at a wake are handled together, then given to `spares` if any.
std::vector<std::uint8_t> run_processing(support::Receiver<Chunk> chunks, ProcessingLoop loop,
                                         std::shared_ptr<SpareChunks> spares = nullptr);

}  // namespace tavrin_core::audio
