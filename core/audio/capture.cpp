#include "core/audio/capture.h"

#include <chrono>
#include <condition_variable>
#include <optional>
#include <system_error>
#include <utility>

#include "core/audio/wav.h"
#include "core/support/log.h"
#include "core/support/thread.h"

namespace tavrin_core::audio {

// The owner's stop, woken at once rather than polled.
struct Capture::StopFlag {
  std::mutex mutex;
  std::condition_variable changed;
  bool stopped = false;
  bool failed = false;
  // The playing input, told to end by the stop itself rather than by its
  // thread once woken.
  InputStream* stream = nullptr;

  void stop() {
    {
      std::lock_guard lock(mutex);
      stopped = true;
      if (stream) stream->end();
    }
    changed.notify_all();
  }
  void attach(InputStream* playing) {
    std::lock_guard lock(mutex);
    stream = playing;
  }
  void fail() {
    {
      std::lock_guard lock(mutex);
      failed = true;
    }
    changed.notify_all();
  }
  bool is_stopped() {
    std::lock_guard lock(mutex);
    return stopped;
  }
  // Until the owner stops the capture or the input fails.
  void wait() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return stopped || failed; });
  }
  // False when the owner stopped the capture before `period` passed.
  bool sleep(std::chrono::steady_clock::duration period) {
    std::unique_lock lock(mutex);
    return !changed.wait_for(lock, period, [this] { return stopped; });
  }
};

// The kept recording, handed over by the processing thread as its loop
// ends: the owner takes it without waiting for the threads to exit.
struct Capture::Handover {
  std::mutex mutex;
  std::condition_variable handed;
  std::optional<std::vector<std::uint8_t>> recording;

  // The first hand-over counts.
  void hand(std::vector<std::uint8_t> bytes) {
    {
      std::lock_guard lock(mutex);
      if (recording) return;
      recording = std::move(bytes);
    }
    handed.notify_all();
  }
  std::vector<std::uint8_t> take() {
    std::unique_lock lock(mutex);
    handed.wait(lock, [this] { return recording.has_value(); });
    return std::exchange(*recording, {});
  }
};

// The first error of a running input, set from the input's thread.
struct Capture::InputFailure {
  std::mutex mutex;
  std::optional<std::string> text;
  FailureCallback on_failure;
  std::shared_ptr<StopFlag> stop;

  void report(const std::string& error) {
    {
      std::lock_guard lock(mutex);
      if (text) return;
      text = error;
    }
    stop->fail();
    if (on_failure) on_failure(error);
  }
};

namespace {

using FailureHolder = std::shared_ptr<Capture::InputFailure>;

using namespace std::chrono_literals;
using Flag = std::shared_ptr<Capture::StopFlag>;
using StartReport = std::expected<std::uint32_t, std::string>;
using ChunkSender = support::Sender<Chunk>;
using ReportSender = support::Sender<StartReport>;

constexpr auto kFilePeriod = 10ms;
constexpr const char* kNoMicrophone = "No microphone is available.";
constexpr const char* kInputStopped = "The audio input stopped unexpectedly.";

std::string zero_rate_text() {
  return host_error::backend_specific("the device reports a sample rate of 0 Hz");
}

// Converts one period and mixes it down in one pass into a spare chunk, and
// hands it on; never blocks. One channel is copied as it is.
DataCallback data_callback(ChunkSender chunks, std::uint16_t channels, std::shared_ptr<SpareChunks> spares) {
  return [chunks = std::move(chunks), channels, spares = std::move(spares)](InputData data) {
    Chunk samples = spares->take();
    if (auto* ints = std::get_if<std::span<const std::int16_t>>(&data)) {
      downmix_into(
          *ints, channels, [](std::int16_t s) { return static_cast<float>(s) * (1.0f / 32768.0f); }, samples);
    } else {
      downmix_into(
          std::get<std::span<const float>>(data), channels, [](float x) { return x; }, samples);
    }
    chunks.send(std::move(samples));
  };
}

void log_stream_error(const std::string& text) {
  support::log::logger("tavrin_core::audio").error("microphone stream error: {}", text);
}

std::unique_ptr<HostDevice> find_device(const AudioHost& host, const std::optional<std::string>& name) {
  if (name) {
    // The name is compared first: probing a device for input opens it.
    for (auto& device : host.devices()) {
      auto device_name = device->name();
      if (device_name && *device_name == *name && device->offers_input()) return std::move(device);
    }
  }
  return host.default_input_device();
}

// Reads the default configuration and builds the stream; the error text is
// what start reports.
std::expected<std::pair<std::unique_ptr<InputStream>, std::uint32_t>, std::string> open_microphone(
    const AudioHost& host, const std::optional<std::string>& name, std::optional<ChunkSender>& chunks,
    const std::shared_ptr<SpareChunks>& spares, const FailureHolder& failure) {
  auto device = find_device(host, name);
  if (!device) return std::unexpected(kNoMicrophone);
  auto config = device->default_input_config();
  if (!config) return std::unexpected(config.error());
  if (config->format != SampleFormat::I16 && config->format != SampleFormat::F32)
    return std::unexpected(
        fmt::format("Unsupported microphone sample format {}.", short_name(config->format)));
  if (config->sample_rate == 0) return std::unexpected(zero_rate_text());
  auto stream =
      device->build_input_stream(*config, data_callback(std::move(*chunks), config->channels, spares),
                                 [failure](const std::string& text) {
                                   log_stream_error(text);
                                   failure->report(text);
                                 });
  chunks.reset();
  if (!stream) return std::unexpected(stream.error());
  if (auto played = (*stream)->play(); !played) return std::unexpected(played.error());
  return std::pair{std::move(*stream), config->sample_rate};
}

void run_microphone(const AudioHost& host, const std::optional<std::string>& name, Flag stop,
                    ChunkSender chunks, const std::shared_ptr<SpareChunks>& spares, ReportSender report,
                    FailureHolder failure) {
  std::optional<ChunkSender> sender(std::move(chunks));
  auto opened = open_microphone(host, name, sender, spares, failure);
  if (!opened) {
    sender.reset();  // the processing side never sees a half-open channel
    report.send(std::unexpected(opened.error()));
    return;
  }
  stop->attach(opened->first.get());
  report.send(opened->second);
  stop->wait();
  stop->attach(nullptr);
  // Stops the device and drops the last chunk sender: the processing loop
  // then finishes with what was recorded.
  opened->first.reset();
}

void run_file(const std::filesystem::path& path, Flag stop, ChunkSender chunks, ReportSender report) {
  auto audio = read_wav(path);
  if (!audio) {
    report.send(std::unexpected(audio.error()));
    return;
  }
  report.send(audio->sample_rate);
  const std::size_t length = std::max<std::size_t>(1, audio->sample_rate / 100);
  std::size_t at = 0;
  while (!stop->is_stopped()) {
    Chunk chunk;
    if (at < audio->samples.size()) {
      const std::size_t n = std::min(length, audio->samples.size() - at);
      chunk.assign(audio->samples.begin() + static_cast<std::ptrdiff_t>(at),
                   audio->samples.begin() + static_cast<std::ptrdiff_t>(at + n));
      at += n;
    } else {
      chunk.assign(length, 0.0f);  // silence, so the detector sees the end of speech
    }
    if (!chunks.send(std::move(chunk))) return;
    if (!stop->sleep(kFilePeriod)) return;
  }
}

std::string thread_error_text(const std::system_error& e) { return e.code().message(); }

}  // namespace

std::expected<Capture, std::string> Capture::start(Source source, CaptureOptions options,
                                                   ChunkCallback on_chunk, LevelCallback on_level,
                                                   CaptureEnvironment environment,
                                                   FailureCallback on_failure) {
  auto spawn = environment.spawn ? environment.spawn : [](std::string name, std::function<void()> body) {
    return support::spawn_named(std::move(name), std::move(body));
  };
  Capture capture;
  capture.stop_flag_ = std::make_shared<StopFlag>();
  capture.pause_flag_ = std::make_shared<std::atomic<bool>>(false);
  capture.reset_flag_ = std::make_shared<std::atomic<bool>>(false);
  capture.handover_ = std::make_shared<Handover>();
  capture.failure_ = std::make_shared<InputFailure>();
  capture.failure_->on_failure = std::move(on_failure);
  capture.failure_->stop = capture.stop_flag_;

  auto [chunk_tx, chunk_rx] = support::channel<Chunk>();
  auto [report_tx, report_rx] = support::channel<StartReport>();
  auto spares = std::make_shared<SpareChunks>();
  {
    auto body = [source = std::move(source), host = environment.host, stop = capture.stop_flag_,
                 chunks = std::move(chunk_tx), spares, report = std::move(report_tx),
                 failure = capture.failure_]() mutable {
      if (auto* file = std::get_if<Source::File>(&source.input)) {
        run_file(file->path, std::move(stop), std::move(chunks), std::move(report));
      } else {
        run_microphone(*host, std::get<Source::Microphone>(source.input).device_name, std::move(stop),
                       std::move(chunks), spares, std::move(report), std::move(failure));
      }
    };
    try {
      capture.capture_thread_ = spawn("tavrin-capture", std::move(body));
    } catch (const std::system_error& e) {
      return std::unexpected(thread_error_text(e));
    }
  }

  auto report = report_rx.recv();
  if (!report || !*report) {
    // The capture thread has ended or is ending: joining it takes no time and
    // leaves nothing running behind the caller's back.
    capture.capture_thread_.join();
    return std::unexpected(report ? report->error() : std::string(kInputStopped));
  }
  // Both inputs refuse a rate of 0 before they report.
  const std::uint32_t rate = **report;

  // std::function needs a copyable body; the receiver is moved in once.
  auto receiver = std::make_shared<support::Receiver<Chunk>>(std::move(chunk_rx));
  auto processing = [receiver, options, rate, reset = capture.reset_flag_, pause = capture.pause_flag_,
                     on_chunk = std::move(on_chunk), on_level = std::move(on_level),
                     make_detector = environment.make_detector, handover = capture.handover_,
                     spares = std::move(spares)]() mutable {
    // A loop ended by an unhandled failure hands over nothing, once the
    // loop is gone.
    struct HandOverNothing {
      Handover& handover;
      ~HandOverNothing() { handover.hand({}); }
    } at_exit{*handover};
    ProcessingLoop loop(options, rate, std::move(reset), std::move(pause), std::move(on_chunk),
                        std::move(on_level), std::move(make_detector));
    auto recording = run_processing(std::move(*receiver), std::move(loop), std::move(spares));
    // The loop and its chunk callback are gone by the hand-over.
    handover->hand(std::move(recording));
  };
  try {
    capture.processing_thread_ = spawn("tavrin-audio", std::move(processing));
  } catch (const std::system_error& e) {
    capture.finish();  // stop and join the input, so the device is released
    return std::unexpected(thread_error_text(e));
  }
  return capture;
}

std::vector<std::uint8_t> Capture::finish() {
  if (stop_flag_) stop_flag_->stop();
  if (capture_thread_.joinable()) capture_thread_.join();
  if (processing_thread_.joinable()) processing_thread_.join();
  std::vector<std::uint8_t> bytes;
  if (handover_ && handover_->recording) bytes = std::move(*handover_->recording);
  stop_flag_.reset();
  pause_flag_.reset();
  reset_flag_.reset();
  handover_.reset();
  return bytes;
}

std::vector<std::uint8_t> Capture::stop() && {
  if (!processing_thread_.joinable() || !handover_) return finish();
  stop_flag_->stop();
  // The input has released its device before the processing loop can end.
  return handover_->take();
}

void Capture::end_input() {
  if (stop_flag_) stop_flag_->stop();
}

std::optional<std::string> Capture::failure() const {
  if (!failure_) return std::nullopt;
  std::lock_guard lock(failure_->mutex);
  return failure_->text;
}

Capture::~Capture() {
  // An owner that drops a capture without stopping it still releases the
  // device and both threads.
  finish();
}

std::vector<models::AudioDevice> input_devices(const AudioHost& host) {
  std::optional<std::string> default_name;
  if (auto device = host.default_input_device()) default_name = device->name();
  std::vector<models::AudioDevice> out;
  for (const auto& device : host.devices()) {
    if (!device->offers_input()) continue;
    auto name = device->name();
    if (!name) continue;
    out.push_back({*name, *name, default_name && *name == *default_name});
  }
  return out;
}

std::vector<models::AudioDevice> input_devices() { return input_devices(*default_host()); }

}  // namespace tavrin_core::audio
