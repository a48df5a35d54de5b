#pragma once
// The red failure block of the detail views: a heading ("Transcription
// Failed", "Error") over a tinted, ringed box with the explanation.

#include <string>

#include "interface/framework/element.h"

namespace tavrin::features::transcriptions::failure_notice {

// A full-width column, 8 px between its children, that callers may extend.
framework::Div failure_notice(std::string heading, std::string message, framework::App& app);

}  // namespace tavrin::features::transcriptions::failure_notice
