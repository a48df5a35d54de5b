/*
 * Drives the sound server by running pactl and reading the text it prints. Every request passes
 * through one runner that turns a failed start, a timeout or a bad exit into an error text, and
 * small parsers pick labelled lines out of the rest. A volume change first records the sink's
 * channel values and the restore writes them back, so that record is the state the setting methods
 * share. At most one sink has a record at a time.
 */
#include "core/platform/linux_audio.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/support/log.h"
#include "core/support/process.h"
#include "core/support/unicode.h"

namespace tavrin_core::platform {

std::unique_ptr<SystemAudio> system_audio() { return std::make_unique<linux_audio::LinuxAudio>(); }

namespace linux_audio {

namespace {

constexpr std::string_view target = "tavrin_core::platform::linux_audio";

spdlog::logger& log() { return support::log::logger(target); }

// Invalid UTF-8 becomes U+FFFD.
std::string valid_utf8(std::string_view bytes) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())))
      .toUTF8String(out);
  return out;
}

// The output's lines, without line ends and trimmed.
std::vector<std::string_view> trimmed_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // The views point into `text`, so the caller keeps that string alive while using them. A final
  // line end adds no empty line: two lines that both end in a line feed give two entries, not
  // three.
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(support::unicode::trim(line));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The rest of a line after `label`, trimmed, when the line starts with it.
std::optional<std::string_view> after_label(std::string_view line, std::string_view label) {
  if (!line.starts_with(label)) return std::nullopt;
  return support::unicode::trim(line.substr(label.size()));
}

std::optional<uint32_t> read_u32(std::string_view text) {
  // from_chars takes no plus sign, so one is removed here. The rest must be digits throughout and
  // fit 32 bits: "+70" gives 70, while "70%" and "4294967296" give nothing.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

float volume_from_raw(uint32_t raw) { return static_cast<float>(raw) * (1.0f / 65536.0f); }

uint32_t raw_from_volume(float volume) {
  // NaN and negative volumes become 0, as converting them to an unsigned integer would be
  // undefined.
  if (std::isnan(volume) || volume < 0.0f) volume = 0.0f;
  float scaled = std::round(volume * 65536.0f);
  // 4294967040 is the largest float below 2^32, so anything above it would overflow the cast and
  // becomes the largest raw value instead. In range, 0.5 gives 32768.
  if (scaled > 4294967040.0f) return 4294967295u;
  return static_cast<uint32_t>(scaled);
}

std::vector<uint32_t> parse_channel_volumes(std::string_view output) {
  std::vector<uint32_t> values;
  for (auto line : trimmed_lines(output)) {
    auto rest = after_label(line, "Volume:");
    if (!rest) continue;
    std::string_view pieces = *rest;
    // Each comma-separated piece is one channel. From "front-left: 32768 / 50% / -18.06 dB" the
    // text after the first colon is cut at the slash, which leaves 32768; a piece without a
    // readable number is passed over.
    for (;;) {
      size_t comma = pieces.find(',');
      std::string_view piece = pieces.substr(0, comma);
      if (size_t colon = piece.find(':'); colon != std::string_view::npos) {
        std::string_view value = piece.substr(colon + 1);
        value = value.substr(0, value.find(':'));
        value = value.substr(0, value.find('/'));
        if (auto number = read_u32(support::unicode::trim(value))) values.push_back(*number);
      }
      if (comma == std::string_view::npos) break;
      pieces.remove_prefix(comma + 1);
    }
    break;  // only the first volume line counts
  }
  return values;
}

std::expected<std::string, std::string> LinuxAudio::pactl(std::vector<std::string> args) {
  // The "--" ends option parsing, so a sink name that starts with a dash stays an argument.
  std::vector<std::string> argv{"pactl", "--"};
  argv.insert(argv.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  // The C locale keeps the labels in English, which the parsers match word for word.
  auto result = support::run_process(argv, {.env = {{"LC_ALL", "C"}}, .timeout = limits_.pactl});
  if (!result) {
    if (result.error().kind == support::ProcessError::Kind::TimedOut) {
      std::string command;
      // `args` was moved from above, so the text for the log is rebuilt from `argv`, without
      // "pactl" and "--".
      for (size_t i = 2; i < argv.size(); ++i) command += (i > 2 ? " " : "") + argv[i];
      log().warn("pactl {} did not finish within {} ms and was stopped", command, limits_.pactl.count());
      return std::unexpected(fmt::format("pactl: no answer within {} ms", limits_.pactl.count()));
    }
    return std::unexpected("pactl: " + result.error().message);
  }
  if (!result->success()) {
    return std::unexpected(std::string(support::unicode::trim(valid_utf8(result->err))));
  }
  return valid_utf8(result->out);
}

std::expected<std::vector<uint32_t>, std::string> LinuxAudio::channels_of(const std::string& sink) {
  auto output = pactl({"get-sink-volume", sink});
  if (!output) return std::unexpected(output.error());
  auto values = parse_channel_volumes(*output);
  // An answer without any channel is an error here, so callers may take the largest value or save
  // the list without checking for an empty one.
  if (values.empty()) return std::unexpected("no volume for " + sink);
  return values;
}

std::expected<void, std::string> LinuxAudio::set_channels(const std::string& sink,
                                                          const std::vector<uint32_t>& values) {
  std::vector<std::string> args{"set-sink-volume", sink};
  for (uint32_t v : values) args.push_back(std::to_string(v));
  auto output = pactl(std::move(args));
  if (!output) return std::unexpected(output.error());
  return {};
}

// A record belongs to the sink it was read from: before another sink is
// changed, the old one gets its values back (or, failing that, the record is
// dropped), so no sink's values ever land on another.
void LinuxAudio::release_other_sink(const std::string& sink) {
  if (!saved_volume_ || saved_volume_->sink == sink) return;
  if (auto restored = set_channels(saved_volume_->sink, saved_volume_->channels); !restored) {
    log().warn("could not restore the output volume of {}: {}; its saved volume is dropped",
               saved_volume_->sink, restored.error());
  }
  saved_volume_.reset();
}

std::vector<models::AudioDevice> LinuxAudio::outputs() {
  std::optional<std::string> default_sink;
  if (auto info = pactl({"info"})) {
    for (auto line : trimmed_lines(*info)) {
      if (auto rest = after_label(line, "Default Sink:")) {
        default_sink = std::string(*rest);
        break;
      }
    }
  }
  auto listing = pactl({"list", "sinks"});
  if (!listing) {
    log().warn("could not list audio outputs: {}", listing.error());
    return {};
  }
  std::vector<models::AudioDevice> devices;
  for (auto line : trimmed_lines(*listing)) {
    if (auto name = after_label(line, "Name:")) {
      devices.push_back({std::string(*name), std::string(*name), default_sink && *default_sink == *name});
    } else if (auto description = after_label(line, "Description:"); description && !devices.empty()) {
      devices.back().name = std::string(*description);
    }
  }
  return devices;
}

std::expected<float, std::string> LinuxAudio::volume(const std::string& sink) {
  auto values = channels_of(sink);
  if (!values) return std::unexpected(values.error());
  return volume_from_raw(*std::max_element(values->begin(), values->end()));
}

std::expected<void, std::string> LinuxAudio::set_volume(const std::string& sink, float volume) {
  release_other_sink(sink);
  // Later changes of the same sink keep the first record, since reading again would save a volume
  // set here as the one to go back to. When the read fails, the sink is left unchanged.
  if (!saved_volume_) {
    auto values = channels_of(sink);
    if (!values) return std::unexpected(values.error());
    saved_volume_ = SavedVolume{sink, std::move(*values)};
  }
  // The server sets every channel to the one value, flattening any balance
  // until the restore.
  return set_channels(sink, {raw_from_volume(volume)});
}

std::expected<void, std::string> LinuxAudio::restore_volume(const std::string& sink, float volume) {
  // Without a record for this sink, `volume` is set like any other change, which also makes a
  // record.
  if (!saved_volume_ || saved_volume_->sink != sink) return set_volume(sink, volume);
  auto restored = set_channels(saved_volume_->sink, saved_volume_->channels);
  // The record stays after a failure, so a later call can try again.
  if (!restored) return restored;
  saved_volume_.reset();
  return {};
}

}  // namespace linux_audio
}  // namespace tavrin_core::platform
