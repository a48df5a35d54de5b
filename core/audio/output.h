#pragma once
// Sound output on the system's default ALSA device. A stream owns the device
// and a thread of its own that pulls samples from the added sources, converts
// each to the device's channel count and rate, mixes them and writes them.
// The thread never runs more than one device buffer ahead of the clock, so a
// device that takes samples without pacing (a file) still plays in real time.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrin_core::audio {

struct OutputFormat {
  unsigned channels = 2;
  unsigned rate = 48000;

  bool operator==(const OutputFormat&) const = default;
};

// Interleaved 32-bit float samples, pulled one at a time on the output thread.
class SampleSource {
 public:
  virtual ~SampleSource() = default;
  virtual unsigned channels() const = 0;
  virtual unsigned sample_rate() const = 0;
  // The next sample, or nothing once the source has ended.
  virtual std::optional<float> next() = 0;
};

class OutputStream {
 public:
  // Opens `device`, asking for `wanted`; the device may settle on another
  // channel count or rate, to which every source is converted.
  static std::expected<std::unique_ptr<OutputStream>, std::string> open(const std::string& device,
                                                                        OutputFormat wanted);
  // The default device, or else the first other playback device that opens.
  // The error is the default device's.
  static std::expected<std::unique_ptr<OutputStream>, std::string> open_default(OutputFormat wanted);

  virtual ~OutputStream() = default;
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  // The device's own format.
  virtual OutputFormat format() const = 0;
  virtual const std::string& device() const = 0;
  virtual void add(std::unique_ptr<SampleSource> source) = 0;
  // Blocks until every source added so far has ended and the device has
  // played what they gave.
  virtual void wait_until_played() = 0;

 protected:
  OutputStream() = default;
};

using OutputOpener = std::function<std::expected<std::unique_ptr<OutputStream>, std::string>(OutputFormat)>;

// Adapts a source to another channel count and rate: one channel goes to
// every output channel, more channels are mixed to one, and otherwise the
// first channels are kept and extra ones are silent; the rate is converted
// by linear interpolation.
class FormatConverter final : public SampleSource {
 public:
  FormatConverter(std::unique_ptr<SampleSource> source, OutputFormat to);
  unsigned channels() const override { return to_.channels; }
  unsigned sample_rate() const override { return to_.rate; }
  std::optional<float> next() override;

 private:
  bool read_frame(std::vector<float>& frame);
  bool produce_frame();

  std::unique_ptr<SampleSource> source_;
  OutputFormat to_;
  double step_;
  double fraction_ = 0.0;
  std::vector<float> in_frame_;
  std::vector<float> current_;
  std::vector<float> following_;
  bool has_current_ = false;
  bool has_following_ = false;
  bool started_ = false;
  std::vector<float> out_frame_;
  size_t out_index_ = 0;
};

}  // namespace tavrin_core::audio
