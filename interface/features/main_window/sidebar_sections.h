#pragma once
// What the sidebar shows of its items: each item's label and icon, and the
// sections they are grouped in.

#include <string_view>
#include <vector>

#include "interface/features/kit/sidebar_item.h"
#include "interface/ui/icon.h"

namespace tavrin::features::main_window::sidebar_item {

std::string_view label(SidebarItem item);
ui::icon::IconName icon(SidebarItem item);
// Sessions, Transcriptions and Stats exist only while history is recorded.
bool needs_history(SidebarItem item);

struct SidebarSection {
  std::vector<SidebarItem> items;
  std::string_view title;

  // "Workspace" (Home, then Transcriptions, Sessions and Stats with history
  // on) and "Configure" (Prompts, Apps, Dictionary), in display order. The
  // entries across both give the shortcut numbers 1, 2, 3 ...
  static std::vector<SidebarSection> all(bool transcription_history);
};

// The entries of `all` in order, across the sections.
std::vector<SidebarItem> entries(bool transcription_history);

}  // namespace tavrin::features::main_window::sidebar_item

namespace tavrin::features::main_window {
using sidebar_item::SidebarSection;
}
