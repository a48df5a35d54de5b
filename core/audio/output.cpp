/*
 * Mixes sounds and plays them through an ALSA PCM on a thread of the stream's own. Opening
 * negotiates a format, and the stream then takes sources from any thread; those in another layout
 * or rate are wrapped in a converter that is pulled sample by sample. The output thread collects
 * added sources under the mutex, mixes a period without it, encodes and writes the period, and
 * paces itself by the clock. Once the sources are used up and the device has played them, it
 * publishes the count that waiters look at.
 */
#include "core/audio/output.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "core/audio/alsa_host.h"
#include "core/support/thread.h"

namespace tavrin_core::audio {

// ---------------------------------------------------------------------------
// Format conversion

FormatConverter::FormatConverter(std::unique_ptr<SampleSource> source, OutputFormat to)
    : source_(std::move(source)),
      to_(to),
      step_(static_cast<double>(source_->sample_rate()) / static_cast<double>(to.rate)),
      in_frame_(source_->channels()),
      current_(to.channels),
      following_(to.channels),
      out_frame_(to.channels) {}

// One input frame, mapped to the output channels.
bool FormatConverter::read_frame(std::vector<float>& frame) {
  // Reads the whole input frame before it touches the output frame, so a source that ends midway
  // leaves the output frame as it was.
  for (auto& sample : in_frame_) {
    auto value = source_->next();
    if (!value) return false;  // a partial last frame is dropped
    sample = *value;
  }
  size_t in = in_frame_.size();
  size_t out = frame.size();
  if (in == out) {
    std::copy(in_frame_.begin(), in_frame_.end(), frame.begin());
  } else if (in == 1) {
    std::fill(frame.begin(), frame.end(), in_frame_[0]);
  } else if (out == 1) {
    // Averaged rather than summed, so full-scale input stays within full scale.
    float sum = 0.0f;
    for (float s : in_frame_) sum += s;
    frame[0] = sum / static_cast<float>(in);
  } else {
    // Channels are matched by position: six channels into two keep the first two, and two into
    // four leave the last two silent.
    for (size_t c = 0; c < out; ++c) frame[c] = c < in ? in_frame_[c] : 0.0f;
  }
  return true;
}

// Linear interpolation between two neighbouring input frames, with fraction_ as the position
// between them. From 24000 to 48000 Hz the step is 0.5, so frames a and b give a, then their
// midpoint, then b.
bool FormatConverter::produce_frame() {
  if (!started_) {
    started_ = true;
    has_current_ = read_frame(current_);
    has_following_ = has_current_ && read_frame(following_);
  } else {
    fraction_ += step_;
    // A step above 1 passes over several input frames: 48000 to 16000 Hz has a step of 3 and
    // shifts three times. The check on has_current_ ends the loop when the input runs out.
    while (fraction_ >= 1.0 && has_current_) {
      fraction_ -= 1.0;
      has_current_ = has_following_;
      // The swap reuses both buffers; the old current frame is then overwritten by the next read.
      std::swap(current_, following_);
      has_following_ = has_current_ && read_frame(following_);
    }
  }
  if (!has_current_) return false;
  float t = static_cast<float>(fraction_);
  for (size_t c = 0; c < out_frame_.size(); ++c) {
    // The last input frame has no successor to blend with, so it is held as it is.
    out_frame_[c] = has_following_ ? current_[c] + (following_[c] - current_[c]) * t : current_[c];
  }
  out_index_ = 0;
  return true;
}

std::optional<float> FormatConverter::next() {
  // Index 0 means the previous frame has been given out completely. At the end of the input the
  // index stays 0, so further calls also return nothing.
  if (out_index_ == 0 && !produce_frame()) return std::nullopt;
  float value = out_frame_[out_index_];
  out_index_ = (out_index_ + 1) % out_frame_.size();
  return value;
}

// ---------------------------------------------------------------------------
// ALSA stream

namespace {

using Clock = std::chrono::steady_clock;

struct PcmCloser {
  void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using PcmHandle = std::unique_ptr<snd_pcm_t, PcmCloser>;

struct HwParamsFree {
  void operator()(snd_pcm_hw_params_t* p) const { snd_pcm_hw_params_free(p); }
};
struct SwParamsFree {
  void operator()(snd_pcm_sw_params_t* p) const { snd_pcm_sw_params_free(p); }
};

std::string alsa_error(const std::string& device, int code) { return device + ": " + snd_strerror(code); }

// What the device granted, which may differ from what was asked. Both sizes are in frames, not
// samples or bytes.
struct DeviceSetup {
  OutputFormat format;
  snd_pcm_format_t sample_format;
  snd_pcm_uframes_t buffer_frames;
  snd_pcm_uframes_t period_frames;
};

// The wanted format is only a request: the "near" calls write back the nearest values the device
// takes, and the returned setup carries those. Hardware parameters have to be installed before the
// software ones.
std::expected<DeviceSetup, std::string> configure(snd_pcm_t* pcm, const std::string& device,
                                                  OutputFormat wanted) {
  snd_pcm_hw_params_t* raw_hw = nullptr;
  if (int rc = snd_pcm_hw_params_malloc(&raw_hw); rc < 0) return std::unexpected(alsa_error(device, rc));
  std::unique_ptr<snd_pcm_hw_params_t, HwParamsFree> hw(raw_hw);
  auto check = [&](int rc) -> std::expected<void, std::string> {
    if (rc < 0) return std::unexpected(alsa_error(device, rc));
    return {};
  };
  if (auto r = check(snd_pcm_hw_params_any(pcm, hw.get())); !r) return std::unexpected(r.error());
  if (auto r = check(snd_pcm_hw_params_set_access(pcm, hw.get(), SND_PCM_ACCESS_RW_INTERLEAVED)); !r)
    return std::unexpected(r.error());
  snd_pcm_format_t sample_format = SND_PCM_FORMAT_UNKNOWN;
  // The first format the device takes wins. encode knows just these three and treats whatever is
  // not float or S16 as S32, so a format added here needs a branch there.
  for (auto candidate : {SND_PCM_FORMAT_S16_LE, SND_PCM_FORMAT_FLOAT_LE, SND_PCM_FORMAT_S32_LE}) {
    if (snd_pcm_hw_params_test_format(pcm, hw.get(), candidate) == 0) {
      sample_format = candidate;
      break;
    }
  }
  if (sample_format == SND_PCM_FORMAT_UNKNOWN) {
    return std::unexpected(device + ": no supported sample format");
  }
  if (auto r = check(snd_pcm_hw_params_set_format(pcm, hw.get(), sample_format)); !r)
    return std::unexpected(r.error());
  unsigned channels = std::max(wanted.channels, 1u);
  if (auto r = check(snd_pcm_hw_params_set_channels_near(pcm, hw.get(), &channels)); !r)
    return std::unexpected(r.error());
  snd_pcm_hw_params_set_rate_resample(pcm, hw.get(), 1);
  unsigned rate = std::max(wanted.rate, 1u);
  if (auto r = check(snd_pcm_hw_params_set_rate_near(pcm, hw.get(), &rate, nullptr)); !r)
    return std::unexpected(r.error());
  // Asks for 80 ms of buffer in 20 ms periods, which is 3840 and 960 frames at 48000 Hz. The
  // results are not checked because these are preferences; the sizes in force are read back below.
  unsigned buffer_us = 80000;
  unsigned period_us = 20000;
  snd_pcm_hw_params_set_buffer_time_near(pcm, hw.get(), &buffer_us, nullptr);
  snd_pcm_hw_params_set_period_time_near(pcm, hw.get(), &period_us, nullptr);
  if (auto r = check(snd_pcm_hw_params(pcm, hw.get())); !r) return std::unexpected(r.error());

  DeviceSetup setup{{channels, rate}, sample_format, 0, 0};
  snd_pcm_hw_params_get_buffer_size(hw.get(), &setup.buffer_frames);
  snd_pcm_hw_params_get_period_size(hw.get(), &setup.period_frames, nullptr);
  // Falls back to 10 ms, 480 frames at 48000 Hz. The period must not be 0: run would mix nothing
  // and write_all would divide by zero.
  if (setup.period_frames == 0) setup.period_frames = std::max<snd_pcm_uframes_t>(rate / 100, 1);
  if (setup.buffer_frames < setup.period_frames) setup.buffer_frames = setup.period_frames;

  snd_pcm_sw_params_t* raw_sw = nullptr;
  if (int rc = snd_pcm_sw_params_malloc(&raw_sw); rc < 0) return std::unexpected(alsa_error(device, rc));
  std::unique_ptr<snd_pcm_sw_params_t, SwParamsFree> sw(raw_sw);
  if (auto r = check(snd_pcm_sw_params_current(pcm, sw.get())); !r) return std::unexpected(r.error());
  // Start as soon as one period is queued; a shorter sound is started by hand.
  snd_pcm_sw_params_set_start_threshold(pcm, sw.get(), setup.period_frames);
  // Makes a wait on the PCM end once a whole period can be written, not for every few free frames.
  snd_pcm_sw_params_set_avail_min(pcm, sw.get(), setup.period_frames);
  if (auto r = check(snd_pcm_sw_params(pcm, sw.get())); !r) return std::unexpected(r.error());
  return setup;
}

// Only the output thread writes samples to the PCM. mutex_ guards incoming_, the two counters and
// the two flags; the sources being mixed belong to run alone, so their next() is called on the
// output thread without the lock.
class AlsaOutputStream final : public OutputStream {
 public:
  AlsaOutputStream(PcmHandle pcm, std::string device, DeviceSetup setup)
      : pcm_(std::move(pcm)), device_(std::move(device)), setup_(setup) {
    // Started in the body, not in the initializer list: thread_ is declared before the mutex and
    // the flags, which run uses at once.
    thread_ = support::spawn_named("tavrin-output", [this] { run(); });
  }

  ~AlsaOutputStream() override {
    {
      std::lock_guard guard(mutex_);
      stopping_ = true;
    }
    // Wakes the thread from its idle or pacing wait. It must be joined before the PCM is dropped
    // and closed, because it still uses it; queued sound is discarded, not played out.
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    snd_pcm_drop(pcm_.get());
  }

  OutputFormat format() const override { return setup_.format; }
  const std::string& device() const override { return device_; }

  void add(std::unique_ptr<SampleSource> source) override {
    std::unique_ptr<SampleSource> converted;
    // A source already in the device's layout and rate is mixed directly, without a converter.
    if (source->channels() == setup_.format.channels && source->sample_rate() == setup_.format.rate) {
      converted = std::move(source);
    } else {
      converted = std::make_unique<FormatConverter>(std::move(source), setup_.format);
    }
    {
      std::lock_guard guard(mutex_);
      incoming_.push_back(std::move(converted));
      // Counted under the same lock as the hand-over, so a wait that begins after add returns
      // includes this source.
      ++added_;
    }
    wake_.notify_all();
  }

  // Waits for the sources added before the call. played_ moves only when the stream goes idle, so
  // a sound added meanwhile can lengthen the wait. A timeout or a failed device gives false.
  bool wait_until_played(std::chrono::milliseconds limit) override {
    std::unique_lock lock(mutex_);
    uint64_t target = added_;
    bool done =
        played_changed_.wait_for(lock, limit, [&] { return played_ >= target || stopping_ || failed_; });
    return done && !failed_;
  }

 private:
  void run();
  bool write_all(const std::vector<char>& bytes, snd_pcm_uframes_t frames);
  bool device_has_played(uint64_t frames_written, Clock::time_point since);
  void pace(uint64_t frames_written, Clock::time_point since);
  void encode(const std::vector<float>& mixed, std::vector<char>& bytes) const;

  PcmHandle pcm_;
  std::string device_;
  DeviceSetup setup_;
  std::thread thread_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable played_changed_;
  std::vector<std::unique_ptr<SampleSource>> incoming_;
  uint64_t added_ = 0;   // sources added
  uint64_t played_ = 0;  // sources ended and played out
  bool stopping_ = false;
  bool failed_ = false;
};

void AlsaOutputStream::encode(const std::vector<float>& mixed, std::vector<char>& bytes) const {
  // Bytes per sample as stored: 2 for S16, 4 for float and S32.
  size_t width = static_cast<size_t>(snd_pcm_format_physical_width(setup_.sample_format)) / 8;
  bytes.resize(mixed.size() * width);
  for (size_t i = 0; i < mixed.size(); ++i) {
    float s = mixed[i];
    char* at = bytes.data() + i * width;
    if (setup_.sample_format == SND_PCM_FORMAT_FLOAT_LE) {
      std::memcpy(at, &s, sizeof s);
    } else if (setup_.sample_format == SND_PCM_FORMAT_S16_LE) {
      // Clamped because mixed sounds can add up past full scale, and because 1.0 itself scales to
      // 32768, one more than an int16_t holds.
      float scaled = std::clamp(s * 32768.0f, -32768.0f, 32767.0f);
      auto v = static_cast<int16_t>(scaled);
      std::memcpy(at, &v, sizeof v);
    } else {
      // Computed in double: a float cannot hold 2147483647 and would round it up to a value
      // outside int32_t.
      double scaled = std::clamp(static_cast<double>(s) * 2147483648.0, -2147483648.0, 2147483647.0);
      auto v = static_cast<int32_t>(scaled);
      std::memcpy(at, &v, sizeof v);
    }
  }
}

// Writes the whole block, however many calls that takes; frames must not be 0. False means that
// the stream is stopping or the device could not be recovered.
bool AlsaOutputStream::write_all(const std::vector<char>& bytes, snd_pcm_uframes_t frames) {
  size_t frame_bytes = bytes.size() / frames;
  snd_pcm_uframes_t done = 0;
  while (done < frames) {
    {
      std::lock_guard guard(mutex_);
      if (stopping_) return false;
    }
    snd_pcm_sframes_t n = snd_pcm_writei(pcm_.get(), bytes.data() + done * frame_bytes, frames - done);
    if (n == -EAGAIN) {
      // The PCM is non-blocking, so a full buffer is reported as -EAGAIN. The wait is bounded to
      // 20 ms so that the loop soon looks at stopping_ again.
      snd_pcm_wait(pcm_.get(), 20);
      continue;
    }
    if (n < 0) {
      // Brings the PCM back after an underrun or a suspend; the loop then goes on from the first
      // frame not yet accepted.
      if (snd_pcm_recover(pcm_.get(), static_cast<int>(n), 1) < 0) return false;
      continue;
    }
    done += static_cast<snd_pcm_uframes_t>(n);
  }
  return true;
}

// Whether the frames written since `since` have left the device: by the
// device's own delay, and never earlier than the clock allows.
bool AlsaOutputStream::device_has_played(uint64_t frames_written, Clock::time_point since) {
  // With 960 frames written at 48000 Hz and a buffer of 3840, the answer is no before 20 ms and
  // yes from 100 ms on; in between the device's delay decides.
  auto elapsed = std::chrono::duration<double>(Clock::now() - since).count();
  double clock_frames = elapsed * setup_.format.rate;
  if (clock_frames < static_cast<double>(frames_written)) return false;
  // No device holds more than its buffer: some (rate converters) report a
  // delay that never drains once nothing more is written.
  if (clock_frames >= static_cast<double>(frames_written + setup_.buffer_frames)) return true;
  snd_pcm_sframes_t delay = 0;
  // A PCM that is no longer running, as after an underrun, has nothing left to wait for.
  if (snd_pcm_state(pcm_.get()) == SND_PCM_STATE_RUNNING && snd_pcm_delay(pcm_.get(), &delay) == 0 &&
      delay > 0) {
    return false;
  }
  return true;
}

// Keeps the writer at most one buffer ahead of the clock. With 4800 frames written at 48000 Hz and
// a buffer of 3840, it sleeps until 20 ms after the start. Without it, a PCM that accepts samples
// faster than they sound would swallow a whole sound at once, and one added later would be heard
// late.
void AlsaOutputStream::pace(uint64_t frames_written, Clock::time_point since) {
  double ahead_limit = static_cast<double>(setup_.buffer_frames);
  double seconds = (static_cast<double>(frames_written) - ahead_limit) / setup_.format.rate;
  if (seconds <= 0) return;
  auto due = since + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::unique_lock lock(mutex_);
  wake_.wait_until(lock, due, [&] { return stopping_; });
}

// Each round takes in new sources, mixes one period, writes it and paces. With no sources left it
// watches the device until the sound is out, then sleeps until a source arrives or the stream
// stops.
void AlsaOutputStream::run() {
  std::vector<std::unique_ptr<SampleSource>> sources;
  uint64_t ended = 0;  // sources that gave their last sample
  const unsigned channels = setup_.format.channels;
  const size_t period = setup_.period_frames;
  std::vector<float> mixed;
  std::vector<char> bytes;
  bool running = false;  // samples written since the stream last went idle
  Clock::time_point since;
  uint64_t written = 0;

  for (;;) {
    {
      std::unique_lock lock(mutex_);
      if (sources.empty() && incoming_.empty()) {
        if (running && device_has_played(written, since)) {
          running = false;
          // Published only now, when the device has played everything, not when the sources gave
          // their last sample.
          played_ = ended;
          played_changed_.notify_all();
        }
        if (running) {
          // Looks again every 2 ms, as nothing signals that the device has drained. A source that
          // arrives meanwhile joins the running stream, and its clock and frame count go on.
          wake_.wait_for(lock, std::chrono::milliseconds(2), [&] { return stopping_ || !incoming_.empty(); });
        } else {
          wake_.wait(lock, [&] { return stopping_ || !incoming_.empty(); });
        }
      }
      if (stopping_) return;
      // Moved out under the lock so that mixing, which may be slow, does not hold up add.
      for (auto& source : incoming_) sources.push_back(std::move(source));
      incoming_.clear();
    }
    if (sources.empty()) continue;

    if (!running) {
      running = true;
      // The clock and the frame count start together, as pacing and the played check compare them.
      // Preparing makes a PCM that ran dry while idle ready to take samples again.
      since = Clock::now();
      written = 0;
      snd_pcm_prepare(pcm_.get());
    }
    mixed.assign(period * channels, 0.0f);
    size_t frames = 0;
    while (frames < period && !sources.empty()) {
      bool produced = false;
      for (auto it = sources.begin(); it != sources.end();) {
        bool alive = true;
        // Takes one sample per channel from the source, so a source must deliver whole frames in
        // the device's channel order.
        for (unsigned c = 0; c < channels && alive; ++c) {
          auto sample = (*it)->next();
          if (sample) {
            mixed[frames * channels + c] += *sample;
          } else {
            alive = false;
          }
        }
        if (alive) {
          produced = true;
          ++it;
        } else {
          // Whatever it gave of this frame stays; it is the last.
          it = sources.erase(it);
          ++ended;
        }
      }
      // If no source filled this frame, all have been erased and the loop ends.
      if (produced) ++frames;
    }
    // The last sound ends on a whole period of silence, which pushes its
    // tail through converters that hold back part of a period.
    if (sources.empty()) frames = period;
    // With a period of 960, a sound of 1000 frames goes out as two periods, the second holding its
    // last 40 frames and 920 of silence.
    mixed.resize(frames * channels);
    encode(mixed, bytes);
    if (!write_all(bytes, frames)) {
      std::lock_guard guard(mutex_);
      // A write cut short by the destructor is no failure. After a real one the thread ends, and
      // waiters are woken so that they need not sit out their limit.
      if (!stopping_) failed_ = true;
      played_changed_.notify_all();
      return;
    }
    written += frames;
    // A sound shorter than the start threshold still has to start.
    if (sources.empty() && snd_pcm_state(pcm_.get()) == SND_PCM_STATE_PREPARED) snd_pcm_start(pcm_.get());
    pace(written, since);
  }
}

}  // namespace

std::expected<std::unique_ptr<OutputStream>, std::string> OutputStream::open(const std::string& device,
                                                                             OutputFormat wanted) {
  // Comes before the first PCM call, so that reports about failed opens already go to the log.
  route_alsa_reports();
  snd_pcm_t* raw = nullptr;
  // Non-blocking, so a busy device never holds the caller.
  int rc = snd_pcm_open(&raw, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (rc < 0) return std::unexpected(alsa_error(device, rc));
  // Owned from here on, so a failed configuration closes the PCM on return.
  PcmHandle pcm(raw);
  auto setup = configure(pcm.get(), device, wanted);
  if (!setup) return std::unexpected(setup.error());
  return std::make_unique<AlsaOutputStream>(std::move(pcm), device, *setup);
}

namespace {

// Playback PCMs the configuration lists, in its order, without the default
// and without the sink that discards everything.
std::vector<std::string> other_playback_devices() {
  std::vector<std::string> names;
  void** hints = nullptr;
  // Without a list there are no alternatives, and open_default then reports the default device's
  // own error.
  if (snd_device_name_hint(-1, "pcm", &hints) < 0) return names;
  for (void** hint = hints; *hint; ++hint) {
    char* name = snd_device_name_get_hint(*hint, "NAME");
    char* io = snd_device_name_get_hint(*hint, "IOID");
    // A hint without an IOID serves both directions, so it counts as playback too.
    if (name && (!io || std::strcmp(io, "Output") == 0)) {
      std::string text(name);
      if (text != "default" && text != "null") names.push_back(text);
    }
    // The hint strings are allocated for the caller; free accepts the null of an absent one.
    std::free(name);
    std::free(io);
  }
  snd_device_name_free_hint(hints);
  return names;
}

}  // namespace

// Tries "default", then the other listed PCMs until one opens. When none does, the error returned
// is that of "default", not of the last one tried.
std::expected<std::unique_ptr<OutputStream>, std::string> OutputStream::open_default(OutputFormat wanted) {
  auto stream = open("default", wanted);
  if (stream) return stream;
  for (const auto& name : other_playback_devices()) {
    if (auto other = open(name, wanted)) return other;
  }
  return stream;
}

std::expected<std::unique_ptr<OutputStream>, std::string> open_default_output(OutputFormat wanted) {
  return OutputStream::open_default(wanted);
}

}  // namespace tavrin_core::audio
