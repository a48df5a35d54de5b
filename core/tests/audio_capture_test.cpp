/*
 * Exercises audio capture from its input source to the 24000 Hz 16-bit mono recording that stop()
 * returns. One group of tests goes through the real ALSA library with PCMs configured to read raw
 * files, one through a fake host whose streams deliver data inside play(), and one plays WAV files
 * at recording pace. The usual path is to start a capture, let its callbacks fill a mutex-guarded
 * sink from other threads, wait until enough has arrived, stop, and compare the result with values
 * computed from the input. Input files and ALSA configuration have to be in place before the
 * start, and a sink has to outlive the last callback into it.
 */
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <numbers>
#include <thread>

#include "core/audio/alsa_host.h"
#include "core/audio/capture.h"
#include "core/audio/wav.h"
#include "core/support/log.h"
#include "testing/alsa_config.h"
#include "testing/audio_fixtures.h"
#include "testing/standard_error.h"
#include "testing/temp_dir.h"
#include "testing/threads.h"

namespace tavrin_core::audio {
namespace {

using namespace std::chrono_literals;
using tavrin_testing::AlsaConfig;
using tavrin_testing::file_capture_pcm;
using tavrin_testing::le16_bytes;
using tavrin_testing::le16_samples;
using tavrin_testing::TempDir;
using tavrin_testing::write_file_bytes;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The recording is kept, which the tests comparing the bytes from stop() depend on: without it
// stop() returns an empty buffer.
const CaptureOptions kKeep{500ms, 0ms, std::nullopt, true};

// What the callbacks of a capture received, read from the test thread.
class Sink {
 public:
  // The callback holds a bare pointer to this sink, so the sink must still exist whenever the
  // capture can call it. The tests declare the sink before the capture and stop the capture before
  // the sink goes.
  ChunkCallback chunk() {
    return [this](ProcessedChunk c) {
      std::lock_guard lock(mutex_);
      // The size is added before the move below, which may leave c.pcm empty.
      bytes_ += c.pcm.size();
      chunks_.push_back(std::move(c));
    };
  }
  LevelCallback level() {
    return [this](float db) {
      std::lock_guard lock(mutex_);
      levels_.push_back(db);
    };
  }
  std::size_t bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
  }
  // Returns a copy made under the lock, so a test can walk the result while the callbacks go on
  // appending.
  std::vector<ProcessedChunk> chunks() const {
    std::lock_guard lock(mutex_);
    return chunks_;
  }
  std::vector<float> levels() const {
    std::lock_guard lock(mutex_);
    return levels_;
  }
  // Polls instead of waiting on a condition. Each bytes() call takes the mutex for itself and
  // releases it before the sleep, so callbacks can get in between; calling this with the mutex
  // held would deadlock. A false result means the limit passed with fewer than n bytes.
  bool wait_for_bytes(std::size_t n, std::chrono::milliseconds limit = 5s) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (bytes() < n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

 private:
  mutable std::mutex mutex_;
  std::size_t bytes_ = 0;
  std::vector<ProcessedChunk> chunks_;
  std::vector<float> levels_;
};

// The amplitude is a fraction of full scale and the cast drops the fraction: 0.5 gives peaks of
// 16383, from 16383.5.
std::vector<std::int16_t> sine16(std::size_t n, double amplitude, double hz, double rate) {
  std::vector<std::int16_t> out(n);
  for (std::size_t k = 0; k < n; ++k)
    out[k] = static_cast<std::int16_t>(amplitude * 32767 * std::sin(2 * std::numbers::pi * hz * k / rate));
  return out;
}

// The length is taken from left, so right must hold at least as many samples. Each pass appends
// one stereo frame, left sample first.
std::vector<std::int16_t> interleave(const std::vector<std::int16_t>& left,
                                     const std::vector<std::int16_t>& right) {
  std::vector<std::int16_t> out;
  for (std::size_t k = 0; k < left.size(); ++k) {
    out.push_back(left[k]);
    out.push_back(right[k]);
  }
  return out;
}

// 48000 Hz to 24000 Hz takes every second sample, one input sample late.
std::vector<std::int16_t> expected_24k(const std::vector<std::int16_t>& left,
                                       const std::vector<std::int16_t>& right, std::size_t count) {
  // Output 0 is the silence before the first input sample, and output k is input frame 2k - 1:
  // outputs 1, 2 and 3 come from frames 1, 3 and 5. The highest frame read is 2 * count - 3, so a
  // count of 24000 needs at least 47998 input frames.
  std::vector<std::int16_t> out = {0};
  for (std::size_t k = 1; k < count; ++k) {
    // Added as int because two 16-bit samples can exceed 16 bits: -32768 twice is -65536, and half
    // of that fits again.
    const int sum = left[2 * k - 1] + right[2 * k - 1];
    out.push_back(static_cast<std::int16_t>(sum / 2));  // mean, truncated toward zero
  }
  return out;
}

// A file of two sines, left and right, as a 48000 Hz stereo device gives it.
struct StereoSines {
  // Both channels are filled in the initializer list, so the file written in the body holds the
  // same samples the test later computes its expectation from.
  StereoSines(const std::filesystem::path& file, std::size_t frames)
      : left(sine16(frames, 0.5, 440, 48000)), right(sine16(frames, 0.25, 1000, 48000)) {
    write_file_bytes(file, le16_bytes(interleave(left, right)));
  }
  // The order matters: the structured binding in the first test takes the members in declaration
  // order, and the initializers above run in it too.
  std::vector<std::int16_t> left, right;
};

// ---- Real ALSA ------------------------------------------------------------

TEST(AlsaCapture, StereoS16DeviceGivesDownmixed24kPcm) {
  TempDir dir;
  const StereoSines in(dir / "in.raw", 48000);
  const auto& [left, right] = in;
  // The PCM named "default" is the one a microphone source without a name opens. The raw file is
  // written first, since a PCM whose input file is missing makes the start fail.
  AlsaConfig alsa(file_capture_pcm("default", dir / "in.raw"));

  Sink sink;
  auto capture = Capture::start(Source::microphone(), kKeep, sink.chunk(), sink.level());
  ASSERT_TRUE(capture.has_value()) << capture.error();
  ASSERT_TRUE(sink.wait_for_bytes(48000));  // one second at 24000 Hz
  auto kept = std::move(*capture).stop();

  auto samples = le16_samples(kept);
  // The capture runs on between the wait and the stop, so more than the awaited samples may be
  // kept. Only the first 24000, which come from the file, are compared.
  ASSERT_GE(samples.size(), 24000u);
  EXPECT_EQ(std::vector(samples.begin(), samples.begin() + 24000), expected_24k(left, right, 24000));
  std::size_t reported = 0;
  for (const auto& c : sink.chunks()) reported += c.pcm.size();
  EXPECT_EQ(reported, kept.size()) << "stop returns after every queued chunk was handled";
  // Ten levels per second at 48000 Hz. The mix holds sines of 0.25 and
  // 0.125: rms 0.198, so -14.1 dB.
  auto levels = sink.levels();
  // A level covers 4800 input frames, in which the 440 Hz sine completes 44 periods and the 1000
  // Hz sine 100. As both fit a whole number of times, each window of the file has the same rms and
  // one expected value serves for all nine.
  ASSERT_GE(levels.size(), 10u);
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(levels[k], -14.08f, 0.3f) << k;
}

// The device's handle is closed after stop returns; the next capture opens
// it only once that close is done, and reads it from the start, even while
// the stopped capture has not been dropped yet.
TEST(AlsaCapture, ADeviceStoppedIsStartedAgainAtOnce) {
  TempDir dir;
  const StereoSines in(dir / "in.raw", 12000);
  AlsaConfig alsa(file_capture_pcm("default", dir / "in.raw"));
  // Holds the capture of the previous round, already stopped but not destroyed, while the next
  // round starts its own on the same device.
  std::optional<Capture> stopped;
  for (int round = 0; round < 4; ++round) {
    Sink sink;
    auto capture = Capture::start(Source::microphone(), kKeep, sink.chunk(), sink.level());
    ASSERT_TRUE(capture.has_value()) << round << ": " << capture.error();
    // Dropped only after the new capture has started, so from the second round on the start is
    // tested with the old object still alive.
    stopped.reset();
    // 4800 bytes are 2400 samples, or 0.1 s. The file lasts 0.25 s, so the compared part lies well
    // inside it, and it matches only if the device was read from the beginning again.
    ASSERT_TRUE(sink.wait_for_bytes(4800)) << round;
    auto samples = le16_samples(std::move(*capture).stop());
    stopped.emplace(std::move(*capture));
    ASSERT_GE(samples.size(), 2400u) << round;
    EXPECT_EQ(std::vector(samples.begin(), samples.begin() + 2400), expected_24k(in.left, in.right, 2400))
        << round;
  }
}

// A stream told to end, from another thread and before it is dropped,
// hands on what the device held in order and lets its callback go.
TEST(AlsaCapture, AStreamToldToEndLetsItsCallbackGoBeforeItIsDropped) {
  TempDir dir;
  const StereoSines in(dir / "in.raw", 48000);
  AlsaConfig alsa(file_capture_pcm("default", dir / "in.raw"));
  auto device = alsa_host()->default_input_device();
  ASSERT_TRUE(device);
  auto config = device->default_input_config();
  ASSERT_TRUE(config.has_value()) << config.error();
  ASSERT_EQ(config->format, SampleFormat::I16);

  // Shared between the stream's callback and the test. The mutex guards both samples and released,
  // and changed is signalled for either.
  struct Received {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::int16_t> samples;
    bool released = false;
  };
  // Reports the end of its own life. The data callback captures a shared pointer to it, so the
  // destructor runs when the last copy of that callback has been destroyed.
  struct Release {
    explicit Release(std::shared_ptr<Received> to) : received(std::move(to)) {}
    // The flag is set under the mutex so that a waiter cannot miss it between testing its
    // condition and going to sleep. The notification follows after the unlock, so the woken thread
    // does not run straight into a held mutex.
    ~Release() {
      {
        std::lock_guard lock(received->mutex);
        received->released = true;
      }
      received->changed.notify_all();
    }
    // Shared ownership keeps the mutex and the condition variable alive while the destructor uses
    // them.
    std::shared_ptr<Received> received;
  };
  auto received = std::make_shared<Received>();
  auto release = std::make_shared<Release>(received);
  auto stream = device->build_input_stream(
      *config,
      [received, release](InputData data) {
        // std::get throws if the data holds another sample type, which is why the test first
        // asserts that the device's format is I16.
        const auto& ints = std::get<std::span<const std::int16_t>>(data);
        {
          std::lock_guard lock(received->mutex);
          received->samples.insert(received->samples.end(), ints.begin(), ints.end());
        }
        received->changed.notify_all();
      },
      [](const std::string&) {});
  ASSERT_TRUE(stream.has_value()) << stream.error();
  // Gives up the test's own reference, leaving only those held through the callback. With it still
  // in place, released could never become true.
  release.reset();
  ASSERT_TRUE((*stream)->play().has_value());

  std::unique_lock lock(received->mutex);
  // 9600 interleaved values are 4800 stereo frames, 0.1 s of the one-second file, so the stream is
  // ended in the middle of reading.
  ASSERT_TRUE(received->changed.wait_for(lock, 10s, [&] { return received->samples.size() >= 9600; }));
  // The data callback takes this same mutex. Holding it across end() would block a callback that
  // is still running, and could hang the test if end() waits for that callback.
  lock.unlock();
  (*stream)->end();
  // Taken again because the wait needs a held lock. It then stays held to the end of the test, so
  // the samples are compared under the mutex.
  lock.lock();
  ASSERT_TRUE(received->changed.wait_for(lock, 10s, [&] { return received->released; }))
      << "the stream still holds its callback";
  // The device is not paced: on a slow machine it may read past the file's
  // end before the stream ends, and what it gives there is no sample of it.
  const auto everything = interleave(in.left, in.right);
  // The comparison is cut to the shorter of what was received and what the file holds, so neither
  // range is read past its end.
  const auto heard = static_cast<std::ptrdiff_t>(std::min(received->samples.size(), everything.size()));
  EXPECT_TRUE(std::equal(everything.begin(), everything.begin() + heard, received->samples.begin()));
}

// Runs the float path on real ALSA. Both channels are equal, so the downmix leaves the values
// alone, and the halving of the rate has to pick 16384 each time.
TEST(AlsaCapture, FloatDeviceThroughTheLfloatPlugin) {
  TempDir dir;
  // The device offers only float samples; ALSA converts the file's 16-bit ones.
  std::vector<std::int16_t> left(4800, 16384), right(4800, 16384);
  // Even samples are full negative scale and odd ones 0.5. A converter that took the even samples,
  // or averaged neighbours, would give something other than 16384 and fail at once.
  for (std::size_t k = 0; k < left.size(); k += 2) left[k] = right[k] = -32768;
  write_file_bytes(dir / "in.raw", le16_bytes(interleave(left, right)));
  // Two definitions in one configuration: "filecap" reads the file as 16-bit, and "default" wraps
  // it in the plugin that presents it as float.
  AlsaConfig alsa(file_capture_pcm("filecap", dir / "in.raw") +
                  "pcm.default { type lfloat slave { pcm filecap format S16_LE } }\n");
  auto host = alsa_host();
  auto config = host->default_input_device()->default_input_config();
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(*config, (StreamConfig{2, 48000, SampleFormat::F32}));

  Sink sink;
  auto capture = Capture::start(Source::microphone(), kKeep, sink.chunk(), sink.level());
  ASSERT_TRUE(capture.has_value()) << capture.error();
  ASSERT_TRUE(sink.wait_for_bytes(4800));
  auto samples = le16_samples(std::move(*capture).stop());
  ASSERT_GE(samples.size(), 2400u);
  // Odd input samples (0.5) are the ones taken; the first output is 0.
  EXPECT_EQ(samples[0], 0);
  for (std::size_t k = 1; k < 2400; ++k) ASSERT_EQ(samples[k], 16384) << k;
}

// Each PCM delivers one constant value, so the value heard tells which device was opened. A name
// that matches no device falls back to the default one instead of failing the start.
TEST(AlsaCapture, NamedDeviceIsChosenByExactName) {
  TempDir dir;
  write_file_bytes(dir / "a.raw", le16_bytes(std::vector<std::int16_t>(9600, 1000)));
  write_file_bytes(dir / "b.raw", le16_bytes(std::vector<std::int16_t>(9600, -2000)));
  AlsaConfig alsa(file_capture_pcm("default", dir / "a.raw") + file_capture_pcm("pulse", dir / "b.raw"));
  struct Case {
    std::optional<std::string> name;
    std::int16_t value;
  };
  // "PULSE" differs from a configured name only in case and yet yields 1000, the default device's
  // value: the match is case-sensitive.
  const std::vector<Case> cases = {
      {std::nullopt, 1000}, {"default", 1000}, {"pulse", -2000}, {"PULSE", 1000}, {"gone", 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.value_or("(none)"));
    Sink sink;
    auto capture = Capture::start(Source::microphone(c.name), kKeep, sink.chunk(), sink.level());
    ASSERT_TRUE(capture.has_value()) << capture.error();
    ASSERT_TRUE(sink.wait_for_bytes(200));
    auto samples = le16_samples(std::move(*capture).stop());
    ASSERT_GE(samples.size(), 100u);
    // Index 50 is clear of the leading zero that the rate conversion produces, and within the 100
    // samples waited for.
    EXPECT_EQ(samples[50], c.value);
  }
}

// Each configuration breaks the device in a different way, and the start has to return the
// matching text promptly, with no audio passed to the callbacks.
TEST(AlsaCapture, DeviceErrorsGiveThePlatformTexts) {
  TempDir dir;
  write_file_bytes(dir / "in.raw", std::vector<std::uint8_t>(960, 0));
  struct Case {
    const char* name;
    std::string config;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no default PCM at all", "pcm.other { type null }\n", host_error::kDeviceNotAvailable},
      {"a card that is not there", "pcm.default { type hw card 7 }\n", host_error::kDeviceNotAvailable},
      {"a missing input file", file_capture_pcm("default", dir / "nothing.raw"),
       host_error::kDeviceNotAvailable},
      {"an unknown plugin", "pcm.default { type nosuchplugin }\n",
       "A backend-specific error has occurred: No such device or address"},
      {"only mu-law samples",
       file_capture_pcm("filecap", dir / "in.raw") +
           "pcm.default { type mulaw slave { pcm filecap format S16_LE } }\n",
       host_error::kStreamTypeNotSupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives for one pass, so each case sees its own configuration. It is declared before the
    // capture and therefore outlasts it.
    AlsaConfig alsa(c.config);
    Sink sink;
    auto started = std::chrono::steady_clock::now();
    auto capture = Capture::start(Source::microphone(), kKeep, sink.chunk(), sink.level());
    ASSERT_FALSE(capture.has_value());
    EXPECT_EQ(capture.error(), c.error);
    // The failure must be reported as it happens and not after some timeout, hence the bound of
    // one second.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_EQ(sink.bytes(), 0u);
  }
}

// The plugin offers float samples only, so both 16-bit and 64-bit float requests are turned down.
// The refusal has to come from building the stream, before anything is played.
TEST(AlsaCapture, StreamConfigurationTheDeviceRefuses) {
  TempDir dir;
  write_file_bytes(dir / "in.raw", std::vector<std::uint8_t>(960, 0));
  AlsaConfig alsa(file_capture_pcm("filecap", dir / "in.raw") +
                  "pcm.default { type lfloat slave { pcm filecap format S16_LE } }\n");
  auto device = alsa_host()->default_input_device();
  for (auto config : {StreamConfig{2, 48000, SampleFormat::I16}, StreamConfig{1, 16000, SampleFormat::F64}}) {
    auto stream = device->build_input_stream(
        config, [](InputData) {}, [](const std::string&) {});
    ASSERT_FALSE(stream.has_value());
    EXPECT_EQ(stream.error(), host_error::kStreamConfigNotSupported);
  }
}

// Checks which PCMs are listed, in what order, and which one carries the default mark. The order
// is the host's own and does not follow the order of the configuration.
TEST(AlsaInputDevices, ListFollowsTheHostOrder) {
  TempDir dir;
  write_file_bytes(dir / "in.raw", std::vector<std::uint8_t>(960, 0));
  const auto cap = [&](const std::string& name) { return file_capture_pcm(name, dir / "in.raw"); };
  const std::string mulaw = "pcm.default { type mulaw slave { pcm filecap format S16_LE } }\n";
  struct Case {
    const char* name;
    std::string config;
    std::vector<models::AudioDevice> expected;
  };
  // The first case configures "oss" ahead of "default" and "pulse" but expects it last, and "mic2"
  // is configured yet not expected at all. In the third, "default" offers only mu-law, so it drops
  // out and no other device inherits the mark.
  const std::vector<Case> cases = {
      {"default first and marked",
       cap("oss") + cap("default") + cap("pulse") + cap("mic2"),
       {{"default", "default", true}, {"pulse", "pulse", false}, {"oss", "oss", false}}},
      {"no default PCM, nothing marked", cap("jack"), {{"jack", "jack", false}}},
      {"a default without input is left out",
       cap("filecap") + mulaw + cap("pipewire"),
       {{"pipewire", "pipewire", false}}},
      {"nothing configured", "pcm.other { type null }\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AlsaConfig alsa(c.config);
    EXPECT_EQ(input_devices(), c.expected);
  }
}

// The system's "jack" PCM with no JACK server: JACK's client library, which
// the ALSA plugin loads, reports the missing server to the debug log rather
// than on standard error.
TEST(AlsaInputDevices, JackReportsGoToTheDebugLogNotToStandardError) {
  // Only probes whether the library can be loaded. The handle is closed at once, so that the
  // enumeration below does the loading itself.
  void* jack = dlopen("libjack.so.0", RTLD_LAZY | RTLD_LOCAL);
  if (jack == nullptr) GTEST_SKIP() << "JACK's client library is not installed";
  dlclose(jack);
  TempDir dir;
  // Set before the configuration and the host are created, so that settings in the user's own home
  // directory do not influence the result.
  tavrin_testing::ScopedEnv home("HOME", dir.path().c_str());
  AlsaConfig alsa("", AlsaConfig::Placement::OnTopOfSystem);
  auto host = alsa_host();

  // Covers just the first enumeration. restore() puts standard error back and returns what was
  // written, before any test message is printed.
  tavrin_testing::StandardErrorToFile standard_error(dir / "stderr.txt");
  const auto first = host->devices();
  const std::string written = standard_error.restore();
  for (const auto& device : first) {
    if (device->name() == "jack") GTEST_SKIP() << "a JACK server runs here";
  }
  // Looks for the one word and not for an empty file, so other output on standard error does not
  // fail the test.
  EXPECT_EQ(written.find("server"), std::string::npos) << written;

  // The devices are listed a second time with the log captured at debug level, the level at which
  // the reports are expected. One record with the prefix is enough.
  support::log::Capture logs(spdlog::level::debug);
  (void)host->devices();
  bool reported = false;
  for (const auto& record : logs.records_for("tavrin_core::audio")) {
    if (record.message.starts_with("JACK: ")) reported = true;
  }
  EXPECT_TRUE(reported) << "no report of JACK's in the debug log";
}

// The same error code can need a different text depending on the step that failed, so each case is
// a pair of step and code. Codes are negative errno values, as ALSA returns them.
TEST(AlsaErrorText, StepsAndCodes) {
  struct Case {
    AlsaStep step;
    int error;
    std::string text;
  };
  // ENODEV shows why the step counts: it means an unavailable device when reading the
  // configuration, building or running, but a stream whose device has gone when starting. Codes
  // without a text of their own get the general prefix followed by the system's description.
  const std::vector<Case> cases = {
      {AlsaStep::DefaultConfig, -ENOENT, host_error::kDeviceNotAvailable},
      {AlsaStep::DefaultConfig, -ENODEV, host_error::kDeviceNotAvailable},
      {AlsaStep::DefaultConfig, -EBUSY, "A backend-specific error has occurred: Device or resource busy"},
      {AlsaStep::BuildStream, -ENODEV, host_error::kDeviceNotAvailable},
      {AlsaStep::BuildStream, -EINVAL, host_error::kInvalidArgument},
      {AlsaStep::BuildStream, -EIO, "A backend-specific error has occurred: Input/output error"},
      {AlsaStep::StartStream, -ENODEV, host_error::kStreamDeviceGone},
      {AlsaStep::StartStream, -EBADFD, "A backend-specific error has occurred: File descriptor in bad state"},
      {AlsaStep::Running, -ENODEV, host_error::kDeviceNotAvailable},
      {AlsaStep::Running, -EIO, "A backend-specific error has occurred: Input/output error"},
  };
  for (const auto& c : cases) EXPECT_EQ(alsa_error_text(c.step, c.error), c.text) << c.error;
}

// ---- The capture over a host the test controls -----------------------------
// For what ALSA never does here: no default device, unreadable names, exotic
// sample formats, failing thread starts and stream errors after the start.

struct FakeStreamState {
  // Set by the stream's destructor, so true means that the capture has let go of its stream. Both
  // members are atomic because the capture's threads write them while the test reads.
  std::atomic<bool> released{false};
  // Counted on entry to play(), so an attempt that then fails with play_error is included.
  std::atomic<int> played{0};
};

// A device whose answers the test sets through public members before the start. The overridden
// methods are const, so whatever they record goes through the state pointer.
struct FakeDevice : HostDevice {
  std::optional<std::string> device_name = "fake";
  bool input = true;
  std::expected<StreamConfig, std::string> config = StreamConfig{2, 48000, SampleFormat::I16};
  // As it is called synchronously, the data or errors it delivers have all been handed to the
  // callbacks by the time play() returns. The tests below rely on this and stop without waiting
  // for input.
  std::function<void(DataCallback&, StreamErrorCallback&)> on_play;  // runs inside play()
  std::optional<std::string> build_error, play_error;
  // Makes the configuration query throw instead of returning an error, which ends the thread that
  // asked without it reporting a result.
  bool throw_on_config = false;
  std::shared_ptr<FakeStreamState> state = std::make_shared<FakeStreamState>();

  std::optional<std::string> name() const override { return device_name; }
  bool offers_input() const override { return input; }
  std::expected<StreamConfig, std::string> default_input_config() const override {
    if (throw_on_config) throw std::runtime_error("driver crashed");
    return config;
  }
  std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(
      const StreamConfig&, DataCallback on_data, StreamErrorCallback on_error) const override {
    if (build_error) return std::unexpected(*build_error);
    struct Stream : InputStream {
      DataCallback data;
      StreamErrorCallback error;
      // Not owning: the stream reaches the state through the device even in its destructor, so the
      // FakeDevice must outlive it. The tests keep their own shared pointer for that.
      const FakeDevice* device;
      ~Stream() override { device->state->released = true; }
      std::expected<void, std::string> play() override {
        ++device->state->played;
        if (device->play_error) return std::unexpected(*device->play_error);
        if (device->on_play) device->on_play(data, error);
        return {};
      }
    };
    auto stream = std::make_unique<Stream>();
    stream->data = std::move(on_data);
    stream->error = std::move(on_error);
    stream->device = this;
    return stream;
  }
};

// Hands out views of devices the test owns.
struct FakeHost : AudioHost {
  std::vector<std::shared_ptr<FakeDevice>> list;
  std::shared_ptr<FakeDevice> default_device;

  // The host interface gives out uniquely owned devices, while the test has to look at the same
  // device afterwards. A view is the throwaway object and forwards each call to the shared
  // FakeDevice.
  struct View : HostDevice {
    std::shared_ptr<FakeDevice> d;
    std::optional<std::string> name() const override { return d->name(); }
    bool offers_input() const override { return d->offers_input(); }
    std::expected<StreamConfig, std::string> default_input_config() const override {
      return d->default_input_config();
    }
    std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(
        const StreamConfig& c, DataCallback a, StreamErrorCallback b) const override {
      return d->build_input_stream(c, std::move(a), std::move(b));
    }
  };
  static std::unique_ptr<HostDevice> view(std::shared_ptr<FakeDevice> d) {
    auto v = std::make_unique<View>();
    v->d = std::move(d);
    return v;
  }
  std::vector<std::unique_ptr<HostDevice>> devices() const override {
    std::vector<std::unique_ptr<HostDevice>> out;
    for (const auto& d : list) out.push_back(view(d));
    return out;
  }
  std::unique_ptr<HostDevice> default_input_device() const override {
    // A null pointer is how the host says that there is no default device.
    return default_device ? view(default_device) : nullptr;
  }
};

// Replaces only the host and leaves the rest of the environment at its defaults. Tests that need
// their own way of starting threads set spawn on the result.
CaptureEnvironment fake_environment(std::shared_ptr<FakeHost> host) {
  CaptureEnvironment env;
  env.host = std::move(host);
  return env;
}

// Goes through the stages of a start: finding a device, reading and checking its configuration,
// building the stream and starting it. Whatever fails must come back as the error of start().
TEST(Capture, StartErrorsFromTheDevice) {
  struct Case {
    const char* name;
    std::function<void(FakeHost&, FakeDevice&)> setup;
    std::optional<std::string> device_name;
    std::string error;
  };
  // When the named device is gone, the list still holds one called "fake". The start must fail all
  // the same: it falls back to the default device, not to whatever else is listed.
  const std::vector<Case> cases = {
      {"no default device", [](FakeHost& h, FakeDevice&) { h.default_device.reset(); }, std::nullopt,
       "No microphone is available."},
      {"named device gone and no default", [](FakeHost& h, FakeDevice&) { h.default_device.reset(); },
       "usb mic", "No microphone is available."},
      {"u8 samples",
       [](FakeHost&, FakeDevice& d) {
         d.config = StreamConfig{1, 48000, SampleFormat::U8};
       },
       std::nullopt, "Unsupported microphone sample format u8."},
      {"i32 samples",
       [](FakeHost&, FakeDevice& d) {
         d.config = StreamConfig{2, 44100, SampleFormat::I32};
       },
       std::nullopt, "Unsupported microphone sample format i32."},
      {"f64 samples",
       [](FakeHost&, FakeDevice& d) {
         d.config = StreamConfig{2, 44100, SampleFormat::F64};
       },
       std::nullopt, "Unsupported microphone sample format f64."},
      {"a rate of zero",
       [](FakeHost&, FakeDevice& d) {
         d.config = StreamConfig{1, 0, SampleFormat::I16};
       },
       std::nullopt, "A backend-specific error has occurred: the device reports a sample rate of 0 Hz"},
      {"configuration error", [](FakeHost&, FakeDevice& d) { d.config = std::unexpected("config text"); },
       std::nullopt, "config text"},
      {"stream building error",
       [](FakeHost&, FakeDevice& d) { d.build_error = host_error::kStreamIdOverflow; }, std::nullopt,
       host_error::kStreamIdOverflow},
      {"stream start error", [](FakeHost&, FakeDevice& d) { d.play_error = host_error::kStreamDeviceGone; },
       std::nullopt, host_error::kStreamDeviceGone},
      {"input thread ends without a report", [](FakeHost&, FakeDevice& d) { d.throw_on_config = true; },
       std::nullopt, "The audio input stopped unexpectedly."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto host = std::make_shared<FakeHost>();
    auto device = std::make_shared<FakeDevice>();
    host->list = {device};
    host->default_device = device;
    // Runs after the working host and device are put together, so each case states only what it
    // breaks.
    c.setup(*host, *device);
    Sink sink;
    auto capture = Capture::start(Source::microphone(c.device_name), kKeep, sink.chunk(), sink.level(),
                                  fake_environment(host));
    ASSERT_FALSE(capture.has_value());
    EXPECT_EQ(capture.error(), c.error);
  }
}

TEST(Capture, NameMatchingSkipsUnreadableAndInputlessDevices) {
  auto host = std::make_shared<FakeHost>();
  auto unreadable = std::make_shared<FakeDevice>();
  // Without a value, name() reports that the name could not be read.
  unreadable->device_name.reset();
  auto output_only = std::make_shared<FakeDevice>();
  output_only->device_name = "Speaker";
  output_only->input = false;
  auto mic = std::make_shared<FakeDevice>();
  mic->device_name = "Speaker";  // same name, but this one records
  auto fallback = std::make_shared<FakeDevice>();
  fallback->device_name = "default";
  // The order makes the test strict: the device without input comes before the one that records
  // under the same name, so taking the first match by name alone would pick the wrong one.
  host->list = {unreadable, output_only, mic, fallback};
  host->default_device = fallback;

  Sink sink;
  auto capture = Capture::start(Source::microphone("Speaker"), kKeep, sink.chunk(), sink.level(),
                                fake_environment(host));
  ASSERT_TRUE(capture.has_value()) << capture.error();
  std::move(*capture).stop();
  EXPECT_EQ(mic->state->played, 1);
  EXPECT_EQ(output_only->state->played, 0);
  EXPECT_EQ(fallback->state->played, 0);

  // The list leaves out the unreadable and the inputless device, so "Speaker" appears once.
  EXPECT_EQ(input_devices(*host),
            (std::vector<models::AudioDevice>{{"Speaker", "Speaker", false}, {"default", "default", true}}));
  // With no default device the same entries remain, but none of them is marked.
  host->default_device.reset();
  EXPECT_EQ(input_devices(*host),
            (std::vector<models::AudioDevice>{{"Speaker", "Speaker", false}, {"default", "default", false}}));
}

// Feeds one known period per case straight into the data callback and compares the whole
// recording. At 24000 Hz no rate conversion is needed, so there the output starts with the first
// sample and not with a zero.
TEST(Capture, DataCallbackConvertsAndMixesDown) {
  struct Case {
    const char* name;
    StreamConfig config;
    std::function<void(DataCallback&)> deliver;
    std::vector<std::int16_t> expected;  // 24000 Hz samples kept
  };
  const std::vector<Case> cases = {
      {"16-bit stereo at 24000 Hz",
       {2, 24000, SampleFormat::I16},
       [](DataCallback& data) {
         // Three stereo frames. The last mixes 100 and 301 to 401 / 2 = 200, truncated, which
         // tells it from rounding up to 201.
         const std::vector<std::int16_t> period = {16384, 16384, -32768, -32768, 100, 301};
         data(std::span<const std::int16_t>(period));
       },
       {16384, -32768, 200}},
      {"float mono at 24000 Hz",
       {1, 24000, SampleFormat::F32},
       [](DataCallback& data) {
         // Scaling is by 32768, so 0.5 becomes 16384 and -1.0 becomes -32768. The out-of-range 1.5
         // is clamped to 32767 and does not wrap around.
         const std::vector<float> period = {0.5f, -1.0f, 1.5f};
         data(std::span<const float>(period));
       },
       {16384, -32768, 32767}},
      {"float stereo at 48000 Hz halves and mixes",
       {2, 48000, SampleFormat::F32},
       [](DataCallback& data) {
         // The frames mix to 0.25, 0.5, 1.0 and -0.5. Four frames at twice the target rate leave
         // two outputs: the leading zero, and frame 1 as 16384.
         const std::vector<float> period = {0.5f, 0.0f, 0.25f, 0.75f, 1.0f, 1.0f, -0.5f, -0.5f};
         data(std::span<const float>(period));
       },
       {0, 16384}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto host = std::make_shared<FakeHost>();
    auto device = std::make_shared<FakeDevice>();
    device->config = c.config;
    // Captures a copy of the deliver function, so the device does not depend on the case object.
    device->on_play = [deliver = c.deliver](DataCallback& data, StreamErrorCallback&) { deliver(data); };
    host->default_device = device;
    Sink sink;
    auto capture =
        Capture::start(Source::microphone(), kKeep, sink.chunk(), sink.level(), fake_environment(host));
    ASSERT_TRUE(capture.has_value()) << capture.error();
    EXPECT_THAT(le16_samples(std::move(*capture).stop()), ElementsAreArray(c.expected));
  }
}

// The recording is handed over once every queued chunk was handled and the
// device released, without waiting for the capture's threads to exit; they
// are joined when the capture is dropped.
TEST(Capture, StopRightAfterStartHandlesEveryQueuedChunk) {
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "kept" : "not kept");
    auto host = std::make_shared<FakeHost>();
    auto device = std::make_shared<FakeDevice>();
    // 300 periods of 10 ms of stereo, each of its own level.
    device->on_play = [](DataCallback& data, StreamErrorCallback&) {
      // 960 values are 480 stereo frames, 10 ms at 48000 Hz. The highest level, 100 * 299 = 29900,
      // still fits 16 bits.
      std::vector<std::int16_t> period(960);
      for (int k = 0; k < 300; ++k) {
        std::ranges::fill(period, static_cast<std::int16_t>(100 * k));
        data(std::span<const std::int16_t>(period));
      }
    };
    host->default_device = device;
    // Threads started through its spawn are kept from exiting until it is opened, so a stop() that
    // joined them would hang here.
    const tavrin_testing::HeldExits held;
    auto env = fake_environment(host);
    env.spawn = held.spawn();
    Sink sink;
    CaptureOptions options = kKeep;
    options.keep_recording = keep;
    auto capture = Capture::start(Source::microphone(), options, sink.chunk(), sink.level(), env);
    ASSERT_TRUE(capture.has_value());
    // Run on another thread so that a stop that hangs shows up as a timeout and not as a stuck
    // test.
    auto stopping = std::async(std::launch::async, [&] { return std::move(*capture).stop(); });
    // Declared after the future and the capture, so it is destroyed first. That opens the exits
    // before the future's destructor waits for stop() and before the capture joins its threads; in
    // another order a failed assertion would hang the test.
    const tavrin_testing::HeldExits::OpenAtScopeEnd open_at_end{held};
    ASSERT_EQ(stopping.wait_for(10s), std::future_status::ready) << "the stop waited for its threads";
    auto kept = stopping.get();
    // One chunk per period, and 3 s of audio at ten levels a second makes 30 levels. Nothing is
    // waited for here: stop() may not return before all of it was handled.
    EXPECT_EQ(sink.chunks().size(), 300u);
    EXPECT_EQ(sink.levels().size(), 30u);
    EXPECT_TRUE(device->state->released);
    std::vector<std::uint8_t> handed_on;
    for (const auto& c : sink.chunks()) handed_on.insert(handed_on.end(), c.pcm.begin(), c.pcm.end());
    // Everything handed on, in order, up to the last period.
    EXPECT_EQ(kept, keep ? handed_on : std::vector<std::uint8_t>{});
    ASSERT_FALSE(handed_on.empty());
    // The value of the last period, which shows that the tail of the queue was not cut off.
    EXPECT_EQ(le16_samples(handed_on).back(), 29900);
  }
}

// The processing loop ended by an unhandled failure: the stop still
// returns, with nothing kept.
TEST(Capture, AFailedProcessingLoopHandsOverNothing) {
  // Installed before the capture starts, so the record is caught no matter when the thread writes
  // it.
  support::log::Capture logs;
  auto host = std::make_shared<FakeHost>();
  auto device = std::make_shared<FakeDevice>();
  device->on_play = [](DataCallback& data, StreamErrorCallback&) {
    std::vector<std::int16_t> period(960, 8192);
    data(std::span<const std::int16_t>(period));
  };
  host->default_device = device;
  Sink sink;
  // The chunk callback throws on the processing thread at the first chunk. stop() would wait
  // forever if it depended on that loop ending normally.
  auto capture = Capture::start(
      Source::microphone(), kKeep, [](ProcessedChunk) { throw std::runtime_error("callback failed"); },
      sink.level(), fake_environment(host));
  ASSERT_TRUE(capture.has_value());
  auto stopping = std::async(std::launch::async, [&] { return std::move(*capture).stop(); });
  ASSERT_EQ(stopping.wait_for(10s), std::future_status::ready) << "the stop waits for a hand-over";
  EXPECT_TRUE(stopping.get().empty());
  // Logged by the thread as the failure leaves it, which may be after the hand-over.
  EXPECT_TRUE(tavrin_testing::eventually([&] {
    return logs.contains(spdlog::level::err, "tavrin_core::thread",
                         "thread tavrin-audio ended by an exception: callback failed");
  }));
}

TEST(Capture, StreamErrorsAfterTheStartAreLogged) {
  support::log::Capture logs;
  auto host = std::make_shared<FakeHost>();
  auto device = std::make_shared<FakeDevice>();
  // The error is raised from within play(), which itself still succeeds. The capture has to log it
  // and go on.
  device->on_play = [](DataCallback&, StreamErrorCallback& error) { error(host_error::kDeviceNotAvailable); };
  host->default_device = device;
  Sink sink;
  auto capture =
      Capture::start(Source::microphone(), kKeep, sink.chunk(), sink.level(), fake_environment(host));
  ASSERT_TRUE(capture.has_value()) << "a stream error does not fail the capture";
  std::move(*capture).stop();
  EXPECT_TRUE(logs.contains(spdlog::level::err, "tavrin_core::audio",
                            std::string("microphone stream error: ") + host_error::kDeviceNotAvailable));
}

// Makes the start of one thread fail at a time. The name decides which: the thread that runs the
// input, or the one that processes the audio.
TEST(Capture, ThreadStartFailures) {
  for (std::string failing : {"tavrin-capture", "tavrin-audio"}) {
    SCOPED_TRACE(failing);
    auto host = std::make_shared<FakeHost>();
    auto device = std::make_shared<FakeDevice>();
    host->default_device = device;
    auto env = fake_environment(host);
    env.spawn = [failing](std::string name, std::function<void()> body) {
      // Throws the same exception type as the std::thread constructor does when the system has no
      // thread to give.
      if (name == failing)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      return std::thread(std::move(body));
    };
    Sink sink;
    auto capture = Capture::start(Source::microphone(), kKeep, sink.chunk(), sink.level(), env);
    ASSERT_FALSE(capture.has_value());
    EXPECT_EQ(capture.error(), std::make_error_code(std::errc::resource_unavailable_try_again).message());
    // The input was stopped and its device released before start returned.
    EXPECT_EQ(device->state->played.load(), failing == "tavrin-audio" ? 1 : 0);
    // When the processing thread fails, the stream has already been played once and must have been
    // destroyed again. When the input thread fails, no stream was ever built, so released stays
    // false.
    EXPECT_EQ(device->state->released.load(), failing == "tavrin-audio");
  }
}

// ---- The WAV file source ----------------------------------------------------

struct TimedSink {
  std::mutex mutex;
  std::vector<std::pair<std::chrono::steady_clock::time_point, ProcessedChunk>> chunks;
  std::atomic<int> count{0};
  ChunkCallback chunk() {
    return [this](ProcessedChunk c) {
      std::lock_guard lock(mutex);
      chunks.emplace_back(std::chrono::steady_clock::now(), std::move(c));
      // Raised only after the chunk is stored, so a count of n means that at least n chunks are
      // there. Being atomic, it can be polled without the mutex.
      ++count;
    };
  }
};

// Gives up silently after five seconds, so callers have to check for themselves that enough
// arrived.
void wait_for(const std::atomic<int>& count, int n) {
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (count < n && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
}

TEST(FileCapture, PacedChunksThenSilence) {
  TempDir dir;
  struct Case {
    std::uint32_t rate;
    std::size_t file_samples;
    std::size_t bytes_per_chunk;  // at 24000 Hz
  };
  // The sizes follow from the chunk length: 160 samples at 16000 Hz are 10 ms, hence 240 samples
  // or 480 bytes at 24000 Hz. At 50 Hz a single sample lasts 20 ms, which makes 480 samples or 960
  // bytes.
  const std::vector<Case> cases = {
      {16000, 800, 480},  // 160-sample chunks
      {24000, 960, 480},  // 240-sample chunks
      {50, 12, 960},      // below 200 Hz: one sample a chunk
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    auto path = dir / "in.wav";
    // Written as a 16-bit file at the case's rate by hand: header then samples.
    std::vector<std::int16_t> samples(c.file_samples, 12000);
    ASSERT_TRUE(write_wav(path, le16_bytes(samples)).has_value());
    auto bytes = tavrin_testing::read_file_bytes(path);
    // Bytes 24 to 27 of the header hold the sample rate, lowest byte first. Bytes 28 to 31 hold
    // the bytes per second, twice the rate for 16-bit mono, and must be changed along with it to
    // stay consistent.
    for (int k = 0; k < 4; ++k) bytes[24 + k] = static_cast<std::uint8_t>(c.rate >> (8 * k));
    for (int k = 0; k < 4; ++k) bytes[28 + k] = static_cast<std::uint8_t>((c.rate * 2) >> (8 * k));
    write_file_bytes(path, bytes);

    TimedSink sink;
    Sink levels;
    const auto started = std::chrono::steady_clock::now();
    auto capture = Capture::start(Source::file(path), kKeep, sink.chunk(), levels.level(), {});
    ASSERT_TRUE(capture.has_value()) << capture.error();
    // Mirrors how the source cuts the file, a hundredth of a second but at least one sample: 800 /
    // 160 = 5, 960 / 240 = 4 and 12 / 1 = 12 chunks.
    const int chunks_in_file = static_cast<int>(c.file_samples / std::max<std::uint32_t>(1, c.rate / 100));
    // Ten chunks beyond the file's own, so that the silence after its end is recorded too.
    wait_for(sink.count, chunks_in_file + 10);
    auto kept = le16_samples(std::move(*capture).stop());
    std::lock_guard lock(sink.mutex);
    ASSERT_GE(sink.chunks.size(), static_cast<std::size_t>(chunks_in_file + 10));
    // The first chunk is left out of the size check, and the rest may differ by 2 bytes, which is
    // one sample.
    for (std::size_t k = 1; k < sink.chunks.size(); ++k)
      EXPECT_NEAR(static_cast<double>(sink.chunks[k].second.pcm.size()), c.bytes_per_chunk, 2.0) << k;
    // Paced at 10 ms a chunk from the start: a late chunk may be followed
    // closely by the next, but none comes before its time.
    auto span = sink.chunks.back().first - started;
    // n chunks have n - 1 intervals between them. Counting 9 ms for each instead of 10 leaves room
    // for timer inaccuracy.
    EXPECT_GE(span, (sink.chunks.size() - 1) * 9ms);
    // The file's samples, then zeros for as long as the capture runs.
    const std::size_t file_at_24k = c.file_samples * 24000 / c.rate;
    ASSERT_GT(kept.size(), file_at_24k + 100);
    EXPECT_EQ(kept[file_at_24k / 2], 12000);
    // The last file sample is blended into the first zero over one input sample, which at 50 Hz is
    // 480 output samples. The index skips that stretch and two samples more.
    EXPECT_EQ(kept[file_at_24k + 24000 / c.rate + 2], 0);  // past the last interpolation
    EXPECT_EQ(kept.back(), 0);
  }
}

TEST(FileCapture, UnreadableFilesFailTheStart) {
  TempDir dir;
  std::vector<std::uint8_t> header;
  ASSERT_TRUE(write_wav(dir / "rate0.wav", le16_bytes({1, 2, 3})).has_value());
  auto bytes = tavrin_testing::read_file_bytes(dir / "rate0.wav");
  // Clears both the sample rate and the bytes per second, leaving a file that can be opened but
  // not accepted.
  for (int k = 24; k < 32; ++k) bytes[k] = 0;
  write_file_bytes(dir / "rate0.wav", bytes);
  // The first file is never created, so its text comes from opening it, while the second is turned
  // down on parsing its header. Only the start of each message is compared.
  for (auto [file, prefix] : std::vector<std::pair<std::string, std::string>>{
           {"missing.wav", "No such file or directory"}, {"rate0.wav", "Ill-formed WAVE file: "}}) {
    Sink sink;
    auto capture = Capture::start(Source::file(dir / file), kKeep, sink.chunk(), sink.level(), {});
    ASSERT_FALSE(capture.has_value()) << file;
    EXPECT_THAT(capture.error(), ::testing::StartsWith(prefix));
  }
}

TEST(FileCapture, SpeechPauseResetAndAPromptStop) {
  if (!tavrin_testing::have_tool("espeak-ng") || !tavrin_testing::have_tool("sox"))
    GTEST_SKIP() << "espeak-ng and sox are needed for speech fixtures";
  TempDir dir;
  ASSERT_TRUE(tavrin_testing::make_speech_wav("<speak>Hello there, this is a dictation test.</speak>",
                                              dir / "speech.wav", 48000, 2));
  // Counts the speech detectors made. It is atomic because the capture calls the factory outside
  // the test's own thread.
  std::atomic<int> detectors{0};
  CaptureEnvironment env;
  env.make_detector = [&] {
    ++detectors;
    return make_webrtc_detector();
  };
  TimedSink sink;
  Sink levels;
  auto capture = Capture::start(Source::file(dir / "speech.wav"), kKeep, sink.chunk(), levels.level(), env);
  ASSERT_TRUE(capture.has_value()) << capture.error();

  // Takes the sink's mutex for the whole search, as chunks may be added meanwhile.
  auto speech_started = [&] {
    std::lock_guard lock(sink.mutex);
    for (const auto& [t, c] : sink.chunks)
      if (c.speech_started) return true;
    return false;
  };
  auto deadline = std::chrono::steady_clock::now() + 3s;
  while (!speech_started() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(speech_started());
  // One detector from the start and none since, which gives the base for the count after the
  // reset.
  EXPECT_EQ(detectors, 1);

  // Pause: nothing reaches the callbacks. The loop takes a reset before it
  // looks at the pause: once a reset asked after the pause is taken, every
  // later block is paused.
  capture->pause_flag().store(true);
  capture->reset_flag().store(true);
  ASSERT_TRUE(tavrin_testing::eventually([&] { return !capture->reset_flag().load(); }));
  // Read only once the reset has been taken, so a block that was still under way when the pause
  // was set is already included.
  const int before = sink.count;
  const auto levels_before = levels.levels().size();
  // Long enough for about 20 chunks at 10 ms each, had the pause not held.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(sink.count, before);
  EXPECT_EQ(levels.levels().size(), levels_before);

  // Resume after the reset: a fresh detector, taken exactly once.
  capture->pause_flag().store(false);
  // Another 20 chunks give the loop ample chances to take the reset a second time, so a count of
  // two detectors afterwards shows that it did not.
  wait_for(sink.count, before + 20);
  EXPECT_FALSE(capture->reset_flag().load());
  EXPECT_EQ(detectors, 2);

  auto started = std::chrono::steady_clock::now();
  auto kept = std::move(*capture).stop();
  // The speech is still being paced out or followed by silence, so stop() has to break off the
  // source and not let it run to an end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 80ms);
  std::size_t reported = 0;
  {
    std::lock_guard lock(sink.mutex);
    for (const auto& [t, c] : sink.chunks) reported += c.pcm.size();
  }
  EXPECT_EQ(kept.size(), reported) << "paused audio is not kept";
}

}  // namespace
}  // namespace tavrin_core::audio
