/*
 * Fixed tables for the sidebar's items: their wording, their icons and their grouping.
 * `SidebarSection::all` decides which items exist and in what order, and `entries` flattens that
 * result, so display order and shortcut order cannot drift apart.
 */
#include "interface/features/main_window/sidebar_sections.h"

namespace tavrin::features::main_window::sidebar_item {

using ui::icon::IconName;

std::string_view label(SidebarItem item) {
  switch (item) {
    case SidebarItem::Home: return "Home";
    case SidebarItem::Transcriptions: return "Transcriptions";
    case SidebarItem::Sessions: return "Sessions";
    case SidebarItem::Prompts: return "Prompts";
    case SidebarItem::Apps: return "Apps";
    case SidebarItem::Dictionary: return "Dictionary";
    case SidebarItem::Stats: return "Stats";
  }
  // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
  // when a new item lacks a case.
  return "";
}

IconName icon(SidebarItem item) {
  switch (item) {
    case SidebarItem::Home: return IconName::House;
    case SidebarItem::Transcriptions: return IconName::FileText;
    case SidebarItem::Sessions: return IconName::Layers;
    case SidebarItem::Prompts: return IconName::WandSparkles;
    case SidebarItem::Apps: return IconName::AppWindow;
    case SidebarItem::Dictionary: return IconName::Book;
    case SidebarItem::Stats: return IconName::ChartColumn;
  }
  return IconName::House;
}

bool needs_history(SidebarItem item) {
  // Must name the same items that `all` adds when history is on.
  return item == SidebarItem::Transcriptions || item == SidebarItem::Sessions || item == SidebarItem::Stats;
}

std::vector<SidebarSection> SidebarSection::all(bool transcription_history) {
  SidebarSection workspace{{SidebarItem::Home}, "Workspace"};
  if (transcription_history)
    workspace.items.insert(workspace.items.end(),
                           {SidebarItem::Transcriptions, SidebarItem::Sessions, SidebarItem::Stats});
  return {std::move(workspace),
          {{SidebarItem::Prompts, SidebarItem::Apps, SidebarItem::Dictionary}, "Configure"}};
}

std::vector<SidebarItem> entries(bool transcription_history) {
  std::vector<SidebarItem> out;
  // With history on, Prompts is the fifth entry, after Home, Transcriptions, Sessions and Stats;
  // with it off, it is the second, so the numbers of the Configure items shift.
  for (const auto& section : SidebarSection::all(transcription_history))
    out.insert(out.end(), section.items.begin(), section.items.end());
  return out;
}

}  // namespace tavrin::features::main_window::sidebar_item
