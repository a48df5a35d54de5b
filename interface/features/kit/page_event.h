/*
 * Gives each request its own struct, even where several hold just one string id, so that PageEvent
 * can tell opening a prompt from opening a transcription by type alone. The defaulted comparisons
 * work by value, and events of different alternatives are unequal even when their ids match.
 */
#pragma once
// What a page (or the re-processing modal) asks of the main window.

#include <string>
#include <variant>

#include "interface/features/kit/sidebar_item.h"

namespace tavrin::features::main_window {

namespace page_event {
struct Navigate {
  SidebarItem item = SidebarItem::Home;
  bool operator==(const Navigate&) const = default;
};
struct OpenPrompt {
  std::string id;
  bool operator==(const OpenPrompt&) const = default;
};
struct OpenTranscription {
  std::string id;
  bool operator==(const OpenTranscription&) const = default;
};
struct Reprocess {
  std::string id;
  bool operator==(const Reprocess&) const = default;
};
struct Toast {
  std::string message;
  bool operator==(const Toast&) const = default;
};
}  // namespace page_event

using PageEvent = std::variant<page_event::Navigate, page_event::OpenPrompt, page_event::OpenTranscription,
                               page_event::Reprocess, page_event::Toast>;

}  // namespace tavrin::features::main_window
