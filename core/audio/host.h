#pragma once
// The audio input platform a capture needs: a host with devices, each with a
// default input configuration and input streams that deliver interleaved
// periods to a data callback on the platform's own thread.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavrin_core::audio {

enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U32, U64, F32, F64 };

// "i16", "f32", "u8", ...
std::string_view short_name(SampleFormat format);

struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  SampleFormat format = SampleFormat::I16;

  bool operator==(const StreamConfig&) const = default;
};

// One period of interleaved samples, in the stream's sample format.
using InputData = std::variant<std::span<const std::int16_t>, std::span<const float>>;
using DataCallback = std::function<void(InputData)>;
using StreamErrorCallback = std::function<void(const std::string&)>;

// Texts of platform failures.
namespace host_error {
inline constexpr const char* kDeviceNotAvailable =
    "The requested device is no longer available. For example, it has been unplugged.";
inline constexpr const char* kStreamTypeNotSupported =
    "The requested stream type is not supported by the device.";
inline constexpr const char* kStreamConfigNotSupported =
    "The requested stream configuration is not supported by the device.";
inline constexpr const char* kInvalidArgument =
    "The requested device does not support this capability (invalid argument)";
inline constexpr const char* kStreamIdOverflow = "Adding a new stream ID would cause an overflow";
inline constexpr const char* kStreamDeviceGone =
    "the device associated with the stream is no longer available";
std::string backend_specific(std::string_view description);
}  // namespace host_error

// A running input stream; releasing it stops the device and drops the
// callbacks.
class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual std::expected<void, std::string> play() = 0;
  // Asks a playing stream to read what the device holds and stop, ahead of
  // its destruction; from any thread, any number of times. Default: the
  // stream stops when destroyed.
  virtual void end() {}
};

class HostDevice {
 public:
  virtual ~HostDevice() = default;
  // Nothing when the name cannot be read.
  virtual std::optional<std::string> name() const = 0;
  // At least one supported capture configuration.
  virtual bool offers_input() const = 0;
  virtual std::expected<StreamConfig, std::string> default_input_config() const = 0;
  virtual std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(
      const StreamConfig& config, DataCallback on_data, StreamErrorCallback on_error) const = 0;
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  // In the host's order.
  virtual std::vector<std::unique_ptr<HostDevice>> devices() const = 0;
  // Nothing when the host has no default input device.
  virtual std::unique_ptr<HostDevice> default_input_device() const = 0;
};

// The ALSA host.
std::shared_ptr<AudioHost> default_host();

}  // namespace tavrin_core::audio

namespace tavrin_core::audio {

// The format a default configuration takes among those a device supports:
// 16-bit integer, then 32-bit float, then any other known format (which a
// capture then refuses by name). Nothing when none is known.
std::optional<SampleFormat> preferred_format(std::span<const SampleFormat> supported);

}  // namespace tavrin_core::audio
