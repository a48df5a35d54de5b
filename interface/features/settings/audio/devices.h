#pragma once
// The device choices of the Audio page, pure.

#include <optional>
#include <string>
#include <vector>

#include "core/models.h"
#include "core/settings/settings.h"

namespace tavrin::features::settings::audio {

using tavrin_core::models::AudioDevice;
using tavrin_core::settings::AudioOutput;

// The outputs the "Leave alone on" menu offers: every current output, then
// each stored one that is not connected now, so it can be removed.
std::vector<AudioOutput> selectable_outputs(const std::vector<AudioDevice>& outputs,
                                            const std::vector<AudioOutput>& left_alone);
// `left_alone` with `output` added, or with every entry of its id removed.
std::vector<AudioOutput> toggled_output(const std::vector<AudioOutput>& left_alone,
                                        const AudioOutput& output);
// "None", the one name, or "{} outputs".
std::string outputs_label(const std::vector<AudioOutput>& left_alone);

// The microphone the field shows: the stored one when connected, else the
// first default, else the first; none without microphones.
const AudioDevice* shown_microphone(const std::vector<AudioDevice>& microphones,
                                    const std::optional<std::string>& selected);
// Whether the menu entry of `device` is checked.
bool microphone_checked(const AudioDevice& device, const std::optional<std::string>& selected);

}  // namespace tavrin::features::settings::audio
