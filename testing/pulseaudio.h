#pragma once
// A private headless pulseaudio daemon with null sinks, for tests that drive
// the real sound server through the real `pactl`. While it lives, HOME,
// XDG_RUNTIME_DIR and PULSE_SERVER point this process (and its children) at
// it; it is stopped by its pid.

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/support/process.h"
#include "testing/temp_dir.h"

namespace tavrin_testing {

struct NullSink {
  std::string name;
  unsigned channels;
  std::string channel_map;
  std::string description;
};

class PulseAudioServer {
 public:
  // Stereo (the default), mono and six-channel sinks.
  static std::vector<NullSink> standard_sinks();

  // Why no daemon can run here, or nothing when one can.
  static std::optional<std::string> unavailable();

  static std::expected<std::unique_ptr<PulseAudioServer>, std::string> start(
      std::vector<NullSink> sinks = standard_sinks(), std::string default_sink = "stereo_sink");
  ~PulseAudioServer();
  PulseAudioServer(const PulseAudioServer&) = delete;
  PulseAudioServer& operator=(const PulseAudioServer&) = delete;

  // Runs the real pactl against the daemon (LC_ALL=C, bounded).
  std::expected<std::string, std::string> pactl(const std::vector<std::string>& args) const;
  // A sink's raw channel values, read from pactl's JSON listing.
  std::vector<uint32_t> channel_volumes(const std::string& sink) const;
  // Sets a sink's channels and reads them back until they hold.
  bool set_channel_volumes(const std::string& sink, const std::vector<uint32_t>& values) const;
  bool set_default_sink(const std::string& sink) const;
  // Every sink back at 100 % and the first default sink again.
  void reset() const;

  const std::vector<NullSink>& sinks() const { return sinks_; }

 private:
  PulseAudioServer() = default;
  TempDir dir_;
  std::vector<NullSink> sinks_;
  std::string default_sink_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  std::optional<tavrin_core::support::ChildProcess> daemon_;
};

// A suite of tests sharing one daemon; each test starts with every sink at
// 100 % and the first default sink, and is skipped when no daemon can run.
class PulseAudioTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

  static inline std::unique_ptr<PulseAudioServer> server_;
  static inline std::string skip_reason_;
};

}  // namespace tavrin_testing
