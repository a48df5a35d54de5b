#pragma once
// The sidebar's update row: the wording for each update state and the row
// that shows it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/state.h"
#include "interface/framework/element.h"
#include "interface/ui/button.h"

namespace tavrin::features::main_window::update_row {

enum class UpdateRowKind : std::uint8_t { Ready = 0, Blocked = 1, Failed = 2, Installing = 3 };

struct UpdatePresentation {
  std::string help_text;
  std::string_view title;
  std::optional<std::string_view> subtitle;
  UpdateRowKind kind = UpdateRowKind::Ready;

  // Nothing while no update is downloaded, installing or failed.
  static std::optional<UpdatePresentation> from(const tavrin_core::state::UpdateState& state,
                                                std::optional<tavrin_core::state::UpdateBlocker> blocker);
  bool operator==(const UpdatePresentation&) const = default;
};

struct UpdateRow {
  UpdatePresentation presentation;
  ui::ClickHandler on_click;

  // The title line's height: 18 with the key cap, 16 otherwise.
  float line_height() const { return presentation.kind == UpdateRowKind::Ready ? 18 : 16; }
  framework::AnyElement into_element() &&;
};

}  // namespace tavrin::features::main_window::update_row
