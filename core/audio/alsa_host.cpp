#include "core/audio/alsa_host.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include "core/support/close_queue.h"
#include "core/support/log.h"
#include "core/support/thread.h"

namespace tavrin_core::audio {

namespace {

struct PcmClose {
  void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using Pcm = std::unique_ptr<snd_pcm_t, PcmClose>;

struct HwParamsFree {
  void operator()(snd_pcm_hw_params_t* p) const { snd_pcm_hw_params_free(p); }
};
using HwParams = std::unique_ptr<snd_pcm_hw_params_t, HwParamsFree>;

struct CtlClose {
  void operator()(snd_ctl_t* ctl) const { snd_ctl_close(ctl); }
};

HwParams make_hw_params() {
  snd_pcm_hw_params_t* raw = nullptr;
  if (snd_pcm_hw_params_malloc(&raw) < 0) throw std::bad_alloc();
  return HwParams(raw);
}

struct FormatPair {
  snd_pcm_format_t alsa;
  SampleFormat format;
};
constexpr std::array kFormats = {
    FormatPair{SND_PCM_FORMAT_S16, SampleFormat::I16},
    FormatPair{SND_PCM_FORMAT_FLOAT, SampleFormat::F32},
    FormatPair{SND_PCM_FORMAT_S32, SampleFormat::I32},
    FormatPair{SND_PCM_FORMAT_S24, SampleFormat::I24},
    FormatPair{SND_PCM_FORMAT_U16, SampleFormat::U16},
    FormatPair{SND_PCM_FORMAT_U32, SampleFormat::U32},
    FormatPair{SND_PCM_FORMAT_S8, SampleFormat::I8},
    FormatPair{SND_PCM_FORMAT_U8, SampleFormat::U8},
    FormatPair{SND_PCM_FORMAT_FLOAT64, SampleFormat::F64},
};

snd_pcm_format_t alsa_format(SampleFormat format) {
  for (const auto& pair : kFormats)
    if (pair.format == format) return pair.alsa;
  return SND_PCM_FORMAT_UNKNOWN;
}

// Input handles are closed here once their stream has stopped: the close of
// a sound server's plugin disconnects from the server, which takes
// milliseconds that the end of a recording need not wait for. The end of a
// recording is when its text is on its way to the application, so the close
// waits a moment rather than compete with that for the machine; opening a
// device again does not wait for it.
constexpr auto kInputCloseDelay = std::chrono::milliseconds(100);

support::CloseQueue& input_closes() {
  static support::CloseQueue queue("tavrin-alsa-close", kInputCloseDelay);
  return queue;
}

std::expected<Pcm, int> open_pcm(const std::string& name, snd_pcm_stream_t stream) {
  // A device is opened only once its earlier handles are closed, so one
  // that allows a single user at a time is never busy with our own.
  input_closes().wait_idle();
  snd_pcm_t* raw = nullptr;
  int rc = snd_pcm_open(&raw, name.c_str(), stream, SND_PCM_NONBLOCK);
  if (rc < 0) return std::unexpected(rc);
  return Pcm(raw);
}

// The default configuration of an open capture PCM: the preferred format,
// stereo or else mono when offered, 48000 Hz or else the nearest rate.
std::expected<StreamConfig, std::string> probe_config(snd_pcm_t* pcm) {
  auto hw = make_hw_params();
  if (int rc = snd_pcm_hw_params_any(pcm, hw.get()); rc < 0) {
    return std::unexpected(rc == -EINVAL ? std::string(host_error::kStreamTypeNotSupported)
                                         : alsa_error_text(AlsaStep::DefaultConfig, rc));
  }
  if (snd_pcm_hw_params_test_access(pcm, hw.get(), SND_PCM_ACCESS_RW_INTERLEAVED) < 0)
    return std::unexpected(host_error::kStreamTypeNotSupported);
  snd_pcm_hw_params_set_access(pcm, hw.get(), SND_PCM_ACCESS_RW_INTERLEAVED);
  std::vector<SampleFormat> supported;
  for (const auto& pair : kFormats)
    if (snd_pcm_hw_params_test_format(pcm, hw.get(), pair.alsa) == 0) supported.push_back(pair.format);
  auto format = preferred_format(supported);
  if (!format) return std::unexpected(host_error::kStreamTypeNotSupported);
  snd_pcm_hw_params_set_format(pcm, hw.get(), alsa_format(*format));

  unsigned channels = 0;
  if (snd_pcm_hw_params_test_channels(pcm, hw.get(), 2) == 0) {
    channels = 2;
  } else if (snd_pcm_hw_params_test_channels(pcm, hw.get(), 1) == 0) {
    channels = 1;
  } else if (snd_pcm_hw_params_get_channels_min(hw.get(), &channels) < 0) {
    return std::unexpected(host_error::kStreamTypeNotSupported);
  }
  snd_pcm_hw_params_set_channels(pcm, hw.get(), channels);

  unsigned rate = 48000;
  int dir = 0;
  if (snd_pcm_hw_params_test_rate(pcm, hw.get(), 48000, 0) != 0 &&
      snd_pcm_hw_params_set_rate_near(pcm, hw.get(), &rate, &dir) < 0)
    return std::unexpected(host_error::kStreamTypeNotSupported);
  if (channels == 0 || channels > 0xFFFF) return std::unexpected(host_error::kStreamTypeNotSupported);
  return StreamConfig{static_cast<std::uint16_t>(channels), rate, *format};
}

// Reads on a thread of its own and hands what it read to the data callback.
// The thread sleeps until the device holds a period or the owner releases
// the stream (an event descriptor beside the device's); each wake reads what
// the device holds at once and hands it on in one call. After a stop, what
// the device holds then is read and handed on before the thread ends.
class AlsaInputStream final : public InputStream {
 public:
  AlsaInputStream(Pcm pcm, StreamConfig config, snd_pcm_uframes_t period, snd_pcm_uframes_t buffer,
                  DataCallback on_data, StreamErrorCallback on_error)
      : pcm_(std::move(pcm)),
        config_(config),
        period_(period),
        buffer_(buffer),
        on_data_(std::move(on_data)),
        on_error_(std::move(on_error)),
        stop_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  ~AlsaInputStream() override {
    end();
    if (reader_.joinable()) reader_.join();
    if (stop_fd_ >= 0) ::close(stop_fd_);
    // A stream that never read hands its device over here.
    if (pcm_) release_device();
  }

  std::expected<void, std::string> play() override {
    if (int rc = snd_pcm_start(pcm_.get()); rc < 0)
      return std::unexpected(alsa_error_text(AlsaStep::StartStream, rc));
    try {
      reader_ = support::spawn_named("tavrin-alsa-in", [this] { read_loop(); });
    } catch (const std::system_error& e) {
      return std::unexpected(host_error::backend_specific(e.code().message()));
    }
    return {};
  }

  void end() override {
    stop_.store(true, std::memory_order_release);
    if (stop_fd_ >= 0) {
      const std::uint64_t one = 1;
      (void)!::write(stop_fd_, &one, sizeof one);
    }
  }

 private:
  int frames_ms(snd_pcm_sframes_t frames) const {
    return static_cast<int>(frames * 1000 / std::max<std::uint32_t>(1, config_.sample_rate));
  }

  // Until the device has a period (true), the time limit passed (false) or
  // the owner stops the stream (false).
  bool wait_for_device(std::vector<pollfd>& fds, int limit_ms) {
    if (stop_fd_ < 0) return snd_pcm_wait(pcm_.get(), limit_ms) > 0;
    const int count = snd_pcm_poll_descriptors(pcm_.get(), fds.data(), static_cast<unsigned>(fds.size() - 1));
    if (count < 0) return true;  // the read reports the device's state
    fds[static_cast<std::size_t>(count)] = pollfd{stop_fd_, POLLIN, 0};
    const int ready = ::poll(fds.data(), static_cast<nfds_t>(count + 1), limit_ms);
    if (ready <= 0 || stop_.load(std::memory_order_relaxed)) return false;
    unsigned short revents = 0;
    if (snd_pcm_poll_descriptors_revents(pcm_.get(), fds.data(), static_cast<unsigned>(count), &revents) < 0)
      return true;
    return revents != 0;
  }

  // One read of at most `frames` (what the device holds if less), handed
  // on; the frames read, 0 when none were there, or nothing when the device
  // failed (reported) and reading ends.
  template <class T>
  std::optional<snd_pcm_sframes_t> read_once(std::vector<T>& buffer, snd_pcm_uframes_t frames) {
    const snd_pcm_sframes_t got = snd_pcm_readi(pcm_.get(), buffer.data(), frames);
    if (got == -EAGAIN) return 0;
    if (got < 0) {
      const int rc = static_cast<int>(got);
      if ((rc == -EPIPE || rc == -ESTRPIPE || rc == -EINTR) && snd_pcm_recover(pcm_.get(), rc, 1) == 0 &&
          snd_pcm_start(pcm_.get()) >= 0)
        return 0;
      on_error_(alsa_error_text(AlsaStep::Running, rc));
      return std::nullopt;  // the device is gone; the capture goes on without input
    }
    if (got > 0)
      on_data_(std::span<const T>(buffer.data(), static_cast<std::size_t>(got) * config_.channels));
    return got;
  }

  // Reads what the device holds, a buffer at a time (until a stop, for a
  // device that never runs dry); the frames read, or nothing when the
  // device failed.
  template <class T>
  std::optional<snd_pcm_sframes_t> read_held(std::vector<T>& buffer) {
    const auto capacity = static_cast<snd_pcm_sframes_t>(buffer.size() / config_.channels);
    snd_pcm_sframes_t total = 0;
    for (;;) {
      auto got = read_once(buffer, static_cast<snd_pcm_uframes_t>(capacity));
      if (!got) return std::nullopt;
      total += *got;
      if (*got < capacity || stop_.load(std::memory_order_relaxed)) return total;
    }
  }

  // After the stop: what the device holds then, in at most a buffer's
  // worth of reads.
  template <class T>
  void read_tail(std::vector<T>& buffer) {
    const auto capacity = static_cast<snd_pcm_sframes_t>(buffer.size() / config_.channels);
    for (snd_pcm_sframes_t held = snd_pcm_avail_update(pcm_.get()); held > 0;) {
      auto got = read_once(buffer, static_cast<snd_pcm_uframes_t>(std::min(capacity, held)));
      if (!got || *got == 0) return;
      held -= *got;
    }
  }

  template <class T>
  void read_into(std::vector<T>& buffer) {
    // Room for all the device can hold, so one read takes what a late wake
    // let gather.
    buffer.resize(std::max(buffer_, period_) * config_.channels);
    const int descriptors = std::max(0, snd_pcm_poll_descriptors_count(pcm_.get()));
    std::vector<pollfd> fds(static_cast<std::size_t>(descriptors) + 1);
    // The time limit only guards against a device that goes quiet.
    const int limit_ms = frames_ms(static_cast<snd_pcm_sframes_t>(4 * period_)) + 10;
    // The device wakes the thread once a period is there (its default
    // minimum), so every wake reads one period or more.
    while (!stop_.load(std::memory_order_acquire)) {
      if (!read_held(buffer)) return;
      (void)wait_for_device(fds, limit_ms);
    }
    read_tail(buffer);
  }

  void read_loop() {
    if (config_.format == SampleFormat::F32) {
      std::vector<float> buffer;
      read_into(buffer);
    } else {
      std::vector<std::int16_t> buffer;
      read_into(buffer);
    }
    // Nothing reads the device any more. Its close is queued before the
    // data callback goes, so whoever sees the callback's end may open the
    // device again; the owner need not wait for this thread to exit.
    release_device();
    on_data_ = nullptr;
  }

  // The close of the device, whatever it still takes, runs on the close
  // queue.
  void release_device() {
    input_closes().add([pcm = std::make_shared<Pcm>(std::move(pcm_))]() mutable { pcm.reset(); });
  }

  Pcm pcm_;
  StreamConfig config_;
  snd_pcm_uframes_t period_;
  snd_pcm_uframes_t buffer_;
  DataCallback on_data_;
  StreamErrorCallback on_error_;
  std::atomic<bool> stop_{false};
  int stop_fd_;
  std::thread reader_;
};

class AlsaDevice final : public HostDevice {
 public:
  AlsaDevice(std::string pcm_name, std::string display_name)
      : pcm_name_(std::move(pcm_name)), display_name_(std::move(display_name)) {}

  std::optional<std::string> name() const override { return display_name_; }

  bool offers_input() const override {
    auto pcm = open_pcm(pcm_name_, SND_PCM_STREAM_CAPTURE);
    return pcm && probe_config(pcm->get()).has_value();
  }

  std::expected<StreamConfig, std::string> default_input_config() const override {
    auto pcm = open_pcm(pcm_name_, SND_PCM_STREAM_CAPTURE);
    if (!pcm) return std::unexpected(alsa_error_text(AlsaStep::DefaultConfig, pcm.error()));
    return probe_config(pcm->get());
  }

  std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(
      const StreamConfig& config, DataCallback on_data, StreamErrorCallback on_error) const override {
    auto pcm = open_pcm(pcm_name_, SND_PCM_STREAM_CAPTURE);
    if (!pcm) return std::unexpected(alsa_error_text(AlsaStep::BuildStream, pcm.error()));
    snd_pcm_t* p = pcm->get();
    auto hw = make_hw_params();
    if (int rc = snd_pcm_hw_params_any(p, hw.get()); rc < 0)
      return std::unexpected(alsa_error_text(AlsaStep::BuildStream, rc));
    if (config.format != SampleFormat::I16 && config.format != SampleFormat::F32)
      return std::unexpected(host_error::kStreamConfigNotSupported);
    unsigned rate = config.sample_rate;
    if (snd_pcm_hw_params_set_access(p, hw.get(), SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_format(p, hw.get(), alsa_format(config.format)) < 0 ||
        snd_pcm_hw_params_set_channels(p, hw.get(), config.channels) < 0 ||
        snd_pcm_hw_params_set_rate(p, hw.get(), rate, 0) < 0)
      return std::unexpected(host_error::kStreamConfigNotSupported);
    // 100 ms periods, one level window each, in a 500 ms buffer: the input
    // wakes the process ten times a second, a sound server sends the stream
    // a fragment as often, and a slow reader has room.
    unsigned period_us = 100000, buffer_us = 500000;
    int dir = 0;
    snd_pcm_hw_params_set_buffer_time_near(p, hw.get(), &buffer_us, &dir);
    snd_pcm_hw_params_set_period_time_near(p, hw.get(), &period_us, &dir);
    if (int rc = snd_pcm_hw_params(p, hw.get()); rc < 0)
      return std::unexpected(alsa_error_text(AlsaStep::BuildStream, rc));
    snd_pcm_uframes_t period = 0;
    if (snd_pcm_hw_params_get_period_size(hw.get(), &period, &dir) < 0 || period == 0) period = rate / 10 + 1;
    snd_pcm_uframes_t buffer = 0;
    if (snd_pcm_hw_params_get_buffer_size(hw.get(), &buffer) < 0) buffer = 0;
    if (int rc = snd_pcm_prepare(p); rc < 0)
      return std::unexpected(alsa_error_text(AlsaStep::BuildStream, rc));
    return std::make_unique<AlsaInputStream>(std::move(*pcm), config, period, buffer, std::move(on_data),
                                             std::move(on_error));
  }

 private:
  std::string pcm_name_;
  std::string display_name_;
};

class AlsaHost final : public AudioHost {
 public:
  std::vector<std::unique_ptr<HostDevice>> devices() const override {
    std::vector<std::unique_ptr<HostDevice>> out;
    for (const char* name : {"default", "pipewire", "pulse", "jack", "oss"}) {
      if (open_pcm(name, SND_PCM_STREAM_PLAYBACK) || open_pcm(name, SND_PCM_STREAM_CAPTURE))
        out.push_back(std::make_unique<AlsaDevice>(name, name));
    }
    int card = -1;
    while (snd_card_next(&card) == 0 && card >= 0) {
      const std::string index = std::to_string(card);
      snd_ctl_t* raw = nullptr;
      if (snd_ctl_open(&raw, ("hw:" + index).c_str(), SND_CTL_NONBLOCK) < 0) continue;
      std::unique_ptr<snd_ctl_t, CtlClose> ctl(raw);
      snd_ctl_card_info_t* info = nullptr;
      snd_ctl_card_info_alloca(&info);
      if (snd_ctl_card_info(ctl.get(), info) < 0) continue;
      const std::string plug = "plughw:" + index;
      if (!open_pcm(plug, SND_PCM_STREAM_CAPTURE) && !open_pcm(plug, SND_PCM_STREAM_PLAYBACK)) continue;
      out.push_back(std::make_unique<AlsaDevice>(plug, snd_ctl_card_info_get_name(info)));
    }
    return out;
  }

  std::unique_ptr<HostDevice> default_input_device() const override {
    return std::make_unique<AlsaDevice>("default", "default");
  }
};

// ALSA reports every failed probe (each absent PCM of the host's list) on
// standard error; those lines go to the debug log instead.
void log_alsa_message(const char* file, int line, const char* function, int error, const char* format, ...) {
  // Some plugins report on every read (the file plugin on each empty copy):
  // nothing is formatted unless the debug log takes it.
  static spdlog::logger& log = support::log::logger("tavrin_core::audio");
  if (!log.should_log(spdlog::level::debug)) return;
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  log.debug("ALSA {}:{} ({}): {}{}{}", file ? file : "?", line, function ? function : "?", text,
            error ? ": " : "", error ? snd_strerror(-std::abs(error)) : "");
}

// The ALSA plugin behind the "jack" PCM loads JACK's client library, which
// writes its own reports (no server running, among others) straight to
// standard error. Where that library is installed, its reports go to the
// debug log instead; it stays loaded, as the plugin loads this same library.
void log_jack_message(const char* text) {
  support::log::logger("tavrin_core::audio").debug("JACK: {}", text ? text : "");
}

void route_jack_messages() {
  void* jack = dlopen("libjack.so.0", RTLD_LAZY | RTLD_LOCAL);
  if (jack == nullptr) return;
  using Sink = void (*)(const char*);
  using SetSink = void (*)(Sink);
  for (const char* setter : {"jack_set_error_function", "jack_set_info_function"}) {
    if (auto* set = reinterpret_cast<SetSink>(dlsym(jack, setter))) set(&log_jack_message);
  }
}

}  // namespace

std::string alsa_error_text(AlsaStep step, int error) {
  const int code = error < 0 ? -error : error;
  switch (step) {
    case AlsaStep::DefaultConfig:
      if (code == ENOENT || code == ENODEV) return host_error::kDeviceNotAvailable;
      break;
    case AlsaStep::BuildStream:
      if (code == ENOENT || code == ENODEV) return host_error::kDeviceNotAvailable;
      if (code == EINVAL) return host_error::kInvalidArgument;
      break;
    case AlsaStep::StartStream:
      if (code == ENODEV) return host_error::kStreamDeviceGone;
      break;
    case AlsaStep::Running:
      if (code == ENODEV) return host_error::kDeviceNotAvailable;
      break;
  }
  return host_error::backend_specific(snd_strerror(-code));
}

void route_alsa_reports() {
  static std::once_flag once;
  std::call_once(once, [] {
    snd_lib_error_set_handler(&log_alsa_message);
    route_jack_messages();
  });
}

std::shared_ptr<AudioHost> alsa_host() {
  route_alsa_reports();
  return std::make_shared<AlsaHost>();
}

std::shared_ptr<AudioHost> default_host() { return alsa_host(); }

}  // namespace tavrin_core::audio
