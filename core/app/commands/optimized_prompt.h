#pragma once
// What the service's prompt optimisation gives back to the prompt editor.

#include <string>

namespace tavrin_core::commands {

struct OptimizedPrompt {
  std::string instructions;  // trimmed
  std::string prompt;        // trimmed

  bool operator==(const OptimizedPrompt&) const = default;
};

}  // namespace tavrin_core::commands
