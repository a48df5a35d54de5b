/*
 * Exercises the path from captured float samples to 16-bit chunks at 24000 Hz, level readings and
 * speech flags. Most tests replace the voice detector with one that reads its answers from a
 * string, so each 30 ms frame has a known verdict and the resulting flags can be compared as text.
 * A recorder gathers what the callbacks deliver, and shared atomic flags reset or pause the loop
 * between calls. The kept recording comes from finish() and is checked against the chunks or a
 * computed size. Two tests use the real detector, on silence and on synthesized speech.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "core/audio/processing.h"
#include "core/audio/wav.h"
#include "testing/audio_fixtures.h"
#include "testing/temp_dir.h"

namespace tavrin_core::audio {
namespace {

using namespace std::chrono_literals;
using ::testing::Each;
using ::testing::ElementsAreArray;

// In order: the silence that ends speech, the audio skipped at the start, the silence reported as
// a long pause, and whether the recording is kept. Here 500 ms of silence ends speech, which is 17
// frames.
CaptureOptions single_options() { return {500ms, 0ms, std::nullopt, true}; }
// A long pause is reported after 17 unvoiced frames and speech ends after 34; no recording is
// kept.
CaptureOptions session_options() { return {1000ms, 0ms, 500ms, false}; }

// A detector that answers from a script shared by every detector it makes
// ('V' voiced, 'U' unvoiced; past the end, unvoiced).
struct Script {
  // One letter per detector frame, not per chunk; the two match only where a test feeds chunks of
  // exactly one frame.
  std::string frames;
  std::size_t next = 0;
  int detectors_made = 0;
  int frames_seen = 0;
};

// Each detector holds the same script, so one made after a reset goes on at the next unread letter
// instead of starting over, and the counters add up across detectors.
DetectorFactory scripted(std::shared_ptr<Script> script) {
  struct Detector : VoiceDetector {
    std::shared_ptr<Script> script;
    bool is_voiced(std::span<const std::int16_t> frame) override {
      EXPECT_EQ(frame.size(), kVadFrameSamples);
      ++script->frames_seen;
      // The position moves only while letters are left; past the end the first condition is false
      // and the frame counts as unvoiced.
      return script->next < script->frames.size() && script->frames[script->next++] == 'V';
    }
  };
  return [script] {
    ++script->detectors_made;
    auto d = std::make_unique<Detector>();
    d->script = script;
    return d;
  };
}

// Collects what the callbacks receive.
struct Recorder {
  // The callbacks capture this recorder's address, so it must outlive the loop that holds them and
  // must not be moved. Both callbacks also write to one order list, which shows how levels and
  // chunks interleave.
  std::vector<float> levels;
  std::vector<ProcessedChunk> chunks;
  std::vector<char> order;  // 'L' level, 'C' chunk

  LevelCallback level() {
    return [this](float db) {
      levels.push_back(db);
      order.push_back('L');
    };
  }
  ChunkCallback chunk() {
    return [this](ProcessedChunk c) {
      chunks.push_back(std::move(c));
      order.push_back('C');
    };
  }
};

// The loop gets copies of these pointers, so a test can change a flag after handing it over and
// the loop sees the change at a later call.
struct Flags {
  std::shared_ptr<std::atomic<bool>> reset = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> pause = std::make_shared<std::atomic<bool>>(false);
};

// Shows a single flag per chunk, with start before end, end before long pause, and all three
// before voiced. A chunk with both a long pause and an end therefore reads 'E', and tests that
// need both look at the fields.
char flag_char(const ProcessedChunk& c) {
  if (c.speech_started) return 'S';
  if (c.speech_ended) return 'E';
  if (c.long_pause) return 'P';
  return c.voiced ? 'v' : '.';
}

// The parentheses pick the constructor taking a count and a character; braces would build a
// two-character string. n must not be negative, as the cast would turn it into a huge count.
std::string repeat(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

TEST(FrameCount, DurationsToFrames) {
  struct Case {
    std::chrono::nanoseconds d;
    std::uint64_t frames;
  };
  // Durations round up to whole 30 ms frames, with at least one: 500 / 30 is 16.7 and gives 17, 31
  // ms gives 2, and 0 ms still gives 1.
  const std::vector<Case> cases = {{500ms, 17}, {1000ms, 34}, {0ms, 1}, {30ms, 1},
                                   {31ms, 2},   {10s, 334},   {1ns, 1}, {std::chrono::hours(24), 2880000}};
  for (const auto& c : cases) EXPECT_EQ(frame_count(c.d), c.frames) << c.d.count() << " ns";
}

TEST(LevelDb, FloorCeilingAndKnownSignals) {
  std::vector<float> sine(4800), square(4800), tenth(4800), loud(4800);
  for (std::size_t k = 0; k < sine.size(); ++k) {
    // 440 Hz over 4800 samples at 48000 Hz is 44 whole cycles, so no partial cycle shifts the mean
    // power away from one half, or -3.01 dB.
    sine[k] = static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(k) / 48000.0));
    square[k] = (k / 50) % 2 ? 1.0f : -1.0f;
    tenth[k] = square[k] * 0.1f;
    loud[k] = square[k] * 2.0f;
  }
  struct Case {
    const char* name;
    std::vector<float> window;
    float db;
    float tolerance;
  };
  // The level is the RMS in decibels, held between -50 and 0: an amplitude of 0.1 gives -20, 1e-6
  // would give -120 and stops at the floor, and 2.0 would give about +6 and stops at 0.
  const std::vector<Case> cases = {
      {"digital silence is the floor", std::vector<float>(4800, 0.0f), -50.0f, 0.0f},
      {"below the floor", std::vector<float>(4800, 1e-6f), -50.0f, 0.0f},
      {"full-scale square", square, 0.0f, 1e-6f},
      {"full-scale sine", sine, -3.0103f, 0.01f},
      {"square at 0.1", tenth, -20.0f, 1e-3f},
      {"over full scale clamps to 0", loud, 0.0f, 0.0f},
  };
  for (const auto& c : cases) EXPECT_NEAR(level_db(c.window), c.db, c.tolerance) << c.name;
}

TEST(ProcessingLoop, LevelCadenceFollowsTheRate) {
  struct Case {
    std::uint32_t rate;
    std::size_t chunk, total, levels;
  };
  // A window is a tenth of a second: 4800 samples at 48000 Hz, whatever the chunk size, so samples
  // left over must carry into the next chunk. At 16000 Hz 1599 samples are one short of a level.
  // At 5 Hz a tenth of a second is less than one sample, and each of the 7 samples gives a level.
  const std::vector<Case> cases = {
      {48000, 480, 48000, 10}, {48000, 4799, 48000, 10}, {16000, 333, 16000, 10},
      {16000, 1600, 1599, 0},  {44100, 441, 44100, 10},  {5, 2, 7, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz in chunks of " << c.chunk);
    Recorder rec;
    Flags flags;
    ProcessingLoop loop(single_options(), c.rate, flags.reset, flags.pause, rec.chunk(), rec.level(),
                        scripted(std::make_shared<Script>()));
    std::vector<float> samples(c.chunk, 0.25f);
    // The last piece is cut to what is left: 16000 samples in chunks of 333 make 48 full chunks
    // and one of 16.
    for (std::size_t fed = 0; fed < c.total; fed += c.chunk)
      loop.handle(std::span(samples).first(std::min(c.chunk, c.total - fed)));
    EXPECT_EQ(rec.levels.size(), c.levels);
  }
}

TEST(ProcessingLoop, DigitalSilenceThroughTheRealDetector) {
  Recorder rec;
  Flags flags;
  // With no factory given, the loop makes its own detector.
  ProcessingLoop loop(single_options(), 48000, flags.reset, flags.pause, rec.chunk(), rec.level());
  std::vector<float> silence(480, 0.0f);
  for (int k = 0; k < 200; ++k) loop.handle(silence);  // 2 s
  EXPECT_EQ(rec.levels.size(), 20u);
  EXPECT_THAT(rec.levels, Each(-50.0f));
  ASSERT_EQ(rec.chunks.size(), 200u);
  for (const auto& c : rec.chunks) {
    EXPECT_EQ(c.pcm.size(), 480u);  // 240 samples at 24000 Hz
    EXPECT_THAT(c.pcm, Each(0));
    EXPECT_EQ(flag_char(c), '.');
  }
  // The recording holds the bytes of all 200 chunks, including those without speech.
  EXPECT_EQ(loop.finish().size(), 200u * 480u);
}

TEST(ProcessingLoop, LevelsComeBeforeTheirChunk) {
  Recorder rec;
  Flags flags;
  ProcessingLoop loop(single_options(), 16000, flags.reset, flags.pause, rec.chunk(), rec.level(),
                      scripted(std::make_shared<Script>()));
  std::vector<float> chunk(3200, 0.5f);  // two level windows
  loop.handle(chunk);
  EXPECT_THAT(rec.order, ElementsAreArray({'L', 'L', 'C'}));
}

// Chunks handled together give what the same chunks give one by one, with
// every level before the first result and the results in order.
TEST(ProcessingLoop, ChunksHandledTogetherAreHandedOnInOrderAfterTheLast) {
  // Together 4800 samples, which is three level windows and ten detector frames, with boundaries
  // that do not fall on the chunk boundaries. This makes both loops carry partial frames and
  // windows from one chunk to the next.
  const std::vector<Chunk> chunks = {std::vector<float>(1600, 0.5f), std::vector<float>(800, -0.25f),
                                     std::vector<float>(2400, 0.125f)};
  // Builds a new script for each loop; with a shared one the first loop would use up the letters
  // meant for the second.
  auto script = [] {
    auto made = std::make_shared<Script>();
    made->frames = "VVUVVVVU";
    return scripted(made);
  };
  Flags flags;
  Recorder one_by_one;
  ProcessingLoop single(single_options(), 16000, flags.reset, flags.pause, one_by_one.chunk(),
                        one_by_one.level(), script());
  for (const auto& chunk : chunks) single.handle(chunk);
  Recorder together;
  ProcessingLoop batch(single_options(), 16000, flags.reset, flags.pause, together.chunk(), together.level(),
                       script());
  // The fourth voiced frame in a row falls in the third chunk, so speech starts there and the
  // results are handed on in this call instead of waiting for half a second of audio.
  batch.handle_together(chunks);

  EXPECT_THAT(together.order, ElementsAreArray({'L', 'L', 'L', 'C', 'C', 'C'}));
  EXPECT_EQ(together.levels, one_by_one.levels);
  ASSERT_EQ(together.chunks.size(), one_by_one.chunks.size());
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_EQ(together.chunks[i].pcm, one_by_one.chunks[i].pcm) << i;
    EXPECT_EQ(flag_char(together.chunks[i]), flag_char(one_by_one.chunks[i])) << i;
  }
  EXPECT_EQ(batch.finish(), single.finish());
  // The loop goes on handing results on at once afterwards.
  batch.handle(chunks[0]);
  EXPECT_EQ(together.chunks.size(), chunks.size() + 1);
}

// Chunks handled a wake at a time are handed on with the bytes and flags,
// in the order, they have one by one: plain audio outside speech once half a
// second of it waits, voiced audio, speech, its end or a pause at once with
// what waited before it, and the rest at the finish.
TEST(ProcessingLoop, ResultsGatheredAcrossWakesKeepEveryByteInOrder) {
  // Each chunk below is one 30 ms detector frame: 17 of them pass half a second.
  static_assert(ProcessingLoop::kGathered == std::chrono::milliseconds(500));
  constexpr std::size_t kHalfSecond = 17;
  struct Wake {
    std::size_t chunks;
    bool paused;
    std::size_t handed;  // results handed on in all once the wake is handled
  };
  struct Case {
    const char* name;
    std::string frames;  // one detector frame per chunk
    std::vector<Wake> wakes;
  };
  // One chunk a wake, with the results handed on in all after each.
  auto one_a_wake = [](std::vector<std::size_t> handed) {
    std::vector<Wake> wakes;
    for (auto n : handed) wakes.push_back({1, false, n});
    return wakes;
  };
  // Plain audio: nothing until half a second waits, then all of it.
  std::vector<std::size_t> plain;
  // Rounds k down to a multiple of 17: after 16 chunks nothing has been handed on, after 17 all
  // 17, after 33 still 17, after 34 all 34. The 35th waits for the finish.
  for (std::size_t k = 1; k <= 2 * kHalfSecond + 1; ++k) plain.push_back(k - k % kHalfSecond);
  // Speech of 4 voiced frames, ended by 17 unvoiced ones, then silence: all
  // at once until the end, which comes with its own chunk.
  std::vector<std::size_t> through_speech;
  // The 4 voiced chunks and the 17 unvoiced ones up to the end of speech are each handed on in
  // their own wake. The two chunks after that are plain audio again and wait, so the count stays
  // at 21.
  for (std::size_t k = 1; k <= 21; ++k) through_speech.push_back(k);
  through_speech.insert(through_speech.end(), {21, 21});
  // When several arrive together, 10 and then 6 chunks make 480 ms and still wait, and the next 2
  // bring all 18 out at once. In the pause case the first chunk is handed on by the paused wake,
  // whose own chunk is dropped, and the third waits for the finish.
  const Case cases[] = {
      {"plain audio by the half second", std::string(2 * kHalfSecond + 1, 'U'), one_a_wake(plain)},
      {"voiced audio at once", "UUVUU", one_a_wake({0, 0, 3, 3, 3})},
      {"speech and its end at once", "VVVV" + std::string(19, 'U'), one_a_wake(through_speech)},
      {"several arrived together",
       std::string(kHalfSecond + 1, 'U'),
       {{10, false, 0}, {kHalfSecond - 11, false, 0}, {2, false, kHalfSecond + 1}}},
      {"a pause hands on what waited", "UUU", {{1, false, 0}, {1, true, 1}, {1, false, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto script = [&] {
      auto made = std::make_shared<Script>();
      made->frames = c.frames;
      return scripted(made);
    };
    // The reference loop gets the same audio and pauses, but through its own flags, script and
    // recorder, so neither loop can disturb the other.
    Flags single_flags, gathered_flags;
    Recorder one_by_one, gathered;
    ProcessingLoop single(single_options(), 16000, single_flags.reset, single_flags.pause, one_by_one.chunk(),
                          one_by_one.level(), script());
    ProcessingLoop loop(single_options(), 16000, gathered_flags.reset, gathered_flags.pause, gathered.chunk(),
                        gathered.level(), script());
    float sample = 0.0f;
    for (const auto& wake : c.wakes) {
      std::vector<Chunk> chunks;
      for (std::size_t k = 0; k < wake.chunks; ++k) {
        Chunk chunk(kVadFrameSamples);
        for (auto& s : chunk) s = (sample += 1.0f / 8192.0f);  // every sample differs
        chunks.push_back(std::move(chunk));
      }
      // Set before the wake is handled, so a pause applies to all of its chunks in both loops.
      single_flags.pause->store(wake.paused);
      gathered_flags.pause->store(wake.paused);
      for (const auto& chunk : chunks) single.handle(chunk);
      loop.handle_together(chunks);
      EXPECT_EQ(gathered.chunks.size(), wake.handed);
    }
    // Must come before the recorders are compared: finish() also hands on the chunks that still
    // wait, and without it the gathered side would be short of them.
    EXPECT_EQ(loop.finish(), single.finish());
    auto handed = [](const Recorder& rec) {
      std::vector<std::pair<char, std::vector<std::uint8_t>>> out;
      for (const auto& chunk : rec.chunks) out.emplace_back(flag_char(chunk), chunk.pcm);
      return out;
    };
    EXPECT_EQ(handed(gathered), handed(one_by_one));
  }
}

// The output rate is 24000 Hz too, so there is nothing to resample and the bytes must equal a
// plain 16-bit conversion, with no sample held back at a chunk's end.
TEST(ProcessingLoop, Rate24kPassesThroughUnchanged) {
  Recorder rec;
  Flags flags;
  ProcessingLoop loop(single_options(), 24000, flags.reset, flags.pause, rec.chunk(), rec.level(),
                      scripted(std::make_shared<Script>()));
  std::vector<float> a = {0.5f, -0.25f, 1.0f}, b = {-1.0f, 0.125f};
  loop.handle(a);
  loop.handle(b);
  ASSERT_EQ(rec.chunks.size(), 2u);
  EXPECT_EQ(rec.chunks[0].pcm, pcm16(a));
  EXPECT_EQ(rec.chunks[1].pcm, pcm16(b));
  auto kept = pcm16(a);
  auto tail = pcm16(b);
  kept.insert(kept.end(), tail.begin(), tail.end());
  EXPECT_EQ(loop.finish(), kept);
}

// Only the recording is switched off; the chunk callback still gets its audio.
TEST(ProcessingLoop, KeepRecordingOffKeepsNothing) {
  Recorder rec;
  Flags flags;
  ProcessingLoop loop(session_options(), 16000, flags.reset, flags.pause, rec.chunk(), rec.level(),
                      scripted(std::make_shared<Script>()));
  loop.handle(std::vector<float>(1600, 0.5f));
  EXPECT_EQ(rec.chunks.size(), 1u);
  EXPECT_TRUE(loop.finish().empty());
}

// Scripted frames, one 480-sample chunk at 16000 Hz per frame; the expected
// string has one character per chunk (see flag_char).
TEST(Processor, SpeechStateMachine) {
  struct Case {
    const char* name;
    CaptureOptions options;
    std::string frames;
    std::string expected;
  };
  const auto V4 = std::string("VVVV");
  const auto started = std::string("vvvS");
  // Speech needs four voiced frames in a row. Four voiced and 18 unvoiced frames at a 500 ms limit
  // read "vvvS", 16 dots, 'E' on the 17th unvoiced frame, then a dot because speech is over. A
  // voiced frame within speech sets the silence count back to zero, so a second long pause can
  // follow. A long pause is reported only when its limit is shorter than the one that ends speech.
  const std::vector<Case> cases = {
      {"fourth voiced frame starts speech", single_options(), "VVVVV", "vvvSv"},
      {"an unvoiced frame restarts the count", single_options(), "VVVUVVV", "vvv.vvv"},
      {"single: 17 unvoiced frames end, no long pause", single_options(), V4 + repeat('U', 18),
       started + repeat('.', 16) + "E."},
      {"session: long pause at 17, end at 34", session_options(), V4 + repeat('U', 35),
       started + repeat('.', 16) + "P" + repeat('.', 16) + "E."},
      {"voiced frame restarts the silence count, second long pause", session_options(),
       V4 + repeat('U', 17) + "V" + repeat('U', 34),
       started + repeat('.', 16) + "P" + "v" + repeat('.', 16) + "P" + repeat('.', 16) + "E"},
      {"after the end four voiced frames start again", single_options(), V4 + repeat('U', 17) + "VVVV",
       started + repeat('.', 16) + "E" + "vvvS"},
      {"pause equal to end gives no long pause",
       {500ms, 0ms, 500ms, false},
       V4 + repeat('U', 17),
       started + repeat('.', 16) + "E"},
      {"pause above end gives no long pause",
       {500ms, 0ms, 1000ms, false},
       V4 + repeat('U', 17),
       started + repeat('.', 16) + "E"},
      {"silence before speech reports nothing", session_options(), repeat('U', 40) + "VVV",
       repeat('.', 40) + "vvv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto script = std::make_shared<Script>(Script{c.frames});
    Processor processor(c.options, 16000, scripted(script));
    std::string got;
    std::vector<float> frame(480, 0.1f);
    for (std::size_t k = 0; k < c.frames.size(); ++k) {
      auto out = processor.process(frame);
      ASSERT_TRUE(out.has_value());
      // 480 samples at 16000 Hz become 720 at 24000 Hz, of 2 bytes each. The first chunk gives the
      // full count as well.
      EXPECT_EQ(out->pcm.size(), 720u * 2);
      got += flag_char(*out);
    }
    EXPECT_EQ(got, c.expected);
  }
}

TEST(Processor, FlagsAccumulateWithinAChunk) {
  // Six frames in one chunk: speech starts and the chunk is voiced; then one
  // chunk holds the long pause and the end together.
  auto script = std::make_shared<Script>(Script{"VVVVVV" + repeat('U', 34)});
  Processor processor({1000ms, 0ms, 500ms, false}, 16000, scripted(script));
  auto first = processor.process(std::vector<float>(480 * 6, 0.1f));
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->speech_started && first->voiced && !first->speech_ended);
  auto second = processor.process(std::vector<float>(480 * 34, 0.1f));
  ASSERT_TRUE(second);
  // The long pause is reached on the 17th frame and must still be set when the end comes on the
  // 34th, so later frames of a chunk may not clear what earlier ones set.
  EXPECT_TRUE(second->long_pause && second->speech_ended && !second->voiced && !second->speech_started);
}

TEST(Processor, DecisionsWaitForWholeFrames) {
  auto script = std::make_shared<Script>(Script{"VVVV"});
  Processor processor(single_options(), 48000, scripted(script));
  // 48000 Hz: a frame needs 1440 input samples (one more for the lag).
  auto a = processor.process(std::vector<float>(1000, 0.1f));
  ASSERT_TRUE(a);
  EXPECT_EQ(script->frames_seen, 0);
  EXPECT_EQ(a->pcm.size(), 500u * 2);  // bytes come at once
  processor.process(std::vector<float>(1000, 0.1f));
  // 2000 input samples make about 666 at 16000 Hz: one whole frame of 480, with the rest waiting
  // for more audio.
  EXPECT_EQ(script->frames_seen, 1);
}

TEST(ProcessingLoop, ResetStartsAFreshDetector) {
  // One letter for each whole frame: four before the reset and five after it. The half frame fed
  // in between never reaches the detector and uses none.
  auto script =
      std::make_shared<Script>(Script{"VVVV"
                                      "V"
                                      "VVV"
                                      "V"});
  Recorder rec;
  Flags flags;
  ProcessingLoop loop(single_options(), 16000, flags.reset, flags.pause, rec.chunk(), rec.level(),
                      scripted(script));
  std::vector<float> frame(480, 0.3f);
  for (int k = 0; k < 4; ++k) loop.handle(frame);  // speaking
  loop.handle(std::span(frame).first(240));        // half a frame waits
  // Only stores the request; the loop acts on it and clears it when it handles the next chunk.
  flags.reset->store(true);
  for (int k = 0; k < 5; ++k) loop.handle(frame);
  EXPECT_FALSE(flags.reset->load()) << "the loop takes the flag";
  // One detector from the start and one from the reset.
  EXPECT_EQ(script->detectors_made, 2);
  std::string got;
  for (const auto& c : rec.chunks) got += flag_char(c);
  // After the reset the half frame is gone, and four voiced frames start anew.
  EXPECT_EQ(got, "vvvS.vvvSv");
  EXPECT_EQ(script->frames_seen, 9);
  // Bytes and levels are untouched by the reset: 9.5 frames of 0.3.
  EXPECT_EQ(loop.finish().size(), static_cast<std::size_t>(480 * 9 + 240) * 3);
  // 4560 samples fill two windows of 1600. Had the reset emptied the window, the 2160 samples
  // before it and the 2400 after it would still give one each.
  EXPECT_EQ(rec.levels.size(), 2u);
}

TEST(ProcessingLoop, PauseDropsEverythingAndEmptiesTheLevelWindow) {
  auto script = std::make_shared<Script>(Script{repeat('V', 20)});
  Recorder rec;
  Flags flags;
  ProcessingLoop loop(single_options(), 16000, flags.reset, flags.pause, rec.chunk(), rec.level(),
                      scripted(script));
  // Leaves 800 samples in the level window and, after one whole frame of 480, 320 samples waiting
  // for the detector. The pause treats these two remainders differently.
  loop.handle(std::vector<float>(800, 0.5f));  // half a level window
  ASSERT_EQ(rec.chunks.size(), 1u);
  flags.pause->store(true);
  for (int k = 0; k < 10; ++k) loop.handle(std::vector<float>(480, 0.5f));
  EXPECT_EQ(rec.chunks.size(), 1u);
  EXPECT_TRUE(rec.levels.empty());
  flags.pause->store(false);
  loop.handle(std::vector<float>(800, 0.5f));
  EXPECT_TRUE(rec.levels.empty()) << "the window started empty after the pause";
  loop.handle(std::vector<float>(800, 0.5f));
  EXPECT_EQ(rec.levels.size(), 1u);
  EXPECT_EQ(rec.chunks.size(), 3u);
  // Five frames are possible only if the 320 waiting samples outlive the pause: with the 1600 that
  // follow they make four more frames, while 1600 alone would make three.
  EXPECT_EQ(script->frames_seen, 5);  // 2400 samples reached the detector
  std::size_t reported = 0;
  for (const auto& c : rec.chunks) reported += c.pcm.size();
  const auto kept = loop.finish().size();
  // Must match exactly: audio dropped by the pause may appear neither in the chunks nor in the
  // recording.
  EXPECT_EQ(kept, reported);
  // The tolerance of 4 bytes is two output samples, for what the resampler may hold back or round.
  EXPECT_NEAR(static_cast<double>(kept), 2400.0 * 3, 4.0);  // 2400 samples at 16000 Hz
}

TEST(ProcessingLoop, SkipDropsTheStartEvenWhilePaused) {
  struct Case {
    const char* name;
    bool paused_during_skip;
    std::vector<std::size_t> chunks;
    std::size_t calls, kept_bytes;
  };
  // 100 ms at 16000 Hz skips 1600 samples.
  const std::vector<Case> cases = {
      {"a chunk inside the skip is dropped whole", false, {1000}, 0, 0},
      {"the chunk crossing the end is cut", false, {1000, 1000}, 1, 400 * 3},
      {"exactly the skip leaves nothing", false, {1600}, 0, 0},
      {"the counter runs down while paused", true, {1600, 480}, 1, 480 * 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder rec;
    Flags flags;
    ProcessingLoop loop({500ms, 100ms, std::nullopt, true}, 16000, flags.reset, flags.pause, rec.chunk(),
                        rec.level(), scripted(std::make_shared<Script>()));
    for (std::size_t k = 0; k < c.chunks.size(); ++k) {
      // Only the first chunk can arrive during a pause; the flag is cleared again before the
      // second.
      flags.pause->store(c.paused_during_skip && k == 0);
      loop.handle(std::vector<float>(c.chunks[k], 0.5f));
    }
    EXPECT_EQ(rec.chunks.size(), c.calls);
    EXPECT_EQ(loop.finish().size(), c.kept_bytes);
  }
}

TEST(RunProcessing, DrainsTheChannelThenReturnsTheRecording) {
  auto [tx, rx] = support::channel<Chunk>();
  Recorder rec;
  Flags flags;
  // All chunks are queued and the sender is destroyed before processing starts, so the test needs
  // no second thread: the call below reads what is queued, finds the channel closed and returns.
  for (int k = 0; k < 50; ++k) tx.send(Chunk(240, 0.25f));
  { auto dropped = std::move(tx); }
  ProcessingLoop loop(single_options(), 24000, flags.reset, flags.pause, rec.chunk(), rec.level(),
                      scripted(std::make_shared<Script>()));
  auto kept = run_processing(std::move(rx), std::move(loop));
  // These chunks are plain audio that may be held back for gathering, so the full count shows that
  // none is left behind on return.
  EXPECT_EQ(rec.chunks.size(), 50u);
  EXPECT_EQ(kept.size(), 50u * 240 * 2);
  // 50 chunks of 240 are 12000 samples, or five windows of 2400 at 24000 Hz.
  EXPECT_EQ(rec.levels.size(), 5u);
}

// Loud 30 ms frames of a 16000 Hz signal, as a string of '#' and '_'.
std::string loudness(const std::vector<float>& samples16k) {
  std::string out;
  for (std::size_t at = 0; at + 480 <= samples16k.size(); at += 480)
    out += level_db(std::span(samples16k).subspan(at, 480)) > -40.0f ? '#' : '_';
  return out;
}

TEST(ProcessingLoop, SpokenAudioStartsAndEndsSpeech) {
  if (!tavrin_testing::have_tool("espeak-ng") || !tavrin_testing::have_tool("sox"))
    GTEST_SKIP() << "espeak-ng and sox are needed for speech fixtures";
  tavrin_testing::TempDir dir;
  const std::string ssml =
      "<speak>The quick brown fox jumps over the lazy dog. <break time=\"1500ms\"/> Then it runs back into "
      "the "
      "forest.</speak>";
  // The same text is rendered twice: the 48000 Hz version is fed to the loop, and the 16000 Hz one
  // only serves to find where the energy lies.
  ASSERT_TRUE(tavrin_testing::make_speech_wav(ssml, dir / "speech48k.wav", 48000, 1));
  ASSERT_TRUE(tavrin_testing::make_speech_wav(ssml, dir / "speech16k.wav", 16000, 1));
  auto speech = read_wav(dir / "speech48k.wav");
  auto reference = read_wav(dir / "speech16k.wav");
  ASSERT_TRUE(speech && reference);

  // Where the energy is, in 30 ms frames: onset, the long gap, the end.
  const auto loud = loudness(reference->samples);
  const double frame_s = 0.03;
  const auto onset1 = loud.find('#');
  // Thirty quiet frames are 900 ms, which fits inside the 1500 ms break. If nothing is loud,
  // onset1 is npos and this search fails too, so the assertion below covers both cases.
  const auto gap_start = loud.find(repeat('_', 30), onset1);
  ASSERT_NE(gap_start, std::string::npos);
  const auto onset2 = loud.find('#', gap_start);
  // One past the last loud frame, so that multiplied by the frame length it gives the time at
  // which the sound ends.
  const auto offset2 = loud.rfind('#') + 1;
  ASSERT_NE(onset2, std::string::npos);

  Recorder rec;
  Flags flags;
  std::vector<double> starts, ends;
  // Shared with the chunk callback, which runs inside handle(). It is therefore advanced before
  // each call, and a flag is stamped with the time at the end of the chunk that raised it.
  std::size_t fed = 0;
  ProcessingLoop loop(
      single_options(), 48000, flags.reset, flags.pause,
      [&](ProcessedChunk c) {
        const double t = static_cast<double>(fed) / 48000.0;
        if (c.speech_started) starts.push_back(t);
        if (c.speech_ended) ends.push_back(t);
      },
      rec.level());
  auto samples = speech->samples;
  // Without this silence the audio could stop before the 17 unvoiced frames that end the second
  // sentence, and the last level would not be at the floor.
  samples.resize(samples.size() + 48000 * 2, 0.0f);  // two seconds of silence after
  for (std::size_t at = 0; at < samples.size(); at += 480) {
    fed = at + 480;
    loop.handle(std::span(samples).subspan(at, std::min<std::size_t>(480, samples.size() - at)));
  }

  RecordProperty("speech", testing::PrintToString(starts) + " " + testing::PrintToString(ends));
  // Exactly two starts and two ends: a split sentence or a missed break fails here, before the
  // lists are indexed.
  ASSERT_EQ(starts.size(), 2u) << loud;
  ASSERT_EQ(ends.size(), 2u) << loud;
  const double t_onset1 = onset1 * frame_s, t_gap = gap_start * frame_s;
  const double t_onset2 = onset2 * frame_s, t_offset2 = offset2 * frame_s;
  // Speech starts four frames (120 ms) after the onset, give or take the
  // detector's view of the first syllable.
  EXPECT_GE(starts[0], t_onset1 + 0.09);
  EXPECT_LE(starts[0], t_onset1 + 0.40);
  EXPECT_GE(starts[1], t_onset2 + 0.09);
  EXPECT_LE(starts[1], t_onset2 + 0.40);
  // It ends 17 unvoiced frames (510 ms) after the detector lets go, which
  // trails the energy by up to a few frames.
  EXPECT_GE(ends[0], t_gap + 0.45);
  EXPECT_LE(ends[0], t_gap + 0.85);
  EXPECT_GE(ends[1], t_offset2 + 0.45);
  EXPECT_LE(ends[1], t_offset2 + 0.85);
  // The first sentence must have ended inside the break, before the second one starts.
  EXPECT_LT(ends[0], starts[1]);
  // Levels during speech rise well above the floor.
  EXPECT_GT(*std::max_element(rec.levels.begin(), rec.levels.end()), -30.0f);
  // The last full window lies within the added silence, so it is exactly the floor.
  EXPECT_EQ(rec.levels.back(), -50.0f);
}

}  // namespace
}  // namespace tavrin_core::audio
