#pragma once
// Recording a dictation's sound from a microphone (or a WAV file standing in
// for one). Each capture owns two threads: "tavrin-capture" holds the input
// and "tavrin-audio" runs the processing loop, whose results reach the owner
// through on_chunk and on_level.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "core/audio/host.h"
#include "core/audio/processing.h"
#include "core/models.h"

namespace tavrin_core::audio {

struct Source {
  // The device of that name when it exists, else the default input device.
  struct Microphone {
    std::optional<std::string> device_name;
  };
  // A WAV file fed in as if it were a microphone.
  struct File {
    std::filesystem::path path;
  };
  std::variant<Microphone, File> input;

  static Source microphone(std::optional<std::string> device_name = std::nullopt) {
    return {Microphone{std::move(device_name)}};
  }
  static Source file(std::filesystem::path path) { return {File{std::move(path)}}; }
};

// What a capture can be pointed at besides the real platform (the host, the
// detector and how threads start).
struct CaptureEnvironment {
  std::shared_ptr<AudioHost> host = default_host();
  DetectorFactory make_detector = make_webrtc_detector;
  std::function<std::thread(std::string name, std::function<void()> body)> spawn;  // empty: spawn_named
};

// Called once, on the input's own thread, when the microphone fails while it
// records; it must hand the news on rather than stop the capture itself.
using FailureCallback = std::function<void(const std::string& error)>;

class Capture {
 public:
  // Blocks until the input has started (or failed). Errors are texts the
  // owner may show.
  static std::expected<Capture, std::string> start(Source source, CaptureOptions options,
                                                   ChunkCallback on_chunk, LevelCallback on_level,
                                                   CaptureEnvironment environment = {},
                                                   FailureCallback on_failure = {});

  Capture(Capture&&) noexcept = default;
  Capture& operator=(Capture&&) = delete;
  Capture(const Capture&) = delete;
  ~Capture();

  // Ends the capture once every queued chunk has been handled and the
  // input has released its device; returns the kept recording (empty unless
  // keep_recording). The threads, ending by then, are joined when the
  // capture is dropped.
  std::vector<std::uint8_t> stop() &&;
  // Tells the input to end and returns at once; stop() then takes the
  // recording. The last chunk reaches the chunk callback meanwhile.
  void end_input();

  // The input's error once the microphone failed in the middle of the
  // recording (unplugged, sound server gone): the capture has then ended by
  // itself, and stop() returns what was recorded until then. Nothing while
  // the input runs.
  std::optional<std::string> failure() const;

  struct InputFailure;  // shared with the input's thread
  struct StopFlag;
  struct Handover;  // shared with the processing thread

  // Written by the owner while the capture runs.
  std::atomic<bool>& pause_flag() { return *pause_flag_; }
  std::atomic<bool>& reset_flag() { return *reset_flag_; }

 private:
  Capture() = default;
  std::vector<std::uint8_t> finish();

  std::shared_ptr<StopFlag> stop_flag_;
  std::shared_ptr<std::atomic<bool>> pause_flag_;
  std::shared_ptr<std::atomic<bool>> reset_flag_;
  std::thread capture_thread_;
  std::thread processing_thread_;
  std::shared_ptr<Handover> handover_;
  std::shared_ptr<InputFailure> failure_;
};

// The microphones the user can choose from, in the host's order.
std::vector<models::AudioDevice> input_devices();
std::vector<models::AudioDevice> input_devices(const AudioHost& host);

}  // namespace tavrin_core::audio
