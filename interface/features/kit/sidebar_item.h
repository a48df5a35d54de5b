#pragma once
// The main window's pages, in sidebar order.

#include <cstdint>

namespace tavrin::features::main_window::sidebar_item {

enum class SidebarItem : std::uint8_t {
  Home = 0,
  Transcriptions = 1,
  Sessions = 2,
  Prompts = 3,
  Apps = 4,
  Dictionary = 5,
  Stats = 6,
};

}  // namespace tavrin::features::main_window::sidebar_item

namespace tavrin::features::main_window {
using sidebar_item::SidebarItem;
}
