/*
 * Works out what the Audio page's device menus offer, check and label, from the device lists and
 * stored choices passed in. Nothing is kept between calls, and entries are matched by id, never by
 * name.
 */
#include "interface/features/settings/audio/devices.h"

#include <fmt/format.h>

#include <algorithm>

namespace tavrin::features::settings::audio {

namespace {
bool holds(const std::vector<AudioOutput>& list, const std::string& id) {
  return std::ranges::any_of(list, [&](const AudioOutput& o) { return o.id == id; });
}
}  // namespace

std::vector<AudioOutput> selectable_outputs(const std::vector<AudioDevice>& outputs,
                                            const std::vector<AudioOutput>& left_alone) {
  std::vector<AudioOutput> offered;
  for (const auto& d : outputs) offered.push_back({d.id, d.name});
  // A connected output keeps its current name from the device list, not the stored one: outputs
  // {A, B} with stored {B, C} give A, B, C.
  for (const auto& o : left_alone)
    if (std::ranges::none_of(outputs, [&](const AudioDevice& d) { return d.id == o.id; }))
      offered.push_back(o);
  return offered;
}

std::vector<AudioOutput> toggled_output(const std::vector<AudioOutput>& left_alone,
                                        const AudioOutput& output) {
  std::vector<AudioOutput> result = left_alone;
  if (holds(left_alone, output.id))
    std::erase_if(result, [&](const AudioOutput& o) { return o.id == output.id; });
  else
    result.push_back(output);
  return result;
}

std::string outputs_label(const std::vector<AudioOutput>& left_alone) {
  if (left_alone.empty()) return "None";
  if (left_alone.size() == 1) return left_alone.front().name;
  return fmt::format("{} outputs", left_alone.size());
}

// The pointer leads into `microphones`, so it is good only while that vector lives unchanged.
const AudioDevice* shown_microphone(const std::vector<AudioDevice>& microphones,
                                    const std::optional<std::string>& selected) {
  if (selected)
    for (const auto& d : microphones)
      if (d.id == *selected) return &d;
  for (const auto& d : microphones)
    if (d.is_default) return &d;
  return microphones.empty() ? nullptr : &microphones.front();
}

// Has no fallback, unlike shown_microphone: with a stored id that is not connected, the field can
// show the default microphone while no entry is checked.
bool microphone_checked(const AudioDevice& device, const std::optional<std::string>& selected) {
  return selected ? device.id == *selected : device.is_default;
}

}  // namespace tavrin::features::settings::audio
